#include "drives.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <memory>

#include "ansitext.h"
#include "audioengine.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "mainstate.h"
#include "tracklist.h"

namespace velmora {

namespace {

// Entries sort by their letters as a drive list reads: shorter letters first (Z before AA),
// then in text order.
int compareEntries(const QString& a, const QString& b) {
    const qsizetype lettersA = a.indexOf(u':');
    const qsizetype lettersB = b.indexOf(u':');
    if (lettersA != lettersB)
        return lettersA < lettersB ? -1 : 1;
    return QString::compare(a, b, Qt::CaseInsensitive);
}

// Where a new entry goes so that the list stays in order; equal texts keep the order in which
// they came.
int sortedPosition(const QComboBox& list, const QString& text) {
    int position = list.count();
    while (position > 0 && compareEntries(list.itemText(position - 1), text) > 0)
        --position;
    return position;
}

// Capability bit of each of the first eleven boxes.
constexpr std::uint32_t kFlagBits[11] = {
    kCdReadCdR,          kCdReadCdRw,   kCdReadCdRw2,      kCdReadDvd,
    kCdReadDvdR,         kCdReadDvdRam, kCdReadMode2Form1, kCdReadMode2Form2,
    kCdReadMultiSession, kCdReadCdda,   kCdReadAccurate,
};

}  // namespace

int FillDriveList(AudioEngine& engine, QComboBox& cmbCDDrives) {
    // A combo box selects its first entry by itself; the list is left with no selection so
    // that the caller's choice of entry is what runs the selection handler.
    const QSignalBlocker quiet(&cmbCDDrives);
    std::uint32_t drive = 0;
    for (;; ++drive) {
        const char* description = engine.cdGetDriveDescription(drive);
        if (description == nullptr)
            break;
        const QString text = DriveLetters(engine.cdGetDriveLetter(drive)) + QStringLiteral(": ") +
                             AnsiPtrToString(description);
        cmbCDDrives.insertItem(sortedPosition(cmbCDDrives, text), text, drive);
    }
    cmbCDDrives.setCurrentIndex(-1);
    return static_cast<int>(drive);
}

QString DriveLetters(int letter) {
    // Past Z the letters go on as two, then three: AA, AB ... AZ, BA ... ZZ, AAA.
    QString letters;
    for (int n = std::max(letter, 0) + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    return letters;
}

void ConnectDriveList(FrmMainContext& context, QObject* owner) {
    // Any change of selection, by the user or by the program, runs the handler. A user's pick
    // of the entry already selected changes nothing, yet it too reads the drive again (the
    // disc may have been changed unnoticed): the list reports every pick as "activated",
    // right after the change it made, if any.
    auto handled = std::make_shared<bool>(false);
    QComboBox* list = context.ui.cmbCDDrives;
    QObject::connect(list, &QComboBox::currentIndexChanged, owner,
                     [&context, handled, owner](int index) {
                         if (index < 0)
                             return;
                         cmbCDDrives_Click(context);
                         // A pick's "activated" follows at once; a change by the program has
                         // none, so the mark must not outlive this round of events.
                         *handled = true;
                         QMetaObject::invokeMethod(
                             owner, [handled] { *handled = false; }, Qt::QueuedConnection);
                     });
    QObject::connect(list, &QComboBox::activated, owner, [&context, handled](int index) {
        if (index < 0)
            return;
        if (*handled) {
            *handled = false;
            return;
        }
        cmbCDDrives_Click(context);
    });
}

void cmbCDDrives_Click(FrmMainContext& context) {
    context.state.CurrentDrive = context.ui.cmbCDDrives->currentData().toUInt();
    ShowDriveInfo(context);
    LoadTrackList(context);
}

void ShowDriveInfo(FrmMainContext& context) {
    FrmMainUi& ui = context.ui;
    CdInfo info;  // all zero; a drive that cannot answer leaves it so
    info.size = sizeof(CdInfo);
    context.engine.cdGetInfo(context.state.CurrentDrive, &info);

    for (int box = 0; box < 11; ++box)
        ui.chkRWFlags[box]->setChecked((info.rwflags & kFlagBits[box]) != 0);
    ui.chkRWFlags[11]->setChecked(info.canopen != 0);
    ui.chkRWFlags[12]->setChecked(info.canlock != 0);

    ui.cmdButton[5]->setEnabled(info.canopen != 0);
    ui.cmdButton[6]->setEnabled(info.canopen != 0);
    if (info.canlock != 0) {
        ui.chkRWFlags[13]->setCheckState(context.engine.cdDoorIsLocked(context.state.CurrentDrive)
                                             ? Qt::Checked
                                             : Qt::Unchecked);
    } else {
        ui.chkRWFlags[13]->setCheckState(Qt::PartiallyChecked);
    }
    ui.cmdButton[3]->setEnabled(info.canlock != 0);
    ui.cmdButton[4]->setEnabled(info.canlock != 0);

    const QLocale locale;
    ui.lblMaxReadSpeed->setText(GroupedDigits(info.maxspeed, locale) + QStringLiteral(" Kbps"));
    ui.lblCacheSize->setText(GroupedDigits(info.cache, locale) + QStringLiteral(" KB"));
}

QString GroupedDigits(std::uint32_t value, const QLocale& locale) {
    if (value == 0)
        return QString();
    QLocale grouped = locale;
    grouped.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return grouped.toString(static_cast<qulonglong>(value));
}

}  // namespace velmora
