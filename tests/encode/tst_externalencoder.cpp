// The outside encoders: command lines split without a shell, programs found by their Windows
// names, and WAV fed to real and scripted encoders.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <numeric>
#include <vector>

#include <thread>

#include "enginetypes.h"
#include "externalencoder.h"
#include "processes.h"
#include "queuedencoder.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

// Writes a file into `folder`, made executable unless told otherwise.
bool writeFile(const QString& folder, const QString& name, const QByteArray& content,
               bool executable = true) {
    // The file is closed before it is made executable because Linux refuses to run a file that is
    // still open for writing. A write that stores fewer bytes than `content` holds counts as a
    // failure.
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    if (!executable)
        return true;
    return file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

// `seconds` of a 440 Hz tone as 16-bit little-endian PCM.
QByteArray tone(int seconds, int frequency, int channels) {
    QByteArray pcm;
    const int frames = seconds * frequency;
    // One second at 44100 Hz in stereo is 44100 * 2 * 2 = 176400 bytes, the size the tests below
    // add to the header's.
    pcm.reserve(frames * channels * 2);
    for (int i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * 440.0 * i / frequency;
        // Rounded to a signed sample first, then reinterpreted as unsigned, so that the shift
        // below moves plain bits: -2 becomes 0xFFFE and is stored as FE FF. The peak of 8000 stays
        // well inside 16 bits.
        const auto sample = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(8000.0 * std::sin(phase))));
        // Every channel gets the same sample, interleaved frame by frame.
        for (int c = 0; c < channels; ++c) {
            pcm.append(static_cast<char>(sample & 0xFF));
            pcm.append(static_cast<char>(sample >> 8));
        }
    }
    return pcm;
}

// Feeds `pcm` in CD-sector-sized pieces, as a rip does.
bool feed(ExternalEncoder& encoder, const QByteArray& pcm) {
    constexpr qsizetype kPiece = 2352;
    for (qsizetype at = 0; at < pcm.size(); at += kPiece) {
        // The last piece may be short: 192000 bytes end with a piece of 1488, while 176400 bytes
        // are exactly 75 pieces. The first refused write ends the feeding.
        if (!encoder.write(pcm.constData() + at, std::min(kPiece, pcm.size() - at)))
            return false;
    }
    return true;
}

}  // namespace

// The tests share one set of shell scripts that initTestCase() writes into two folders: one handed
// to the encoders as their program folder, the other put on PATH. Each script plays one kind of
// encoder (quick, slow, hung, failing, wrapping), and the tests judge by the files it leaves and
// by what finish() and message() say. Qt runs a test's `_data` function just before the test,
// after initTestCase(), so the rows can use the folders.
class TestExternalEncoder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void splitCommandLine_data();
    void splitCommandLine();
    void findProgram_data();
    void findProgram();

    void realEncoderWritesExactlyThatPath_data();
    void realEncoderWritesExactlyThatPath();
    void failingEncoderReportsCodeAndErrorOutput();
    void startFailures_data();
    void startFailures();
    void slowEncoderGetsEveryByteAfterTheHeader_data();
    void slowEncoderGetsEveryByteAfterTheHeader();
    void destructorLetsTheEncoderFinishItsFile();
    void hungEncoderIsStoppedAtTheTimeout();
    void abortEndsTheEncoderAndWhatItStarted_data();
    void abortEndsTheEncoderAndWhatItStarted();
    void queuedEncodersTakeTurnsInTheOrderStarted_data();
    void queuedEncodersTakeTurnsInTheOrderStarted();
    void waitingForATurnEndsWithoutOne_data();
    void waitingForATurnEndsWithoutOne();

private:
    // Scripts, outputs and process id files all live here until the object goes, so a test with
    // several rows must give each row its own file names.
    QTemporaryDir m_root;
    QString m_programs;  // the program folder the command lines are looked up in first
    QString m_pathDir;   // put at the front of PATH
    // Kept as raw bytes, so that the restored PATH is exactly the one found.
    QByteArray m_oldPath;
};

