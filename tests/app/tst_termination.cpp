// The session ending (SIGTERM) ends the program whatever is on show: boxes waiting for an
// answer are answered as Escape answers them, one after another, and the window closes
// through its own path even when it first refuses (as it does while a rip ends its track).

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <csignal>

#include "startup.h"

using namespace velmora;

namespace {

// Refuses its first `refusals` closes, then closes once a moment has passed (a rip ending).
class Window : public QWidget {
public:
    int refusals = 0;
    int closesAsked = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++closesAsked;
        if (refusals > 0) {
            --refusals;
            event->ignore();
            QTimer::singleShot(300, this, [this] { close(); });
            return;
        }
        event->accept();
    }
};

}  // namespace

class TestTermination : public QObject {
    Q_OBJECT

private slots:
    void theSessionEndingEndsTheProgram_data();
    void theSessionEndingEndsTheProgram();
};

void TestTermination::theSessionEndingEndsTheProgram_data() {
    QTest::addColumn<int>("boxes");     // shown one after another, each when the last returns
    QTest::addColumn<int>("refusals");  // closes the window refuses first
    QTest::newRow("nothing on show") << 0 << 0;
    QTest::newRow("a question with no Escape button") << 1 << 0;
    QTest::newRow("a question whose answer brings another") << 2 << 0;
    QTest::newRow("a box, and a window that closes a moment later") << 1 << 1;
}

void TestTermination::theSessionEndingEndsTheProgram() {
    QFETCH(int, boxes);
    QFETCH(int, refusals);
    Window window;
    window.refusals = refusals;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QuitOnTerminationSignals(*qApp, window);

    QList<int> answers;
    std::function<void()> ask = [&] {
        QMessageBox box(QMessageBox::Question, u"Question"_qs, u"Go on?"_qs,
                        QMessageBox::Yes | QMessageBox::No, &window);
        box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
        answers << box.exec();
        if (answers.size() < boxes)
            ask();
    };
    if (boxes > 0)
        QTimer::singleShot(0, &window, ask);
    QTimer::singleShot(100, [] { ::raise(SIGTERM); });
    bool tooLong = false;
    QTimer::singleShot(20000, [&tooLong] {
        tooLong = true;
        QCoreApplication::exit(1);
    });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!tooLong);
    QCOMPARE(answers.size(), boxes);
    for (int answer : answers)
        QVERIFY2(answer != QMessageBox::Yes, "a box was answered Yes");
    QVERIFY(!window.isVisible());
    QCOMPARE(window.closesAsked, refusals + 1);
}

QTEST_MAIN(TestTermination)
#include "tst_termination.moc"
