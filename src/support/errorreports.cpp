/*
 * Puts together the text of two kinds of failure report and shows each through the MessageBoxes it
 * is handed, ignoring the answer.
 */
#include "errorreports.h"

#include "messageboxes.h"

namespace velmora {

void ShowRoutineError(MessageBoxes& boxes, const QString& sModule, const QString& sRoutine,
                      std::int32_t lNumber, const QString& sDescription) {
    // Kept exactly as the report has always read, the missing space before "in module"
    // included.
    const QString text = QStringLiteral("Error in routine : ") + sRoutine +
                         QStringLiteral("in module : ") + sModule + u'\n' +
                         QStringLiteral("Error #") + QString::number(lNumber) + u'\n' +
                         sDescription;
    boxes.show({text, kApplicationTitle, BoxIcon::None, BoxButtons::Ok});
}

void ShowErrorMessage(MessageBoxes& boxes, const QString& sMessage, std::int32_t lErrorCode) {
    QString text = sMessage;
    // Only -1 leaves the code out: 0 and other negatives are printed, so 0 adds a blank line and
    // "Error Code : 0".
    if (lErrorCode != -1)
        text += QStringLiteral("\n\nError Code : ") + QString::number(lErrorCode);
    // No folder or action is set, so OK is the only button.
    boxes.show({text, QStringLiteral("Error"), BoxIcon::Error, BoxButtons::Ok});
}

}  // namespace velmora
