// The Disc panel over a bare set of controls: the disc's names from CD-TEXT in the panel and
// the track list, edits kept per disc, and lookups against a MusicBrainz service of the
// test's own.

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "cdrig.h"
#include "discpanel.h"
#include "fakemusicbrainz.h"
#include "tracklist.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

class TestDiscPanel : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cdTextFillsThePanelAndTheTrackList();
    void anEditComesBackWithItsDisc_data();
    void anEditComesBackWithItsDisc();
    void lookUp_data();
    void lookUp();
    void aLookupCanBeCancelled();
    void theCoverIsFetchedShownAndKept();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

QByteArray block(std::initializer_list<const char*> entries) {
    QByteArray out;
    for (const char* entry : entries)
        out.append(entry).append('\0');
    return out.append('\0');
}

// Three tracks, the second without a CD-TEXT title.
const QByteArray kCdText =
    block({"TITLE0=Quiet Album", "PERFORMER0=The Band", "TITLE1=Opening", "TITLE3=Closing"});

void insertDisc(CdRig& rig) {
    rig.drive().insertAudioDisc({300, 450, 600});
    rig.drive().setCdText(kCdText);
}

QStringList listTexts(const QTreeWidget& list) {
    QStringList texts;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        texts << list.topLevelItem(i)->text(0) + u'|' + list.topLevelItem(i)->text(2);
    return texts;
}

QStringList tableTitles(const QTableWidget& table) {
    QStringList titles;
    for (int row = 0; row < table.rowCount(); ++row)
        titles << table.item(row, 0)->text() + u' ' + table.item(row, 1)->text();
    return titles;
}

// A user's edit of a line: typed text is announced as edited.
void type(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    Q_EMIT edit->textEdited(text);
}

}  // namespace

