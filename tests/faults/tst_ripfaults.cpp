// Faults during a rip: the disc going bad or away, a disk that fills up, an output folder
// that can no longer be written or cannot be made, files already there, and links, FIFOs,
// devices or folders where a track's file goes. Whatever happens, the tracks finished before
// the fault keep whole files, nothing the rip does not own is written, the user is told, the
// tray is unlocked, the main window is enabled again and the next rip works.

#include <QComboBox>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include "filebytes.h"
#include "imagedrive.h"
#include "outputfile.h"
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

// A small disk that fills up part-way through a file: a size-limited tmpfs mounted on a
// folder of the test's (the right to mount is needed, which root has). Without it the kernel's
// limit on the size of a file a process writes (RLIMIT_FSIZE) stands in: it cuts writes short
// the same way, and the system then says "File too large".
class FillingDisk {
public:
    explicit FillingDisk(const QString& folder) : m_folder(folder) {
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                            "size=4m,mode=0755") == 0;
        ::getrlimit(RLIMIT_FSIZE, &m_limit);
    }
    ~FillingDisk() {
        makeRoom();
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    FillingDisk(const FillingDisk&) = delete;
    FillingDisk& operator=(const FillingDisk&) = delete;

    // What the system says when a write does not fit.
    QString reason() const {
        return QString::fromLocal8Bit(std::strerror(m_mounted ? ENOSPC : EFBIG));
    }

    // Leaves `bytes` free: a ballast file takes the rest of the disk (or no file may grow
    // beyond `bytes`).
    void fillLeaving(qint64 bytes) {
        if (!m_mounted) {
            std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
            rlimit limit = m_limit;
            limit.rlim_cur = rlim_t(bytes);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            return;
        }
        const QByteArray name = QFile::encodeName(ballast());
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const QByteArray block(64 * 1024, 'b');
        qint64 written = 0;
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), std::size_t(block.size()));
            if (n <= 0)
                break;
            written += n;
        }
        if (::ftruncate(fd, std::max<qint64>(0, written - bytes)) != 0)
            qFatal("cannot make room on the small disk");
        ::close(fd);
    }

    void makeRoom() {
        if (m_mounted)
            QFile::remove(ballast());
        else
            ::setrlimit(RLIMIT_FSIZE, &m_limit);
    }

private:
    QString ballast() const { return m_folder + QStringLiteral("/.ballast"); }

    QString m_folder;
    bool m_mounted = false;
    rlimit m_limit{};
};

