#pragma once

// The two error boxes through which the track list and the writers report failures.

#include <QString>

#include <cstdint>

namespace velmora {

class MessageBoxes;

// The application's title, used by boxes that carry no title of their own.
inline const QString kApplicationTitle = QStringLiteral("Velmora");

// An unexpected failure caught at a routine's boundary: names the routine, the module, the
// failure's number and its description. OK only, no icon, the application's title.
void ShowRoutineError(MessageBoxes& boxes, const QString& sModule, const QString& sRoutine,
                      std::int32_t lNumber, const QString& sDescription);

// A failed engine operation: the message, and unless lErrorCode is -1 (no code) a blank line
// and the code. OK only, error icon, title "Error".
void ShowErrorMessage(MessageBoxes& boxes, const QString& sMessage, std::int32_t lErrorCode);

}  // namespace velmora