void TestExternalEncoder::initTestCase() {
    QVERIFY(m_root.isValid());
    QDir root(m_root.path());
    // Creates `programs` too. The folder `dirname` inside it stands in the way of a program of
    // that name on PATH.
    QVERIFY(root.mkpath(QStringLiteral("programs/dirname")));
    QVERIFY(root.mkpath(QStringLiteral("path")));
    m_programs = root.filePath(QStringLiteral("programs"));
    m_pathDir = root.filePath(QStringLiteral("path"));

    // These scripts are there to be looked up. Which folder holds which name, and which copy can
    // run, is what the rows of findProgram_data() rely on.
    const QByteArray ok = "#!/bin/sh\nexit 0\n";
    QVERIFY(writeFile(m_programs, QStringLiteral("lame"), ok));
    QVERIFY(writeFile(m_programs, QStringLiteral("twice"), ok));
    QVERIFY(writeFile(m_pathDir, QStringLiteral("twice"), ok));
    // With both names present, only the order in which they are tried decides which is found.
    QVERIFY(writeFile(m_programs, QStringLiteral("both.exe"), ok));
    QVERIFY(writeFile(m_programs, QStringLiteral("both"), ok));
    QVERIFY(writeFile(m_pathDir, QStringLiteral("pathonly"), ok));
    // The copy that cannot run sits in the folder searched first, so the lookup has to go on to
    // the one on PATH.
    QVERIFY(writeFile(m_programs, QStringLiteral("plain"), ok, false));
    QVERIFY(writeFile(m_pathDir, QStringLiteral("plain"), ok));
    QVERIFY(writeFile(m_pathDir, QStringLiteral("dirname"), ok));

    // Floods its error output with one endless line before reading any input, then fails.
    QVERIFY(writeFile(m_programs, QStringLiteral("failenc"),
                      "#!/bin/sh\n"
                      "head -c 300000 /dev/zero | tr '\\0' x >&2\n"
                      "echo >&2\n"
                      "cat > /dev/null\n"
                      "echo 'failenc: cannot open the output file' >&2\n"
                      "exit 3\n"));
    // Sleeps before it reads anything, so the writer meets a full pipe. `exec` makes `cat` the
    // started process itself, with no shell left in between.
    QVERIFY(writeFile(m_programs, QStringLiteral("slowenc"),
                      "#!/bin/sh\nsleep 1\nexec cat > \"$1\"\n"));
    QVERIFY(writeFile(m_programs, QStringLiteral("catenc"), "#!/bin/sh\nexec cat > \"$1\"\n"));
    // Takes all its input and then stays, so closing the input is not enough to end it.
    QVERIFY(writeFile(m_programs, QStringLiteral("hangenc"),
                      "#!/bin/sh\ncat > /dev/null\nexec sleep 600\n"));
    // Takes all its input, then holds on to its turn until the test lets it end.
    QVERIFY(writeFile(m_programs, QStringLiteral("gateenc"),
                      "#!/bin/sh\ncat > \"$1\"\nwhile [ ! -e \"$1.go\" ]; do sleep 0.02; done\n"));
    // The file exists and is executable, so the lookup finds it. Starting it is what fails,
    // because the interpreter named in its first line does not exist.
    QVERIFY(writeFile(m_programs, QStringLiteral("broken"), "#!/nonexistent/interpreter\n"));
    // A wrapper: starts a child that hangs, notes its process id, takes its input and waits.
    QVERIFY(writeFile(m_programs, QStringLiteral("wrapenc"),
                      "#!/bin/sh\nsleep 600 &\necho $! > \"$1\"\ncat > /dev/null\nwait\n"));

    m_oldPath = qgetenv("PATH");
    // The test folder goes first, so its scripts win over installed programs of the same name,
    // while the real encoders further along stay reachable.
    qputenv("PATH", QFile::encodeName(m_pathDir) + ':' + m_oldPath);
}

void TestExternalEncoder::cleanupTestCase() {
    qputenv("PATH", m_oldPath);
}

