// WMA encoding and sound-file decoding through FFmpeg, on generated tones. Where ffprobe is
// installed it reads the encoded files back as any other program would.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "enginetypes.h"
#include "filedecoder.h"
#include "wmaencoder.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

// Encodes generated tones with WmaEncoder, decodes them with FileDecoder and judges the result by
// length and by the level of each channel. The helpers here build the tones and WAV files, feed
// the encoder in awkward pieces and collect what the decoder gives. Tags are also checked through
// ffprobe's JSON, and the failure tests compare error codes and, for the encoder, messages. The
// test object owns one temporary folder that its tests share, so a file name used twice meets the
// earlier file.
constexpr int kToneHz = 440;
// About a quarter of the 16-bit range, so nothing clips. A sine of this height has an RMS of 8000
// / sqrt(2), about 5657, which the level checks build on.
constexpr int kAmplitude = 8000;
constexpr int kCdBytes = 176400;            // one second of 44100 Hz 16-bit stereo
constexpr int kCodecFrameBytes = 2048 * 4;  // one wmav2 frame at 44100 Hz, decoded

// A tone on the first channel; the others stay silent, so a channel swap or a byte slip shows.
QByteArray tone(int frequency, int channels, double seconds) {
    const int samples = static_cast<int>(frequency * seconds);
    // Filled with zeros, which is what keeps the other channels silent: the loop below writes only
    // one sample of each frame.
    QByteArray pcm(samples * channels * 2, '\0');
    auto* out = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < samples; ++i) {
        const double v = kAmplitude * std::sin(2 * std::numbers::pi * kToneHz * i / frequency);
        // Samples are interleaved, so i * channels is the first channel of frame i. In stereo,
        // frame 3 starts at sample 6.
        out[i * channels] = qToLittleEndian(static_cast<qint16>(std::lround(v)));
    }
    return pcm;
}

