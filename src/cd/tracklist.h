#pragma once

// The disc in the current drive, read into the track list with its artist and album.
//
// Each row keeps the disc's own track number (0-based) beside its text, so a track skipped
// because its length could not be read never shifts the tracks after it: every routine that
// goes from a row to a track asks the row with TrackOfRow().

#include <QString>

#include <cstdint>

class QTreeWidget;
class QTreeWidgetItem;

namespace velmora {

struct FrmMainContext;

// Reads the current drive's disc into lsTracks, txtCDArtist and txtCDAlbum, selects the first
// row, then tells the movie whether there is anything to play and shows the no-tracks hint
// when the list is empty. A load asked for while another runs (under its error box) is
// skipped.
void LoadTrackList(FrmMainContext& context);

// Takes the disc's artist and album from its CD-TEXT block (zero-terminated "TITLE0=..."
// entries, an empty one last) and lists the tracks. A malformed block is reported and lists
// nothing.
void LoadTrackListFromCDText(FrmMainContext& context, const char* lngTagPtr,
                             std::int32_t lTrackCount);

// Writes each row's title (the state's Disc) after its "Track NN": "Track 01 - Title". A row
// whose track has no title keeps "Track NN" alone; the hidden track's keeps its own text.
void ShowTrackTitles(FrmMainContext& context);

// Whole seconds as "mm:ss", or "hh:mm:ss" from one hour on; each field keeps its last two
// digits.
QString Seconds2HMS(std::int32_t lngSeconds);

// A track's length in whole seconds from its length in bytes, a half going to the even
// neighbour.
std::int32_t TrackSeconds(std::int32_t lengthBytes);

// Position (1-based) of the selected row of lsTracks, 0 when none is.
int SelectedRow(const QTreeWidget& lsTracks);

// The disc track (0-based) a row of lsTracks stands for; -1 for no row.
std::int32_t TrackOfRow(const QTreeWidgetItem* row);

// The track of the hidden track's row ("00 - Hidden Track": the audio before track 1's
// INDEX 01, listed after the disc's rows, unticked, only when that audio is not digital
// silence). As an engine track it is kCdHiddenTrack, so a stream of the row reads it; its
// number in names, tags, the log and the sheet is 0.
inline constexpr std::int32_t kHiddenTrack = -1;
static_assert(std::uint32_t(kHiddenTrack) == 0xFFFFFFFFu, "kCdHiddenTrack");

// What a track of the list is doing: the playing one's row is marked with it.
enum class PlayState { Stopped, Playing, Paused };

// Marks the row of disc track `track` with a play icon (Playing) or a pause icon (Paused)
// and the matching accessible description ("Playing", "Paused"), so a screen reader tells
// it too; every other row, and that one when Stopped, carries no mark. Texts, ticks and the
// selection stay as they are, and a row already marked as asked is not touched.
void MarkPlayingRow(QTreeWidget& lsTracks, std::int32_t track, PlayState state);

// The mark a row carries: Stopped for none.
PlayState MarkOfRow(const QTreeWidgetItem* row);

// The hidden track's title, in its row and its file's name.
QString HiddenTrackTitle();

// The hidden track's length in sectors as its row was listed (a disc image's audio before
// track 1; a drive's track 1 start, as the table of contents gives it); 0 without the row.
std::int32_t HiddenTrackSectors(const QTreeWidget& lsTracks);

}  // namespace velmora
