// The rip window's time left: the estimate from what the rip has seen (fed by hand, no clock)
// and how a duration is written.

#include <QTest>

#include <optional>

#include "timeleft.h"

using namespace velmora;

class TestTimeLeft : public QObject {
    Q_OBJECT

private slots:
    void durationText_data();
    void durationText();
    void estimate_data();
    void estimate();
};

void TestTimeLeft::durationText_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << 0.0 << QStringLiteral("0:00");
    QTest::newRow("negative counts as nothing") << -12.0 << QStringLiteral("0:00");
    QTest::newRow("rounded") << 59.4 << QStringLiteral("0:59");
    QTest::newRow("a minute and a second") << 61.0 << QStringLiteral("1:01");
    QTest::newRow("just under an hour") << 3599.0 << QStringLiteral("59:59");
    QTest::newRow("an hour") << 3600.0 << QStringLiteral("1:00:00");
    QTest::newRow("hours, minutes and seconds")
        << 2 * 3600.0 + 3 * 60 + 4 << QStringLiteral("2:03:04");
}

void TestTimeLeft::durationText() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(DurationText(seconds), text);
}

// One sample the estimate is fed: seconds run, share done, what is still expected after the
// share is whole (negative: not known).
struct Sample {
    double elapsed;
    double done;
    double after;
};
using Samples = QList<Sample>;
Q_DECLARE_METATYPE(Samples)

void TestTimeLeft::estimate_data() {
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<double>("low");  // the last answer lies in [low, high]; below 0: none
    QTest::addColumn<double>("high");
    QTest::newRow("too early to say") << Samples{{2.0, 0.2, 0}} << -1.0 << -1.0;
    QTest::newRow("nothing done yet") << Samples{{10.0, 0.0, 0}} << -1.0 << -1.0;
    QTest::newRow("half done in a minute") << Samples{{60.0, 0.5, 0}} << 60.0 << 60.0;
    QTest::newRow("the encoders' trail is added") << Samples{{30.0, 0.25, 10}} << 100.0 << 100.0;
    QTest::newRow("all read, the encoders' trail left") << Samples{{30.0, 1.0, 7}} << 7.0 << 7.0;
    QTest::newRow("all read, the trail not known") << Samples{{30.0, 1.0, -1}} << -1.0 << -1.0;
    QTest::newRow("never negative") << Samples{{10.0, 0.5, 0}, {30.0, 1.0, 0}} << 0.0 << 0.0;
    // The pace jumps (a fast stretch of the disc): the estimate follows, but not at once.
    QTest::newRow("a sudden change is smoothed")
        << Samples{{10.0, 0.1, 0}, {11.0, 0.5, 0}} << 15.0 << 85.0;
    // The same pace for long: the estimate settles on it.
    QTest::newRow("a steady pace settles")
        << Samples{{10.0, 0.1, 0}, {20.0, 0.2, 0}, {40.0, 0.4, 0}, {60.0, 0.6, 0}} << 40.0 << 41.0;
    // Nothing new to go by: the last estimate counts down, then says nothing.
    QTest::newRow("counts down without news")
        << Samples{{10.0, 0.5, 0}, {14.0, 1.0, -1}} << 6.0 << 6.0;
    QTest::newRow("runs out without news")
        << Samples{{10.0, 0.5, 0}, {25.0, 1.0, -1}} << -1.0 << -1.0;
}

void TestTimeLeft::estimate() {
    QFETCH(Samples, samples);
    QFETCH(double, low);
    QFETCH(double, high);
    TimeLeftEstimate estimate;
    std::optional<double> left;
    for (const Sample& sample : samples)
        left = estimate.update(sample.elapsed, sample.done,
                               sample.after < 0 ? std::nullopt : std::optional(sample.after));
    if (low < 0) {
        QVERIFY2(!left, qPrintable(QString::number(left.value_or(0))));
        return;
    }
    QVERIFY(left);
    QVERIFY2(*left >= low - 1e-9 && *left <= high + 1e-9, qPrintable(QString::number(*left)));
}

QTEST_GUILESS_MAIN(TestTimeLeft)
#include "tst_timeleft.moc"
