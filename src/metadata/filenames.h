#pragma once

// The file-name pattern of a rip's files. %n 2-digit number, %N number, %t title, %a track
// artist, %A album artist, %b album, %y year (first 4 characters), %d disc number, %D disc
// count, %% a percent sign, '/' between folders. A disc number not known gives "1" (a disc of
// no known set is the first of one), a count not known the disc's number (at least 1); other
// unknown fields: %t gives "Track NN", %a and %A "Unknown Artist", %b
// "Unknown Album", %y nothing. Inside a field, '/', NUL and control characters become '_'; the
// characters that mark or turn text direction (U+202A-U+202E, U+2066-U+2069, U+200E, U+200F,
// U+061C) are left out of the name (the tags keep them); a path component's leading dots
// become '_'; a component left empty, "." or ".." becomes "_"; each component is cut on a
// character (not byte) boundary to fit 255 bytes of UTF-8 (the last one with its extension),
// or between code points when its first character alone is longer.
//
// Portable names (for a FAT or NTFS drive, or a Windows share), on top of that: in every
// component \ : * ? " < > | become '_', dots and spaces at its end are left out (a component
// of nothing else becomes "_"), and a Windows device name (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, in any case, alone or before a dot) gets '_' after it: "CON_", "nul_.live".

#include <QString>

#include <vector>

#include "discmetadata.h"

namespace velmora {

inline constexpr auto kDefaultFileNamePattern = "TRACK%N";

// Whether the names the two routines below make without being told are portable: the
// General panel's "Portable file names" sets it (off at start). Any thread may ask.
void setPortableFileNames(bool on);
bool portableFileNames();

// The pattern expanded for track `number` of `disc`: a relative path without extension.
QString expandFileNamePattern(const QString& pattern, const DiscMetadata& disc, int number);
QString expandFileNamePattern(const QString& pattern, const DiscMetadata& disc, int number,
                              bool portable);

// The full paths of a rip's files under `folder`, one per number in `numbers` (same order),
// with `extension` (".mp3"); two that would be the same get " (2)", " (3)" before the
// extension.
std::vector<QString> trackFilePaths(const QString& folder, const QString& pattern,
                                    const DiscMetadata& disc, const std::vector<int>& numbers,
                                    const QString& extension);
std::vector<QString> trackFilePaths(const QString& folder, const QString& pattern,
                                    const DiscMetadata& disc, const std::vector<int>& numbers,
                                    const QString& extension, bool portable);

}  // namespace velmora
