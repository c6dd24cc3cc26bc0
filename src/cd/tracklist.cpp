#include "tracklist.h"

#include <QLineEdit>
#include <QTreeWidget>

#include <cmath>
#include <cstring>

#include "ansitext.h"
#include "audioengine.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "mainstate.h"

namespace velmora {

namespace {

QString lastTwoDigits(std::int32_t n) {
    const QString digits = QStringLiteral("00") + QString::number(n);
    return digits.right(2);
}

}  // namespace

void LoadTrackList(FrmMainContext& context) {
    AudioEngine& engine = context.engine;
    FrmMainUi& ui = context.ui;
    const std::uint32_t drive = context.state.CurrentDrive;
    ui.lsTracks->clear();
    if (!engine.cdIsReady(drive))
        return;
    const int tracks = engine.cdGetTracks(drive);
    if (tracks < 0)
        return;
    QString artist = QStringLiteral("Unknown Artist");
    QString album = QStringLiteral("Unknown Album");
    if (const char* entry = engine.cdGetID(drive, kCdIdText)) {
        artist.clear();
        album.clear();
        for (; *entry; entry += std::strlen(entry) + 1) {
            const QString text = AnsiPtrToString(entry);
            if (text.startsWith(QLatin1String("TITLE0=")))
                album = text.mid(7);
            else if (text.startsWith(QLatin1String("PERFORMER0=")))
                artist = text.mid(11);
        }
    }
    ui.txtCDArtist->setText(artist);
    ui.txtCDAlbum->setText(album);
    for (int i = 0; i < tracks; ++i) {
        const int length = engine.cdGetTrackLength(drive, static_cast<std::uint32_t>(i));
        if (length <= 0)
            continue;
        const auto seconds =
            static_cast<std::int32_t>(std::nearbyint(double(length) / kCdBytesPerSecond));
        auto* item =
            new QTreeWidgetItem(ui.lsTracks, {QStringLiteral("Track ") + lastTwoDigits(i + 1),
                                              QStringLiteral("Audio"), Seconds2HMS(seconds)});
        item->setData(0, Qt::UserRole, i);
    }
}

QString Seconds2HMS(std::int32_t lngSeconds) {
    const std::int32_t hours = lngSeconds / 3600;
    const std::int32_t minutes = (lngSeconds - hours * 3600) / 60;
    const std::int32_t secs = lngSeconds - hours * 3600 - minutes * 60;
    const QString minSec = lastTwoDigits(minutes) + u':' + lastTwoDigits(secs);
    return hours > 0 ? lastTwoDigits(hours) + u':' + minSec : minSec;
}

}  // namespace velmora
