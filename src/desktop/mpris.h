#pragma once

// The player on the session bus as MPRIS2 describes it, so the desktop's media keys, its sound
// menu and tools such as playerctl can drive the program. Every method sends the command text
// of the face's button for it through the window's dispatcher, and a seek or a volume moves
// the slider the user would move: there is no second way to the engine. The properties are
// read from the window when asked, and the tick (the window's 50 ms timer) compares them with
// what was last announced and sends PropertiesChanged for what differs.
//
// No session bus, or a bus that refuses the name: the program goes on without, having said
// so in a debug line at most.

#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>

class QTimer;

namespace velmora {

class CommandDispatcher;
class MprisPlayerAdaptor;
struct FrmMainContext;

inline constexpr char kMprisObjectPath[] = "/org/mpris/MediaPlayer2";
inline constexpr char kMprisServiceName[] = "org.mpris.MediaPlayer2.velmora";

class MprisPlayer : public QObject {
    Q_OBJECT

public:
    // `tick`: the window's timer, on whose every timeout the properties are compared with
    // what the bus was last told. Both outlive nothing of the window's: the window owns this.
    MprisPlayer(FrmMainContext& context, CommandDispatcher& dispatcher, QTimer* tick,
                QObject* parent);
    ~MprisPlayer() override;

    // Puts the player on the session bus: the object, then the name, or, when another
    // program holds that name (another Velmora), the name with ".instance<pid>". Returns the
    // name taken, empty when there is no bus or it refused both.
    QString registerOnSessionBus();
    QString serviceName() const { return m_serviceName; }

    // Whether the window takes the user's input now: no rip, no box open, not disabled.
    bool windowTakesInput() const;
    // What the face would do now, for each method.
    bool canControl() const;  // takes input, and tracks are listed
    bool canGoNextOrPrevious() const;
    bool canSeek() const;

    // The interfaces' methods. Each does nothing when the face would not allow it now.
    void raise();
    void quit();
    void play();
    void pause();
    void playPause();
    void stop();
    void next();
    void previous();
    void seek(qint64 offsetUs);
    void setPosition(const QDBusObjectPath& trackId, qint64 positionUs);

    QString playbackStatus() const;
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qint64 position() const;

    // Compares every announced property with its value now and sends PropertiesChanged for
    // those that differ. Run on every tick and after every method.
    void announceChanges();

private:
    void send(const char* command);
    // The track (0-based) the metadata is of: the one playing, else the selected row's; -1
    // when nothing is listed.
    std::int32_t currentTrack() const;
    qint64 trackLength(std::int32_t track) const;
    // Runs `action` from the event loop, so a D-Bus call is answered at once even when what
    // it does opens a box; `action` runs only when the window still takes input then.
    template <typename Action>
    void later(Action action);
    void seekTo(qint64 positionUs);
    // What the announced properties are made of, read on every tick without building
    // anything: the property maps are built again only when one of these changed.
    struct Inputs {
        QString status;
        std::int32_t track = -1;
        qint64 length = 0;
        QString title;
        QString artist;
        QString album;
        QString albumArtist;
        double volume = 0;
        bool control = false;
        bool nextOrPrevious = false;
        bool seek = false;
        bool operator==(const Inputs&) const = default;
    };
    Inputs readInputs() const;
    QVariantMap metadataOf(const Inputs& inputs) const;
    QVariantMap playerPropertiesOf(const Inputs& inputs) const;
    void noticeJumps(const QVariant& track, const QString& status);
    void takePositionAsSeen();

    FrmMainContext& m_context;
    CommandDispatcher& m_dispatcher;
    QString m_serviceName;
    MprisPlayerAdaptor* m_playerAdaptor = nullptr;
    bool m_registeredObject = false;
    // The stream last seen and the track it plays: a stream is always started from the
    // row then selected, so the row at the time the stream first shows is its track.
    mutable std::uint32_t m_seenStream = 0;
    mutable std::int32_t m_streamTrack = -1;
    // The length last asked of the drive, and for which track of which listing.
    struct LengthOf {
        std::uint32_t drive = 0;
        std::int32_t track = -1;
        int rows = 0;
        const void* list = nullptr;  // the listing's first row
        qint64 microseconds = 0;
    };
    mutable LengthOf m_lengthOf;
    // What the bus was last told, per interface and property.
    QVariantMap m_announcedPlayer;
    bool m_announcedOnce = false;
    // The properties as last built, from which inputs, and whether the bus has been told them.
    Inputs m_inputs;
    QVariantMap m_properties;
    QVariant m_trackId;
    bool m_haveProperties = false;
    bool m_propertiesTold = false;
    // Where the track was at the last tick, and when: a seek made in the window shows as a
    // jump from where playing would have taken it.
    QVariant m_seenTrack;
    QString m_seenStatus;
    qint64 m_seenPosition = 0;
    QElapsedTimer m_seenAt;
};

}  // namespace velmora