// Reads whatever is written into a FIFO, on a thread of its own, and counts it: with a
// reader there, a writer that opens the FIFO is not held and its bytes show up here.
class FifoReader {
public:
    explicit FifoReader(const QString& path) {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        m_thread = std::thread([this] {
            char buffer[65536];
            while (!m_stop) {
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                if (n > 0)
                    m_bytes += n;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~FifoReader() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    qint64 bytes() const { return m_bytes; }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_bytes{0};
    std::thread m_thread;
};

// The writer of every format, wrapped so that `before(track)` runs before the writer starts
// on disc track `track` (0-based).
RipWriters withBefore(RipRig& rig, std::function<void(std::int32_t)> before) {
    const RipWriters real = RipWriters::real(rig.ctx(), rig.paths);
    RipWriters writers = real;
    writers.wav = [real, before](const QString& folder, std::int32_t track) {
        return before(track), real.wav(folder, track);
    };
    writers.wma = [real, before](const QString& folder, std::int32_t track, std::int32_t rate,
                                 const std::vector<WmaTag>& tags) {
        return before(track), real.wma(folder, track, rate, tags);
    };
    writers.converter = [real, before](const QString& origfile, const QString& key,
                                       const QString& rate, const QString& outfile, bool iscd,
                                       PendingEncode* pending) {
        return before(origfile.toInt()),
               real.converter(origfile, key, rate, outfile, iscd, pending);
    };
    writers.codec = [real, before](const QString& path, std::int32_t track,
                                   const TrackEncoderSettings& settings, PendingEncode* pending) {
        return before(track), real.codec(path, track, settings, pending);
    };
    return writers;
}

// Everything in the folder but the log and the CUE sheet a finished rip writes beside its
// tracks (tst_verify looks at those).
QStringList namesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    names.removeIf([](const QString& name) {  // "rip.log", "rip (2).cue"...
        return name.startsWith(QLatin1String("rip")) &&
               (name.endsWith(QLatin1String(".log")) || name.endsWith(QLatin1String(".cue")));
    });
    return names;
}

// The rip of the rig's ticked tracks; `beforeStart` runs between the window's load and the
// job's start (where the user may press Stop). The log the rip wrote; empty for none.
QString ripWithLog(RipRig& rig, const std::function<void(FrmRipp&)>& beforeStart = nullptr) {
    FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    frmRipp.Form_Load();
    if (beforeStart)
        beforeStart(frmRipp);
    frmRipp.tmrRipp_Timer();
    return frmRipp.logPath();
}

// Every folder under `base`, relative to it, sorted.
QStringList foldersUnder(const QString& base) {
    QStringList folders;
    QDirIterator it(base, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        folders << QDir(base).relativeFilePath(it.next());
    folders.sort();
    return folders;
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
    void somethingElseAtTheSecondsName_data();
    void somethingElseAtTheSecondsName();
    void filesAlreadyThere_data();
    void filesAlreadyThere();
    void onlyAFileClosedWellTakesTheName_data();
    void onlyAFileClosedWellTakesTheName();
    void aMissingFolderIsMadeWithItsParents_data();
    void aMissingFolderIsMadeWithItsParents();
    void aFolderThatCannotBeMade_data();
    void aFolderThatCannotBeMade();
    void sheetAndLogNameOnlyFilesMade_data();
    void sheetAndLogNameOnlyFilesMade();
    void foldersOnlyWhereFilesGo_data();
    void foldersOnlyWhereFilesGo();
    void aFolderSwappedMidRipRedirectsNothing_data();
    void aFolderSwappedMidRipRedirectsNothing();
    void leftoversOfAKilledRipGo_data();
    void leftoversOfAKilledRipGo();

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
        // The rip ends with track 2: track 3 is not begun.
        QTest::addRow("%s, disc pulled", name) << format << "pulled" << 1 << 0;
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

    if (fault == QLatin1String("pulled")) {
        // A disc gone ends the rip at once, in one box that says what happened, in place of
        // the failed tracks' boxes and the completion message.
        const QString drive = QString::fromUtf8(rig.engine->cdGetDriveDescription(0));
        QCOMPARE(rig.completion(), QStringLiteral("The disc left %1 while track 2 was being "
                                                  "read. 1 track was ripped; track 2 was not "
                                                  "finished.")
                                       .arg(drive));
        QCOMPARE(int(rig.boxes.shown().size()), 1);
        QVERIFY(!QFileInfo::exists(rig.file(1)));
        QVERIFY(!QFileInfo::exists(rig.file(2)));
    } else {
        QCOMPARE(rig.completion(), rig.ripped(ripped));
    }
    const QString problems = fault == QLatin1String("pulled") ? QString() : rig.problems();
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

// The disk fills up part-way through the second track's file, and has room again for the
// third. The box gives the system's reason, never "Error #0" or "Unknown error".
void TestRipFaults::diskFullInTheSecondOfThree_data() {
    QTest::addColumn<Format>("format");
    QTest::addColumn<QString>("said");  // {reason}: the system's words; {file}: the file
    QTest::newRow("WAV") << Format::Wav << "{reason} ({file})";
    QTest::newRow("WMA") << Format::Wma
                         << "An error occured while encoding WMA data.\n{reason} ({file})";
    QTest::newRow("FLAC") << Format::Flac
                          << "The encoder \"FLAC\" could not make {file}.\n{reason}";
    QTest::newRow("Opus") << Format::Opus
                          << "The encoder \"Opus\" could not make {file}.\n{reason}";
}

void TestRipFaults::diskFullInTheSecondOfThree() {
    QFETCH(Format, format);
    QFETCH(QString, said);
    if (const QString missing = missingTools(format); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    RipRig rig(m_dir->path(), {150, 150, 150}, format);
    QVERIFY(QDir().mkdir(rig.folder));
    FillingDisk disk(rig.folder);
    // Room for the header and a little more of the second track; all the room again for the
    // third.
    const RipWriters writers = withBefore(rig, [&](std::int32_t track) {
        if (track == 1)
            disk.fillLeaving(16 * 1024);
        else if (track == 2)
            disk.makeRoom();
    });

    // FLAC and Opus one track after another: in the background the second track's encoder
    // could still be writing when the third track makes room again.
    const bool encodedInTheProgram = format == Format::Flac || format == Format::Opus;
    rig.runJob(writers, !encodedInTheProgram);

    QCOMPARE(rig.completion(), rig.ripped(2));
    said.replace(QLatin1String("{reason}"), disk.reason());
    said.replace(QLatin1String("{file}"), rig.file(1));
    QVERIFY2(rig.problems().contains(said), qPrintable(rig.problems()));
    QVERIFY(!rig.problems().contains(QLatin1String("Unknown error")));
    QVERIFY(!rig.problems().contains(QLatin1String("Error #0\n")));
    // Only a whole track takes its name: nothing of the part is left, neither under the
    // track's name nor beside it.
    QCOMPARE(namesIn(rig.folder).filter(QStringLiteral("TRACK2")), QStringList());
    for (int track : {0, 2}) {
        const QString whole = notWhole(rig, track, rig.file(track));
        QVERIFY2(whole.isEmpty(), qPrintable(whole));
    }
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.ui.frmMain->isEnabled());

    // Room again: the same track rips whole.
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
    QTest::newRow("MP3") << Format::Mp3 << "The encoder \"lame\" could not make {file}.";
    QTest::newRow("FLAC") << Format::Flac << "The encoder \"FLAC\" could not make {file}.";
    QTest::newRow("Opus") << Format::Opus << "The encoder \"Opus\" could not make {file}.";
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
    writers.codec = [&](const QString& path, std::int32_t track,
                        const TrackEncoderSettings& settings, PendingEncode* pending) {
        return before(track), real.codec(path, track, settings, pending);
    };

    // One track after another: the first track's file is complete (and counted) before the
    // folder goes, which is what "between two tracks" is for the user. With the encoders
    // finishing in the background the folder would go while lame still writes into it.
    rig.runJob(writers, /*background=*/false);

    QCOMPARE(rig.completion(), rig.ripped(1));
    const QString problems = rig.problems();
    // Where the folder had to be swapped for a file (the superuser writes anywhere), the rip's
    // folder, opened when it began, is no longer there: the WAV writer's box names it.
    if (format == Format::Wav && firstFolder != rig.folder)
        said = QStringLiteral("Cannot write \"%1\": it is a file.").arg(rig.folder);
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

// A link, a FIFO, a folder or a device where the second track's file goes: nothing is
// written through it (the file a link points to stays as it was, a FIFO gets no byte and
// never holds the rip), the track fails with a box naming the file and what is there, and the
// thing is left as it was.
void TestRipFaults::somethingElseAtTheSecondsName_data() {
    QTest::addColumn<Format>("format");
    QTest::addColumn<QString>("thing");
    QTest::addColumn<QString>("words");
    for (const auto& [name, format] : allFormats()) {
        QTest::addRow("%s, a symbolic link", name) << format << "link"
                                                   << "a symbolic link";
        QTest::addRow("%s, a FIFO", name) << format << "fifo"
                                          << "a FIFO (named pipe)";
        QTest::addRow("%s, a folder", name) << format << "folder"
                                            << "a folder";
        QTest::addRow("%s, a device", name) << format << "device"
                                            << "a device";
    }
}

void TestRipFaults::somethingElseAtTheSecondsName() {
    QFETCH(Format, format);
    QFETCH(QString, thing);
    QFETCH(QString, words);
    if (const QString missing = missingTools(format); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    RipRig rig(m_dir->path(), {150, 150, 150}, format);
    QVERIFY(QDir().mkdir(rig.folder));
    const QString second = rig.file(1);
    const QByteArray name = QFile::encodeName(second);
    const QString precious = m_dir->filePath(QStringLiteral("precious.txt"));
    const QByteArray kept = "the user's own file, not the rip's\n";
    std::unique_ptr<FifoReader> reader;
    if (thing == QLatin1String("link")) {
        QVERIFY(writeAll(precious, kept));
        QVERIFY(QFile::link(precious, second));
    } else if (thing == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        reader = std::make_unique<FifoReader>(second);
    } else if (thing == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(second));
    } else if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        QSKIP("making a device needs root");
    }

    rig.runJob();

    QCOMPARE(rig.problems(), QStringLiteral("Cannot write \"%1\": it is %2.").arg(second, words));
    QCOMPARE(rig.completion(), rig.ripped(2));
    for (int track : {0, 2}) {
        const QString whole = notWhole(rig, track, rig.file(track));
        QVERIFY2(whole.isEmpty(), qPrintable(whole));
    }
    if (thing == QLatin1String("link")) {
        QVERIFY(QFileInfo(second).isSymLink());
        QCOMPARE(readAll(precious), kept);
    } else if (thing == QLatin1String("fifo")) {
        QCOMPARE(pathKind(second), PathKind::Fifo);
        QCOMPARE(reader->bytes(), 0);
    } else if (thing == QLatin1String("folder")) {
        QVERIFY(QDir(second).isEmpty());
    } else {
        QCOMPARE(pathKind(second), PathKind::Device);
    }
    // Nothing of the rip's own is left beside them.
    QCOMPARE(namesIn(rig.folder).size(), 3);
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.ui.frmMain->isEnabled());
}

// A second rip, of another disc, into the folder of the first: before anything is written the
// user is asked once. No leaves the first disc's files byte for byte as they were and rips the
// rest; Yes replaces them; Cancel starts nothing.
void TestRipFaults::filesAlreadyThere_data() {
    QTest::addColumn<Format>("format");
    QTest::addColumn<int>("firstTracks");
    QTest::addColumn<BoxAnswer>("answer");
    for (const auto& [name, format] : allFormats()) {
        QTest::addRow("%s, Yes", name) << format << 2 << BoxAnswer::Yes;
        QTest::addRow("%s, No", name) << format << 2 << BoxAnswer::No;
        QTest::addRow("%s, Cancel", name) << format << 2 << BoxAnswer::Cancel;
    }
    QTest::newRow("WAV, one file there, No") << Format::Wav << 1 << BoxAnswer::No;
}

void TestRipFaults::filesAlreadyThere() {
    QFETCH(Format, format);
    QFETCH(int, firstTracks);
    QFETCH(BoxAnswer, answer);
    if (const QString missing = missingTools(format); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    RipRig rig(m_dir->path(), std::vector<int>(std::size_t(firstTracks), 150), format);
    rig.runJob();
    QCOMPARE(rig.completion(), rig.ripped(firstTracks));
    const std::map<QString, QByteArray> first = rig.folderBytes();
    QCOMPARE(int(first.size()), firstTracks);

    rig.insertDisc({120, 120, 120});
    rig.boxes.clear();
    rig.boxes.setNextAnswer(answer);
    rig.runJob();

    const MessageBox& asked = rig.boxes.shown().front();
    // The question, and beneath it what No does.
    QCOMPARE(
        asked.text,
        firstTracks == 1
            ? QStringLiteral("1 of the files this rip makes is already in %1. Replace it?\n"
                             "No keeps that file and rips only the others.")
                  .arg(rig.folder)
            : QStringLiteral("%1 of the files this rip makes are already in %2. Replace them?\n"
                             "No keeps those files and rips only the others.")
                  .arg(firstTracks)
                  .arg(rig.folder));
    QCOMPARE(asked.buttons, BoxButtons::YesNoCancel);
    QCOMPARE(asked.icon, BoxIcon::Question);
    if (answer == BoxAnswer::Cancel) {
        QCOMPARE(rig.boxes.shown().size(), 1u);  // nothing started, nothing to report
        QVERIFY(rig.folderBytes() == first);
        return;
    }
    QCOMPARE(rig.boxes.shown().size(), 2u);
    const int kept = answer == BoxAnswer::No ? firstTracks : 0;
    QCOMPARE(rig.completion(), kept == 3 ? rig.nothingRipped(3) : rig.ripped(3 - kept));
    const std::map<QString, QByteArray> now = rig.folderBytes();
    QCOMPARE(now.size(), 3u);
    for (int track = 0; track < 3; ++track) {
        const QString name = QFileInfo(rig.file(track)).fileName();
        if (track < kept) {
            QVERIFY2(now.at(name) == first.at(name), qPrintable(name + QStringLiteral(" changed")));
        } else {
            const QString whole = notWhole(rig, track, rig.file(track));
            QVERIFY2(whole.isEmpty(), qPrintable(whole));
        }
    }
}

// The WAV and WMA writers write beside the track's name and move the file into place: a track
// whose read fails leaves nothing under its name (a file already there stays as it was) and
// nothing beside it; a file that may not be replaced is kept, even one that comes while the
// track is read; a Stop keeps what was read under the track's name, a shorter track that
// plays.
void TestRipFaults::onlyAFileClosedWellTakesTheName_data() {
    QTest::addColumn<Format>("format");
    QTest::addColumn<QString>("fault");  // "read fails", "stop", "file comes", "none"
    QTest::addColumn<bool>("oldFile");   // a file of the track's name is there before
    QTest::addColumn<bool>("replace");   // and the rip may replace it
    QTest::addColumn<QString>("left");   // "nothing", "old file", "part read"
    const std::pair<const char*, Format> formats[] = {{"WAV", Format::Wav}, {"WMA", Format::Wma}};
    for (const auto& [name, format] : formats) {
        QTest::addRow("%s, read fails", name)
            << format << "read fails" << false << true << "nothing";
        QTest::addRow("%s, read fails over a file it may replace", name)
            << format << "read fails" << true << true << "old file";
        QTest::addRow("%s, a file it may not replace", name)
            << format << "none" << true << false << "old file";
        QTest::addRow("%s, a file comes while the track is read", name)
            << format << "file comes" << false << false << "old file";
        QTest::addRow("%s, stopped", name) << format << "stop" << false << true << "part read";
        QTest::addRow("%s, stopped over a file it may replace", name)
            << format << "stop" << true << true << "part read";
    }
}

void TestRipFaults::onlyAFileClosedWellTakesTheName() {
    QFETCH(Format, format);
    QFETCH(QString, fault);
    QFETCH(bool, oldFile);
    QFETCH(bool, replace);
    QFETCH(QString, left);
    if (const QString missing = missingTools(format); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    RipRig rig(m_dir->path(), {150}, format);
    if (format == Format::Wma && rig.engine->wmaEncodeGetRates(44100, 0) == nullptr)
        QSKIP("No WMA encoder in this FFmpeg");
    QVERIFY(QDir().mkdir(rig.folder));
    const QString file = rig.file(0);
    const QString name = QFileInfo(file).fileName();
    const QByteArray old = "the user's own file, not the rip's\n";
    if (oldFile)
        QVERIFY(writeAll(file, old));
    rig.state.ReplaceTarget = replace;
    if (fault == QLatin1String("read fails"))
        rig.drive().setReadError(rig.drive().firstSector(0) + 75, EngineError::CdTrack);
    // Served between two reads of the track (the writer runs on this thread here).
    int reads = 0;
    QTimer betweenReads;
    connect(&betweenReads, &QTimer::timeout, [&] {
        if (++reads != 5)
            return;
        if (fault == QLatin1String("stop"))
            rig.state.StopRequested = true;
        else if (fault == QLatin1String("file comes"))
            QVERIFY(writeAll(file, old));
    });
    betweenReads.start(0);

    QVERIFY(!rig.ripOne(0));
    betweenReads.stop();

    if (fault == QLatin1String("stop") || fault == QLatin1String("file comes"))
        QVERIFY(reads >= 5);  // it came while the track was read
    const QString kept =
        QStringLiteral("Cannot write \"%1\": a file of that name is already there, and it is kept.")
            .arg(file);
    if (fault == QLatin1String("read fails")) {
        QVERIFY2(rig.problems().contains(QLatin1String("The disc could not be read.")),
                 qPrintable(rig.problems()));
    } else if (fault == QLatin1String("stop")) {
        QCOMPARE(rig.problems(), QString());
    } else {
        QVERIFY2(rig.problems().contains(kept), qPrintable(rig.problems()));
    }
    // Nothing of the rip's own beside the track's name, whatever the end.
    QCOMPARE(namesIn(rig.folder),
             left == QLatin1String("nothing") ? QStringList() : QStringList{name});
    if (left == QLatin1String("old file")) {
        QCOMPARE(readAll(file), old);
    } else if (left == QLatin1String("part read")) {
        const QByteArray& pcm = rig.pcm[0];
        const QJsonObject info = ffprobeInfo(file);
        const double duration = info.value(QStringLiteral("duration")).toString().toDouble();
        QVERIFY2(duration > 0.1 && duration < pcm.size() / (44100.0 * 4) - 0.5,
                 qPrintable(info.value(QStringLiteral("duration")).toString()));
        if (format == Format::Wav) {
            // The header's sizes are patched to the samples read, and those are the track's.
            QCOMPARE(info.value(QStringLiteral("codec_name")).toString(),
                     QStringLiteral("pcm_s16le"));
            const QByteArray bytes = readAll(file);
            QVERIFY(bytes.size() > 44);
            QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 4), quint32(bytes.size() - 8));
            QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40),
                     quint32(bytes.size() - 44));
            QVERIFY(bytes.mid(44) == pcm.left(bytes.size() - 44));
        } else {
            QCOMPARE(info.value(QStringLiteral("codec_name")).toString(), QStringLiteral("wmav2"));
        }
    }
    QVERIFY(!rig.state.StopRequested);
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.ui.frmMain->isEnabled());

    // Nothing in the way any more: the track rips whole.
    rig.drive().clearReadErrors();
    rig.state.ReplaceTarget = true;
    rig.boxes.clear();
    QVERIFY(rig.ripOne(0));
    const QString whole = notWhole(rig, 0, file);
    QVERIFY2(whole.isEmpty(), qPrintable(whole));
    QCOMPARE(namesIn(rig.folder), QStringList{name});
}

// A folder that is not there, nor its parents: made when the rip starts, for every format.
void TestRipFaults::aMissingFolderIsMadeWithItsParents_data() {
    QTest::addColumn<Format>("format");
    for (const auto& [name, format] : allFormats())
        QTest::newRow(name) << format;
}

void TestRipFaults::aMissingFolderIsMadeWithItsParents() {
    QFETCH(Format, format);
    if (const QString missing = missingTools(format); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    RipRig rig(m_dir->path(), {150, 150}, format);
    rig.setFolder(m_dir->filePath(QStringLiteral("Music/New Artist/First Album")));
    rig.runJob();
    QCOMPARE(rig.problems(), QString());
    QCOMPARE(rig.completion(), rig.ripped(2));
    for (int track : {0, 1}) {
        const QString whole = notWhole(rig, track, rig.file(track));
        QVERIFY2(whole.isEmpty(), qPrintable(whole));
    }
}

// A folder that cannot be made (a file stands where one of its parents should be): one box
// that names it and says why, for every format alike, and no track is started.
void TestRipFaults::aFolderThatCannotBeMade_data() {
    QTest::addColumn<Format>("format");
    for (const auto& [name, format] : allFormats())
        QTest::newRow(name) << format;
}

void TestRipFaults::aFolderThatCannotBeMade() {
    QFETCH(Format, format);
    RipRig rig(m_dir->path(), {150, 150}, format);
    const QString file = m_dir->filePath(QStringLiteral("Music"));
    QVERIFY(writeAll(file, "not a folder"));
    rig.setFolder(file + QStringLiteral("/Album"));
    int started = 0;
    rig.runJob(withBefore(rig, [&](std::int32_t) { ++started; }));
    QCOMPARE(started, 0);
    QCOMPARE(rig.boxes.shown().size(), 1u);
    QCOMPARE(rig.boxes.shown().front().text,
             QStringLiteral("The output folder \"%1\" cannot be made: \"%2\" is not a folder.")
                 .arg(rig.folder, file));
    QCOMPARE(rig.boxes.shown().front().icon, BoxIcon::Error);
    QCOMPARE(readAll(file), QByteArray("not a folder"));
    QVERIFY(!rig.state.RipInProgress);
}

// The CUE sheet and the log list only the files this rip made: a track that failed (also one
// whose earlier file stays, not replaced after all), one not reached once the disc left, one
// whose file the user kept, has no FILE or TRACK in the sheet, which loads back as the disc of
// what was made, and the log says it was not ripped.
void TestRipFaults::sheetAndLogNameOnlyFilesMade_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QList<int>>("notRipped");  // disc tracks, 1-based
    QTest::newRow("the second track fails") << "fails" << QList<int>{2};
    QTest::newRow("the second track fails over an earlier file")
        << "fails over an earlier file" << QList<int>{2};
    QTest::newRow("the disc leaves during the second track") << "disc leaves" << QList<int>{2, 3};
    QTest::newRow("the first track's earlier file kept") << "kept" << QList<int>{1};
}

void TestRipFaults::sheetAndLogNameOnlyFilesMade() {
    QFETCH(QString, fault);
    QFETCH(QList<int>, notRipped);
    RipRig rig(m_dir->path(), {150, 150, 150}, Format::Wav);
    QByteArray earlier;
    if (fault.contains(QLatin1String("earlier")) || fault == QLatin1String("kept")) {
        // An earlier rip of another disc into the same folder.
        RipRig first(m_dir->path(), {100, 100, 100}, Format::Wav);
        first.runJob();
        QCOMPARE(first.completion(), first.ripped(3));
        earlier = readAll(rig.file(fault == QLatin1String("kept") ? 0 : 1));
        QVERIFY(!earlier.isEmpty());
        // Yes replaces them all, No keeps the first alone (the others go first).
        if (fault == QLatin1String("kept")) {
            QVERIFY(QFile::remove(rig.file(1)));
            QVERIFY(QFile::remove(rig.file(2)));
        }
        rig.boxes.setNextAnswer(fault == QLatin1String("kept") ? BoxAnswer::No : BoxAnswer::Yes);
    }
    const int middle = rig.drive().firstSector(1) + 75;
    if (fault.startsWith(QLatin1String("fails")))
        rig.drive().setReadError(middle, EngineError::CdTrack);
    else if (fault == QLatin1String("disc leaves"))
        rig.drive().removeDiscAtSector(middle);

    const QString log = ripWithLog(rig);

    QVERIFY2(!log.isEmpty(), qPrintable(rig.problems()));
    const QString logText = QString::fromUtf8(readAll(log));
    const QByteArray sheet = readAll(log.chopped(4) + QStringLiteral(".cue"));
    QList<int> ripped;
    for (int number = 1; number <= 3; ++number) {
        const QString name = QFileInfo(rig.file(number - 1)).fileName();
        const QString told =
            QStringLiteral("Track %1 was not ripped.\n").arg(number, 2, 10, QLatin1Char('0'));
        if (notRipped.contains(number)) {
            QVERIFY2(logText.contains(told), qPrintable(logText));
            QVERIFY2(!logText.contains(name), qPrintable(logText));
            QVERIFY2(!sheet.contains(name.toUtf8()), sheet.constData());
            QVERIFY(!sheet.contains("TRACK 0" + QByteArray::number(number)));
        } else {
            ripped << number;
            QVERIFY2(!logText.contains(told), qPrintable(logText));
            QVERIFY2(logText.contains(QStringLiteral("  File: ") + rig.file(number - 1)),
                     qPrintable(logText));
            QVERIFY2(sheet.contains("FILE \"" + name.toUtf8() + "\" WAVE"), sheet.constData());
        }
    }
    if (!earlier.isEmpty())
        QCOMPARE(readAll(rig.file(fault == QLatin1String("kept") ? 0 : 1)), earlier);
    // The sheet, read by the program's own reader, is the disc of the files made.
    QString error;
    const auto image = ImageDrive::open(log.chopped(4) + QStringLiteral(".cue"), &error);
    QVERIFY2(image, qPrintable(error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    std::vector<TocEntry> toc;
    QCOMPARE(image->toc(toc), int(EngineError::Ok));
    QCOMPARE(int(toc.size()), ripped.size());
    for (int t = 0; t < ripped.size(); ++t) {
        const QByteArray& pcm = rig.pcm[std::size_t(ripped[t] - 1)];
        int opened = 0;
        const auto reader = image->openTrack(t, &opened);
        QVERIFY(reader);
        QByteArray audio(pcm.size(), '\0');
        QCOMPARE(reader->read(0, int(pcm.size() / kCdSectorBytes), audio.data()),
                 int(EngineError::Ok));
        QVERIFY(audio == pcm);
    }
}

// A rip makes its folders (the output folder, a pattern's artist and album folders) only for
// files it writes, and those it made but left empty go at its end: a rip that writes nothing
// leaves no new folder, one whose first track fails none for that track; a folder that was
// there before stays, empty or not.
void TestRipFaults::foldersOnlyWhereFilesGo_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("before");  // folders and files (with a dot) there before
    QTest::addColumn<QStringList>("after");   // every folder under the test's own
    const QStringList both{QStringLiteral("Ripped"), QStringLiteral("Ripped/A1"),
                           QStringLiteral("Ripped/A1/Album"), QStringLiteral("Ripped/A2"),
                           QStringLiteral("Ripped/A2/Album")};
    QTest::newRow("a whole rip") << "rip" << QStringList() << both;
    QTest::newRow("the first track fails")
        << "first fails" << QStringList()
        << QStringList{QStringLiteral("Ripped"), QStringLiteral("Ripped/A2"),
                       QStringLiteral("Ripped/A2/Album")};
    QTest::newRow("every track fails") << "all fail" << QStringList() << QStringList();
    QTest::newRow("every track fails, the folder there before")
        << "all fail" << QStringList{QStringLiteral("Ripped")}
        << QStringList{QStringLiteral("Ripped")};
    QTest::newRow("stopped before the first track") << "stop" << QStringList() << QStringList();
    const QStringList first{QStringLiteral("Ripped"), QStringLiteral("Ripped/A1"),
                            QStringLiteral("Ripped/A1/Album")};
    QTest::newRow("cancelled at the replace question")
        << "cancel" << QStringList{QStringLiteral("Ripped/A1/Album/01.WAV")} << first;
    QTest::newRow("the only file there kept, the other fails")
        << "keep, second fails" << QStringList{QStringLiteral("Ripped/A1/Album/01.WAV")} << first;
}

void TestRipFaults::foldersOnlyWhereFilesGo() {
    QFETCH(QString, what);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    RipRig rig(m_dir->path(), {150, 150}, Format::Wav);
    DiscMetadata disc;
    disc.album = QStringLiteral("Album");
    disc.tracks = {{QStringLiteral("One"), QStringLiteral("A1"), {}, {}},
                   {QStringLiteral("Two"), QStringLiteral("A2"), {}, {}}};
    rig.state.Disc = disc;
    rig.ui.cmbFileNames->setEditText(QStringLiteral("%a/%b/%n"));
    for (const QString& made : before) {
        const QString path = m_dir->filePath(made);
        if (made.contains(QLatin1Char('.'))) {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(writeAll(path, "an earlier rip's file"));
        } else {
            QVERIFY(QDir().mkpath(path));
        }
    }
    if (what == QLatin1String("first fails"))
        rig.drive().setReadError(rig.drive().firstSector(0) + 75, EngineError::CdTrack);
    if (what == QLatin1String("all fail") || what.endsWith(QLatin1String("second fails"))) {
        if (what == QLatin1String("all fail"))
            rig.drive().setReadError(rig.drive().firstSector(0) + 75, EngineError::CdTrack);
        rig.drive().setReadError(rig.drive().firstSector(1) + 75, EngineError::CdTrack);
    }
    if (what == QLatin1String("cancel"))
        rig.boxes.setNextAnswer(BoxAnswer::Cancel);
    if (what.startsWith(QLatin1String("keep")))
        rig.boxes.setNextAnswer(BoxAnswer::No);
    std::function<void(FrmRipp&)> beforeStart;
    if (what == QLatin1String("stop")) {
        beforeStart = [&rig](FrmRipp& window) {
            rig.boxes.setNextAnswer(BoxAnswer::Yes);
            window.cmdStop_Click();
        };
    }

    ripWithLog(rig, beforeStart);

    QCOMPARE(foldersUnder(m_dir->path()), after);
    if (what == QLatin1String("rip")) {
        QCOMPARE(rig.completion(), rig.ripped(2));
        QVERIFY(QFileInfo(m_dir->filePath(QStringLiteral("Ripped/A2/Album/02.WAV"))).isFile());
    }
    for (const QString& made : before) {
        if (made.contains(QLatin1Char('.')))
            QCOMPARE(readAll(m_dir->filePath(made)), QByteArray("an earlier rip's file"));
    }
}

// The album's folder renamed between two tracks and a symbolic link put in its place: the rip's
// folder was opened when it began, so nothing more of it (no track, no log, no sheet) goes
// through the link; the tracks after fail with a box naming the folder.
void TestRipFaults::aFolderSwappedMidRipRedirectsNothing_data() {
    QTest::addColumn<Format>("format");
    for (const auto& [name, format] : allFormats())
        QTest::newRow(name) << format;
}

void TestRipFaults::aFolderSwappedMidRipRedirectsNothing() {
    QFETCH(Format, format);
    if (const QString missing = missingTools(format); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    RipRig rig(m_dir->path(), {150, 150, 150}, format);
    DiscMetadata disc;
    disc.album = QStringLiteral("Album");
    rig.state.Disc = disc;
    rig.ui.cmbFileNames->setEditText(QStringLiteral("%b/TRACK%N"));
    const QString album = rig.folder + QStringLiteral("/Album");
    const QString moved = rig.folder + QStringLiteral("/Album (moved)");
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    const RipWriters writers = withBefore(rig, [&](std::int32_t track) {
        if (track != 1)
            return;
        QVERIFY(QDir().rename(album, moved));
        QVERIFY(QFile::link(elsewhere, album));
    });

    // One track after another: the first file is complete before the folder is swapped.
    rig.runJob(writers, /*background=*/false);

    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    const QString ext = QLatin1String(extensionOf(format));
    QCOMPARE(QDir(moved).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("TRACK1") + ext});
    QCOMPARE(rig.completion(), rig.ripped(1) + QStringLiteral("/Album"));
    const QString problems = rig.problems();
    QCOMPARE(problems.count(QStringLiteral("\n--\n")), 1);  // a box for each of the two
    QVERIFY2(problems.contains(QStringLiteral("\"%1\": it is a symbolic link.").arg(album)),
             qPrintable(problems));
    QCOMPARE(pathKind(album), PathKind::Link);
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.ui.frMain->isEnabled());
}

// Hidden files a rip killed mid-track left (".<name>.part-<8 letters or digits>") go from each
// folder the next rip writes into, before its first file there; nothing else does: not one
// made since the program started (another rip's at work), not a name of another shape, not one
// in a folder this rip does not write into.
void TestRipFaults::leftoversOfAKilledRipGo_data() {
    QTest::addColumn<QString>("leftover");  // under the test's folder
    QTest::addColumn<bool>("old");          // last changed before the program started
    QTest::addColumn<bool>("gone");
    QTest::newRow("in the album's folder")
        << "Ripped/Album/.TRACK1.WAV.part-0a1b2c3d" << true << true;
    QTest::newRow("of another track's name")
        << "Ripped/Album/.TRACK9.mp3.part-zzzzzzzz" << true << true;
    QTest::newRow("made since the program started")
        << "Ripped/Album/.TRACK1.WAV.part-0a1b2c3d" << false << false;
    QTest::newRow("a name of another shape") << "Ripped/Album/.TRACK1.WAV.partial" << true << false;
    QTest::newRow("in the rip's folder, which takes no file")
        << "Ripped/.TRACK1.WAV.part-0a1b2c3d" << true << false;
    QTest::newRow("in a folder the rip does not write into")
        << "Elsewhere/.TRACK1.WAV.part-0a1b2c3d" << true << false;
}

void TestRipFaults::leftoversOfAKilledRipGo() {
    QFETCH(QString, leftover);
    QFETCH(bool, old);
    QFETCH(bool, gone);
    RipRig rig(m_dir->path(), {150, 150}, Format::Wav);
    DiscMetadata disc;
    disc.album = QStringLiteral("Album");
    rig.state.Disc = disc;
    rig.ui.cmbFileNames->setEditText(QStringLiteral("%b/TRACK%N"));
    const QString path = m_dir->filePath(leftover);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(writeAll(path, "half a track"));
    if (old) {
        const timeval anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        QCOMPARE(::utimes(QFile::encodeName(path).constData(), anHourAgo), 0);
    }

    rig.runJob();

    // Named by the album's folder, where the files went.
    QCOMPARE(rig.completion(), rig.ripped(2) + QStringLiteral("/Album"));
    QCOMPARE(QFileInfo::exists(path), !gone);
}

QTEST_MAIN(TestRipFaults)
#include "tst_ripfaults.moc"
