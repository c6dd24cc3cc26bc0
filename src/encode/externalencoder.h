#pragma once

// An outside command-line encoder (lame, oggenc) fed with a WAV stream on its standard
// input. The command line is split into arguments the way a shell would split plain and
// quoted words, but no shell ever runs: the program is started directly, so nothing in an
// argument (spaces, quotes, $, backquotes, semicolons) can do anything but be that argument.

#include <QString>

#include <cstdint>
#include <memory>

#include "pcmencoder.h"

class QProcess;

namespace velmora {

class ExternalEncoder final : public PcmEncoder {
public:
    ~ExternalEncoder() override;  // finishes the encoder if finish() was not called
    ExternalEncoder(const ExternalEncoder&) = delete;
    ExternalEncoder& operator=(const ExternalEncoder&) = delete;

    // Splits a command line into words: blanks separate words; a double-quoted part may hold
    // blanks and ends at the next double quote; quotes are removed ("a b"c gives a bc).
    // Inside a quoted part a doubled quote stands for one quote ("a""b" gives a"b).
    static QStringList splitCommandLine(const QString& commandLine);

    // Finds the program a command names by its bare name: in `programFolder`, then on PATH;
    // each place is tried with the name as given and, when it ends in ".exe" (any case),
    // without it. Empty when there is none.
    static QString findProgram(const QString& name, const QString& programFolder);

    // The name a program the command names is told by when it cannot be found: its file name
    // without ".exe", as it is looked for here ("lame.exe" gives "lame").
    static QString displayName(const QString& command);

    // Starts the command and writes the WAV header for PCM of this format (the size fields
    // are 0xFFFFFFFF: the length is not known in advance). Returns null when the command is
    // empty, its program cannot be found or cannot be started; then *error is an
    // EngineError code (FileOpen for a missing program, Create for one that would not start)
    // and *message says what went wrong in words, naming the program.
    static std::unique_ptr<ExternalEncoder> start(const QString& commandLine,
                                                  const QString& programFolder,
                                                  std::uint32_t frequency, std::uint32_t channels,
                                                  std::uint32_t bits, int* error, QString* message);

    // Passes PCM bytes on to the encoder's input. Never holds the caller for longer than
    // the encoder takes to accept what was queued before: a small backlog is kept, beyond it
    // the call waits. False once the encoder has gone (exited or crashed).
    bool write(const char* data, std::int64_t size) override;

    // Closes the encoder's input once what was written has gone to it; finish() still waits
    // for the encoder to end. Call it on the thread that started the encoder.
    void closeInput() override;

    // Closes the encoder's input and waits until it exits (at most `timeoutMs`; a hung
    // encoder is killed then). True when it exited normally with code 0. Calling it again
    // returns the same answer.
    bool finish(int timeoutMs);
    // The same with the finish limit the encoder was started with.
    bool finish() override;
    // Whether finish() has completed; any thread.
    bool isDone() const override;
    // It is fed and waited for on the thread that started it, never in the background.
    bool canFinishInBackground() const override { return false; }
    // The encoder runs in a process group of its own: aborting kills the whole group, so a
    // wrapper script's children die with it. Any thread.
    void abort() override;
    QString programName() const override;

    // How long an encoder may take nothing from its input before it is given up (60 s), and
    // how long finish() waits by default for it to end once its input is closed (120 s).
    // Tests of a hung encoder shorten them; the program keeps the defaults. An encoder keeps
    // the limits in force when it was started, whichever thread later waits for it.
    static void setWaitLimits(int stallMs, int finishMs);
    static int stallLimitMs();
    static int finishLimitMs();

    // How large the pipe to an encoder's input is asked to be (1 MB). The system's 64 KB hold
    // a few milliseconds of lame's reading: a feeder kept from its core for longer leaves the
    // encoder waiting. A size the system refuses keeps its own. For tests.
    static void setPipeBytes(int bytes);

    // After finish(): what went wrong in words (the program's name, its exit code and the
    // last lines it wrote to its error output); empty when all went well.
    QString message() const override;

    // The program's path as found.
    QString program() const;

private:
    ExternalEncoder();
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace velmora
