#include "frmmain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include <cmath>
#include <cstring>

#include "audioengine.h"

namespace velmora {

namespace {

QString twoDigits(int n) {
    return QStringLiteral("%1").arg(n % 100, 2, 10, QLatin1Char('0'));
}

QString secondsToText(int seconds) {
    const int hours = seconds / 3600;
    const int minutes = (seconds - hours * 3600) / 60;
    const int secs = seconds % 60;
    if (hours > 0)
        return twoDigits(hours) + u':' + twoDigits(minutes) + u':' + twoDigits(secs);
    return twoDigits(minutes) + u':' + twoDigits(secs);
}

}  // namespace

FrmMain::FrmMain(AudioEngine& engine, QWidget* parent) : QWidget(parent), engine_(engine) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Velmora"));
    resize(700, 603);

    cmbCDDrives = new QComboBox(this);
    cmbCDDrives->setObjectName(QStringLiteral("cmbCDDrives"));
    txtCDArtist = new QLineEdit(this);
    txtCDArtist->setObjectName(QStringLiteral("txtCDArtist"));
    txtCDArtist->setReadOnly(true);
    txtCDAlbum = new QLineEdit(this);
    txtCDAlbum->setObjectName(QStringLiteral("txtCDAlbum"));
    txtCDAlbum->setReadOnly(true);
    lsTracks = new QTreeWidget(this);
    lsTracks->setObjectName(QStringLiteral("lsTracks"));
    lsTracks->setRootIsDecorated(false);
    lsTracks->setHeaderLabels(
        {QStringLiteral("Track#"), QStringLiteral("Type"), QStringLiteral("Duration")});
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Select CD Drive : "), this), 0, 0);
    grid->addWidget(cmbCDDrives, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Artist"), this), 1, 0);
    grid->addWidget(txtCDArtist, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Album"), this), 2, 0);
    grid->addWidget(txtCDAlbum, 2, 1);
    grid->addWidget(lsTracks, 3, 0, 1, 2);
    grid->addWidget(lblStatus, 4, 0, 1, 2);

    connect(cmbCDDrives, &QComboBox::activated, this, [this](int index) {
        currentDrive_ = cmbCDDrives->itemData(index).toUInt();
        loadTrackList();
    });
    connect(lsTracks, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { playRow(item); });
}

FrmMain::~FrmMain() {
    shutdown();
}

void FrmMain::load() {
    if (!engine_.init(1, 44100, 0, winId(), nullptr)) {
        lblStatus->setText(
            QStringLiteral("Sound output unavailable (error %1)").arg(engine_.errorGetCode()));
    }
    std::uint32_t drive = 0;
    for (; const char* description = engine_.cdGetDriveDescription(drive); ++drive) {
        const QChar letter(65 + engine_.cdGetDriveLetter(drive));
        const QString text =
            QString(letter) + QStringLiteral(": ") + QString::fromUtf8(description);
        // Keep entries in text order, as a sorted list would.
        int at = 0;
        while (at < cmbCDDrives->count() && cmbCDDrives->itemText(at) < text)
            ++at;
        cmbCDDrives->insertItem(at, text, drive);
    }
    lastDriveIndex_ = static_cast<int>(drive) - 1;
    if (cmbCDDrives->count() > 0) {
        cmbCDDrives->setCurrentIndex(0);
        currentDrive_ = cmbCDDrives->itemData(0).toUInt();
        loadTrackList();
    }
}

void FrmMain::loadTrackList() {
    lsTracks->clear();
    if (!engine_.cdIsReady(currentDrive_))
        return;
    const int tracks = engine_.cdGetTracks(currentDrive_);
    if (tracks < 0)
        return;
    QString artist = QStringLiteral("Unknown Artist");
    QString album = QStringLiteral("Unknown Album");
    if (const char* entry = engine_.cdGetID(currentDrive_, kCdIdText)) {
        artist.clear();
        album.clear();
        for (; *entry; entry += std::strlen(entry) + 1) {
            const QString text = QString::fromUtf8(entry);
            if (text.startsWith(QLatin1String("TITLE0=")))
                album = text.mid(7);
            else if (text.startsWith(QLatin1String("PERFORMER0=")))
                artist = text.mid(11);
        }
    }
    txtCDArtist->setText(artist);
    txtCDAlbum->setText(album);
    for (int i = 0; i < tracks; ++i) {
        const int length = engine_.cdGetTrackLength(currentDrive_, static_cast<std::uint32_t>(i));
        if (length <= 0)
            continue;
        const int seconds = static_cast<int>(std::nearbyint(double(length) / kCdBytesPerSecond));
        auto* item =
            new QTreeWidgetItem(lsTracks, {QStringLiteral("Track ") + twoDigits(i + 1),
                                           QStringLiteral("Audio"), secondsToText(seconds)});
        item->setData(0, Qt::UserRole, i);
    }
}

void FrmMain::playRow(QTreeWidgetItem* item) {
    if (!item)
        return;
    engine_.init(1, 44100, 0, winId(), nullptr);  // a no-op when it already runs
    engine_.channelStop(currentStream_);
    currentStream_ = engine_.cdStreamCreate(currentDrive_, item->data(0, Qt::UserRole).toUInt(),
                                            kStreamAutoFree | 0x10000);
    engine_.channelSetAttributes(currentStream_, kKeepFrequency, 100, kKeepPan);
    if (!engine_.streamPlay(currentStream_, true, 0))
        lblStatus->setText(QStringLiteral("Cannot play (error %1)").arg(engine_.errorGetCode()));
    else
        lblStatus->setText(QStringLiteral("Playing ") + item->text(0));
}

void FrmMain::closeEvent(QCloseEvent* event) {
    shutdown();
    event->accept();
}

void FrmMain::shutdown() {
    if (shutDown_)
        return;
    shutDown_ = true;
    for (int i = 0; i <= lastDriveIndex_; ++i)
        engine_.cdDoor(static_cast<std::uint32_t>(i), DoorUnlock);
    engine_.stop();
    engine_.free();
}

}  // namespace velmora
