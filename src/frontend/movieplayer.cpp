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

// The bridge belongs to the scene's engine, which deletes it last, once every item of the
// scene that could still read it is gone.
MoviePlayer::MoviePlayer(QWidget* parent)
    : QQuickWidget(parent), m_bridge(new MovieBridge(engine())) {
    setObjectName(QStringLiteral("Flash"));
    setResizeMode(QQuickWidget::SizeRootObjectToView);
    engine()->rootContext()->setContextProperty(QStringLiteral("root"), m_bridge->variables());
    engine()->rootContext()->setContextProperty(QStringLiteral("player"), m_bridge);
    connect(m_bridge, &MovieBridge::FSCommand, this, &MoviePlayer::FSCommand);
}

MoviePlayer::~MoviePlayer() = default;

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
