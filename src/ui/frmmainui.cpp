#include "frmmainui.h"
#include "filenames.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>
#include <cstddef>

#include "musicbrainz.h"
#include "panelaccessibility.h"
#include "steadyslider.h"

namespace velmora {

namespace {

// Gives a control its name, parent-relative place and size in one go; the window is a fixed
// design, so nothing is laid out by a layout manager.
template <typename W>
W* place(W* widget, const QString& name, int x, int y, int w, int h) {
    widget->setObjectName(name);
    widget->setGeometry(x, y, w, h);
    return widget;
}

QString indexed(const char* name, std::size_t index) {
    return QString::fromLatin1(name) + u'[' + QString::number(index) + u']';
}

// A fixed text. Plain text, so runs of blanks used for lining values up stay as written.
QLabel* label(QWidget* parent, const QString& name, const QString& text, int x, int y, int w,
              int h = 17) {
    auto* fixed = place(new QLabel(text, parent), name, x, y, w, h);
    fixed->setTextFormat(Qt::PlainText);
    return fixed;
}

// Several fixed texts, one per line, starting at `y`; an empty entry only leaves a gap.
void lines(QWidget* parent, const QString& namePrefix, const QStringList& texts, int x, int y,
           int w) {
    constexpr int kLineHeight = 22;
    int count = 0;
    for (const QString& text : texts) {
        if (!text.isEmpty())
            label(parent, namePrefix + QString::number(count++), text, x, y, w);
        y += kLineHeight;
    }
}

QComboBox* dropDown(QWidget* parent, const QString& name, const QStringList& entries, int x, int y,
                    int w) {
    auto* box = place(new QComboBox(parent), name, x, y, w, 24);
    box->setEditable(false);
    box->addItems(entries);
    return box;
}

// A panel that may lie over another one, so it must paint its own background.
template <typename W>
W* panel(W* widget) {
    widget->setAutoFillBackground(true);
    return widget;
}

// The drive's fifteen abilities were laid out for a narrow dialog font; with a wider one the
// longest captions would be cut off, so the box's font steps down until each caption fits.
template <typename Buttons>
void shrinkFontToFit(QWidget* box, const Buttons& buttons) {
    const auto fits = [&buttons] {
        return std::all_of(buttons.begin(), buttons.end(), [](const QWidget* button) {
            return button->sizeHint().width() <= button->width();
        });
    };
    constexpr qreal kSmallestPoints = 6.5;
    QFont font = box->font();
    while (!fits() && font.pointSizeF() - 0.5 >= kSmallestPoints) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        box->setFont(font);
    }
}

const QStringList& rwFlagCaptions() {
    static const QStringList captions = {
        QStringLiteral("Drive can read CD-R media"),
        QStringLiteral("Drive can read CD-RW media"),
        QStringLiteral("Drive can read CD-R/RW media \"method 2\""),
        QStringLiteral("Drive can read DVD-ROM media"),
        QStringLiteral("Drive can read DVD-R media"),
        QStringLiteral("Drive can read DVD-RAM media"),
        QStringLiteral("Drive can read in \"mode 2 form 1\" format"),
        QStringLiteral("Drive can read in \"mode 2 form 2\" format"),
        QStringLiteral("Drive can read multi-session discs"),
        QStringLiteral("Drive can read CD audio"),
        QStringLiteral("Drive supports \"stream is accurate\""),
        QStringLiteral("Drive can be opened / closed"),
        QStringLiteral("Drive can be locked"),
        QStringLiteral("Drive is locked"),
        QStringLiteral("Drive is open"),
    };
    return captions;
}

// The bit rate lists share one run of entries: the MP3 variable list leaves out the top one,
// the Vorbis lists the bottom one.
const QStringList& mp3ConstantBitrates() {
    static const QStringList rates = {
        QStringLiteral("320 Kbps"), QStringLiteral("288 Kbps"), QStringLiteral("256 Kbps"),
        QStringLiteral("224 Kbps"), QStringLiteral("192 Kbps"), QStringLiteral("160 Kbps"),
        QStringLiteral("128 Kbps"), QStringLiteral("96 Kbps"),  QStringLiteral("64 Kbps"),
        QStringLiteral("32 Kbps"),
    };
    return rates;
}

const QStringList& mp3VariableBitrates() {
    static const QStringList rates = mp3ConstantBitrates().mid(1);
    return rates;
}

const QStringList& oggBitrates() {
    static const QStringList rates = mp3ConstantBitrates().first(9);
    return rates;
}

}  // namespace

