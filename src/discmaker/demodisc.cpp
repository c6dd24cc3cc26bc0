#include "demodisc.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora {

namespace {

const QString kName = QStringLiteral("demo");

// True when something, of any kind (a dangling link too), is at `path`.
bool occupied(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Flushes a file the disc maker wrote to the disk, so its new name never points at an empty
// file after a power cut.
bool syncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Renames `from` to `to` only when nothing is at `to`.
bool moveWithoutReplacing(const QString& from, const QString& to, QString* error) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    int result =
        ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a hard link fails on an existing name just the same.
        result = ::link(source.constData(), target.constData());
        if (result == 0)
            ::unlink(source.constData());
    }
    if (result != 0) {
        *error = QStringLiteral("cannot move the demo disc to %1: %2")
                     .arg(to, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool leaveMarker(const QString& dataFolder, QString* error) {
    QSaveFile marker(dataFolder + QLatin1Char('/') + QLatin1String(kDemoDiscMarker));
    const QByteArray text =
        "Velmora made its demo disc (discs/demo.cue and discs/demo.bin) here on " +
        QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() +
        ".\nIt is not made again while this file is here; delete this file to have it made "
        "again at Velmora's next start.\n";
    if (!marker.open(QIODevice::WriteOnly) || marker.write(text) != text.size() ||
        !marker.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(marker.fileName(), marker.errorString());
        return false;
    }
    return true;
}

}  // namespace

DiscPlan demoDiscPlan() {
    DiscPlan plan;
    plan.name = kName;
    plan.album = QStringLiteral("Paper Boats");
    plan.artist = QStringLiteral("The Lantern Hours");
    plan.seed = 11;
    const std::pair<double, const char*> tracks[] = {
        {32, "Harbour at Dawn"}, {27, "Copper Kettle Waltz"}, {38, "Slow Tide"},
        {24, "Paper Lanterns"},  {35, "Home Before Dark"},
    };
    for (const auto& [seconds, title] : tracks) {
        DiscTrack track;
        track.sectors = DiscMaker::sectorsForSeconds(seconds);
        track.title = QString::fromUtf8(title);
        plan.tracks.push_back(track);
    }
    return plan;
}

DemoDiscOutcome makeDemoDiscOnce(const QString& dataFolder, const QStringList& otherImageFolders,
                                 QString* error) {
    QString ignored;
    if (error == nullptr)
        error = &ignored;
    if (dataFolder.isEmpty())
        return DemoDiscOutcome::NoFolder;
    if (occupied(dataFolder + QLatin1Char('/') + QLatin1String(kDemoDiscMarker)))
        return DemoDiscOutcome::AlreadyMade;
    // A program that carries its own demo disc (the build's, or an older install's) lists
    // that one; a second copy would list the same disc twice.
    for (const QString& folder : otherImageFolders) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + kName + QStringLiteral(".cue")))
            return DemoDiscOutcome::ElsewhereToo;
    }

    const QString discs = dataFolder + QStringLiteral("/discs");
    const QString cue = discs + QLatin1Char('/') + kName + QStringLiteral(".cue");
    const QString bin = discs + QLatin1Char('/') + kName + QStringLiteral(".bin");
    if (occupied(cue) || occupied(bin))
        return leaveMarker(dataFolder, error) ? DemoDiscOutcome::NameTaken
                                              : DemoDiscOutcome::Failed;

    if (!QDir().mkpath(discs)) {
        *error = QStringLiteral("cannot create folder %1").arg(discs);
        return DemoDiscOutcome::Failed;
    }
    // A hidden folder on the same file system, so the moves are renames; the drive scan lists
    // only the sheets in the discs folder itself. It goes, with what is left in it, on return.
    QTemporaryDir work(discs + QStringLiteral("/.velmora-demo-XXXXXX"));
    if (!work.isValid()) {
        *error = QStringLiteral("cannot create a folder in %1: %2").arg(discs, work.errorString());
        return DemoDiscOutcome::Failed;
    }
    DiscFiles files;
    if (!DiscMaker::write(work.path(), demoDiscPlan(), &files, error))
        return DemoDiscOutcome::Failed;
    if (!syncFile(files.data.constFirst()) || !syncFile(files.cue)) {
        *error = QStringLiteral("cannot write the demo disc to %1").arg(discs);
        return DemoDiscOutcome::Failed;
    }
    // The data file first: the sheet is what makes a drive, and it comes last.
    if (!moveWithoutReplacing(files.data.constFirst(), bin, error))
        return DemoDiscOutcome::Failed;
    if (!moveWithoutReplacing(files.cue, cue, error)) {
        QFile::remove(bin);
        return DemoDiscOutcome::Failed;
    }
    return leaveMarker(dataFolder, error) ? DemoDiscOutcome::Made : DemoDiscOutcome::Failed;
}

}  // namespace velmora
