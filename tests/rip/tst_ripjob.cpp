// The rip job and its window: which rows, which writer with which arguments, the Stop
// question, the count in the completion message.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "cdrig.h"
#include "desktopnotifier.h"
#include "frmripp.h"
#include "musicfolder.h"
#include "playback.h"
#include "positiontick.h"
#include "recordingdesktopnotifier.h"
#include "tracklist.h"
#include "wavwriter.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

class TestRipJob : public QObject {
    Q_OBJECT

private slots:
    void init();
    void ticketRowsBecomeFilesOfTheirTracks();
    void dispatchByFormat_data();
    void dispatchByFormat();
    void controlsChangedDuringTheRipChangeNothing();
    void stopDuringTheThirdOfFive();
    void stopBeforeTheTimerFires();
    void stopAnsweredNoChangesNothing();
    void theProgressBarMoves();
    void theWindow();
    void folderTexts_data();
    void folderTexts();
    void fileNames_data();
    void fileNames();
    void wmaTags_data();
    void wmaTags();
    void overallProgress_data();
    void overallProgress();
    void completionOffersTheFolder_data();
    void completionOffersTheFolder();
    void aPlaybackNotificationDuringTheRipPlaysNothing();
    void whatTheEndSays_data();
    void whatTheEndSays();
    void aStopQuestionLeftOpen_data();
    void aStopQuestionLeftOpen();
    void theOverallViewToTheEnd_data();
    void theOverallViewToTheEnd();
    void aFolderNothingOpens_data();
    void aFolderThatTakesNoFile_data();
    void aFolderThatTakesNoFile();
    void aFolderNothingOpens();

private:
    // Parent of the output folder and of anything else a case puts on disk; replaced by init, so
    // nothing should be kept in it across cases.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

// `tracks` tracks of 30 sectors (70560 bytes: several buffers each), listed, with the given
// rows (1-based) ticked, WAV chosen, the output folder a fresh one.
struct Rig : CdRig {
    // The text put in the output folder box. The folder itself is not made here: the window's
    // Form_Load does that, or a case that needs it earlier.
    QString folder;

    // The parentheses matter: they make `tracks` copies of 30, where braces would make a vector of
    // the two numbers. One track is then 30 * 2352 = 70560 bytes.
    Rig(const QString& base, int tracks, std::initializer_list<int> ticked)
        : Rig(base, std::vector<int>(std::size_t(tracks), 30), QList<int>(ticked)) {}

    // Tracks of the given lengths in sectors.
    Rig(const QString& base, const std::vector<int>& lengths, const QList<int>& ticked) {
        // The order is fixed: the disc must be in before LoadTrackList can list it, and the rows
        // must be listed before they can be ticked. A row beyond the disc's tracks has no item, so
        // the tick below would go through a null pointer.
        drive().insertAudioDisc(lengths);
        LoadTrackList(ctx());
        // Rows count from 1 as the user sees them, tree items from 0: row 5 is item 4.
        for (int row : ticked)
            ui.lsTracks->topLevelItem(row - 1)->setCheckState(0, Qt::Checked);
        ui.optExtractMode[1]->setChecked(true);
        folder = base + QStringLiteral("/Ripped");
        ui.txtExtractPath->setText(folder);
    }

    // Takes the last box shown, so it is right only once tmrRipp_Timer has returned. Questions
    // asked during the rip come earlier in the list and are read with front(). With no box shown
    // it gives an empty string, which makes the comparison fail instead of reading past the list.
    QString completion() const {
        return boxes.shown().empty() ? QString() : boxes.shown().back().text;
    }
};

// The tracks' files: the log and the CUE sheet every finished rip writes beside them are
// left out (tst_verify looks at those).
QStringList filesIn(const QString& folder) {
    // Sorted as text, not by number, so TRACK12.WAV comes before TRACK2.WAV; expected lists must
    // follow that order. A folder that does not exist gives an empty list.
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    names.removeIf([](const QString& name) {  // "rip.log", "rip (2).cue"...
        // Both the start and the ending must match, so an audio file whose name happens to begin
        // with "rip" is still listed.
        return name.startsWith(QLatin1String("rip")) &&
               (name.endsWith(QLatin1String(".log")) || name.endsWith(QLatin1String(".cue")));
    });
    return names;
}

}  // namespace

// Qt Test calls this before each test function and again before each data row. Assigning the new
// directory destroys the former one with its files, so a row never meets files of an earlier row,
// which would bring up questions about replacing them.
void TestRipJob::init() {
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestRipJob::ticketRowsBecomeFilesOfTheirTracks() {
    Rig rig(m_dir->path(), 12, {2, 5, 12});
    QStringList labels;
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    FrmRipp* window = nullptr;
    writers.wav = [&](const QString& folder, std::int32_t track) {
        labels << window->lblRip->text();
        return ExtractAudioTrackToWav(rig.ctx(), folder, track);
    };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    window = &frmRipp;
    frmRipp.Form_Load();
    QVERIFY(rig.state.RipInProgress);
    // Made only once the rip writes into it, not by the window's load.
    QVERIFY(!QFileInfo::exists(rig.folder));
    QCOMPARE(frmRipp.lblRippingPath->text(), u"Ripping Path:"_s + rig.folder);
    frmRipp.tmrRipp_Timer();

    QCOMPARE(labels, QStringList({u"Ripping Track Number:2"_s, u"Ripping Track Number:5"_s,
                                  u"Ripping Track Number:12"_s}));
    QCOMPARE(filesIn(rig.folder),
             QStringList({u"TRACK12.WAV"_s, u"TRACK2.WAV"_s, u"TRACK5.WAV"_s}));
    for (const auto& [file, track] :
         {std::pair{"TRACK2.WAV", 1}, {"TRACK5.WAV", 4}, {"TRACK12.WAV", 11}}) {
        QFile wav(rig.folder + u'/' + QLatin1String(file));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        QVERIFY(wav.readAll().mid(44) == rig.drive().expectedTrackData(track));
    }
    QCOMPARE(rig.completion(), u"3 Tracks have been Ripped to "_s + rig.folder);
    QCOMPARE(rig.boxes.shown().back().title, QStringLiteral("Ripping Completed"));
    QCOMPARE(rig.boxes.shown().back().icon, BoxIcon::Information);
    QVERIFY(!rig.state.RipInProgress);
    QVERIFY(frmRipp.result() == QDialog::Accepted);
}

// Each row is a choice of controls and the one writer call it must lead to, an empty text meaning
// no call. The leading 0 is the track counted from 0, which the converter receives as text
// together with the flag for a CD source. WMA rates are in bits per second (192000), the
// converter's in kilobits (320).
void TestRipJob::dispatchByFormat_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("cbr");
    QTest::addColumn<bool>("wmaRates");
    QTest::addColumn<QString>("call");
    // The rate must be 128 although the MP3 box stands on 320 Kbps in this same case, so this
    // format does not read the MP3 controls.
    QTest::newRow("iPod Default") << 0 << true << true
                                  << u"convert 0 MP3C 128 {folder}/TRACK1.mp3 cd"_s;
    QTest::newRow("WAV") << 1 << true << true << u"wav 0"_s;
    QTest::newRow("WMA") << 2 << true << true << u"wma 0 192000"_s;
    // With the rate box empty there is nothing to encode with: the track is left out, no writer is
    // called, and the message counts 0.
    QTest::newRow("WMA without rates: left out") << 2 << true << false << u""_s;
    QTest::newRow("MP3 CBR") << 3 << true << true << u"convert 0 MP3C 320 {folder}/TRACK1.mp3 cd"_s;
    QTest::newRow("MP3 VBR") << 3 << false << true
                             << u"convert 0 MP3V 192 {folder}/TRACK1.mp3 cd"_s;
    QTest::newRow("OGG CBR") << 4 << true << true << u"convert 0 OGGC 256 {folder}/TRACK1.ogg cd"_s;
    QTest::newRow("OGG VBR") << 4 << false << true << u"convert 0 OGGV 96 {folder}/TRACK1.ogg cd"_s;
    // FLAC and Opus at their defaults, and with every option changed.
    QTest::newRow("FLAC") << 5 << true << true << u"codec 0 {folder}/TRACK1.flac FLAC 5 plain"_s;
    QTest::newRow("FLAC level 8, verified")
        << 5 << false << true << u"codec 0 {folder}/TRACK1.flac FLAC 8 verify"_s;
    QTest::newRow("Opus") << 6 << true << true << u"codec 0 {folder}/TRACK1.opus Opus 160 music"_s;
    QTest::newRow("Opus 64, speech")
        << 6 << false << true << u"codec 0 {folder}/TRACK1.opus Opus 64 speech"_s;
    QTest::newRow("no format chosen") << -1 << true << true << u""_s;
}

