// MP3, Ogg Vorbis and WMA: the command lines, the error log, and real files made through
// Debian's lame and oggenc and FFmpeg's WMA encoder, checked with ffprobe.

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "cdrig.h"
#include "discmaker.h"
#include "encoders.h"
#include "ffprobe.h"
#include "frmripp.h"
#include "imagedrive.h"
#include "processes.h"
#include "ripstream.h"
#include "startup.h"
#include "tracklist.h"
#include "wavwriter.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

// Checks the encoders at three levels: pure text functions, single tracks through Converter or the
// WMA writer, and whole rips through the rip job. Single-track tests take a rig from imageRig and
// call the writer directly; whole rips go through ripAll, whose hook lets a test act just before a
// given track. Each test gets a fresh temporary folder, and the PATH is shared state: tests change
// it to hide an encoder or put a script in its place, and cleanup restores it. Files are judged by
// ffprobe's figures and failures by the recorded message boxes.
class TestEncoders : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void errorTexts_data();
    void errorTexts();
    void commandLines_data();
    void commandLines();
    void logLine();
    void anUnwritableLogIsLetGo();
    void kbpsTexts_data();
    void kbpsTexts();
    void mp3AndOgg_data();
    void mp3AndOgg();
    void anAwkwardFolderGetsTheRightFile();
    void stopLeavesAShorterValidFile();
    void aMissingEncoderIsReportedAndTheNextTrackRips();
    void aMissingEncoderIsToldOncePerRip();
    void aFailingEncoderIsReported();
    void backgroundEncodersMakeTheSameFiles_data();
    void backgroundEncodersMakeTheSameFiles();
    void aBackgroundEncoderThatFailsIsNotCounted();
    void stopWithEncodersInBackground();
    void stopWhileTheLastEncoderFinishes();
    void wmaRateList();
    void wmaFile_data();
    void wmaFile();
    void wmaIntoAMissingFolder();
    void wmaStopped();

private:
    std::unique_ptr<CdRig> imageRig();
    // Installs a stand-in for `name` on a PATH of its own that runs `script`.
    void standIn(const QString& name, const QByteArray& script);

    std::unique_ptr<QTemporaryDir> m_dir;
    // The PATH as it was when the test began. cleanup puts it back, and one test restores it
    // halfway through.
    QByteArray m_path;
};

namespace {

// The length of each generated track, and so the duration a complete file must show.
constexpr double kTrackSeconds = 6.0;

// ffprobe writes these numbers as JSON strings, so they are parsed from text. A missing key gives
// 0, which falls outside the ranges the tests accept.
double number(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString().toDouble();
}

// Ticks every track of the rig's disc and rips them as MP3 (format 3) or Ogg (format 4)
// at the chosen rates into `folder` through the rip job.
void ripAll(CdRig& rig, int format, const QString& folder, bool background,
            const std::function<void(FrmRipp&, std::int32_t)>& beforeTrack = {}) {
    LoadTrackList(rig.ctx());
    for (int row = 0; row < rig.ui.lsTracks->topLevelItemCount(); ++row)
        rig.ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);
    rig.ui.optExtractMode[std::size_t(format)]->setChecked(true);
    rig.ui.optMP3CBR->setChecked(true);
    rig.ui.optOGGCBR->setChecked(true);
    rig.ui.txtExtractPath->setText(folder);
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    FrmRipp* window = nullptr;
    // With a hook, the real converter is wrapped so that the hook runs first. The track arrives as
    // text counted from 0, so "1" is the disc's second track.
    if (beforeTrack) {
        auto converter = writers.converter;
        // The real converter is captured by value because the local one ends with this block,
        // while the wrapper is called later from the job. `window` is captured by reference, as it
        // is still null here.
        writers.converter = [&, converter](const QString& origfile, const QString& key,
                                           const QString& rate, const QString& outfile, bool iscd,
                                           PendingEncode* pending) {
            beforeTrack(*window, std::int32_t(origfile.toInt()));
            return converter(origfile, key, rate, outfile, iscd, pending);
        };
    }
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    // Must be set before the job runs, since the hook dereferences it when the first track starts.
    window = &frmRipp;
    frmRipp.setEncodersInBackground(background);
    frmRipp.Form_Load();
    // Returns when the rip has ended and its boxes have been shown, so callers can check the files
    // straight after ripAll.
    frmRipp.tmrRipp_Timer();
}