void TestDiscPanel::init() {
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestDiscPanel::cdTextFillsThePanelAndTheTrackList() {
    CdRig rig;
    DiscPanel panel(rig.ctx(), m_dir->path());
    insertDisc(rig);
    rig.ui.optExtractMode[3]->setChecked(true);
    rig.ui.cmbFileNames->setCurrentText(u"%A/%b/%n - %t"_s);
    LoadTrackList(rig.ctx());

    QVERIFY(!rig.state.Disc.discId.isEmpty());
    QCOMPARE(rig.ui.txtAlbumArtist->text(), u"The Band"_s);
    QCOMPARE(rig.ui.txtAlbum->text(), u"Quiet Album"_s);
    QCOMPARE(tableTitles(*rig.ui.tblDiscTracks),
             QStringList({u"1 Opening"_s, u"2 "_s, u"3 Closing"_s}));
    // The title follows "Track NN"; a track without one keeps its row as it always was.
    QCOMPARE(listTexts(*rig.ui.lsTracks),
             QStringList({u"Track 01 - Opening|00:04"_s, u"Track 02|00:06"_s,
                          u"Track 03 - Closing|00:08"_s}));
    QCOMPARE(rig.ui.lblFileNamesPreview->text(),
             u"Preview: The Band/Quiet Album/01 - Opening.mp3"_s);
    // Portable names ticked or not: the preview follows at once.
    rig.ui.cmbFileNames->setCurrentText(u"%b: %n"_s);
    QCOMPARE(rig.ui.lblFileNamesPreview->text(), u"Preview: Quiet Album: 01.mp3"_s);
    rig.ui.chkPortableFileNames->setChecked(true);
    QCOMPARE(rig.ui.lblFileNamesPreview->text(), u"Preview: Quiet Album_ 01.mp3"_s);
    rig.ui.chkPortableFileNames->setChecked(false);
    QCOMPARE(rig.ui.lblFileNamesPreview->text(), u"Preview: Quiet Album: 01.mp3"_s);

    // A disc without CD-TEXT: nothing after "Track NN", the default pattern's names.
    rig.ui.cmbFileNames->setCurrentText(u"TRACK%N"_s);
    rig.drive().insertAudioDisc({75, 75});
    LoadTrackList(rig.ctx());
    QCOMPARE(listTexts(*rig.ui.lsTracks), QStringList({u"Track 01|00:01"_s, u"Track 02|00:01"_s}));
    QCOMPARE(rig.ui.txtAlbum->text(), QString());
    QCOMPARE(rig.ui.lblFileNamesPreview->text(), u"Preview: TRACK1.mp3"_s);
}

// What the user typed comes back with the disc: after another disc was in the drive, and in
// a program started again over the same store. Nothing of it leaks to the other disc.
void TestDiscPanel::anEditComesBackWithItsDisc_data() {
    QTest::addColumn<bool>("restart");
    QTest::newRow("another disc in between") << false;
    QTest::newRow("the program started again") << true;
}

void TestDiscPanel::anEditComesBackWithItsDisc() {
    QFETCH(bool, restart);
    auto rig = std::make_unique<CdRig>();
    auto panel = std::make_unique<DiscPanel>(rig->ctx(), m_dir->path());
    insertDisc(*rig);
    LoadTrackList(rig->ctx());
    type(rig->ui.txtAlbum, u"Quiet Album (Live)"_s);
    type(rig->ui.txtYear, u"1999"_s);
    rig->ui.tblDiscTracks->item(1, 1)->setText(u"Middle"_s);
    // At once in what the rip and the list go by.
    QCOMPARE(rig->state.Disc.album, u"Quiet Album (Live)"_s);
    QCOMPARE(rig->ui.lsTracks->topLevelItem(1)->text(0), u"Track 02 - Middle"_s);
    QCOMPARE(rig->ui.txtCDAlbum->text(), u"Quiet Album (Live)"_s);

    if (restart) {
        panel.reset();
        rig = std::make_unique<CdRig>();
        panel = std::make_unique<DiscPanel>(rig->ctx(), m_dir->path());
    } else {
        rig->drive().insertAudioDisc({100, 100});
        rig->drive().setCdText(block({"TITLE0=Other Album"}));
        LoadTrackList(rig->ctx());
        QCOMPARE(rig->ui.txtAlbum->text(), u"Other Album"_s);
        QCOMPARE(rig->ui.txtYear->text(), QString());
    }
    insertDisc(*rig);
    LoadTrackList(rig->ctx());
    QCOMPARE(rig->ui.txtAlbum->text(), u"Quiet Album (Live)"_s);
    QCOMPARE(rig->ui.txtYear->text(), u"1999"_s);
    QCOMPARE(rig->ui.txtAlbumArtist->text(), u"The Band"_s);
    QCOMPARE(tableTitles(*rig->ui.tblDiscTracks),
             QStringList({u"1 Opening"_s, u"2 Middle"_s, u"3 Closing"_s}));
    QCOMPARE(rig->ui.lsTracks->topLevelItem(1)->text(0), u"Track 02 - Middle"_s);
}

void TestDiscPanel::lookUp_data() {
    QTest::addColumn<int>("releases");    // how many the service knows; -1: it fails
    QTest::addColumn<bool>("automatic");  // looked up as the disc came, not clicked
    QTest::addColumn<int>("pick");        // the chooser's answer
    QTest::addColumn<QString>("album");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("status");  // what the status line starts with
    QTest::addColumn<int>("boxes");

    const QStringList cdText = {u"1 Opening"_s, u"2 "_s, u"3 Closing"_s};
    // The first release lists two tracks of the three: the third keeps its CD-TEXT title.
    QTest::newRow("one release, shorter than the disc")
        << 1 << false << 0 << u"First Press"_s
        << QStringList{u"1 Intro"_s, u"2 Song"_s, u"3 Closing"_s}
        << u"Found on MusicBrainz: The Band - First Press (GB 1997-05-21)."_s << 0;
    QTest::newRow("two releases, the second picked")
        << 2 << false << 1 << u"Remaster"_s
        << QStringList{u"1 Intro (Remastered)"_s, u"2 Song (Remastered)"_s, u"3 Coda"_s}
        << u"Found on MusicBrainz: The Band - Remaster (US 2011)."_s << 0;
    QTest::newRow("two releases, none picked")
        << 2 << false << -1 << u"Quiet Album"_s << cdText
        << u"MusicBrainz knows 2 releases of this disc; none was chosen."_s << 0;
    QTest::newRow("automatic, one release")
        << 1 << true << 0 << u"First Press"_s
        << QStringList{u"1 Intro"_s, u"2 Song"_s, u"3 Closing"_s} << u"Found on MusicBrainz"_s << 0;
    QTest::newRow("not known, clicked")
        << 0 << false << 0 << u"Quiet Album"_s << cdText << u""_s << 1;
    QTest::newRow("not known, automatic: no box")
        << 0 << true << 0 << u"Quiet Album"_s << cdText << u""_s << 0;
    QTest::newRow("the service fails, clicked")
        << -1 << false << 0 << u"Quiet Album"_s << cdText << u""_s << 1;
}

void TestDiscPanel::lookUp() {
    QFETCH(int, releases);
    QFETCH(bool, automatic);
    QFETCH(int, pick);
    QFETCH(QString, album);
    QFETCH(QStringList, titles);
    QFETCH(QString, status);
    QFETCH(int, boxes);

    CdRig rig;
    DiscPanel panel(rig.ctx(), m_dir->path());
    panel.client().setMinimumInterval(0);
    FakeMusicBrainz service;
    rig.ui.txtMusicBrainzServer->setText(service.url().toString());
    std::vector<std::vector<QString>> offered;  // what the chooser was shown
    panel.setChooser([&](const std::vector<ReleaseChoice>& choices) {
        std::vector<QString> rows;
        for (const ReleaseChoice& choice : choices) {
            rows.push_back(
                QStringList({choice.disc.album, choice.country, choice.date, choice.label,
                             choice.format, QString::number(choice.trackCount)})
                    .join(u'|'));
        }
        offered.push_back(rows);
        return pick;
    });

    // The disc's ID is the one the program computes from its table of contents.
    insertDisc(rig);
    std::vector<TocEntry> toc;
    QVERIFY(rig.engine->cdGetToc(0, &toc));
    const QString discId = musicBrainzDiscId(toc);
    const std::vector<FakeRelease> known = {
        {u"5f8e2c1a-1b2c-4d3e-8f90-0a1b2c3d4e51"_s,
         u"First Press"_s,
         u"The Band"_s,
         u"GB"_s,
         u"1997-05-21"_s,
         u"Quiet Label"_s,
         u"CD"_s,
         {u"Intro"_s, u"Song"_s}},
        {u"5f8e2c1a-1b2c-4d3e-8f90-0a1b2c3d4e52"_s,
         u"Remaster"_s,
         u"The Band"_s,
         u"US"_s,
         u"2011"_s,
         u"Loud Label"_s,
         u"Enhanced CD"_s,
         {u"Intro (Remastered)"_s, u"Song (Remastered)"_s, u"Coda"_s}},
    };
    if (releases > 0)
        service.answerReleases(discId, {known.begin(), known.begin() + releases});
    else if (releases < 0)
        service.answer = [](const QUrl&) {
            return FakeMusicBrainz::Reply{503, QByteArrayLiteral("{\"error\":\"busy\"}")};
        };

    rig.ui.chkLookUpAutomatically->setChecked(automatic);
    LoadTrackList(rig.ctx());
    if (!automatic) {
        QVERIFY(!panel.lookupRunning());
        rig.ui.cmdLookUp->click();
    }
    QVERIFY(panel.lookupRunning());
    QCOMPARE(rig.ui.cmdLookUp->text(), u"Cancel"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.lookupRunning(), 20000);
    QCOMPARE(rig.ui.cmdLookUp->text(), u"Look up"_s);

    // The service was asked about this disc, and only that.
    QVERIFY(!service.requests.isEmpty());
    QVERIFY2(service.requests.first().path().contains(discId),
             qPrintable(service.requests.first().toString()));

    QCOMPARE(rig.ui.txtAlbum->text(), album);
    QCOMPARE(rig.state.Disc.album, album);
    QCOMPARE(tableTitles(*rig.ui.tblDiscTracks), titles);
    QVERIFY2(rig.ui.lblDiscStatus->text().startsWith(status),
             qPrintable(rig.ui.lblDiscStatus->text()));
    QVERIFY(!rig.ui.lblDiscStatus->text().isEmpty());
    QCOMPARE(int(rig.boxes.shown().size()), boxes);
    if (releases == 2) {
        QCOMPARE(offered.size(), std::size_t(1));
        QCOMPARE(offered[0],
                 std::vector<QString>({u"First Press|GB|1997-05-21|Quiet Label|CD|2"_s,
                                       u"Remaster|US|2011|Loud Label|Enhanced CD|3"_s}));
    } else {
        QVERIFY(offered.empty());
    }
    // The list shows the looked-up titles, and the store keeps them for next time.
    if (releases > 0 && pick >= 0) {
        QCOMPARE(rig.ui.lsTracks->topLevelItem(0)->text(0), u"Track 01 - "_s + titles[0].mid(2));
        const std::optional<DiscMetadata> kept = DiscStore(m_dir->path()).load(discId);
        QVERIFY(kept.has_value());
        QCOMPARE(kept->album, album);
    }
}

void TestDiscPanel::aLookupCanBeCancelled() {
    CdRig rig;
    DiscPanel panel(rig.ctx(), m_dir->path());
    panel.client().setMinimumInterval(0);
    FakeMusicBrainz service;
    service.answer = [](const QUrl&) { return FakeMusicBrainz::Reply{200, {}, true}; };
    rig.ui.txtMusicBrainzServer->setText(service.url().toString());
    insertDisc(rig);
    LoadTrackList(rig.ctx());

    rig.ui.cmdLookUp->click();
    QCOMPARE(rig.ui.cmdLookUp->text(), u"Cancel"_s);
    QTRY_VERIFY(!service.requests.isEmpty());
    // The window goes on answering meanwhile: an edit is taken while the lookup waits.
    type(rig.ui.txtAlbum, u"Typed Meanwhile"_s);
    rig.ui.cmdLookUp->click();
    QCOMPARE(rig.ui.cmdLookUp->text(), u"Look up"_s);
    QVERIFY(!panel.lookupRunning());
    QCOMPARE(rig.ui.lblDiscStatus->text(),
             u"The lookup was cancelled. The names are as they were."_s);
    QCOMPARE(rig.state.Disc.album, u"Typed Meanwhile"_s);
    QVERIFY(rig.boxes.shown().empty());

    // A server address that is none is said, and nothing is asked.
    rig.ui.txtMusicBrainzServer->setText(u"musicbrainz dot org"_s);
    const auto asked = service.requests.size();
    rig.ui.cmdLookUp->click();
    QVERIFY(!panel.lookupRunning());
    QCOMPARE(service.requests.size(), asked);
    QCOMPARE(rig.boxes.shown().size(), std::size_t(1));
    QVERIFY2(
        rig.ui.lblDiscStatus->text().contains(u"\"musicbrainz dot org\" is not a web address"_s),
        qPrintable(rig.ui.lblDiscStatus->text()));
}

void TestDiscPanel::theCoverIsFetchedShownAndKept() {
    CdRig rig;
    DiscPanel panel(rig.ctx(), m_dir->path());
    panel.client().setMinimumInterval(0);
    FakeMusicBrainz service;
    rig.ui.txtCoverArtServer->setText(service.url().toString());
    rig.ui.txtMusicBrainzServer->setText(service.url().toString());
    insertDisc(rig);
    LoadTrackList(rig.ctx());

    // No release yet: nothing to fetch a cover of.
    rig.ui.cmdFetchCover->click();
    QCOMPARE(rig.boxes.shown().size(), std::size_t(1));
    QVERIFY(service.requests.isEmpty());

    std::vector<TocEntry> toc;
    QVERIFY(rig.engine->cdGetToc(0, &toc));
    const QString discId = musicBrainzDiscId(toc);
    const QString release = u"5f8e2c1a-1b2c-4d3e-8f90-0a1b2c3d4e51"_s;
    service.answerReleases(discId, {{release,
                                     u"First Press"_s,
                                     u"The Band"_s,
                                     {},
                                     {},
                                     {},
                                     u"CD"_s,
                                     {u"Intro"_s, u"Song"_s, u"Coda"_s}}});
    const auto lookups = service.answer;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    QByteArray png;
    QBuffer buffer(&png);
    image.save(&buffer, "PNG");
    service.answer = [&](const QUrl& url) {
        if (url.path() == u"/release/"_s + release + u"/front-500"_s)
            return FakeMusicBrainz::Reply{200, png, false, "image/png"};
        return lookups(url);
    };
    rig.ui.cmdLookUp->click();
    QTRY_VERIFY_WITH_TIMEOUT(!panel.lookupRunning(), 20000);
    QCOMPARE(rig.state.Disc.releaseId, release);

    rig.ui.cmdFetchCover->click();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.state.Disc.cover.isEmpty(), 20000);
    QCOMPARE(rig.state.Disc.cover, png);
    QVERIFY(!rig.ui.lblCover->pixmap().isNull());
    QCOMPARE(rig.ui.lblDiscStatus->text(), u"The cover was fetched."_s);
    QCOMPARE(DiscStore(m_dir->path()).load(discId)->cover, png);
    QCOMPARE(rig.boxes.shown().size(), std::size_t(1));
}

QTEST_MAIN(TestDiscPanel)
#include "tst_discpanel.moc"
