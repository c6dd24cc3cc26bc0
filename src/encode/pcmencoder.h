#pragma once

// Something that turns CD audio (16-bit stereo PCM bytes) into a file: an outside encoder
// process fed directly, or one fed from a queue by a thread of its own. Whoever holds one
// writes to it, says when no more audio comes and waits for the result, without knowing which
// kind it holds.

#include <QString>

#include <cstdint>

namespace velmora {

class PcmEncoder {
public:
    virtual ~PcmEncoder() = default;

    // Passes PCM bytes on. False once the encoder has failed or its input is closed.
    virtual bool write(const char* data, std::int64_t size) = 0;
    // No more audio comes. An encoder that can finish in the background goes on with what it
    // holds on its own; any other still needs finish() to complete its file.
    virtual void closeInput() = 0;
    // Closes the input if it is still open and waits until the encoder is done; whether it
    // finished well. Calling it again gives the same answer.
    virtual bool finish() = 0;
    // Whether the encoder is done (well or not); never waits.
    virtual bool isDone() const = 0;
    // Once done: what went wrong in words; empty when all went well.
    virtual QString message() const = 0;
    // Whether it completes its file on a thread of its own once its input is closed, so that
    // nobody has to wait in finish() for it to do so.
    virtual bool canFinishInBackground() const = 0;
    // Ends the encoder at once: its process and every process that one started are killed,
    // and what it wrote is left as it is. finish() then returns soon, false, and message()
    // says it was stopped. Any thread.
    virtual void abort() = 0;
    // The program it runs, by its file name as found ("lame").
    virtual QString programName() const = 0;
};

}  // namespace velmora
