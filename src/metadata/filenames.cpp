#include "filenames.h"

#include <QSet>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <atomic>

namespace velmora {

namespace {

// The longest file name Linux file systems take, in bytes.
constexpr qsizetype kMaxNameBytes = 255;

bool isControl(QChar c) {
    return c.unicode() == 0 || c.category() == QChar::Other_Control;
}

// The characters that turn the direction of text around (U+202E shows "3pm.exe" for
// "exe.mp3"), or mark one: in a file name they only hide what the name really is.
bool isBidiControl(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
           u == 0x200F || u == 0x061C;
}

QString withoutBidiControls(const QString& text) {
    QString out = text;
    out.removeIf(isBidiControl);
    return out;
}

// A field's text may hold anything a disc or a server sends: nothing in it may make a new
// folder or a name the shell and file managers treat specially.
QString cleanField(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c == QLatin1Char('/') || isControl(c))
            c = QLatin1Char('_');
    }
    return out;
}

// `name` cut at the last whole code point that keeps it within `maxBytes` of UTF-8.
QString cutToCodePoints(const QString& name, qsizetype maxBytes) {
    qsizetype keep = 0;
    qsizetype bytes = 0;
    while (keep < name.size()) {
        const qsizetype units = name[keep].isHighSurrogate() && keep + 1 < name.size() &&
                                        name[keep + 1].isLowSurrogate()
                                    ? 2
                                    : 1;
        bytes += name.sliced(keep, units).toUtf8().size();
        if (bytes > maxBytes)
            break;
        keep += units;
    }
    return name.left(keep);
}

// `name` cut at the last whole character (grapheme) that keeps it within `maxBytes` of UTF-8.
// A first character that alone is longer (a letter under thousands of accents) is cut
// between its code points instead, so the name is never left empty.
QString cutToBytes(const QString& name, qsizetype maxBytes) {
    if (name.toUtf8().size() <= maxBytes)
        return name;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    qsizetype keep = 0;
    qsizetype bytes = 0;
    qsizetype from = 0;
    for (qsizetype to = finder.toNextBoundary(); to > 0; to = finder.toNextBoundary()) {
        bytes += name.sliced(from, to - from).toUtf8().size();
        if (bytes > maxBytes)
            break;
        keep = to;
        from = to;
    }
    if (keep == 0)
        return cutToCodePoints(name, maxBytes);
    return name.left(keep);
}

QString cleanComponent(const QString& component) {
    if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
        return QStringLiteral("_");
    // A name starting with a dot is hidden: the user would not find the file.
    QString out = component;
    for (QChar& c : out) {
        if (c != QLatin1Char('.'))
            break;
        c = QLatin1Char('_');
    }
    return out;
}

// Names Windows refuses as a file or folder, whatever follows them after a dot.
bool isReservedOnWindows(const QString& component) {
    QString base = component.section(QLatin1Char('.'), 0, 0);
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    const QString upper = base.toUpper();
    static const QSet<QString> reserved = {
        QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),
        QStringLiteral("NUL"),  QStringLiteral("COM1"), QStringLiteral("COM2"),
        QStringLiteral("COM3"), QStringLiteral("COM4"), QStringLiteral("COM5"),
        QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
        QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"),
        QStringLiteral("LPT3"), QStringLiteral("LPT4"), QStringLiteral("LPT5"),
        QStringLiteral("LPT6"), QStringLiteral("LPT7"), QStringLiteral("LPT8"),
        QStringLiteral("LPT9")};
    return reserved.contains(upper);
}

