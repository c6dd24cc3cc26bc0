#pragma once

#include <QString>

class QWidget;

namespace velmora {

// Lets the user choose a folder with the desktop's folder dialog, modal to `hwndOwner`,
// under the title `sTitle`. Only folders can be chosen. The chosen folder's path, or "" when
// the user cancels.
QString BrowseForFolder(QWidget* hwndOwner, const QString& sTitle);

// The title the output folder is chosen under.
inline const QString kExtractPathTitle =
    QStringLiteral("Please, Select a folder to be the extraction path.");

// The output folder as typed: blanks round it dropped, "~" at the start for the home folder,
// a path that does not start at "/" taken in the home folder (where the folder dialog
// starts), "." and ".." and doubled or trailing slashes resolved. "" when nothing is typed.
QString TypedOutputFolder(const QString& typed);

// Why the rip could not put its files into `folder` (an absolute path), "" when it can: a
// folder that can be written to, or one that does not exist yet and can be made there (the
// rip makes it). Writing is tried, with a file made and removed at once, since only a try
// tells (a read-only mount, a folder that refuses files even to the superuser). The text
// names the folder and ends saying the rip's files still go to `kept`.
QString OutputFolderProblem(const QString& folder, const QString& kept);

// The title of the box that tells an output folder's problem.
inline const QString kOutputFolderTitle = QStringLiteral("Output Folder");

}  // namespace velmora