// Puts a 44-byte PCM header in front of 16-bit samples. The pcm must already be interleaved and
// little-endian, as tone() makes it.
QByteArray wavFile(int frequency, int channels, const QByteArray& pcm) {
    QByteArray h;
    // The value is put into little-endian order before its raw bytes are appended, so the header
    // is the same on any host.
    auto u32 = [&h](quint32 v) {
        v = qToLittleEndian(v);
        h.append(reinterpret_cast<const char*>(&v), 4);
    };
    auto u16 = [&h](quint16 v) {
        v = qToLittleEndian(v);
        h.append(reinterpret_cast<const char*>(&v), 2);
    };
    h.append("RIFF");
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the fmt chunk, 8 for the
    // data chunk's head, then the samples.
    u32(static_cast<quint32>(36 + pcm.size()));
    h.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(static_cast<quint16>(channels));
    u32(static_cast<quint32>(frequency));
    // Bytes per second at two bytes a sample: 44100 for mono at 22050 Hz, 192000 for stereo at
    // 48000 Hz.
    u32(static_cast<quint32>(frequency * channels * 2));
    u16(static_cast<quint16>(channels * 2));
    u16(16);
    h.append("data");
    u32(static_cast<quint32>(pcm.size()));
    return h + pcm;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so comparing it with contents that are not empty
// fails the test.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes in pieces of 20000 and 3 bytes, so nearly every call cuts a sample frame in two.
bool writeInOddPieces(WmaEncoder& enc, const QByteArray& pcm) {
    qsizetype pos = 0;
    bool big = true;
    while (pos < pcm.size()) {
        // 20000 bytes are 5000 whole stereo frames, but the 3 after them are not one: the next big
        // piece starts at byte 20003, three bytes into a frame. The minimum cuts the last piece to
        // what is left.
        const qsizetype n = std::min<qsizetype>(big ? 20000 : 3, pcm.size() - pos);
        if (!enc.write(pcm.constData() + pos, n)) {
            return false;
        }
        pos += n;
        big = !big;
    }
    return true;
}

// Everything the decoder gives, in reads of an odd number of sample frames.
QByteArray decodeAll(FileDecoder& dec, bool* ok) {
    QByteArray all;
    // Room for 2501 stereo frames of four bytes, 10004 bytes a read at most.
    std::vector<char> buf(4 * 2501);
    *ok = true;
    for (;;) {
        // A negative count is a failure and zero is the end. After a failure the caller still gets
        // the bytes decoded before it, so it must look at ok, which may not be null.
        const int n = dec.read(buf.data(), static_cast<int>(buf.size()));
        if (n < 0) {
            *ok = false;
            return all;
        }
        if (n == 0) {
            return all;
        }
        all.append(buf.data(), n);
    }
}

// Root mean square of one channel of decoded 44100 Hz stereo, over its middle second, away
// from the codec's start and end.
double channelRms(const QByteArray& stereo, int channel) {
    const auto* s = reinterpret_cast<const qint16*>(stereo.constData());
    const qsizetype frames = stereo.size() / 4;
    // One second is 44100 frames, half on each side of the middle. Three seconds are 132300
    // frames, so the window runs from frame 44100 up to 88200.
    const qsizetype from = frames / 2 - 22050;
    const qsizetype to = frames / 2 + 22050;
    // With less than a second of sound there is no full window. A real RMS is never negative, so
    // -1 fails the checks on the left channel.
    if (from < 0) {
        return -1;
    }
    double sum = 0;
    for (qsizetype i = from; i < to; ++i) {
        const double v = qFromLittleEndian(s[i * 2 + channel]);
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

struct Tag {
    const char* name;    // as the encoder is given it
    const char* probed;  // as ffprobe reports it
    const char* value;
};

// The encoder's names and ffprobe's differ for some tags, such as Author and artist, so both are
// kept. The title has letters outside ASCII, which shows whether text survives as UTF-8. No value
// is empty, because an empty string stands for a tag not found when the file is probed.
const Tag kTags[] = {
    {"Title", "title", "Überlänge – Ωmega"},
    {"Author", "artist", "The Generated Tones"},
    {"WM/AlbumTitle", "album", "Sine Waves"},
    {"Description", "comment", "440 Hz on the left"},
    {"Rating", "rating", "5"},
    {"Copyright", "copyright", "Nobody"},
    {"WM/Genre", "genre", "Test Signal"},
    {"WM/Year", "WM/Year", "1999"},
};

}  // namespace

class TestWmaEncoder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void ratesAreAllAccepted();
    void taggedFileReadsBack_data();
    void taggedFileReadsBack();
    void tagsEnd_data();
    void tagsEnd();
    void openErrors_data();
    void openErrors();
    void decodesToCdFormat_data();
    void decodesToCdFormat();
    void decoderErrors_data();
    void decoderErrors();

private:
    QString path(const QString& name) const { return dir.filePath(name); }
    QString encodeTone(const QString& name);

    // Removed with its files when the test object goes. It must outlive the rows made in the data
    // functions, which hold paths into it.
    QTemporaryDir dir;
};

void TestWmaEncoder::initTestCase() {
    QVERIFY(dir.isValid());
    // A skip here, in initTestCase, makes Qt Test skip all the other tests too.
    if (WmaEncoder::rates(44100, 2).empty()) {
        QSKIP("this FFmpeg has no wmav2 encoder");
    }
}

// A plain three-second tone at 128 kbit/s, for the decoder.
QString TestWmaEncoder::encodeTone(const QString& name) {
    int error = -1;
    // The false means no tags will come, so the header is written at open; the true lets the
    // encoder replace a file of that name.
    auto enc = WmaEncoder::open(path(name), 44100, 2, 128000, false, true, &error);
    const QByteArray pcm = tone(44100, 2, 3.0);
    // The order matters: nothing is called on a null encoder, and the path is returned only once
    // close has succeeded. The empty string returned otherwise fails the test that decodes the
    // file.
    if (!enc || !enc->write(pcm.constData(), pcm.size()) || !enc->close()) {
        return {};
    }
    return path(name);
}

void TestWmaEncoder::ratesAreAllAccepted() {
    const std::vector<std::uint32_t> rates = WmaEncoder::rates(44100, 2);
    QVERIFY(!rates.empty());
    // Looks for a neighbour pair where the first is less than or equal to the second. Finding none
    // means the rates fall strictly, without duplicates: 192000, 128000 passes, 128000, 128000
    // does not.
    QVERIFY(std::adjacent_find(rates.begin(), rates.end(), std::less_equal<>()) == rates.end());
    // The other tests encode at these two rates, so they must be on offer.
    QVERIFY(std::find(rates.begin(), rates.end(), 128000u) != rates.end());
    QVERIFY(std::find(rates.begin(), rates.end(), 192000u) != rates.end());

    const QByteArray pcm = tone(44100, 2, 0.25);
    for (std::uint32_t rate : rates) {
        int error = -1;
        // Each rate writes to the same name, so from the second pass on open has to replace the
        // file before it.
        auto enc =
            WmaEncoder::open(path(QStringLiteral("rate.wma")), 44100, 2, rate, false, true, &error);
        QVERIFY2(enc, qPrintable(u"rate %1, error %2"_s.arg(rate).arg(error)));
        QVERIFY(enc->write(pcm.constData(), pcm.size()));
        QVERIFY2(enc->close(), qPrintable(u"rate %1"_s.arg(rate)));
    }
}

void TestWmaEncoder::taggedFileReadsBack_data() {
    QTest::addColumn<uint>("bitrate");
    QTest::newRow("128 kbit/s") << 128000u;
    // From here up, superframes no longer fit the ASF muxer's default packet.
    QTest::newRow("192 kbit/s") << 192000u;
}

void TestWmaEncoder::taggedFileReadsBack() {
    QFETCH(uint, bitrate);
    const QString file = path(u"tagged%1.wma"_s.arg(bitrate));
    int error = -1;
    auto enc = WmaEncoder::open(file, 44100, 2, bitrate, true, true, &error);
    QVERIFY(enc);
    QCOMPARE(error, int(EngineError::Ok));
    for (const Tag& t : kTags) {
        QVERIFY2(enc->setTag(QString::fromUtf8(t.name), QString::fromUtf8(t.value)), t.name);
    }
    // An empty name ends the tags. Any tag set after this would be refused, as tagsEnd checks.
    QVERIFY(enc->setTag(QString(), QString()));
    QVERIFY(writeInOddPieces(*enc, tone(44100, 2, 3.0)));
    QVERIFY(enc->close());
    QVERIFY(enc->close());  // a second close changes nothing

    // Decoded, the tone is still on the left only and at its level: a sample frame cut
    // between two writes and not joined again would turn the rest of the file into noise.
    auto dec = FileDecoder::open(file, &error);
    QVERIFY(dec);
    bool ok = false;
    const QByteArray decoded = decodeAll(*dec, &ok);
    QVERIFY(ok);
    // About 5657. The left channel may be off by a tenth, 5091 to 6223, and the right must stay
    // below a twentieth, about 283, which leaves room for coding noise.
    const double expected = kAmplitude / std::sqrt(2.0);
    QVERIFY2(std::abs(channelRms(decoded, 0) - expected) < expected * 0.1,
             qPrintable(QString::number(channelRms(decoded, 0))));
    QVERIFY2(channelRms(decoded, 1) < expected * 0.05,
             qPrintable(QString::number(channelRms(decoded, 1))));

    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    // The decoder checks above have already run, so this skips only what needs ffprobe, though the
    // row is then reported as skipped.
    if (ffprobe.isEmpty()) {
        QSKIP("ffprobe is not installed");
    }
    QProcess probe;
    probe.start(ffprobe, {u"-v"_s, u"error"_s, u"-show_streams"_s, u"-show_format"_s, u"-of"_s,
                          u"json"_s, file});
    // -1 waits without a time limit of its own.
    QVERIFY(probe.waitForFinished(-1));
    QCOMPARE(probe.exitCode(), 0);
    const QJsonObject root = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    const QJsonArray streams = root[u"streams"_s].toArray();
    QCOMPARE(streams.size(), 1);
    const QJsonObject stream = streams[0].toObject();
    const QJsonObject format = root[u"format"_s].toObject();
    QCOMPARE(stream[u"codec_name"_s].toString(), u"wmav2"_s);
    // ffprobe writes the sample rate, duration and bit rate as JSON strings but the channel count
    // as a number, hence the different conversions.
    QCOMPARE(stream[u"sample_rate"_s].toString(), u"44100"_s);
    QCOMPARE(stream[u"channels"_s].toInt(), 2);
    const double duration = format[u"duration"_s].toString().toDouble();
    QVERIFY2(std::abs(duration - 3.0) <= 0.1, qPrintable(QString::number(duration)));
    // The file's own size over its duration: padding or wasted packets would show here.
    const double bitRate = format[u"bit_rate"_s].toString().toDouble();
    // At 128000 this allows 96000 to 160000, so the container's own bytes and the tags fit in.
    QVERIFY2(std::abs(bitRate - bitrate) <= bitrate * 0.25, qPrintable(QString::number(bitRate)));

    const QJsonObject tags = format[u"tags"_s].toObject();
    for (const Tag& t : kTags) {
        QString found;
        // Looking a key up in a QJsonObject minds upper and lower case, so the keys are walked and
        // compared without it.
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            if (it.key().compare(QString::fromUtf8(t.probed), Qt::CaseInsensitive) == 0) {
                found = it.value().toString();
            }
        }
        QVERIFY2(found == QString::fromUtf8(t.value), t.name);
    }
}

