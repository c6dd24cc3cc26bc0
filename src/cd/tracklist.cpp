#include "tracklist.h"

#include <QIconEngine>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ansitext.h"
#include "audioengine.h"
#include "errorreports.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "mainstate.h"
#include "movievariables.h"
#include "playback.h"

namespace velmora {

namespace {

constexpr int kTrackRole = Qt::UserRole;
constexpr int kLengthRole = Qt::UserRole + 1;  // the row's length in bytes, as listed
constexpr int kMarkRole = Qt::UserRole + 2;    // the row's PlayState, when it is marked

// 7 gives "007" and so "07"; 123 gives "23", the leading digit being dropped.
QString lastTwoDigits(std::int32_t n) {
    return (QStringLiteral("00") + QString::number(n)).right(2);
}

// A CD-TEXT block we cannot make sense of; `number` identifies the kind of fault.
struct CdTextFault : std::runtime_error {
    CdTextFault(int number, const QString& description)
        : std::runtime_error(description.toStdString()), number(number) {}
    int number;
};

enum CdTextFaultNumber { kNoEquals = 1, kBadNumber = 2, kNumberOutOfRange = 3 };

QString trackText(std::int32_t track) {
    if (track == kHiddenTrack)
        return QStringLiteral("00 - ") + HiddenTrackTitle();
    return QStringLiteral("Track ") + QString::number(track + 1).rightJustified(2, u'0');
}

void addRow(QTreeWidget& list, std::int32_t track, std::int32_t lengthBytes) {
    const std::int32_t seconds = TrackSeconds(lengthBytes);
    auto* row = new QTreeWidgetItem(
        &list, {trackText(track), QStringLiteral("Audio"), Seconds2HMS(seconds)});
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, Qt::Unchecked);
    row->setData(0, kTrackRole, track);
    row->setData(0, kLengthRole, lengthBytes);
}

// The number of a "TITLE<n>=" or "PERFORMER<n>=" entry, which runs from `keyLength` to the
// first "=".
std::int32_t entryNumber(const QString& entry, int keyLength, std::int32_t trackCount,
                         qsizetype* equals) {
    *equals = entry.indexOf(u'=');
    if (*equals < 0)
        throw CdTextFault(kNoEquals,
                          QStringLiteral("The CD-TEXT entry \"%1\" has no \"=\".").arg(entry));
    // For "TITLE3=Abc" the key length is 5 and the "=" is at 6, which leaves "3". "TITLE=Abc"
    // leaves nothing, and that counts as an unreadable number.
    const QString digits = entry.mid(keyLength, *equals - keyLength).trimmed();
    bool ok = false;
    const qlonglong number = digits.toLongLong(&ok, 10);
    if (!ok)
        throw CdTextFault(
            kBadNumber,
            QStringLiteral("The CD-TEXT entry \"%1\" has no readable number.").arg(entry));
    // Number 0 stands for the disc itself, so a disc of 12 tracks accepts 0 to 12. The caller
    // indexes its vectors with the result unchecked and depends on this bound. Parsing to 64 bits
    // first lets a number too big for 32 bits be reported here as out of range.
    if (number < 0 || number > trackCount)
        throw CdTextFault(kNumberOutOfRange,
                          QStringLiteral("The CD-TEXT entry \"%1\" names number %2, but the "
                                         "disc has %3 tracks.")
                              .arg(entry)
                              .arg(number)
                              .arg(trackCount));
    return static_cast<std::int32_t>(number);
}

// The hidden track's row, after the disc's, when there is audio before track 1's INDEX 01. A
// disc image's is read from a file at once, and listed only when it is not digital silence.
// A real drive would hold up the window with a read of the disc there: its row is listed
// whenever the table of contents starts track 1 past the program area's first sector, and the
// rip looks at that audio (and tells a drive that cannot read it) on its own thread.
void addHiddenTrackRow(FrmMainContext& context, std::uint32_t drive) {
    AudioEngine& engine = context.engine;
    std::vector<QString> files;
    if (engine.cdGetImageFiles(drive, &files) && !files.empty()) {
        int sectors = 0;
        if (engine.cdGetHiddenTrack(drive, &sectors) && sectors > 0)
            addRow(*context.ui.lsTracks, kHiddenTrack, sectors * kCdSectorBytes);
        return;
    }
    std::vector<TocEntry> toc;
    if (engine.cdGetToc(drive, &toc) && !toc.empty() && toc.front().audio &&
        toc.front().firstSector > 0)
        addRow(*context.ui.lsTracks, kHiddenTrack, toc.front().firstSector * kCdSectorBytes);
}

void setPlayControls(FrmMainContext& context) {
    const bool any = context.ui.lsTracks->topLevelItemCount() > 0;
    const QString value = any ? QStringLiteral("1") : QStringLiteral("0");
    static const char* const kSwitches[] = {
        "_root.PlayEnabled", "_root.PreviousEnabled", "_root.NextEnabled",  "_root.BeginEnabled",
        "_root.EndEnabled",  "_root.StopEnabled",     "_root.PauseEnabled",
    };
    for (const char* name : kSwitches)
        context.movie.SetVariable(QLatin1String(name), value);
    // Raised last, when the switches above already hold their new values.
    context.movie.SetVariable(QStringLiteral("_root.ChangeStatus"), QStringLiteral("1"));
    context.ui.lblNoTracks->setVisible(!any);
}

// The play and pause marks, drawn as shapes at whatever size and pixel ratio the list asks
// for, so they need no icon theme and stay sharp at any scale.
class PlayMarkEngine final : public QIconEngine {
public:
    PlayMarkEngine(PlayState state, const QColor& colour) : m_state(state), m_colour(colour) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const qreal side = std::min(rect.width(), rect.height()) * 0.75;
        const QRectF box(rect.center().x() + 0.5 - side / 2, rect.center().y() + 0.5 - side / 2,
                         side, side);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(m_colour);
        if (m_state == PlayState::Playing) {
            QPainterPath triangle;
            triangle.moveTo(box.left() + side * 0.1, box.top());
            triangle.lineTo(box.right(), box.center().y());
            triangle.lineTo(box.left() + side * 0.1, box.bottom());
            triangle.closeSubpath();
            painter->drawPath(triangle);
        } else {
            const qreal bar = side * 0.32;
            painter->drawRect(QRectF(box.left() + side * 0.1, box.top(), bar, side));
            painter->drawRect(QRectF(box.right() - side * 0.1 - bar, box.top(), bar, side));
        }
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return image;
    }

