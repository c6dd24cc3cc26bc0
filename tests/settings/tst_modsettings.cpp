// The settings routines over a bare set of the window's controls and a store in a temporary
// folder: the first run, the round trip, stored forms, and stored values no control can take.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "cregister.h"
#include "frmmainui.h"
#include "modsettings.h"
#include "musicfolder.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

class TestModSettings : public QObject {
    Q_OBJECT

private slots:
    void init();
    void firstRun();
    void roundTrip();
    void storedForms();
    void anEmptyDriveListSavesMinusOne();
    void formatAloneLoadsOnlyTheFormat();
    void valuesNoControlCanTake_data();
    void valuesNoControlCanTake();
    void aReadOnlyStoreRefusesTheSave();
    void aSaveTakesTheLockOnce();
    void aLoadReadsTheStoreOnce();
    void theAccurateRipCheckPicksTheServer_data();
    void theAccurateRipCheckPicksTheServer();
    void theCoverArchiveAddress_data();
    void theCoverArchiveAddress();
    void makeAPlaylist();

private:
    struct Form {
        QWidget window;
        FrmMainUi ui;
        // Two drives and five WMA rates, as start-up would have listed them.
        explicit Form(int drives = 2) {
            ui.setupUi(&window);
            for (int i = 0; i < drives; ++i)
                ui.cmbCDDrives->addItem(QStringLiteral("%1: Drive").arg(QChar('D' + i)), i);
            for (int rate : {320000, 192000, 160000, 128000, 96000, 64000})
                ui.cmbWMAEncodingBitrate->addItem(
                    QString::number(rate / 1000) + QStringLiteral(" Kbps"), rate);
        }
    };