// The WMA writer at 128 kbit/s into the folder and with the tags the controls name, as a rip
// started now would ask.
bool ripWma(CdRig& rig, int track) {
    // The folder and tags are read from the controls at the time of the call, so a test sets the
    // controls first. Tracks count from 0 and file names from 1: track 1 becomes TRACK2.WMA.
    const RipRequest request = ReadRipRequest(rig.ui, rig.state);
    return ExtractAudioTrackToWMA(
        rig.ctx(), TrackFileName(OutputFolder(request.folder), track + 1, QStringLiteral(".WMA")),
        track, 128000, request.wmaTagsToWrite());
}

}  // namespace

void TestEncoders::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    // Read before the test body runs, so it cannot pick up a change the test makes itself.
    m_path = qgetenv("PATH");
}

void TestEncoders::cleanup() {
    // Runs after a failed or skipped test too, so a hidden or replaced encoder does not carry over
    // into the next one.
    qputenv("PATH", m_path);
}

// A disc image of generated music: two tracks of six seconds.
std::unique_ptr<CdRig> TestEncoders::imageRig() {
    DiscPlan plan;
    plan.tracks.resize(2);
    for (DiscTrack& track : plan.tracks)
        track.sectors = DiscMaker::sectorsForSeconds(kTrackSeconds);
    DiscFiles files;
    QString error;
    // QVERIFY returns without a value and so cannot be used in a function that returns a rig. An
    // image that cannot be written ends the program instead.
    if (!DiscMaker::write(m_dir->filePath(QStringLiteral("image")), plan, &files, &error))
        qFatal("%s", qPrintable(error));
    std::vector<std::unique_ptr<DriveBackend>> backends;
    backends.push_back(ImageDrive::open(files.cue, &error));
    auto rig = std::make_unique<CdRig>(std::move(backends));
    // Fills the eight tag names the WMA writer works from. The list must hold at least eight
    // entries, as they are taken by index.
    const QStringList names = kWMATagList.split(u',');
    for (int i = 0; i < 8; ++i)
        rig->state.WMATagNames[std::size_t(i)] = names[i];
    // The default output folder, so WMA files land in the temporary directory unless a test names
    // another.
    rig->ui.txtExtractPath->setText(m_dir->path());
    return rig;
}

void TestEncoders::errorTexts_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << u"All is OK"_s;
    QTest::newRow("8") << 8 << u"BASS_Init Has Not Been Successfully Called"_s;
    QTest::newRow("12") << 12 << u"No CD in drive"_s;
    QTest::newRow("38") << 38 << u"The channel is a 'decoding channel'"_s;
    QTest::newRow("-1") << -1 << u"Some Other Mystery Error"_s;
    // These codes give an empty text. The mystery text belongs to -1 alone among the rows: 99 and
    // -2 do not fall back to it.
    for (int code : {10, 11, 15, 26, 28, 30, 36, 39, 99, -2})
        QTest::addRow("%d has no words", code) << code << u""_s;
}

void TestEncoders::errorTexts() {
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(BassErrorText(code), text);
}

void TestEncoders::commandLines_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("outfile");
    QTest::addColumn<QString>("line");
    // The key chooses both encoder and rate mode: MP3C gives -b, MP3V --abr, OGGV -b and OGGC
    // --managed -b. The lone '-' makes the encoder read the audio from its standard input.
    QTest::newRow("MP3C 320") << u"MP3C"_s << u"320"_s << u"/o/TRACK1.mp3"_s
                              << u"lame.exe -b 320 - \"/o/TRACK1.mp3\""_s;
    QTest::newRow("MP3V 192") << u"MP3V"_s << u"192"_s << u"/o/My Music/TRACK2.mp3"_s
                              << u"lame.exe --abr 192 - \"/o/My Music/TRACK2.mp3\""_s;
    QTest::newRow("OGGV 128") << u"OGGV"_s << u"128"_s << u"/o/TRACK3.ogg"_s
                              << u"oggenc.exe -b 128 -  -o \"/o/TRACK3.ogg\""_s;
    QTest::newRow("OGGC 192") << u"OGGC"_s << u"192"_s << u"/o/TRACK4.ogg"_s
                              << u"oggenc.exe --managed -b 192 -  -o \"/o/TRACK4.ogg\""_s;
    QTest::newRow("a quote is written twice") << u"MP3C"_s << u"128"_s << u"/o/a\"b/TRACK1.mp3"_s
                                              << u"lame.exe -b 128 - \"/o/a\"\"b/TRACK1.mp3\""_s;
    // Keys are matched with their case, so "mp3c" is unknown and gives an empty line.
    QTest::newRow("unknown key") << u"mp3c"_s << u"128"_s << u"/o/x.mp3"_s << u""_s;
}