void TestExternalEncoder::splitCommandLine_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QStringList>("words");

    QTest::newRow("lame, path with spaces")
        << uR"(lame.exe -b 128 - "/home/u/Ripped Audio/TRACK1.mp3")"_s
        << QStringList{u"lame.exe"_s, u"-b"_s, u"128"_s, u"-"_s,
                       u"/home/u/Ripped Audio/TRACK1.mp3"_s};
    QTest::newRow("lame, average bitrate")
        << uR"(lame.exe --abr 192 - "/out/TRACK2.mp3")"_s
        << QStringList{u"lame.exe"_s, u"--abr"_s, u"192"_s, u"-"_s, u"/out/TRACK2.mp3"_s};
    // Two blanks separate words just as one does; no empty word comes between them.
    QTest::newRow("oggenc, two blanks before -o")
        << uR"(oggenc.exe -b 128 -  -o "/out/TRACK3.ogg")"_s
        << QStringList{u"oggenc.exe"_s, u"-b"_s, u"128"_s, u"-"_s, u"-o"_s, u"/out/TRACK3.ogg"_s};
    QTest::newRow("oggenc, managed")
        << uR"(oggenc.exe --managed -b 192 -  -o "/out/TRACK4.ogg")"_s
        << QStringList{u"oggenc.exe"_s, u"--managed"_s,      u"-b"_s, u"192"_s, u"-"_s,
                       u"-o"_s,         u"/out/TRACK4.ogg"_s};
    // Blanks at either end give no empty words.
    QTest::newRow("runs of spaces and tabs")
        << u" \t a  \t\tb \t "_s << QStringList{u"a"_s, u"b"_s};
    // Quotes group but do not end a word: `--out=`, the quoted `x  y` and `z` join into one, and
    // `a"b"c` becomes `abc`. The quotes themselves are dropped.
    QTest::newRow("quotes inside a word")
        << uR"(--out="x  y"z a"b"c)"_s << QStringList{u"--out=x  yz"_s, u"abc"_s};
    // A pair of quotes makes a word even with nothing inside, so a word cannot be recognised by
    // having characters.
    QTest::newRow("empty quoted word")
        << uR"(a "" b "")"_s << QStringList{u"a"_s, u""_s, u"b"_s, u""_s};
    // A backslash does not escape the quote after it. In `a\"b c"` the backslash is kept, the
    // quote opens, and the blank inside it belongs to the word, giving `a\b c`.
    QTest::newRow("backslashes are plain")
        << uR"(lame.exe - "/out/AC\DC\x.mp3" a\"b c")"_s
        << QStringList{u"lame.exe"_s, u"-"_s, uR"(/out/AC\DC\x.mp3)"_s, uR"(a\b c)"_s};
    // With no closing quote, everything to the end belongs to the word, the trailing blank
    // included.
    QTest::newRow("unbalanced quote takes the rest")
        << uR"(lame.exe - x"/out/a  b.mp3 )"_s
        << QStringList{u"lame.exe"_s, u"-"_s, u"x/out/a  b.mp3 "_s};
    QTest::newRow("blank line") << " \t " << QStringList{};
    // Doubling counts only while a quote is open: after `/o/a` the pair gives one quote character
    // and the word goes on, blank included, until the single quote after `T.mp3` closes it.
    // Outside quotes the same pair is an empty word, as in the row above.
    QTest::newRow("a doubled quote inside quotes is one quote")
        << R"(lame.exe -b 128 - "/o/a""b ""c""/T.mp3")"
        << QStringList{u"lame.exe"_s, u"-b"_s, u"128"_s, u"-"_s, uR"(/o/a"b "c"/T.mp3)"_s};
}

void TestExternalEncoder::splitCommandLine() {
    QFETCH(QString, commandLine);
    QFETCH(QStringList, words);
    QCOMPARE(ExternalEncoder::splitCommandLine(commandLine), words);
}

void TestExternalEncoder::findProgram_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<QString>("expected");

    const QDir programs(m_programs);
    const QDir path(m_pathDir);
    QTest::newRow(".exe dropped in the program folder")
        << u"lame.exe"_s << m_programs << programs.filePath(QStringLiteral("lame"));
    QTest::newRow(".exe in any case")
        << u"lame.EXE"_s << m_programs << programs.filePath(QStringLiteral("lame"));
    QTest::newRow("bare name") << u"lame"_s << m_programs
                               << programs.filePath(QStringLiteral("lame"));
    QTest::newRow("program folder before PATH")
        << u"twice.exe"_s << m_programs << programs.filePath(QStringLiteral("twice"));
    // The exact name is tried first; only when it is not found is the ending dropped.
    QTest::newRow("name as given before .exe is dropped")
        << u"both.exe"_s << m_programs << programs.filePath(QStringLiteral("both.exe"));
    QTest::newRow("on PATH") << u"pathonly.exe"_s << m_programs
                             << path.filePath(QStringLiteral("pathonly"));
    // Without oggenc installed, findExecutable() gives an empty string, which is also what the
    // lookup gives for a missing program, so the row holds on either kind of machine.
    QTest::newRow("system PATH") << u"oggenc.exe"_s << m_programs
                                 << QStandardPaths::findExecutable(QStringLiteral("oggenc"));
    QTest::newRow("file that cannot run is passed over")
        << u"plain"_s << m_programs << path.filePath(QStringLiteral("plain"));
    // Folders normally carry the executable permission as well, so a check of that permission
    // alone would take this one.
    QTest::newRow("folder is passed over")
        << u"dirname"_s << m_programs << path.filePath(QStringLiteral("dirname"));
    QTest::newRow("missing") << u"nosuchencoder.exe"_s << m_programs << QString();
    // The name is a path of its own, so no program folder is given. The ending is dropped here
    // too: the folder has `lame` but no `lame.exe`.
    QTest::newRow("path with a slash") << programs.filePath(QStringLiteral("lame.exe")) << QString()
                                       << programs.filePath(QStringLiteral("lame"));
}

