#pragma once

#include <QString>

namespace velmora {

// The text of a zero-terminated text the engine owns (a drive description, a CD-TEXT
// entry), which the engine hands out as UTF-8; empty for a null pointer.
QString AnsiPtrToString(const char* text);

}  // namespace velmora