void TestEncoders::commandLines() {
    QFETCH(QString, key);
    QFETCH(QString, rate);
    QFETCH(QString, outfile);
    QFETCH(QString, line);
    QCOMPARE(EncoderCommandLine(key, rate, outfile), line);
}

// The log's folder is made when it is missing (the user's state folder may not be there yet).
void TestEncoders::logLine() {
    const QString log = m_dir->filePath(QStringLiteral("state/velmora/Errors.log"));
    AppendErrorLog(log, 8, QStringLiteral("4"));
    AppendErrorLog(log, 12, QStringLiteral("0"));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The date depends on the user's locale, so it is formed the same way here and escaped below:
    // a short date may hold dots, which a regular expression would take for any character.
    const QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    // The pattern is anchored at both ends, so the file must hold exactly these two CRLF lines in
    // this order. That shows the second call appended and did not overwrite.
    const QRegularExpression line(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d ") + QRegularExpression::escape(date) +
        QStringLiteral(" BASS_Init Has Not Been Successfully Called 8 occured when Brenlow tried "
                       "to play/convert: 4\r\n\\d\\d:\\d\\d:\\d\\d ") +
        QRegularExpression::escape(date) +
        QStringLiteral(" No CD in drive 12 occured when Brenlow tried to play/convert: 0\r\n$"));
    QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
}

namespace {
// Kept outside the class because a Qt message handler is a plain function pointer and cannot
// capture anything.
QStringList g_warnings;
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg)
        g_warnings << text;
}
}  // namespace

// A log that cannot be written (a file stands where its folder should be) is let go, and said
// once on standard error, not once a track.
void TestEncoders::anUnwritableLogIsLetGo() {
    const QString blocked = m_dir->filePath(QStringLiteral("state"));
    // The temporary QFile makes an empty file and closes it at the end of the statement. With a
    // file at that path, no folder "state/velmora" can be made.
    QVERIFY(QFile(blocked).open(QIODevice::WriteOnly));
    const QString log = blocked + QStringLiteral("/velmora/Errors.log");
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    AppendErrorLog(log, 8, u"1"_s);
    AppendErrorLog(log, 8, u"2"_s);
    // Put back before the checks, since a failing check returns at once and would leave the
    // handler installed for later tests.
    qInstallMessageHandler(previous);
    QCOMPARE(g_warnings.size(), 1);
    QVERIFY2(g_warnings.front().contains(log), qPrintable(g_warnings.front()));
    // The file in the way must survive: the logger may not clear it aside to make its folder.
    QVERIFY(QFileInfo(blocked).isFile());
}

void TestEncoders::kbpsTexts_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("text");
    QTest::newRow("128000") << 128000 << u"128 Kbps"_s;
    QTest::newRow("1411200 grouped") << 1411200 << u"1,411 Kbps"_s;
    // The rate is divided by 1000 and a tie goes to the even number: 128500 is 128.5 and becomes
    // 128, not 129.
    QTest::newRow("halves go to even") << 128500 << u"128 Kbps"_s;
    QTest::newRow("at least one digit") << 400 << u"0 Kbps"_s;
}

void TestEncoders::kbpsTexts() {
    QFETCH(int, rate);
    QFETCH(QString, text);
    // The locale is passed in because grouping depends on it: the comma in "1,411" is the US form.
    QCOMPARE(KbpsText(std::uint32_t(rate), QLocale(QLocale::English, QLocale::UnitedStates)), text);
}

void TestEncoders::mp3AndOgg_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("codec");
    QTest::newRow("iPod Default") << u"MP3C"_s << u"128"_s << u"TRACK1.mp3"_s << u"mp3"_s;
    QTest::newRow("MP3 CBR 320") << u"MP3C"_s << u"320"_s << u"TRACK1.mp3"_s << u"mp3"_s;
    QTest::newRow("MP3 VBR 192") << u"MP3V"_s << u"192"_s << u"TRACK1.mp3"_s << u"mp3"_s;
    QTest::newRow("OGG managed 192") << u"OGGC"_s << u"192"_s << u"TRACK1.ogg"_s << u"vorbis"_s;
    QTest::newRow("OGG nominal 128") << u"OGGV"_s << u"128"_s << u"TRACK1.ogg"_s << u"vorbis"_s;
}

