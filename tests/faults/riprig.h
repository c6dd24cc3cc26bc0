#pragma once

// The rig of the rip fault tests: a fake disc with every track ticked, a format chosen, and a
// check that a track's file is whole.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QtEndian>

#include <map>
#include <utility>
#include <vector>

#include "cdrig.h"
#include "decodedpcm.h"
#include "ffprobe.h"
#include "frmripp.h"
#include "riprequest.h"
#include "tracklist.h"
#include "wavwriter.h"

namespace velmora {

enum class Format { Wav, Wma, Mp3, Ogg, Flac, Opus };

inline const char* extensionOf(Format format) {
    switch (format) {
        case Format::Wav:
            return ".WAV";
        case Format::Wma:
            return ".WMA";
        case Format::Mp3:
            return ".mp3";
        case Format::Ogg:
            return ".ogg";
        case Format::Flac:
            return ".flac";
        case Format::Opus:
            return ".opus";
    }
    return "";
}

// What a format needs on this machine; empty when it can be tested.
inline QString missingTools(Format format) {
    if (format == Format::Wav)
        return {};
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        return QStringLiteral("ffprobe is not installed");
    if (format == Format::Mp3 && QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty())
        return QStringLiteral("lame is not installed");
    if (format == Format::Ogg && QStandardPaths::findExecutable(QStringLiteral("oggenc")).isEmpty())
        return QStringLiteral("oggenc is not installed");
    if ((format == Format::Flac || format == Format::Opus) &&
        QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        return QStringLiteral("ffmpeg is not installed");
    return {};
}

// The rows of a table over the six formats: "WAV", "WMA", "MP3", "Ogg", "FLAC", "Opus".
inline std::vector<std::pair<const char*, Format>> allFormats() {
    return {{"WAV", Format::Wav}, {"WMA", Format::Wma},   {"MP3", Format::Mp3},
            {"Ogg", Format::Ogg}, {"FLAC", Format::Flac}, {"Opus", Format::Opus}};
}

// A disc of tracks of the given sectors, every row ticked, the format chosen (MP3 as the
// "iPod Default" choice: lame at 128 kbit/s; Ogg at oggenc's managed 128 kbit/s), the output
// folder a fresh one.
struct RipRig : CdRig {
    QString folder;
    Format format;
    std::vector<QByteArray> pcm;  // each track's samples, known even once the disc is gone

    RipRig(const QString& base, const std::vector<int>& sectors, Format chosen) : format(chosen) {
        drive().insertAudioDisc(sectors);
        LoadTrackList(ctx());
        for (int row = 0; row < ui.lsTracks->topLevelItemCount(); ++row)
            ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);
        ui.optExtractMode[format == Format::Wav    ? 1
                          : format == Format::Wma  ? 2
                          : format == Format::Ogg  ? 4
                          : format == Format::Flac ? 5
                          : format == Format::Opus ? 6
                                                   : 0]
            ->setChecked(true);
        ui.optOGGCBR->setChecked(true);
        ui.cmbWMAEncodingBitrate->addItem(QStringLiteral("128 Kbps"), 128000);
        ui.cmbWMAEncodingBitrate->setCurrentIndex(0);
        folder = base + QStringLiteral("/Ripped");
        ui.txtExtractPath->setText(folder);
        for (std::size_t track = 0; track < sectors.size(); ++track)
            pcm.push_back(drive().expectedTrackData(int(track)));
    }

    // Another disc in the drive, listed, every row ticked.
    void insertDisc(const std::vector<int>& sectors) {
        drive().insertAudioDisc(sectors);
        LoadTrackList(ctx());
        for (int row = 0; row < ui.lsTracks->topLevelItemCount(); ++row)
            ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);
        pcm.clear();
        for (std::size_t track = 0; track < sectors.size(); ++track)
            pcm.push_back(drive().expectedTrackData(int(track)));
    }

    // Another output folder.
    void setFolder(const QString& path) {
        folder = path;
        ui.txtExtractPath->setText(folder);
    }

    // Disc track `track` (0-based) in the output folder.
    QString file(int track) const {
        return TrackFileName(folder, track + 1, QLatin1String(extensionOf(format)));
    }

    void runJob(RipWriters writers, bool background = true) {
        FrmRipp frmRipp(ctx(), std::move(writers), &window);
        frmRipp.setEncodersInBackground(background);
        frmRipp.Form_Load();
        frmRipp.tmrRipp_Timer();
    }
    void runJob() { runJob(RipWriters::real(ctx(), paths)); }

