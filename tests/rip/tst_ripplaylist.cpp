// "Make a playlist" from end to end: a disc image ripped to WAV with the option off leaves no
// playlist; with it on, one named as the log beside the files, in the disc's order, without
// the track whose file was not made.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "cdrig.h"
#include "discmaker.h"
#include "frmripp.h"
#include "imagedrive.h"
#include "tracklist.h"

using namespace Qt::Literals::StringLiterals;
using namespace velmora;

class TestRipPlaylist : public QObject {
    Q_OBJECT
private slots:
    void ripped_data();
    void ripped();
};

void TestRipPlaylist::ripped_data() {
    QTest::addColumn<bool>("option");
    QTest::addColumn<int>("failing");       // the track (0-based) whose file is not made, -1 none
    QTest::addColumn<QString>("expected");  // the playlist's text; empty: none there
    const QString one = u"#EXTINF:1,The Band - One\n01 - One.WAV\n"_s;
    const QString two = u"#EXTINF:2,The Band - Two\n02 - Two.WAV\n"_s;
    const QString three = u"#EXTINF:1,Guest - Three\n03 - Three.WAV\n"_s;
    QTest::newRow("off: none") << false << -1 << QString();
    QTest::newRow("on: every track, in order") << true << -1 << u"#EXTM3U\n"_s + one + two + three;
    QTest::newRow("on: a failed track left out") << true << 1 << u"#EXTM3U\n"_s + one + three;
}

void TestRipPlaylist::ripped() {
    QFETCH(bool, option);
    QFETCH(int, failing);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    DiscPlan plan;
    plan.tracks.resize(3);
    plan.tracks[0].sectors = 75;
    plan.tracks[1].sectors = 150;
    plan.tracks[2].sectors = 75;
    DiscFiles files;
    QString error;
    QVERIFY2(DiscMaker::write(dir.filePath(u"src"_s), plan, &files, &error), qPrintable(error));
    std::vector<std::unique_ptr<DriveBackend>> backends;
    backends.push_back(ImageDrive::open(files.cue, &error));
    QVERIFY2(backends.back() != nullptr, qPrintable(error));
    CdRig rig(std::move(backends));
    LoadTrackList(rig.ctx());
    for (int row = 0; row < rig.ui.lsTracks->topLevelItemCount(); ++row)
        rig.ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);
    rig.ui.optExtractMode[1]->setChecked(true);  // WAV
    const QString out = dir.filePath(u"Ripped Audio"_s);
    rig.ui.txtExtractPath->setText(out);
    rig.ui.cmbFileNames->setEditText(u"%A/%b/%n - %t"_s);
    rig.ui.chkMakePlaylist->setChecked(option);
    DiscMetadata disc;
    disc.album = u"Quiet Album"_s;
    disc.albumArtist = u"The Band"_s;
    disc.tracks = {
        {u"One"_s, {}, {}, {}}, {u"Two"_s, {}, {}, {}}, {u"Three"_s, u"Guest"_s, {}, {}}};
    rig.state.Disc = disc;

    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    const auto realWav = writers.wav;
    writers.wav = [realWav, failing](const QString& path, std::int32_t track) {
        return track != failing && realWav(path, track);
    };
    QString log;
    {
        FrmRipp frmRipp(rig.ctx(), std::move(writers), &rig.window);
        frmRipp.Form_Load();
        frmRipp.tmrRipp_Timer();
        log = frmRipp.logPath();
    }
    const QDir album(out + u"/The Band/Quiet Album"_s);
    QVERIFY2(!log.isEmpty(), qPrintable(album.entryList().join(u", "_s)));
    QCOMPARE(QFileInfo(log).absolutePath(), album.absolutePath());
    const QStringList playlists = album.entryList({u"*.m3u"_s}, QDir::Files);
    if (expected.isEmpty()) {
        QCOMPARE(playlists, QStringList());
        return;
    }
    QCOMPARE(playlists, QStringList{QFileInfo(log).completeBaseName() + u".m3u"_s});
    QFile file(album.filePath(playlists.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), expected);
}

QTEST_MAIN(TestRipPlaylist)
#include "tst_ripplaylist.moc"
