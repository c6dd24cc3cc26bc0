/*
 * Gets an output folder from a dialog or from typed text, and tests whether files could be put
 * there. Typed text becomes a clean absolute path, the form the check expects. The functions share
 * no state, and an empty string means cancelled, nothing typed or no problem.
 */
#include "folderchooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryFile>

namespace velmora {

namespace {

// Whether a file can be made in the folder `folder`, tried rather than read from its
// permissions.
bool CanWriteInto(const QString& folder) {
    // The X's become a unique name, so no existing file is touched; the probe's destructor deletes
    // the file.
    QTemporaryFile probe(folder + QStringLiteral("/.velmora-probe-XXXXXX"));
    return probe.open();
}

}  // namespace

QString BrowseForFolder(QWidget* hwndOwner, const QString& sTitle) {
    QFileDialog dialog(hwndOwner, sTitle, QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen.first());
}

QString TypedOutputFolder(const QString& typed) {
    QString path = typed.trimmed();
    if (path.isEmpty())
        return QString();
    // "~/Music" keeps its slash and becomes home plus "/Music"; "~other" fails this test and is
    // taken as a plain name in the home folder.
    if (path == u'~' || path.startsWith(QStringLiteral("~/")))
        path = QDir::homePath() + path.mid(1);
    if (!QDir::isAbsolutePath(path))
        path = QDir::homePath() + u'/' + path;
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

QString OutputFolderProblem(const QString& folder, const QString& kept) {
    // Appended after arg() has filled in the folder, so a "%1" within either path is not replaced.
    const QString still = QStringLiteral(" The tracks still go to %1.").arg(kept);
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QStringLiteral("%1 is a file, not a folder.").arg(folder) + still;
    if (info.isDir()) {
        if (!CanWriteInto(folder))
            return QStringLiteral("The folder %1 cannot be written.").arg(folder) + still;
        return QString();
    }
    // Not there yet: the rip makes it, and every folder on the way, from the nearest one
    // that is there.
    QString existing = folder;
    // With only /a there, /a/b/c climbs to /a/b, then /a; the root test guarantees an end.
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath())
        existing = QFileInfo(existing).path();
    if (!QFileInfo(existing).isDir() || !CanWriteInto(existing))
        return QStringLiteral("The folder %1 does not exist and cannot be made.").arg(folder) +
               still;
    return QString();
}

}  // namespace velmora
