#include "messageboxes.h"

#include <QCoreApplication>
#include <QThread>

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace velmora {

namespace {

QMessageBox::Icon qtIcon(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Information:
            return QMessageBox::Information;
        case BoxIcon::Question:
            return QMessageBox::Question;
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::Error:
            return QMessageBox::Critical;
        case BoxIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

bool MessageBoxes::handedToWindowThread(const MessageBox& box, BoxAnswer* answer) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread())
        return false;
    *answer = SafeAnswer(box.buttons);
    QMetaObject::invokeMethod(
        app, [this, &box, answer] { *answer = show(box); }, Qt::BlockingQueuedConnection);
    return true;
}

void MessageBoxes::openFolder(const QString& folder) {
    OpenFolderOrTell(*this, folder, m_open);
}

MessageBox FolderNotOpenedBox(const QString& folder) {
    return {QStringLiteral("No file manager could open the folder %1.").arg(folder),
            QStringLiteral("Open folder"), BoxIcon::Warning, BoxButtons::Ok};
}

bool OpenFolderOrTell(MessageBoxes& boxes, const QString& folder, const FolderOpenFunction& open) {
    // QDesktopServices says why only on standard error, where the user never looks.
    const bool opened =
        open ? open(folder) : QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    if (!opened)
        boxes.show(FolderNotOpenedBox(folder));
    return opened;
}

BoxAnswer QtMessageBoxes::show(const MessageBox& box) {
    if (BoxAnswer answer; handedToWindowThread(box, &answer))
        return answer;
    // Closed before it came up: its question no longer matters.
    if (box.closer && box.closer->closed())
        return SafeAnswer(box.buttons);
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (box.buttons == BoxButtons::YesNo)
        buttons = QMessageBox::Yes | QMessageBox::No;
    else if (box.buttons == BoxButtons::YesNoCancel)
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    QMessageBox dialog(qtIcon(box.icon), box.title, box.text, buttons, m_parent);
    dialog.setTextFormat(Qt::PlainText);
    if (!box.actionText.isEmpty() && box.action) {
        QPushButton* extra = dialog.addButton(box.actionText, QMessageBox::ActionRole);
        // Its click runs the action only: the box's own handling would close it.
        QObject::disconnect(extra, nullptr, nullptr, nullptr);
        QObject::connect(extra, &QPushButton::clicked, &dialog, [&box] { box.action(); });
    }
    QPushButton* open = nullptr;
    if (!box.folder.isEmpty()) {
        open = dialog.addButton(QStringLiteral("Open folder"), QMessageBox::AcceptRole);
        open->setObjectName(QStringLiteral("cmdOpenFolder"));
        // Two buttons that accept leave Escape none of its own: it is OK's, as without one.
        if (QAbstractButton* ok = dialog.button(QMessageBox::Ok))
            dialog.setEscapeButton(ok);
    }
    // A button of our own must not take Return from the standard answer.
    if (open != nullptr || (!box.actionText.isEmpty() && box.action)) {
        if (QAbstractButton* standard = dialog.button(QMessageBox::Ok))
            dialog.setDefaultButton(static_cast<QPushButton*>(standard));
    }
    if (box.closer) {
        // Closed from outside as Escape closes it: no button clicked, the safe answer.
        box.closer->setClose([&dialog] { dialog.reject(); });
    }
    const int answer = dialog.exec();
    if (box.closer)
        box.closer->setClose(nullptr);
    if (open != nullptr && dialog.clickedButton() == open) {
        // Opened once the box has closed, so the file manager comes up over the window
        // rather than under a box still on show.
        openFolder(box.folder);
        return BoxAnswer::Ok;
    }
    switch (answer) {
        case QMessageBox::Yes:
            return BoxAnswer::Yes;
        case QMessageBox::No:
            return BoxAnswer::No;
        case QMessageBox::Cancel:
            return BoxAnswer::Cancel;
        default:
            break;
    }
    // Escape or the window manager's close counts as the safe answer.
    return SafeAnswer(box.buttons);
}

}  // namespace velmora
