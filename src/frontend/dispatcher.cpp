#include "dispatcher.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "audioengine.h"
#include "drives.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "frontendwindow.h"
#include "mainstate.h"
#include "messageboxes.h"
#include "movievariables.h"
#include "playback.h"
#include "tracklist.h"

namespace velmora {

namespace {

enum class Command {
    Drag,
    Close,
    Minimize,
    Help,
    ShowExtract,
    Hide,
    Extract,
    ShowSettings,
    General,
    CdDrive,
    OutputFormat,
    Disc,
    Lock,
    Unlock,
    UnlockLower,
    ExtractBtn,
    Begin,
    End,
    Play,
    Stop,
    Pause,
    Next,
    Previous,
    OpenFiles,
    Settings,
    Apply,
};

struct Entry {
    const char* text;
    Command command;
};

// In the order in which the texts are compared.
constexpr Entry kCommands[] = {
    {"IDC_FS_Drag", Command::Drag},
    {"IDC_FS_Close", Command::Close},
    {"IDC_FS_Minimize", Command::Minimize},
    {"IDC_FS_Help", Command::Help},
    {"IDC_FS_ShowExtract", Command::ShowExtract},
    {"IDC_FS_Hide", Command::Hide},
    {"IDC_FS_Extract", Command::Extract},
    {"IDC_FS_ShowSettings", Command::ShowSettings},
    {"IDC_FS_General", Command::General},
    {"IDC_FS_CD Drive", Command::CdDrive},
    {"IDC_FS_output format", Command::OutputFormat},
    {"IDC_FS_Disc", Command::Disc},
    {"IDC_FS_lock", Command::Lock},
    {"IDC_FS_Unlock", Command::Unlock},
    {"IDC_FS_unlock", Command::UnlockLower},
    {"IDC_FS_ExtractBtn", Command::ExtractBtn},
    {"IDC_FS_Begin", Command::Begin},
    {"IDC_FS_End", Command::End},
    {"IDC_FS_Play", Command::Play},
    {"IDC_FS_Stop", Command::Stop},
    {"IDC_FS_Pause", Command::Pause},
    {"IDC_FS_Next", Command::Next},
    {"IDC_FS_Previous", Command::Previous},
    {"IDC_FS_OpenFiles", Command::OpenFiles},
    {"IDC_FS_Settings", Command::Settings},
    {"IDC_FS_Apply", Command::Apply},
};

}  // namespace

std::array<QWidget*, 5> Panels(const FrmMainUi& ui) {
    return {ui.frMain, ui.frCDInfo, ui.frFileFormat, ui.frGeneralOptions, ui.frDisc};
}

void CommandDispatcher::Flash_FSCommand(const QString& command, const QString& /*args*/) {
    const Entry* found = nullptr;
    for (const Entry& entry : kCommands) {
        if (command == QLatin1String(entry.text)) {
            found = &entry;
            break;
        }
    }
    if (found == nullptr)
        return;

    FrmMainUi& ui = m_context.ui;
    AudioEngine& engine = m_context.engine;
    MainState& state = m_context.state;
    QTreeWidget& list = *ui.lsTracks;
    const int rows = list.topLevelItemCount();
    const int selected = SelectedRow(list);
    switch (found->command) {
        case Command::Drag:
            m_window.dragWindow();
            break;
        case Command::Close:
            m_window.unload();
            break;
        case Command::Minimize:
            m_window.minimize();
            break;
        case Command::Help:
            m_window.openHelp();
            break;
        case Command::ShowExtract:
            // Showing the tracks puts the saved settings back into the controls; a choice
            // made but not saved would be lost without a word, and the next rip would use
            // the old format. So ask first. A drive picked is not asked about, and stays.
            if (m_window.settingsChanged() &&
                m_context.boxes.show({QStringLiteral("Save the changed settings?"),
                                      QStringLiteral("Unsaved Settings"), BoxIcon::Question,
                                      BoxButtons::YesNo}) == BoxAnswer::Yes &&
                !applySettings()) {
                // The store took nothing: keep the user's choices on screen rather than drop
                // them as well.
                showPanel(ui.frMain);
                break;
            }
            showPanel(ui.frMain);
            loadSavedSettings();
            break;
        case Command::Hide:
        case Command::Extract:
            hidePanels();
            break;
        case Command::ShowSettings:
        case Command::General:
            showPanel(ui.frGeneralOptions);
            break;
        case Command::CdDrive:
            showPanel(ui.frCDInfo);
            break;
        case Command::OutputFormat:
            showPanel(ui.frFileFormat);
            break;
        case Command::Disc:
            showPanel(ui.frDisc);
            break;
        case Command::Lock:
        case Command::Unlock:
        case Command::UnlockLower:
            toggleLock();
            break;
        case Command::ExtractBtn:
            startRip();
            break;
        case Command::Begin:
            // The first and the last track need no selection; Next and Previous move from
            // the selected row, so without one they do nothing. With nothing listed none of
            // them does anything.
            if (rows > 0)
                playRow(1);
            break;
        case Command::End:
            if (rows > 0)
                playRow(rows);
            break;
        case Command::Play:
            playOrResume();
            break;
        case Command::Stop:
            engine.channelStop(state.CurrentStream);
            break;
        case Command::Pause:
            engine.channelPause(state.CurrentStream);
            break;
        case Command::Next:
            if (selected > 0)
                playRow(selected == rows ? 1 : selected + 1);
            break;
        case Command::Previous:
            if (selected > 0)
                playRow(selected == 1 ? rows : selected - 1);
            break;
        case Command::OpenFiles:
            openOrCloseTray();
            break;
        case Command::Settings:
            m_window.loadSettings();
            break;
        case Command::Apply:
            applySettings();
            break;
    }
}

bool CommandDispatcher::applySettings() {
    // "Saved" only when it is true; a store that cannot be written says so.
    QString problem;
    const bool saved = m_window.saveSettings(&problem);
    if (saved) {
        m_context.boxes.show({QStringLiteral("Settings have been saved."), QStringLiteral("Done"),
                              BoxIcon::Information, BoxButtons::Ok});
    } else {
        m_context.boxes.show({QStringLiteral("The settings could not be saved.\n") + problem,
                              QStringLiteral("Settings Not Saved"), BoxIcon::Error,
                              BoxButtons::Ok});
    }
    m_context.ui.frmMain->update();
    return saved;
}

void CommandDispatcher::loadSavedSettings() {
    // The drive picked is no setting, so what was saved does not take it back: the drive on
    // show stays, its tracks are not read again, and it is saved whenever the settings are.
    QComboBox* drives = m_context.ui.cmbCDDrives;
    const int picked = drives->currentIndex();
    const QSignalBlocker keep(drives);
    m_window.loadSettings();
    drives->setCurrentIndex(picked);
}

void CommandDispatcher::showPanel(QWidget* panel) {
    panel->setVisible(true);
    panel->raise();
    // A panel laid over another leaves none of the other to see (the track panel is shorter
    // than the rest, and the option panels differ by a few pixels), and nothing of it to
    // reach: typing into controls nobody sees would change settings unnoticed. So whatever
    // it covers is hidden; raising one again later shows it as it was.
    for (QWidget* other : Panels(m_context.ui)) {
        if (other != panel)
            other->setVisible(false);
    }
}

void CommandDispatcher::hidePanels() {
    for (QWidget* panel : Panels(m_context.ui))
        panel->setVisible(false);
}

void CommandDispatcher::toggleLock() {
    // The drive's present state decides, whichever of the lock texts came.
    const std::uint32_t drive = m_context.state.CurrentDrive;
    const bool locked = m_context.engine.cdDoorIsLocked(drive);
    m_context.movie.SetVariable(QStringLiteral("_root.lock"),
                                locked ? QStringLiteral("0") : QStringLiteral("1"));
    m_context.movie.SetVariable(QStringLiteral("_root.lockFlag"), QStringLiteral("1"));
    // What the face now shows; should the door refuse, the position tick puts it right.
    m_context.state.FaceShowsLocked = !locked;
    if (!m_context.engine.cdDoor(drive, locked ? DoorUnlock : DoorLock))
        ReportDoorFailure(m_context);
}

void CommandDispatcher::startRip() {
    m_context.engine.channelStop(m_context.state.CurrentStream);
    // WMA without a rate to encode at (no WMA encoder was found) could only make empty
    // promises: say so before anything starts.
    if (m_context.ui.optExtractMode[2]->isChecked() &&
        m_context.ui.cmbWMAEncodingBitrate->currentIndex() < 0) {
        m_context.boxes.show({QStringLiteral("WMA files cannot be made: no WMA encoder was "
                                             "found, so there is no bit rate to choose. Please "
                                             "choose another output format."),
                              QStringLiteral("No WMA Encoder"), BoxIcon::Warning, BoxButtons::Ok});
        return;
    }
    const QTreeWidget& list = *m_context.ui.lsTracks;
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
        if (list.topLevelItem(row)->checkState(0) == Qt::Checked) {
            m_context.state.StopRequested = false;
            m_window.showRipWindow();
            return;
        }
    }
    m_context.boxes.show({QStringLiteral("No Tracks Selected. Please, Select tracks first"),
                          QStringLiteral("No Tracks Selected"), BoxIcon::Warning, BoxButtons::Ok});
}