    QString stored(const QString& name) {
        return CRegister(m_dir->path())
            .REGGetSetting(kHkeyLocalMachine, kSettingsKey, name, QStringLiteral("<none>"));
    }
    void store(const QString& name, const QString& value) {
        QVERIFY(
            CRegister(m_dir->path()).REGSaveSetting(kHkeyLocalMachine, kSettingsKey, name, value));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

int checkedFormat(const FrmMainUi& ui) {
    for (int k = 0; k < int(ui.optExtractMode.size()); ++k) {
        if (ui.optExtractMode[std::size_t(k)]->isChecked())
            return k;
    }
    return -1;
}

QStringList tagTexts(const FrmMainUi& ui) {
    QStringList texts;
    for (QLineEdit* box : ui.txtWMATags)
        texts << box->text();
    return texts;
}

}  // namespace

void TestModSettings::init() {
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestModSettings::firstRun() {
    // The output folder is "Ripped Audio" in the user's music folder, shown as an absolute
    // path: the folder the files go into.
    const TestMusicFolder music;
    Form form;
    form.ui.cmbCDDrives->setCurrentIndex(-1);
    LoadFileFormatSetting(form.ui, m_dir->path());
    LoadSettings(form.ui, m_dir->path());
    const FrmMainUi& ui = form.ui;
    QCOMPARE(ui.txtExtractPath->text(), music.path() + QStringLiteral("/Ripped Audio"));
    QCOMPARE(checkedFormat(ui), 0);
    QVERIFY(ui.optOGGCBR->isChecked());
    QVERIFY(ui.optMP3CBR->isChecked());
    for (QComboBox* list :
         {ui.cmbOGGCBitrate, ui.cmbOGGVBitrate, ui.cmbMP3CBitrate, ui.cmbMP3VBitrate})
        QCOMPARE(list->currentText(), QStringLiteral("128 Kbps"));
    QCOMPARE(ui.cmbWMAEncodingBitrate->currentIndex(), 4);
    QCOMPARE(tagTexts(ui), QStringList({u"Title"_s, u"Artist"_s, u"Album Title"_s, u"Description"_s,
                                        u"Rating"_s, u"Copyright"_s, u"Genre"_s, u"Year"_s}));
    QCOMPARE(ui.cmbCDDrives->currentIndex(), 0);
    QVERIFY(ui.chkWMAFileTags->isChecked());
    QCOMPARE(ui.cmbFLACLevel->currentText(), QStringLiteral("5"));
    QVERIFY(!ui.chkFLACVerify->isChecked());
    QCOMPARE(ui.cmbOpusBitrate->currentText(), QStringLiteral("160 Kbps"));
    QVERIFY(ui.optOpusMusic->isChecked());
    QVERIFY(ui.chkAccurateRip->isChecked());   // rips ask the database, as they always did
    QVERIFY(!ui.chkTestAndCopy->isChecked());  // each track read once, as always
    QCOMPARE(ui.spnReReads->value(), 2);
    QVERIFY(!ui.chkUndoPreEmphasis->isChecked());  // files hold the disc's audio as it is
    QCOMPARE(AccurateRipServerToAsk(ui, m_dir->path()), QUrl(u"http://www.accuraterip.com"_s));
    QVERIFY(QDir(m_dir->path()).isEmpty());  // reading writes nothing
}

void TestModSettings::roundTrip() {
    {
        Form form(3);
        FrmMainUi& ui = form.ui;
        ui.txtExtractPath->setText(QStringLiteral("/home/ann/Music/CD rips"));
        ui.optExtractMode[3]->setChecked(true);
        ui.optOGGVBR->setChecked(true);
        ui.cmbOGGCBitrate->setCurrentIndex(1);
        ui.cmbOGGVBitrate->setCurrentIndex(8);
        ui.optMP3VBR->setChecked(true);
        ui.cmbMP3CBitrate->setCurrentIndex(9);
        ui.cmbMP3VBitrate->setCurrentIndex(2);
        ui.cmbWMAEncodingBitrate->setCurrentIndex(5);
        for (std::size_t i = 0; i < 8; ++i)
            ui.txtWMATags[i]->setText(QStringLiteral("tag %1 \"é\"").arg(i));
        ui.txtWMATags[6]->clear();
        ui.cmbCDDrives->setCurrentIndex(2);
        ui.chkWMAFileTags->setChecked(false);
        ui.cmbFLACLevel->setCurrentIndex(8);
        ui.chkFLACVerify->setChecked(true);
        ui.cmbOpusBitrate->setCurrentIndex(6);
        ui.optOpusSpeech->setChecked(true);
        ui.chkAccurateRip->setChecked(false);
        ui.chkTestAndCopy->setChecked(true);
        ui.spnReReads->setValue(0);
        ui.chkUndoPreEmphasis->setChecked(true);
        QVERIFY(SaveSettings(ui, m_dir->path()));
    }
    Form form(3);  // as after a restart
    FrmMainUi& ui = form.ui;
    LoadFileFormatSetting(ui, m_dir->path());
    LoadSettings(ui, m_dir->path());
    QCOMPARE(ui.txtExtractPath->text(), QStringLiteral("/home/ann/Music/CD rips"));
    QCOMPARE(checkedFormat(ui), 3);
    QVERIFY(ui.optOGGVBR->isChecked());
    QCOMPARE(ui.cmbOGGCBitrate->currentIndex(), 1);
    QCOMPARE(ui.cmbOGGVBitrate->currentIndex(), 8);
    QVERIFY(ui.optMP3VBR->isChecked());
    QCOMPARE(ui.cmbMP3CBitrate->currentIndex(), 9);
    QCOMPARE(ui.cmbMP3VBitrate->currentIndex(), 2);
    QCOMPARE(ui.cmbWMAEncodingBitrate->currentIndex(), 5);
    QStringList tags;
    for (int i = 0; i < 8; ++i)
        tags << (i == 6 ? QString() : QStringLiteral("tag %1 \"é\"").arg(i));
    QCOMPARE(tagTexts(ui), tags);
    QCOMPARE(ui.cmbCDDrives->currentIndex(), 2);
    QVERIFY(ui.chkWMAFileTags->isChecked());  // not a setting: ticked at every start
    QCOMPARE(ui.cmbFLACLevel->currentIndex(), 8);
    QVERIFY(ui.chkFLACVerify->isChecked());
    QCOMPARE(ui.cmbOpusBitrate->currentText(), QStringLiteral("64 Kbps"));
    QVERIFY(ui.optOpusSpeech->isChecked());
    QVERIFY(!ui.chkAccurateRip->isChecked());
    QVERIFY(ui.chkTestAndCopy->isChecked());
    QCOMPARE(ui.spnReReads->value(), 0);
    QVERIFY(ui.chkUndoPreEmphasis->isChecked());
}

void TestModSettings::storedForms() {
    Form form;
    form.ui.optExtractMode[4]->setChecked(true);
    form.ui.optOGGVBR->setChecked(true);
    form.ui.optMP3CBR->setChecked(true);
    QVERIFY(SaveSettings(form.ui, m_dir->path()));
    QCOMPARE(stored(QStringLiteral("File Format")), QStringLiteral("4"));
    QCOMPARE(stored(QStringLiteral("OGG CBR Check")), QStringLiteral("False"));
    QCOMPARE(stored(QStringLiteral("MP3 CBR Check")), QStringLiteral("True"));
    QCOMPARE(stored(QStringLiteral("WMA Tag#1")), QStringLiteral("Artist"));
    QCOMPARE(stored(QStringLiteral("AccurateRip Lookup")), QStringLiteral("True"));

    // A stored "False" leaves the VBR option selected.
    Form again;
    LoadSettings(again.ui, m_dir->path());
    QVERIFY(again.ui.optOGGVBR->isChecked());
    QVERIFY(again.ui.optMP3CBR->isChecked());
}

void TestModSettings::anEmptyDriveListSavesMinusOne() {
    Form form(0);
    QVERIFY(SaveSettings(form.ui, m_dir->path()));
    QCOMPARE(stored(QStringLiteral("Drive Index")), QStringLiteral("-1"));
    // No format selected: nothing is written for it.
    QCOMPARE(stored(QStringLiteral("File Format")), QStringLiteral("<none>"));
}

void TestModSettings::formatAloneLoadsOnlyTheFormat() {
    store(QStringLiteral("File Format"), QStringLiteral("1"));
    store(QStringLiteral("Extract Path"), QStringLiteral("/elsewhere"));
    store(QStringLiteral("MP3 CBR Bitrate"), QStringLiteral("0"));
    Form form;
    form.ui.txtExtractPath->setText(QStringLiteral("/here"));
    form.ui.cmbMP3CBitrate->setCurrentIndex(3);
    LoadFileFormatSetting(form.ui, m_dir->path());
    QCOMPARE(checkedFormat(form.ui), 1);
    QCOMPARE(form.ui.txtExtractPath->text(), QStringLiteral("/here"));
    QCOMPARE(form.ui.cmbMP3CBitrate->currentIndex(), 3);
}

void TestModSettings::valuesNoControlCanTake_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("drives");
    QTest::addColumn<QString>("expected");  // what the control shows
    QTest::newRow("format 9") << u"File Format"_s << u"9"_s << 2 << u"format 0"_s;
    QTest::newRow("format -1") << u"File Format"_s << u"-1"_s << 2 << u"format 0"_s;
    QTest::newRow("format words") << u"File Format"_s << u"WAV"_s << 2 << u"format 0"_s;
    QTest::newRow("format 3") << u"File Format"_s << u" 3 "_s << 2 << u"format 3"_s;
    QTest::newRow("rate 99") << u"MP3 CBR Bitrate"_s << u"99"_s << 2 << u"mp3c 6"_s;
    QTest::newRow("rate -5") << u"MP3 CBR Bitrate"_s << u"-5"_s << 2 << u"mp3c 6"_s;
    QTest::newRow("rate -1: none") << u"MP3 CBR Bitrate"_s << u"-1"_s << 2 << u"mp3c -1"_s;
    QTest::newRow("rate beyond 16 bits") << u"MP3 CBR Bitrate"_s << u"70000"_s << 2 << u"mp3c 6"_s;
    QTest::newRow("rate 9, the last") << u"MP3 CBR Bitrate"_s << u"9"_s << 2 << u"mp3c 9"_s;
    QTest::newRow("CBR maybe") << u"OGG CBR Check"_s << u"maybe"_s << 2 << u"ogg cbr"_s;
    QTest::newRow("CBR 0") << u"OGG CBR Check"_s << u"0"_s << 2 << u"ogg vbr"_s;
    QTest::newRow("CBR 2") << u"OGG CBR Check"_s << u"2"_s << 2 << u"ogg cbr"_s;
    QTest::newRow("CBR true") << u"OGG CBR Check"_s << u"true"_s << 2 << u"ogg cbr"_s;
    QTest::newRow("CBR FALSE") << u"OGG CBR Check"_s << u"FALSE"_s << 2 << u"ogg vbr"_s;
    QTest::newRow("drive 7 of 2") << u"Drive Index"_s << u"7"_s << 2 << u"drive 0"_s;
    QTest::newRow("drive 0 of none") << u"Drive Index"_s << u"0"_s << 0 << u"drive -1"_s;
    QTest::newRow("drive words") << u"Drive Index"_s << u"D:"_s << 2 << u"drive 0"_s;
    QTest::newRow("WMA 40") << u"WMA Bitrate"_s << u"40"_s << 2 << u"wma 4"_s;
    QTest::newRow("format 5, FLAC") << u"File Format"_s << u"5"_s << 2 << u"format 5"_s;
    QTest::newRow("format 6, Opus") << u"File Format"_s << u"6"_s << 2 << u"format 6"_s;
    QTest::newRow("format 7") << u"File Format"_s << u"7"_s << 2 << u"format 0"_s;
    QTest::newRow("FLAC level 9") << u"FLAC Level"_s << u"9"_s << 2 << u"flac 5"_s;
    QTest::newRow("FLAC level 0") << u"FLAC Level"_s << u"0"_s << 2 << u"flac 0"_s;
    QTest::newRow("FLAC verify True") << u"FLAC Verify"_s << u"True"_s << 2 << u"verify on"_s;
    QTest::newRow("FLAC verify maybe") << u"FLAC Verify"_s << u"maybe"_s << 2 << u"verify off"_s;
    QTest::newRow("Opus rate 7") << u"Opus Bitrate"_s << u"7"_s << 2 << u"opus 3"_s;
    QTest::newRow("Opus rate 0, 256") << u"Opus Bitrate"_s << u"0"_s << 2 << u"opus 0"_s;
    QTest::newRow("Opus music False")
        << u"Opus Music Check"_s << u"False"_s << 2 << u"opus speech"_s;
    QTest::newRow("Opus music words") << u"Opus Music Check"_s << u"loud"_s << 2 << u"opus music"_s;
    QTest::newRow("AccurateRip False")
        << u"AccurateRip Lookup"_s << u"False"_s << 2 << u"accuraterip off"_s;
    QTest::newRow("AccurateRip 0")
        << u"AccurateRip Lookup"_s << u"0"_s << 2 << u"accuraterip off"_s;
    QTest::newRow("AccurateRip words")
        << u"AccurateRip Lookup"_s << u"never"_s << 2 << u"accuraterip on"_s;
    QTest::newRow("test and copy True")
        << u"Test And Copy"_s << u"True"_s << 2 << u"test and copy on"_s;
    QTest::newRow("test and copy words")
        << u"Test And Copy"_s << u"twice"_s << 2 << u"test and copy off"_s;
    QTest::newRow("re-reads 5") << u"Re-reads"_s << u"5"_s << 2 << u"re-reads 5"_s;
    QTest::newRow("re-reads 0") << u"Re-reads"_s << u"0"_s << 2 << u"re-reads 0"_s;
    QTest::newRow("re-reads 11") << u"Re-reads"_s << u"11"_s << 2 << u"re-reads 2"_s;
    QTest::newRow("re-reads -1") << u"Re-reads"_s << u"-1"_s << 2 << u"re-reads 2"_s;
    QTest::newRow("re-reads words") << u"Re-reads"_s << u"many"_s << 2 << u"re-reads 2"_s;
    QTest::newRow("undo pre-emphasis True")
        << u"Undo Pre-emphasis"_s << u"True"_s << 2 << u"undo pre-emphasis on"_s;
    QTest::newRow("undo pre-emphasis words")
        << u"Undo Pre-emphasis"_s << u"always"_s << 2 << u"undo pre-emphasis off"_s;
}

void TestModSettings::valuesNoControlCanTake() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(int, drives);
    QFETCH(QString, expected);
    store(name, value);
    Form form(drives);
    LoadSettings(form.ui, m_dir->path());
    const FrmMainUi& ui = form.ui;
    QString shown;
    if (expected.startsWith(QLatin1String("format")))
        shown = QStringLiteral("format %1").arg(checkedFormat(ui));
    else if (expected.startsWith(QLatin1String("mp3c")))
        shown = QStringLiteral("mp3c %1").arg(ui.cmbMP3CBitrate->currentIndex());
    else if (expected.startsWith(QLatin1String("ogg")))
        shown = ui.optOGGCBR->isChecked() ? u"ogg cbr"_s : u"ogg vbr"_s;
    else if (expected.startsWith(QLatin1String("flac")))
        shown = QStringLiteral("flac %1").arg(ui.cmbFLACLevel->currentIndex());
    else if (expected.startsWith(QLatin1String("verify")))
        shown = ui.chkFLACVerify->isChecked() ? u"verify on"_s : u"verify off"_s;
    else if (expected == QLatin1String("opus music") || expected == QLatin1String("opus speech"))
        shown = ui.optOpusMusic->isChecked() ? u"opus music"_s : u"opus speech"_s;
    else if (expected.startsWith(QLatin1String("opus")))
        shown = QStringLiteral("opus %1").arg(ui.cmbOpusBitrate->currentIndex());
    else if (expected.startsWith(QLatin1String("accuraterip")))
        shown = ui.chkAccurateRip->isChecked() ? u"accuraterip on"_s : u"accuraterip off"_s;
    else if (expected.startsWith(QLatin1String("test and copy")))
        shown = ui.chkTestAndCopy->isChecked() ? u"test and copy on"_s : u"test and copy off"_s;
    else if (expected.startsWith(QLatin1String("undo pre-emphasis")))
        shown = ui.chkUndoPreEmphasis->isChecked() ? u"undo pre-emphasis on"_s
                                                   : u"undo pre-emphasis off"_s;
    else if (expected.startsWith(QLatin1String("re-reads")))
        shown = QStringLiteral("re-reads %1").arg(ui.spnReReads->value());
    else if (expected.startsWith(QLatin1String("drive")))
        shown = QStringLiteral("drive %1").arg(ui.cmbCDDrives->currentIndex());
    else
        shown = QStringLiteral("wma %1").arg(ui.cmbWMAEncodingBitrate->currentIndex());
    QCOMPARE(shown, expected);
}

