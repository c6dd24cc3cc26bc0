#pragma once

// The movie on the window's face: a QML scene (Main.qml beside the program) that draws every
// button and tab, sends command texts to the program, and reads the variables the program
// sets ("_root.PlayEnabled" and the rest).
//
// The scene sees two context properties: `root`, the variables by their short names
// ("PlayEnabled"), each "0" or "1"; and `player`, whose fscommand(command, args) reaches the
// program and whose variableSet(name, value) signal follows every write, so the scene can
// react to a change signal written again with the same value.

#include <QObject>
#include <QQuickWidget>
#include <QString>

#include "movievariables.h"

class QQmlPropertyMap;

namespace velmora {

// What the scene talks to. It must outlive the scene's widget, which reads it until its
// very end.
class MovieBridge : public QObject {
    Q_OBJECT

public:
    explicit MovieBridge(QObject* parent = nullptr);
    QQmlPropertyMap* variables() const { return m_variables; }

    Q_INVOKABLE void fscommand(const QString& command, const QString& args);

signals:
    void FSCommand(const QString& command, const QString& args);
    void variableSet(const QString& name, const QString& value);

private:
    QQmlPropertyMap* m_variables;
};

class MoviePlayer : public QQuickWidget, public MovieVariables {
    Q_OBJECT

public:
    explicit MoviePlayer(QWidget* parent = nullptr);
    ~MoviePlayer() override;

    // Loads the scene from `file`; `layer` is always 0 (one scene at a time).
    void LoadMovie(int layer, const QString& file);

    // "_root.X" sets the scene's X; a name without the prefix is taken as it is. Writing a
    // variable the value it already has tells the scene nothing.
    void SetVariable(const QString& name, const QString& value) override;
    // The value last set for a short name ("PlayEnabled"), empty when never set.
    QString variable(const QString& name) const;

    MovieBridge* bridge() const { return m_bridge; }

signals:
    // A command from the scene: the command text and an argument the program ignores.
    void FSCommand(const QString& command, const QString& args);

private:
    MovieBridge* m_bridge;
    bool m_unannounced = false;  // a value changed since the last change signal
};

}  // namespace velmora
