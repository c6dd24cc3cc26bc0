#include "positiontick.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>
#include <cstdlib>

#include "audioengine.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "mainstate.h"
#include "movievariables.h"
#include "playback.h"
#include "tracklist.h"

namespace velmora {

namespace {

constexpr int kTickMs = 50;

// Halves go to the even neighbour (the default rounding mode).
int roundEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

}  // namespace

PositionTick::PositionTick(FrmMainContext& context, QObject* parent)
    : QObject(parent), m_context(context) {
    tmrPlaybackPosition = new QTimer(this);
    tmrPlaybackPosition->setObjectName(QStringLiteral("tmrPlaybackPosition"));
    tmrPlaybackPosition->setInterval(kTickMs);
    connect(tmrPlaybackPosition, &QTimer::timeout, this, &PositionTick::tmrPlaybackPosition_Timer);
    tmrPlaybackPosition->start();

    FrmMainUi& ui = context.ui;
    // Scroll is the user dragging the thumb; Change is any change of value (the wheel, the
    // keys, a click beside the thumb, the program). Both reach the sound, so what is heard
    // always follows what the slider shows.
    connect(ui.SliderVolume, &QSlider::sliderMoved, this,
            [&context] { SliderVolume_Scroll(context); });
    connect(ui.SliderVolume, &QSlider::valueChanged, this,
            [&context] { SliderVolume_Change(context); });
    connect(ui.SliderBalance, &QSlider::sliderMoved, this,
            [&context] { SliderBalance_Scroll(context); });
    connect(ui.SliderBalance, &QSlider::valueChanged, this,
            [&context] { SliderBalance_Scroll(context); });
    ui.SliderPosition->installEventFilter(this);
}

void PositionTick::tmrPlaybackPosition_Timer() {
    try {
        tick();
    } catch (...) {
        tmrPlaybackPosition->stop();
    }
}

void PositionTick::tick() {
    AudioEngine& engine = m_context.engine;
    FrmMainUi& ui = m_context.ui;
    MainState& state = m_context.state;

    ui.chkRWFlags[14]->setChecked(engine.cdDoorIsOpen(state.CurrentDrive));
    const bool locked = engine.cdDoorIsLocked(state.CurrentDrive);
    ui.chkRWFlags[13]->setChecked(locked);
    // The drive's lock can change without the lock toggle: a rip unlocks it when done, a
    // drive change shows another drive's. The face follows, and is told it changed.
    if (locked != state.FaceShowsLocked) {
        state.FaceShowsLocked = locked;
        m_context.movie.SetVariable(QStringLiteral("_root.lock"),
                                    locked ? QStringLiteral("1") : QStringLiteral("0"));
        m_context.movie.SetVariable(QStringLiteral("_root.lockFlag"), QStringLiteral("1"));
    }

    const bool doorOpen = ui.chkRWFlags[14]->isChecked();
    // The disc may be changed with the drive's own button, unseen by the program: once the
    // tray has been open, what is listed may no longer be in the drive. A rip's tracks are
    // left as they are until it is over (it tells the disc leaving itself); a tray opened
    // meanwhile is acted on then.
    if (state.CurrentDrive != m_trayDrive) {  // another drive chosen: its disc was just read
        m_trayDrive = state.CurrentDrive;
        m_trayWasOpen = false;
    }
    if (doorOpen)
        m_trayWasOpen = true;
    if (!state.RipInProgress) {
        if (m_trayWasOpen && ui.lsTracks->topLevelItemCount() > 0)
            forgetDisc();
        else if (!doorOpen && ui.lsTracks->topLevelItemCount() == 0)
            LoadTrackList(m_context);
        if (!doorOpen)
            m_trayWasOpen = false;
    }
    // Playback is paused, resumed and stopped by more than this window's routines (the
    // face's commands and the media keys act on the engine, a track ends, a disc goes, a rip
    // takes the stream): the list's mark and the face follow here.
    ShowPlayState(m_context);

    // The rip's stream is read on the job's thread and goes the moment someone learns it was
    // read to its end: asked whether it is active here, it would go under the reader.
    if (!state.RipInProgress && engine.channelIsActive(state.CurrentStream) == ChannelStopped) {
        ui.SliderPosition->setValue(0);
        ui.lblTrackPosition->setText(QString());
        return;
    }
    if (state.SeekDragging)
        return;

    const std::int64_t length = engine.streamGetLength(state.CurrentStream);
    if (state.RipInProgress && length <= 0)
        return;  // between two tracks: no stream
    const std::int64_t position = engine.channelGetPosition(state.CurrentStream);
    // An empty stream, or one freed between the calls above, stands at its start.
    float f = 0.0f;
    if (length > 0 && position > 0)
        f = std::min(1.0f, static_cast<float>(position) / static_cast<float>(length));

    if (state.RipInProgress) {
        // The drive may have read well ahead of what the rip has been handed (paranoia reads
        // ahead): the bar shows the drive's progress then.
        ReadReport read;
        if (engine.channelGetReadReport(state.CurrentStream, &read))
            f = std::max(f, static_cast<float>(RipProgressFraction(position, length, read)));
        if (state.prgRipper)
            state.prgRipper->setValue(roundEven(f * 100.0f));
    } else {
        ui.SliderPosition->setValue(roundEven(double(f) * ui.SliderPosition->maximum()));
    }
    if (state.RipInProgress || state.StopRequested)
        return;

    const double seconds = engine.channelBytes2Seconds(state.CurrentStream, position);
    const double total = engine.channelBytes2Seconds(state.CurrentStream, length);
    ui.lblTrackPosition->setText(Seconds2HMS(roundEven(std::max(0.0, seconds))) +
                                 QStringLiteral(" / ") +
                                 Seconds2HMS(roundEven(std::max(0.0, total))));
}

void PositionTick::forgetDisc() {
    FrmMainUi& ui = m_context.ui;
    m_context.engine.channelStop(m_context.state.CurrentStream);
    // A load that finds no disc leaves the names as they were; these belong to the disc that
    // left. A disc that is in again (the tray already closed) names itself.
    ui.txtCDArtist->clear();
    ui.txtCDAlbum->clear();
    // Lists what the drive holds now: nothing while the tray is open. The face's buttons and
    // the Disc panel follow, as after every load.
    LoadTrackList(m_context);
}

bool PositionTick::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_context.ui.SliderPosition) {
        if (event->type() == QEvent::MouseButtonPress) {
            SliderPosition_MouseDown(m_context);
            // A click on the bar puts the thumb there, under the pointer, so the slider takes
            // the press as the start of a drag rather than as a small page step: the click
            // seeks to where the user pointed.
            auto* press = static_cast<QMouseEvent*>(event);
            QSlider* slider = m_context.ui.SliderPosition;
            if (press->button() == Qt::LeftButton && slider->width() > 0) {
                const double share =
                    std::clamp(press->position().x() / double(slider->width()), 0.0, 1.0);
                slider->setValue(slider->minimum() +
                                 roundEven(share * (slider->maximum() - slider->minimum())));
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            SliderPosition_MouseUp(m_context);
            // The click seeks to where the thumb ends up, once the slider has taken the
            // release itself.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                QMetaObject::invokeMethod(
                    this, [this] { SliderPosition_Click(m_context); }, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void SliderVolume_Scroll(FrmMainContext& context) {
    SliderVolume_Change(context);
}

void SliderVolume_Change(FrmMainContext& context) {
    const int volume = std::abs(context.ui.SliderVolume->sliderPosition());
    context.engine.channelSetAttributes(context.state.CurrentStream, kKeepFrequency,
                                        std::uint32_t(volume), kKeepPan);
    context.ui.lblVolume->setText(QStringLiteral("Volume : ") +
                                  QString::number(roundEven(volume / 10.0)));
}

void SliderBalance_Scroll(FrmMainContext& context) {
    const int balance = context.ui.SliderBalance->sliderPosition();
    context.engine.channelSetAttributes(context.state.CurrentStream, kKeepFrequency, kKeepVolume,
                                        balance);
    context.ui.lblBalance->setText(QString::number(balance));
}

void SliderPosition_MouseDown(FrmMainContext& context) {
    context.state.SeekDragging = true;
}

void SliderPosition_MouseUp(FrmMainContext& context) {
    context.state.SeekDragging = false;
}

void SliderPosition_Click(FrmMainContext& context) {
    AudioEngine& engine = context.engine;
    const Handle stream = context.state.CurrentStream;
    const std::int64_t length = engine.streamGetLength(stream);
    const double share = context.ui.SliderPosition->value() / 10000.0;
    const auto target = static_cast<std::int64_t>(std::nearbyint(share * double(length)));
    engine.channelSetPosition(stream, std::uint64_t(std::max<std::int64_t>(0, target)));
}

}  // namespace velmora