    QIconEngine* clone() const override { return new PlayMarkEngine(m_state, m_colour); }

private:
    PlayState m_state;
    QColor m_colour;
};

double relativeLuminance(const QColor& colour) {
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

// The skin's amber where it stands out from the list's background (3:1, as a graphic must),
// the list's text colour where it would not.
QColor markColour(const QTreeWidget& list) {
    const QColor amber(0xf2, 0xa9, 0x3b);
    const double a = relativeLuminance(amber);
    const double base = relativeLuminance(list.palette().color(QPalette::Base));
    const double contrast = (std::max(a, base) + 0.05) / (std::min(a, base) + 0.05);
    return contrast >= 3.0 ? amber : list.palette().color(QPalette::Text);
}

QString markDescription(PlayState state) {
    switch (state) {
        case PlayState::Playing:
            return QStringLiteral("Playing");
        case PlayState::Paused:
            return QStringLiteral("Paused");
        case PlayState::Stopped:
            break;
    }
    return QString();
}

void markRow(QTreeWidget& list, int index, PlayState state) {
    QTreeWidgetItem* row = list.topLevelItem(index);
    if (state == PlayState::Stopped) {
        row->setData(0, Qt::DecorationRole, QVariant());
        row->setData(0, Qt::AccessibleDescriptionRole, QVariant());
        row->setData(0, kMarkRole, QVariant());
    } else {
        row->setData(0, kMarkRole, int(state));
        row->setData(0, Qt::AccessibleDescriptionRole, markDescription(state));
        row->setIcon(0, QIcon(new PlayMarkEngine(state, markColour(list))));
    }
}

}  // namespace

