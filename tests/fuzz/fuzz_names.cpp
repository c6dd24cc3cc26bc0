// What a disc is called, from outside input: a CD-TEXT block read into a disc's details, and
// those details (or any texts) made into the file names of a rip.
//
// Input: the whole input is one CD-TEXT block; split at 0x1F it is also a file-name pattern,
// then the album, album artist, year and track titles and artists in turn.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <vector>

#include "discmetadata.h"
#include "filenames.h"
#include "fuzzcheck.h"

namespace {

void checkCdText(const QByteArray& input) {
    const velmora::DiscMetadata disc = velmora::metadataFromCdText(input, 99);
    FUZZ_CHECK(disc.tracks.size() == 99);
    FUZZ_CHECK(velmora::metadataFromCdText(input, -5).tracks.empty());
}

// A rip's names stay under its folder, visible, within the file system's limits and apart.
void checkNames(const QByteArray& input) {
    const QList<QByteArray> parts = input.split('\x1f');
    const auto part = [&](int i) { return QString::fromUtf8(parts.value(i)); };
    velmora::DiscMetadata disc;
    disc.album = part(1);
    disc.albumArtist = part(2);
    disc.year = part(3);
    for (int i = 4; i + 1 < parts.size() && disc.tracks.size() < 4; i += 2)
        disc.tracks.push_back({part(i), part(i + 1), {}, {}});
    const QString folder = QStringLiteral("/music");
    const std::vector<int> numbers{1, 2, 1, 3, 1};
    const std::vector<QString> paths =
        velmora::trackFilePaths(folder, part(0), disc, numbers, QStringLiteral(".flac"));
    FUZZ_CHECK(paths.size() == numbers.size());
    QSet<QString> seen;
    for (const QString& path : paths) {
        FUZZ_CHECK(path.startsWith(folder + QLatin1Char('/')));
        FUZZ_CHECK(path.endsWith(QLatin1String(".flac")));
        FUZZ_CHECK(!seen.contains(path));
        seen.insert(path);
        const QStringList components = path.mid(folder.size() + 1).split(QLatin1Char('/'));
        for (const QString& c : components) {
            FUZZ_CHECK(!c.isEmpty() && !c.startsWith(QLatin1Char('.')));
            FUZZ_CHECK(c.toUtf8().size() <= 255);
            for (const QChar ch : c)
                FUZZ_CHECK(ch.unicode() != 0 && ch.category() != QChar::Other_Control);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkCdText(input);
    checkNames(input);
    return 0;
}
