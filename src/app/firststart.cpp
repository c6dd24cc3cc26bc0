/*
 * Has the demo disc made at start-up and turns a failure into a warning only.
 */
#include "firststart.h"

#include <QtGlobal>

#include "demodisc.h"

namespace velmora {

void MakeDemoDiscAtFirstStart(const ProgramPaths& paths) {
    QStringList others = paths.imageFolders();
    // With an empty data folder the path would become /discs at the root.
    if (!paths.dataFolder.isEmpty())
        others.removeAll(paths.dataFolder + QStringLiteral("/discs"));
    QString error;
    if (makeDemoDiscOnce(paths.dataFolder, others, &error) == DemoDiscOutcome::Failed)
        qWarning("Velmora: the demo disc was not made: %s", qUtf8Printable(error));
}

}  // namespace velmora