void TestEncoders::mp3AndOgg() {
    QFETCH(QString, key);
    QFETCH(QString, rate);
    QFETCH(QString, file);
    QFETCH(QString, codec);
    // Only the encoder this row needs is looked for, so the MP3 rows still run where oggenc is
    // missing.
    if (QStandardPaths::findExecutable(codec == QStringLiteral("mp3") ? u"lame"_s : u"oggenc"_s)
            .isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        QSKIP("lame, oggenc or ffprobe is not installed");
    auto rig = imageRig();
    const QString out = m_dir->filePath(file);
    // Called without a pending encode, so it returns after the encoder has finished and the file
    // can be probed at once. "0" is the disc's first track.
    QVERIFY(Converter(rig->ctx(), QStringLiteral("0"), key, rate, out, true, rig->paths.errorLog));
    QVERIFY(rig->boxes.shown().empty());

    const QJsonObject info = ffprobeInfo(out);
    QCOMPARE(info.value(QStringLiteral("codec_name")).toString(), codec);
    QCOMPARE(info.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("44100"));
    // Within one frame of the track (an MP3 frame is 26 ms, a Vorbis block at most 46 ms).
    QVERIFY2(qAbs(number(info, "duration") - kTrackSeconds) < 0.05,
             qPrintable(info.value(QStringLiteral("duration")).toString()));
    // Averaged and managed rates wander around their target, so 30 percent either way is accepted:
    // 128 passes from 89.6 to 166.4 kbit/s.
    const double kbps = number(info, "bit_rate") / 1000;
    QVERIFY2(kbps > rate.toDouble() * 0.7 && kbps < rate.toDouble() * 1.3,
             qPrintable(QString::number(kbps)));
    QVERIFY(!rig->state.StopRequested);
    // The engine is left freed, as after every such track.
    QCOMPARE(rig->engine->getVolume(), -1);
}

void TestEncoders::anAwkwardFolderGetsTheRightFile() {
    if (QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty())
        QSKIP("lame is not installed");
    auto rig = imageRig();
    // Quotes, a variable, backticks and a semicolon would all be changed or acted on by a shell.
    // The file appears under this exact name only if the path reaches the encoder unaltered.
    const QString folder = m_dir->filePath(QStringLiteral("a \"b\" $HOME `x`; c"));
    QVERIFY(QDir().mkdir(folder));
    const QString out = folder + QStringLiteral("/TRACK1.mp3");
    QVERIFY(Converter(rig->ctx(), QStringLiteral("1"), QStringLiteral("MP3C"),
                      QStringLiteral("128"), out, true, rig->paths.errorLog));
    // Six seconds at 128 kbit/s make about 96,000 bytes, so this limit tells real audio from a
    // file with little more than headers.
    QVERIFY(QFileInfo(out).size() > 10000);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{u"TRACK1.mp3"_s});
}

void TestEncoders::stopLeavesAShorterValidFile() {
    if (QStandardPaths::findExecutable(QStringLiteral("oggenc")).isEmpty())
        QSKIP("oggenc is not installed");
    auto rig = imageRig();
    const QString out = m_dir->filePath(QStringLiteral("TRACK1.ogg"));
    // Fires when Converter first lets events run, so the stop arrives during the conversion and
    // not ahead of it.
    QTimer::singleShot(0, [&] { rig->state.StopRequested = true; });
    QVERIFY(!Converter(rig->ctx(), QStringLiteral("0"), QStringLiteral("OGGV"),
                       QStringLiteral("128"), out, true, rig->paths.errorLog));
    // Converter itself clears the request. Left set, it would cut the next track as well.
    QVERIFY(!rig->state.StopRequested);
    const QJsonObject info = ffprobeInfo(out);
    QCOMPARE(info.value(QStringLiteral("codec_name")).toString(), QStringLiteral("vorbis"));
    // One block of 262144 bytes: about 1.5 s.
    QVERIFY2(number(info, "duration") > 1.0 && number(info, "duration") < 2.0,
             qPrintable(info.value(QStringLiteral("duration")).toString()));
}