    // The writer of the chosen format, on its own, for disc track `track`.
    bool ripOne(int track) {
        RipWriters writers = RipWriters::real(ctx(), paths);
        switch (format) {
            case Format::Wav:
                return writers.wav(file(track), track);
            case Format::Wma:
                return writers.wma(file(track), track, 128000,
                                   ReadRipRequest(ui, state).wmaTagsToWrite());
            case Format::Mp3:
                return writers.converter(QString::number(track), QStringLiteral("MP3C"),
                                         QStringLiteral("128"), file(track), true, nullptr);
            case Format::Ogg:
                return writers.converter(QString::number(track), QStringLiteral("OGGC"),
                                         QStringLiteral("128"), file(track), true, nullptr);
            case Format::Flac:
            case Format::Opus: {
                TrackEncoderSettings settings;
                settings.format = format == Format::Flac ? TrackEncoderSettings::Format::Flac
                                                         : TrackEncoderSettings::Format::Opus;
                return writers.codec(file(track), track, settings, nullptr);
            }
        }
        return false;
    }

    // Every file of the output folder (hidden ones too) with its bytes, but the log and the
    // CUE sheet a finished rip writes beside its tracks (tst_verify looks at those).
    std::map<QString, QByteArray> folderBytes() const {
        std::map<QString, QByteArray> files;
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (name.startsWith(QLatin1String("rip")) &&
                (name.endsWith(QLatin1String(".log")) || name.endsWith(QLatin1String(".cue"))))
                continue;  // "rip.log", "rip (2).cue"...
            QFile file(dir.filePath(name));
            files[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        return files;
    }

    QString completion() const {
        return boxes.shown().empty() ? QString() : boxes.shown().back().text;
    }
    // Every box but the completion message, one text after the other.
    QString problems() const {
        QStringList texts;
        for (const MessageBox& box : boxes.shown()) {
            if (box.title != QLatin1String("Ripping Completed") &&
                box.title != QLatin1String("Ripping Stopped") &&
                box.title != QLatin1String("Nothing Was Ripped"))
                texts << box.text;
        }
        return texts.join(QStringLiteral("\n--\n"));
    }
    // The completion message of a rip that made files, and of one that made none of `ticked`.
    QString ripped(int count) const {
        return QString::number(count) + QStringLiteral(" Tracks have been Ripped to ") + folder;
    }
    QString nothingRipped(int ticked) const {
        return QStringLiteral("0 of %1 tracks were ripped to %2.").arg(ticked).arg(folder);
    }
    // A stopped rip's, `count` of `ticked` tracks ripped.
    QString stopped(int count, int ticked) const {
        return (count == 1
                    ? QStringLiteral("Ripping was stopped: %1 of %2 tracks was ripped to %3.")
                    : QStringLiteral("Ripping was stopped: %1 of %2 tracks were ripped to "
                                     "%3."))
            .arg(count)
            .arg(ticked)
            .arg(folder);
    }
};

// Why the file of disc track `track` at `path` is not the whole track; empty when it is. A
// WAV file must hold exactly the track's samples under a header with the right sizes; a WMA,
// MP3 or Ogg file must decode to the track's length, within one codec frame. A FLAC file must
// decode to the very samples; an Opus file to exactly the track's length.
inline QString notWhole(RipRig& rig, int track, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return path + QStringLiteral(": ") + file.errorString();
    const QByteArray& pcm = rig.pcm[std::size_t(track)];
    if (rig.format == Format::Wav) {
        const QByteArray bytes = file.readAll();
        if (bytes.size() != 44 + pcm.size())
            return QStringLiteral("%1 has %2 bytes, not %3")
                .arg(path)
                .arg(bytes.size())
                .arg(44 + pcm.size());
        const auto le32 = [](qsizetype value) {
            char le[4];
            qToLittleEndian<quint32>(quint32(value), le);
            return QByteArray(le, 4);
        };
        if (bytes.mid(4, 4) != le32(pcm.size() + 36) || bytes.mid(40, 4) != le32(pcm.size()))
            return path + QStringLiteral(": wrong sizes in the header");
        if (bytes.mid(44) != pcm)
            return path + QStringLiteral(": the samples differ from the track's");
        return {};
    }
    if (rig.format == Format::Flac || rig.format == Format::Opus) {
        const QByteArray decoded = decodedPcm(path);
        if (rig.format == Format::Flac ? decoded != pcm : decoded.size() != pcm.size())
            return QStringLiteral("%1 decodes to %2 bytes, not the track's %3")
                .arg(path)
                .arg(decoded.size())
                .arg(pcm.size());
        return {};
    }
    const QJsonObject info = ffprobeInfo(path);
    const QString codec = rig.format == Format::Wma   ? QStringLiteral("wmav2")
                          : rig.format == Format::Ogg ? QStringLiteral("vorbis")
                                                      : QStringLiteral("mp3");
    if (info.value(QStringLiteral("codec_name")).toString() != codec)
        return path + QStringLiteral(": not %1 that ffprobe reads").arg(codec);
    const double seconds = pcm.size() / (44100.0 * 4);
    const double duration = info.value(QStringLiteral("duration")).toString().toDouble();
    const double slack = rig.format == Format::Wma ? 0.1 : 0.05;
    if (qAbs(duration - seconds) > slack)
        return QStringLiteral("%1 lasts %2 s, not %3 s").arg(path).arg(duration).arg(seconds);
    return {};
}

}  // namespace velmora