void TestRipJob::dispatchByFormat() {
    QFETCH(int, format);
    QFETCH(bool, cbr);
    QFETCH(bool, wmaRates);
    QFETCH(QString, call);
    Rig rig(m_dir->path(), 1, {1});
    FrmMainUi& ui = rig.ui;
    QButtonGroup* formats = ui.optExtractMode[1]->group();
    formats->setExclusive(false);
    ui.optExtractMode[1]->setChecked(false);
    formats->setExclusive(true);
    if (format >= 0)
        ui.optExtractMode[format]->setChecked(true);
    (cbr ? ui.optMP3CBR : ui.optMP3VBR)->setChecked(true);
    (cbr ? ui.optOGGCBR : ui.optOGGVBR)->setChecked(true);
    if (!cbr) {
        ui.cmbFLACLevel->setCurrentIndex(8);
        ui.chkFLACVerify->setChecked(true);
        ui.cmbOpusBitrate->setCurrentText(QStringLiteral("64 Kbps"));
        ui.optOpusSpeech->setChecked(true);
    }
    ui.cmbMP3CBitrate->setCurrentIndex(0);  // 320 Kbps
    ui.cmbMP3VBitrate->setCurrentIndex(3);  // 192 Kbps
    ui.cmbOGGCBitrate->setCurrentIndex(2);  // 256 Kbps
    ui.cmbOGGVBitrate->setCurrentIndex(7);  // 96 Kbps
    if (wmaRates) {
        ui.cmbWMAEncodingBitrate->addItem(QStringLiteral("128 Kbps"), 128000);
        ui.cmbWMAEncodingBitrate->addItem(QStringLiteral("192 Kbps"), 192000);
        ui.cmbWMAEncodingBitrate->setCurrentIndex(1);
    }

    QStringList calls;
    RipWriters writers;
    writers.wav = [&](const QString&, std::int32_t track) {
        calls << QStringLiteral("wav %1").arg(track);
        return true;
    };
    writers.wma = [&](const QString&, std::int32_t track, std::int32_t rate,
                      const std::vector<WmaTag>&) {
        calls << QStringLiteral("wma %1 %2").arg(track).arg(rate);
        return true;
    };
    writers.converter = [&](const QString& origfile, const QString& key, const QString& rate,
                            const QString& outfile, bool iscd, PendingEncode*) {
        calls << QStringLiteral("convert %1 %2 %3 %4 %5")
                     .arg(origfile, key, rate, outfile, iscd ? u"cd"_s : u"file"_s);
        return true;
    };
    writers.codec = [&](const QString& path, std::int32_t track,
                        const TrackEncoderSettings& settings, PendingEncode*) {
        const bool flac = settings.format == TrackEncoderSettings::Format::Flac;
        calls << QStringLiteral("codec %1 %2 %3 %4 %5")
                     .arg(QString::number(track), path, trackEncoderName(settings.format),
                          QString::number(flac ? settings.flacLevel : settings.opusKbps),
                          flac ? (settings.flacVerify ? u"verify"_s : u"plain"_s)
                               : (settings.opusSpeech ? u"speech"_s : u"music"_s));
        return true;
    };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();

    call.replace(QLatin1String("{folder}"), rig.folder);
    QCOMPARE(calls, call.isEmpty() ? QStringList() : QStringList{call});
    // A rip that made nothing says so.
    QCOMPARE(rig.completion(), call.isEmpty()
                                   ? u"0 of 1 tracks were ripped to %1."_s.arg(rig.folder)
                                   : u"1 Tracks have been Ripped to "_s + rig.folder);
}

// Shows that the rip works from a copy of the settings. The first writer call changes folder,
// format, rate and tags in the main window; the second track must still be ripped with the values
// that stood when the window was loaded.
void TestRipJob::controlsChangedDuringTheRipChangeNothing() {
    Rig rig(m_dir->path(), 2, {1, 2});
    FrmMainUi& ui = rig.ui;
    ui.optExtractMode[2]->setChecked(true);
    ui.cmbWMAEncodingBitrate->addItem(QStringLiteral("128 Kbps"), 128000);
    ui.cmbWMAEncodingBitrate->addItem(QStringLiteral("192 Kbps"), 192000);
    ui.cmbWMAEncodingBitrate->setCurrentIndex(1);
    ui.chkWMAFileTags->setChecked(true);
    rig.state.WMATagNames[0] = QStringLiteral("Title");
    ui.txtWMATags[0]->setText(QStringLiteral("First"));
    for (std::size_t i = 1; i < ui.txtWMATags.size(); ++i)
        ui.txtWMATags[i]->clear();

    QStringList calls;
    RipWriters writers;
    // Shared by both writers, so that a rip which followed the switch to MP3 would be recorded as
    // a "convert" line and fail the comparison, rather than go unnoticed.
    const auto record = [&](const QString& call) {
        calls << call;
        // The user goes on with the main window while the first track is read.
        ui.txtExtractPath->setText(m_dir->path() + QStringLiteral("/Elsewhere"));
        ui.optExtractMode[3]->setChecked(true);
        ui.cmbWMAEncodingBitrate->setCurrentIndex(0);
        ui.txtWMATags[0]->setText(QStringLiteral("Second"));
        ui.chkWMAFileTags->setChecked(false);
        return true;
    };
    // The first argument is the full path of the output file, as the expected calls show, not just
    // its folder.
    writers.wma = [&](const QString& folder, std::int32_t track, std::int32_t rate,
                      const std::vector<WmaTag>& tags) {
        QStringList named;
        for (const WmaTag& tag : tags) {
            // Empty boxes still arrive as tags without text; skipping them leaves only Title, the
            // one box filled above.
            if (!tag.text.isEmpty())
                named << tag.name + u'=' + tag.text;
        }
        return record(QStringLiteral("wma %1 %2 %3 %4")
                          .arg(folder)
                          .arg(track)
                          .arg(rate)
                          .arg(named.join(u',')));
    };
    // Must never be reached: it is here to catch the second track being sent to the format chosen
    // in mid-rip.
    writers.converter = [&](const QString&, const QString& key, const QString&,
                            const QString& outfile, bool, PendingEncode*) {
        return record(QStringLiteral("convert %1 %2").arg(key, outfile));
    };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();

    QCOMPARE(
        calls,
        QStringList({QStringLiteral("wma %1/TRACK1.WMA 0 192000 Title=First").arg(rig.folder),
                     QStringLiteral("wma %1/TRACK2.WMA 1 192000 Title=First").arg(rig.folder)}));
    QCOMPARE(rig.completion(), u"2 Tracks have been Ripped to "_s + rig.folder);
}