void TestModSettings::aReadOnlyStoreRefusesTheSave() {
    Form form;
    QVERIFY(SaveSettings(form.ui, m_dir->path()));
    for (const QFileInfo& file : QDir(m_dir->path()).entryInfoList(QDir::Files))
        QFile::setPermissions(file.filePath(), QFile::ReadOwner | QFile::ReadGroup);
    form.ui.txtExtractPath->setText(QStringLiteral("/new"));
    QVERIFY(!SaveSettings(form.ui, m_dir->path()));
    QCOMPARE(stored(QStringLiteral("Extract Path")), FirstRunExtractPath());
}

// Every value in one locked write: another program waiting for the lock, or a lock that cannot
// be taken, costs one wait, not one a value.
void TestModSettings::aSaveTakesTheLockOnce() {
    Form form;
    form.ui.txtExtractPath->setText(QStringLiteral("/new"));
    form.ui.txtWMATags[0]->setText(QStringLiteral("Title"));
    const std::uint64_t attempts = CRegister::LockAttempts();
    const std::uint64_t reads = CRegister::HiveFileReads();
    QVERIFY(SaveSettings(form.ui, m_dir->path()));
    QCOMPARE(CRegister::LockAttempts() - attempts, std::uint64_t(1));
    QVERIFY(CRegister::HiveFileReads() - reads <= 1);  // none while the file is not there yet
    QCOMPARE(stored(QStringLiteral("Extract Path")), QStringLiteral("/new"));
    QCOMPARE(stored(QStringLiteral("WMA Tag#0")), QStringLiteral("Title"));
    QCOMPARE(stored(QStringLiteral("Drive Index")), QStringLiteral("0"));

    const std::uint64_t again = CRegister::LockAttempts();
    QVERIFY(SaveSettings(form.ui, m_dir->path()));
    QCOMPARE(CRegister::LockAttempts() - again, std::uint64_t(1));
}