void LoadTrackList(FrmMainContext& context) {
    MainState& state = context.state;
    if (state.TrackListLoading)
        return;
    state.TrackListLoading = true;

    AudioEngine& engine = context.engine;
    FrmMainUi& ui = context.ui;
    const std::uint32_t drive = state.CurrentDrive;
    if (ui.lsTracks->topLevelItemCount() > 0)  // an empty list stays as it is, unrepainted
        ui.lsTracks->clear();
    const int tracks = engine.cdIsReady(drive) ? engine.cdGetTracks(drive) : -1;
    if (tracks >= 0) {
        if (const char* block = engine.cdGetID(drive, kCdIdText)) {
            LoadTrackListFromCDText(context, block, tracks);
        } else {
            ui.txtCDArtist->setText(QStringLiteral("Unknown Artist"));
            ui.txtCDAlbum->setText(QStringLiteral("Unknown Album"));
            for (std::int32_t track = 0; track < tracks; ++track) {
                const int length = engine.cdGetTrackLength(drive, std::uint32_t(track));
                if (length > 0)
                    addRow(*ui.lsTracks, track, length);
                else
                    ShowErrorMessage(context.boxes, QStringLiteral("There was an error."),
                                     engine.errorGetCode());
            }
        }
    }
    if (tracks > 0)
        addHiddenTrackRow(context, drive);
    // The face enables the play buttons whenever tracks are listed, so there is always a row
    // for them to act on: the first. Selecting it leaves every tick as it is.
    if (ui.lsTracks->topLevelItemCount() > 0)
        ui.lsTracks->setCurrentItem(ui.lsTracks->topLevelItem(0));
    // A track still sounding from this drive's disc (the drive picked again) is marked in
    // the new rows; the face already shows it, so nothing is written to it here.
    ShowPlayingRow(context);
    setPlayControls(context);
    state.TrackListLoading = false;
    if (state.TrackListLoaded)
        state.TrackListLoaded();
}

void LoadTrackListFromCDText(FrmMainContext& context, const char* lngTagPtr,
                             std::int32_t lTrackCount) {
    try {
        // One slot more than there are tracks: index 0 is the disc's, 1 to lTrackCount the
        // tracks'. The whole block is parsed before any control is touched, so a fault in its last
        // entry still leaves artist, album and list as they were.
        std::vector<QString> titles(std::size_t(lTrackCount) + 1);
        std::vector<QString> performers(std::size_t(lTrackCount) + 1);
        const char* at = lngTagPtr;
        for (QString entry = AnsiPtrToString(at); !entry.isEmpty(); entry = AnsiPtrToString(at)) {
            qsizetype equals = 0;
            if (entry.left(5).toUpper() == QLatin1String("TITLE")) {
                const std::int32_t number = entryNumber(entry, 5, lTrackCount, &equals);
                titles[std::size_t(number)] = entry.mid(equals + 1);
            } else if (entry.left(9).toUpper() == QLatin1String("PERFORMER")) {
                const std::int32_t number = entryNumber(entry, 9, lTrackCount, &equals);
                performers[std::size_t(number)] = entry.mid(equals + 1);
            }
            // Steps in bytes of the raw block, not in characters of the decoded entry: "TITLE1=Ab"
            // is 9 bytes, so the next entry starts 10 further on. No length is passed in, so only
            // the empty entry ends the walk.
            at += std::strlen(at) + 1;
        }
        context.ui.txtCDArtist->setText(performers[0]);
        context.ui.txtCDAlbum->setText(titles[0]);
        for (std::int32_t track = 0; track < lTrackCount; ++track) {
            const int length =
                context.engine.cdGetTrackLength(context.state.CurrentDrive, std::uint32_t(track));
            if (length > 0)
                addRow(*context.ui.lsTracks, track, length);
        }
    } catch (const CdTextFault& fault) {
        ShowRoutineError(context.boxes, QStringLiteral("frmDemo"),
                         QStringLiteral("LoadTrackListFromCDText"), fault.number,
                         QString::fromStdString(fault.what()));
    }
}

