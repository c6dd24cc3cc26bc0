#pragma once

// The demo disc: five tracks of synthesised music with CD-TEXT, so a new user has something to
// play and rip without a CD. The build writes it beside the program (bin/discs/) for its own
// runs and tests; the installed program ships no audio and makes it in the user's discs folder
// at its first start, from the same plan through the same generator, so the bytes are the same.
//
// Made once: a marker file in the user's data folder says it was made, so a demo the user
// deleted stays deleted. Deleting the marker has it made again at the next start.

#include <QString>
#include <QStringList>

#include "discmaker.h"

namespace velmora {

// The demo disc's plan: "Paper Boats" by "The Lantern Hours", named demo.cue / demo.bin.
DiscPlan demoDiscPlan();

enum class DemoDiscOutcome {
    Made,          // written into <dataFolder>/discs and the marker left
    AlreadyMade,   // the marker is there: made before (and perhaps deleted since)
    ElsewhereToo,  // another image folder (the program's own) holds a demo.cue: nothing done
    NameTaken,     // a demo.cue or demo.bin of the user's is there: left alone, marker left
    NoFolder,      // no user data folder is known
    Failed,        // could not be written (the reason in *error): nothing listed, no marker
};

// The marker's name in the user's data folder.
inline constexpr char kDemoDiscMarker[] = "demo-disc-made";

// Makes the demo disc in `dataFolder`/discs unless it was made before, or a folder of
// `otherImageFolders` already offers one, or the names are taken. The image is written into
// a hidden folder beside, then moved into place without replacing anything, the data file
// before the sheet: a half-written image is never listed as a drive, and nothing of the
// user's is overwritten.
DemoDiscOutcome makeDemoDiscOnce(const QString& dataFolder, const QStringList& otherImageFolders,
                                 QString* error = nullptr);

}  // namespace velmora
