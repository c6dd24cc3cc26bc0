#pragma once

// The two MPRIS2 interfaces as QtDBus exports them: each property and method hands over to
// MprisPlayer, which holds the behaviour; these only name things as the bus sees them.

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

#include "mpris.h"

namespace velmora {

class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    explicit MprisRootAdaptor(MprisPlayer* player)
        : QDBusAbstractAdaptor(player), m_player(player) {}

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Velmora"); }
    QString desktopEntry() const { return QStringLiteral("org.velmora.Velmora"); }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public Q_SLOTS:
    void Raise() { m_player->raise(); }
    void Quit() { m_player->quit(); }

private:
    MprisPlayer* m_player;
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNextOrPrevious)
    Q_PROPERTY(bool CanGoPrevious READ canGoNextOrPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPlay)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControlAtAll)

public:
    explicit MprisPlayerAdaptor(MprisPlayer* player)
        : QDBusAbstractAdaptor(player), m_player(player) {}

    QString playbackStatus() const { return m_player->playbackStatus(); }
    double rate() const { return 1.0; }
    QVariantMap metadata() const { return m_player->metadata(); }
    double volume() const { return m_player->volume(); }
    void setVolume(double volume) { m_player->setVolume(volume); }
    qlonglong position() const { return m_player->position(); }
    bool canGoNextOrPrevious() const { return m_player->canGoNextOrPrevious(); }
    bool canPlay() const { return m_player->canControl(); }
    bool canSeek() const { return m_player->canSeek(); }
    // The player is always one that can be controlled; whether a method acts now is what the
    // other flags say. (MPRIS expects this one not to change.)
    bool canControlAtAll() const { return true; }

public Q_SLOTS:
    void Play() { m_player->play(); }
    void Pause() { m_player->pause(); }
    void PlayPause() { m_player->playPause(); }
    void Stop() { m_player->stop(); }
    void Next() { m_player->next(); }
    void Previous() { m_player->previous(); }
    void Seek(qlonglong Offset) { m_player->seek(Offset); }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
        m_player->setPosition(TrackId, Position);
    }
    // No address can be opened: there are no URI schemes to offer, so this does nothing,
    // as MPRIS allows.
    void OpenUri(const QString&) {}

Q_SIGNALS:
    void Seeked(qlonglong Position);

private:
    MprisPlayer* m_player;
};

}  // namespace velmora
