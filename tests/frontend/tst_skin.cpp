/*
 * Judges the skin in two ways: by comparing pairs of colours declared in the skin file, and by
 * drawing controls with it and measuring the pixels. initTestCase() runs once before the rest; it
 * copies Skin.skf to a temporary folder and breaks the sheet into m_rules, which the declared
 * colours are looked up in. The focus ring and spin box tests build a Panels window from that
 * folder, while the progress bar test puts the sheet on a bare dialog. All of them measure with
 * contrast(), so text, rings and arrows share one scale.
 */
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <map>

#include "frmmainui.h"
#include "movieplayer.h"
#include "skinengine.h"
#include "windowbehaviour.h"

using namespace velmora;

// The skin's colours as a reader sees them: text against what it is drawn on, and every
// control's focus ring against what lies around it (WCAG's contrast of relative luminance:
// 4.5:1 for text, 3:1 for a focus indicator), read from the skin file and from the panels
// drawn with it.
class TestSkin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void theSkinsColoursContrast_data();
    void theSkinsColoursContrast();
    void aFocusedControlShowsARing_data();
    void aFocusedControlShowsARing();
    void spinBoxArrowsAreDrawn_data();
    void spinBoxArrowsAreDrawn();
    void progressTextReadsOverTheFill_data();
    void progressTextReadsOverTheFill();

private:
    // selector -> property -> value, later rules over earlier ones, as the sheet applies them.
    std::map<QString, std::map<QString, QString>> m_rules;
    // The path of m_folder, which holds nothing but the copied Skin.skf. It serves as the program
    // folder for Panels and must outlive every rig built from it.
    QString m_skinFolder;
    QTemporaryDir m_folder;
};

