// A settings store that is cut short, garbage, or cannot be read: the program starts with the
// defaults, and what the user's file held is never thrown away without a copy.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "cregister.h"
#include "filebytes.h"
#include "frmmainui.h"
#include "modsettings.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

// The window's controls as start-up leaves them before the settings are loaded.
struct Form {
    QWidget window;
    FrmMainUi ui;
    Form() {
        ui.setupUi(&window);
        ui.cmbCDDrives->addItem(QStringLiteral("D: Drive"), 0);
        for (int rate : {320000, 192000, 160000, 128000, 96000, 64000})
            ui.cmbWMAEncodingBitrate->addItem(
                QString::number(rate / 1000) + QStringLiteral(" Kbps"), rate);
    }
    int format() const {
        for (std::size_t k = 0; k < ui.optExtractMode.size(); ++k) {
            if (ui.optExtractMode[k]->isChecked())
                return int(k);
        }
        return -1;
    }
    // The first-run choices, which a store that cannot be read must give.
    bool hasDefaults() const {
        return ui.txtExtractPath->text() == FirstRunExtractPath() && format() == 0 &&
               ui.optMP3CBR->isChecked() && ui.cmbMP3CBitrate->currentIndex() == 6 &&
               ui.cmbWMAEncodingBitrate->currentIndex() == 4;
    }
};

// A store that held the user's choices: an output folder and the WMA format.
QByteArray savedStore(const QString& folder) {
    Form form;
    LoadSettings(form.ui, folder);
    form.ui.txtExtractPath->setText(QStringLiteral("/home/me/Music"));
    form.ui.optExtractMode[2]->setChecked(true);
    if (!SaveSettings(form.ui, folder))
        qFatal("cannot save settings in %s", qPrintable(folder));
    return readAll(CRegister(folder).HiveFilePath(kHkeyLocalMachine));
}

}  // namespace

class TestSettingsFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void damagedStore_data();
    void damagedStore();
    void unreadableStore_data();
    void unreadableStore();
    void storeNotARegularFile_data();
    void storeNotARegularFile();
    void blockedLock_data();
    void blockedLock();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_hive;
};

void TestSettingsFaults::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_hive = CRegister(m_dir->path()).HiveFilePath(kHkeyLocalMachine);
}

void TestSettingsFaults::damagedStore_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("copy");  // where the damaged file is kept; empty: nowhere
    const QString kept = QStringLiteral("HKEY_LOCAL_MACHINE.json.damaged");
    QTest::newRow("cut short") << u"cut short"_s << kept;
    QTest::newRow("binary garbage") << u"binary garbage"_s << kept;
    QTest::newRow("JSON, but no object") << u"array"_s << kept;
    QTest::newRow("an older copy is kept too")
        << u"cut short, copy there"_s << kept + QStringLiteral("-2");
    QTest::newRow("empty: nothing to keep") << u"empty"_s << QString();
}

// The program starts with the defaults; the first save writes a sound store and keeps the
// damaged one beside it, and only the first.
void TestSettingsFaults::damagedStore() {
    QFETCH(QString, damage);
    QFETCH(QString, copy);
    const QByteArray whole = savedStore(m_dir->path());
    QByteArray damaged;
    if (damage.startsWith(QLatin1String("cut short")))
        damaged = whole.left(whole.size() / 2);
    else if (damage == QLatin1String("binary garbage"))
        damaged = QByteArray("\x89\x00\xff\xfe\x01garbage\x00\x7f", 14).repeated(20);
    else if (damage == QLatin1String("array"))
        damaged = "[\"Extract Path\", \"/home/me/Music\"]";
    QVERIFY(writeAll(m_hive, damaged));
    const QByteArray older = "an older damaged store";
    if (damage.endsWith(QLatin1String("copy there")))
        QVERIFY(writeAll(m_hive + QStringLiteral(".damaged"), older));

    Form form;
    LoadSettings(form.ui, m_dir->path());
    QVERIFY(form.hasDefaults());
    QCOMPARE(readAll(m_hive), damaged);  // reading changes nothing

    form.ui.txtExtractPath->setText(QStringLiteral("/home/me/New"));
    if (!copy.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"could not be read; it is kept as"_s));
    QVERIFY(SaveSettings(form.ui, m_dir->path()));
    if (!copy.isEmpty())
        QCOMPARE(readAll(m_dir->filePath(copy)), damaged);
    if (damage.endsWith(QLatin1String("copy there")))
        QCOMPARE(readAll(m_hive + QStringLiteral(".damaged")), older);

    Form again;
    LoadSettings(again.ui, m_dir->path());
    QCOMPARE(again.ui.txtExtractPath->text(), QStringLiteral("/home/me/New"));
    const QStringList before = QDir(m_dir->path()).entryList(QDir::Files);
    QVERIFY(SaveSettings(again.ui, m_dir->path()));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), before);
}

