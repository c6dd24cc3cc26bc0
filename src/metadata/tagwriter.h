#pragma once

// Tags into a finished file, chosen by its extension (any case): .mp3 ID3v2.4; .ogg, .opus,
// .flac Vorbis comments with the cover as a picture; .wma ASF attributes.

#include <QString>

#include "discmetadata.h"

namespace velmora {

// Track `number` of `disc`. False with the reason (naming the file) in *error when the file
// could not be tagged; a WAV file (or any other extension) is left untouched and gives true.
// Empty fields are not written.
bool writeTags(const QString& path, const DiscMetadata& disc, int number, QString* error = nullptr);

}  // namespace velmora