// endByWrite counts only when tagsFirst is set, so there is no row for a write without tags.
void TestWmaEncoder::tagsEnd_data() {
    QTest::addColumn<bool>("tagsFirst");
    QTest::addColumn<bool>("endByWrite");
    QTest::newRow("ended by an empty tag") << true << false;
    QTest::newRow("ended by the first write") << true << true;
    QTest::newRow("header written at open") << false << false;
}

void TestWmaEncoder::tagsEnd() {
    QFETCH(bool, tagsFirst);
    QFETCH(bool, endByWrite);
    int error = -1;
    auto enc = WmaEncoder::open(path(QStringLiteral("tags.wma")), 44100, 2, 128000, tagsFirst, true,
                                &error);
    QVERIFY(enc);
    if (tagsFirst) {
        QVERIFY(enc->setTag(QStringLiteral("Title"), u"before"_s));
        if (endByWrite) {
            const QByteArray pcm = tone(44100, 2, 0.1);
            QVERIFY(enc->write(pcm.constData(), pcm.size()));
        } else {
            QVERIFY(enc->setTag(QString(), QString()));
        }
    }
    // By now the tags are over in all three rows, so a late one must be refused. The refusal must
    // not spoil the file: close still has to succeed.
    QVERIFY(!enc->setTag(QStringLiteral("Title"), u"after"_s));
    QVERIFY(enc->close());
}

