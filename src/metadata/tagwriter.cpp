#include "tagwriter.h"

namespace velmora {

bool writeTags(const QString&, const DiscMetadata&, int, QString*) {
    return true;  // to be written
}

}  // namespace velmora