void TestRipJob::stopDuringTheThirdOfFive() {
    Rig rig(m_dir->path(), 5, {1, 2, 3, 4, 5});
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    FrmRipp* window = nullptr;
    int started = 0;
    writers.wav = [&](const QString& folder, std::int32_t track) {
        if (++started == 3) {
            // The user presses Stop while the third track is read, and confirms.
            rig.boxes.setNextAnswer(BoxAnswer::Yes);
            QTimer::singleShot(0, window->cmdStop, &QPushButton::click);
        }
        return ExtractAudioTrackToWav(rig.ctx(), folder, track);
    };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    window = &frmRipp;
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();

    QCOMPARE(started, 3);
    QCOMPARE(filesIn(rig.folder), QStringList({u"TRACK1.WAV"_s, u"TRACK2.WAV"_s, u"TRACK3.WAV"_s}));
    QCOMPARE(QFileInfo(rig.folder + QStringLiteral("/TRACK3.WAV")).size(), 44 + 20000);
    QCOMPARE(rig.boxes.shown().front().title, QStringLiteral("Are you sure?"));
    QCOMPARE(rig.boxes.shown().front().text,
             QStringLiteral("Are you sure that you want to cancel the ripping process?"));
    QCOMPARE(rig.boxes.shown().front().buttons, BoxButtons::YesNo);
    QCOMPARE(rig.boxes.shown().back().title, u"Ripping Stopped"_s);
    QCOMPARE(rig.completion(),
             u"Ripping was stopped: 2 of 5 tracks were ripped to %1."_s.arg(rig.folder));
    QVERIFY(frmRipp.RipCancelled);
    QVERIFY(!rig.state.StopRequested);
}

void TestRipJob::stopBeforeTheTimerFires() {
    Rig rig(m_dir->path(), 2, {1, 2});
    int started = 0;
    RipWriters writers;
    writers.wav = [&](const QString&, std::int32_t) { return ++started, true; };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    frmRipp.Form_Load();
    rig.boxes.setNextAnswer(BoxAnswer::Yes);
    frmRipp.cmdStop->click();
    frmRipp.tmrRipp_Timer();
    QCOMPARE(started, 0);
    QCOMPARE(rig.completion(),
             u"Ripping was stopped: 0 of 2 tracks were ripped to %1."_s.arg(rig.folder));
}

void TestRipJob::stopAnsweredNoChangesNothing() {
    Rig rig(m_dir->path(), 3, {1, 2, 3});
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    FrmRipp* window = nullptr;
    writers.wav = [&](const QString& folder, std::int32_t track) {
        // Track 0 is the first row. The question is asked once, while that track is being read, so
        // both the rest of it and the two later tracks must survive the interruption.
        if (track == 0) {
            rig.boxes.setNextAnswer(BoxAnswer::No);
            QTimer::singleShot(0, window->cmdStop, &QPushButton::click);
        }
        return ExtractAudioTrackToWav(rig.ctx(), folder, track);
    };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    window = &frmRipp;
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();
    QCOMPARE(rig.boxes.shown().front().title, QStringLiteral("Are you sure?"));
    QCOMPARE(filesIn(rig.folder), QStringList({u"TRACK1.WAV"_s, u"TRACK2.WAV"_s, u"TRACK3.WAV"_s}));
    // The names alone would not show a track cut short; each file must have its full 44 + 70560 =
    // 70604 bytes.
    for (const QString& file : filesIn(rig.folder))
        QCOMPARE(QFileInfo(rig.folder + u'/' + file).size(), 44 + 30 * 2352);
    QVERIFY(rig.completion().startsWith(QLatin1String("3 Tracks have been Ripped to ")));
}

void TestRipJob::theProgressBarMoves() {
    Rig rig(m_dir->path(), 1, {1});
    PositionTick tick(rig.ctx(), nullptr);
    // The tick's own timer is silenced so that the ticker below is the only thing moving the bars
    // and each recorded value belongs to one known tick.
    tick.tmrPlaybackPosition->stop();
    QList<int> progress;
    QList<int> slider;
    FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    // A tick in every message pump of the rip, as the 50 ms timer would run in a slow one.
    QTimer ticker;
    // The tick goes first because it sets the values read after it. Ticks that find no active
    // stream, before or after the reading, are skipped: their values say nothing about progress.
    connect(&ticker, &QTimer::timeout, [&] {
        tick.tmrPlaybackPosition_Timer();
        if (rig.engine->channelIsActive(rig.state.CurrentStream) == ChannelStopped)
            return;
        progress << rig.state.prgRipper->value();
        slider << rig.ui.SliderPosition->value();
    });
    // An interval of 0 fires each time events are processed, so the number of samples depends on
    // how often the rip lets events through and not on the speed of the machine.
    ticker.start(0);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();
    ticker.stop();

    // Must come before the checks below: first() and last() may not be called on an empty list.
    // The slider list is covered too, as both lists grow together.
    QVERIFY2(progress.size() >= 3, qPrintable(QString::number(progress.size())));
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QVERIFY(progress.last() > progress.first());
    // The playback slider stood still while the track was read.
    QCOMPARE(slider.count(slider.first()), slider.size());
}

