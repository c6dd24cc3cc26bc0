#include "frmmain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QScreen>
#include <QSlider>
#include <QTreeWidget>

#include "audioengine.h"
#include "drives.h"
#include "messageboxes.h"
#include "startup.h"

namespace velmora {

FrmMain::FrmMain(AudioEngine& engine, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), m_engine(engine), m_boxes(boxes), m_context{engine, boxes, ui, state} {
    SkinEngine = std::make_unique<velmora::SkinEngine>();
    SkinEngine->setup(2);
    SkinEngine->setup(1);

    ui.setupUi(this);
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    ConnectDriveList(m_context, this);
    connect(ui.lsTracks, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { playRow(item); });
}

FrmMain::~FrmMain() = default;

bool FrmMain::Form_Load() {
    // Names given without a folder (the movie, the skin, the encoders) resolve beside the
    // program.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    LoadFileFormatSetting();
    LoadInterface();
    if (!InitDigitalOutput(m_engine, m_boxes, winId()))
        return false;

    const int scanned = FillDriveList(m_engine, *ui.cmbCDDrives);
    if (ui.cmbCDDrives->count() > 0)
        ui.cmbCDDrives->setCurrentIndex(0);  // selects the drive and lists its disc
    state.LastDriveIndex = scanned - 1;

    LoadWMAEncoderRates();
    const QStringList tagNames = kWMATagList.split(u',');
    for (std::size_t i = 0; i < state.WMATagNames.size(); ++i)
        state.WMATagNames[i] = tagNames.at(static_cast<qsizetype>(i));

    // An engine without a device has no volume to report; the slider then stands at full
    // volume, which is what a stream plays at once the device comes back.
    const int volume = m_engine.getVolume();
    ui.SliderVolume->setValue(volume >= 0 ? -volume : -100);
    DisableSliderToolTips(ui.SliderBalance);
    DisableSliderToolTips(ui.SliderPosition);
    DisableSliderToolTips(ui.SliderVolume);
    SetTrackListTabStops(ui.lstTracks);
    LoadSettings();
    StartHook();
    return true;
}

void FrmMain::closeEvent(QCloseEvent* event) {
    Form_QueryUnload();
    event->accept();
}

void FrmMain::Form_QueryUnload() {
    if (m_shutDown)
        return;
    m_shutDown = true;
    for (std::int32_t drive = 0; drive <= state.LastDriveIndex; ++drive)
        m_engine.cdDoor(static_cast<std::uint32_t>(drive), DoorUnlock);
    m_engine.stop();
    m_engine.free();
    StopHook();
}

void FrmMain::playRow(QTreeWidgetItem* item) {
    if (item == nullptr)
        return;
    m_engine.channelStop(state.CurrentStream);
    state.CurrentStream = m_engine.cdStreamCreate(
        state.CurrentDrive, item->data(0, Qt::UserRole).toUInt(), kStreamAutoFree | 0x10000);
    m_engine.channelSetAttributes(state.CurrentStream, kKeepFrequency, -ui.SliderVolume->value(),
                                  kKeepPan);
    m_engine.streamPlay(state.CurrentStream, true, 0);
}

}  // namespace velmora