// A component a FAT or NTFS drive and a Windows share take: none of the characters they
// refuse, no dot or space at its end (Windows drops them, so the name would not be found
// again), no device name.
QString portableComponent(const QString& component) {
    QString out = component;
    for (QChar& c : out) {
        switch (c.unicode()) {
            case u'\\':
            case u':':
            case u'*':
            case u'?':
            case u'"':
            case u'<':
            case u'>':
            case u'|':
                c = QLatin1Char('_');
                break;
            default:
                break;
        }
    }
    while (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    if (out.isEmpty())
        return QStringLiteral("_");
    if (isReservedOnWindows(out)) {
        const qsizetype dot = out.indexOf(QLatin1Char('.'));
        out.insert(dot < 0 ? out.size() : dot, QLatin1Char('_'));
    }
    return out;
}

// A component cut to `maxBytes`; when portable, made portable again after the cut (a cut may
// leave a space or a dot at the end).
QString fitComponent(const QString& component, qsizetype maxBytes, bool portable) {
    QString out = cutToBytes(component, maxBytes);
    if (!portable)
        return out;
    out = portableComponent(out);
    if (out.toUtf8().size() > maxBytes)  // a device name given its '_' at full length
        out = portableComponent(cutToBytes(out, maxBytes - 1));
    return out;
}

// The pattern expanded into path components, each cleaned but not yet cut to length.
QStringList expandComponents(const QString& pattern, const DiscMetadata& disc, int number,
                             bool portable) {
    QStringList components;
    QString current;
    // Direction marks go before anything else, so a title of nothing else is an unknown one.
    const auto orUnknown = [](const QString& text, const QString& unknown) {
        const QString shown = withoutBidiControls(text);
        return shown.trimmed().isEmpty() ? unknown : shown;
    };
    const QString twoDigits = QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('/')) {
            components << current;
            current.clear();
            continue;
        }
        if (c != QLatin1Char('%') || i + 1 >= pattern.size()) {
            if (!isBidiControl(c))
                current += isControl(c) ? QLatin1Char('_') : c;
            continue;
        }
        const QChar field = pattern[++i];
        switch (field.unicode()) {
            case u'n':
                current += twoDigits;
                break;
            case u'N':
                current += QString::number(number);
                break;
            case u't':
                current += cleanField(
                    orUnknown(disc.trackTitle(number), QStringLiteral("Track ") + twoDigits));
                break;
            case u'a':
                current += cleanField(
                    orUnknown(disc.trackArtist(number), QStringLiteral("Unknown Artist")));
                break;
            case u'A':
                current +=
                    cleanField(orUnknown(disc.albumArtist, QStringLiteral("Unknown Artist")));
                break;
            case u'b':
                current += cleanField(orUnknown(disc.album, QStringLiteral("Unknown Album")));
                break;
            // A disc not known to be one of a set is the first of one.
            case u'd':
                current += QString::number(std::max(disc.discNumber, 1));
                break;
            case u'D':
                current += QString::number(std::max({disc.discTotal, disc.discNumber, 1}));
                break;
            case u'y':
                current += cleanField(withoutBidiControls(disc.year).left(4));
                break;
            case u'%':
                current += QLatin1Char('%');
                break;
            default:  // not a field: kept as written
                current += QLatin1Char('%');
                --i;
                break;
        }
    }
    components << current;
    for (QString& component : components) {
        component = cleanComponent(component);
        if (portable)
            component = portableComponent(component);
    }
    return components;
}

QString joinPath(const QStringList& folders, const QString& name) {
    return folders.isEmpty() ? name : folders.join(QLatin1Char('/')) + QLatin1Char('/') + name;
}

}  // namespace

namespace {
std::atomic<bool> gPortableFileNames{false};
}  // namespace

void setPortableFileNames(bool on) {
    gPortableFileNames.store(on, std::memory_order_relaxed);
}

bool portableFileNames() {
    return gPortableFileNames.load(std::memory_order_relaxed);
}

QString expandFileNamePattern(const QString& pattern, const DiscMetadata& disc, int number) {
    return expandFileNamePattern(pattern, disc, number, portableFileNames());
}

QString expandFileNamePattern(const QString& pattern, const DiscMetadata& disc, int number,
                              bool portable) {
    QStringList components = expandComponents(pattern, disc, number, portable);
    for (QString& component : components)
        component = fitComponent(component, kMaxNameBytes, portable);
    return components.join(QLatin1Char('/'));
}

std::vector<QString> trackFilePaths(const QString& folder, const QString& pattern,
                                    const DiscMetadata& disc, const std::vector<int>& numbers,
                                    const QString& extension) {
    return trackFilePaths(folder, pattern, disc, numbers, extension, portableFileNames());
}

std::vector<QString> trackFilePaths(const QString& folder, const QString& pattern,
                                    const DiscMetadata& disc, const std::vector<int>& numbers,
                                    const QString& extension, bool portable) {
    std::vector<QString> paths;
    QSet<QString> used;
    const qsizetype extensionBytes = extension.toUtf8().size();
    QString base = folder;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    for (const int number : numbers) {
        QStringList folders = expandComponents(pattern, disc, number, portable);
        const QString stem = folders.takeLast();
        for (QString& f : folders)
            f = fitComponent(f, kMaxNameBytes, portable);
        QString relative;
        for (int copy = 1;; ++copy) {
            const QString suffix = copy == 1 ? QString() : QStringLiteral(" (%1)").arg(copy);
            const qsizetype room = kMaxNameBytes - extensionBytes - suffix.toUtf8().size();
            relative =
                joinPath(folders, fitComponent(stem, std::max<qsizetype>(room, 1), portable) +
                                      suffix + extension);
            if (!used.contains(relative))
                break;
        }
        used.insert(relative);
        // No folder gives names relative to the current one, never under the root.
        if (base.isEmpty())
            paths.push_back(relative);
        else if (base.endsWith(QLatin1Char('/')))
            paths.push_back(base + relative);
        else
            paths.push_back(base + QLatin1Char('/') + relative);
    }
    return paths;
}

}  // namespace velmora