void FrmMainUi::setupUi(QWidget* window) {
    InstallPanelAccessibility();
    frmMain = window;
    frmMain->setObjectName(QStringLiteral("frmMain"));
    frmMain->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    frmMain->setWindowTitle(QStringLiteral("Velmora"));
    frmMain->setFixedSize(700, 603);

    // --- The window's own controls: a fallback strip at the left, under the movie. ---
    lstTracks = place(new QListWidget(frmMain), QStringLiteral("lstTracks"), 10, 380, 160, 100);
    lstTracks->hide();

    // There is no button 7; its empty caption leaves the slot null.
    static const QString kButtonCaptions[] = {
        QStringLiteral("&Play"),     QStringLiteral("P&ause/Resume"),
        QStringLiteral("&Stop"),     QStringLiteral("&Lock"),
        QStringLiteral("&Unlock"),   QStringLiteral("&Open"),
        QStringLiteral("&Close"),    QString(),
        QStringLiteral("&Fade Out"),
    };
    // They lie beneath the movie, which draws and does all they do: they are kept in a hidden
    // holder, so neither Tab nor a screen reader finds a button nobody can see. Clicked by
    // the program, they work as any button does.
    auto* buttons =
        place(new HiddenControls(frmMain), QStringLiteral("cmdButtons"), 10, 180, 160, 9 * 28);
    for (std::size_t i = 0; i < cmdButton.size(); ++i) {
        if (kButtonCaptions[i].isEmpty())
            continue;
        // Fade Out stays hidden, so it needs no row of its own.
        const int row = i == 8 ? 0 : static_cast<int>(i);
        cmdButton[i] = place(new QPushButton(kButtonCaptions[i], buttons), indexed("cmdButton", i),
                             0, row * 28, 160, 24);
        cmdButton[i]->setFocusPolicy(Qt::NoFocus);
    }
    cmdButton[8]->hide();

    // --- The track panel. ---
    frMain = panel(place(new QFrame(frmMain), QStringLiteral("frMain"), 180, 235, 507, 300));
    frMain->setAccessibleName(QStringLiteral("Tracks and playback"));

    QLabel* artistCaption =
        label(frMain, QStringLiteral("lblArtistCaption"), QStringLiteral("Artist"), 10, 11, 50);
    txtCDArtist = place(new QLineEdit(frMain), QStringLiteral("txtCDArtist"), 62, 8, 348, 24);
    txtCDArtist->setReadOnly(true);
    artistCaption->setBuddy(txtCDArtist);
    QLabel* albumCaption =
        label(frMain, QStringLiteral("lblAlbumCaption"), QStringLiteral("Album"), 10, 39, 50);
    txtCDAlbum = place(new QLineEdit(frMain), QStringLiteral("txtCDAlbum"), 62, 36, 348, 24);
    txtCDAlbum->setReadOnly(true);
    albumCaption->setBuddy(txtCDAlbum);

    QLabel* tracksCaption =
        label(frMain, QStringLiteral("lblTracksCaption"),
              QStringLiteral("Check the tracks that you want to extract, Double click to play"), 10,
              66, 400);
    lsTracks = place(new QTreeWidget(frMain), QStringLiteral("lsTracks"), 10, 86, 400, 150);
    // The caption is a whole sentence; a screen reader says the list's own short name and
    // keeps the sentence as the description.
    lsTracks->setAccessibleName(QStringLiteral("Tracks"));
    lsTracks->setAccessibleDescription(tracksCaption->text());
    tracksCaption->setBuddy(lsTracks);
    lsTracks->setColumnCount(3);
    lsTracks->setHeaderLabels(
        {QStringLiteral("Track#"), QStringLiteral("Type"), QStringLiteral("Duration")});
    lsTracks->setRootIsDecorated(false);
    lsTracks->setUniformRowHeights(true);
    lsTracks->setSortingEnabled(false);
    lsTracks->setSelectionMode(QAbstractItemView::SingleSelection);
    lsTracks->setColumnWidth(0, 150);
    lsTracks->setColumnWidth(1, 120);
    lsTracks->header()->setStretchLastSection(true);

    // Created after the list so it lies on top of the list's empty area.
    lblNoTracks = label(
        frMain, QStringLiteral("lblNoTracks"),
        QStringLiteral("If no tracks listed, You can change the CD drive from the settings tab."),
        30, 140, 360, 40);
    lblNoTracks->setWordWrap(true);
    lblNoTracks->setAlignment(Qt::AlignCenter);

    QLabel* volumeCaption =
        label(frMain, QStringLiteral("lblVolumeCaption"), QStringLiteral("Volume"), 420, 11, 80);
    volumeCaption->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    SliderVolume = place(new VolumeSlider(Qt::Vertical, frMain), QStringLiteral("SliderVolume"),
                         448, 34, 24, 180);
    volumeCaption->setBuddy(SliderVolume);
    SliderVolume->setRange(-100, 0);
    // A vertical slider has its minimum at the bottom; this one runs from -100 at the top
    // down to 0, so its appearance is turned round, and its controls with it: the wheel
    // turned up and the Up key move the thumb up, that is louder.
    SliderVolume->setInvertedAppearance(true);
    SliderVolume->setInvertedControls(true);
    SliderVolume->setValue(0);
    lblVolume = label(frMain, QStringLiteral("lblVolume"), QString(), 420, 219, 80);
    lblVolume->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    QLabel* positionCaption = label(frMain, QStringLiteral("lblTrackPositionCaption"),
                                    QStringLiteral("Track Position"), 10, 247, 100);
    SliderPosition = place(new SteadySlider(Qt::Horizontal, frMain),
                           QStringLiteral("SliderPosition"), 112, 245, 298, 22);
    positionCaption->setBuddy(SliderPosition);
    SliderPosition->setRange(0, 10000);
    SliderPosition->setValue(0);
    lblTrackPosition = label(frMain, QStringLiteral("lblTrackPosition"), QString(), 416, 247, 84);

    QLabel* balanceCaption =
        label(frMain, QStringLiteral("lblBalanceCaption"), QStringLiteral("Balance"), 10, 273, 100);
    SliderBalance = place(new QSlider(Qt::Horizontal, frMain), QStringLiteral("SliderBalance"), 112,
                          271, 200, 22);
    balanceCaption->setBuddy(SliderBalance);
    SliderBalance->setRange(-100, 100);
    SliderBalance->setValue(0);
    lblBalance = label(frMain, QStringLiteral("lblBalance"), QStringLiteral("0"), 318, 273, 60);

    // --- The drive panel. ---
    frCDInfo = panel(place(new QGroupBox(QStringLiteral("CD Drive"), frmMain),
                           QStringLiteral("frCDInfo"), 180, 180, 508, 353));

    QLabel* driveCaption = label(frCDInfo, QStringLiteral("lblDriveCaption"),
                                 QStringLiteral("Select CD Drive : "), 12, 31, 112);
    cmbCDDrives = dropDown(frCDInfo, QStringLiteral("cmbCDDrives"), {}, 126, 28, 330);
    driveCaption->setBuddy(cmbCDDrives);
    // The caption's trailing " : " reads badly aloud.
    cmbCDDrives->setAccessibleName(QStringLiteral("CD drive"));

    // Disabled, so the boxes show the drive's abilities without being clickable.
    frRWFlags = place(new QGroupBox(frCDInfo), QStringLiteral("frRWFlags"), 6, 62, 496, 222);
    frRWFlags->setEnabled(false);
    frRWFlags->setAccessibleName(QStringLiteral("What the drive can do"));
    // The first column holds the three longest captions, so it gets the wider share.
    constexpr std::size_t kFirstColumnRows = 8;
    for (std::size_t i = 0; i < chkRWFlags.size(); ++i) {
        const bool second = i >= kFirstColumnRows;
        const int row = static_cast<int>(second ? i - kFirstColumnRows : i);
        chkRWFlags[i] = place(new QCheckBox(rwFlagCaptions()[static_cast<qsizetype>(i)], frRWFlags),
                              indexed("chkRWFlags", i), second ? 272 : 8, 10 + row * 25,
                              second ? 218 : 260, 22);
    }
    shrinkFontToFit(frRWFlags, chkRWFlags);
    // "Drive is locked" shows grey when the drive cannot tell.
    chkRWFlags[13]->setTristate(true);
    // Takes the boxes' place when the drive cannot be used at all: why, and what to do. The
    // text can be selected, so a command in it can be copied.
    lblDriveProblem =
        label(frCDInfo, QStringLiteral("lblDriveProblem"), QString(), 12, 70, 484, 200);
    lblDriveProblem->setWordWrap(true);
    lblDriveProblem->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDriveProblem->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                             Qt::TextSelectableByKeyboard);
    lblDriveProblem->setAccessibleName(QStringLiteral("Drive problem"));
    lblDriveProblem->hide();

    label(frCDInfo, QStringLiteral("lblCacheSizeCaption"), QStringLiteral("Drive's cache size"), 12,
          288, 130);
    lblCacheSize = label(frCDInfo, QStringLiteral("lblCacheSize"), QString(), 146, 288, 110);
    label(frCDInfo, QStringLiteral("lblMaxReadSpeedCaption"), QStringLiteral("Maximum read speed"),
          12, 308, 130);
    lblMaxReadSpeed = label(frCDInfo, QStringLiteral("lblMaxReadSpeed"), QString(), 146, 308, 110);
    // Beside the two figures, in the panel's free corner, left of "Find offset".
    lblSkippedImages =
        label(frCDInfo, QStringLiteral("lblSkippedImages"), QString(), 266, 314, 82, 38);
    lblSkippedImages->setWordWrap(true);
    lblSkippedImages->hide();
    cmdSkippedImages = place(new QPushButton(QStringLiteral("Why?"), frCDInfo),
                             QStringLiteral("cmdSkippedImages"), 350, 318, 48, 26);
    cmdSkippedImages->setAccessibleName(QStringLiteral("Why disc images were not listed"));
    cmdSkippedImages->hide();
    // In the flags frame's empty corner, below the second column of boxes. Not inside the
    // frame, which is disabled so its boxes only show.
    QLabel* offsetCaption = label(frCDInfo, QStringLiteral("lblReadOffsetCaption"),
                                  QStringLiteral("Read offset (samples)"), 250, 258, 156);
    offsetCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    spnReadOffset =
        place(new QSpinBox(frCDInfo), QStringLiteral("spnReadOffset"), 412, 254, 84, 24);
    spnReadOffset->setRange(-3000, 3000);
    spnReadOffset->setValue(0);
    offsetCaption->setBuddy(spnReadOffset);
    spnReadOffset->setAccessibleName(QStringLiteral("Read offset in samples"));
    // The box's own editor is what a screen reader lands on.
    if (auto* editor = spnReadOffset->findChild<QLineEdit*>())
        editor->setAccessibleName(QStringLiteral("Read offset in samples"));
    // Under the offset box: the table's offset with "Use" beside it, then "Find offset".
    // Disabled until the drive shown takes an offset, so an image's panel has no more stops.
    lblOffsetTable =
        label(frCDInfo, QStringLiteral("lblOffsetTable"), QString(), 266, 284, 130, 30);
    lblOffsetTable->setWordWrap(true);
    lblOffsetTable->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblOffsetTable->setAccessibleName(QStringLiteral("AccurateRip's offset for the drive"));
    cmdUseOffset = place(new QPushButton(QStringLiteral("Use"), frCDInfo),
                         QStringLiteral("cmdUseOffset"), 400, 286, 96, 26);
    cmdUseOffset->setAccessibleName(QStringLiteral("Use AccurateRip's offset for the drive"));
    cmdUseOffset->setEnabled(false);
    cmdFindOffset = place(new QPushButton(QStringLiteral("Find offset"), frCDInfo),
                          QStringLiteral("cmdFindOffset"), 400, 318, 96, 26);
    cmdFindOffset->setAccessibleName(QStringLiteral("Find the drive's read offset"));
    cmdFindOffset->setEnabled(false);
    // Under the two figures: how the rip reads, which is the drive's business. Made last, so
    // it comes last in the panel's tab order.
    chkTestAndCopy =
        place(new QCheckBox(QStringLiteral("Read every track twice and compare"), frCDInfo),
              QStringLiteral("chkTestAndCopy"), 12, 328, 250, 22);

    // --- The output format panel. ---
    frFileFormat = panel(place(new QGroupBox(QStringLiteral("Grapping Format"), frmMain),
                               QStringLiteral("frFileFormat"), 180, 180, 510, 353));

    label(frFileFormat, QStringLiteral("lblFormatCaption"),
          QStringLiteral("Select the output file format"), 12, 20, 300, 16);
    static const QString kModeCaptions[] = {
        QStringLiteral("iPod Default"), QStringLiteral("&WAV (CD-Quality)"),
        QStringLiteral("W&MA"),         QStringLiteral("MP3"),
        QStringLiteral("OGG"),          QStringLiteral("FLAC"),
        QStringLiteral("Opus"),
    };
    // The first five fill the row; FLAC and Opus go on down the right of the settings panels,
    // under OGG.
    static const int kModeX[] = {12, 118, 262, 334, 406, 448, 448};
    static const int kModeY[] = {36, 36, 36, 36, 36, 62, 86};
    static const int kModeWidth[] = {102, 140, 68, 68, 68, 58, 58};
    // Each set of options is a group of its own: left to Qt's automatic grouping, which
    // looks at every option inside the frame, the format options and the CBR/VBR options of
    // the panels below would count as one set, and a click on the chosen format would clear
    // it.
    auto* formats = new QButtonGroup(frFileFormat);
    for (std::size_t i = 0; i < optExtractMode.size(); ++i) {
        optExtractMode[i] =
            place(new QRadioButton(kModeCaptions[i], frFileFormat), indexed("optExtractMode", i),
                  kModeX[i], kModeY[i], kModeWidth[i], 20);
        formats->addButton(optExtractMode[i], int(i));
    }

    for (std::size_t i = 0; i < frFormatSettings.size(); ++i) {
        frFormatSettings[i] = panel(
            place(new QFrame(frFileFormat), indexed("frFormatSettings", i), 11, 56, 432, 223));
        frFormatSettings[i]->setFrameShape(QFrame::StyledPanel);
        frFormatSettings[i]->setAccessibleName(QString(kModeCaptions[i]).remove(u'&') +
                                               QStringLiteral(" settings"));
    }

    // iPod Default: nothing to choose, only what the file will be.
    lines(frFormatSettings[0], QStringLiteral("lblIPodInfo"),
          {QStringLiteral("iPod Default is mp3 format with special settings"), QString(),
           QStringLiteral("Output File Information:"),
           QStringLiteral("Output Bit Rate:      128 kbps"),
           QStringLiteral("Audio Sample Rate: 44KHz"),
           QStringLiteral("Audio Format :          MPEG layer III"),
           QStringLiteral("Channels:                Stereo")},
          12, 12, 408);

    // WAV: likewise.
    lines(
        frFormatSettings[1], QStringLiteral("lblWavInfo"),
        {QStringLiteral("No options are available for WAV format"), QString(),
         QStringLiteral("Output File Information (Same as CD-Quality):"),
         QStringLiteral("Output Bit Rate:     1411 kbps"),
         QStringLiteral("Sample Size:           16 bit"),
         QStringLiteral("Audio Sample Rate: 44KHz"), QStringLiteral("Audio Format :          PCM"),
         QStringLiteral("Channels:                Stereo")},
        12, 12, 408);

    // WMA: the bit rates come from the encoder at start-up, so the list starts empty.
    QFrame* wma = frFormatSettings[2];
    QLabel* wmaRateCaption = label(wma, QStringLiteral("lblWMABitrateCaption"),
                                   QStringLiteral("Encoding bit rate"), 12, 15, 120);
    cmbWMAEncodingBitrate =
        dropDown(wma, QStringLiteral("cmbWMAEncodingBitrate"), {}, 136, 12, 200);
    wmaRateCaption->setBuddy(cmbWMAEncodingBitrate);
    chkWMAFileTags = place(new QCheckBox(QStringLiteral("WMA File Tags"), wma),
                           QStringLiteral("chkWMAFileTags"), 12, 44, 200, 20);
    chkWMAFileTags->setChecked(true);
    frameOutputTags = place(new QGroupBox(QStringLiteral("Output file tags"), wma),
                            QStringLiteral("frameOutputTags"), 10, 70, 412, 142);
    const auto& kTagTexts = WmaTagDefaultTexts();
    for (std::size_t i = 0; i < txtWMATags.size(); ++i) {
        const int column = static_cast<int>(i / 4);
        const int row = static_cast<int>(i % 4);
        txtWMATags[i] = place(new QLineEdit(kTagTexts[i], frameOutputTags),
                              indexed("txtWMATags", i), 10 + column * 200, 24 + row * 28, 192, 24);
        // The boxes have no captions of their own: each starts out holding its tag's name,
        // which the user types over.
        txtWMATags[i]->setAccessibleName(kTagTexts[i] + QStringLiteral(" tag"));
    }

    // MP3 and OGG: the radio pairs sit on their own panels, so they exclude each other but
    // not the format options.
    QFrame* mp3 = frFormatSettings[3];
    optMP3CBR = place(new QRadioButton(QStringLiteral("Constant bit rate (CBR)"), mp3),
                      QStringLiteral("optMP3CBR"), 12, 14, 240, 20);
    cmbMP3CBitrate =
        dropDown(mp3, QStringLiteral("cmbMP3CBitrate"), mp3ConstantBitrates(), 36, 40, 150);
    optMP3VBR = place(new QRadioButton(QStringLiteral("Variable bit rate (VBR)"), mp3),
                      QStringLiteral("optMP3VBR"), 12, 84, 240, 20);
    cmbMP3VBitrate =
        dropDown(mp3, QStringLiteral("cmbMP3VBitrate"), mp3VariableBitrates(), 36, 110, 150);
    cmbMP3CBitrate->setAccessibleName(QStringLiteral("MP3 constant bit rate"));
    cmbMP3VBitrate->setAccessibleName(QStringLiteral("MP3 variable bit rate"));
    auto* mp3Modes = new QButtonGroup(mp3);
    mp3Modes->addButton(optMP3CBR);
    mp3Modes->addButton(optMP3VBR);

    QFrame* ogg = frFormatSettings[4];
    optOGGCBR = place(new QRadioButton(QStringLiteral("Constant bit rate (CBR)"), ogg),
                      QStringLiteral("optOGGCBR"), 12, 14, 240, 20);
    cmbOGGCBitrate = dropDown(ogg, QStringLiteral("cmbOGGCBitrate"), oggBitrates(), 36, 40, 150);
    optOGGVBR = place(new QRadioButton(QStringLiteral("Variable bit rate (VBR)"), ogg),
                      QStringLiteral("optOGGVBR"), 12, 84, 240, 20);
    cmbOGGVBitrate = dropDown(ogg, QStringLiteral("cmbOGGVBitrate"), oggBitrates(), 36, 110, 150);
    cmbOGGCBitrate->setAccessibleName(QStringLiteral("OGG constant bit rate"));
    cmbOGGVBitrate->setAccessibleName(QStringLiteral("OGG variable bit rate"));
    auto* oggModes = new QButtonGroup(ogg);
    oggModes->addButton(optOGGCBR);
    oggModes->addButton(optOGGVBR);

    // FLAC: how hard to compress (the sound is the same at every level), and whether every
    // frame is decoded again while encoding and compared with the disc's audio.
    QFrame* flac = frFormatSettings[5];
    QLabel* flacLevelCaption = label(flac, QStringLiteral("lblFLACLevelCaption"),
                                     QStringLiteral("Compression level"), 12, 17, 130);
    QStringList levels;
    for (int level = 0; level <= 8; ++level)
        levels << QString::number(level);
    levels.first() += QStringLiteral(" (fastest)");
    levels.last() += QStringLiteral(" (smallest)");
    cmbFLACLevel = dropDown(flac, QStringLiteral("cmbFLACLevel"), levels, 146, 14, 150);
    cmbFLACLevel->setCurrentIndex(5);
    flacLevelCaption->setBuddy(cmbFLACLevel);
    chkFLACVerify = place(new QCheckBox(QStringLiteral("Verify while encoding"), flac),
                          QStringLiteral("chkFLACVerify"), 12, 50, 240, 20);
    lines(flac, QStringLiteral("lblFLACInfo"),
          {QStringLiteral("Output File Information (lossless):"),
           QStringLiteral("Sample Size:           16 bit"),
           QStringLiteral("Audio Sample Rate: 44KHz"),
           QStringLiteral("Channels:                Stereo")},
          12, 90, 408);

    // Opus: an average rate (the rate varies with the music) and what it is tuned for.
    QFrame* opus = frFormatSettings[6];
    QLabel* opusRateCaption = label(opus, QStringLiteral("lblOpusBitrateCaption"),
                                    QStringLiteral("Bit rate (VBR)"), 12, 17, 130);
    cmbOpusBitrate =
        dropDown(opus, QStringLiteral("cmbOpusBitrate"),
                 {QStringLiteral("256 Kbps"), QStringLiteral("224 Kbps"),
                  QStringLiteral("192 Kbps"), QStringLiteral("160 Kbps"),
                  QStringLiteral("128 Kbps"), QStringLiteral("96 Kbps"), QStringLiteral("64 Kbps")},
                 146, 14, 150);
    cmbOpusBitrate->setCurrentIndex(3);
    opusRateCaption->setBuddy(cmbOpusBitrate);
    optOpusMusic = place(new QRadioButton(QStringLiteral("Music"), opus),
                         QStringLiteral("optOpusMusic"), 12, 50, 240, 20);
    optOpusSpeech = place(new QRadioButton(QStringLiteral("Speech"), opus),
                          QStringLiteral("optOpusSpeech"), 12, 74, 240, 20);
    optOpusMusic->setChecked(true);
    optOpusMusic->setAccessibleName(QStringLiteral("Opus tuned for music"));
    optOpusSpeech->setAccessibleName(QStringLiteral("Opus tuned for speech"));
    auto* opusTunings = new QButtonGroup(opus);
    opusTunings->addButton(optOpusMusic);
    opusTunings->addButton(optOpusSpeech);
    lines(opus, QStringLiteral("lblOpusInfo"),
          {QStringLiteral("Output File Information:"),
           QStringLiteral("Audio Sample Rate: 48KHz (plays at full length)"),
           QStringLiteral("Audio Format :          Opus in Ogg"),
           QStringLiteral("Channels:                Stereo")},
          12, 110, 408);

    // --- The general options panel. ---
    frGeneralOptions = panel(place(new QGroupBox(QStringLiteral("General Options"), frmMain),
                                   QStringLiteral("frGeneralOptions"), 180, 180, 507, 353));
    QLabel* pathCaption = label(
        frGeneralOptions, QStringLiteral("lblExtractPathCaption"),
        QStringLiteral("Specifiy the folder which the tracks will be ripped into:-"), 12, 30, 480);
    txtExtractPath = place(new QLineEdit(FirstRunExtractPath(), frGeneralOptions),
                           QStringLiteral("txtExtractPath"), 12, 52, 380, 24);
    // Typed in, or chosen with Browse; the window checks a typed folder when the typing ends.
    txtExtractPath->setAccessibleName(QStringLiteral("Output folder"));
    txtExtractPath->setAccessibleDescription(pathCaption->text());
    pathCaption->setBuddy(txtExtractPath);
    cmdBrowseFolder = place(new QPushButton(QStringLiteral("Browse..."), frGeneralOptions),
                            QStringLiteral("cmdBrowseFolder"), 400, 51, 95, 26);

    // How the files are named, under the folder they go into.
    QLabel* namesCaption = label(frGeneralOptions, QStringLiteral("lblFileNamesCaption"),
                                 QStringLiteral("File names"), 12, 96, 480);
    cmbFileNames =
        place(new QComboBox(frGeneralOptions), QStringLiteral("cmbFileNames"), 12, 116, 300, 24);
    cmbFileNames->setEditable(true);
    cmbFileNames->setInsertPolicy(QComboBox::NoInsert);
    cmbFileNames->addItems(FileNamePatterns());
    namesCaption->setBuddy(cmbFileNames);
    cmbFileNames->setAccessibleName(QStringLiteral("File names"));
    lblFileNamesPreview =
        label(frGeneralOptions, QStringLiteral("lblFileNamesPreview"), QString(), 12, 144, 484);
    lblFileNamesLegend = label(
        frGeneralOptions, QStringLiteral("lblFileNamesLegend"),
        QStringLiteral("%n track number (01)   %N track number (1)   %t title   %a track artist\n"
                       "%A album artist   %b album   %y year   %% a percent sign   / a folder\n"
                       "%d disc number   %D disc count (both 1 when not known)"),
        12, 164, 484, 52);
    lblFileNamesLegend->setWordWrap(true);
    chkPortableFileNames =
        place(new QCheckBox(QStringLiteral("Portable file names"), frGeneralOptions),
              QStringLiteral("chkPortableFileNames"), 322, 117, 173, 22);
    chkPortableFileNames->setAccessibleDescription(
        QStringLiteral("Names a FAT or NTFS drive or a Windows share accepts"));
    QObject::connect(chkPortableFileNames, &QCheckBox::toggled, chkPortableFileNames,
                     [](bool on) { setPortableFileNames(on); });
    setPortableFileNames(chkPortableFileNames->isChecked());  // a new window's box rules

    // Looking discs up.
    QLabel* serverCaption = label(frGeneralOptions, QStringLiteral("lblMusicBrainzServerCaption"),
                                  QStringLiteral("MusicBrainz server"), 12, 226, 130);
    txtMusicBrainzServer = place(new QLineEdit(kDefaultMusicBrainzServer, frGeneralOptions),
                                 QStringLiteral("txtMusicBrainzServer"), 146, 222, 346, 24);
    serverCaption->setBuddy(txtMusicBrainzServer);
    txtMusicBrainzServer->setAccessibleName(QStringLiteral("MusicBrainz server"));
    // A mirror of MusicBrainz usually comes with one of the archive beside it.
    QLabel* coverCaption = label(frGeneralOptions, QStringLiteral("lblCoverArtServerCaption"),
                                 QStringLiteral("Cover Art Archive"), 12, 254, 130);
    txtCoverArtServer = place(new QLineEdit(kDefaultCoverArtServer, frGeneralOptions),
                              QStringLiteral("txtCoverArtServer"), 146, 250, 346, 24);
    coverCaption->setBuddy(txtCoverArtServer);
    txtCoverArtServer->setAccessibleName(QStringLiteral("Cover Art Archive server"));
    chkLookUpAutomatically =
        place(new QCheckBox(QStringLiteral("Look up discs automatically"), frGeneralOptions),
              QStringLiteral("chkLookUpAutomatically"), 12, 278, 280, 22);
    chkUndoPreEmphasis = place(new QCheckBox(QStringLiteral("Undo pre-emphasis"), frGeneralOptions),
                               QStringLiteral("chkUndoPreEmphasis"), 300, 278, 195, 22);
    chkAccurateRip = place(
        new QCheckBox(QStringLiteral("Check rips with the AccurateRip database"), frGeneralOptions),
        QStringLiteral("chkAccurateRip"), 12, 302, 284, 22);
    chkAccurateRip->setChecked(true);
    chkMakePlaylist = place(new QCheckBox(QStringLiteral("Make a playlist"), frGeneralOptions),
                            QStringLiteral("chkMakePlaylist"), 300, 302, 195, 22);
    chkMakePlaylist->setAccessibleDescription(
        QStringLiteral("A finished rip writes an M3U playlist beside the album's files"));
    // A track whose reads disagree (read twice to compare) or that the database knows and
    // does not match is read again, at most this many times; 0 never.
    QLabel* reReadsCaption =
        label(frGeneralOptions, QStringLiteral("lblReReadsCaption"),
              QStringLiteral("Read a track that fails a check again up to"), 12, 330, 290);
    spnReReads =
        place(new QSpinBox(frGeneralOptions), QStringLiteral("spnReReads"), 306, 326, 90, 24);
    spnReReads->setRange(0, 10);
    spnReReads->setValue(2);
    spnReReads->setSuffix(QStringLiteral(" times"));
    reReadsCaption->setBuddy(spnReReads);
    spnReReads->setAccessibleName(QStringLiteral("Times a track that fails a check is read again"));
    if (auto* editor = spnReReads->findChild<QLineEdit*>())
        editor->setAccessibleName(spnReReads->accessibleName());

    // --- The disc panel. ---
    frDisc = panel(place(new QGroupBox(QStringLiteral("Disc"), frmMain), QStringLiteral("frDisc"),
                         180, 180, 508, 353));
    frDisc->setAccessibleName(QStringLiteral("Disc details"));
    const auto field = [this](const QString& name, const QString& caption, int x, int y,
                              int captionWidth, int w) {
        QLabel* captionLabel =
            label(frDisc, name + QStringLiteral("Caption"), caption, x, y + 3, captionWidth);
        auto* edit = place(new QLineEdit(frDisc), name, x + captionWidth, y, w, 24);
        captionLabel->setBuddy(edit);
        edit->setAccessibleName(caption);
        return edit;
    };
    txtAlbumArtist =
        field(QStringLiteral("txtAlbumArtist"), QStringLiteral("Album artist"), 12, 24, 90, 280);
    txtAlbum = field(QStringLiteral("txtAlbum"), QStringLiteral("Album"), 12, 52, 90, 280);
    txtYear = field(QStringLiteral("txtYear"), QStringLiteral("Year"), 12, 80, 90, 80);
    txtGenre = field(QStringLiteral("txtGenre"), QStringLiteral("Genre"), 190, 80, 44, 90);
    QLabel* discCaption =
        label(frDisc, QStringLiteral("spnDiscNumberCaption"), QStringLiteral("Disc"), 330, 83, 32);
    spnDiscNumber = place(new QSpinBox(frDisc), QStringLiteral("spnDiscNumber"), 362, 80, 50, 24);
    spnDiscNumber->setRange(0, 99);
    spnDiscNumber->setSpecialValueText(QStringLiteral(" "));
    discCaption->setBuddy(spnDiscNumber);
    spnDiscNumber->setAccessibleName(QStringLiteral("Disc number"));
    lblCover = label(frDisc, QStringLiteral("lblCover"), QString(), 418, 22, 80, 80);
    lblCover->setAlignment(Qt::AlignCenter);
    lblCover->setFrameShape(QFrame::StyledPanel);
    lblCover->setAccessibleName(QStringLiteral("Cover"));

    tblDiscTracks =
        place(new QTableWidget(0, 3, frDisc), QStringLiteral("tblDiscTracks"), 12, 110, 486, 160);
    tblDiscTracks->setHorizontalHeaderLabels(
        {QStringLiteral("#"), QStringLiteral("Title"), QStringLiteral("Artist")});
    tblDiscTracks->setAccessibleName(QStringLiteral("Track titles"));
    tblDiscTracks->verticalHeader()->hide();
    tblDiscTracks->verticalHeader()->setDefaultSectionSize(24);
    tblDiscTracks->setColumnWidth(0, 36);
    tblDiscTracks->setColumnWidth(1, 260);
    tblDiscTracks->horizontalHeader()->setStretchLastSection(true);
    tblDiscTracks->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the table for the buttons below; the arrows move between the cells.
    tblDiscTracks->setTabKeyNavigation(false);

    lblDiscStatus = label(frDisc, QStringLiteral("lblDiscStatus"), QString(), 12, 274, 486, 36);
    lblDiscStatus->setWordWrap(true);
    lblDiscStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cmdLookUp = place(new QPushButton(QStringLiteral("Look up"), frDisc),
                      QStringLiteral("cmdLookUp"), 12, 316, 110, 26);
    cmdLookUp->setAccessibleName(QStringLiteral("Look up the disc"));
    cmdFetchCover = place(new QPushButton(QStringLiteral("Fetch cover"), frDisc),
                          QStringLiteral("cmdFetchCover"), 130, 316, 110, 26);
}

}  // namespace velmora
