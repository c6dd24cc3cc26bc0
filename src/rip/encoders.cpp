#include "encoders.h"

namespace velmora {

// The encoders are not part of this build yet: nothing is written, and the rip counts no
// track for them.
bool ExtractAudioTrackToWMA(FrmMainContext& /*context*/, std::int32_t /*lTrack*/,
                            std::int32_t /*lngBitrate*/) {
    return false;
}

bool Converter(FrmMainContext& /*context*/, const QString& /*origfile*/,
               const QString& /*toencoder*/, const QString& /*bitrate*/, const QString& /*outfile*/,
               bool /*iscd*/) {
    return false;
}

}  // namespace velmora
