#include "discstore.h"

#include <utility>

namespace velmora {

DiscStore::DiscStore(QString folder) : folder_(std::move(folder)) {}

bool DiscStore::isValidDiscId(const QString& discId) {
    if (discId.isEmpty() || discId.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : discId) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                        (u >= u'0' && u <= u'9') || u == u'.' || u == u'_' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<DiscMetadata> DiscStore::load(const QString&) const {
    return std::nullopt;  // to be written
}

bool DiscStore::save(const DiscMetadata&, QString* error) const {
    if (error)
        *error = QStringLiteral("Not written yet.");
    return false;
}

}  // namespace velmora
