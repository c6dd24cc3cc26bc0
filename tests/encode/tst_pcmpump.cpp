// The PCM pump and its sinks: how each way a stream or a sink can end leaves what was read,
// and the file sink's gathering.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <vector>

#include "pcmpump.h"

using namespace velmora;

Q_DECLARE_METATYPE(PcmPumpEnd)

class TestPcmPump : public QObject {
    Q_OBJECT

private slots:
    void ends_data();
    void ends();
    void theFileGetsAMegabyteAtATime();
    void aFailedReadLeavesWhatWasReadInTheFile();
    void aFileThatCannotBeWrittenIsReported();
    void aFanOutFeedsEverySinkAndStopsAtAFailure();
    void aLenderGetsEveryByteInOrder_data();
    void aLenderGetsEveryByteInOrder();
    void aReadBackLenderIsToldEveryWriteInOrder_data();
    void aReadBackLenderIsToldEveryWriteInOrder();
};

namespace {

// A stream whose reads give the counts of a script (or its kPcmReadFailed, kPcmStreamEnded),
// each read's bytes all the number of the read; past the script it has ended.
struct ScriptedStream {
    explicit ScriptedStream(QList<int> counts) : script(std::move(counts)) {}

    QList<int> script;
    int reads = 0;
    QByteArray given;  // every byte the reads gave, in order

    PcmRead reader() {
        return [this](char* into, int bytes) {
            const int result = reads < script.size() ? script[reads] : kPcmStreamEnded;
            ++reads;
            for (int i = 0; i < std::min(result, bytes); ++i)
                into[i] = char(reads);
            if (result > 0)
                given.append(into, std::min(result, bytes));
            return result;
        };
    }
};

// Keeps what it is given; refuses the write numbered `failAt` (1-based; 0: none).
class RecordingSink final : public PcmSink {
public:
    explicit RecordingSink(int failAt = 0) : m_failAt(failAt) {}
    bool write(const char* data, qsizetype bytes) override {
        if (++writes == m_failAt)
            return fail({7, QStringLiteral("full")});
        taken.append(data, bytes);
        return true;
    }
    bool flush() override {
        ++flushes;
        return true;
    }

    QByteArray taken;
    int writes = 0;
    int flushes = 0;

private:
    int m_failAt;
};

// Lends a few buffers and keeps what comes back, in order. A buffer given back is scribbled
// over at once, so a sink still writing from it afterwards leaves the scribble in its file.
class RecordingLender final : public PcmBufferLender {
public:
    RecordingLender(int buffers, qsizetype bytes) : m_buffers(buffers, QByteArray(bytes, '\0')) {
        for (int i = 0; i < buffers; ++i)
            m_free.push_back(i);
    }
    std::span<char> lend() override {
        // Nothing gives one back meanwhile here: none free is a sink holding more than one.
        if (m_free.empty()) {
            faults << QStringLiteral("lent with none free");
            return {};
        }
        const int i = m_free.back();
        m_free.pop_back();
        return {m_buffers[i].data(), std::size_t(m_buffers[i].size())};
    }
    void giveBack(char* buffer, qsizetype bytes) override {
        for (int i = 0; i < int(m_buffers.size()); ++i) {
            if (m_buffers[i].data() != buffer)
                continue;
            if (std::find(m_free.begin(), m_free.end(), i) != m_free.end())
                faults << QStringLiteral("given back twice");
            if (bytes < 0 || bytes > m_buffers[i].size())
                faults << QStringLiteral("given back with %1 bytes").arg(bytes);
            received.append(buffer, std::clamp<qsizetype>(bytes, 0, m_buffers[i].size()));
            m_buffers[i].fill('\xEE');
            m_free.push_back(i);
            return;
        }
        faults << QStringLiteral("given back a buffer never lent");
    }
    bool allBack() const { return m_free.size() == m_buffers.size(); }

