#include "movieplayer.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QUrl>

namespace velmora {

MovieBridge::MovieBridge(QObject* parent)
    : QObject(parent), m_variables(new QQmlPropertyMap(this)) {}

void MovieBridge::fscommand(const QString& command, const QString& args) {
    emit FSCommand(command, args);
}

// The bridge is made a sibling that comes after the player, so the parent deletes it only
// once the player and its scene are gone.
MoviePlayer::MoviePlayer(QWidget* parent)
    : QQuickWidget(parent), m_bridge(new MovieBridge(parent)) {
    setObjectName(QStringLiteral("Flash"));
    setResizeMode(QQuickWidget::SizeRootObjectToView);
    engine()->rootContext()->setContextProperty(QStringLiteral("root"), m_bridge->variables());
    engine()->rootContext()->setContextProperty(QStringLiteral("player"), m_bridge);
    connect(m_bridge, &MovieBridge::FSCommand, this, &MoviePlayer::FSCommand);
}

MoviePlayer::~MoviePlayer() {
    if (m_bridge->parent() == nullptr)
        m_bridge->deleteLater();  // without a parent, it goes once the player is gone
}

void MoviePlayer::LoadMovie(int /*layer*/, const QString& file) {
    setSource(QUrl::fromLocalFile(file));
}

void MoviePlayer::SetVariable(const QString& name, const QString& value) {
    static const QString kPrefix = QStringLiteral("_root.");
    const QString key = name.startsWith(kPrefix) ? name.mid(kPrefix.size()) : name;
    // insert() is what lets the scene's bindings see the change.
    m_bridge->variables()->insert(key, value);
    emit m_bridge->variableSet(key, value);
}

QString MoviePlayer::variable(const QString& name) const {
    return m_bridge->variables()->value(name).toString();
}

}  // namespace velmora
