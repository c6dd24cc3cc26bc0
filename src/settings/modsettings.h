#pragma once

// The user's choices from one run to the next: the option controls of the main window are the
// live settings, and these routines copy them to and from the settings store.

#include <QString>
#include <QUrl>

#include <utility>
#include <vector>

namespace velmora {

class FrmMainUi;

// Where the settings live in the store.
inline const QString kSettingsKey = QStringLiteral("Software\\Harlenta Velmora\\Settings");

// Every setting the user sets in a panel, as the controls hold it, by its name in the store,
// as SaveSettings writes them: what "Save the changed settings?" compares. The drive picked is
// not among them: picking a drive is using the program, not changing a setting, so it is never
// asked about.
std::vector<std::pair<QString, QString>> SettingsInControls(const FrmMainUi& ui);

// Writes every setting from the controls, and the drive picked ("Drive Index") with them, all
// in one write of the store. True only when they were written; when false, none was.
// `storeFolder` empty: the user's configuration folder.
bool SaveSettings(FrmMainUi& ui, const QString& storeFolder = QString());

// Sets every control from the stored values; a value that is missing, or that its control
// cannot take, gives the default (or no selection where a list is empty). Selecting a
// format or a drive runs the same handling as a user's choice.
void LoadSettings(FrmMainUi& ui, const QString& storeFolder = QString());

// The AccurateRip database's address a rip asks ("AccurateRip Server"; no control sets it):
// http://www.accuraterip.com unless the store says otherwise.
QString AccurateRipServerSetting(const QString& storeFolder = QString());

// The database a rip asks: the stored address while "Check rips with the AccurateRip database"
// is ticked (saved as "AccurateRip Lookup"), else none: a rip given none contacts no server.
QUrl AccurateRipServerToAsk(const FrmMainUi& ui, const QString& storeFolder = QString());

// Selects the stored output format only.
void LoadFileFormatSetting(FrmMainUi& ui, const QString& storeFolder = QString());

// A store that holds no settings (garbage, or cut short) reads as the defaults. This keeps a
// copy of it and sets an empty store in its place, so it is found damaged only once. The words
// that tell the user so, naming the store and the copy; empty when the store was sound (or
// could not be set right, and is left as it was).
QString ResetDamagedStore(const QString& storeFolder = QString());

}  // namespace velmora