void TestSettingsFaults::unreadableStore_data() {
    QTest::addColumn<bool>("folderInItsPlace");
    QTest::newRow("no read permission") << false;
    QTest::newRow("a folder in its place") << true;
}

// The program starts with the defaults, and a save is refused (the window then says the
// store cannot be written) rather than replace settings it could not read.
void TestSettingsFaults::unreadableStore() {
    QFETCH(bool, folderInItsPlace);
    const QByteArray whole = savedStore(m_dir->path());
    if (folderInItsPlace) {
        QVERIFY(QFile::remove(m_hive));
        QVERIFY(QDir().mkdir(m_hive));
    } else {
        if (geteuid() == 0)
            QSKIP("the superuser reads any file; the folder row shows an unreadable store");
        QVERIFY(QFile::setPermissions(m_hive, QFile::WriteOwner));
    }

    Form form;
    LoadSettings(form.ui, m_dir->path());
    QVERIFY(form.hasDefaults());
    QVERIFY(!SaveSettings(form.ui, m_dir->path()));

    if (folderInItsPlace) {
        QVERIFY(QFileInfo(m_hive).isDir());
    } else {
        QVERIFY(QFile::setPermissions(m_hive, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(readAll(m_hive), whole);
    }
    QVERIFY(!QFileInfo::exists(m_hive + QStringLiteral(".damaged")));
}

void TestSettingsFaults::storeNotARegularFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO") << u"fifo"_s;
    QTest::newRow("a folder") << u"folder"_s;
    QTest::newRow("a link to /dev/zero") << u"device"_s;
}

// Start-up must not wait for a FIFO's writer nor read a device without end (either would hang
// this test): the store reads as one that cannot be read, and a save leaves the thing alone.
void TestSettingsFaults::storeNotARegularFile() {
    QFETCH(QString, kind);
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(m_hive).constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(m_hive));
    else
        QVERIFY(QFile::link(u"/dev/zero"_s, m_hive));
    const std::uint64_t readsBefore = CRegister::HiveFileReads();

    Form form;
    LoadSettings(form.ui, m_dir->path());
    QVERIFY(form.hasDefaults());
    QCOMPARE(CRegister(m_dir->path())
                 .REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, u"none"_s),
             u"none"_s);
    QCOMPARE(CRegister::HiveFileReads(), readsBefore);  // nothing was read from it

    form.ui.txtExtractPath->setText(QStringLiteral("/home/me/New"));
    QVERIFY(!SaveSettings(form.ui, m_dir->path()));
    const QFileInfo after(m_hive);
    if (kind == QLatin1String("fifo")) {
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(m_hive).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(after.isDir());
    } else {
        QCOMPARE(after.symLinkTarget(), u"/dev/zero"_s);
    }
    QVERIFY(!QFileInfo::exists(m_hive + QStringLiteral(".damaged")));
}

void TestSettingsFaults::blockedLock_data() {
    QTest::addColumn<QString>("block");
    QTest::newRow("a folder at the lock's path") << u"folder"_s;
    QTest::newRow("the store's folder cannot be written") << u"read-only folder"_s;
}

// A lock that cannot be taken fails the whole save at the first try, rather than each of its
// values waiting for the lock in turn; nothing is written.
void TestSettingsFaults::blockedLock() {
    QFETCH(QString, block);
    const QByteArray whole = savedStore(m_dir->path());
    const QString lock = CRegister(m_dir->path()).HiveLockPath(kHkeyLocalMachine);
    if (block == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(lock));
    } else {
        if (geteuid() == 0)
            QSKIP("the superuser writes in any folder; the folder row shows a blocked lock");
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    }
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(m_dir->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });

    Form form;
    LoadSettings(form.ui, m_dir->path());
    form.ui.txtExtractPath->setText(QStringLiteral("/home/me/New"));
    const std::uint64_t attemptsBefore = CRegister::LockAttempts();
    QVERIFY(!SaveSettings(form.ui, m_dir->path()));
    QCOMPARE(CRegister::LockAttempts() - attemptsBefore, std::uint64_t(1));
    QCOMPARE(readAll(m_hive), whole);
}

QTEST_MAIN(TestSettingsFaults)
#include "tst_settingsfaults.moc"
