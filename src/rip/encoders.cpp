#include "encoders.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTime>
#include <QTimer>

#include <cmath>
#include <stdexcept>

#include "audioengine.h"
#include "errorreports.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "mainstate.h"
#include "messageboxes.h"
#include "pcmpump.h"
#include "ripstream.h"
#include "wavwriter.h"

namespace velmora {

namespace {

constexpr int kWmaBufferBytes = 20000;
constexpr int kConverterBufferBytes = 262144;
// How often a wait for an encoder finishing in the background looks again.
constexpr int kEncodeWaitSliceMs = 20;
constexpr std::uint32_t kRipStreamFlags = kStreamDecode | kStreamAutoFree;

struct EncoderKey {
    const char* key;
    const char* prefix;
    const char* middle;
};

constexpr EncoderKey kEncoders[] = {
    {"MP3C", "lame.exe -b ", " - "},
    {"MP3V", "lame.exe --abr ", " - "},
    {"OGGV", "oggenc.exe -b ", " -  -o "},
    {"OGGC", "oggenc.exe --managed -b ", " -  -o "},
};

// A failure met while ripping to WMA, for the routine report.
struct RoutineFailure : std::runtime_error {
    RoutineFailure(int number, const QString& description)
        : std::runtime_error(description.toStdString()), number(number) {}
    int number;
};

// The engine's WMA encoder as the pump's sink; a refused write keeps the engine's error.
class WmaEncoderSink final : public PcmSink {
public:
    WmaEncoderSink(AudioEngine& engine, Handle encoder) : m_engine(engine), m_encoder(encoder) {}
    bool write(const char* data, qsizetype bytes) override {
        if (m_engine.wmaEncodeWrite(m_encoder, data, std::uint32_t(bytes)))
            return true;
        return fail({m_engine.errorGetCode(), QString()});
    }

private:
    AudioEngine& m_engine;
    Handle m_encoder;
};

void showEncoderProblem(FrmMainContext& context, const QString& text) {
    context.boxes.show({text, kApplicationTitle, BoxIcon::Error, BoxButtons::Ok});
}

// Whether an encoder that has ended made its file; if not, says why in a box: its own
// failure (`problem` in the engine's words), or no file where it was to write.
bool encoderMadeFile(FrmMainContext& context, bool encoderOk, const QString& encoderName,
                     const QString& outfile, const QString& problem) {
    if (!encoderOk) {
        showEncoderProblem(context, QStringLiteral("The encoder \"%1\" could not make %2.\n%3")
                                        .arg(encoderName, outfile, problem));
        return false;
    }
    if (!QFileInfo::exists(outfile)) {
        showEncoderProblem(context, QStringLiteral("The encoder \"%1\" ended without writing %2.")
                                        .arg(encoderName, outfile));
        return false;
    }
    return true;
}

void showReadError(FrmMainContext& context, int code, bool iscd) {
    ShowRoutineError(context.boxes, QStringLiteral("frmDemo"), QStringLiteral("Converter"), code,
                     iscd ? QStringLiteral("The disc could not be read.")
                          : QStringLiteral("The file could not be read."));
}

}  // namespace

// --- WMA ------------------------------------------------------------------------------------

QString KbpsText(std::uint32_t bitsPerSecond, const QLocale& locale) {
    const auto kbps = static_cast<qulonglong>(std::nearbyint(bitsPerSecond / 1000.0));
    QLocale grouped = locale;
    grouped.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return grouped.toString(kbps) + QStringLiteral(" Kbps");
}

void LoadWMAEncoderRates(FrmMainContext& context) {
    try {
        const std::uint32_t* rates = context.engine.wmaEncodeGetRates(44100, 0);
        if (rates == nullptr) {
            ShowErrorMessage(context.boxes, QStringLiteral("Error: Can't find a codec"),
                             context.engine.errorGetCode());
            return;
        }
        QComboBox& list = *context.ui.cmbWMAEncodingBitrate;
        const QLocale locale;
        for (const std::uint32_t* rate = rates; *rate != 0; ++rate)
            list.addItem(KbpsText(*rate, locale), static_cast<std::int32_t>(*rate));
        if (list.count() > 0)
            list.setCurrentIndex(0);
    } catch (const std::exception& failure) {
        ShowRoutineError(context.boxes, QStringLiteral("frmDemo"),
                         QStringLiteral("LoadWMAEncoderRates"), -1,
                         QString::fromStdString(failure.what()));
    }
}

bool ExtractAudioTrackToWMA(FrmMainContext& context, const QString& folder, std::int32_t lTrack,
                            std::int32_t lngBitrate, const std::vector<WmaTag>& tags) {
    AudioEngine& engine = context.engine;
    MainState& state = context.state;
    FrmMainUi& ui = context.ui;
    const std::uint32_t drive = state.CurrentDrive;
    Handle encoder = 0;
    bool finished = false;

    engine.cdDoor(drive, DoorLock);
    state.CurrentStream = engine.cdStreamCreate(drive, std::uint32_t(lTrack), kRipStreamFlags);
    const Handle stream = state.CurrentStream;
    try {
        if (stream == 0) {
            ShowErrorMessage(context.boxes, QStringLiteral("Unable to Create CD Stream!"),
                             engine.errorGetCode());
        } else {
            ui.frmMain->setEnabled(false);
            const QString path =
                TrackFileName(OutputFolder(folder), lTrack + 1, QStringLiteral(".WMA"));
            encoder = engine.wmaEncodeOpenFile(44100, kWmaEncodeTags, std::uint32_t(lngBitrate),
                                               path.toUtf8().constData());
            if (encoder == 0) {
                ShowErrorMessage(context.boxes,
                                 QStringLiteral("An error occured while opening output file."),
                                 engine.errorGetCode());
            } else {
                for (const WmaTag& tag : tags) {
                    if (!tag.text.isEmpty())
                        engine.wmaEncodeSetTag(encoder, tag.name.toUtf8().constData(),
                                               tag.text.toUtf8().constData());
                }
                engine.wmaEncodeSetTag(encoder, "", "");

                const std::int64_t length = engine.streamGetLength(stream);
                RipStream disc(engine, stream, RipStream::PositionAfter::EveryRead);
                WmaEncoderSink sink(engine, encoder);
                state.RipBuffer.resize(kWmaBufferBytes);
                const PcmPumpEnd end =
                    pumpPcm(disc.reader(), sink, ServeWindowsUnlessStopped(state),
                            std::span(state.RipBuffer.data(), kWmaBufferBytes));
                if (end == PcmPumpEnd::ReadFailed)
                    throw RoutineFailure(disc.readError(),
                                         QStringLiteral("The disc could not be read."));
                const bool failed = end == PcmPumpEnd::SinkFailed;
                if (failed)
                    ShowErrorMessage(context.boxes,
                                     QStringLiteral("An error occured while encoding WMA data."),
                                     sink.failure().code);
                const std::int64_t position = disc.position();
                const bool stopped = state.StopRequested;
                const bool closed = engine.wmaEncodeClose(encoder);
                encoder = 0;
                // The file's last bytes are written on closing: a full disk may show only now.
                if (!closed && !failed)
                    ShowErrorMessage(context.boxes,
                                     QStringLiteral("An error occured while encoding WMA data."),
                                     engine.errorGetCode());
                state.StopRequested = false;
                finished = closed && !failed && !stopped && length >= 0 && position == length;
            }
        }
    } catch (const RoutineFailure& failure) {
        ShowRoutineError(context.boxes, QStringLiteral("frmDemo"),
                         QStringLiteral("ExtractAudioTrackToWMA"), failure.number,
                         QString::fromStdString(failure.what()));
    }

    // Clean-up, whichever way the track ended.
    state.RipBuffer.clear();
    state.RipBuffer.squeeze();
    engine.cdDoor(drive, DoorUnlock);
    engine.channelStop(stream);
    engine.streamFree(stream);
    if (encoder != 0)
        engine.wmaEncodeClose(encoder);
    ui.frmMain->setEnabled(true);
    return finished;
}

// --- Outside encoders --------------------------------------------------------------------

QString EncoderCommandLine(const QString& toencoder, const QString& bitrate,
                           const QString& outfile) {
    for (const EncoderKey& entry : kEncoders) {
        if (toencoder == QLatin1String(entry.key)) {
            QString quoted = outfile;
            quoted.replace(u'"', QStringLiteral("\"\""));
            return QLatin1String(entry.prefix) + bitrate + QLatin1String(entry.middle) + u'"' +
                   quoted + u'"';
        }
    }
    return QString();
}

bool Converter(FrmMainContext& context, const QString& origfile, const QString& toencoder,
               const QString& bitrate, const QString& outfile, bool iscd, const QString& errorLog,
               PendingEncode* pending) {
    AudioEngine& engine = context.engine;
    MainState& state = context.state;
    if (pending)
        *pending = PendingEncode{};

    engine.channelStop(state.CurrentStream);
    engine.streamFree(state.CurrentStream);
    engine.free();
    engine.init(1, 44100, 0, context.ui.frmMain->winId(), nullptr);
    engine.setConfig(kConfigFloatDsp, 0);

    int createError = EngineError::Ok;
    if (iscd) {
        // Locked while the track is read, as the WAV and WMA writers do: eject pressed
        // mid-track would otherwise cut the file short.
        engine.cdDoor(state.CurrentDrive, DoorLock);
        state.CurrentStream =
            engine.cdStreamCreate(state.CurrentDrive, origfile.toUInt(), kRipStreamFlags);
        createError = engine.errorGetCode();
    } else if (origfile.right(3).toUpper() == QLatin1String("WMA")) {
        state.CurrentStream =
            engine.wmaStreamCreateFile(false, origfile.toUtf8().constData(), 0, 0, kRipStreamFlags);
    } else {
        state.CurrentStream =
            engine.streamCreateFile(false, origfile.toUtf8().constData(), 0, 0, kRipStreamFlags);
    }
    const Handle stream = state.CurrentStream;
    const std::int64_t length = engine.streamGetLength(stream);

    const QString commandLine = EncoderCommandLine(toencoder, bitrate, outfile);
    const QString encoderName = commandLine.section(u' ', 0, 0);
    QString problem;
    Handle encoder = 0;
    if (!commandLine.isEmpty() && stream != 0) {
        encoder = engine.encodeStart(stream, commandLine.toUtf8().constData(),
                                     pending ? kEncodeQueue : 0);
        if (encoder == 0)
            problem = QString::fromUtf8(engine.encodeGetMessage(0));
    }

    // Without an encoder there is nothing to feed: the read is skipped. With one, the engine
    // feeds it inside its reads, so what the pump is handed is let go.
    RipStream source(engine, stream, RipStream::PositionAfter::ReadsWithBytes);
    if (encoder != 0) {
        PcmDiscard fedByTheEngine;
        state.RipBuffer.resize(kConverterBufferBytes);
        const PcmPumpEnd end =
            pumpPcm(source.reader(), fedByTheEngine, ServeWindowsUnlessStopped(state),
                    std::span(state.RipBuffer.data(), kConverterBufferBytes));
        // The windows are served after a failed read too: a Stop pressed meanwhile is heard,
        // and the failure of a track the user stopped is not reported.
        if (end == PcmPumpEnd::ReadFailed)
            QCoreApplication::processEvents();
    }
    const std::int64_t position = source.position();
    const int readError = source.readError();
    const bool stopped = state.StopRequested;
    const bool readWhole = !stopped && length >= 0 && position == length;

    bool encoderOk = true;
    bool handedOver = false;
    if (encoder != 0) {
        if (pending && engine.encodeFinishInBackground(encoder)) {
            *pending = PendingEncode{encoder, encoderName, outfile, readWhole};
            handedOver = true;
        } else {
            encoderOk = engine.encodeStop(encoder);
            if (!encoderOk)
                problem = QString::fromUtf8(engine.encodeGetMessage(encoder));
        }
    }
    engine.streamFree(stream);
    engine.free();
    state.StopRequested = false;
    const int code = engine.errorGetCode();
    state.RipBuffer.clear();
    state.RipBuffer.squeeze();
    if (code >= 1)
        AppendErrorLog(errorLog, code, origfile);
    if (iscd)
        engine.cdDoor(state.CurrentDrive, DoorUnlock);

    if (iscd && stream == 0 && !commandLine.isEmpty()) {
        ShowErrorMessage(context.boxes, QStringLiteral("Unable to Create CD Stream!"), createError);
        return false;
    }
    if (commandLine.isEmpty() || stream == 0)
        return false;
    if (handedOver) {
        // The encoder's own trouble, if any, is told when it has finished.
        if (readError != EngineError::Ok && !stopped)
            showReadError(context, readError, iscd);
        return readWhole;
    }
    if (!encoderMadeFile(context, encoder != 0 && encoderOk, encoderName, outfile, problem))
        return false;
    if (readError != EngineError::Ok && !stopped) {
        showReadError(context, readError, iscd);
        return false;
    }
    return readWhole;
}

bool EncodeDone(FrmMainContext& context, const PendingEncode& pending) {
    return pending.encoder == 0 || context.engine.encodeIsActive(pending.encoder) == kEncodeDone;
}

bool FinishEncode(FrmMainContext& context, const PendingEncode& pending) {
    if (pending.encoder == 0)
        return false;
    AudioEngine& engine = context.engine;
    // The encoder works on its own; the windows go on answering meanwhile.
    while (!EncodeDone(context, pending)) {
        QEventLoop pause;
        QTimer::singleShot(kEncodeWaitSliceMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
    const char* text = engine.encodeGetMessage(pending.encoder);
    const QString problem = text ? QString::fromUtf8(text) : QString();
    const bool encoderOk = engine.encodeStop(pending.encoder);
    return encoderMadeFile(context, encoderOk, pending.encoderName, pending.outfile, problem) &&
           pending.readWhole;
}

// --- The error log -----------------------------------------------------------------------

QString BassErrorText(std::int32_t code) {
    switch (code) {
        case 0:
            return QStringLiteral("All is OK");
        case 1:
            return QStringLiteral("Memory Error");
        case 2:
            return QStringLiteral("Can't Open the File");
        case 3:
            return QStringLiteral("Can't Find a Free Sound Driver");
        case 4:
            return QStringLiteral("The Sample Buffer Was Lost - Please Report This!");
        case 5:
            return QStringLiteral("Invalid Handle");
        case 6:
            return QStringLiteral("Unsupported Format");
        case 7:
            return QStringLiteral("Invalid Playback Position");
        case 8:
            return QStringLiteral("BASS_Init Has Not Been Successfully Called");
        case 9:
            return QStringLiteral("BASS_Start Has Not Been Successfully Called");
        case 12:
            return QStringLiteral("No CD in drive");
        case 13:
            return QStringLiteral("Can't Play the Selected CD Track");
        case 14:
            return QStringLiteral("Already Initialized");
        case 16:
            return QStringLiteral("Not Paused");
        case 17:
            return QStringLiteral("Not An Audio Track");
        case 18:
            return QStringLiteral("Can't Get a Free Channel");
        case 19:
            return QStringLiteral("An Illegal Type Was Specified");
        case 20:
            return QStringLiteral("An Illegal Parameter Was Specified");
        case 21:
            return QStringLiteral("No 3D Support");
        case 22:
            return QStringLiteral("No EAX Support");
        case 23:
            return QStringLiteral("Illegal Device Number");
        case 24:
            return QStringLiteral("Not Playing");
        case 25:
            return QStringLiteral("Illegal Sample Rate");
        case 27:
            return QStringLiteral("The Stream is Not a File Stream (WAV/MP3)");
        case 29:
            return QStringLiteral("No Hardware Voices Available");
        case 31:
            return QStringLiteral("The MOD music has no sequence data");
        case 32:
            return QStringLiteral("No Internet connection could be opened");
        case 33:
            return QStringLiteral("Couldn't create the file");
        case 34:
            return QStringLiteral("Effects are not enabled");
        case 35:
            return QStringLiteral("The channel is playing");
        case 37:
            return QStringLiteral("The requested data is not available");
        case 38:
            return QStringLiteral("The channel is a 'decoding channel'");
        case -1:
            return QStringLiteral("Some Other Mystery Error");
        default:
            return QString();
    }
}

void AppendErrorLog(const QString& logPath, std::int32_t code, const QString& source) {
    if (logPath.isEmpty())
        return;  // no log asked for
    QFile log(logPath);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + u' ' +
                         QLocale().toString(QDate::currentDate(), QLocale::ShortFormat) + u' ' +
                         BassErrorText(code) + u' ' + QString::number(code) +
                         QStringLiteral(" occured when Brenlow tried to play/convert: ") + source +
                         QStringLiteral("\r\n");
    log.write(line.toUtf8());
}

}  // namespace velmora