namespace {

// Turns one sRGB channel of 0 to 255 into linear light of 0 to 1. Dark values take the straight
// part of the curve: 10 gives 0.0392 and then about 0.003. Others take the power: 128 gives about
// 0.216, far less than half.
double channel(int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white 1. Green counts most: pure green gives
// 0.7152, pure blue only 0.0722.
double luminance(const QColor& colour) {
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
           0.0722 * channel(colour.blue());
}

// The order of the two colours does not matter, as the lighter is always put on top. The result
// runs from 1 for equal colours to 21 for white on black, 1.05 / 0.05; the 0.05 also keeps the
// divisor above zero.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Takes the first six-digit hex colour out of a longer value, so "1px solid #336699" gives
// #336699. Named colours, rgb() and three-digit forms are not understood and give an invalid
// colour, which the contrast test reports as a failure.
QColor colourIn(const QString& value) {
    static const QRegularExpression hex(QStringLiteral("#[0-9a-fA-F]{6}"));
    const QRegularExpressionMatch match = hex.match(value);
    return match.hasMatch() ? QColor(match.captured()) : QColor();
}

// The window with every panel drawn by the skin from the source tree, the movie out of the way.
struct Panels {
    // Declared first because the player's initialiser below takes its address as parent, and
    // because it must be destroyed after the members that follow.
    QWidget window;
    MoviePlayer* flash = new MoviePlayer(&window);
    FrmMainUi ui;
    SkinEngine skin;

    // Leaves the window itself unshown. A test that needs focus has to show it and wait until it
    // is active; one that only grabs a picture does not.
    explicit Panels(const QString& programFolder) {
        ui.setupUi(&window);
        skin.setup(2);
        skin.setup(1);
        LoadInterface(ui, *flash, skin, programFolder);
        flash->hide();
        for (QWidget* panel :
             {static_cast<QWidget*>(ui.frMain), static_cast<QWidget*>(ui.frGeneralOptions)})
            panel->show();
    }

    // The panel `control` lies on: the one shown in front of the others at its place.
    QWidget* panelOf(QWidget* control) {
        // The panels are tried in this order and the first that contains the control wins. A
        // control outside all five gives null, which picture() cannot take.
        for (QWidget* panel :
             {static_cast<QWidget*>(ui.frMain), static_cast<QWidget*>(ui.frCDInfo),
              static_cast<QWidget*>(ui.frFileFormat), static_cast<QWidget*>(ui.frGeneralOptions),
              static_cast<QWidget*>(ui.frDisc)}) {
            if (panel->isAncestorOf(control))
                return panel;
        }
        return nullptr;
    }

    // Leaves at most one of the five panels visible, so that none covers the control under test.
    // Passing null hides them all.
    void showOnly(QWidget* panel) {
        for (QWidget* other :
             {static_cast<QWidget*>(ui.frCDInfo), static_cast<QWidget*>(ui.frFileFormat),
              static_cast<QWidget*>(ui.frGeneralOptions), static_cast<QWidget*>(ui.frDisc)})
            other->setVisible(other == panel);
        ui.frMain->setVisible(panel == ui.frMain);
    }

    // What the control looks like on its panel, a few pixels round it included.
    QImage picture(QWidget* control) {
        // The panel is grabbed rather than the control, so that the margin shows what is really
        // drawn around it. A control of 100 x 20 gives a picture of 106 x 26 at a scale of 1.
        // Pending events are handled first, so changes of focus or visibility have taken effect.
        QWidget* panel = panelOf(control);
        QApplication::processEvents();
        const QRect place(control->mapTo(panel, QPoint(0, 0)), control->size());
        return panel->grab(place.adjusted(-3, -3, 3, 3))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
};

}  // namespace

void TestSkin::initTestCase() {
    // The skin from the source tree, beside no movie: the panels are what is looked at.
    QVERIFY(m_folder.isValid());
    m_skinFolder = m_folder.path();
    QVERIFY(QFile::copy(QStringLiteral(VELMORA_DATA_DIR "/Skin.skf"),
                        m_skinFolder + QStringLiteral("/Skin.skf")));
    QFile file(m_skinFolder + QStringLiteral("/Skin.skf"));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QString sheet = QString::fromUtf8(file.readAll());
    // Comments go first, since a brace, comma or semicolon inside one would upset the splitting
    // below. The match is the shortest possible and may span lines, so it ends at the first
    // closing mark and keeps the rules between two comments.
    sheet.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"),
                                    QRegularExpression::DotMatchesEverythingOption));
    // A rule is a run of text without braces followed by one pair of braces, so nested blocks are
    // not handled.
    static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^{}]*)\\}"));
    for (auto it = rule.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // A rule for several selectors is stored under each of them: "QLineEdit, QSpinBox { color:
        // #ffffff; }" gives both names the same colour.
        const QStringList selectors = match.captured(1).split(u',');
        const QStringList declarations = match.captured(2).split(u';');
        for (const QString& selector : selectors) {
            // Line breaks and runs of spaces become single spaces, so a selector has one spelling
            // as a key, such as "#frFileFormat > .QFrame".
            const QString name = selector.simplified();
            for (const QString& declaration : declarations) {
                // Only the first colon divides, so later ones stay in the value. The empty piece
                // after the last semicolon has no colon, gives -1 and is skipped.
                const qsizetype colon = declaration.indexOf(u':');
                if (colon > 0)
                    m_rules[name][declaration.left(colon).trimmed()] =
                        declaration.mid(colon + 1).trimmed();
            }
        }
    }
    // Catches a sheet that was read but mostly not understood, before the rows below fail one by
    // one.
    QVERIFY(m_rules.size() > 50);
}