void ShowTrackTitles(FrmMainContext& context) {
    QTreeWidget& list = *context.ui.lsTracks;
    bool any = false;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list.topLevelItem(i);
        const std::int32_t track = TrackOfRow(row);
        if (track == kHiddenTrack)
            continue;
        const QString title = context.state.Disc.trackTitle(track + 1);
        any = any || !title.isEmpty();
        const QString text =
            title.isEmpty() ? trackText(track) : trackText(track) + QStringLiteral(" - ") + title;
        if (row->text(0) != text) {
            row->setText(0, text);
            row->setToolTip(0, title.isEmpty() ? QString() : text);
        }
    }
    // Titles need the room the type column does not: "Audio" fits in less.
    list.setColumnWidth(0, any ? 228 : 150);
    list.setColumnWidth(1, any ? 60 : 120);
}

// 3725 seconds split into 1, 2 and 5 and give "01:02:05"; 59 gives "00:59".
QString Seconds2HMS(std::int32_t lngSeconds) {
    const std::int32_t hours = lngSeconds / 3600;
    const std::int32_t minutes = (lngSeconds - hours * 3600) / 60;
    const std::int32_t secs = lngSeconds - hours * 3600 - minutes * 60;
    const QString minSec = lastTwoDigits(minutes) + u':' + lastTwoDigits(secs);
    return hours > 0 ? lastTwoDigits(hours) + u':' + minSec : minSec;
}

// The division is done in double because an integer one would cut the fraction off before
// rounding: 264600 bytes are 1.5 seconds and give 2, while 88200 are 0.5 and give 0.
std::int32_t TrackSeconds(std::int32_t lengthBytes) {
    return static_cast<std::int32_t>(std::nearbyint(double(lengthBytes) / kCdBytesPerSecond));
}

// Counting from 1 leaves 0 free for "none" and makes the result the 0-based index of the following
// row, which PlayNextTrack uses directly: with the third row selected it gets 3, the index of the
// fourth.
int SelectedRow(const QTreeWidget& lsTracks) {
    const QList<QTreeWidgetItem*> selected = lsTracks.selectedItems();
    return selected.isEmpty() ? 0 : lsTracks.indexOfTopLevelItem(selected.first()) + 1;
}

QString HiddenTrackTitle() {
    return QStringLiteral("Hidden Track");
}

std::int32_t HiddenTrackSectors(const QTreeWidget& lsTracks) {
    for (int row = lsTracks.topLevelItemCount() - 1; row >= 0; --row) {
        const QTreeWidgetItem* item = lsTracks.topLevelItem(row);
        if (TrackOfRow(item) == kHiddenTrack)
            return item->data(0, kLengthRole).toInt() / kCdSectorBytes;
    }
    return 0;
}

void MarkPlayingRow(QTreeWidget& lsTracks, std::int32_t track, PlayState state) {
    for (int i = 0; i < lsTracks.topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lsTracks.topLevelItem(i);
        // No track (-1) is the hidden track's number too, and that row never plays.
        const PlayState wanted =
            track >= 0 && TrackOfRow(row) == track ? state : PlayState::Stopped;
        if (MarkOfRow(row) != wanted)
            markRow(lsTracks, i, wanted);
    }
}

PlayState MarkOfRow(const QTreeWidgetItem* row) {
    if (row == nullptr)
        return PlayState::Stopped;
    const QVariant mark = row->data(0, kMarkRole);
    return mark.isValid() ? PlayState(mark.toInt()) : PlayState::Stopped;
}

std::int32_t TrackOfRow(const QTreeWidgetItem* row) {
    return row == nullptr ? -1 : row->data(0, kTrackRole).toInt();
}

}  // namespace velmora