void TestRipJob::theWindow() {
    Rig rig(m_dir->path(), 1, {});
    FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    QCOMPARE(frmRipp.windowTitle(), QStringLiteral("Ripping In Progress..."));
    // Grown beneath the track's own controls for the whole rip's.
    QCOMPARE(frmRipp.size(), QSize(410, 201));
    for (const auto& [control, name] :
         {std::pair<QWidget*, QString>{frmRipp.lblTrackCount, u"lblTrackCount"_s},
          {frmRipp.prgOverall, u"prgOverall"_s},
          {frmRipp.lblTimeLeft, u"lblTimeLeft"_s}}) {
        QCOMPARE(control->objectName(), name);
        QVERIFY(!control->accessibleName().isEmpty());
        QVERIFY(frmRipp.rect().contains(control->geometry()));
        QVERIFY(!control->geometry().intersects(frmRipp.cmdStop->geometry()));
        QVERIFY(!control->geometry().intersects(frmRipp.lblRippingPath->geometry()));
    }
    QCOMPARE(frmRipp.cmdStop->text(), QStringLiteral("&Stop"));
    QCOMPARE(frmRipp.prgRipper->maximum(), 100);
    QVERIFY(!frmRipp.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!frmRipp.windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
    QCOMPARE(frmRipp.tmrRipp->interval(), 1000);
    // An output folder already there is no trouble.
    QVERIFY(QDir().mkdir(rig.folder));
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();
    QCOMPARE(rig.completion(), u"0 of 0 tracks were ripped to %1."_s.arg(rig.folder));
}

void TestRipJob::folderTexts_data() {
    QTest::addColumn<QString>("text");  // the output folder's text; {first run}: its first-run text
    QTest::addColumn<QString>("folder");  // where the files go; {home}, {music}
    QTest::newRow("the first-run folder, made with its parent")
        << u"{first run}"_s << u"{music}/Ripped Audio"_s;
    // An older first-run text, kept in a user's settings, still means a folder of that name in
    // the home folder; the window and the message now say where that is.
    QTest::newRow("an older stored text") << u"C:\\Ripped Audio"_s << u"{home}/C:\\Ripped Audio"_s;
    // A damaged or hand-edited store can leave the box empty; the rip must not write into "/".
    QTest::newRow("empty: the first-run folder") << QString() << u"{music}/Ripped Audio"_s;
}

// A folder text that is not absolute is taken in the home folder, here a temporary one. The
// rip window and the completion message name the folder the files went into, as an absolute
// path.
void TestRipJob::folderTexts() {
    QFETCH(QString, text);
    QFETCH(QString, folder);
    const QByteArray home = qgetenv("HOME");
    // A failed check returns from the function at once, so HOME is put back by a guard. It is
    // declared before the rig and the window and is therefore destroyed after them: they see the
    // temporary home for their whole life.
    const auto restore = qScopeGuard([&] { qputenv("HOME", home); });
    qputenv("HOME", QFile::encodeName(m_dir->path()));
    const TestMusicFolder music;
    // Done only after HOME and the music folder are replaced, so that the first-run text is worked
    // out from the temporary places and not the user's own.
    text.replace(QLatin1String("{first run}"), FirstRunExtractPath());
    folder.replace(QLatin1String("{home}"), m_dir->path());
    folder.replace(QLatin1String("{music}"), music.path());
    Rig rig(m_dir->path(), 1, {1});
    // Overrides the folder Rig has set; rig.folder plays no part from here on.
    rig.ui.txtExtractPath->setText(text);
    FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    frmRipp.Form_Load();
    QCOMPARE(frmRipp.lblRippingPath->text(), u"Ripping Path:"_s + folder);
    frmRipp.tmrRipp_Timer();
    QCOMPARE(filesIn(folder), QStringList({u"TRACK1.WAV"_s}));
    QCOMPARE(QFileInfo(folder + u"/TRACK1.WAV"_s).size(), 44 + 30 * 2352);
    // The box does not adapt its wording to the number: one track reads "1 Tracks".
    QCOMPARE(rig.completion(), u"1 Tracks have been Ripped to "_s + folder);
}

namespace {

// A disc the Disc panel would have named: titles for tracks 1 and 2, none for track 3.
DiscMetadata namedDisc() {
    DiscMetadata disc;
    disc.discId = u"disc-id"_s;
    disc.albumArtist = u"The Band"_s;
    disc.album = u"Quiet Album"_s;
    // Tracks 1 and 2 share a title on purpose, to make a pattern of titles alone produce the same
    // name twice. The nameless third must fall back to "Track 03".
    disc.tracks = {{u"Opening"_s, {}, {}, {}}, {u"Opening"_s, {}, {}, {}}, {}};
    return disc;
}

// Every writer recorded as "<writer> <path relative to the folder>", and whether the file's
// folder was there when the writer was called.
RipWriters pathRecorders(QStringList& calls, const QString& folder) {
    const auto record = [&calls, folder](const QString& writer, const QString& path) {
        // Checked at the moment of the call: a real writer could not create its file in a missing
        // folder, so the rip must have made it by then. If not, the mark added to the text makes
        // the comparison fail.
        const bool folderThere = QFileInfo(QFileInfo(path).path()).isDir();
        calls << writer + u' ' + QDir(folder).relativeFilePath(path) +
                     (folderThere ? QString() : u" (no folder)"_s);
        return true;
    };
    RipWriters writers;
    writers.wav = [record](const QString& path, std::int32_t) { return record(u"wav"_s, path); };
    writers.wma = [record](const QString& path, std::int32_t, std::int32_t,
                           const std::vector<WmaTag>&) { return record(u"wma"_s, path); };
    writers.converter = [record](const QString&, const QString&, const QString&,
                                 const QString& outfile, bool,
                                 PendingEncode*) { return record(u"convert"_s, outfile); };
    writers.codec = [record](const QString& path, std::int32_t, const TrackEncoderSettings&,
                             PendingEncode*) { return record(u"codec"_s, path); };
    return writers;
}

}  // namespace

// The default pattern gives today's names whatever the disc is called; a pattern of folders
// makes them before each track, and two tracks of one title get names of their own.
void TestRipJob::fileNames_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("calls");
    const QString defaultPattern = u"TRACK%N"_s;
    QTest::newRow("iPod Default") << 0 << defaultPattern
                                  << QStringList{u"convert TRACK1.mp3"_s, u"convert TRACK2.mp3"_s,
                                                 u"convert TRACK3.mp3"_s};
    QTest::newRow("WAV") << 1 << defaultPattern
                         << QStringList{u"wav TRACK1.WAV"_s, u"wav TRACK2.WAV"_s,
                                        u"wav TRACK3.WAV"_s};
    QTest::newRow("WMA") << 2 << defaultPattern
                         << QStringList{u"wma TRACK1.WMA"_s, u"wma TRACK2.WMA"_s,
                                        u"wma TRACK3.WMA"_s};
    QTest::newRow("MP3") << 3 << defaultPattern
                         << QStringList{u"convert TRACK1.mp3"_s, u"convert TRACK2.mp3"_s,
                                        u"convert TRACK3.mp3"_s};
    QTest::newRow("OGG") << 4 << defaultPattern
                         << QStringList{u"convert TRACK1.ogg"_s, u"convert TRACK2.ogg"_s,
                                        u"convert TRACK3.ogg"_s};
    QTest::newRow("FLAC") << 5 << defaultPattern
                          << QStringList{u"codec TRACK1.flac"_s, u"codec TRACK2.flac"_s,
                                         u"codec TRACK3.flac"_s};
    QTest::newRow("Opus") << 6 << defaultPattern
                          << QStringList{u"codec TRACK1.opus"_s, u"codec TRACK2.opus"_s,
                                         u"codec TRACK3.opus"_s};
    // A single space stands for a box that only looks empty; it must count as no pattern.
    QTest::newRow("an empty pattern is the default")
        << 1 << u" "_s
        << QStringList{u"wav TRACK1.WAV"_s, u"wav TRACK2.WAV"_s, u"wav TRACK3.WAV"_s};
    // %A gives the album artist, %b the album, %n the number in two digits and %t the title, while
    // %N in the default is the plain number. Track 1 becomes "The Band/Quiet Album/01 - Opening".
    // The number keeps the two equal titles apart here.
    QTest::newRow("folders by artist and album")
        << 3 << u"%A/%b/%n - %t"_s
        << QStringList{u"convert The Band/Quiet Album/01 - Opening.mp3"_s,
                       u"convert The Band/Quiet Album/02 - Opening.mp3"_s,
                       u"convert The Band/Quiet Album/03 - Track 03.mp3"_s};
    // The recorders write nothing, so "(2)" cannot come from finding a file on disk: names are
    // compared with those already given out in the same rip.
    QTest::newRow("the same name twice")
        << 1 << u"%t"_s
        << QStringList{u"wav Opening.WAV"_s, u"wav Opening (2).WAV"_s, u"wav Track 03.WAV"_s};
}

