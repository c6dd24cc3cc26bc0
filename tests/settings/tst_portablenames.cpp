// "Portable file names" from the store to the names a rip makes: off on a first run and for
// a value the box cannot take, kept from one run to the next, and followed by the names made.

#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>

#include "cregister.h"
#include "discmetadata.h"
#include "filenames.h"
#include "frmmainui.h"
#include "modsettings.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

class TestPortableNames : public QObject {
    Q_OBJECT

private slots:
    void storedValue_data();
    void storedValue();
    void roundTrip();
};

namespace {

QString ripName(const QString& title) {
    DiscMetadata disc;
    disc.tracks.resize(1);
    disc.tracks[0].title = title;
    return trackFilePaths(u"/m"_s, u"%t"_s, disc, {1}, u".flac"_s).at(0);
}

}  // namespace

void TestPortableNames::storedValue_data() {
    QTest::addColumn<QString>("stored");  // empty: nothing stored
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("name");
    QTest::newRow("first run") << QString() << false << u"/m/Why?.flac"_s;
    QTest::newRow("True") << u"True"_s << true << u"/m/Why_.flac"_s;
    QTest::newRow("False") << u"False"_s << false << u"/m/Why?.flac"_s;
    QTest::newRow("garbage") << u"maybe"_s << false << u"/m/Why?.flac"_s;
}

void TestPortableNames::storedValue() {
    QFETCH(QString, stored);
    QFETCH(bool, ticked);
    QFETCH(QString, name);
    QTemporaryDir dir;
    if (!stored.isEmpty())
        QVERIFY(
            CRegister(dir.path())
                .REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"Portable File Names"_s, stored));
    QWidget window;
    FrmMainUi ui;
    ui.setupUi(&window);
    ui.chkPortableFileNames->setChecked(!ticked);  // the load must set it either way
    LoadSettings(ui, dir.path());
    QCOMPARE(ui.chkPortableFileNames->isChecked(), ticked);
    QCOMPARE(portableFileNames(), ticked);
    QCOMPARE(ripName(u"Why?"_s), name);
}

void TestPortableNames::roundTrip() {
    QTemporaryDir dir;
    for (const bool on : {true, false}) {
        {
            QWidget window;
            FrmMainUi ui;
            ui.setupUi(&window);
            ui.chkPortableFileNames->setChecked(on);
            QVERIFY(SaveSettings(ui, dir.path()));
        }
        QCOMPARE(CRegister(dir.path())
                     .REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Portable File Names"_s,
                                    u"<none>"_s),
                 on ? u"True"_s : u"False"_s);
        QWidget window;
        FrmMainUi ui;
        ui.setupUi(&window);
        LoadSettings(ui, dir.path());
        QCOMPARE(ui.chkPortableFileNames->isChecked(), on);
        QCOMPARE(ripName(u"CON"_s), on ? u"/m/CON_.flac"_s : u"/m/CON.flac"_s);
    }
}

QTEST_MAIN(TestPortableNames)
#include "tst_portablenames.moc"