void TestWmaEncoder::openErrors_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("there");  // what stands at the name before: "", file, link
    QTest::addColumn<bool>("replace");
    QTest::addColumn<uint>("bitrate");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("said");  // {path}: the file's path
    QTest::newRow("missing folder")
        << u"no such folder/x.wma"_s << QString() << true << 128000u << int(EngineError::Create)
        << u"Cannot write \"{path}\": No such file or directory."_s;
    QTest::newRow("refused rate") << u"slow.wma"_s << QString() << true << 1000u
                                  << int(EngineError::Format)
                                  << u"The WMA encoder does not take 1000 bit/s."_s;
    // Never through a link: the file it points to stays as it was.
    QTest::newRow("a link at the name")
        << u"link.wma"_s << u"link"_s << true << 128000u << int(EngineError::Create)
        << u"Cannot write \"{path}\": it is a symbolic link."_s;
    // The only row with replace off. The link above is refused even with it on.
    QTest::newRow("a file there, not to be replaced")
        << u"kept.wma"_s << u"file"_s << false << 128000u << int(EngineError::Create)
        << u"Cannot write \"{path}\": a file of that name is already there, and it is kept."_s;
}

void TestWmaEncoder::openErrors() {
    QFETCH(QString, name);
    QFETCH(QString, there);
    QFETCH(bool, replace);
    QFETCH(uint, bitrate);
    QFETCH(int, error);
    QFETCH(QString, said);
    const QString file = path(name);
    const QString other = path(QStringLiteral("other.txt"));
    const QByteArray kept = "not the encoder's";
    if (there == QLatin1String("file"))
        QVERIFY(writeFile(file, kept));
    if (there == QLatin1String("link")) {
        // The target gets its contents before the link is made, so a later change to it can only
        // come from open.
        QVERIFY(writeFile(other, kept));
        QVERIFY(QFile::link(other, file));
    }
    int got = -1;
    QString message;
    // Open must return null and give both the code and the message through its pointers.
    QVERIFY(!WmaEncoder::open(file, 44100, 2, bitrate, false, replace, &got, &message));
    QCOMPARE(got, error);
    QCOMPARE(message, said.replace(QLatin1String("{path}"), file));
    // Refusing is not enough: what stood at the name, or behind the link, must still hold its old
    // bytes.
    if (there == QLatin1String("file"))
        QCOMPARE(readFile(file), kept);
    if (there == QLatin1String("link"))
        QCOMPARE(readFile(other), kept);
}

