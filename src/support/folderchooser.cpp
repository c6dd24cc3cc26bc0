/*
 * Runs a modal folder dialog that starts in the home folder and returns the choice with native
 * separators.
 */
#include "folderchooser.h"

#include <QDir>
#include <QFileDialog>

namespace velmora {

QString BrowseForFolder(QWidget* hwndOwner, const QString& sTitle) {
    QFileDialog dialog(hwndOwner, sTitle, QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    // An accepted dialog with nothing selected gives the same empty result as a cancel.
    return chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen.first());
}

}  // namespace velmora
