#include "filenames.h"

namespace velmora {

QString expandFileNamePattern(const QString&, const DiscMetadata&, int number) {
    return QStringLiteral("TRACK") + QString::number(number);  // to be written
}

std::vector<QString> trackFilePaths(const QString& folder, const QString& pattern,
                                    const DiscMetadata& disc, const std::vector<int>& numbers,
                                    const QString& extension) {
    std::vector<QString> paths;
    for (const int n : numbers)
        paths.push_back(folder + QLatin1Char('/') + expandFileNamePattern(pattern, disc, n) +
                        extension);
    return paths;
}

}  // namespace velmora