    QByteArray received;
    QStringList faults;

private:
    std::vector<QByteArray> m_buffers;
    std::vector<int> m_free;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

void TestPcmPump::ends_data() {
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<int>("failWriteAt");
    QTest::addColumn<int>("stopAfter");  // betweenReads says stop on this call; 0: never
    QTest::addColumn<PcmPumpEnd>("end");
    QTest::addColumn<int>("reads");
    QTest::addColumn<int>("taken");  // bytes the sink kept
    QTest::addColumn<int>("between");
    QTest::addColumn<int>("flushes");
    QTest::newRow("to the end") << QList<int>{100, 100, 50} << 0 << 0 << PcmPumpEnd::Ended << 4
                                << 250 << 3 << 1;
    QTest::newRow("ended before the first read")
        << QList<int>{} << 0 << 0 << PcmPumpEnd::Ended << 1 << 0 << 0 << 1;
    QTest::newRow("a read that gives nothing ends it")
        << QList<int>{100, 0, 100} << 0 << 0 << PcmPumpEnd::Ended << 2 << 100 << 2 << 1;
    QTest::newRow("stopped after the second read")
        << QList<int>{100, 100, 100} << 0 << 2 << PcmPumpEnd::Stopped << 2 << 200 << 2 << 1;
    QTest::newRow("a failed read keeps what came before")
        << QList<int>{100, 100, kPcmReadFailed, 100} << 0 << 0 << PcmPumpEnd::ReadFailed << 3 << 200
        << 2 << 1;
    QTest::newRow("a sink failing part-way stops the reads")
        << QList<int>{100, 100, 100} << 2 << 0 << PcmPumpEnd::SinkFailed << 2 << 100 << 1 << 0;
}

void TestPcmPump::ends() {
    QFETCH(QList<int>, script);
    QFETCH(int, failWriteAt);
    QFETCH(int, stopAfter);
    QFETCH(PcmPumpEnd, end);
    QFETCH(int, reads);
    QFETCH(int, taken);
    QFETCH(int, between);
    QFETCH(int, flushes);
    ScriptedStream stream(script);
    RecordingSink sink(failWriteAt);
    int calls = 0;
    std::vector<char> buffer(100);

    const PcmPumpEnd result = pumpPcm(
        stream.reader(), sink, [&] { return ++calls != stopAfter; }, buffer);

    QCOMPARE(result, end);
    QCOMPARE(stream.reads, reads);
    QCOMPARE(calls, between);
    QCOMPARE(sink.flushes, flushes);
    QCOMPARE(sink.taken.size(), taken);
    QVERIFY(sink.taken == stream.given.left(taken));
    QCOMPARE(sink.failure().code, end == PcmPumpEnd::SinkFailed ? 7 : 0);
}

void TestPcmPump::theFileGetsAMegabyteAtATime() {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("out.pcm")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    constexpr int kRead = 20000;
    PcmFileSink sink(file, 1024 * 1024, kRead);
    const QByteArray piece(kRead, 'a');
    // Fifty-one reads leave room for one more; the fifty-second goes out with them.
    for (int i = 1; i <= 51; ++i)
        QVERIFY(sink.write(piece.constData(), kRead));
    QCOMPARE(file.size(), 0);
    QVERIFY(sink.write(piece.constData(), kRead));
    QCOMPARE(file.size(), 52 * kRead);
    QVERIFY(sink.write(piece.constData(), 123));
    QCOMPARE(file.size(), 52 * kRead);
    QVERIFY(sink.flush());
    QCOMPARE(file.size(), 52 * kRead + 123);
}

void TestPcmPump::aFailedReadLeavesWhatWasReadInTheFile() {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("out.pcm")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    ScriptedStream stream({20000, 20000, 1234, kPcmReadFailed, 20000});
    PcmFileSink sink(file, 1024 * 1024, 20000);
    std::vector<char> buffer(20000);
    QCOMPARE(pumpPcm(
                 stream.reader(), sink, [] { return true; }, buffer),
             PcmPumpEnd::ReadFailed);
    file.close();
    QCOMPARE(stream.reads, 4);
    QVERIFY(readAll(file.fileName()) == stream.given);
    QCOMPARE(stream.given.size(), 41234);
}

void TestPcmPump::aFileThatCannotBeWrittenIsReported() {
    QFile file(QStringLiteral("/dev/full"));
    if (!file.open(QIODevice::WriteOnly))
        QSKIP("no /dev/full here");
    ScriptedStream stream(QList<int>(60, 20000));
    PcmFileSink sink(file, 1024 * 1024, 20000);
    std::vector<char> buffer(20000);
    int between = 0;
    QCOMPARE(pumpPcm(
                 stream.reader(), sink, [&] { return ++between, true; }, buffer),
             PcmPumpEnd::SinkFailed);
    // The first megabyte fails as it goes out; nothing more is read.
    QCOMPARE(stream.reads, 52);
    QCOMPARE(between, 51);
    QCOMPARE(sink.failure().code, int(QFileDevice::ResourceError));  // a full disk
    QVERIFY2(sink.failure().text.endsWith(QLatin1String(" (/dev/full)")),
             qPrintable(sink.failure().text));
}

void TestPcmPump::aFanOutFeedsEverySinkAndStopsAtAFailure() {
    RecordingSink first;
    RecordingSink second(2);
    RecordingSink third;
    PcmFanOut fan({&first, &second, &third});
    QVERIFY(fan.write("ab", 2));
    QVERIFY(!fan.write("cd", 2));
    QCOMPARE(fan.failure().code, 7);
    QCOMPARE(fan.failure().text, QStringLiteral("full"));
    QCOMPARE(first.taken, QByteArray("abcd"));
    QCOMPARE(second.taken, QByteArray("ab"));
    QCOMPARE(third.taken, QByteArray("ab"));
    QVERIFY(fan.flush());
    QCOMPARE(first.flushes + second.flushes + third.flushes, 3);
}

QTEST_GUILESS_MAIN(TestPcmPump)
// A sink gathering in lent buffers gives each back once written, and the lender gets every
// byte the sink was given, in order: what the file holds, and at a failure what it could not
// take too. The sink holds one buffer at a time and all are back once it is gone.
void TestPcmPump::aLenderGetsEveryByteInOrder_data() {
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<int>("readBytes");  // the pump's reads; larger than 50000 are copied
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<PcmPumpEnd>("end");
    QTest::newRow("reads into the buffers")
        << QList<int>{20000, 20000, 20000, 1234, 20000, 20000, 3} << 20000 << false
        << PcmPumpEnd::Ended;
    QTest::newRow("reads larger than a buffer")
        << QList<int>{120000, 7, 100001, 50000} << 120000 << false << PcmPumpEnd::Ended;
    QTest::newRow("a failed read") << QList<int>{20000, 20000, 999, kPcmReadFailed, 20000} << 20000
                                   << false << PcmPumpEnd::ReadFailed;
    QTest::newRow("a disk that is full")
        << QList<int>(10, 20000) << 20000 << true << PcmPumpEnd::SinkFailed;
}

void TestPcmPump::aLenderGetsEveryByteInOrder() {
    QFETCH(QList<int>, script);
    QFETCH(int, readBytes);
    QFETCH(bool, fullDisk);
    QFETCH(PcmPumpEnd, end);
    QTemporaryDir dir;
    QFile file(fullDisk ? QStringLiteral("/dev/full") : dir.filePath(QStringLiteral("out.pcm")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        QSKIP("no /dev/full here");
    ScriptedStream stream(script);
    RecordingLender lender(2, 50000);
    {
        PcmFileSink sink(file, 1024 * 1024, 20000);
        sink.gatherIn(&lender);
        std::vector<char> buffer(static_cast<std::size_t>(readBytes));
        QCOMPARE(pumpPcm(
                     stream.reader(), sink, [] { return true; }, buffer),
                 end);
        QVERIFY2(lender.faults.isEmpty(), qPrintable(lender.faults.join(u',')));
    }
    QVERIFY(lender.allBack());
    QVERIFY(lender.received == stream.given);
    file.close();
    if (!fullDisk)
        QVERIFY(readAll(file.fileName()) == stream.given);
}

namespace {

// Would rather read the file back: keeps where each write went, and reads it back at once
// through a descriptor of its own (the sink's is for writing only).
class ReadBackLender final : public PcmBufferLender {
public:
    std::span<char> lend() override {
        lent = true;
        return {};
    }
    void giveBack(char*, qsizetype) override { lent = true; }
    bool readsBack() const override { return true; }
    void writtenAt(int fd, qint64 offset, qsizetype bytes) override {
        if (offset != next)
            faults << QStringLiteral("told of %1 after %2").arg(offset).arg(next);
        next = offset + bytes;
        QFile again(QStringLiteral("/proc/self/fd/%1").arg(fd));
        if (!again.open(QIODevice::ReadOnly) || !again.seek(offset))
            faults << QStringLiteral("cannot read back");
        received += again.read(bytes);
    }

    bool lent = false;
    qint64 next = 0;
    QByteArray received;
    QStringList faults;
};

}  // namespace

// A lender that reads back is never lent to: the sink keeps its own buffer and tells it of each
// write, in the file's order, once the system has it; a write the file refused is not told.
void TestPcmPump::aReadBackLenderIsToldEveryWriteInOrder_data() {
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<int>("readBytes");
    QTest::addColumn<bool>("fullDisk");
    QTest::newRow("reads gathered")
        << QList<int>{20000, 20000, 20000, 1234, 20000, 20000, 3} << 20000 << false;
    QTest::newRow("reads larger than the buffer")
        << QList<int>{3000000, 7, 100001} << 3000000 << false;
    QTest::newRow("a disk that is full") << QList<int>(10, 20000) << 20000 << true;
}

void TestPcmPump::aReadBackLenderIsToldEveryWriteInOrder() {
    QFETCH(QList<int>, script);
    QFETCH(int, readBytes);
    QFETCH(bool, fullDisk);
    QTemporaryDir dir;
    QFile file(fullDisk ? QStringLiteral("/dev/full") : dir.filePath(QStringLiteral("out.pcm")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        QSKIP("no /dev/full here");
    ScriptedStream stream(script);
    ReadBackLender lender;
    {
        PcmFileSink sink(file, 1024 * 1024, 20000);
        sink.gatherIn(&lender);
        std::vector<char> buffer(static_cast<std::size_t>(readBytes));
        pumpPcm(stream.reader(), sink, [] { return true; }, buffer);
        sink.flush();
    }
    QVERIFY(!lender.lent);
    QVERIFY2(lender.faults.isEmpty(), qPrintable(lender.faults.join(u',')));
    QVERIFY(lender.received == (fullDisk ? QByteArray() : stream.given));
}

#include "tst_pcmpump.moc"
