// The encode* and wma* calls: outside encoders fed by decode streams, and WMA files.

#include "enginerecords.h"

#include <QStringList>

#include <algorithm>

#include "externalencoder.h"
#include "queuedencoder.h"
#include "wmaencoder.h"

namespace velmora {

// ------------------------------------------------------------------------------------------
// Outside encoders

Handle Engine::encodeStart(Handle channel, const char* commandLine, std::uint32_t flags) {
    {
        std::lock_guard lock(m_mutex);
        const Stream* s = find(channel);
        if (s == nullptr)
            return failWith<Handle>(EngineError::Handle, 0);
        if (!s->decode())
            return failWith<Handle>(EngineError::NotAvailable, 0);
    }
    // Starting a process takes a while: not under the state lock.
    int error = EngineError::Ok;
    QString message;
    const QString command = commandLine == nullptr ? QString() : QString::fromUtf8(commandLine);
    auto encoder = std::make_shared<Encoder>();
    if ((flags & kEncodeQueue) != 0) {
        encoder->pcm = QueuedEncoder::start(command, m_encoderFolder, kCdFrequency, 2, 16,
                                            m_encoderBudget, &error, &message);
    } else {
        encoder->pcm =
            ExternalEncoder::start(command, m_encoderFolder, kCdFrequency, 2, 16, &error, &message);
    }

    std::lock_guard lock(m_mutex);
    if (!encoder->pcm) {
        m_encoderStartMessage = message.toUtf8();
        m_encoderStartProgram =
            ExternalEncoder::displayName(ExternalEncoder::splitCommandLine(command).value(0))
                .toUtf8();
        return failWith<Handle>(error != EngineError::Ok ? error : EngineError::Create, 0);
    }
    encoder->program = encoder->pcm->programName().toUtf8();
    Stream* s = find(channel);
    const Handle handle = s != nullptr ? newHandle() : 0;
    if (handle == 0) {
        encoder->finish();  // the channel went meanwhile
        return failWith<Handle>(s ? EngineError::NoChannel : EngineError::Handle, 0);
    }
    encoder->handle = handle;
    s->encoders.push_back(encoder);
    m_encoders.emplace(handle, encoder);
    return succeedWith(handle);
}

bool Engine::encodeStop(Handle handle) {
    std::vector<std::shared_ptr<Encoder>> stopping;
    {
        std::lock_guard lock(m_mutex);
        if (Stream* s = find(handle)) {
            stopping = std::move(s->encoders);
            s->encoders.clear();
        } else if (auto it = m_encoders.find(handle); it != m_encoders.end()) {
            stopping.push_back(it->second);
            for (auto& entry : m_streams) {
                auto& list = entry.second->encoders;
                list.erase(std::remove(list.begin(), list.end(), it->second), list.end());
            }
        } else if (auto bg = m_backgroundEncoders.find(handle); bg != m_backgroundEncoders.end()) {
            stopping.push_back(bg->second);
            m_backgroundEncoders.erase(bg);
        } else {
            return fail(EngineError::Handle);
        }
    }
    bool ok = true;
    for (const std::shared_ptr<Encoder>& encoder : stopping) {
        encoder->finish();
        ok = ok && encoder->ok;
    }
    return ok ? succeed() : fail(EngineError::Create);
}

const char* Engine::encodeGetMessage(Handle encoder) {
    std::lock_guard lock(m_mutex);
    if (encoder == 0) {
        m_encoderMessage = m_encoderStartMessage;
    } else if (auto it = m_encoders.find(encoder); it != m_encoders.end()) {
        m_encoderMessage = it->second->message;
    } else if (auto bg = m_backgroundEncoders.find(encoder); bg != m_backgroundEncoders.end()) {
        // Done in the background, but not yet collected by encodeStop.
        const PcmEncoder& pcm = *bg->second->pcm;
        m_encoderMessage = pcm.isDone() ? pcm.message().toUtf8() : QByteArray();
    } else {
        return failWith<const char*>(EngineError::Handle, nullptr);
    }
    return succeedWith(m_encoderMessage.constData());
}

bool Engine::encodeFinishInBackground(Handle handle) {
    std::lock_guard lock(m_mutex);
    auto it = m_encoders.find(handle);
    if (it == m_encoders.end())
        return fail(EngineError::Handle);
    const std::shared_ptr<Encoder> encoder = it->second;
    if (!encoder->pcm->canFinishInBackground() || encoder->finished)
        return fail(EngineError::NotAvailable);
    for (auto& entry : m_streams) {
        auto& list = entry.second->encoders;
        list.erase(std::remove(list.begin(), list.end(), encoder), list.end());
    }
    m_encoders.erase(it);
    encoder->pcm->closeInput();
    m_backgroundEncoders.emplace(handle, encoder);
    return succeed();
}

std::uint32_t Engine::encodeIsActive(Handle handle) {
    std::lock_guard lock(m_mutex);
    if (auto bg = m_backgroundEncoders.find(handle); bg != m_backgroundEncoders.end())
        return succeedWith(bg->second->pcm->isDone() ? kEncodeDone : kEncodeActive);
    if (auto it = m_encoders.find(handle); it != m_encoders.end()) {
        const Encoder& e = *it->second;
        // A queued encoder may get there on its own.
        const bool done = e.finished || e.pcm->isDone();
        return succeedWith(done ? kEncodeDone : kEncodeActive);
    }
    return failWith<std::uint32_t>(EngineError::Handle, kEncodeDone);
}

bool Engine::encodeAbort(Handle handle) {
    std::vector<std::shared_ptr<Encoder>> ending;
    {
        std::lock_guard lock(m_mutex);
        if (handle == 0) {
            for (const auto& entry : m_encoders)
                ending.push_back(entry.second);
            for (const auto& entry : m_backgroundEncoders)
                ending.push_back(entry.second);
        } else if (const Stream* s = find(handle)) {
            ending = s->encoders;
        } else if (auto it = m_encoders.find(handle); it != m_encoders.end()) {
            ending.push_back(it->second);
        } else if (auto bg = m_backgroundEncoders.find(handle); bg != m_backgroundEncoders.end()) {
            ending.push_back(bg->second);
        } else {
            return fail(EngineError::Handle);
        }
    }
    // Killing takes no time; the feeding threads notice on their own.
    for (const std::shared_ptr<Encoder>& encoder : ending)
        encoder->pcm->abort();
    return succeed();
}

const char* Engine::encodeGetProgram(Handle encoder) {
    std::lock_guard lock(m_mutex);
    if (encoder == 0) {
        m_encoderProgram = m_encoderStartProgram;
    } else if (auto it = m_encoders.find(encoder); it != m_encoders.end()) {
        m_encoderProgram = it->second->program;
    } else if (auto bg = m_backgroundEncoders.find(encoder); bg != m_backgroundEncoders.end()) {
        m_encoderProgram = bg->second->program;
    } else {
        return failWith<const char*>(EngineError::Handle, nullptr);
    }
    return succeedWith(m_encoderProgram.constData());
}

// ------------------------------------------------------------------------------------------
// WMA encoding

const std::uint32_t* Engine::wmaEncodeGetRates(std::uint32_t freq, std::uint32_t /*flags*/) {
    std::lock_guard lock(m_wmaMutex);
    if (m_wmaRates.empty()) {
        m_wmaRates = WmaEncoder::rates(freq, 2);
        if (m_wmaRates.empty())
            return failWith<const std::uint32_t*>(EngineError::NotAvailable, nullptr);
        m_wmaRates.push_back(0);
    }
    return succeedWith(static_cast<const std::uint32_t*>(m_wmaRates.data()));
}

Handle Engine::wmaEncodeOpenFile(std::uint32_t freq, std::uint32_t flags, std::uint32_t bitrate,
                                 const char* file) {
    if (file == nullptr)
        return failWith<Handle>(EngineError::IllegalParam, 0);
    int error = EngineError::Ok;
    QString message;
    std::unique_ptr<WmaEncoder> encoder =
        WmaEncoder::open(QString::fromUtf8(file), freq, 2, bitrate, (flags & kWmaEncodeTags) != 0,
                         (flags & kWmaEncodeNoReplace) == 0, &error, &message);
    if (!encoder) {
        std::lock_guard lock(m_wmaMutex);
        m_wmaMessage = message.toUtf8();
        return failWith<Handle>(error != EngineError::Ok ? error : EngineError::Create, 0);
    }
    Handle handle = 0;
    {
        std::lock_guard lock(m_mutex);
        handle = newHandle();
    }
    if (handle == 0)
        return failWith<Handle>(EngineError::NoChannel, 0);
    std::lock_guard lock(m_wmaMutex);
    m_wmaEncoders.emplace(handle, std::move(encoder));
    return succeedWith(handle);
}

bool Engine::wmaEncodeSetTag(Handle encoder, const char* tag, const char* text) {
    std::lock_guard lock(m_wmaMutex);
    auto it = m_wmaEncoders.find(encoder);
    if (it == m_wmaEncoders.end())
        return fail(EngineError::Handle);
    const bool ok =
        it->second->setTag(QString::fromUtf8(tag ? tag : ""), QString::fromUtf8(text ? text : ""));
    return ok ? succeed() : fail(EngineError::NotAvailable);
}

bool Engine::wmaEncodeWrite(Handle encoder, const void* buffer, std::uint32_t length) {
    std::lock_guard lock(m_wmaMutex);
    auto it = m_wmaEncoders.find(encoder);
    if (it == m_wmaEncoders.end())
        return fail(EngineError::Handle);
    if (buffer == nullptr && length > 0)
        return fail(EngineError::IllegalParam);
    const bool ok = it->second->write(static_cast<const char*>(buffer), length);
    if (!ok)
        m_wmaMessage = it->second->failure().toUtf8();
    return ok ? succeed() : fail(EngineError::Unknown);
}

bool Engine::wmaEncodeClose(Handle encoder) {
    std::unique_ptr<WmaEncoder> closing;
    {
        std::lock_guard lock(m_wmaMutex);
        auto it = m_wmaEncoders.find(encoder);
        if (it == m_wmaEncoders.end())
            return fail(EngineError::Handle);
        closing = std::move(it->second);
        m_wmaEncoders.erase(it);
    }
    if (closing->close())
        return succeed();
    std::lock_guard lock(m_wmaMutex);
    m_wmaMessage = closing->failure().toUtf8();
    return fail(EngineError::Unknown);
}

const char* Engine::wmaEncodeGetMessage() {
    std::lock_guard lock(m_wmaMutex);
    return succeedWith(m_wmaMessage.constData());
}

}  // namespace velmora