void TestEncoders::aMissingEncoderIsReportedAndTheNextTrackRips() {
    if (QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty())
        QSKIP("lame is not installed");
    auto rig = imageRig();
    // The folder does not exist, so lame cannot be found even though it is installed. The test
    // requires it installed because the second half encodes with it.
    qputenv("PATH", m_dir->filePath(QStringLiteral("nothing here")).toUtf8());
    const QString first = m_dir->filePath(QStringLiteral("TRACK1.mp3"));
    QVERIFY(!Converter(rig->ctx(), QStringLiteral("0"), QStringLiteral("MP3C"),
                       QStringLiteral("128"), first, true, rig->paths.errorLog));
    QCOMPARE(rig->boxes.shown().size(), 1u);
    // Named as it is looked for here, not by the Windows name of the command line.
    QCOMPARE(rig->boxes.shown().front().text,
             u"The encoder \"lame\" was not found on the PATH.\nNo track of this rip can be "
             u"encoded without it."_s);
    QCOMPARE(rig->boxes.shown().front().icon, BoxIcon::Error);
    QVERIFY(!QFile::exists(first));

    // Nothing is rebuilt in between: the same rig must rip the next track after the failure.
    qputenv("PATH", m_path);
    const QString second = m_dir->filePath(QStringLiteral("TRACK2.mp3"));
    QVERIFY(Converter(rig->ctx(), QStringLiteral("1"), QStringLiteral("MP3C"),
                      QStringLiteral("128"), second, true, rig->paths.errorLog));
    QVERIFY(QFileInfo(second).size() > 10000);
}

// Every track of a rip needs the same encoder: one that is missing is told once, not once a
// track, and no track counts.
void TestEncoders::aMissingEncoderIsToldOncePerRip() {
    auto rig = imageRig();
    qputenv("PATH", m_dir->filePath(QStringLiteral("nothing here")).toUtf8());
    const QString folder = m_dir->filePath(QStringLiteral("out"));
    ripAll(*rig, 3, folder, true);
    QStringList texts;
    for (const MessageBox& box : rig->boxes.shown())
        texts << box.text;
    QCOMPARE(texts, QStringList({u"The encoder \"lame\" was not found on the PATH.\nNo track of "
                                 u"this rip can be encoded without it."_s,
                                 u"0 of 2 tracks were ripped to %1."_s.arg(folder)}));
    // Hidden files are listed too, because an encoder's working file has a name that starts with a
    // dot.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestEncoders::aFailingEncoderIsReported() {
    // The script fails by its exit status of 2, and its line on standard error is the text the
    // message box must pass on.
    standIn(QStringLiteral("oggenc"),
            "#!/bin/sh\ncat > /dev/null\necho 'oggenc: cannot encode this' >&2\nexit 2\n");
    auto rig = imageRig();
    const QString out = m_dir->filePath(QStringLiteral("TRACK1.ogg"));
    QVERIFY(!Converter(rig->ctx(), QStringLiteral("0"), QStringLiteral("OGGC"),
                       QStringLiteral("128"), out, true, rig->paths.errorLog));
    QCOMPARE(rig->boxes.shown().size(), 1u);
    QVERIFY2(rig->boxes.shown().front().text.contains(QLatin1String("cannot encode this")),
             qPrintable(rig->boxes.shown().front().text));
}

void TestEncoders::standIn(const QString& name, const QByteArray& script) {
    const QString bin = m_dir->filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile fake(bin + u'/' + name);
    QVERIFY(fake.open(QIODevice::WriteOnly));
    fake.write(script);
    // Closed before it is run: the script has to be completely on disk, and Linux refuses to
    // execute a file that is still open for writing.
    fake.close();
    fake.setPermissions(fake.permissions() | QFile::ExeOwner);
    qputenv("PATH", bin.toUtf8());
}

void TestEncoders::backgroundEncodersMakeTheSameFiles_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("extension");
    QTest::newRow("MP3 CBR") << 3 << u"mp3"_s;
    QTest::newRow("OGG managed") << 4 << u"ogg"_s;
}

