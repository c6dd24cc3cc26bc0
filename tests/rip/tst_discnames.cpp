// Names and tags from end to end: a generated disc image is looked up at a MusicBrainz service
// of the test's own, a release is picked in the real chooser, and the disc is ripped to MP3
// and to Ogg (and FLAC and Opus) under "artist/album/number - title" names, read back with
// ffprobe.

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "cdrig.h"
#include "discmaker.h"
#include "discpanel.h"
#include "fakemusicbrainz.h"
#include "ffprobe.h"
#include "frmripp.h"
#include "imagedrive.h"
#include "tracklist.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

// Runs one generated three-track image through lookup, release choice and four rips, one per
// format, on a single rig. The details are chosen once and must still be in force for every rip,
// since the loop changes only the output controls. The chooser is modal, so a timer started before
// the lookup answers it from inside its own event loop. Each round swaps the tag writer for one
// that first deletes the third file, so the good path and the failure are checked in the same rip.
class TestDiscNames : public QObject {
    Q_OBJECT

private slots:
    void lookUpPickRipAndReadTheTagsBack();
};

namespace {

// Every tag ffprobe finds, the file's and its stream's, by lower-case name.
QMap<QString, QString> tagsOf(const QString& path) {
    // An ffprobe that fails or takes over thirty seconds gives an empty map, so the caller's
    // comparison fails on an empty value instead of stopping here.
    QProcess ffprobe;
    ffprobe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_format"_s, u"-show_streams"_s,
                                 u"-of"_s, u"json"_s, path});
    QMap<QString, QString> tags;
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return tags;
    const QJsonObject all = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    // MP3 and FLAC tags are reported on the container, Ogg and Opus tags on the stream, so both
    // places are read into one map. Streams come after the format, so a stream's value replaces
    // the container's under the same name.
    QList<QJsonObject> holders = {all.value(u"format"_s).toObject()};
    for (const QJsonValue& stream : all.value(u"streams"_s).toArray())
        holders << stream.toObject();
    for (const QJsonObject& holder : holders) {
        const QJsonObject found = holder.value(u"tags"_s).toObject();
        // Key case differs between formats (FLAC may say TITLE where MP3 says title), hence the
        // lower-case keys.
        for (auto it = found.begin(); it != found.end(); ++it)
            tags.insert(it.key().toLower(), it.value().toString());
    }
    return tags;
}

// Picks row `row` in the chooser dialog as soon as it shows, as the user would with the keys.
void pickInChooserWhenItShows(int row, QStringList* shown) {
    // The timer has no parent and frees itself once it has met the chooser. Until then each tick
    // that finds another modal widget, or none, returns and leaves it running.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, row, shown] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != u"dlgChooseRelease"_s)
            return;
        // The deletion is deferred because this lambda belongs to a connection on the timer:
        // deleting it directly would destroy the captures still used below.
        poll->deleteLater();
        auto* list = dialog->findChild<QTreeWidget*>(u"lstReleases"_s);
        for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i) {
            QStringList texts;
            for (int column = 0; column < list->columnCount(); ++column)
                texts << list->topLevelItem(i)->text(column);
            // The rows are noted before OK is clicked, while the dialog still holds them. One row
            // becomes a text such as "Quiet Album|The Band|GB|1997|Quiet Label|CD|3".
            shown->append(texts.join(u'|'));
        }
        // The row counts from 0 and must exist: topLevelItem gives null past the end, which would
        // leave no row current.
        if (list != nullptr)
            list->setCurrentItem(list->topLevelItem(row));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    poll->start(10);
}

}  // namespace

