// Faults during a rip: the disc going bad or away, a full disk, an output folder that can no
// longer be written. Whatever happens, the tracks finished before the fault keep whole files,
// the user is told, the tray is unlocked, the main window is enabled again and the next rip
// works.

#include <QTemporaryDir>
#include <QTest>

#include "riprig.h"

using namespace velmora;

namespace {

// Takes away the right to write in `folder`. A user's folder made read-only does it; the
// superuser writes there all the same, so for it the folder is moved aside and a plain file
// takes its name, which fails every write in it just as surely. Returns where the files
// written so far are now.
QString makeUnwritable(const QString& folder) {
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    QFile probe(folder + QStringLiteral("/probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return folder;
    probe.close();
    probe.remove();
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString moved = folder + QStringLiteral(".moved");
    if (!QDir().rename(folder, moved))
        qFatal("cannot move %s aside", qPrintable(folder));
    QFile in(folder);
    if (!in.open(QIODevice::WriteOnly))
        qFatal("cannot put a file at %s", qPrintable(folder));
    return moved;
}

}  // namespace

class TestRipFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void discFaultInTheSecondOfThree_data();
    void discFaultInTheSecondOfThree();
    void diskFullInTheSecondOfThree_data();
    void diskFullInTheSecondOfThree();
    void folderGoesUnwritableAfterTheFirst_data();
    void folderGoesUnwritableAfterTheFirst();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRipFaults::init() {
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestRipFaults::cleanup() {
    m_dir.reset();
}

// Three tracks of two seconds; the fault halfway through the second.
void TestRipFaults::discFaultInTheSecondOfThree_data() {
    QTest::addColumn<Format>("format");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("ripped");        // tracks the completion message counts
    QTest::addColumn<int>("problemBoxes");  // boxes that say what went wrong
    const std::pair<const char*, Format> formats[] = {
        {"WAV", Format::Wav}, {"WMA", Format::Wma}, {"MP3", Format::Mp3}};
    for (const auto& [name, format] : formats) {
        // Track 3 reads well again.
        QTest::addRow("%s, unreadable sector", name) << format << "unreadable" << 2 << 1;
        // Track 3 finds no disc either.
        QTest::addRow("%s, disc pulled", name) << format << "pulled" << 1 << 2;
        // The tray is locked while a track is read: the button does nothing.
        QTest::addRow("%s, eject pressed", name) << format << "eject" << 3 << 0;
    }
}

void TestRipFaults::discFaultInTheSecondOfThree() {
    QFETCH(Format, format);
    QFETCH(QString, fault);
    QFETCH(int, ripped);
    QFETCH(int, problemBoxes);
    if (const QString missing = missingTools(format); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    RipRig rig(m_dir->path(), {150, 150, 150}, format);
    const int middle = rig.drive().firstSector(1) + 75;
    if (fault == QLatin1String("unreadable"))
        rig.drive().setReadError(middle, EngineError::CdTrack);
    else if (fault == QLatin1String("pulled"))
        rig.drive().removeDiscAtSector(middle);
    else
        rig.drive().openDoorAtSector(middle);

    rig.runJob();

    QCOMPARE(rig.completion(), rig.ripped(ripped));
    const QString problems = rig.problems();
    QCOMPARE(problems.isEmpty() ? 0 : problems.count(QStringLiteral("\n--\n")) + 1, problemBoxes);
    if (problemBoxes > 0)
        QVERIFY2(problems.contains(QLatin1String("The disc could not be read.")),
                 qPrintable(problems));
    const QString first = notWhole(rig, 0, rig.file(0));
    QVERIFY2(first.isEmpty(), qPrintable(first));
    if (ripped >= 2) {
        const QString last = notWhole(rig, 2, rig.file(2));
        QVERIFY2(last.isEmpty(), qPrintable(last));
    }
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.ui.frmMain->isEnabled());
    QVERIFY(!rig.state.RipInProgress);

    // The disc back in good order: the second track rips whole.
    rig.drive().clearReadErrors();
    if (!rig.drive().hasDisc())
        rig.drive().insertAudioDisc({150, 150, 150});
    QVERIFY(rig.ripOne(1));
    const QString second = notWhole(rig, 1, rig.file(1));
    QVERIFY2(second.isEmpty(), qPrintable(second));
    QVERIFY(!rig.drive().doorIsLocked());
}

// The second track's file name leads to a device that is always full.
void TestRipFaults::diskFullInTheSecondOfThree_data() {
    QTest::addColumn<Format>("format");
    QTest::addColumn<QString>("said");
    QTest::newRow("WAV") << Format::Wav << "No space left on device";
    QTest::newRow("WMA") << Format::Wma << "An error occured while encoding WMA data.";
}

void TestRipFaults::diskFullInTheSecondOfThree() {
    QFETCH(Format, format);
    QFETCH(QString, said);
    if (const QString missing = missingTools(format); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    if (!QFileInfo(QStringLiteral("/dev/full")).exists())
        QSKIP("this system has no /dev/full");
    RipRig rig(m_dir->path(), {150, 150, 150}, format);
    QVERIFY(QDir().mkdir(rig.folder));
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), rig.file(1)));

    rig.runJob();

    QCOMPARE(rig.completion(), rig.ripped(2));
    QVERIFY2(rig.problems().contains(said), qPrintable(rig.problems()));
    for (int track : {0, 2}) {
        const QString whole = notWhole(rig, track, rig.file(track));
        QVERIFY2(whole.isEmpty(), qPrintable(whole));
    }
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.ui.frmMain->isEnabled());

