#pragma once

// The drive list and the drive panel: which drives there are, which one is current, what it
// can do and whether its door is locked.

#include <QString>

#include <cstdint>

class QComboBox;
class QLocale;
class QObject;

namespace velmora {

class AudioEngine;
struct FrmMainContext;

// Lists every drive the engine knows in `cmbCDDrives`: the drive's letters, ": " and its
// description, with the engine's drive number as item data. Entries are kept in letter
// order: single letters first, then two (Z, AA, AB), each group in text order. Returns the
// number at which the scan stopped, that is the number of drives. The list is left without
// a selection.
int FillDriveList(AudioEngine& engine, QComboBox& cmbCDDrives);

// The letters of the engine's drive letter `letter` (0 = A): A to Z, then AA, AB ... ZZ,
// AAA and on.
QString DriveLetters(int letter);

// Runs the drive list's selection handler whenever its selection changes, by the user or
// by the program, and whenever the user picks an entry, the one already selected included.
void ConnectDriveList(FrmMainContext& context, QObject* owner);

// The selection handler: the selected entry's drive becomes the current drive, its
// information is shown and its disc listed.
void cmbCDDrives_Click(FrmMainContext& context);

// Shows what the current drive can do, its door buttons and its door lock.
void ShowDriveInfo(FrmMainContext& context);

// Digits grouped by thousands with the locale's separator and no leading zeros: 7056 gives
// "7,056" in English, and 0 gives no digits at all.
QString GroupedDigits(std::uint32_t value, const QLocale& locale);

}  // namespace velmora