// With the next track read while the last one's encoder finishes, every file is the same as
// one track after another, and complete when the message says so.
void TestEncoders::backgroundEncodersMakeTheSameFiles() {
    QFETCH(int, format);
    QFETCH(QString, extension);
    if (QStandardPaths::findExecutable(format == 3 ? u"lame"_s : u"oggenc"_s).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        QSKIP("lame, oggenc or ffprobe is not installed");
    // The measured lengths by mode, false for one after another and true for overlapping, each
    // holding tracks 1 and 2 in that order.
    std::map<bool, QList<double>> durations;
    for (const bool background : {false, true}) {
        auto rig = imageRig();
        const QString folder =
            m_dir->filePath(background ? QStringLiteral("overlap") : QStringLiteral("serial"));
        QStringList atMessage;
        // Measures the files while the box is open. Probing them after the rip would not show
        // whether the message came before the last encoder had finished.
        rig->boxes.setWhileOpen([&](const MessageBox&) {
            for (int n = 1; n <= 2; ++n) {
                const QString file = folder + QStringLiteral("/TRACK%1.").arg(n) + extension;
                atMessage << QString::number(number(ffprobeInfo(file), "duration"), 'f', 3);
                durations[background] << number(ffprobeInfo(file), "duration");
            }
        });
        ripAll(*rig, format, folder, background);
        QCOMPARE(rig->boxes.shown().size(), 1u);
        QCOMPARE(rig->boxes.shown().back().text, u"2 Tracks have been Ripped to "_s + folder);
        // Two entries mean the callback ran once, for one box and two tracks. Another box would
        // have added two more.
        QCOMPARE(atMessage.size(), 2);
        for (const QString& seconds : atMessage)
            QVERIFY2(qAbs(seconds.toDouble() - kTrackSeconds) < 0.05, qPrintable(seconds));
    }
    QCOMPARE(durations[true], durations[false]);
}

void TestEncoders::aBackgroundEncoderThatFailsIsNotCounted() {
    standIn(QStringLiteral("oggenc"),
            "#!/bin/sh\ncat > /dev/null\necho 'oggenc: cannot encode this' >&2\nexit 2\n");
    auto rig = imageRig();
    const QString folder = m_dir->filePath(QStringLiteral("out"));
    ripAll(*rig, 4, folder, true);
    const auto& shown = rig->boxes.shown();
    // One box for each failing track and then the summary. A missing encoder is told once for the
    // rip, but an encoder that runs and fails is reported every time.
    QCOMPARE(shown.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(shown[std::size_t(i)].text.contains(QLatin1String("cannot encode this")),
                 qPrintable(shown[std::size_t(i)].text));
        QCOMPARE(shown[std::size_t(i)].icon, BoxIcon::Error);
    }
    QCOMPARE(shown.back().text, u"0 of 2 tracks were ripped to %1."_s.arg(folder));
    // The main window's controls must be usable again even though no track succeeded.
    QVERIFY(rig->ui.frmMain->isEnabled());
}

// A stop while the second track is read: the first track's file, finished before, stays whole
// and counts; the track being read is cut and its encoder ended at once, leaving no file.
void TestEncoders::stopWithEncodersInBackground() {
    if (QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        QSKIP("lame or ffprobe is not installed");
    auto rig = imageRig();
    const QString folder = m_dir->filePath(QStringLiteral("out"));
    bool firstDone = false;
    ripAll(*rig, 3, folder, true, [&](FrmRipp& window, std::int32_t track) {
        if (track == 1) {
            // The start of the hidden working file's name for track 1, by which its encoder's
            // process is looked for.
            const QByteArray first =
                QFile::encodeName(folder + QStringLiteral("/.TRACK1.mp3.part-"));
            // Holds the second track back until the first one's encoder has gone. Without the wait
            // the stop could catch both encoders, and the count of one would depend on timing.
            firstDone = QTest::qWaitFor([&] { return !processRunning(first); }, 10000);
            // The stop button asks for confirmation, so the answer is laid ready before the click.
            rig->boxes.setNextAnswer(BoxAnswer::Yes);
            // The click is queued, so it lands once events run again while track 2 is being read,
            // not inside this hook before the reading starts.
            QTimer::singleShot(0, window.cmdStop, &QPushButton::click);
        }
    });
    QVERIFY(firstDone);
    QVERIFY2(qAbs(number(ffprobeInfo(folder + QStringLiteral("/TRACK1.mp3")), "duration") -
                  kTrackSeconds) < 0.05,
             "the first track is whole");
    // Hidden files are included, which shows that the second track left neither a finished file
    // nor a working one.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"TRACK1.mp3"_s});
    QCOMPARE(rig->boxes.shown().back().text,
             u"Ripping was stopped: 1 of 2 tracks was ripped to %1."_s.arg(folder));
}

// Stop pressed while the job waits for the last encoders: they are ended at once rather than
// waited for, and the stop does not linger to cut the next rip's first track.
void TestEncoders::stopWhileTheLastEncoderFinishes() {
    // Takes its audio, then takes its time over the track's file ("lame -b 128 - FILE"); its
    // file for no audio at all is written at once.
    standIn(QStringLiteral("lame"),
            "#!/bin/sh\n/bin/cat > /dev/null\ncase \"$4\" in *TRACK*) /bin/sleep 600 ;; esac\n"
            "echo done > \"$4\"\n");
    auto rig = imageRig();
    const QString folder = m_dir->filePath(QStringLiteral("out"));
    ripAll(*rig, 3, folder, true, [&](FrmRipp& window, std::int32_t track) {
        if (track == 1) {
            rig->boxes.setNextAnswer(BoxAnswer::Yes);
            // Well after the last track was read, while the encoders still work.
            QTimer::singleShot(500, window.cmdStop, &QPushButton::click);
        }
    });
    QStringList texts;
    for (const MessageBox& box : rig->boxes.shown())
        texts << box.text;
    // The confirmation and the closing message are the only boxes: encoders ended by the stop are
    // not reported as failures.
    QVERIFY2(texts.size() == 2, qPrintable(texts.join(QLatin1Char('|'))));
    QVERIFY2(texts.front().startsWith(QLatin1String("Are you sure")), qPrintable(texts.join(u'|')));
    QCOMPARE(texts.back(), u"Ripping was stopped: 0 of 2 tracks were ripped to %1."_s.arg(folder));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!rig->state.StopRequested);
    QVERIFY(!processRunning(QFile::encodeName(folder)));
}

void TestEncoders::wmaRateList() {
    CdRig rig;
    // Set before the list is filled, because the entries are worded in the default locale and "128
    // Kbps" is looked up as text below.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    LoadWMAEncoderRates(rig.ctx());
    QComboBox& list = *rig.ui.cmbWMAEncodingBitrate;
    // An FFmpeg built without the encoder is a valid setup, but it must be told with this exact
    // message before the rest is skipped.
    if (!rig.boxes.shown().empty()) {
        QCOMPARE(rig.boxes.shown().front().text,
                 QStringLiteral("Error: Can't find a codec\n\nError Code : 37"));
        QSKIP("No WMA encoder in this FFmpeg");
    }
    QVERIFY(list.count() >= 3);
    QCOMPARE(list.currentIndex(), 0);
    // Each entry shows the rounded text and carries the rate in bit/s as its data. The rates must
    // fall strictly, so none appears twice.
    for (int i = 0; i < list.count(); ++i) {
        const int rate = list.itemData(i).toInt();
        QCOMPARE(list.itemText(i), KbpsText(std::uint32_t(rate), QLocale()));
        if (i > 0)
            QVERIFY(rate < list.itemData(i - 1).toInt());
    }
    // 128 kbit/s must be on offer, being the rate the WMA file tests encode at.
    QVERIFY(list.findText(QStringLiteral("128 Kbps")) >= 0);
    QCOMPARE(list.itemData(list.findText(QStringLiteral("128 Kbps"))).toInt(), 128000);
}

void TestEncoders::wmaFile_data() {
    QTest::addColumn<bool>("tagsTicked");
    QTest::addColumn<int>("emptyBox");
    QTest::addColumn<QStringList>("tags");  // key=value, as ffprobe shows them, sorted
    // Each expected value is the text its box holds at the start. The order is the sorted one, as
    // the test sorts what it finds.
    QTest::newRow("eight tags") << true << -1 << QStringList{u"Author=Artist"_s,
                                                             u"Copyright=Copyright"_s,
                                                             u"Description=Description"_s,
                                                             u"Rating=Rating"_s,
                                                             u"Title=Title"_s,
                                                             u"WM/AlbumTitle=Album Title"_s,
                                                             u"WM/Genre=Genre"_s,
                                                             u"WM/Year=Year"_s};
    // Box 3 is Description. Emptying it must drop that one tag and leave the other seven in place.
    QTest::newRow("box 3 empty: seven")
        << true << 3
        << QStringList{u"Author=Artist"_s, u"Copyright=Copyright"_s,       u"Rating=Rating"_s,
                       u"Title=Title"_s,   u"WM/AlbumTitle=Album Title"_s, u"WM/Genre=Genre"_s,
                       u"WM/Year=Year"_s};
    QTest::newRow("not ticked: none") << false << -1 << QStringList{};
}

void TestEncoders::wmaFile() {
    QFETCH(bool, tagsTicked);
    QFETCH(int, emptyBox);
    QFETCH(QStringList, tags);
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        QSKIP("ffprobe is not installed");
    auto rig = imageRig();
    rig->ui.chkWMAFileTags->setChecked(tagsTicked);
    // -1 leaves all the boxes filled.
    if (emptyBox >= 0)
        rig->ui.txtWMATags[std::size_t(emptyBox)]->clear();
    // Rips the second track, so a mix-up between counting from 0 and from 1 would show in the file
    // name.
    QVERIFY(ripWma(*rig, 1));
    QVERIFY(rig->boxes.shown().empty());
    // The drive door and the window must both be free again once the writer returns.
    QVERIFY(!rig->engine->cdDoorIsLocked(0));
    QVERIFY(rig->window.isEnabled());

    const QJsonObject info = ffprobeInfo(m_dir->filePath(QStringLiteral("TRACK2.WMA")));
    QCOMPARE(info.value(QStringLiteral("codec_name")).toString(), QStringLiteral("wmav2"));
    QVERIFY2(qAbs(number(info, "duration") - kTrackSeconds) < 0.1,
             qPrintable(info.value(QStringLiteral("duration")).toString()));
    // ffprobe names a few ASF tags its own way; compare by value under either name.
    const QJsonObject found = info.value(QStringLiteral("tags")).toObject();
    // Rating has no entry, so the lookup gives an empty name that matches no real key, and the tag
    // is found under its own name alone.
    const QHash<QString, QString> ffprobeNames = {
        {u"Title"_s, u"title"_s},         {u"Author"_s, u"artist"_s},
        {u"Copyright"_s, u"copyright"_s}, {u"Description"_s, u"comment"_s},
        {u"WM/AlbumTitle"_s, u"album"_s}, {u"WM/Genre"_s, u"genre"_s},
        {u"WM/Year"_s, u"date"_s}};
    QStringList seen;
    for (const QString& name : {u"Title"_s, u"Author"_s, u"WM/AlbumTitle"_s, u"Description"_s,
                                u"Rating"_s, u"Copyright"_s, u"WM/Genre"_s, u"WM/Year"_s}) {
        QString value;
        for (auto it = found.begin(); it != found.end(); ++it) {
            if (it.key().compare(name, Qt::CaseInsensitive) == 0 ||
                it.key().compare(ffprobeNames.value(name), Qt::CaseInsensitive) == 0)
                value = it.value().toString();
        }
        // A tag that is not found adds nothing, so the list for the row without tags stays empty.
        if (!value.isEmpty())
            seen << name + u'=' + value;
    }
    seen.sort();
    QCOMPARE(seen, tags);
}

void TestEncoders::wmaIntoAMissingFolder() {
    auto rig = imageRig();
    // Neither folder level exists, and the WMA writer is expected to report that, not to make them
    // as the error log does for its own folder.
    rig->ui.txtExtractPath->setText(m_dir->filePath(QStringLiteral("missing/deeper")));
    QVERIFY(!ripWma(*rig, 0));
    QCOMPARE(rig->boxes.shown().size(), 1u);
    // The box carries the system's reason and the full path, then the error code.
    QCOMPARE(rig->boxes.shown().front().text,
             QStringLiteral("An error occured while opening output file.\nCannot write \"%1\": No "
                            "such file or directory.\n\nError Code : 33")
                 .arg(m_dir->filePath(QStringLiteral("missing/deeper/TRACK1.WMA"))));
    // A failure to open the output must undo what was set up before it: door unlocked, window
    // enabled and the track's stream stopped.
    QVERIFY(!rig->engine->cdDoorIsLocked(0));
    QVERIFY(rig->window.isEnabled());
    QCOMPARE(rig->engine->channelIsActive(rig->state.CurrentStream), int(ChannelStopped));
}

void TestEncoders::wmaStopped() {
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        QSKIP("ffprobe is not installed");
    auto rig = imageRig();
    int reads = 0;
    // Every read goes by the checksums' tap, on the writer's thread.
    RipStream::setTap([&](const char*, qsizetype) {
        if (++reads == 40)  // forty buffers: about 4.5 s of the six
            rig->state.StopRequested = true;
    });
    // The tap is static and refers to locals of this test, so it has to go on every way out,
    // including the early return of a failed check.
    const auto untap = qScopeGuard([] { RipStream::setTap({}); });
    // A stopped rip returns false although it leaves a playable file, and it takes back the stop
    // request itself.
    QVERIFY(!ripWma(*rig, 0));
    QVERIFY(!rig->state.StopRequested);
    const QJsonObject info = ffprobeInfo(m_dir->filePath(QStringLiteral("TRACK1.WMA")));
    QCOMPARE(info.value(QStringLiteral("codec_name")).toString(), QStringLiteral("wmav2"));
    // The lower bound shows that the audio read before the stop was kept, and the upper one, 5.5
    // s, that the track really was cut.
    QVERIFY2(number(info, "duration") > 2.0 && number(info, "duration") < kTrackSeconds - 0.5,
             qPrintable(info.value(QStringLiteral("duration")).toString()));
}

// The rigs and the rip window are widgets, so the tests run under a QApplication.
QTEST_MAIN(TestEncoders)
#include "tst_encoders.moc"
