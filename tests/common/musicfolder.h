#pragma once

// A music folder of the test's own, named the way a desktop names it: XDG_MUSIC_DIR in
// user-dirs.dirs of a configuration folder made for the test. The environment is put back
// when it goes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace velmora {

class TestMusicFolder {
public:
    // `exists`: whether the music folder is made; a desktop may name one that is not there.
    explicit TestMusicFolder(bool exists = true)
        : m_oldConfig(qgetenv("XDG_CONFIG_HOME")),
          m_hadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
        m_path = m_dir.filePath(QStringLiteral("My Tunes"));
        if (exists)
            QDir().mkpath(m_path);
        const QString config = m_dir.filePath(QStringLiteral("config"));
        QDir().mkpath(config);
        QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
        if (dirs.open(QIODevice::WriteOnly))
            dirs.write("XDG_MUSIC_DIR=\"" + QFile::encodeName(m_path) + "\"\n");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    }
    ~TestMusicFolder() {
        if (m_hadConfig)
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    TestMusicFolder(const TestMusicFolder&) = delete;
    TestMusicFolder& operator=(const TestMusicFolder&) = delete;

    QString path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QByteArray m_oldConfig;
    bool m_hadConfig;
};

}  // namespace velmora