    // Room again: the same track rips whole.
    QVERIFY(QFile::remove(rig.file(1)));
    QVERIFY(rig.ripOne(1));
    const QString second = notWhole(rig, 1, rig.file(1));
    QVERIFY2(second.isEmpty(), qPrintable(second));
}

// The output folder can no longer be written once the first track is done.
void TestRipFaults::folderGoesUnwritableAfterTheFirst_data() {
    QTest::addColumn<Format>("format");
    QTest::addColumn<QString>("said");  // in the box of the second track; {file} is its file
    QTest::newRow("WAV") << Format::Wav << "{file}";
    QTest::newRow("WMA") << Format::Wma << "An error occured while opening output file.";
    QTest::newRow("MP3") << Format::Mp3 << "The encoder \"lame.exe\" could not make {file}.";
}

void TestRipFaults::folderGoesUnwritableAfterTheFirst() {
    QFETCH(Format, format);
    QFETCH(QString, said);
    if (const QString missing = missingTools(format); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    RipRig rig(m_dir->path(), {150, 150, 150}, format);
    QString firstFolder = rig.folder;
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    RipWriters real = writers;
    const auto before = [&](std::int32_t track) {
        if (track == 1)
            firstFolder = makeUnwritable(rig.folder);
    };
    writers.wav = [&](const QString& folder, std::int32_t track) {
        return before(track), real.wav(folder, track);
    };
    writers.wma = [&](const QString& folder, std::int32_t track, std::int32_t rate,
                      const std::vector<WmaTag>& tags) {
        return before(track), real.wma(folder, track, rate, tags);
    };
    writers.converter = [&](const QString& origfile, const QString& key, const QString& rate,
                            const QString& outfile, bool iscd, PendingEncode* pending) {
        return before(origfile.toInt()),
               real.converter(origfile, key, rate, outfile, iscd, pending);
    };

    // One track after another: the first track's file is complete (and counted) before the
    // folder goes, which is what "between two tracks" is for the user. With the encoders
    // finishing in the background the folder would go while lame still writes into it.
    rig.runJob(writers, /*background=*/false);

    QCOMPARE(rig.completion(), rig.ripped(1));
    const QString problems = rig.problems();
    QVERIFY2(problems.contains(said.replace(QLatin1String("{file}"), rig.file(1))),
             qPrintable(problems));
    QCOMPARE(problems.count(QStringLiteral("\n--\n")), 1);  // a box for each of the two
    const QString first =
        notWhole(rig, 0, TrackFileName(firstFolder, 1, QLatin1String(extensionOf(format))));
    QVERIFY2(first.isEmpty(), qPrintable(first));
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.ui.frmMain->isEnabled());
    QFile::setPermissions(rig.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QTEST_MAIN(TestRipFaults)
#include "tst_ripfaults.moc"