void TestSkin::theSkinsColoursContrast_data() {
    QTest::addColumn<QString>("foreSelector");
    QTest::addColumn<QString>("foreProperty");
    QTest::addColumn<QString>("backSelector");
    QTest::addColumn<QString>("backProperty");
    QTest::addColumn<double>("least");

    // This one background stands for every panel in the rows below, including those for controls
    // that lie on other panels.
    const char* const panel = "#frMain";
    struct Row {
        const char* name;
        const char* fore;
        const char* foreProperty;
        const char* back;
        const char* backProperty;
        double least;
    };
    const double text = 4.5;
    const double ring = 3.0;
    const double shape = 3.0;  // a part of a control that must be seen, as a bar's fill
    // Selectors are looked up by their exact text, with no cascade or inheritance, so a row must
    // name the rule that declares the property itself. That is why the chosen row in a list not in
    // use takes its text colour from "::item:selected" but its background from
    // "::item:selected:!active".
    const Row rows[] = {
        {"text on a panel", "QLabel", "color", panel, "background-color", text},
        {"quiet text on a panel", "QLabel#lblNoTracks", "color", panel, "background-color", text},
        {"figures on a panel", "QLabel#lblVolume", "color", panel, "background-color", text},
        {"a panel's name", "QGroupBox#frCDInfo::title", "color", panel, "background-color", text},
        {"a group's name", "QGroupBox::title", "color", panel, "background-color", text},
        {"check box text", "QCheckBox", "color", panel, "background-color", text},
        {"the drive's abilities", "QCheckBox:disabled", "color", "QGroupBox#frRWFlags",
         "background-color", text},
        {"typed text", "QLineEdit", "color", "QLineEdit", "background-color", text},
        {"a spin box's number", "QSpinBox", "color", "QSpinBox", "background-color", text},
        {"a drop-down's entry", "QComboBox", "color", "QComboBox", "background-color", text},
        {"a button's caption", "QPushButton", "color", "QPushButton", "background-color", text},
        {"a track row", "QTreeWidget#lsTracks", "color", "QTreeWidget#lsTracks", "background-color",
         text},
        {"a chosen track row", "#lsTracks::item:selected", "color", "#lsTracks::item:selected",
         "background-color", text},
        {"a chosen track row, the list not in use", "#lsTracks::item:selected", "color",
         "#lsTracks::item:selected:!active", "background-color", text},
        {"a column's name", "QHeaderView::section", "color", "QHeaderView::section",
         "background-color", text},
        {"progress text on the empty bar", "QProgressBar", "color", "QProgressBar",
         "background-color", text},
        {"progress text on the track's fill", "QProgressBar", "color", "QProgressBar::chunk",
         "background-color", text},
        {"progress text on the whole rip's fill", "QProgressBar", "color",
         "QProgressBar#prgOverall::chunk", "background-color", text},
        {"the track's fill on the empty bar", "QProgressBar::chunk", "background-color",
         "QProgressBar", "background-color", shape},
        {"the whole rip's fill on the empty bar", "QProgressBar#prgOverall::chunk",
         "background-color", "QProgressBar", "background-color", shape},
        {"the rip window's figures", "QLabel#lblTimeLeft", "color", "QDialog#frmRipp",
         "background-color", text},
        {"a check box's ring", "QCheckBox:focus", "outline", panel, "background-color", ring},
        {"an option's ring", "QRadioButton:focus", "outline", panel, "background-color", ring},
        {"an option's ring in a format's frame", "QRadioButton:focus", "outline",
         "#frFileFormat > .QFrame", "background-color", ring},
        {"a slider's ring", "QSlider:focus", "border-color", panel, "background-color", ring},
        {"the track list's ring", "QTreeWidget#lsTracks:focus", "border-color", panel,
         "background-color", ring},
        {"the titles table's ring", "QTableWidget#tblDiscTracks:focus", "border-color", panel,
         "background-color", ring},
        {"a text field's ring", "QLineEdit:focus", "border", panel, "background-color", ring},
        {"a spin box's ring", "QSpinBox:focus", "border", panel, "background-color", ring},
        {"a drop-down's ring", "QComboBox:focus", "border", panel, "background-color", ring},
        {"a button's ring", "QPushButton:focus", "border", panel, "background-color", ring},
        {"a button's ring on the button", "QPushButton:focus", "border", "QPushButton",
         "background-color", ring},
    };
    for (const Row& row : rows)
        QTest::newRow(row.name) << QString::fromLatin1(row.fore)
                                << QString::fromLatin1(row.foreProperty)
                                << QString::fromLatin1(row.back)
                                << QString::fromLatin1(row.backProperty) << row.least;
}

void TestSkin::theSkinsColoursContrast() {
    QFETCH(QString, foreSelector);
    QFETCH(QString, foreProperty);
    QFETCH(QString, backSelector);
    QFETCH(QString, backProperty);
    QFETCH(double, least);
    // Looking up a missing selector or property adds an empty entry and yields an empty string, so
    // the colour is invalid. The checks below then fail with the name that was not found, instead
    // of comparing a default black.
    const QColor fore = colourIn(m_rules[foreSelector][foreProperty]);
    const QColor back = colourIn(m_rules[backSelector][backProperty]);
    QVERIFY2(fore.isValid(), qPrintable(foreSelector + u' ' + foreProperty));
    QVERIFY2(back.isValid(), qPrintable(backSelector + u' ' + backProperty));
    const double ratio = contrast(fore, back);
    QVERIFY2(
        ratio >= least,
        qPrintable(
            QStringLiteral("%1 on %2: %3:1").arg(fore.name(), back.name()).arg(ratio, 0, 'f', 2)));
}

