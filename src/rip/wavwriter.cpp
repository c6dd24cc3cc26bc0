#include "wavwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QtEndian>

#include <cmath>

#include "audioengine.h"
#include "errorreports.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "mainstate.h"
#include "messageboxes.h"

namespace velmora {

namespace {

constexpr int kRipBufferBytes = 20000;
// Each read asks for kRipBufferBytes; the audio goes to the file in pieces of about this size.
constexpr qsizetype kFileChunkBytes = 1024 * 1024;

// The three header records, written one after the other.
struct RiffHeader {
    char id[4] = {'R', 'I', 'F', 'F'};
    quint32 size = 0;
    char form[4] = {'W', 'A', 'V', 'E'};
};
struct FmtChunk {
    char id[4] = {'f', 'm', 't', ' '};
    quint32 size = 16;
    quint16 formatTag = 1;
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint32 byteRate = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
};
struct DataChunkHeader {
    char id[4] = {'d', 'a', 't', 'a'};
    quint32 size = 0;
};

void put32(QByteArray& out, quint32 value) {
    char le[4];
    qToLittleEndian<quint32>(value, le);
    out.append(le, 4);
}

void put16(QByteArray& out, quint16 value) {
    char le[2];
    qToLittleEndian<quint16>(value, le);
    out.append(le, 2);
}

QByteArray bytesOf(const RiffHeader& r) {
    QByteArray out(r.id, 4);
    put32(out, r.size);
    return out.append(r.form, 4);
}

QByteArray bytesOf(const FmtChunk& f) {
    QByteArray out(f.id, 4);
    put32(out, f.size);
    put16(out, f.formatTag);
    put16(out, f.channels);
    put32(out, f.sampleRate);
    put32(out, f.byteRate);
    put16(out, f.blockAlign);
    put16(out, f.bitsPerSample);
    return out;
}

QByteArray bytesOf(const DataChunkHeader& d) {
    QByteArray out(d.id, 4);
    put32(out, d.size);
    return out;
}

// A failure of the file the writer works on: its number and description for the report.
struct FileFailure {
    int number;
    QString description;
};

FileFailure failureOf(const QFile& file) {
    return {int(file.error()),
            file.errorString() + QStringLiteral(" (") + file.fileName() + QStringLiteral(")")};
}

}  // namespace

QString OutputFolder(const QString& folderText) {
    if (folderText.isEmpty() || QDir::isAbsolutePath(folderText))
        return folderText;
    return QDir::home().filePath(folderText);
}

QString TrackFileName(const QString& folder, std::int32_t number, const QString& extension) {
    return folder + QStringLiteral("/TRACK") + QString::number(number) + extension;
}

bool ExtractAudioTrackToWav(FrmMainContext& context, std::int32_t lTrack) {
    AudioEngine& engine = context.engine;
    MainState& state = context.state;
    QWidget* frmMain = context.ui.frmMain;
    const std::uint32_t drive = state.CurrentDrive;
    const QString path = TrackFileName(OutputFolder(context.ui.txtExtractPath->text()), lTrack + 1,
                                       QStringLiteral(".WAV"));
    QFile file(path);
    bool finished = false;

    engine.cdDoor(drive, DoorLock);
    state.CurrentStream =
        engine.cdStreamCreate(drive, std::uint32_t(lTrack), kStreamDecode | kStreamAutoFree);
    const Handle stream = state.CurrentStream;
    if (stream == 0) {
        context.boxes.show({QStringLiteral("Unable to Create CD Stream!"), kApplicationTitle,
                            BoxIcon::None, BoxButtons::Ok});
    } else {
        frmMain->setEnabled(false);
        try {
            ChannelInfo info;
            engine.channelGetInfo(stream, &info);
            std::uint32_t frequency = 0;
            engine.channelGetAttributes(stream, &frequency, nullptr, nullptr);

            RiffHeader riff;
            FmtChunk format;
            DataChunkHeader data;
            format.channels = quint16(std::min<std::uint32_t>(info.chans, 2));
            format.bitsPerSample = (info.flags & kSample8Bits) != 0 ? 8 : 16;
            format.sampleRate = frequency;
            format.blockAlign =
                quint16(std::nearbyint(format.channels * format.bitsPerSample / 8.0));
            format.byteRate = format.blockAlign * format.sampleRate;

            // Truncate: a longer file of the same name must not keep its old tail.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw failureOf(file);
            const QByteArray header = bytesOf(riff) + bytesOf(format) + bytesOf(data);
            if (file.write(header) != header.size())
                throw failureOf(file);

            const std::int64_t length = engine.streamGetLength(stream);
            std::int64_t position = 0;
            // The buffer holds many reads of kRipBufferBytes one after the other and goes to
            // the file when the next might not fit: one system call for many reads.
            state.RipBuffer.resize(kFileChunkBytes);
            qsizetype filled = 0;
            auto writeOut = [&] {
                if (file.write(state.RipBuffer.constData(), filled) != filled)
                    throw failureOf(file);
                filled = 0;
            };
            while (engine.channelIsActive(stream) != ChannelStopped) {
                const int read = engine.channelGetData(stream, state.RipBuffer.data() + filled,
                                                       std::uint32_t(kRipBufferBytes));
                if (read < 0) {
                    // What was read before the failure stays in the file.
                    file.write(state.RipBuffer.constData(), filled);
                    throw FileFailure{engine.errorGetCode(),
                                      QStringLiteral("The disc could not be read.")};
                }
                filled += read;
                if (filled + kRipBufferBytes > state.RipBuffer.size())
                    writeOut();
                position = engine.channelGetPosition(stream);
                QCoreApplication::processEvents();
                if (state.StopRequested || read == 0)
                    break;  // a stop, or a stream that says it plays but gives nothing more
            }
            writeOut();
            finished = !state.StopRequested && length >= 0 && position == length;

            engine.channelStop(stream);
            engine.streamFree(stream);
            // The patches ignore their own failures; the flush below reports a file that
            // could not be written at all.
            QByteArray size;
            put32(size, quint32(position + 36));
            if (file.seek(4))
                file.write(size);
            size.clear();
            put32(size, quint32(position));
            if (file.seek(40))
                file.write(size);
            if (!file.flush())
                throw failureOf(file);
            state.StopRequested = false;
        } catch (const FileFailure& failure) {
            finished = false;
            ShowRoutineError(context.boxes, QStringLiteral("frmDemo"),
                             QStringLiteral("ExtractAudioTrack"), failure.number,
                             failure.description);
        }
    }

    // Clean-up, whichever way the track ended.
    state.RipBuffer.clear();
    state.RipBuffer.squeeze();
    engine.cdDoor(drive, DoorUnlock);
    engine.channelStop(stream);
    engine.streamFree(stream);
    file.close();
    frmMain->setEnabled(true);
    return finished;
}

}  // namespace velmora
