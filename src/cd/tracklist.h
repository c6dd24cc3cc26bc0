#pragma once

// The disc in the current drive, read into the track list with its artist and album.

#include <QString>

#include <cstdint>

namespace velmora {

struct FrmMainContext;

// Reads the current drive's disc into lsTracks, txtCDArtist and txtCDAlbum.
void LoadTrackList(FrmMainContext& context);

// Whole seconds as "mm:ss", or "hh:mm:ss" from one hour on; each field keeps its last two
// digits.
QString Seconds2HMS(std::int32_t lngSeconds);

}  // namespace velmora