// A large store is parsed once a load, not once a value.
void TestModSettings::aLoadReadsTheStoreOnce() {
    Form saved;
    saved.ui.txtExtractPath->setText(QStringLiteral("/stored"));
    QVERIFY(SaveSettings(saved.ui, m_dir->path()));
    Form form;
    const std::uint64_t reads = CRegister::HiveFileReads();
    LoadSettings(form.ui, m_dir->path());
    QCOMPARE(CRegister::HiveFileReads() - reads, std::uint64_t(1));
    QCOMPARE(form.ui.txtExtractPath->text(), QStringLiteral("/stored"));
}

// What a rip is given to ask: the stored server while the check is ticked, and nothing at all
// (so no server is contacted) once it is not, whatever server is stored.
void TestModSettings::theAccurateRipCheckPicksTheServer_data() {
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("server");  // stored; empty: none stored
    QTest::addColumn<QUrl>("asked");
    QTest::newRow("ticked, the default")
        << true << QString() << QUrl(u"http://www.accuraterip.com"_s);
    QTest::newRow("ticked, a server of one's own")
        << true << u"http://127.0.0.1:8080"_s << QUrl(u"http://127.0.0.1:8080"_s);
    QTest::newRow("unticked, the default") << false << QString() << QUrl();
    QTest::newRow("unticked, a server of one's own")
        << false << u"http://127.0.0.1:8080"_s << QUrl();
}

