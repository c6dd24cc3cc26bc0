// What the face's transport keys say about playback: the real face (Main.qml from the source
// tree) latches Play while a track plays and Pause while playback is paused, from the
// variables the program sets ("_root.Playing", "_root.Paused"), and lights the key's lamp.

#include <QQuickItem>
#include <QTest>

#include "facescene.h"
#include "movieplayer.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

class TestFaceState : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void playAndPauseShowPlayback_data();
    void playAndPauseShowPlayback();

private:
    // Whether the key named `name` is latched, and whether its lamp shows.
    bool latched(const QString& name) const;
    bool lampShows(const QString& name) const;

    std::unique_ptr<QWidget> m_window;
    MoviePlayer* m_flash = nullptr;
};

void TestFaceState::init() {
    m_window = std::make_unique<QWidget>();
    m_window->resize(700, 603);
    m_flash = new MoviePlayer(m_window.get());
    m_flash->resize(700, 603);
    for (const char* name : {"PlayEnabled", "PauseEnabled", "StopEnabled"})
        m_flash->SetVariable(u"_root."_s + QLatin1String(name), u"1"_s);
    const QString problem = LoadFaceScene(*m_flash, QStringLiteral(VELMORA_DATA_DIR));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestFaceState::cleanup() {
    m_window.reset();
}

bool TestFaceState::latched(const QString& name) const {
    const QQuickItem* key = m_flash->rootObject()->findChild<QQuickItem*>(name);
    return key != nullptr && key->property("latched").toBool();
}

bool TestFaceState::lampShows(const QString& name) const {
    const QQuickItem* key = m_flash->rootObject()->findChild<QQuickItem*>(name);
    const QQuickItem* lamp = key != nullptr ? key->findChild<QQuickItem*>(u"lamp"_s) : nullptr;
    return lamp != nullptr && lamp->isVisible();
}

void TestFaceState::playAndPauseShowPlayback_data() {
    // Each row is a sequence of writes, "Name=value" (names without "_root."), then the state.
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<bool>("playLatched");
    QTest::addColumn<bool>("pauseLatched");

    QTest::newRow("never told") << QStringList() << false << false;
    QTest::newRow("stopped") << QStringList{u"Playing=0"_s, u"Paused=0"_s} << false << false;
    QTest::newRow("playing") << QStringList{u"Playing=1"_s, u"Paused=0"_s} << true << false;
    QTest::newRow("paused while a track plays")
        << QStringList{u"Playing=1"_s, u"Paused=1"_s} << false << true;
    QTest::newRow("paused, told as not playing")
        << QStringList{u"Playing=0"_s, u"Paused=1"_s} << false << true;
    QTest::newRow("resumed") << QStringList{u"Playing=1"_s, u"Paused=1"_s, u"Paused=0"_s} << true
                             << false;
    QTest::newRow("stopped after playing")
        << QStringList{u"Playing=1"_s, u"Paused=0"_s, u"Playing=0"_s} << false << false;
    QTest::newRow("stopped while paused")
        << QStringList{u"Playing=1"_s, u"Paused=1"_s, u"Playing=0"_s, u"Paused=0"_s} << false
        << false;
}

void TestFaceState::playAndPauseShowPlayback() {
    QFETCH(QStringList, writes);
    QFETCH(bool, playLatched);
    QFETCH(bool, pauseLatched);
    for (const QString& write : writes)
        m_flash->SetVariable(u"_root."_s + write.section(QLatin1Char('='), 0, 0),
                             write.section(QLatin1Char('='), 1));
    QCOMPARE(latched(u"IDC_FS_Play"_s), playLatched);
    QCOMPARE(latched(u"IDC_FS_Pause"_s), pauseLatched);
    QCOMPARE(lampShows(u"IDC_FS_Play"_s), playLatched);
    QCOMPARE(lampShows(u"IDC_FS_Pause"_s), pauseLatched);
    // Playback tells nothing to the other keys.
    QVERIFY(!latched(u"IDC_FS_Stop"_s));
    QVERIFY(!lampShows(u"IDC_FS_Stop"_s));
}

QTEST_MAIN(TestFaceState)
#include "tst_facestate.moc"
