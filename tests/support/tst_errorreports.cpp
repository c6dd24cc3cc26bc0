#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "errorreports.h"
#include "recordingmessageboxes.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

// Qt Test pairs these slots by name: a slot ending in _data fills a table, and the slot without
// the ending runs once for each row of it.
class TestErrorReports : public QObject {
    Q_OBJECT

private slots:
    void errorMessage_data();
    void errorMessage();
    void routineError_data();
    void routineError();
    void realBoxShowsMarkupAsText();
    void realBoxOpensItsFolder_data();
    void realBoxOpensItsFolder();
};

namespace {

// Takes the desktop's opening of local files, so a test never starts a file manager.
class FileUrlCatcher : public QObject {
    Q_OBJECT

public:
    // Qt calls the handler by the slot's name given as a string, so renaming open() or changing
    // its QUrl parameter breaks the catcher without a compile error.
    FileUrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The registration belongs to the whole process, not to one test, so it is taken back here
    // before the next row or test runs.
    ~FileUrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

}  // namespace

// Only -1 stands for "no code" and leaves the message alone. The rows for 0 and -2 guard against a
// check such as code > 0 or code >= 0, which would swallow codes that have to be shown.
void TestErrorReports::errorMessage_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("no code: the message alone")
        << u"There was an error."_s << -1 << u"There was an error."_s;
    QTest::newRow("code 0 still shows the code line")
        << u"Unable to Create CD Stream!"_s << 0
        << u"Unable to Create CD Stream!\n\nError Code : 0"_s;
    QTest::newRow("engine code") << u"There was an error."_s << 37
                                 << u"There was an error.\n\nError Code : 37"_s;
    QTest::newRow("other negative codes are shown")
        << u"Error: Can't find a codec"_s << -2
        << u"Error: Can't find a codec\n\nError Code : -2"_s;
}

void TestErrorReports::errorMessage() {
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, text);
    RecordingMessageBoxes boxes;
    ShowErrorMessage(boxes, message, code);
    // The count comes first because front() on an empty list is undefined; a failed comparison
    // leaves the test at once. It also catches a report shown twice.
    QCOMPARE(boxes.shown().size(), 1u);
    const MessageBox& box = boxes.shown().front();
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, BoxIcon::Error);
    QCOMPARE(box.buttons, BoxButtons::Ok);
}

void TestErrorReports::routineError_data() {
    QTest::addColumn<QString>("routine");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("three lines") << u"LoadWMAEncoderRates"_s << 5 << u"Codec missing"_s
                                 << QStringList{
                                        u"Error in routine : LoadWMAEncoderRatesin module : "
                                        "frmDemo"_s,
                                        u"Error #5"_s, u"Codec missing"_s};
    // The number lies close to the lower end of a 32-bit int, so the sign and all ten digits must
    // survive the formatting.
    QTest::newRow("negative number") << u"ExtractAudioTrack"_s << -2147024891 << u"Access denied"_s
                                     << QStringList{
                                            u"Error in routine : ExtractAudioTrackin "
                                            "module : frmDemo"_s,
                                            u"Error #-2147024891"_s, u"Access denied"_s};
    // The description's own line break is kept as it is, so splitting the box's text gives four
    // entries here instead of three.
    QTest::newRow("a description of two lines stays whole")
        << u"LoadTrackListFromCDText"_s << 9 << u"Out of range\nentry TITLE12"_s
        << QStringList{u"Error in routine : LoadTrackListFromCDTextin module : frmDemo"_s,
                       u"Error #9"_s, u"Out of range"_s, u"entry TITLE12"_s};
}

void TestErrorReports::routineError() {
    QFETCH(QString, routine);
    QFETCH(int, number);
    QFETCH(QString, description);
    QFETCH(QStringList, lines);
    RecordingMessageBoxes boxes;
    ShowRoutineError(boxes, QStringLiteral("frmDemo"), routine, number, description);
    QCOMPARE(boxes.shown().size(), 1u);
    const MessageBox& box = boxes.shown().front();
    // Splitting at every line break checks the layout too: a blank line between two parts would
    // appear as an extra empty entry.
    QCOMPARE(box.text.split(u'\n'), lines);
    QCOMPARE(box.title, QStringLiteral("Velmora"));
    QCOMPARE(box.icon, BoxIcon::None);
    QCOMPARE(box.buttons, BoxButtons::Ok);
}

// A failure's description comes from outside (a file name, a codec's message); the real box
// must not take it for markup.
void TestErrorReports::realBoxShowsMarkupAsText() {
    QtMessageBoxes boxes;
    QString seen;
    // This has to be queued before show(), which does not return until the box is closed. The
    // captured local stays alive for the same reason.
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        // The text is looked up through the box's labels, because the label is what decides
        // whether a tag is drawn or interpreted.
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().contains(QLatin1String("<b>")))
                seen = label->text();
            QVERIFY(label->textFormat() != Qt::RichText);
        }
        box->accept();
    });
    const BoxAnswer answer =
        boxes.show({QStringLiteral("<b>x</b>"), QStringLiteral("Error"), BoxIcon::Error});
    QCOMPARE(answer, BoxAnswer::Ok);
    QCOMPARE(seen, QStringLiteral("<b>x</b>"));
}

// A box with a folder has "Open folder" beside OK: it opens the folder once the box has
// closed, as OK would close it; OK and Escape open nothing.
void TestErrorReports::realBoxOpensItsFolder_data() {
    QTest::addColumn<QString>("press");  // the button's object name, or "escape"
    QTest::addColumn<bool>("opens");
    QTest::newRow("Open folder") << u"cmdOpenFolder"_s << true;
    QTest::newRow("OK") << u"ok"_s << false;
    QTest::newRow("Escape") << u"escape"_s << false;
}

void TestErrorReports::realBoxOpensItsFolder() {
    QFETCH(QString, press);
    QFETCH(bool, opens);
    FileUrlCatcher catcher;
    QtMessageBoxes boxes;
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        for (const QAbstractButton* button : box->buttons())
            buttons << button->text();
        // Escape goes to the box itself as a key press, while the other two ways click a button; a
        // name that is neither "escape" nor "ok" is looked up as an object name.
        if (press == u"escape"_s)
            QTest::keyClick(box, Qt::Key_Escape);
        else if (press == u"ok"_s)
            box->button(QMessageBox::Ok)->click();
        else
            box->findChild<QPushButton*>(press)->click();
    });
    MessageBox box{u"3 Tracks have been Ripped to /music/x"_s, u"Ripping Completed"_s,
                   BoxIcon::Information, BoxButtons::Ok};
    // The folder differs from the path in the message and holds a space, so the test fails if the
    // box takes the path from its text or mangles the space in the URL.
    box.folder = u"/music/x y"_s;
    // All three ways of closing give the same answer, so a caller cannot tell from it whether the
    // folder was opened.
    QCOMPARE(boxes.show(box), BoxAnswer::Ok);
    QVERIFY(buttons.contains(u"Open folder"_s));
    QCOMPARE(catcher.opened,
             opens ? QList<QUrl>{QUrl::fromLocalFile(u"/music/x y"_s)} : QList<QUrl>{});
}

QTEST_MAIN(TestErrorReports)
#include "tst_errorreports.moc"