void TestExternalEncoder::findProgram() {
    QFETCH(QString, name);
    QFETCH(QString, programFolder);
    QFETCH(QString, expected);
    QCOMPARE(ExternalEncoder::findProgram(name, programFolder), expected);
}

void TestExternalEncoder::realEncoderWritesExactlyThatPath_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("commandLine");  // %1: the output file
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("channels");

    // The two rows differ in rate and channel count, so an encoder told fixed values would fail
    // one of them in the probe below.
    QTest::newRow("lame") << u"lame"_s << uR"(lame.exe -b 128 - "%1")"_s << u"track 1.mp3"_s
                          << u"mp3"_s << 44100 << 2;
    QTest::newRow("oggenc") << u"oggenc"_s << uR"(oggenc.exe --managed -b 128 -  -o "%1")"_s
                            << u"track 1.ogg"_s << u"vorbis"_s << 48000 << 1;
}

void TestExternalEncoder::realEncoderWritesExactlyThatPath() {
    QFETCH(QString, program);
    QFETCH(QString, commandLine);
    QFETCH(QString, fileName);
    QFETCH(QString, codec);
    QFETCH(int, frequency);
    QFETCH(int, channels);
    // Looks for the real program on PATH. The script named `lame` is not on PATH, so it cannot
    // hide a missing encoder.
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP("the encoder is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        QSKIP("ffprobe is not installed");

    // Everything a shell would act on; without one it is just a folder name.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // It holds no slash and no double quote, so it is one valid folder name and fits inside the
    // quotes of the command line.
    const QString folderName = QStringLiteral("a b $HOME;`touch pwned` & 'q'");
    QVERIFY(QDir(work.path()).mkdir(folderName));
    const QString folder = QDir(work.path()).filePath(folderName);
    const QString output = QDir(folder).filePath(fileName);

    int error = -1;
    QString message;
    // The PATH folder is passed as the program folder because `m_programs` has a script called
    // `lame` that would be found before the real encoder. This folder has neither encoder, so the
    // lookup goes on to the installed one.
    auto encoder = ExternalEncoder::start(
        commandLine.arg(output), m_pathDir, static_cast<std::uint32_t>(frequency),
        static_cast<std::uint32_t>(channels), 16, &error, &message);
    QVERIFY2(encoder, qPrintable(message));
    QVERIFY(feed(*encoder, tone(2, frequency, channels)));
    QVERIFY2(encoder->finish(), qPrintable(encoder->message()));
    QVERIFY(encoder->message().isEmpty());

    // Comparing the whole listing shows that the file has exactly this name and that no second
    // file was made beside it.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{fileName});
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{folderName});
    // A relative name: had the backticks been run, `touch` would have made the file in the working
    // directory, which the listings above do not cover.
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));

    QProcess probe;
    // The arguments go as a list, so the odd path reaches ffprobe unchanged.
    probe.start(QStringLiteral("ffprobe"),
                {u"-v"_s, u"error"_s, u"-show_streams"_s, u"-of"_s, u"json"_s, output});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitCode(), 0);
    const QJsonArray streams = QJsonDocument::fromJson(probe.readAllStandardOutput())
                                   .object()
                                   .value(QStringLiteral("streams"))
                                   .toArray();
    QCOMPARE(streams.size(), 1);
    const QJsonObject stream = streams.first().toObject();
    QCOMPARE(stream.value(QStringLiteral("codec_name")).toString(), codec);
    // ffprobe writes the sample rate and the duration as JSON strings but the channel count as a
    // number, hence the different conversions.
    QCOMPARE(stream.value(QStringLiteral("sample_rate")).toString().toInt(), frequency);
    QCOMPARE(stream.value(QStringLiteral("channels")).toInt(), channels);
    const double duration = stream.value(QStringLiteral("duration")).toString().toDouble();
    // Lossy encoders work in whole frames and add padding. An MP3 frame has 1152 samples, about 26
    // ms at 44100 Hz, so the length cannot be expected to be exactly 2 seconds.
    QVERIFY2(std::abs(duration - 2.0) <= 0.1, qPrintable(QString::number(duration)));
}