void TestModSettings::theAccurateRipCheckPicksTheServer() {
    QFETCH(bool, ticked);
    QFETCH(QString, server);
    QFETCH(QUrl, asked);
    if (!server.isEmpty())
        store(QStringLiteral("AccurateRip Server"), server);
    Form form;
    form.ui.chkAccurateRip->setChecked(!ticked);
    QVERIFY(SaveSettings(form.ui, m_dir->path()));
    form.ui.chkAccurateRip->setChecked(ticked);
    QVERIFY(SaveSettings(form.ui, m_dir->path()));
    Form again;  // as after a restart
    LoadSettings(again.ui, m_dir->path());
    QCOMPARE(again.ui.chkAccurateRip->isChecked(), ticked);
    QCOMPARE(AccurateRipServerToAsk(again.ui, m_dir->path()), asked);
    QCOMPARE(AccurateRipServerToAsk(again.ui, m_dir->path()).isEmpty(), !ticked);
}

void TestModSettings::theCoverArchiveAddress_data() {
    QTest::addColumn<QString>("before");  // in the store at start, "<none>": not there
    QTest::addColumn<QString>("loaded");  // the control after loading
    QTest::addColumn<QString>("typed");   // then typed, saved and loaded again
    QTest::newRow("a store from before the setting")
        << u"<none>"_s << u"https://coverartarchive.org"_s << u"http://caa.mirror.lan:5000"_s;
    QTest::newRow("a mirror kept") << u"http://caa.mirror.lan/"_s << u"http://caa.mirror.lan/"_s
                                   << u"https://coverartarchive.org"_s;
    // Kept as typed: a fetch refuses it and says why, the store does not lose what was typed.
    QTest::newRow("a wrong address kept as typed")
        << u"caa dot lan"_s << u"caa dot lan"_s << u"ftp://caa.mirror.lan"_s;
}

