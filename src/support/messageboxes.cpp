#include "messageboxes.h"

#include <QMessageBox>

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

BoxAnswer QtMessageBoxes::show(const MessageBox& box) {
    const QMessageBox::StandardButtons buttons =
        box.buttons == BoxButtons::YesNo ? QMessageBox::Yes | QMessageBox::No
                                         : QMessageBox::StandardButtons(QMessageBox::Ok);
    QMessageBox dialog(qtIcon(box.icon), box.title, box.text, buttons, m_parent);
    dialog.setTextFormat(Qt::PlainText);
    switch (dialog.exec()) {
        case QMessageBox::Yes:
            return BoxAnswer::Yes;
        case QMessageBox::No:
            return BoxAnswer::No;
        default:
            break;
    }
    // Escape or the window manager's close on a Yes/No box counts as the safe answer.
    return box.buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
}

}  // namespace velmora
