#pragma once

// The main window's design: every control of frmMain with its name, fixed text, list
// entries, size and place, and nothing of its behaviour. Like a form generated from a
// designer file, it is handed to the routines that work on the window, so each subsystem
// reaches the controls it drives without knowing the window's class.
//
// Every control's objectName is its member name; members of a control array carry their
// index in brackets ("chkRWFlags[13]").

#include <QString>
#include <QStringList>

#include <QSpinBox>

#include <array>
#include <iterator>

#include "outputformats.h"
#include "programpaths.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTableWidget;
class QTreeWidget;
class QWidget;

namespace velmora {

// The output folder's text on a first run, and wherever no folder text is stored: "Ripped
// Audio" in the user's music folder, as an absolute path, so the General panel, the rip window
// and the completion message all name the folder the files go into. (A stored text that is
// not an absolute path, such as an older first-run "C:\Ripped Audio", is still taken in the
// home folder.)
inline QString FirstRunExtractPath() {
    return ProgramPaths::firstRunOutputFolder();
}

// The extension of the files the format option `option` makes (its index in optExtractMode:
// iPod Default, WAV, WMA, MP3, OGG, FLAC, Opus); empty past the last.
inline QString FormatOptionExtension(int option) {
    const OutputFormat* row = OutputFormatOfOption(option);
    return row ? row->extensionText() : QString();
}

class FrmMainUi {
public:
    // Builds every control as a child of `frmMain` and gives the window its fixed
    // properties: no frame, window text "Velmora", 700 x 603 pixels.
    void setupUi(QWidget* frmMain);

    QWidget* frmMain = nullptr;

    // On the window itself, beneath the movie once it is loaded.
    QListWidget* lstTracks = nullptr;  // hidden
    // Indexes 0 to 6 and 8; there is no button 7 (the slot stays null). Button 8 is hidden.
    // They sit in a hidden holder ("cmdButtons"), out of the accessibility tree: the movie
    // draws and does what they do.
    std::array<QPushButton*, 9> cmdButton{};

    // The track panel (no caption).
    QFrame* frMain = nullptr;
    QTreeWidget* lsTracks = nullptr;   // checkable rows; columns "Track#", "Type", "Duration"
    QLineEdit* txtCDArtist = nullptr;  // read-only
    QLineEdit* txtCDAlbum = nullptr;   // read-only
    QLabel* lblNoTracks = nullptr;
    QSlider* SliderVolume = nullptr;  // vertical, -100 (top) to 0; a VolumeSlider, whose
                                      // accessible value is the volume, 0 to 100
    QLabel* lblVolume = nullptr;
    QSlider* SliderBalance = nullptr;    // -100 to 100, starts at 0
    QLabel* lblBalance = nullptr;        // starts "0"
    QSlider* SliderPosition = nullptr;   // 0 to 10000
    QLabel* lblTrackPosition = nullptr;  // starts empty

    // The drive panel "CD Drive".
    QGroupBox* frCDInfo = nullptr;
    QComboBox* cmbCDDrives = nullptr;         // drop-down list, no typing
    QGroupBox* frRWFlags = nullptr;           // disabled, so the boxes only display
    std::array<QCheckBox*, 15> chkRWFlags{};  // box 13 is tristate (greyed)
    QLabel* lblMaxReadSpeed = nullptr;
    QLabel* lblCacheSize = nullptr;
    QLabel* lblDriveProblem = nullptr;  // shown instead of frRWFlags when the drive is unusable
    // How many disc images the drive scan could not list, and the button that shows why;
    // both hidden when it listed every one.
    QLabel* lblSkippedImages = nullptr;
    QPushButton* cmdSkippedImages = nullptr;  // "Why?"
    // The drive's read offset in samples, -3000..3000, 0 at first: how far the drive's audio
    // lies from where the disc has it. Applied to the rips of real drives, not of images.
    QSpinBox* spnReadOffset = nullptr;
    // "Read every track twice and compare": a test read, summed only, before each copy.
    // Stored as "Test And Copy", off by default.
    QCheckBox* chkTestAndCopy = nullptr;
    // What AccurateRip's table of drive offsets gives the drive, and "Use", which puts it in
    // the box; "Find offset" works it out with a disc AccurateRip knows. The buttons are
    // enabled only for a drive that takes a read offset (not a disc image).
    QLabel* lblOffsetTable = nullptr;
    QPushButton* cmdUseOffset = nullptr;   // "Use"
    QPushButton* cmdFindOffset = nullptr;  // "Find offset"