void TestExternalEncoder::failingEncoderReportsCodeAndErrorOutput() {
    int error = -1;
    QString message;
    // The script writes 300000 bytes of error output before it reads any audio, far more than the
    // usual 64 KiB of a pipe. Unless that output is drained while the audio is being written, each
    // side would wait for the other.
    auto encoder = ExternalEncoder::start(QStringLiteral("failenc.exe -b 128 - out.mp3"),
                                          m_programs, 44100, 2, 16, &error, &message);
    QVERIFY2(encoder, qPrintable(message));
    QCOMPARE(encoder->program(), QDir(m_programs).filePath(QStringLiteral("failenc")));
    feed(*encoder, tone(1, 44100, 2));  // it may be gone before all is taken

    QVERIFY(!encoder->finish());
    const QString first = encoder->message();
    QVERIFY2(first.contains(QStringLiteral("3")), qPrintable(first));
    QVERIFY2(first.contains(QStringLiteral("failenc: cannot open the output file")),
             qPrintable(first));
    // Only the end of the flood of error output is kept.
    QVERIFY2(first.size() < 4096, qPrintable(QString::number(first.size())));

    // Asking again repeats the same answer and message; it does not wait for or report on the
    // process a second time.
    QVERIFY(!encoder->finish());
    QCOMPARE(encoder->message(), first);
}

void TestExternalEncoder::startFailures_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("named");

    // Named as it is looked for here: without the Windows ".exe" of the command line.
    QTest::newRow("missing program") << u"nosuchencoder.exe -b 128 - out.mp3"_s
                                     << int(EngineError::FileOpen) << u"\"nosuchencoder\""_s;
    // The two errors tell the stages apart: FileOpen when no program is found, Create when one is
    // found but cannot be started.
    QTest::newRow("program that will not run")
        << u"broken.exe -"_s << int(EngineError::Create) << u"\"broken\""_s;
}

void TestExternalEncoder::startFailures() {
    QFETCH(QString, commandLine);
    QFETCH(int, error);
    QFETCH(QString, named);

    // Starts at a value no row expects, so the comparison below passes only if start() has set it.
    int code = -1;
    QString message;
    const auto encoder =
        ExternalEncoder::start(commandLine, m_programs, 44100, 2, 16, &code, &message);
    QVERIFY(!encoder);
    QCOMPARE(code, error);
    QVERIFY2(message.contains(named), qPrintable(message));
}

void TestExternalEncoder::slowEncoderGetsEveryByteAfterTheHeader_data() {
    QTest::addColumn<int>("pipeBytes");
    QTest::newRow("the pipe made larger") << 1024 * 1024;
    QTest::newRow("the system's pipe size kept") << 64 * 1024;
    // The system refuses it: the encoder still starts and takes everything.
    QTest::newRow("a pipe size refused") << -1;
}