void TestModSettings::theCoverArchiveAddress() {
    QFETCH(QString, before);
    QFETCH(QString, typed);
    if (before != QLatin1String("<none>"))
        store(u"Cover Art Server"_s, before);
    {
        Form form;
        LoadSettings(form.ui, m_dir->path());
        QTEST(form.ui.txtCoverArtServer->text(), "loaded");
        // Beside the MusicBrainz server, which it leaves alone.
        QCOMPARE(form.ui.txtMusicBrainzServer->text(), u"https://musicbrainz.org"_s);
        form.ui.txtCoverArtServer->setText(typed);
        QVERIFY(SaveSettings(form.ui, m_dir->path()));
    }
    QCOMPARE(stored(u"Cover Art Server"_s), typed);
    QCOMPARE(stored(u"MusicBrainz Server"_s), u"https://musicbrainz.org"_s);
    Form again;
    LoadSettings(again.ui, m_dir->path());
    QCOMPARE(again.ui.txtCoverArtServer->text(), typed);
}

void TestModSettings::makeAPlaylist() {
    {
        Form form;
        LoadSettings(form.ui, m_dir->path());
        QVERIFY(!form.ui.chkMakePlaylist->isChecked());  // a rip leaves no playlist, as before
        form.ui.chkMakePlaylist->setChecked(true);
        QVERIFY(SaveSettings(form.ui, m_dir->path()));
    }
    QCOMPARE(stored(u"Make Playlist"_s), u"True"_s);
    Form again;
    LoadSettings(again.ui, m_dir->path());
    QVERIFY(again.ui.chkMakePlaylist->isChecked());
}

QTEST_MAIN(TestModSettings)
#include "tst_modsettings.moc"