    // The output format panel "Grapping Format".
    QGroupBox* frFileFormat = nullptr;
    // iPod Default, WAV, WMA, MP3, OGG, FLAC, Opus: the stored format is the index.
    std::array<QRadioButton*, 7> optExtractMode{};
    // Stacked at one place; panel k belongs to option k.
    std::array<QFrame*, 7> frFormatSettings{};
    QComboBox* cmbWMAEncodingBitrate = nullptr;  // filled at start-up from the encoder
    QGroupBox* frameOutputTags = nullptr;
    std::array<QLineEdit*, 8> txtWMATags{};
    QCheckBox* chkWMAFileTags = nullptr;  // ticked
    QRadioButton* optMP3CBR = nullptr;
    QRadioButton* optMP3VBR = nullptr;
    QComboBox* cmbMP3CBitrate = nullptr;  // 320 .. 32 Kbps, ten entries
    QComboBox* cmbMP3VBitrate = nullptr;  // 288 .. 32 Kbps, nine entries
    QRadioButton* optOGGCBR = nullptr;
    QRadioButton* optOGGVBR = nullptr;
    QComboBox* cmbOGGCBitrate = nullptr;   // 320 .. 64 Kbps, nine entries
    QComboBox* cmbOGGVBitrate = nullptr;   // 320 .. 64 Kbps, nine entries
    QComboBox* cmbFLACLevel = nullptr;     // compression levels 0 .. 8, level 5 chosen
    QCheckBox* chkFLACVerify = nullptr;    // "Verify while encoding", not ticked
    QComboBox* cmbOpusBitrate = nullptr;   // 256 .. 64 Kbps, seven entries, 160 chosen
    QRadioButton* optOpusMusic = nullptr;  // chosen
    QRadioButton* optOpusSpeech = nullptr;

    // The panel "General Options".
    QGroupBox* frGeneralOptions = nullptr;
    QLineEdit* txtExtractPath = nullptr;     // FirstRunExtractPath(); typed or Browse
    QPushButton* cmdBrowseFolder = nullptr;  // "Browse..."
    // How ripped files are named: an editable list offering kFileNamePatterns, its preview
    // (filled by the Disc panel's routines) and a legend of the % codes.
    QComboBox* cmbFileNames = nullptr;
    QLabel* lblFileNamesPreview = nullptr;
    QLabel* lblFileNamesLegend = nullptr;
    // "Portable file names": the names made are ones a FAT/NTFS drive or a Windows share takes
    // (see setPortableFileNames); unticked. Stored as "Portable File Names".
    QCheckBox* chkPortableFileNames = nullptr;
    QLineEdit* txtMusicBrainzServer = nullptr;  // kDefaultMusicBrainzServer
    // Where covers are fetched: kDefaultCoverArtServer (musicbrainz.h), or a mirror beside a
    // MusicBrainz mirror. Stored as "Cover Art Server".
    QLineEdit* txtCoverArtServer = nullptr;
    QCheckBox* chkLookUpAutomatically = nullptr;  // unticked
    // "Undo pre-emphasis": a track the disc marks as pre-emphasised is de-emphasised before it
    // is encoded (not for the outside MP3 and Ogg encoders); unticked. Stored as "Undo
    // Pre-emphasis".
    QCheckBox* chkUndoPreEmphasis = nullptr;
    // Whether a rip asks the AccurateRip database of its disc (its server is a stored setting
    // with no control); ticked.
    QCheckBox* chkAccurateRip = nullptr;
    // "Make a playlist": a finished rip leaves an extended M3U beside the files of each album
    // folder; unticked. Stored as "Make Playlist".
    QCheckBox* chkMakePlaylist = nullptr;
    // How many times at most a track whose reads disagree, or that the AccurateRip database
    // knows and does not match, is read again (0 to 10, 2 at first; 0: never). Stored as
    // "Re-reads".
    QSpinBox* spnReReads = nullptr;

    // The panel "Disc": what the disc and its tracks are called, as CD-TEXT, the user or a
    // lookup said. Everything here is the current disc's, kept per disc.
    QGroupBox* frDisc = nullptr;
    QLineEdit* txtAlbumArtist = nullptr;
    QLineEdit* txtAlbum = nullptr;
    QLineEdit* txtYear = nullptr;
    QLineEdit* txtGenre = nullptr;
    QSpinBox* spnDiscNumber = nullptr;      // 0 shows blank: not known
    QLabel* lblCover = nullptr;             // the front cover, small; empty when there is none
    QTableWidget* tblDiscTracks = nullptr;  // columns "#" (read-only), "Title", "Artist"
    QLabel* lblDiscStatus = nullptr;        // what the last lookup did
    QPushButton* cmdLookUp = nullptr;       // "Look up"; "Cancel" while a lookup runs
    QPushButton* cmdFetchCover = nullptr;   // "Fetch cover"
};

// One option and one options panel for each output format.
static_assert(std::tuple_size_v<decltype(FrmMainUi::optExtractMode)> == kOutputFormats.size());
static_assert(std::tuple_size_v<decltype(FrmMainUi::frFormatSettings)> == kOutputFormats.size());

// The texts the WMA tag boxes start with, in the boxes' order: each box holds its tag's name
// until the user types over it.
inline const std::array<QString, 8>& WmaTagDefaultTexts() {
    static const std::array<QString, 8> texts = {
        QStringLiteral("Title"),       QStringLiteral("Artist"), QStringLiteral("Album Title"),
        QStringLiteral("Description"), QStringLiteral("Rating"), QStringLiteral("Copyright"),
        QStringLiteral("Genre"),       QStringLiteral("Year"),
    };
    return texts;
}

// The file-name patterns the "File names" list offers: today's names first (the default),
// then folders by artist and album, then the same with the disc's number before the track's,
// so the discs of a set ripped into one album folder do not take each other's names.
inline const QStringList& FileNamePatterns() {
    static const QStringList patterns = {QStringLiteral("TRACK%N"), QStringLiteral("%A/%b/%n - %t"),
                                         QStringLiteral("%A/%b/%d-%n - %t")};
    return patterns;
}

inline const QString kDefaultMusicBrainzServer = QStringLiteral("https://musicbrainz.org");

}  // namespace velmora
