/*
 * Runs the folder dialog as a user would, once choosing and once cancelling. BrowseForFolder()
 * blocks while its dialog is open, so a timer queued beforehand notes the title and mode from
 * inside the dialog's event loop and then closes it; the results are compared after the call
 * returns.
 */
#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "folderchooser.h"

using namespace velmora;

class TestFolderChooser : public QObject {
    Q_OBJECT

private slots:
    void choosesAFolderOrNothing_data();
    void choosesAFolderOrNothing();
};

void TestFolderChooser::choosesAFolderOrNothing_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("chosen") << true;
    QTest::newRow("cancelled") << false;
}

void TestFolderChooser::choosesAFolderOrNothing() {
    QFETCH(bool, accept);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("My Rips"));
    // The folder must exist, as a dialog in Directory mode does not accept a missing one.
    QVERIFY(QDir().mkdir(folder));
    QWidget owner;
    owner.show();
    QString title;
    bool foldersOnly = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        title = dialog->windowTitle();
        foldersOnly = dialog->fileMode() == QFileDialog::Directory &&
                      dialog->testOption(QFileDialog::ShowDirsOnly);
        if (accept) {
            dialog->setDirectory(dir.path());
            dialog->selectFile(folder);
            // QFileDialog makes accept() protected; through the base class it is public, and the
            // virtual call still runs QFileDialog's version.
            static_cast<QDialog*>(dialog)->accept();  // as the Choose button does
        } else {
            dialog->reject();
        }
    });
    const QString chosen = BrowseForFolder(&owner, kExtractPathTitle);
    QCOMPARE(title, QStringLiteral("Please, Select a folder to be the extraction path."));
    QVERIFY(foldersOnly);
    QCOMPARE(chosen, accept ? folder : QString());
}

QTEST_MAIN(TestFolderChooser)
#include "tst_folderchooser.moc"