void TestSkin::aFocusedControlShowsARing_data() {
    QTest::addColumn<QString>("control");
    // These are object names, looked up with findChild(); the brackets in "optExtractMode[1]" are
    // part of the name.
    for (const char* name : {"optExtractMode[1]", "optMP3CBR",
                             "chkAccurateRip",    "chkFLACVerify",
                             "chkTestAndCopy",    "SliderBalance",
                             "SliderVolume",      "SliderPosition",
                             "lsTracks",          "tblDiscTracks",
                             "spnReReads",        "spnReadOffset",
                             "spnDiscNumber",     "txtMusicBrainzServer",
                             "txtAlbum",          "cmbFileNames",
                             "cmbCDDrives",       "cmbFLACLevel",
                             "cmdBrowseFolder",   "cmdLookUp"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Takes a picture of the control without focus and one with it, then counts the pixels that
// changed strongly. Everything else has to stay the same between the two, so panels and frames are
// arranged before the first picture.
void TestSkin::aFocusedControlShowsARing() {
    QFETCH(QString, control);
    Panels rig(m_skinFolder);
    auto* widget = rig.window.findChild<QWidget*>(control);
    QVERIFY(widget != nullptr);
    rig.window.show();
    // A widget has keyboard focus only in the active window, so being exposed would not be enough
    // here.
    QVERIFY(QTest::qWaitForWindowActive(&rig.window));
    QWidget* panel = rig.panelOf(widget);
    rig.showOnly(panel);
    // The format panels: the control's own settings frame in front.
    if (auto* frame = qobject_cast<QFrame*>(widget->parentWidget());
        frame != nullptr && frame->objectName().startsWith(u"frFormatSettings")) {
        // Settings frames are switched as a group, so the others cannot lie over the control.
        // Controls elsewhere skip this step.
        for (QFrame* other : rig.ui.frFormatSettings)
            other->setVisible(other == frame);
    }
    QVERIFY(widget->isVisible());
    // Something else has the focus first, so the control is seen without it.
    rig.ui.frmMain->setFocus();
    const QImage before = rig.picture(widget);
    // Tab is given as the reason so that the control reacts as it does for someone moving through
    // the window by keyboard.
    widget->setFocus(Qt::TabFocusReason);
    // A control made of several widgets may hand the focus to one inside it, which counts as well.
    QVERIFY(widget->hasFocus() || widget->isAncestorOf(QApplication::focusWidget()));
    const QImage after = rig.picture(widget);
    // The pictures are compared pixel by pixel at the same coordinates, so a control that changed
    // size with focus would make the count meaningless.
    QCOMPARE(after.size(), before.size());

    // The ring: what focus changed, at 3:1 or more against what was there before.
    int ring = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            // An unchanged pixel has a contrast of 1 with itself, so it never counts, and neither
            // does a faint change of shade.
            if (contrast(after.pixelColor(x, y), before.pixelColor(x, y)) >= 3.0)
                ++ring;
        }
    }
    // At least a line one pixel wide round the smaller of the control and 60 x 12 pixels.
    const int least = 2 * (std::min(widget->width(), 60) + std::min(widget->height(), 12));
    QVERIFY2(
        ring >= least,
        qPrintable(QStringLiteral("%1 pixels of ring, at least %2 wanted").arg(ring).arg(least)));
}

void TestSkin::spinBoxArrowsAreDrawn_data() {
    QTest::addColumn<QString>("control");
    for (const char* name : {"spnReReads", "spnReadOffset", "spnDiscNumber"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestSkin::spinBoxArrowsAreDrawn() {
    QFETCH(QString, control);
    Panels rig(m_skinFolder);
    auto* spin = rig.window.findChild<QSpinBox*>(control);
    QVERIFY(spin != nullptr);
    rig.showOnly(rig.panelOf(spin));
    spin->setValue(1);  // neither end: both arrows can be used
    const QImage picture = spin->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The arrows are measured against the field's declared background, not against a sampled
    // pixel.
    const QColor field = colourIn(m_rules[QStringLiteral("QSpinBox")][u"background-color"_qs]);

    // Describes the spin box to the style, so that subControlRect() can answer with the places of
    // its two buttons. initFrom() fills in only what all widgets share, such as size and state;
    // the spin box's own fields are set by hand.
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.subControls = QStyle::SC_All;
    option.buttonSymbols = spin->buttonSymbols();
    option.frame = true;
    for (QStyle::SubControl button : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
        // Cut to the picture so that no pixel outside it is read. An empty result means the style
        // leaves no room for the button, which fails the next check.
        const QRect place =
            spin->style()->subControlRect(QStyle::CC_SpinBox, &option, button, spin) &
            picture.rect();
        QVERIFY(!place.isEmpty());
        // Counts the pixels that stand out from the field. For a button of 16 x 10, from 6 to 79
        // of the 160 pass: fewer is no visible arrow, and half or more is a filled block.
        int drawn = 0;
        for (int y = place.top(); y <= place.bottom(); ++y) {
            for (int x = place.left(); x <= place.right(); ++x) {
                if (contrast(picture.pixelColor(x, y), field) >= 3.0)
                    ++drawn;
            }
        }
        // An arrow of a few pixels at least, not a button filled with a light colour.
        QVERIFY2(drawn >= 6 && drawn < place.width() * place.height() / 2,
                 qPrintable(QStringLiteral("%1 pixels drawn in %2 x %3")
                                .arg(drawn)
                                .arg(place.width())
                                .arg(place.height())));
    }
}

void TestSkin::progressTextReadsOverTheFill_data() {
    QTest::addColumn<QString>("bar");
    QTest::newRow("the track's bar") << QStringLiteral("prgRipper");
    QTest::newRow("the whole rip's bar") << QStringLiteral("prgOverall");
}

void TestSkin::progressTextReadsOverTheFill() {
    QFETCH(QString, bar);
    // The rip window takes the track panel's sheet.
    QDialog dialog;
    // The name lets rules written for QDialog#frmRipp apply to this stand-alone dialog.
    dialog.setObjectName(QStringLiteral("frmRipp"));
    SkinEngine skin;
    QVERIFY(skin.loadSkin(m_skinFolder + QStringLiteral("/Skin.skf")));
    dialog.setStyleSheet(skin.styleSheet());
    auto* progress = new QProgressBar(&dialog);
    // The name chooses the fill: "prgOverall" has a chunk rule of its own in the sheet, apart from
    // the general one for QProgressBar.
    progress->setObjectName(bar);
    progress->setGeometry(10, 10, 300, 22);
    progress->setRange(0, 100);
    progress->setValue(100);  // the text lies wholly over the fill
    dialog.resize(320, 42);
    // grab() draws the bar without the dialog ever being shown.
    const QImage picture = progress->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // The fill is the commonest colour; the text is what differs most from it.
    std::map<QRgb, int> counts;
    // Four pixels are left out on each side, so the border and rounded corners are not taken for
    // text or fill. At a scale of 1, 292 x 14 of the 300 x 22 pixels remain.
    for (int y = 4; y < picture.height() - 4; ++y) {
        for (int x = 4; x < picture.width() - 4; ++x)
            ++counts[picture.pixel(x, y)];
    }
    // This holds as long as the text covers less of the bar than the fill does, which is why the
    // bar is much wider than its few characters.
    const QColor fill(std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                          return a.second < b.second;
                      })->first);
    // Starts at 1, the contrast of equal colours, so a bar without any text fails. Smoothed edges
    // of letters are blends with the fill, so the strongest pixel is the one that stands for the
    // text's colour.
    double best = 1.0;
    for (const auto& [pixel, count] : counts)
        best = std::max(best, contrast(QColor(pixel), fill));
    QVERIFY2(
        best >= 4.5,
        qPrintable(QStringLiteral("text at %1:1 on %2").arg(best, 0, 'f', 2).arg(fill.name())));
}

QTEST_MAIN(TestSkin)
#include "tst_skin.moc"
