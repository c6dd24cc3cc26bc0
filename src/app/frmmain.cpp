#include "frmmain.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>

#include "accuraterip.h"
#include "audioengine.h"
#include "desktopnotifier.h"
#include "discpanel.h"
#include "drives.h"
#include "encoders.h"
#include "folderchooser.h"
#include "frmripp.h"
#include "hook.h"
#include "keyboard.h"
#include "messageboxes.h"
#include "modsettings.h"
#include "movieplayer.h"
#include "playback.h"
#include "positiontick.h"
#include "programpaths.h"
#include "readoffsetpanel.h"
#include "startup.h"
#include "windowbehaviour.h"

namespace velmora {

FrmMain::FrmMain(AudioEngine& engine, MessageBoxes& boxes, ProgramPaths paths, QWidget* parent)
    : QWidget(parent),
      Flash(new MoviePlayer(this)),
      dispatcher(m_context, *this),
      m_engine(engine),
      m_boxes(boxes),
      m_context{engine, boxes, *Flash, ui, state},
      m_paths(std::move(paths)) {
    SkinEngine = std::make_unique<velmora::SkinEngine>();
    SkinEngine->setup(2);
    SkinEngine->setup(1);

    ui.setupUi(this);
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    ConnectDriveList(m_context, this);
    // Made before the first drive is chosen, so it hears that choice too.
    new ReadOffsetPanel(
        m_context, m_paths.cacheFolder,
        [this] { return AccurateRipServerToAsk(ui, m_paths.configFolder); }, this);
    ConnectPlayback(m_context);
    ConnectFormatPanels(ui);
    connect(Flash, &MoviePlayer::FSCommand, this,
            [this](const QString& command, const QString& args) {
                dispatcher.Flash_FSCommand(command, args);
            });
    hook = new WindowHook(this);
    new KeyboardControl(m_context, dispatcher, *Flash);
    connect(ui.cmdBrowseFolder, &QPushButton::clicked, this, &FrmMain::cmdBrowseFolder_Click);
    ConnectExtractPath();
    // Before the first track list load, which it follows.
    discPanel = new DiscPanel(m_context, m_paths.discsFolder, this);
    // The tick runs from creation on, as it would for a timer enabled in the window's design.
    positionTick = new PositionTick(m_context, this);
}

FrmMain::~FrmMain() {
    // The Disc panel saves what is left to save while the state it reads is still there.
    delete discPanel;
    // The movie goes while the controls it may still talk to are all there.
    delete Flash;
}

bool FrmMain::Form_Load() {
    // The program works from its own folder. Nothing relies on it: the movie, the skin, the
    // help page and the encoders are all found through the paths handed in.
    if (!m_paths.programFolder.isEmpty())
        QDir::setCurrent(m_paths.programFolder);
    LoadFileFormatSetting(ui, m_paths.configFolder);
    LoadInterface(ui, *Flash, *SkinEngine, m_paths.programFolder);
    if (!InitDigitalOutput(m_engine, m_boxes, winId()))
        return false;

    const int scanned = FillDriveList(m_engine, *ui.cmbCDDrives);
    if (ui.cmbCDDrives->count() > 0)
        ui.cmbCDDrives->setCurrentIndex(0);  // selects the drive and lists its disc
    state.LastDriveIndex = scanned - 1;

    LoadWMAEncoderRates(m_context);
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
    loadSettings();
    // The disc in the drive was read before the settings said whether to look discs up.
    discPanel->lookUpAutomatically();
    // A damaged store was read as the defaults: it is set right once, and the user told.
    if (const QString reset = ResetDamagedStore(m_paths.configFolder); !reset.isEmpty())
        m_boxes.show({reset, QStringLiteral("Settings Reset"), BoxIcon::Warning, BoxButtons::Ok});
    hook->StartHook();
    return true;
}

void FrmMain::closeEvent(QCloseEvent* event) {
    if (m_ripWindow != nullptr) {
        // A rip is running: let its track end cleanly, then close.
        m_closeAfterRip = true;
        m_ripWindow->stopForClose();
        event->ignore();
        return;
    }
    Form_QueryUnload();
    event->accept();
}

void FrmMain::Form_QueryUnload() {
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Nothing typed on the Disc panel is lost.
    discPanel->save();
    for (std::int32_t drive = 0; drive <= state.LastDriveIndex; ++drive)
        m_engine.cdDoor(static_cast<std::uint32_t>(drive), DoorUnlock);
    m_engine.stop();
    m_engine.free();
    hook->StopHook();
    // The window unloads: its timer goes with it.
    positionTick->tmrPlaybackPosition->stop();
}

void FrmMain::showRipWindow() {
    finishExtractPathTyping();
    FrmRipp frmRipp(m_context, RipWriters::real(m_context, m_paths), this);
    // With the check off the rip is given no address, and asks no server.
    frmRipp.setAccurateRip(AccurateRipServerToAsk(ui, m_paths.configFolder),
                           AccurateRipFetch::kDefaultTimeoutMs);
    if (!m_notifier)
        m_notifier = std::make_unique<DBusDesktopNotifier>();
    frmRipp.setNotifier(m_notifier.get());
    frmRipp.Form_Load();
    m_ripWindow = &frmRipp;
    frmRipp.exec();
    m_ripWindow = nullptr;
    if (m_closeAfterRip)
        close();
}

void FrmMain::loadSettings() {
    LoadSettings(ui, m_paths.configFolder);
    m_settingsAsStored = SettingsInControls(ui);
}

bool FrmMain::settingsChanged() const {
    return SettingsInControls(ui) != m_settingsAsStored;
}

bool FrmMain::saveSettings(QString* problem) {
    finishExtractPathTyping();
    if (SaveSettings(ui, m_paths.configFolder)) {
        m_settingsAsStored = SettingsInControls(ui);
        return true;
    }
    const QString folder =
        m_paths.configFolder.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/velmora")
            : m_paths.configFolder;
    *problem = QStringLiteral(
                   "The settings store in %1 cannot be written. The settings saved "
                   "before are kept.")
                   .arg(folder);
    return false;
}

void FrmMain::cmdBrowseFolder_Click() {
    const QString folder = BrowseForFolder(this, kExtractPathTitle);
    if (!folder.isEmpty())
        takeExtractPath(folder);
}

void FrmMain::ConnectExtractPath() {
    // A text set by the program (the settings, Browse) is the folder until one is typed;
    // a typed one is taken when the typing ends: Return, or the focus leaving the field.
    m_extractPath = ui.txtExtractPath->text();
    connect(ui.txtExtractPath, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!ui.txtExtractPath->isModified())
            m_extractPath = text;
    });
    connect(ui.txtExtractPath, &QLineEdit::editingFinished, this,
            &FrmMain::finishExtractPathTyping);
}

void FrmMain::finishExtractPathTyping() {
    if (ui.txtExtractPath->isModified())
        takeExtractPath(ui.txtExtractPath->text());
}

void FrmMain::takeExtractPath(const QString& typed) {
    const QString folder = TypedOutputFolder(typed);
    const QString problem =
        folder.isEmpty() ? QString() : OutputFolderProblem(folder, m_extractPath);
    // Nothing typed, or a folder the rip could not use: the field shows the folder that
    // stays, before the box takes the focus.
    ui.txtExtractPath->setText(folder.isEmpty() || !problem.isEmpty() ? m_extractPath : folder);
    if (!problem.isEmpty())
        m_boxes.show({problem, kOutputFolderTitle, BoxIcon::Warning, BoxButtons::Ok});
}

void FrmMain::unload() {
    close();
}

void FrmMain::minimize() {
    showMinimized();
}

void FrmMain::dragWindow() {
    DragWindow(this);
}

void FrmMain::openHelp() {
    OpenHelp(m_paths.programFolder, m_boxes);
}

}  // namespace velmora
