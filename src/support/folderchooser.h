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

}  // namespace velmora
