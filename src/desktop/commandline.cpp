#include "commandline.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "devicenodes.h"
#include "imagedrive.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace velmora {

namespace {

// Longer than any path the system takes: a handed-over argument past it is refused unread.
constexpr qsizetype kMaxPathBytes = 4096;

// The options QGuiApplication and the X platform read from the same command line; the parser
// lets them through, with their values, and says nothing of them.
constexpr const char* kQtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "qmljsdebugger", "name",    "title",
    "visual",
};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

}  // namespace

QString VersionText() {
    return QStringLiteral("Velmora " VELMORA_VERSION);
}

DriveArgument CheckDriveArgument(const QString& argument, const QString& workingFolder) {
    QStringList nodes;
    for (const CdDeviceNode& node : listCdDeviceNodes())
        nodes.append(QString::fromLocal8Bit(node.path));
    return CheckDriveArgument(argument, workingFolder, nodes);
}

DriveArgument CheckDriveArgument(const QString& argument, const QString& workingFolder,
                                 const QStringList& cdNodes) {
    DriveArgument checked;
    if (argument.isEmpty()) {
        checked.reason = QStringLiteral("the name is empty");
        return checked;
    }
    if (argument.contains(QChar(u'\0')) || argument.toUtf8().size() > kMaxPathBytes) {
        checked.reason = QStringLiteral("not a usable file name");
        return checked;
    }
    const QString path = QDir::cleanPath(QDir(workingFolder).absoluteFilePath(argument));
    // A desktop offering the player for an audio CD put in hands it gvfs's mount of the disc,
    // /run/user/<uid>/gvfs/cdda:host=sr0: the drive is the device named after "host=". Only a
    // plain device name is taken, so the name can never lead out of /dev.
    static const QRegularExpression gvfsDisc(QStringLiteral("/gvfs/cdda:host=([A-Za-z0-9]+)$"));
    if (const QRegularExpressionMatch disc = gvfsDisc.match(path); disc.hasMatch()) {
        const QString node = QStringLiteral("/dev/") + disc.captured(1);
        if (!cdNodes.contains(node)) {
            checked.reason = QStringLiteral("%1 is not one of the CD drives").arg(node);
            return checked;
        }
        checked.kind = DriveArgument::Kind::Device;
        checked.path = node;
        return checked;
    }
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        checked.reason = QString::fromLocal8Bit(std::strerror(errno));
        return checked;
    }
    if (S_ISBLK(info.st_mode)) {
        // /dev/cdrom and the like are links to the node the drive list knows.
        const QString node = QFileInfo(path).canonicalFilePath();
        if (!cdNodes.contains(node)) {
            checked.reason = QStringLiteral("a device, but not one of the CD drives");
            return checked;
        }
        checked.kind = DriveArgument::Kind::Device;
        checked.path = node;
        return checked;
    }
    if (S_ISDIR(info.st_mode)) {
        checked.reason = QStringLiteral("it is a folder");
        return checked;
    }
    if (!S_ISREG(info.st_mode)) {
        checked.reason = QStringLiteral("not a plain file");
        return checked;
    }
    // Loaded as the drive list would load it: whatever it says is wrong is the reason.
    QString error;
    if (!ImageDrive::open(path, &error)) {
        checked.reason = error.isEmpty() ? QStringLiteral("it does not load") : error;
        return checked;
    }
    checked.kind = DriveArgument::Kind::Image;
    checked.path = path;
    return checked;
}

QString DriveArgumentMessage(const QString& argument, const DriveArgument& checked) {
    return QStringLiteral("velmora: %1: not a CD drive or a readable CUE sheet (%2)")
        .arg(argument, checked.reason);
}

StartRequest ReadCommandLine(const QStringList& arguments, const QString& workingFolder) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Plays audio CDs and CUE sheet disc images, and rips their tracks."));
    // Qt's own options come with one dash (-platform xcb), so one dash starts a long name.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Not addHelpOption(): its --help-all would list Qt's options, which no user needs here.
    const QCommandLineOption help(
        {QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
        QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    for (const char* name : kQtOptionsWithValue) {
        QCommandLineOption option(QLatin1String(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtFlags) {
        QCommandLineOption option{QString::fromLatin1(name)};
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addPositionalArgument(
        QStringLiteral("drive"),
        QStringLiteral("A CD drive (/dev/sr0) or a CUE sheet to select at start."),
        QStringLiteral("[DEVICE|IMAGE.cue]"));

    StartRequest request;
    const auto usageError = [&request](const QString& what) {
        request.exit = true;
        request.exitCode = 2;
        request.standardError = QStringLiteral("velmora: ") + what +
                                QStringLiteral("\nTry 'velmora --help' for more information.\n");
        return request;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        request.exit = true;
        // The usage names the program as its users type it, wherever it was started from.
        QString text = parser.helpText();
        const qsizetype lineEnd = text.indexOf(u'\n');
        text.replace(0, lineEnd, QStringLiteral("Usage: velmora [options] [DEVICE|IMAGE.cue]"));
        request.standardOutput = text;
        return request;
    }
    if (parser.isSet(version)) {
        request.exit = true;
        request.standardOutput = VersionText() + u'\n';
        return request;
    }
    const QStringList drives = parser.positionalArguments();
    if (drives.size() > 1)
        return usageError(
            QStringLiteral("one drive or CUE sheet at most, not %1").arg(drives.size()));
    if (drives.size() == 1) {
        const DriveArgument checked = CheckDriveArgument(drives.first(), workingFolder);
        if (checked.ok())
            request.drive = checked.path;
        else
            request.standardError = DriveArgumentMessage(drives.first(), checked) + u'\n';
    }
    return request;
}

}  // namespace velmora
