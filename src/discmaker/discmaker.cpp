#include "discmaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

#include "musicsynth.h"

namespace velmora {

namespace {

QByteArray msf(std::int64_t sector) {
    const std::int64_t frames = sector % 75;
    const std::int64_t seconds = (sector / 75) % 60;
    const std::int64_t minutes = sector / (75 * 60);
    return QStringLiteral("%1:%2:%3")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(frames, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

// A text as a quoted sheet field: the sheet has no way to escape quotes or line breaks.
QByteArray quoted(QString text, SheetEncoding encoding) {
    text.replace(QLatin1Char('"'), QLatin1Char('\''));
    for (QChar& c : text) {
        if (c.unicode() < 0x20)
            c = QLatin1Char(' ');
    }
    return '"' + (encoding == SheetEncoding::Latin1 ? text.toLatin1() : text.toUtf8()) + '"';
}

QString dataFileName(const DiscPlan& plan, int index) {
    if (!plan.filePerTrack)
        return plan.name + QStringLiteral(".bin");
    return QStringLiteral("%1-%2.bin").arg(plan.name).arg(index + 1, 2, 10, QLatin1Char('0'));
}

// Each track's music has a seed of its own, derived from the disc's.
std::uint64_t trackSeed(const DiscPlan& plan, int index) {
    return plan.seed * 1000003ull + static_cast<std::uint64_t>(index) * 7919ull + 17ull;
}

}  // namespace

int DiscMaker::sectorsForSeconds(double seconds) {
    return static_cast<int>(std::lround(seconds * 75.0));
}

void DiscMaker::patternFrame(int index, std::int64_t frame, std::int16_t* left,
                             std::int16_t* right) {
    *left = static_cast<std::int16_t>(static_cast<std::uint16_t>(frame & 0xFFFF));
    *right = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(((frame >> 16) + 257 * (index + 1)) & 0xFFFF));
}

QByteArray DiscMaker::sheet(const DiscPlan& plan) {
    QByteArray out;
    if (!plan.album.isEmpty())
        out += "TITLE " + quoted(plan.album, plan.encoding) + '\n';
    if (!plan.artist.isEmpty())
        out += "PERFORMER " + quoted(plan.artist, plan.encoding) + '\n';
    std::int64_t position = 0;  // sectors from the start of the current data file
    for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
        const DiscTrack& t = plan.tracks[i];
        const int index = static_cast<int>(i);
        if (i == 0 || plan.filePerTrack) {
            out += "FILE " + quoted(dataFileName(plan, index), SheetEncoding::Utf8) + " BINARY\n";
            position = 0;
        }
        out += QStringLiteral("  TRACK %1 %2\n")
                   .arg(index + 1, 2, 10, QLatin1Char('0'))
                   .arg(t.data ? QStringLiteral("MODE1/2352") : QStringLiteral("AUDIO"))
                   .toLatin1();
        if (!t.title.isEmpty())
            out += "    TITLE " + quoted(t.title, plan.encoding) + '\n';
        if (!t.performer.isEmpty())
            out += "    PERFORMER " + quoted(t.performer, plan.encoding) + '\n';
        if (t.pauseSectors > 0) {
            out += "    INDEX 00 " + msf(position) + '\n';
            position += t.pauseSectors;
        }
        out += "    INDEX 01 " + msf(position) + '\n';
        position += t.sectors;
    }
    return out;
}

QByteArray DiscMaker::trackBytes(const DiscPlan& plan, int index, bool pause) {
    if (index < 0 || static_cast<std::size_t>(index) >= plan.tracks.size())
        return {};
    const DiscTrack& t = plan.tracks[static_cast<std::size_t>(index)];
    const int sectors = pause ? t.pauseSectors : t.sectors;
    if (sectors <= 0)
        return {};
    const std::int64_t frames = static_cast<std::int64_t>(sectors) * kFramesPerSector;
    if (!t.data && plan.audio == DiscAudio::Music && !pause) {
        // Rendered straight into the track's bytes (every one is written), then put in
        // little-endian order where the machine's is not.
        QByteArray bytes(static_cast<qsizetype>(sectors) * kSectorBytes, Qt::Uninitialized);
        auto* samples = reinterpret_cast<std::int16_t*>(bytes.data());
        MusicSynth(trackSeed(plan, index)).render(frames, samples);
        if constexpr (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
            qToLittleEndian<std::int16_t>(samples, frames * 2, samples);
        return bytes;
    }
    QByteArray bytes(static_cast<qsizetype>(sectors) * kSectorBytes, '\0');
    char* p = bytes.data();

    if (t.data) {
        // Mode 1 sectors: sync pattern, a header with the sector's place and mode, then user
        // data; error correction bytes are left zero, nothing here checks them.
        const std::int64_t first = pause ? 0 : t.pauseSectors;
        for (int s = 0; s < sectors; ++s) {
            char* sector = p + static_cast<std::ptrdiff_t>(s) * kSectorBytes;
            std::memset(sector + 1, 0xFF, 10);
            const std::int64_t at = first + s + 150;
            const auto bcd = [](std::int64_t v) {
                return static_cast<char>((v / 10) << 4 | v % 10);
            };
            sector[12] = bcd((at / 4500) % 100);
            sector[13] = bcd((at / 75) % 60);
            sector[14] = bcd(at % 75);
            sector[15] = 1;
            for (int b = 0; b < 2048; ++b)
                sector[16 + b] = static_cast<char>((b * 31 + s * 7 + index) & 0xFF);
        }
        return bytes;
    }

    if (plan.audio == DiscAudio::Pattern) {
        const std::int64_t first =
            pause ? 0 : static_cast<std::int64_t>(t.pauseSectors) * kFramesPerSector;
        for (std::int64_t f = 0; f < frames; ++f) {
            std::int16_t left = 0;
            std::int16_t right = 0;
            patternFrame(index, first + f, &left, &right);
            qToLittleEndian<std::int16_t>(left, p + 4 * f);
            qToLittleEndian<std::int16_t>(right, p + 4 * f + 2);
        }
        return bytes;
    }

    // What is left is a pause between songs: silence.
    return bytes;
}

bool DiscMaker::write(const QString& folder, const DiscPlan& plan, DiscFiles* files,
                      QString* error) {
    QString ignored;
    if (error == nullptr)
        error = &ignored;
    if (plan.name.isEmpty() || plan.name.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("the image needs a plain file name");
        return false;
    }
    if (plan.tracks.empty() || plan.tracks.size() > 99) {
        *error = QStringLiteral("a disc holds 1 to 99 tracks");
        return false;
    }
    for (const DiscTrack& t : plan.tracks) {
        if (t.sectors <= 0 || t.pauseSectors < 0) {
            *error = QStringLiteral("every track needs a length above 0");
            return false;
        }
    }
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("cannot create folder %1").arg(folder);
        return false;
    }

    // Tracks are made on as many threads as there are cores, a few ahead of the one being
    // written (so at most that many tracks are held at once), and written in order.
    using TrackParts = std::array<QByteArray, 2>;  // the pause, the track
    const std::size_t ahead = std::max(1u, std::thread::hardware_concurrency());
    std::deque<std::future<TrackParts>> pending;
    std::size_t queued = 0;
    const auto queueAhead = [&] {
        for (; queued < plan.tracks.size() && pending.size() < ahead; ++queued) {
            const int index = static_cast<int>(queued);
            pending.push_back(std::async(std::launch::async, [&plan, index] {
                return TrackParts{trackBytes(plan, index, true), trackBytes(plan, index, false)};
            }));
        }
    };

    DiscFiles made;
    QFile data;
    for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
        const int index = static_cast<int>(i);
        if (i == 0 || plan.filePerTrack) {
            if (data.isOpen() && !data.flush()) {
                *error =
                    QStringLiteral("cannot write %1: %2").arg(data.fileName(), data.errorString());
                return false;
            }
            data.close();
            data.setFileName(dir.absoluteFilePath(dataFileName(plan, index)));
            if (!data.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                *error =
                    QStringLiteral("cannot write %1: %2").arg(data.fileName(), data.errorString());
                return false;
            }
            made.data << data.fileName();
        }
        queueAhead();
        const TrackParts parts = pending.front().get();
        pending.pop_front();
        for (const QByteArray& bytes : parts) {
            if (data.write(bytes) != bytes.size()) {
                *error =
                    QStringLiteral("cannot write %1: %2").arg(data.fileName(), data.errorString());
                return false;
            }
        }
    }
    if (!data.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(data.fileName(), data.errorString());
        return false;
    }
    data.close();

    QFile cue(dir.absoluteFilePath(plan.name + QStringLiteral(".cue")));
    const QByteArray text = sheet(plan);
    if (!cue.open(QIODevice::WriteOnly | QIODevice::Truncate) || cue.write(text) != text.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(cue.fileName(), cue.errorString());
        return false;
    }
    cue.close();
    made.cue = cue.fileName();
    if (files != nullptr)
        *files = made;
    return true;
}

}  // namespace velmora
