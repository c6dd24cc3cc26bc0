/*
 * Builds the window's controls and reads them back as accessibility interfaces, without a skin or
 * a movie. One test walks the whole tree to show that eight buttons are absent from it and yet
 * still work. The others check the volume slider in both directions: its own value runs from -100
 * at full volume to 0 at silence, while a reader is told 0 to 100, so each figure is the other
 * negated. Every test makes its own Window, so no state passes between them.
 */
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include "frmmainui.h"

using namespace velmora;

// What a screen reader is told about the window's own controls, through Qt's accessibility
// interface (the one the AT-SPI bridge reads).
class TestPanelAccessibility : public QObject {
    Q_OBJECT

private slots:
    void theHiddenButtonsAreNotInTheTree();
    void theVolumeSliderTellsTheVolume_data();
    void theVolumeSliderTellsTheVolume();
    void aVolumeSetThroughTheReaderSetsTheSlider_data();
    void aVolumeSetThroughTheReaderSetsTheSlider();
};

namespace {

// Every interface under `root`, depth first.
void walk(QAccessibleInterface* root, QList<QAccessibleInterface*>& found) {
    // The root must not be null, as it is stored and asked for its children unchecked. Null
    // children are skipped below, so the list holds usable interfaces only.
    found << root;
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* child = root->child(i))
            walk(child, found);
    }
}

// The members' order matters: the controls are set up inside `window`, which is declared first and
// so destroyed last.
struct Window {
    QWidget window;
    FrmMainUi ui;
    Window() {
        ui.setupUi(&window);
        window.show();
    }
};

}  // namespace

void TestPanelAccessibility::theHiddenButtonsAreNotInTheTree() {
    Window rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    // Every panel shown, so nothing is left out of the tree for being hidden.
    for (QWidget* panel :
         {static_cast<QWidget*>(rig.ui.frMain), static_cast<QWidget*>(rig.ui.frCDInfo),
          static_cast<QWidget*>(rig.ui.frGeneralOptions)})
        panel->show();

    QSet<QObject*> buttons;
    for (QPushButton* button : rig.ui.cmdButton) {
        // The array may have empty places, so only real buttons are gathered. The count of eight
        // below keeps the test from passing merely because there was nothing to look for.
        if (button != nullptr)
            buttons << button;
    }
    QCOMPARE(buttons.size(), 8);

    QList<QAccessibleInterface*> tree;
    walk(QAccessible::queryAccessibleInterface(&rig.window), tree);
    // Shows that the walk really reached the controls; a tree of one node would also list none of
    // the buttons.
    QVERIFY(tree.size() > 50);
    const QStringList captions = {u"Play"_qs,   u"Pause/Resume"_qs, u"Stop"_qs,  u"Lock"_qs,
                                  u"Unlock"_qs, u"Open"_qs,         u"Close"_qs, u"Fade Out"_qs};
    QStringList listed;
    // Matched by object and by name, so a button that came into the tree through some other object
    // would still be found by its caption. The captions have no "&", since an accessible name
    // leaves the mnemonic mark out.
    for (QAccessibleInterface* face : tree) {
        if (buttons.contains(face->object()) || captions.contains(face->text(QAccessible::Name)))
            listed << face->text(QAccessible::Name);
    }
    QVERIFY2(listed.isEmpty(), qPrintable(listed.join(u", ")));

    // The program still works them: enabled as the drive allows, and clicked they click.
    QPushButton* close = rig.ui.cmdButton[6];
    close->setEnabled(false);
    QVERIFY(!close->isEnabled());
    // Needed before the click below: click() does nothing on a disabled button.
    close->setEnabled(true);
    QSignalSpy clicked(close, &QPushButton::clicked);
    close->click();
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(close->text(), u"&Close"_qs);
}

void TestPanelAccessibility::theVolumeSliderTellsTheVolume_data() {
    QTest::addColumn<int>("sliderValue");
    QTest::addColumn<int>("told");
    QTest::newRow("full volume, the thumb at the top") << -100 << 100;
    // An ordinary value between the ends: -37 on the slider is told as 37, both as text and as a
    // number.
    QTest::newRow("part way") << -37 << 37;
    QTest::newRow("silent, the thumb at the bottom") << 0 << 0;
}

void TestPanelAccessibility::theVolumeSliderTellsTheVolume() {
    QFETCH(int, sliderValue);
    QFETCH(int, told);
    Window rig;
    rig.ui.SliderVolume->setValue(sliderValue);

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(rig.ui.SliderVolume);
    QVERIFY(face != nullptr);
    QCOMPARE(face->role(), QAccessible::Slider);
    QCOMPARE(face->text(QAccessible::Name), u"Volume"_qs);
    QCOMPARE(face->text(QAccessible::Value), QString::number(told));
    QAccessibleValueInterface* value = face->valueInterface();
    QVERIFY(value != nullptr);
    QCOMPARE(value->currentValue().toInt(), told);
    // The range is turned round with the value: the slider's -100 becomes the maximum of 100, and
    // its 0 the minimum. The step stays positive and equals the slider's own.
    QCOMPARE(value->minimumValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 100);
    QCOMPARE(value->minimumStepSize().toInt(), rig.ui.SliderVolume->singleStep());
}

void TestPanelAccessibility::aVolumeSetThroughTheReaderSetsTheSlider_data() {
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("sliderValue");
    QTest::newRow("louder") << 80 << -80;
    QTest::newRow("silent") << 0 << 0;
    QTest::newRow("full") << 100 << -100;
    // Out of range values are held to the nearest end before the sign is turned: 130 becomes 100
    // and then -100, and -5 becomes 0.
    QTest::newRow("past full stays full") << 130 << -100;
    QTest::newRow("below silent stays silent") << -5 << 0;
}

void TestPanelAccessibility::aVolumeSetThroughTheReaderSetsTheSlider() {
    QFETCH(int, asked);
    QFETCH(int, sliderValue);
    Window rig;
    // No row expects -50, so every request really moves the slider and valueChanged must come
    // exactly once. The spy is made afterwards, so this first move is not counted.
    rig.ui.SliderVolume->setValue(-50);
    // The engine and the label follow the slider's valueChanged.
    QSignalSpy changed(rig.ui.SliderVolume, &QSlider::valueChanged);

    QAccessibleValueInterface* value =
        QAccessible::queryAccessibleInterface(rig.ui.SliderVolume)->valueInterface();
    QVERIFY(value != nullptr);
    value->setCurrentValue(asked);
    QCOMPARE(rig.ui.SliderVolume->value(), sliderValue);
    QCOMPARE(changed.count(), 1);
    // Reads back what was set, not what was asked: after a request for 130 the slider is at -100
    // and the reader is told 100.
    QCOMPARE(value->currentValue().toInt(), -sliderValue);
}

QTEST_MAIN(TestPanelAccessibility)
#include "tst_panelaccessibility.moc"