void TestRipJob::fileNames() {
    QFETCH(int, format);
    QFETCH(QString, pattern);
    QFETCH(QStringList, calls);
    Rig rig(m_dir->path(), 3, {1, 2, 3});
    rig.ui.optExtractMode[std::size_t(format)]->setChecked(true);
    rig.ui.cmbWMAEncodingBitrate->addItem(QStringLiteral("128 Kbps"), 128000);
    rig.ui.cmbWMAEncodingBitrate->setCurrentIndex(0);
    rig.ui.cmbFileNames->setCurrentText(pattern);
    rig.state.Disc = namedDisc();
    QStringList made;
    FrmRipp frmRipp(rig.ctx(), pathRecorders(made, rig.folder), &rig.window);
    frmRipp.Form_Load();
    // Names are taken when the rip starts: a title edited now changes none.
    rig.state.Disc.album = u"Edited Later"_s;
    rig.ui.cmbFileNames->setCurrentText(u"%b"_s);
    frmRipp.tmrRipp_Timer();
    QCOMPARE(made, calls);
    // Named by the folder the files went into: the album folder of a pattern that makes one.
    const QString below = QFileInfo(calls.first().section(u' ', 1)).path();
    QCOMPARE(rig.completion(), u"3 Tracks have been Ripped to "_s + rig.folder +
                                   (below == u"."_s ? QString() : u'/' + below));
}

// WMA files: the tag boxes' own texts go in as the encoder's tags, as they always did; boxes
// left as they start, or the box unticked, give the disc's tags once the file is complete.
void TestRipJob::wmaTags_data() {
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("ownTexts");
    QTest::addColumn<QString>("encoderTags");
    QTest::addColumn<QStringList>("tagged");
    // The two ways exclude each other: texts given to the encoder mean no tagging afterwards, and
    // tagging afterwards means the encoder got none. The third row shows that typed texts are
    // ignored while the box is unticked.
    QTest::newRow("ticked, own texts")
        << true << true << u"Title=My Title,WM/Genre=Genre"_s << QStringList{};
    QTest::newRow("ticked, the texts they start with")
        << true << false << u""_s << QStringList{u"TRACK1.WMA 1 Opening"_s};
    QTest::newRow("unticked") << false << true << u""_s << QStringList{u"TRACK1.WMA 1 Opening"_s};
}

void TestRipJob::wmaTags() {
    QFETCH(bool, ticked);
    QFETCH(bool, ownTexts);
    QFETCH(QString, encoderTags);
    QFETCH(QStringList, tagged);
    Rig rig(m_dir->path(), 1, {1});
    FrmMainUi& ui = rig.ui;
    ui.optExtractMode[2]->setChecked(true);
    ui.cmbWMAEncodingBitrate->addItem(QStringLiteral("128 Kbps"), 128000);
    ui.cmbWMAEncodingBitrate->setCurrentIndex(0);
    const QStringList names =
        u"Title,Author,WM/AlbumTitle,Description,Rating,Copyright,WM/Genre,"
        u"WM/Year"_s.split(u',');
    for (std::size_t i = 0; i < rig.state.WMATagNames.size(); ++i)
        rig.state.WMATagNames[i] = names[qsizetype(i)];
    ui.chkWMAFileTags->setChecked(ticked);
    // The boxes hold the texts they start with; "own texts" types over one and empties some.
    if (ownTexts) {
        ui.txtWMATags[0]->setText(u"My Title"_s);
        for (std::size_t i : {1, 2, 3, 4, 5, 7})
            ui.txtWMATags[i]->clear();
    }
    rig.state.Disc = namedDisc();

    QString encoderGot = u"not called"_s;
    QStringList taggedGot;
    RipWriters writers;
    writers.wma = [&](const QString&, std::int32_t, std::int32_t, const std::vector<WmaTag>& tags) {
        QStringList named;
        for (const WmaTag& tag : tags) {
            if (!tag.text.isEmpty())
                named << tag.name + u'=' + tag.text;
        }
        encoderGot = named.join(u',');
        return true;
    };
    writers.tags = [&](const QString& path, const DiscMetadata& disc, int number, const TrackFlags&,
                       QString*) {
        taggedGot << QStringLiteral("%1 %2 %3")
                         .arg(QFileInfo(path).fileName())
                         .arg(number)
                         .arg(disc.trackTitle(number));
        return true;
    };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();
    QCOMPARE(encoderGot, encoderTags);
    QCOMPARE(taggedGot, tagged);
    QCOMPARE(rig.completion(), u"1 Tracks have been Ripped to "_s + rig.folder);
}

// The whole rip's view: which of the ticked tracks is read, and how much of all their audio is
// done, the track being read counted by its own bar.
void TestRipJob::overallProgress_data() {
    QTest::addColumn<std::vector<int>>("lengths");  // sectors
    QTest::addColumn<QList<int>>("ticked");         // rows, 1-based
    QTest::addColumn<QList<int>>("there");          // rows whose files are there, kept (No)
    QTest::addColumn<int>("call");                  // the writer's call looked at, 1-based
    QTest::addColumn<int>("bar");                   // the per-track bar then
    QTest::addColumn<QString>("count");
    QTest::addColumn<int>("overall");  // tenths of a percent
    const std::vector<int> three{30, 30, 30};
    QTest::newRow("the first of three, half read")
        << three << QList<int>{1, 2, 3} << QList<int>{} << 1 << 50 << u"Track 1 of 3"_s << 167;
    QTest::newRow("the second of three, begun")
        << three << QList<int>{1, 2, 3} << QList<int>{} << 2 << 0 << u"Track 2 of 3"_s << 333;
    // Read to its end but not yet over (its file not yet in place): not the whole rip yet.
    QTest::newRow("the last of three, read to its end")
        << three << QList<int>{1, 2, 3} << QList<int>{} << 3 << 100 << u"Track 3 of 3"_s << 999;
    // Unticked tracks are not counted; a long track weighs more than a short one.
    QTest::newRow("two ticked of four, by their lengths")
        << std::vector<int>{30, 60, 90, 120} << QList<int>{2, 4} << QList<int>{} << 2 << 50
        << u"Track 2 of 2"_s << 667;
    QTest::newRow("one track") << std::vector<int>{40} << QList<int>{1} << QList<int>{} << 1 << 25
                               << u"Track 1 of 1"_s << 250;
    // A track left out is done with: the next one is the second of the ticked ones.
    QTest::newRow("the first left out")
        << three << QList<int>{1, 2, 3} << QList<int>{1} << 1 << 50 << u"Track 2 of 3"_s << 500;
}

