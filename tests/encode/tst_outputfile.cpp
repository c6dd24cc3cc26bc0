// The files a rip writes, made safely: whatever stands at a file's name (nothing, an older
// file, a symbolic link, a FIFO, a folder, a device), opening it for writing or moving a
// finished file there never writes through anything but a plain file, never blocks, and never
// replaces a file that is not to be replaced.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "filebytes.h"
#include "outputfile.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

class TestOutputFile : public QObject {
    Q_OBJECT

private slots:
    void init();
    void whatIsAtTheName_data();
    void whatIsAtTheName();
    void aNewFileBeside();
    void folders_data();
    void folders();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

const QByteArray kOlder = "an older file's bytes";
const QByteArray kNew = "the rip's bytes";

}  // namespace

void TestOutputFile::init() {
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestOutputFile::whatIsAtTheName_data() {
    QTest::addColumn<QString>("how");    // open: openOutputFile; move: moveIntoPlace
    QTest::addColumn<QString>("there");  // what stands at the name
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("said");  // empty: it works; {path}: the name
    const QString kept =
        u"Cannot write \"{path}\": a file of that name is already there, and it "
        u"is kept."_s;
    for (const QString& how : {u"open"_s, u"move"_s}) {
        const QByteArray h = how.toLatin1();
        QTest::addRow("%s, nothing there", h.constData()) << how << u"nothing"_s << false << "";
        QTest::addRow("%s, an older file, replaced", h.constData())
            << how << u"file"_s << true << "";
        QTest::addRow("%s, an older file, kept", h.constData())
            << how << u"file"_s << false << kept;
        QTest::addRow("%s, a symbolic link", h.constData())
            << how << u"link"_s << true << u"Cannot write \"{path}\": it is a symbolic link."_s;
        QTest::addRow("%s, a FIFO", h.constData())
            << how << u"fifo"_s << true << u"Cannot write \"{path}\": it is a FIFO (named pipe)."_s;
        QTest::addRow("%s, a folder", h.constData())
            << how << u"folder"_s << true << u"Cannot write \"{path}\": it is a folder."_s;
        QTest::addRow("%s, a device", h.constData())
            << how << u"device"_s << true << u"Cannot write \"{path}\": it is a device."_s;
    }
}

void TestOutputFile::whatIsAtTheName() {
    QFETCH(QString, how);
    QFETCH(QString, there);
    QFETCH(bool, replace);
    QFETCH(QString, said);
    const QString path = m_dir->filePath(u"TRACK1.WAV"_s);
    const QByteArray name = QFile::encodeName(path);
    const QString pointedTo = m_dir->filePath(u"elsewhere.txt"_s);
    if (there == QLatin1String("file")) {
        QVERIFY(writeAll(path, kOlder));
    } else if (there == QLatin1String("link")) {
        QVERIFY(writeAll(pointedTo, kOlder));
        QVERIFY(QFile::link(pointedTo, path));
    } else if (there == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);  // no reader: an open would wait
    } else if (there == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (there == QLatin1String("device") &&
               ::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        QSKIP("making a device needs root");
    }
    const PathKind before = pathKind(path);

    bool ok = false;
    QString reason;
    if (how == QLatin1String("open")) {
        const OutputFile file = openOutputFile(path, replace);
        ok = file.ok();
        reason = file.reason;
        if (ok) {
            QCOMPARE(::write(file.fd, kNew.constData(), std::size_t(kNew.size())),
                     ssize_t(kNew.size()));
            ::close(file.fd);
        }
    } else {
        const QString finished = m_dir->filePath(u".TRACK1.WAV.part"_s);
        QVERIFY(writeAll(finished, kNew));
        ok = moveIntoPlace(finished, path, replace, &reason);
        QCOMPARE(QFile::exists(finished), !ok);  // left where it is when it is not moved
    }

    said.replace(QLatin1String("{path}"), path);
    QCOMPARE(reason, ok ? QString() : said);
    QCOMPARE(ok, said.isEmpty());
    if (ok) {
        QCOMPARE(pathKind(path), PathKind::File);
        QCOMPARE(readAll(path), kNew);
        return;
    }
    // Left as it was, and so is whatever a link points to.
    QCOMPARE(pathKind(path), before);
    if (there == QLatin1String("file"))
        QCOMPARE(readAll(path), kOlder);
    if (there == QLatin1String("link"))
        QCOMPARE(readAll(pointedTo), kOlder);
    if (there == QLatin1String("folder"))
        QVERIFY(QDir(path).isEmpty());
}

// A fresh, empty file in the same folder under a hidden name of its own, each time another.
void TestOutputFile::aNewFileBeside() {
    const QString path = m_dir->filePath(u"TRACK1.mp3"_s);
    QString first;
    QString second;
    const OutputFile a = createFileBeside(path, &first);
    const OutputFile b = createFileBeside(path, &second);
    QVERIFY(a.ok() && b.ok());
    ::close(a.fd);
    ::close(b.fd);
    QVERIFY(first != second);
    for (const QString& made : {first, second}) {
        QCOMPARE(QFileInfo(made).path(), m_dir->path());
        QVERIFY(QFileInfo(made).fileName().startsWith(u".TRACK1.mp3."_s));
        QCOMPARE(QFileInfo(made).size(), 0);
    }
    QVERIFY(!QFile::exists(path));

    QString none;
    const OutputFile nowhere = createFileBeside(m_dir->filePath(u"gone/TRACK1.mp3"_s), &none);
    QVERIFY(!nowhere.ok());
    QCOMPARE(nowhere.reason, u"Cannot write in \"%1\": No such file or directory."_s.arg(
                                 m_dir->filePath(u"gone"_s)));
}

void TestOutputFile::folders_data() {
    QTest::addColumn<QString>("folder");  // under the test's folder
    QTest::addColumn<QString>("said");    // empty: made; {dir}: the test's folder
    QTest::newRow("there already") << u"."_s << "";
    QTest::newRow("missing, with its parents") << u"Music/New/Album"_s << "";
    QTest::newRow("a file in the way")
        << u"afile/Album"_s
        << u"The output folder \"{dir}/afile/Album\" cannot be made: \"{dir}/afile\" is not a "
           u"folder."_s;
    QTest::newRow("a file at its name")
        << u"afile"_s
        << u"The output folder \"{dir}/afile\" cannot be made: \"{dir}/afile\" is not a folder."_s;
}

void TestOutputFile::folders() {
    QFETCH(QString, folder);
    QFETCH(QString, said);
    QVERIFY(writeAll(m_dir->filePath(u"afile"_s), kOlder));
    const QString path = QDir::cleanPath(m_dir->filePath(folder));
    QString reason;
    const bool made = makeFolderWithParents(path, &reason);
    QCOMPARE(reason, said.replace(QLatin1String("{dir}"), m_dir->path()));
    QCOMPARE(made, said.isEmpty());
    QCOMPARE(QFileInfo(path).isDir(), made);
}

QTEST_GUILESS_MAIN(TestOutputFile)
#include "tst_outputfile.moc"