void TestExternalEncoder::slowEncoderGetsEveryByteAfterTheHeader() {
    QFETCH(int, pipeBytes);
    // The row's number is part of the name, so no row can read the file of another.
    const QString output =
        QDir(m_root.path()).filePath(QStringLiteral("slow%1.raw").arg(pipeBytes));
    int error = -1;
    QString message;
    // The setting is static, not part of one encoder, so it has to be made before start().
    ExternalEncoder::setPipeBytes(pipeBytes);
    auto encoder = ExternalEncoder::start(QStringLiteral("slowenc.exe \"%1\"").arg(output),
                                          m_programs, 44100, 2, 16, &error, &message);
    // Put back before the first check, because a failing check leaves the function at once and
    // would leave this row's size to the tests that follow.
    ExternalEncoder::setPipeBytes(1024 * 1024);
    QVERIFY2(encoder, qPrintable(message));

    // Eight times the largest pipe size used here, so the writes have to wait for the script to
    // wake up and cannot just fit into the pipe.
    QByteArray pcm(8 * 1024 * 1024, Qt::Uninitialized);
    // `i * 7` alone repeats every 256 bytes; `i / 251` shifts the pattern as it goes. The first
    // chunk starts with 0 and the second, at 65536, with 5, so chunks that are lost, doubled or
    // swapped show up.
    for (qsizetype i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    // 8 MiB is exactly 128 chunks, so the last one needs no shorter length.
    constexpr qsizetype kChunk = 64 * 1024;
    for (qsizetype at = 0; at < pcm.size(); at += kChunk)
        QVERIFY(encoder->write(pcm.constData() + at, kChunk));
    QVERIFY2(encoder->finish(), qPrintable(encoder->message()));
    QVERIFY(encoder->message().isEmpty());

    // Fixed bytes that belong to the 44100, 2 and 16 passed to start() above; other values there
    // need another header here.
    const QByteArray header = QByteArray::fromHex(
        "52494646ffffffff57415645666d74201000000001000200"
        "44ac000010b102000400100064617461ffffffff");
    QFile file(output);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The size is compared first, so a short or overlong file is reported by its numbers before
    // the content is looked at.
    QCOMPARE(written.size(), header.size() + pcm.size());
    QCOMPARE(written.left(header.size()), header);
    QVERIFY(written.mid(header.size()) == pcm);
}

void TestExternalEncoder::destructorLetsTheEncoderFinishItsFile() {
    const QString output = QDir(m_root.path()).filePath(QStringLiteral("unfinished.raw"));
    int error = -1;
    QString message;
    auto encoder = ExternalEncoder::start(QStringLiteral("catenc.exe \"%1\"").arg(output),
                                          m_programs, 44100, 2, 16, &error, &message);
    QVERIFY2(encoder, qPrintable(message));
    const QByteArray pcm = tone(1, 44100, 2);
    QVERIFY(feed(*encoder, pcm));
    // finish() is deliberately left out. The size is read right after this without retrying, so
    // the destructor must have closed the input and waited for the script to write everything: 44
    // + 176400 = 176444 bytes.
    encoder.reset();

    QCOMPARE(QFileInfo(output).size(), 44 + pcm.size());
}

void TestExternalEncoder::hungEncoderIsStoppedAtTheTimeout() {
    int error = -1;
    QString message;
    auto encoder = ExternalEncoder::start(QStringLiteral("hangenc.exe"), m_programs, 44100, 2, 16,
                                          &error, &message);
    QVERIFY2(encoder, qPrintable(message));
    QVERIFY(feed(*encoder, tone(1, 44100, 2)));

    // The script has taken all the audio and would sleep for 600 seconds, so only the limit given
    // here can end the wait.
    QVERIFY(!encoder->finish(300));
    QVERIFY2(encoder->message().contains(QStringLiteral("hangenc")),
             qPrintable(encoder->message()));
    // Even without the short limit, a later call still reports the failure.
    QVERIFY(!encoder->finish());
}

namespace {

qint64 pidIn(const QString& file) {
    QFile pid(file);
    // Gives 0 while the file is missing or still empty. The shell creates it before `echo` fills
    // it, so callers can poll until the number is positive.
    return pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toLongLong() : 0;
}

}  // namespace

void TestExternalEncoder::abortEndsTheEncoderAndWhatItStarted_data() {
    QTest::addColumn<bool>("queued");
    QTest::newRow("fed directly") << false;
    QTest::newRow("fed from its queue") << true;
}

// Abort kills the encoder's whole process group at once, a wrapper's child included, from any
// thread, and the encoder is then done, not well, saying it was stopped.
void TestExternalEncoder::abortEndsTheEncoderAndWhatItStarted() {
    QFETCH(bool, queued);
    // The row is part of the name; otherwise the second row could pick up the process id left by
    // the first.
    const QString pidFile =
        QDir(m_root.path()).filePath(QStringLiteral("wrapped-%1.pid").arg(queued));
    const QString command = QStringLiteral("wrapenc.exe \"%1\"").arg(pidFile);
    int error = -1;
    QString message;
    // Both kinds are held through their common base, so everything after the start is the same for
    // the two rows.
    std::unique_ptr<PcmEncoder> encoder;
    if (queued)
        encoder = QueuedEncoder::start(command, m_programs, 44100, 2, 16,
                                       std::make_shared<EncoderBudget>(1 << 24), &error, &message);
    else
        encoder = ExternalEncoder::start(command, m_programs, 44100, 2, 16, &error, &message);
    QVERIFY2(encoder, qPrintable(message));
    QCOMPARE(encoder->programName(), u"wrapenc"_s);
    const QByteArray pcm = tone(1, 44100, 2);
    QVERIFY(encoder->write(pcm.constData(), pcm.size()));
    // Ends the script's `cat`, after which the shell only waits for its child. Nothing but the
    // abort can then end the two early.
    encoder->closeInput();
    QTRY_VERIFY(pidIn(pidFile) > 0);
    const qint64 child = pidIn(pidFile);
    // Shows that the child was running, so that its end further down can be put down to the abort.
    QVERIFY(processAlive(child));

    // Joined at once: the call is made from another thread, but it has returned before the checks
    // below begin.
    std::thread([&] { encoder->abort(); }).join();
    QVERIFY(!encoder->finish());
    QVERIFY(encoder->isDone());
    QCOMPARE(encoder->message(), u"The encoder \"wrapenc\" was stopped."_s);
    // The child was started by the script, not by this process, so its end cannot be waited for
    // directly and is polled instead.
    QTRY_VERIFY(!processAlive(child));
}

namespace {

constexpr qint64 kWavHeaderBytes = 44;

// A file that does not exist yet counts as 0 bytes, so a check for at most the header's size also
// holds before the script has created its output.
qint64 sizeOf(const QString& file) {
    return QFileInfo(file).size();
}

void letEnd(const QString& output) {
    // Opening for writing is enough to create the file; the waiting script looks only for its
    // existence.
    QFile go(output + QStringLiteral(".go"));
    QVERIFY(go.open(QIODevice::WriteOnly));
}

}  // namespace

void TestExternalEncoder::queuedEncodersTakeTurnsInTheOrderStarted_data() {
    QTest::addColumn<int>("turns");
    QTest::newRow("one turn") << 1;
    QTest::newRow("two turns") << 2;
}

// Every encoder's process starts at once and its audio is queued, but only `turns` of them
// are fed at a time; a turn given back goes to the next in line, whichever turn it was, and
// each file comes out whole.
void TestExternalEncoder::queuedEncodersTakeTurnsInTheOrderStarted() {
    QFETCH(int, turns);
    // All encoders of the row share this line and the budget; sharing the line is what makes them
    // wait for one another.
    const auto line = std::make_shared<EncoderSlots>(turns);
    const auto budget = std::make_shared<EncoderBudget>(1 << 24);
    const QByteArray pcm = tone(1, 44100, 2);
    const qint64 whole = kWavHeaderBytes + pcm.size();
    std::vector<std::unique_ptr<QueuedEncoder>> encoders;
    QStringList outputs;
    // Two more than there are turns, so at first two encoders are always waiting.
    for (int i = 0; i < turns + 2; ++i) {
        outputs << QDir(m_root.path()).filePath(u"turn-%1-%2.raw"_s.arg(turns).arg(i));
        int error = -1;
        QString message;
        encoders.push_back(QueuedEncoder::start(u"gateenc \"%1\""_s.arg(outputs.last()), m_programs,
                                                44100, 2, 16, budget, &error, &message, line));
        QVERIFY2(encoders.back(), qPrintable(message));
        // Accepted even from an encoder without a turn: the audio stays in its queue until it is
        // fed.
        QVERIFY(encoders.back()->write(pcm.constData(), pcm.size()));
        encoders.back()->closeInput();
    }

    // The indexes of the encoders not yet ended, in starting order. The first `turns` of them are
    // the ones expected to have a turn.
    std::vector<int> live(encoders.size());
    std::iota(live.begin(), live.end(), 0);
    while (!live.empty()) {
        // Towards the end fewer encoders are left than there are turns.
        const int fed = std::min<int>(turns, int(live.size()));
        for (int k = 0; k < fed; ++k)
            QTRY_COMPARE(sizeOf(outputs[live[k]]), whole);
        // A waiting encoder may already have written its header, but none of its audio.
        for (std::size_t k = std::size_t(fed); k < live.size(); ++k)
            QVERIFY2(sizeOf(outputs[live[k]]) <= kWavHeaderBytes, "fed before its turn");
        QVERIFY(line->busy() <= turns);
        // The last of those at work ends first: its turn must go to the first one waiting.
        const int ending = live[std::size_t(fed - 1)];
        // Must come before finish(), because the script does not end until this file exists.
        letEnd(outputs[ending]);
        QVERIFY2(encoders[ending]->finish(), qPrintable(encoders[ending]->message()));
        // Closes the gap, so the first one waiting moves up among those being fed. With two turns,
        // {0,1,2,3} ends 1, {0,2,3} ends 2, {0,3} ends 3 and {0} ends 0: encoder 0 keeps its turn
        // throughout while the other passes down the line.
        live.erase(live.begin() + fed - 1);
    }
    // Polled, so the last turn need not be back at the very moment finish() returns.
    QTRY_COMPARE(line->busy(), 0);
}

void TestExternalEncoder::waitingForATurnEndsWithoutOne_data() {
    QTest::addColumn<bool>("stopped");
    QTest::newRow("given no audio") << false;
    QTest::newRow("stopped") << true;
}

// An encoder waiting in line for the only turn ends without it when it has nothing to encode
// (it writes only the header) or is stopped, and leaves the line to the one behind it.
void TestExternalEncoder::waitingForATurnEndsWithoutOne() {
    QFETCH(bool, stopped);
    const auto line = std::make_shared<EncoderSlots>(1);
    const auto budget = std::make_shared<EncoderBudget>(1 << 24);
    const QByteArray pcm = tone(1, 44100, 2);
    const QDir root(m_root.path());
    const QString holding = root.filePath(u"holding-%1.raw"_s.arg(stopped));
    const QString waiting = root.filePath(u"waiting-%1.raw"_s.arg(stopped));
    const QString behind = root.filePath(u"behind-%1.raw"_s.arg(stopped));
    int error = -1;
    QString message;
    // Every start uses the same line, so the order of the calls is the order of waiting.
    auto start = [&](const QString& program, const QString& output) {
        return QueuedEncoder::start(u"%1 \"%2\""_s.arg(program, output), m_programs, 44100, 2, 16,
                                    budget, &error, &message, line);
    };
    auto first = start(u"gateenc"_s, holding);
    QVERIFY2(first, qPrintable(message));
    QVERIFY(first->write(pcm.constData(), pcm.size()));
    first->closeInput();
    // Once the whole file is there, the first encoder surely has the only turn, and its script
    // keeps it until letEnd().
    QTRY_COMPARE(sizeOf(holding), kWavHeaderBytes + pcm.size());

    auto second = start(u"catenc"_s, waiting);
    QVERIFY2(second, qPrintable(message));
    auto third = start(u"catenc"_s, behind);
    QVERIFY2(third, qPrintable(message));
    // The third has all its audio queued and its input closed, so only the missing turn can hold
    // it back.
    QVERIFY(third->write(pcm.constData(), pcm.size()));
    third->closeInput();
    if (stopped) {
        // Given audio first, so that it ends because of the abort and not because it has nothing
        // to encode.
        QVERIFY(second->write(pcm.constData(), pcm.size()));
        second->closeInput();
        second->abort();
        QVERIFY(!second->finish());
        QCOMPARE(second->message(), u"The encoder \"catenc\" was stopped."_s);
    } else {
        second->closeInput();
        // The first encoder is released only further down, so this succeeds only if an encoder
        // without audio does not wait for the turn.
        QVERIFY2(second->finish(), qPrintable(second->message()));
        QCOMPARE(sizeOf(waiting), kWavHeaderBytes);
    }
    // Still the first one's turn: the one behind waits for it, not for the one that left.
    QVERIFY(!third->isDone());
    QVERIFY(sizeOf(behind) <= kWavHeaderBytes);
    // Frees the turn, which must now reach the third encoder although the second left the line
    // from between them.
    letEnd(holding);
    QVERIFY(first->finish());
    QVERIFY2(third->finish(), qPrintable(third->message()));
    QCOMPARE(sizeOf(behind), kWavHeaderBytes + pcm.size());
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestExternalEncoder)
#include "tst_externalencoder.moc"
