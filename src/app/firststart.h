#pragma once

#include "programpaths.h"

namespace velmora {

// The installed program ships no audio: at a user's first start the demo disc is made in the
// user's discs folder (<dataFolder>/discs/demo.cue and demo.bin), before the drive scan, so it
// is listed at once. Done once (see demodisc.h); nothing when the program's own folder has a
// demo disc (the build). It takes about 0.4 s of processor time, shared by the cores; a
// failure (a full disk) is reported on stderr and tried again at the next start.
void MakeDemoDiscAtFirstStart(const ProgramPaths& paths);

}  // namespace velmora