void TestDiscNames::lookUpPickRipAndReadTheTagsBack() {
    // FLAC and Opus need no program here, as they are encoded in-process. The three tools cover
    // MP3, Ogg and the reading back.
    for (const char* tool : {"lame", "oggenc", "ffprobe"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP("lame, oggenc or ffprobe is not installed");
    }
    QTemporaryDir dir;
    DiscPlan plan;
    plan.album = u"Quiet Album"_s;
    plan.artist = u"The Band"_s;
    plan.tracks.resize(3);
    for (DiscTrack& track : plan.tracks)
        track.sectors = DiscMaker::sectorsForSeconds(2.0);
    // The other two tracks stay without a title on the disc, so a title seen for them later can
    // only have come from the lookup.
    plan.tracks[0].title = u"Opening"_s;
    DiscFiles files;
    QString error;
    QVERIFY2(DiscMaker::write(dir.filePath(u"image"_s), plan, &files, &error), qPrintable(error));
    std::vector<std::unique_ptr<DriveBackend>> backends;
    backends.push_back(ImageDrive::open(files.cue, &error));
    QVERIFY2(backends.back() != nullptr, qPrintable(error));
    CdRig rig(std::move(backends));

    DiscPanel panel(rig.ctx(), dir.filePath(u"details"_s));
    // MusicBrainz asks its clients to space their requests. The test's own service needs no such
    // wait.
    panel.client().setMinimumInterval(0);
    FakeMusicBrainz service;
    rig.ui.txtMusicBrainzServer->setText(service.url().toString());
    std::vector<TocEntry> toc;
    QVERIFY(rig.engine->cdGetToc(0, &toc));
    // The answer is filed under the disc ID worked out from the image's own table of contents.
    // Both releases have three titles like the disc, and the second differs in album, country,
    // date, label and first title, so the wrong choice would show.
    service.answerReleases(musicBrainzDiscId(toc), {{u"5f8e2c1a-1b2c-4d3e-8f90-0a1b2c3d4e51"_s,
                                                     u"Quiet Album"_s,
                                                     u"The Band"_s,
                                                     u"GB"_s,
                                                     u"1997"_s,
                                                     u"Quiet Label"_s,
                                                     u"CD"_s,
                                                     {u"Opening"_s, u"Middle"_s, u"End"_s}},
                                                    {u"5f8e2c1a-1b2c-4d3e-8f90-0a1b2c3d4e52"_s,
                                                     u"Quiet Album: Remaster"_s,
                                                     u"The Band"_s,
                                                     u"US"_s,
                                                     u"2011-03-01"_s,
                                                     u"Loud Label"_s,
                                                     u"CD"_s,
                                                     {u"Opening/Intro"_s, u"Middle"_s, u"End"_s}}});

    LoadTrackList(rig.ctx());
    QCOMPARE(rig.ui.txtAlbum->text(), u"Quiet Album"_s);  // from CD-TEXT
    QStringList shown;
    // Started before the click so that the poll is already running when the chooser opens. Row 1
    // is the second release, the remaster.
    pickInChooserWhenItShows(1, &shown);
    rig.ui.cmdLookUp->click();
    // The wait runs the event loop, which both the network reply and the chooser's timer need. An
    // idle panel alone would not prove that the chooser had appeared, so the noted rows are
    // required as well.
    QTRY_VERIFY_WITH_TIMEOUT(!panel.lookupRunning() && !shown.isEmpty(), 20000);
    QCOMPARE(shown,
             QStringList({u"Quiet Album|The Band|GB|1997|Quiet Label|CD|3"_s,
                          u"Quiet Album: Remaster|The Band|US|2011-03-01|Loud Label|CD|3"_s}));
    QCOMPARE(rig.ui.txtAlbum->text(), u"Quiet Album: Remaster"_s);
    QCOMPARE(rig.ui.lsTracks->topLevelItem(1)->text(0), u"Track 02 - Middle"_s);

    struct Format {
        // The index into optExtractMode: 3 is MP3, 4 Ogg, 5 FLAC and 6 Opus.
        int option;
        QString extension;
    };
    for (const Format& format : {Format{3, u".mp3"_s}, Format{4, u".ogg"_s}, Format{5, u".flac"_s},
                                 Format{6, u".opus"_s}}) {
        const QString folder = dir.filePath(u"out"_s + format.extension);
        // Clears the boxes of the previous format, so that the count of two below is this rip's
        // own.
        rig.boxes.clear();
        rig.ui.txtExtractPath->setText(folder);
        rig.ui.optExtractMode[std::size_t(format.option)]->setChecked(true);
        rig.ui.optMP3CBR->setChecked(true);
        rig.ui.optOGGCBR->setChecked(true);
        // For track 2 the pattern gives "The Band/Quiet Album: Remaster/02 - Middle": artist,
        // album, two-digit number and title.
        rig.ui.cmbFileNames->setCurrentText(u"%A/%b/%n - %t"_s);
        for (int row = 0; row < rig.ui.lsTracks->topLevelItemCount(); ++row)
            rig.ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);

        // The third track's file goes before its tags can be written: told, and not counted.
        RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
        // Copied before the member is replaced, because the replacement still has to call the real
        // writer. The copy and `vanished` are captured by reference and so must outlive the job
        // below.
        const auto realTags = writers.tags;
        QString vanished;
        writers.tags = [&](const QString& path, const DiscMetadata& disc, int number,
                           const TrackFlags& flags, QString* why) {
            if (number == 3) {
                vanished = path;
                QFile::remove(path);
            }
            return realTags(path, disc, number, flags, why);
        };
        FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
        frmRipp.Form_Load();
        // The timer's handler is called directly and does the whole rip before it returns, so the
        // checks can follow at once.
        frmRipp.tmrRipp_Timer();

        const QString album = folder + u"/The Band/Quiet Album: Remaster/"_s;
        QCOMPARE(vanished, album + u"03 - End"_s + format.extension);
        // The failure for track 3 comes first and the summary last. That track is left out of the
        // count, giving 2 of the three ticked.
        QCOMPARE(rig.boxes.shown().size(), std::size_t(2));
        QVERIFY2(rig.boxes.shown()[0].text.startsWith(u"The tags could not be written into "_s +
                                                      vanished + u".\n"_s),
                 qPrintable(rig.boxes.shown()[0].text));
        // Named by the album folder the pattern made, where the files went.
        QCOMPARE(rig.boxes.shown()[1].text, u"2 Tracks have been Ripped to "_s + album.chopped(1));

        // A '/' inside a title is no folder.
        const QString first = album + u"01 - Opening_Intro"_s + format.extension;
        const QString second = album + u"02 - Middle"_s + format.extension;
        QVERIFY2(QFileInfo(first).isFile(), qPrintable(first));
        const QMap<QString, QString> tags = tagsOf(first);
        // The slash becomes '_' in the file name, while the tag keeps the title as the release has
        // it.
        QCOMPARE(tags.value(u"title"_s), u"Opening/Intro"_s);
        QCOMPARE(tags.value(u"artist"_s), u"The Band"_s);
        QCOMPARE(tags.value(u"album"_s), u"Quiet Album: Remaster"_s);
        // The number may be listed under either name. Checking just the start accepts both "1" and
        // a form with a total such as "1/3".
        QVERIFY2(tags.value(u"track"_s, tags.value(u"tracknumber"_s)).startsWith(u'1'),
                 qPrintable(QStringList(tags.keys()).join(u',')));
        QCOMPARE(tagsOf(second).value(u"title"_s), u"Middle"_s);

        // The log and the sheet sit beside the files, where the sheet's names lead to them.
        QVERIFY(QFileInfo(album + u"Quiet Album: Remaster.log"_s).isFile());
        QFile sheet(album + u"Quiet Album: Remaster.cue"_s);
        QVERIFY2(sheet.open(QIODevice::ReadOnly), qPrintable(sheet.fileName()));
        const QString sheetText = QString::fromUtf8(sheet.readAll());
        // The sheet names the file without a folder, so it resolves only from the folder the sheet
        // itself is in.
        QVERIFY2(sheetText.contains(u"FILE \"02 - Middle"_s + format.extension + u"\""_s),
                 qPrintable(sheetText));
    }
}

// The test uses real widgets, so it needs the QApplication this macro makes.
QTEST_MAIN(TestDiscNames)
#include "tst_discnames.moc"
