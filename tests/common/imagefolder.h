#pragma once

// A folder of many disc images made cheaply: one small generated image, and sheets that all
// name its data file, some of them damaged, for the drive scan's tests.

#include <QDir>
#include <QString>

#include "discmaker.h"
#include "filebytes.h"

namespace velmora {

// Writes "base.cue" with its data file (`tracks` tracks of 150 sectors) and `sheets` more
// sheets s0000.cue, s0001.cue ... naming the same data file; every fifth name is in capitals
// (S0004.CUE), as the scan lists those too. The first `firstDamaged` sheets, and then every
// `everyDamaged`th one (0: none), are damaged: one names a data file that is not there, the
// next is no sheet at all. Whether it all was written.
inline bool writeImageFolder(const QString& folder, int sheets, int firstDamaged = 0,
                             int everyDamaged = 0, int tracks = 2) {
    DiscPlan plan;
    plan.name = QStringLiteral("base");
    plan.audio = DiscAudio::Pattern;
    for (int t = 0; t < tracks; ++t) {
        DiscTrack track;
        track.sectors = 150;
        plan.tracks.push_back(track);
    }
    DiscFiles files;
    if (!DiscMaker::write(folder, plan, &files, nullptr))
        return false;
    const QByteArray good = readAll(files.cue);
    int damaged = 0;
    for (int i = 0; i < sheets; ++i) {
        const QString name = QStringLiteral("s%1.cue").arg(i, 4, 10, QLatin1Char('0'));
        const bool isDamaged =
            i < firstDamaged || (everyDamaged > 0 && i % everyDamaged == everyDamaged - 1);
        QByteArray text = good;
        if (isDamaged)
            text = damaged++ % 2 == 0 ? QByteArray(
                                            "FILE \"nowhere.bin\" BINARY\n  TRACK 01 AUDIO\n"
                                            "    INDEX 01 00:00:00\n")
                                      : QByteArray("not a sheet at all\n");
        if (!writeAll(QDir(folder).filePath(i % 5 == 4 ? name.toUpper() : name), text))
            return false;
    }
    return true;
}

}  // namespace velmora
