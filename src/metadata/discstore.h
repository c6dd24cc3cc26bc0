#pragma once

// The details of each disc the user has seen or edited, one JSON file per disc ID in one
// folder (the program passes its data folder + "/discs"). The cover's bytes are kept too.

#include <QString>

#include <optional>

#include "discmetadata.h"

namespace velmora {

class DiscStore {
public:
    explicit DiscStore(QString folder);

    // None when the disc was never saved, its file cannot be read, or it is not one of ours.
    std::optional<DiscMetadata> load(const QString& discId) const;
    // Replaces the disc's file at once (QSaveFile): a crash leaves the old file or the new one.
    // False with the reason in *error when the disc ID is not a plain name or the write fails.
    bool save(const DiscMetadata& disc, QString* error = nullptr) const;

    // Whether `discId` can name a file of the store: letters, digits, '.', '_' and '-' only,
    // not starting with a dot.
    static bool isValidDiscId(const QString& discId);

private:
    QString folder_;
};

}  // namespace velmora
