#include "movieplayer.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QUrl>

#include "faceaccessible.h"

namespace velmora {

MovieBridge::MovieBridge(QObject* parent)
    : QObject(parent), m_variables(new QQmlPropertyMap(this)) {}

void MovieBridge::fscommand(const QString& command, const QString& args) {
    emit FSCommand(command, args);
}

// The bridge belongs to the scene's engine, which deletes it last, once every item of the
// scene that could still read it is gone.
MoviePlayer::MoviePlayer(QWidget* parent)
    : QQuickWidget(parent), m_bridge(new MovieBridge(engine())) {
    setObjectName(QStringLiteral("Flash"));
    setResizeMode(QQuickWidget::SizeRootObjectToView);
    engine()->rootContext()->setContextProperty(QStringLiteral("root"), m_bridge->variables());
    engine()->rootContext()->setContextProperty(QStringLiteral("player"), m_bridge);
    connect(m_bridge, &MovieBridge::FSCommand, this, &MoviePlayer::FSCommand);
    InstallFaceAccessibility();
    new FaceAnnouncer(*this);
}

MoviePlayer::~MoviePlayer() = default;

void MoviePlayer::LoadMovie(int /*layer*/, const QString& file) {
    setSource(QUrl::fromLocalFile(file));
}

void MoviePlayer::SetVariable(const QString& name, const QString& value) {
    static const QString kPrefix = QStringLiteral("_root.");
    const QString key = name.startsWith(kPrefix) ? name.mid(kPrefix.size()) : name;
    const QVariant previous = m_bridge->variables()->value(key);
    const bool changed = !previous.isValid() || previous.toString() != value;
    // "ChangeStatus" and "lockFlag" announce the values written before them. When none of
    // those changed since the last announcement, the scene has nothing to read again; the
    // position tick rewrites the same values twenty times a second while the list is empty,
    // and waking the scene for each would cost a steady share of a core.
    if (key == QLatin1String("ChangeStatus") || key == QLatin1String("lockFlag")) {
        if (!changed && !m_unannounced)
            return;
        m_unannounced = false;
    } else {
        if (!changed)
            return;
        m_unannounced = true;
    }
    // insert() is what lets the scene's bindings see the change.
    m_bridge->variables()->insert(key, value);
    emit m_bridge->variableSet(key, value);
}

QString MoviePlayer::variable(const QString& name) const {
    return m_bridge->variables()->value(name).toString();
}

}  // namespace velmora
