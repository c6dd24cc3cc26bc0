/*
 * Decodes UTF-8 into a QString that outlives the source buffer.
 */
#include "ansitext.h"

namespace velmora {

QString AnsiPtrToString(const char* text) {
    return text == nullptr ? QString() : QString::fromUtf8(text);
}

}  // namespace velmora
