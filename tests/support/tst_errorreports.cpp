#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "errorreports.h"
#include "recordingmessageboxes.h"

using namespace velmora;

class TestErrorReports : public QObject {
    Q_OBJECT

private slots:
    void errorMessage_data();
    void errorMessage();
    void routineError_data();
    void routineError();
    void realBoxShowsMarkupAsText();
};

void TestErrorReports::errorMessage_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("no code: the message alone")
        << "There was an error." << -1 << "There was an error.";
    QTest::newRow("code 0 still shows the code line")
        << "Unable to Create CD Stream!" << 0 << "Unable to Create CD Stream!\n\nError Code : 0";
    QTest::newRow("engine code") << "There was an error." << 37
                                 << "There was an error.\n\nError Code : 37";
    QTest::newRow("other negative codes are shown")
        << "Error: Can't find a codec" << -2 << "Error: Can't find a codec\n\nError Code : -2";
}

void TestErrorReports::errorMessage() {
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, text);
    RecordingMessageBoxes boxes;
    ShowErrorMessage(boxes, message, code);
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
    QTest::newRow("three lines") << "LoadWMAEncoderRates" << 5 << "Codec missing"
                                 << QStringList{
                                        "Error in routine : LoadWMAEncoderRatesin module : "
                                        "frmDemo",
                                        "Error #5", "Codec missing"};
    QTest::newRow("negative number") << "ExtractAudioTrack" << -2147024891 << "Access denied"
                                     << QStringList{
                                            "Error in routine : ExtractAudioTrackin "
                                            "module : frmDemo",
                                            "Error #-2147024891", "Access denied"};
    QTest::newRow("a description of two lines stays whole")
        << "LoadTrackListFromCDText" << 9 << "Out of range\nentry TITLE12"
        << QStringList{"Error in routine : LoadTrackListFromCDTextin module : frmDemo", "Error #9",
                       "Out of range", "entry TITLE12"};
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
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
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

QTEST_MAIN(TestErrorReports)
#include "tst_errorreports.moc"