void TestRipJob::overallProgress() {
    QFETCH(std::vector<int>, lengths);
    QFETCH(QList<int>, ticked);
    QFETCH(QList<int>, there);
    QFETCH(int, call);
    QFETCH(int, bar);
    QFETCH(QString, count);
    QFETCH(int, overall);
    Rig rig(m_dir->path(), lengths, ticked);
    QVERIFY(QDir().mkpath(rig.folder));
    for (int row : there) {
        QFile file(rig.folder + u"/TRACK"_s + QString::number(row) + u".WAV"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    if (!there.isEmpty())
        rig.boxes.setNextAnswer(BoxAnswer::No);
    FrmRipp* window = nullptr;
    int calls = 0;
    QString seenCount;
    int seenOverall = -1;
    RipWriters writers;
    writers.wav = [&](const QString&, std::int32_t) {
        if (++calls == call) {
            // The writer runs on the rip job's thread; the window is touched on its own.
            QMetaObject::invokeMethod(
                window,
                [&] {
                    window->prgRipper->setValue(bar);  // as the tick moves it
                    seenCount = window->lblTrackCount->text();
                    seenOverall = window->prgOverall->value();
                },
                Qt::BlockingQueuedConnection);
        }
        return true;
    };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    window = &frmRipp;
    frmRipp.Form_Load();
    QCOMPARE(frmRipp.lblTimeLeft->text(), u"Time left: estimating\u2026"_s);
    frmRipp.tmrRipp_Timer();
    QCOMPARE(seenCount, count);
    QCOMPARE(frmRipp.lblTrackCount->accessibleName(), frmRipp.lblTrackCount->text());
    QCOMPARE(seenOverall, overall);
    QCOMPARE(frmRipp.prgOverall->value(), 1000);  // all done at the end
    QCOMPARE(frmRipp.lblTimeLeft->text(), u"Time left: 0:00"_s);
}

// The completion box offers the folder that holds the rip's files, and opens it; a user away
// from the program is told through the desktop, with that folder.
void TestRipJob::completionOffersTheFolder_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QList<int>>("ticked");
    QTest::addColumn<bool>("inFront");
    QTest::addColumn<QString>("folder");  // below the rip's folder; empty: the rip's folder
    QTest::addColumn<QString>("body");    // the notification's; empty: none
    QTest::newRow("files in the rip's folder, the user elsewhere")
        << u"TRACK%N"_s << QList<int>{1, 2} << false << QString()
        << u"2 tracks ripped to {folder}"_s;
    QTest::newRow("one album folder made by the pattern")
        << u"%A/%b/%n"_s << QList<int>{1, 2} << false << u"/The Band/Quiet Album"_s
        << u"2 tracks ripped to {folder}"_s;
    QTest::newRow("one track") << u"%A/%b/%n"_s << QList<int>{3} << false
                               << u"/The Band/Quiet Album"_s << u"1 track ripped to {folder}"_s;
    // The pattern gives 01/x.WAV and 02/x.WAV. No single folder below holds both, so the one above
    // them is offered.
    QTest::newRow("files in several folders: the rip's")
        << u"%n/x"_s << QList<int>{1, 2} << false << QString() << u"2 tracks ripped to {folder}"_s;
    QTest::newRow("the user watching: no notification")
        << u"TRACK%N"_s << QList<int>{1, 2} << true << QString() << QString();
}

void TestRipJob::completionOffersTheFolder() {
    QFETCH(QString, pattern);
    QFETCH(QList<int>, ticked);
    QFETCH(bool, inFront);
    QFETCH(QString, folder);
    QFETCH(QString, body);
    Rig rig(m_dir->path(), std::vector<int>{30, 30, 30}, ticked);
    rig.ui.cmbFileNames->setCurrentText(pattern);
    rig.state.Disc = namedDisc();
    const QString expected = rig.folder + folder;
    RecordingDesktopNotifier notifier;
    FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    frmRipp.setNotifier(&notifier, [inFront] { return inFront; });
    frmRipp.Form_Load();
    rig.boxes.pressOpenFolder();
    frmRipp.tmrRipp_Timer();

    const MessageBox& done = rig.boxes.shown().back();
    QCOMPARE(done.title, u"Ripping Completed"_s);
    QCOMPARE(done.text,
             QString::number(ticked.size()) + u" Tracks have been Ripped to "_s + expected);
    QCOMPARE(done.folder, expected);
    QCOMPARE(rig.boxes.openedFolders(), std::vector<QString>{expected});
    if (body.isEmpty()) {
        QVERIFY(notifier.shown().empty());
        return;
    }
    QCOMPARE(notifier.shown().size(), 1u);
    QCOMPARE(notifier.shown().front().summary, u"Ripping Completed"_s);
    QCOMPARE(notifier.shown().front().body, QString(body).replace(u"{folder}"_s, expected));
    QCOMPARE(notifier.shown().front().folder, expected);
}

// A track that ended as the rip began: its notification is delivered while the rip runs,
// where playing the next track would take the rip's stream and play over it. It is dropped.
void TestRipJob::aPlaybackNotificationDuringTheRipPlaysNothing() {
    Rig rig(m_dir->path(), 3, {1, 2, 3});
    rig.ui.lsTracks->setCurrentItem(rig.ui.lsTracks->topLevelItem(0));
    PlayTrack(rig.ctx(), 0);
    const Handle played = rig.state.CurrentStream;
    // To its end: the notification is on its way, not yet delivered.
    rig.clock->advance(2000);
    rig.engine->channelStop(played);  // as the rip command stops playback
    FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();
    QCOMPARE(rig.completion(), u"3 Tracks have been Ripped to "_s + rig.folder);
    // Nothing was played meanwhile: the selection stays, and the stream is the rip's.
    QCOMPARE(rig.ui.lsTracks->currentItem(), rig.ui.lsTracks->topLevelItem(0));
    QCOMPARE(rig.engine->channelIsActive(rig.state.CurrentStream), int(ChannelStopped));
}

// The completion box says what the rip did: "completed" only for a rip that went to its end
// and made files, naming the folder they went into; a stopped rip and one that made nothing
// say so with the count. The desktop is told the same.
void TestRipJob::whatTheEndSays_data() {
    QTest::addColumn<QString>("pattern");
    // "all", "stop during 2", "stop first", "disc leaves during 2", "all fail"
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");     // {folder}: the rip's folder
    QTest::addColumn<QString>("summary");  // the notification's
    QTest::addColumn<QString>("body");
    const int info = int(BoxIcon::Information);
    QTest::newRow("every track ripped")
        << u"TRACK%N"_s << u"all"_s << u"Ripping Completed"_s << info
        << u"3 Tracks have been Ripped to {folder}"_s << u"Ripping Completed"_s
        << u"3 tracks ripped to {folder}"_s;
    QTest::newRow("every track ripped into the album folder")
        << u"%A/%b/%n"_s << u"all"_s << u"Ripping Completed"_s << info
        << u"3 Tracks have been Ripped to {folder}/The Band/Quiet Album"_s << u"Ripping Completed"_s
        << u"3 tracks ripped to {folder}/The Band/Quiet Album"_s;
    QTest::newRow("stopped during the second")
        << u"TRACK%N"_s << u"stop during 2"_s << u"Ripping Stopped"_s << info
        << u"Ripping was stopped: 1 of 3 tracks was ripped to {folder}."_s << u"Ripping Stopped"_s
        << u"1 of 3 tracks ripped to {folder}"_s;
    QTest::newRow("stopped before the first")
        << u"TRACK%N"_s << u"stop first"_s << u"Ripping Stopped"_s << info
        << u"Ripping was stopped: 0 of 3 tracks were ripped to {folder}."_s << u"Ripping Stopped"_s
        << u"0 of 3 tracks ripped to {folder}"_s;
    QTest::newRow("the disc left during the second")
        << u"TRACK%N"_s << u"disc leaves during 2"_s << u"Velmora"_s << int(BoxIcon::Warning)
        << u"The disc left Drive 0 while track 2 was being read. 1 track was ripped; track 2 "
           u"was not finished."_s
        << u"Ripping Stopped"_s << u"1 of 3 tracks ripped to {folder}"_s;
    QTest::newRow("every track failed")
        << u"TRACK%N"_s << u"all fail"_s << u"Nothing Was Ripped"_s << int(BoxIcon::Warning)
        << u"0 of 3 tracks were ripped to {folder}."_s << u"Nothing Was Ripped"_s
        << u"0 of 3 tracks ripped to {folder}"_s;
}

void TestRipJob::whatTheEndSays() {
    QFETCH(QString, pattern);
    QFETCH(QString, how);
    QFETCH(QString, title);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    Rig rig(m_dir->path(), 3, {1, 2, 3});
    rig.ui.cmbFileNames->setCurrentText(pattern);
    rig.state.Disc = namedDisc();
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    FrmRipp* window = nullptr;
    int started = 0;
    writers.wav = [&](const QString& path, std::int32_t track) {
        if (++started == 2 && how == u"stop during 2"_s) {
            rig.boxes.setNextAnswer(BoxAnswer::Yes);
            QTimer::singleShot(0, window->cmdStop, &QPushButton::click);
        }
        if (how == u"all fail"_s)
            return false;
        return ExtractAudioTrackToWav(rig.ctx(), path, track);
    };
    if (how == u"disc leaves during 2"_s)
        rig.drive().removeDiscAtSector(40);  // tracks are 30 sectors
    RecordingDesktopNotifier notifier;
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    window = &frmRipp;
    frmRipp.setNotifier(&notifier, [] { return false; });
    frmRipp.Form_Load();
    if (how == u"stop first"_s) {
        rig.boxes.setNextAnswer(BoxAnswer::Yes);
        frmRipp.cmdStop->click();
    }
    frmRipp.tmrRipp_Timer();

    const MessageBox& done = rig.boxes.shown().back();
    QCOMPARE(done.title, title);
    QCOMPARE(int(done.icon), icon);
    QCOMPARE(done.text, QString(text).replace(u"{folder}"_s, rig.folder));
    QCOMPARE(notifier.shown().size(), 1u);
    QCOMPARE(notifier.shown().front().summary, summary);
    QCOMPARE(notifier.shown().front().body, QString(body).replace(u"{folder}"_s, rig.folder));
    // A stopped rip's view (a Stop, the disc leaving) stays where it was; a whole one ends at
    // its end.
    const bool stopped = how.startsWith(u"stop"_s) || how.startsWith(u"disc leaves"_s);
    QCOMPARE(frmRipp.lblTimeLeft->text(), stopped ? u"Stopped"_s : u"Time left: 0:00"_s);
    QCOMPARE(frmRipp.prgOverall->value() < 1000, stopped);
}

// The Stop question left open while the rip would start, or while it ends: the rip never runs
// under it, it is closed when the rip ends (its answer no longer matters), before the
// completion box, and the next rip rips.
void TestRipJob::aStopQuestionLeftOpen_data() {
    QTest::addColumn<bool>("beforeStart");  // asked before the rip's timer fires
    QTest::newRow("asked before the rip starts, answered No") << true;
    QTest::newRow("asked as the rip ends, left open") << false;
}

void TestRipJob::aStopQuestionLeftOpen() {
    QFETCH(bool, beforeStart);
    Rig rig(m_dir->path(), 3, {1, 2, 3});
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    FrmRipp* window = nullptr;
    int started = 0;
    writers.wav = [&](const QString& path, std::int32_t track) {
        ++started;
        const bool whole = ExtractAudioTrackToWav(rig.ctx(), path, track);
        // Pressed as the last track's file is done: the rip ends under the question.
        if (!beforeStart && track == 2)
            QMetaObject::invokeMethod(window->cmdStop, "click", Qt::QueuedConnection);
        return whole;
    };
    int startedUnder = -1;
    bool completionUnder = false;
    bool closedUnder = false;
    rig.boxes.setWhileOpen([&](const MessageBox& box) {
        if (box.title != u"Are you sure?"_s) {
            completionUnder = completionUnder || (startedUnder < 0 && started > 0 && !closedUnder);
            return;
        }
        if (beforeStart) {
            window->tmrRipp_Timer();  // the timer fires while the question is up
        } else {
            // Up until the rip ends, as a user away from the screen would leave it.
            QTRY_VERIFY_WITH_TIMEOUT(box.closer && box.closer->closed(), 10000);
        }
        closedUnder = box.closer && box.closer->closed();
        startedUnder = started;
    });
    // The stale question's answer, had it stayed: Yes. Before the start, the user says No.
    rig.boxes.setNextAnswer(beforeStart ? BoxAnswer::No : BoxAnswer::Yes);
    {
        FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
        window = &frmRipp;
        frmRipp.Form_Load();
        if (beforeStart)
            frmRipp.cmdStop->click();
        else
            frmRipp.tmrRipp_Timer();
        QTRY_VERIFY(frmRipp.result() == QDialog::Accepted);
        QCOMPARE(startedUnder, beforeStart ? 0 : 3);
        QCOMPARE(closedUnder, !beforeStart);
        QVERIFY(!completionUnder);
        QCOMPARE(rig.boxes.shown().front().title, u"Are you sure?"_s);
        QCOMPARE(rig.boxes.shown().back().title, u"Ripping Completed"_s);
        QCOMPARE(rig.completion(), u"3 Tracks have been Ripped to "_s + rig.folder);
        QVERIFY(!frmRipp.RipCancelled);
    }
    QVERIFY(!rig.state.StopRequested);

    // The next "Rip checked tracks" rips every track.
    rig.boxes.setWhileOpen(nullptr);
    rig.boxes.clear();
    QVERIFY(QDir(rig.folder).removeRecursively());
    FrmRipp next(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    next.Form_Load();
    next.tmrRipp_Timer();
    QCOMPARE(rig.boxes.shown().size(), 1u);
    QCOMPARE(rig.completion(), u"3 Tracks have been Ripped to "_s + rig.folder);
}

// The whole rip's view names the track being read ("Track x of y - Title"), reaches its end
// only once every file is in place (an encoder still at work in the background has not placed
// its file), and says "Stopped" after a Stop.
void TestRipJob::theOverallViewToTheEnd_data() {
    QTest::addColumn<bool>("named");     // the disc's tracks have titles
    QTest::addColumn<QString>("count");  // the label while the second track is read
    QTest::newRow("titled tracks") << true << u"Track 2 of 3 - Opening"_s;
    QTest::newRow("no titles") << false << u"Track 2 of 3"_s;
}

void TestRipJob::theOverallViewToTheEnd() {
    QFETCH(bool, named);
    QFETCH(QString, count);
    Rig rig(m_dir->path(), 3, {1, 2, 3});
    if (named)
        rig.state.Disc = namedDisc();
    FrmMainUi& ui = rig.ui;
    ui.optExtractMode[3]->setChecked(true);  // MP3: an encoder finishes each file
    FrmRipp* window = nullptr;
    std::atomic<bool> encodersDone{false};
    QString seenCount;
    int overallWhileEncoding = -1;
    QString timeWhileEncoding;
    RipWriters writers;
    writers.converter = [&](const QString&, const QString&, const QString&, const QString& outfile,
                            bool, PendingEncode* pending) {
        if (outfile.endsWith(u"TRACK2.mp3"_s)) {
            QMetaObject::invokeMethod(
                window, [&] { seenCount = window->lblTrackCount->text(); },
                Qt::BlockingQueuedConnection);
        }
        pending->encoder = 1;  // left to finish in the background
        pending->outfile = outfile;
        return true;
    };
    writers.encodeDone = [&](const PendingEncode&) { return encodersDone.load(); };
    writers.finishEncode = [](const PendingEncode&) { return true; };
    QTimer look;
    look.setInterval(5);
    int looks = 0;
    QObject::connect(&look, &QTimer::timeout, [&] {
        // Every track read, the encoders still at work: the files are not all there yet.
        if (encodersDone)
            return;
        // On a machine of one core the job waits for the first encoders before the last
        // track: then the look comes after a while, whichever track is under way.
        ++looks;
        if ((window->lblRip->text() == u"Ripping Track Number:3"_s && looks >= 20) ||
            looks >= 400) {
            overallWhileEncoding = window->prgOverall->value();
            timeWhileEncoding = window->lblTimeLeft->text();
            encodersDone = true;
        }
    });
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    window = &frmRipp;
    frmRipp.setEncodersInBackground(true);
    frmRipp.Form_Load();
    look.start();
    frmRipp.tmrRipp_Timer();
    look.stop();

    QCOMPARE(seenCount, count);
    QCOMPARE(frmRipp.lblTrackCount->accessibleName(), frmRipp.lblTrackCount->text());
    QVERIFY2(overallWhileEncoding >= 0 && overallWhileEncoding < 1000,
             qPrintable(QString::number(overallWhileEncoding)));
    QVERIFY2(timeWhileEncoding != u"Time left: 0:00"_s, qPrintable(timeWhileEncoding));
    QCOMPARE(frmRipp.prgOverall->value(), 1000);
    QCOMPARE(frmRipp.lblTimeLeft->text(), u"Time left: 0:00"_s);
    QCOMPARE(rig.completion(), u"3 Tracks have been Ripped to "_s + rig.folder);
}

// "Open folder" where no program opens folders (the completion box's button, and the
// desktop notification's action): a box says so, naming the folder.
void TestRipJob::aFolderNothingOpens_data() {
    QTest::addColumn<bool>("notification");  // the notification's action, not the box's button
    QTest::addColumn<bool>("opens");
    QTest::newRow("the box's button, a file manager") << false << true;
    QTest::newRow("the box's button, none") << false << false;
    QTest::newRow("the notification's action, a file manager") << true << true;
    QTest::newRow("the notification's action, none") << true << false;
}

namespace {

// Boxes that record what they show and open folders as the program's own boxes do (through
// MessageBoxes::openFolder), with a stand-in for the desktop.
class OpeningBoxes final : public MessageBoxes {
public:
    BoxAnswer show(const MessageBox& box) override {
        shown.push_back(box);
        return SafeAnswer(box.buttons);
    }
    std::vector<MessageBox> shown;
};

}  // namespace

void TestRipJob::aFolderNothingOpens() {
    QFETCH(bool, notification);
    QFETCH(bool, opens);
    const QString folder = m_dir->path() + u"/Ripped/Quiet Album"_s;
    OpeningBoxes boxes;
    QStringList asked;
    const auto desktop = [&asked, opens](const QString& path) {
        asked << path;
        return opens;
    };
    if (notification) {
        const FolderOpener open =
            OpenOrTell(boxes, [&desktop](const QUrl& url) { return desktop(url.toLocalFile()); });
        QCOMPARE(open(QUrl::fromLocalFile(folder)), opens);
    } else {
        boxes.setFolderOpener(desktop);
        boxes.openFolder(folder);
    }
    QCOMPARE(asked, QStringList{folder});
    if (opens) {
        QVERIFY(boxes.shown.empty());
        return;
    }
    QCOMPARE(boxes.shown.size(), 1u);
    QCOMPARE(boxes.shown.front().text, u"No file manager could open the folder "_s + folder + u'.');
    QCOMPARE(boxes.shown.front().icon, BoxIcon::Warning);
    QCOMPARE(boxes.shown.front().buttons, BoxButtons::Ok);
}

// A folder the system takes no file in fails every track alike: it is told once, not once a
// track, and nothing is written; a completion box follows only when the rip went on.
void TestRipJob::aFolderThatTakesNoFile_data() {
    QTest::addColumn<QString>("folder");  // the output folder; {dir}: the test's own
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("blocker");     // a file made in the way, below {dir}; empty: none
    QTest::addColumn<QString>("named");       // the folder the box names
    QTest::addColumn<QString>("completion");  // the last box's title; empty: none after
    QTest::newRow("a folder of the system's (/proc/sys)")
        << u"/proc/sys"_s << u"TRACK%N"_s << QString() << u"/proc/sys"_s << QString();
    QTest::newRow("the album folder's place taken by a file")
        << u"{dir}/Ripped"_s << u"%A/%b/%n"_s << u"/Ripped/The Band"_s << u"{dir}/Ripped/The Band"_s
        << u"Nothing Was Ripped"_s;
}

void TestRipJob::aFolderThatTakesNoFile() {
    QFETCH(QString, folder);
    QFETCH(QString, pattern);
    QFETCH(QString, blocker);
    QFETCH(QString, named);
    QFETCH(QString, completion);
    folder.replace(u"{dir}"_s, m_dir->path());
    named.replace(u"{dir}"_s, m_dir->path());
    if (folder == u"/proc/sys"_s && QFile(folder + u"/velmora-test"_s).open(QIODevice::WriteOnly))
        QSKIP("/proc/sys takes new files here");
    Rig rig(m_dir->path(), 3, {1, 2, 3});
    rig.ui.txtExtractPath->setText(folder);
    rig.ui.cmbFileNames->setCurrentText(pattern);
    rig.state.Disc = namedDisc();
    if (!blocker.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(m_dir->path() + blocker).path()));
        QFile file(m_dir->path() + blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    int written = 0;
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    writers.wav = [&](const QString& path, std::int32_t track) {
        ++written;
        return ExtractAudioTrackToWav(rig.ctx(), path, track);
    };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();

    QCOMPARE(written, 0);
    const std::vector<MessageBox>& shown = rig.boxes.shown();
    QVERIFY(!shown.empty());
    const auto errors = std::count_if(shown.begin(), shown.end(), [](const MessageBox& box) {
        return box.icon == BoxIcon::Error;
    });
    QCOMPARE(errors, 1);
    QCOMPARE(shown.front().icon, BoxIcon::Error);
    QVERIFY2(shown.front().text.contains(u'"' + named + u'"'), qPrintable(shown.front().text));
    QCOMPARE(shown.size(), completion.isEmpty() ? 1u : 2u);
    if (!completion.isEmpty())
        QCOMPARE(shown.back().title, completion);
    QVERIFY(frmRipp.result() == QDialog::Accepted);
}

QTEST_MAIN(TestRipJob)
#include "tst_ripjob.moc"