void TestWmaEncoder::decodesToCdFormat_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("slack");          // bytes the length may be off by
    QTest::addColumn<double>("rightShare");  // right channel level over the left one

    // The codec works in whole frames, so the length may be off by one of them, 8192 bytes.
    QTest::newRow("wma") << encodeTone(QStringLiteral("tone.wma")) << kCodecFrameBytes << 0.0;
    const QString mono = path(QStringLiteral("mono22050.wav"));
    const QString stereo = path(QStringLiteral("stereo48000.wav"));
    // The mono tone should come out equally loud on both channels, hence its share of 1.0 below;
    // the stereo file's right channel is silent, hence 0.0.
    QVERIFY(writeFile(mono, wavFile(22050, 1, tone(22050, 1, 3.0))));
    QVERIFY(writeFile(stereo, wavFile(48000, 2, tone(48000, 2, 3.0))));
    // One sample frame either way for the resampler's rounding.
    QTest::newRow("mono 22050 Hz wav") << mono << 4 << 1.0;
    QTest::newRow("stereo 48000 Hz wav") << stereo << 4 << 0.0;
}

void TestWmaEncoder::decodesToCdFormat() {
    QFETCH(QString, file);
    QFETCH(int, slack);
    QFETCH(double, rightShare);
    QVERIFY(!file.isEmpty());
    int error = -1;
    auto dec = FileDecoder::open(file, &error);
    QVERIFY(dec);
    QCOMPARE(error, int(EngineError::Ok));
    // 529200 bytes. The length the decoder announces and the bytes it really gives are each held
    // to this, with the same slack.
    const qint64 expected = 3 * kCdBytes;
    QCOMPARE(dec->lengthBytes() % 4, 0);
    QVERIFY2(std::abs(dec->lengthBytes() - expected) <= slack,
             qPrintable(QString::number(dec->lengthBytes())));

    bool ok = false;
    const QByteArray decoded = decodeAll(*dec, &ok);
    QVERIFY(ok);
    QVERIFY2(std::abs(decoded.size() - expected) <= slack,
             qPrintable(QString::number(decoded.size())));
    char more[64];
    // Reading again after the end must give zero once more, not an error.
    QCOMPARE(dec->read(more, sizeof more), 0);

    // The tone comes out at 44100 Hz: a wrong rate or channel order moves or loses it.
    const double left = channelRms(decoded, 0);
    // Half the tone's RMS, about 2828. It also keeps the division below away from zero and from
    // the -1 of a file that is too short.
    QVERIFY2(left > kAmplitude / std::sqrt(2.0) * 0.5, qPrintable(QString::number(left)));
    const double right = channelRms(decoded, 1);
    QVERIFY2(std::abs(right / left - rightShare) < 0.05, qPrintable(QString::number(right)));
}

void TestWmaEncoder::decoderErrors_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("error");
    const QString text = path(QStringLiteral("notes.txt"));
    // 1320 bytes that can be opened but hold no sound, so the error must be about the format,
    // while the missing file fails at opening.
    QVERIFY(writeFile(text, QByteArray("Track 1: tone\nTrack 2: more tone\n").repeated(40)));
    QTest::newRow("text file") << text << int(EngineError::Format);
    QTest::newRow("missing file") << path(QStringLiteral("missing.wav"))
                                  << int(EngineError::FileOpen);
}

void TestWmaEncoder::decoderErrors() {
    QFETCH(QString, file);
    QFETCH(int, error);
    int got = -1;
    QVERIFY(!FileDecoder::open(file, &got));
    QCOMPARE(got, error);
}

// Runs with a QCoreApplication, so no display is needed. The .moc include below has to stay, since
// the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestWmaEncoder)
#include "tst_wmaencoder.moc"