void CommandDispatcher::playOrResume() {
    AudioEngine& engine = m_context.engine;
    // After a failed start (no sound device then) this is a fresh attempt; with the engine
    // running it fails and changes nothing.
    engine.init(1, 44100, 0, m_context.ui.frmMain->winId(), nullptr);
    if (engine.channelIsActive(m_context.state.CurrentStream) == ChannelPaused) {
        engine.channelResume(m_context.state.CurrentStream);
        return;
    }
    const QList<QTreeWidgetItem*> selected = m_context.ui.lsTracks->selectedItems();
    if (!selected.isEmpty())
        PlayTrack(m_context, TrackOfRow(selected.first()));
}

void CommandDispatcher::playRow(int row) {
    QTreeWidget& list = *m_context.ui.lsTracks;
    QTreeWidgetItem* item = list.topLevelItem(row - 1);
    PlayTrack(m_context, TrackOfRow(item));
    list.setCurrentItem(item);
}

void CommandDispatcher::openOrCloseTray() {
    AudioEngine& engine = m_context.engine;
    const std::uint32_t drive = m_context.state.CurrentDrive;
    if (engine.cdDoorIsLocked(drive))
        return;
    engine.channelStop(m_context.state.CurrentStream);
    if (!engine.cdDoor(drive, engine.cdDoorIsOpen(drive) ? DoorClose : DoorOpen))
        ReportDoorFailure(m_context);
    ShowDriveInfo(m_context);
    LoadTrackList(m_context);
}

}  // namespace velmora
