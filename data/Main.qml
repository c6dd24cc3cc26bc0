// Velmora's face. The whole window is this scene; the program lays its track and option
// panels (ordinary widgets) over the middle of it and shows or hides them when the scene
// asks. So the scene keeps its own controls in the bands around that area and only paints a
// quiet backdrop where the panels come and go.
//
// Every control sends its command text through player.fscommand(text, ""). The program
// answers by writing "0"/"1" strings into `root` (PlayEnabled, lock, ...) and announces each
// write with player.variableSet(name, value).
//
// Only QtQuick and QtQuick.Shapes: the program must run where no controls module is
// installed, and everything is drawn from vectors and text, with no image or font files.

import QtQuick
import QtQuick.Shapes

Item {
    id: face
    width: 700
    height: 603

    // One palette for the scene; the components below carry their own copy of it because an
    // inline component cannot see this file's ids. Every text colour stands at least 4.5:1
    // against each ground it is drawn on, and the accent of the focus rings at least 3:1.
    component Palette: QtObject {
        readonly property color accent: "#f2a93b"
        readonly property color accentLit: "#ffbd57"
        readonly property color accentDeep: "#d48b22"
        readonly property color accentInk: "#241703"
        readonly property color ink: "#eceef2"
        readonly property color inkDim: "#a4acba"
        readonly property color inkFaint: "#8d96a6"
        readonly property color key: "#262c37"
        readonly property color keyLit: "#313947"
        readonly property color keyDown: "#1c2129"
        readonly property color edge: "#363e4c"
        readonly property color edgeSoft: "#2a303b"
    }

    Palette { id: colors }

    // Raised on every write the program reports. flag() reads it, so each reported write makes
    // the bindings read the variables again, even one asked for before the program first
    // wrote it.
    property int revision: 0

    function flag(name) {
        if (revision < 0)
            return false
        return typeof root !== "undefined" && root !== null && root[name] === "1"
    }

    readonly property bool driveLocked: flag("lock")

    Connections {
        target: typeof player !== "undefined" ? player : null
        function onVariableSet(name, value) { face.revision++ }
    }

    // ---------------------------------------------------------------------------------------
    // Building blocks

    // What every clickable control shares: its command, hover light, keyboard use (Tab to
    // reach it, Space or Return to press it), and the dimmed look while the program has it
    // disabled. A disabled item takes neither clicks nor focus.
    component Control: Item {
        id: control
        property string command
        property string label
        readonly property Palette colors: Palette {}
        readonly property bool hovered: pointer.containsMouse
        readonly property bool down: pointer.pressed && pointer.containsMouse
        readonly property bool lit: enabled && (hovered || activeFocus)

        function activate() {
            if (enabled && command !== "" && typeof player !== "undefined" && player !== null)
                player.fscommand(command, "")
        }

        activeFocusOnTab: true
        opacity: enabled ? 1 : 0.35
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.focusable: true
        Accessible.onPressAction: activate()

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                    || event.key === Qt.Key_Enter) {
                if (!event.isAutoRepeat)
                    control.activate()
                event.accepted = true
            }
        }

        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton
            cursorShape: Qt.PointingHandCursor
            // For someone using the keyboard too, a click moves the focus here, so the ring
            // does not stay lit on the control that had it (a side tab whose panel has just
            // been covered by another). Someone using only the mouse sees no ring at all.
            onPressed: {
                const focused = control.Window.activeFocusItem
                if (focused !== null && focused !== control && focused.activeFocusOnTab)
                    control.forceActiveFocus(Qt.MouseFocusReason)
            }
            onClicked: control.activate()
        }
    }

    // A round key of the transport bar with its caption underneath. `glyph` is drawn in a
    // 24 x 24 box and should paint with `ink`.
    component RoundKey: Control {
        id: key
        property string caption
        property bool primary: false
        property bool latched: false
        readonly property int diameter: primary ? 56 : 42
        readonly property color ink: primary ? colors.accentInk
                                             : (lit || latched ? colors.accent : colors.ink)
        default property alias glyph: holder.data

        width: primary ? 66 : 56
        height: 76

        Rectangle {
            id: bezel
            width: key.diameter
            height: width
            radius: width / 2
            antialiasing: true
            x: (key.width - width) / 2
            y: 28 - height / 2
            scale: key.down ? 0.95 : 1
            border.width: key.primary ? 0 : 1
            border.color: key.lit || key.latched ? key.colors.accent : key.colors.edge
            // Flat fills: the software renderer cannot smooth the edge of a rounded
            // gradient, and a flat key reads just as well.
            color: key.primary ? (key.down ? key.colors.accentDeep
                                           : key.lit ? key.colors.accentLit : key.colors.accent)
                               : (key.down ? key.colors.keyDown
                                           : key.lit ? key.colors.keyLit : key.colors.key)

            Item {
                id: holder
                objectName: "icon"
                width: 24
                height: 24
                anchors.centerIn: parent
            }
        }

        Rectangle {
            width: key.diameter + 8
            height: width
            radius: width / 2
            antialiasing: true
            anchors.centerIn: bezel
            color: "transparent"
            border.width: 2
            border.color: key.colors.accent
            visible: key.activeFocus
        }

        // The lamp under a latched key: the drive locked, the track playing, playback paused.
        Rectangle {
            objectName: "lamp"
            width: 14
            height: 3
            radius: 1.5
            antialiasing: true
            anchors.horizontalCenter: parent.horizontalCenter
            y: 75
            color: key.colors.accent
            visible: key.latched
        }

        Text {
            text: key.caption
            anchors.horizontalCenter: parent.horizontalCenter
            y: 60
            font.pixelSize: 11
            font.weight: key.lit ? Font.DemiBold : Font.Normal
            color: key.lit ? key.colors.ink : key.colors.inkDim
        }
    }

    // A tall tab of the left column: a glyph, a title and one line saying what it opens.
    component NavTab: Control {
        id: tab
        property string title
        property string detail
        readonly property color ink: lit ? colors.accent : colors.inkDim
        default property alias glyph: holder.data

        width: 156
        height: 52

        Rectangle {
            anchors.fill: parent
            radius: 10
            antialiasing: true
            color: tab.down ? tab.colors.keyDown : tab.lit ? tab.colors.keyLit : "#20252e"
            border.width: tab.activeFocus ? 2 : 1
            border.color: tab.activeFocus ? tab.colors.accent
                                          : tab.lit ? tab.colors.edge : tab.colors.edgeSoft
        }

        Rectangle {
            x: 0
            width: 3
            height: parent.height - 24
            anchors.verticalCenter: parent.verticalCenter
            radius: 1.5
            antialiasing: true
            color: tab.colors.accent
            visible: tab.lit
        }

        Item {
            id: holder
            objectName: "icon"
            x: 12
            width: 22
            height: 22
            anchors.verticalCenter: parent.verticalCenter
        }

        Text {
            x: 42
            y: 8
            text: tab.title
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: tab.lit ? tab.colors.ink : "#d5d9e1"
        }

        Text {
            x: 42
            y: 28
            width: tab.width - 48
            elide: Text.ElideRight
            text: tab.detail
            font.pixelSize: 11
            color: tab.lit ? tab.colors.inkDim : tab.colors.inkFaint
        }
    }

    // A small square key of the title bar; its glyph is drawn in a 14 x 14 box.
    component WindowKey: Control {
        id: winKey
        readonly property color ink: lit ? colors.accent : colors.inkDim
        default property alias glyph: holder.data

        width: 30
        height: 30

        Rectangle {
            anchors.fill: parent
            radius: 8
            antialiasing: true
            color: winKey.down ? winKey.colors.keyDown
                               : winKey.lit ? winKey.colors.keyLit : "transparent"
            border.width: winKey.activeFocus ? 2 : 0
            border.color: winKey.colors.accent
        }

        Item {
            id: holder
            objectName: "icon"
            width: 14
            height: 14
            anchors.centerIn: parent
        }
    }

    // A wide button of the bottom band; `filled` makes it the accent-coloured main action.
    component WideButton: Control {
        id: wide
        property string text
        property bool filled: false
        readonly property color ink: filled ? colors.accentInk : (lit ? colors.accent : colors.ink)
        default property alias glyph: holder.data

        height: 40

        Rectangle {
            anchors.fill: parent
            radius: 10
            antialiasing: true
            scale: wide.down ? 0.98 : 1
            border.width: wide.filled ? 0 : 1
            border.color: wide.lit ? wide.colors.accent : wide.colors.edge
            color: wide.filled ? (wide.down ? wide.colors.accentDeep
                                            : wide.lit ? wide.colors.accentLit : wide.colors.accent)
                               : (wide.down ? wide.colors.keyDown
                                            : wide.lit ? wide.colors.keyLit : wide.colors.key)
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: -4
            radius: 13
            antialiasing: true
            color: "transparent"
            border.width: 2
            border.color: wide.colors.accent
            visible: wide.activeFocus
        }

        Row {
            anchors.centerIn: parent
            spacing: 9

            Item {
                id: holder
                objectName: "icon"
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: wide.text
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: wide.ink
            }
        }
    }

    // A vector glyph. The GPU path renderer draws hard edges, so the glyph is drawn into a
    // small multisampled layer; the software renderer smooths it by itself, and must not get
    // the layer: above a scale of 1 it paints a layer's picture nowhere, and the glyph is gone.
    component Glyph: Shape {
        anchors.fill: parent
        antialiasing: true
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
        layer.samples: 4
        layer.smooth: true
    }

    // A filled polygon for the transport glyphs; the round joins soften its corners.
    component Solid: ShapePath {
        property color ink
        fillColor: ink
        strokeColor: ink
        strokeWidth: 1.4
        joinStyle: ShapePath.RoundJoin
    }

    // A stroked line for the outline glyphs.
    component Stroke: ShapePath {
        property color ink
        fillColor: "transparent"
        strokeColor: ink
        strokeWidth: 1.7
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
    }

    // A filled block of an icon with rounded corners, drawn as a path rather than a Rectangle:
    // the software renderer draws a small rounded Rectangle in pieces that part at a scale
    // between whole numbers.
    component Block: Glyph {
        id: block
        property real blockX
        property real blockY
        property real blockWidth
        property real blockHeight
        property real corner: 1
        property color ink

        Solid {
            ink: block.ink
            strokeWidth: block.corner * 2
            startX: block.blockX + block.corner; startY: block.blockY + block.corner
            PathLine {
                x: block.blockX + block.blockWidth - block.corner
                y: block.blockY + block.corner
            }
            PathLine {
                x: block.blockX + block.blockWidth - block.corner
                y: block.blockY + block.blockHeight - block.corner
            }
            PathLine {
                x: block.blockX + block.corner
                y: block.blockY + block.blockHeight - block.corner
            }
            PathLine { x: block.blockX + block.corner; y: block.blockY + block.corner }
        }
    }

    // The disc mark: the program's logo, drawn at any size.
    component DiscMark: Item {
        id: mark
        objectName: "icon"
        property real size: 32
        readonly property Palette colors: Palette {}
        width: size
        height: size

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            antialiasing: true
            border.width: Math.max(1, mark.size / 40)
            border.color: "#404959"
            color: "#232934"
        }

        Repeater {
            model: 3
            Rectangle {
                readonly property real d: mark.size * (0.82 - index * 0.14)
                width: d
                height: d
                radius: d / 2
                antialiasing: true
                anchors.centerIn: parent
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.05 + index * 0.02)
            }
        }

        Glyph {
            ShapePath {
                fillColor: "transparent"
                strokeColor: mark.colors.accent
                strokeWidth: Math.max(2, mark.size * 0.075)
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: mark.size / 2
                    centerY: mark.size / 2
                    radiusX: mark.size * 0.34
                    radiusY: mark.size * 0.34
                    startAngle: -150
                    sweepAngle: 95
                }
            }
        }

        Rectangle {
            width: mark.size * 0.3
            height: width
            radius: width / 2
            antialiasing: true
            anchors.centerIn: parent
            color: "#3a4250"
            border.width: Math.max(1, mark.size / 48)
            border.color: "#4b5465"

            Rectangle {
                width: parent.width * 0.38
                height: width
                radius: width / 2
                antialiasing: true
                anchors.centerIn: parent
                color: "#12151a"
            }
        }
    }

    // ---------------------------------------------------------------------------------------
    // Backdrop (z -2: beneath the title band's move area)

    Rectangle {
        anchors.fill: parent
        z: -2
        gradient: Gradient {
            GradientStop { position: 0; color: "#1f2530" }
            GradientStop { position: 0.45; color: "#171b22" }
            GradientStop { position: 1; color: "#111419" }
        }
    }

    // A faint warm glow behind the title, the only colour on the backdrop.
    Shape {
        anchors.fill: parent
        z: -2
        ShapePath {
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: 90; centerY: 20; centerRadius: 300
                focalX: 90; focalY: 20
                GradientStop { position: 0; color: Qt.rgba(0.95, 0.66, 0.23, 0.10) }
                GradientStop { position: 1; color: Qt.rgba(0.95, 0.66, 0.23, 0) }
            }
            startX: 0; startY: 0
            PathLine { x: 700; y: 0 }
            PathLine { x: 700; y: 603 }
            PathLine { x: 0; y: 603 }
            PathLine { x: 0; y: 0 }
        }
    }

    // ---------------------------------------------------------------------------------------
    // Title band: the wordmark, the transport deck, and the window keys (these come later in
    // the file so that Tab reaches the playing keys first).

    DiscMark {
        x: 16
        y: 14
        size: 32
    }

    Text {
        id: wordmark
        x: 60
        y: 13
        text: "Velmora"
        font.pixelSize: 24
        font.weight: Font.DemiBold
        font.letterSpacing: 0.6
        color: colors.ink
    }

    Text {
        id: tagline
        anchors.left: wordmark.right
        anchors.leftMargin: 12
        anchors.baseline: wordmark.baseline
        text: "CD player & ripper"
        font.pixelSize: 12
        color: colors.inkFaint
    }

    // The transport deck.
    Rectangle {
        id: deck
        x: 12
        y: 62
        width: 678
        height: 98
        radius: 16
        antialiasing: true
        border.width: 1
        border.color: colors.edgeSoft
        gradient: Gradient {
            GradientStop { position: 0; color: "#232935" }
            GradientStop { position: 1; color: "#1a1f27" }
        }

        // A hairline of light along the top edge gives the deck a little depth.
        Rectangle {
            x: 16
            y: 1
            width: parent.width - 32
            height: 1
            color: Qt.rgba(1, 1, 1, 0.05)
        }
    }

    Row {
        id: transport
        anchors.horizontalCenter: deck.horizontalCenter
        y: deck.y + 12
        spacing: 4

        RoundKey {
            id: beginKey
            objectName: "IDC_FS_Begin"
            command: "IDC_FS_Begin"
            label: "First track"
            caption: "First"
            enabled: face.flag("BeginEnabled")
            Block {
                blockX: 5; blockY: 6; blockWidth: 2.6; blockHeight: 12
                corner: 1
                ink: beginKey.ink
            }
            Glyph {
                Solid {
                    ink: beginKey.ink
                    startX: 19; startY: 6.5
                    PathLine { x: 19; y: 17.5 }
                    PathLine { x: 9.5; y: 12 }
                    PathLine { x: 19; y: 6.5 }
                }
            }
        }

        RoundKey {
            id: previousKey
            objectName: "IDC_FS_Previous"
            command: "IDC_FS_Previous"
            label: "Previous track"
            caption: "Previous"
            enabled: face.flag("PreviousEnabled")
            Glyph {
                Solid {
                    ink: previousKey.ink
                    startX: 12; startY: 7
                    PathLine { x: 12; y: 17 }
                    PathLine { x: 3.5; y: 12 }
                    PathLine { x: 12; y: 7 }
                }
                Solid {
                    ink: previousKey.ink
                    startX: 20.5; startY: 7
                    PathLine { x: 20.5; y: 17 }
                    PathLine { x: 12; y: 12 }
                    PathLine { x: 20.5; y: 7 }
                }
            }
        }

        RoundKey {
            id: playKey
            objectName: "IDC_FS_Play"
            command: "IDC_FS_Play"
            label: "Play"
            caption: "Play"
            primary: true
            enabled: face.flag("PlayEnabled")
            latched: face.flag("Playing") && !face.flag("Paused")
            Glyph {
                Solid {
                    ink: playKey.ink
                    startX: 8; startY: 4.5
                    PathLine { x: 8; y: 19.5 }
                    PathLine { x: 20.5; y: 12 }
                    PathLine { x: 8; y: 4.5 }
                }
            }
        }

        RoundKey {
            id: pauseKey
            objectName: "IDC_FS_Pause"
            command: "IDC_FS_Pause"
            label: "Pause or resume"
            caption: "Pause"
            enabled: face.flag("PauseEnabled")
            latched: face.flag("Paused")
            Block {
                blockX: 6.5; blockY: 6; blockWidth: 4; blockHeight: 12
                corner: 1.2
                ink: pauseKey.ink
            }
            Block {
                blockX: 13.5; blockY: 6; blockWidth: 4; blockHeight: 12
                corner: 1.2
                ink: pauseKey.ink
            }
        }

        RoundKey {
            id: stopKey
            objectName: "IDC_FS_Stop"
            command: "IDC_FS_Stop"
            label: "Stop"
            caption: "Stop"
            enabled: face.flag("StopEnabled")
            Block {
                blockX: 6.5; blockY: 6.5; blockWidth: 11; blockHeight: 11
                corner: 2
                ink: stopKey.ink
            }
        }

        RoundKey {
            id: nextKey
            objectName: "IDC_FS_Next"
            command: "IDC_FS_Next"
            label: "Next track"
            caption: "Next"
            enabled: face.flag("NextEnabled")
            Glyph {
                Solid {
                    ink: nextKey.ink
                    startX: 3.5; startY: 7
                    PathLine { x: 3.5; y: 17 }
                    PathLine { x: 12; y: 12 }
                    PathLine { x: 3.5; y: 7 }
                }
                Solid {
                    ink: nextKey.ink
                    startX: 12; startY: 7
                    PathLine { x: 12; y: 17 }
                    PathLine { x: 20.5; y: 12 }
                    PathLine { x: 12; y: 7 }
                }
            }
        }

        RoundKey {
            id: endKey
            objectName: "IDC_FS_End"
            command: "IDC_FS_End"
            label: "Last track"
            caption: "Last"
            enabled: face.flag("EndEnabled")
            Glyph {
                Solid {
                    ink: endKey.ink
                    startX: 5; startY: 6.5
                    PathLine { x: 5; y: 17.5 }
                    PathLine { x: 14.5; y: 12 }
                    PathLine { x: 5; y: 6.5 }
                }
            }
            Block {
                blockX: 16.4; blockY: 6; blockWidth: 2.6; blockHeight: 12
                corner: 1
                ink: endKey.ink
            }
        }

        // The drive's own keys sit apart from playback.
        Item {
            width: 33
            height: 56
            Rectangle {
                anchors.centerIn: parent
                width: 1
                height: 44
                color: colors.edge
            }
        }

        RoundKey {
            id: lockKey
            objectName: "lockToggle"
            command: face.driveLocked ? "IDC_FS_unlock" : "IDC_FS_lock"
            label: face.driveLocked ? "Unlock the drive" : "Lock the drive"
            caption: face.driveLocked ? "Locked" : "Unlocked"
            latched: face.driveLocked
            Accessible.description: face.driveLocked ? "The drive is locked"
                                                     : "The drive is unlocked"
            Accessible.checkable: true
            Accessible.checked: face.driveLocked
            Block {
                blockX: 5; blockY: 11; blockWidth: 14; blockHeight: 10
                corner: 2.5
                ink: lockKey.ink
            }
            Glyph {
                Stroke {
                    ink: lockKey.ink
                    strokeWidth: 2.2
                    startX: 8; startY: face.driveLocked ? 11 : 9
                    PathLine { x: 8; y: face.driveLocked ? 7.5 : 4.5 }
                    PathArc {
                        x: 16; y: face.driveLocked ? 7.5 : 4.5
                        radiusX: 4; radiusY: 4
                    }
                    PathLine { x: 16; y: face.driveLocked ? 11 : 6 }
                }
            }
        }

        RoundKey {
            id: trayKey
            objectName: "IDC_FS_OpenFiles"
            command: "IDC_FS_OpenFiles"
            label: "Open or close the tray"
            caption: "Tray"
            Glyph {
                Solid {
                    ink: trayKey.ink
                    startX: 4.5; startY: 13
                    PathLine { x: 19.5; y: 13 }
                    PathLine { x: 12; y: 5 }
                    PathLine { x: 4.5; y: 13 }
                }
            }
            Block {
                blockX: 4; blockY: 16; blockWidth: 16; blockHeight: 3
                corner: 1
                ink: trayKey.ink
            }
        }
    }

    // ---------------------------------------------------------------------------------------
    // The panel area. The program's panels cover it when raised (the track panel from
    // y 235 down, the option panels whole), so it stays quiet: a heading that reads well
    // above the track panel, and a wordmark with a hint for when nothing is raised.

    Rectangle {
        id: stage
        x: 180
        y: 180
        width: 510
        height: 355
        radius: 6
        antialiasing: true
        border.width: 1
        border.color: colors.edgeSoft
        gradient: Gradient {
            GradientStop { position: 0; color: "#1b2028" }
            GradientStop { position: 1; color: "#15191f" }
        }

        Rectangle {
            x: 16
            y: 17
            width: 3
            height: 22
            radius: 1.5
            antialiasing: true
            color: colors.accent
        }

        Text {
            x: 28
            y: 13
            text: "On the disc"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: colors.ink
        }

        Text {
            x: 28
            y: 33
            text: "Tick the tracks you want to rip. Double-click a track to play it."
            font.pixelSize: 11
            color: colors.inkDim
        }

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 95
            spacing: 14

            DiscMark {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 104
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Velmora"
                font.pixelSize: 26
                font.weight: Font.DemiBold
                font.letterSpacing: 1
                color: "#d9dde4"
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Choose Extract to see the disc's tracks"
                font.pixelSize: 13
                color: colors.inkDim
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Pick a drive under CD Drive, a file type under Output format"
                font.pixelSize: 11
                color: colors.inkFaint
            }
        }
    }

    // ---------------------------------------------------------------------------------------
    // The left column: what to show in the panel area.

    Column {
        x: 12
        y: 180
        spacing: 6

        NavTab {
            id: extractTab
            objectName: "IDC_FS_ShowExtract"
            command: "IDC_FS_ShowExtract"
            label: "Extract: the disc's tracks"
            title: "Extract"
            detail: "Tracks, playback"
            Repeater {
                model: 3
                Item {
                    y: 4 + index * 6.5
                    width: 22
                    height: 2
                    Rectangle { x: 2; y: -0.5; width: 3; height: 3; radius: 1.5; color: extractTab.ink }
                    Rectangle { x: 8; width: 12; height: 2; radius: 1; color: extractTab.ink }
                }
            }
        }

        NavTab {
            id: generalTab
            objectName: "IDC_FS_General"
            command: "IDC_FS_General"
            label: "General options"
            title: "General"
            detail: "Output folder"
            Repeater {
                model: [13, 5, 10]
                Item {
                    y: 4 + index * 7
                    width: 22
                    height: 2
                    Rectangle { x: 2; width: 18; height: 1.6; radius: 0.8; color: generalTab.ink }
                    Rectangle {
                        x: modelData - 3
                        y: -2.2
                        width: 6
                        height: 6
                        radius: 3
                        antialiasing: true
                        color: "#20252e"
                        border.width: 1.6
                        border.color: generalTab.ink
                    }
                }
            }
        }

        NavTab {
            id: driveTab
            objectName: "IDC_FS_CD Drive"
            command: "IDC_FS_CD Drive"
            label: "CD drive"
            title: "CD Drive"
            detail: "Choose the drive"
            Rectangle {
                anchors.centerIn: parent
                width: 19
                height: 19
                radius: 9.5
                antialiasing: true
                color: "transparent"
                border.width: 1.7
                border.color: driveTab.ink
            }
            Rectangle {
                anchors.centerIn: parent
                width: 6
                height: 6
                radius: 3
                antialiasing: true
                color: "transparent"
                border.width: 1.7
                border.color: driveTab.ink
            }
        }

        NavTab {
            id: formatTab
            objectName: "IDC_FS_output format"
            command: "IDC_FS_output format"
            label: "Output format"
            title: "Output format"
            detail: "MP3, OGG, WMA"
            Repeater {
                model: [6, 13, 19, 10, 15]
                // On whole pixels, so the bars and the gaps between them keep their widths
                // at every scale.
                Rectangle {
                    x: 2 + index * 4
                    y: 11 - modelData / 2
                    width: 2
                    height: modelData
                    radius: 1
                    antialiasing: true
                    color: formatTab.ink
                }
            }
        }

        NavTab {
            id: discTab
            objectName: "IDC_FS_Disc"
            command: "IDC_FS_Disc"
            label: "Disc: names and tags"
            title: "Disc"
            detail: "Titles, look up"
            // A label with two lines of writing.
            Rectangle {
                x: 2
                y: 3
                width: 18
                height: 16
                radius: 2
                antialiasing: true
                color: "transparent"
                border.width: 1.7
                border.color: discTab.ink
            }
            Repeater {
                model: 2
                Rectangle {
                    x: 6
                    y: 8 + index * 5
                    width: index === 0 ? 10 : 7
                    height: 1.7
                    radius: 0.8
                    color: discTab.ink
                }
            }
        }
    }

    NavTab {
        id: hideTab
        x: 12
        y: 535 - height
        objectName: "IDC_FS_Hide"
        command: "IDC_FS_Hide"
        label: "Hide the panels"
        title: "Hide"
        detail: "Clear the area"
        Glyph {
            Stroke {
                ink: hideTab.ink
                startX: 2; startY: 11
                PathQuad { x: 20; y: 11; controlX: 11; controlY: 2 }
                PathQuad { x: 2; y: 11; controlX: 11; controlY: 20 }
            }
            Stroke {
                ink: hideTab.ink
                startX: 4; startY: 19
                PathLine { x: 18; y: 3 }
            }
        }
        Rectangle {
            anchors.centerIn: parent
            width: 6
            height: 6
            radius: 3
            antialiasing: true
            color: hideTab.ink
        }
    }

    // ---------------------------------------------------------------------------------------
    // Bottom band: save the options, rip the ticked tracks.

    Rectangle {
        x: 12
        y: 545
        width: 678
        height: 1
        color: colors.edgeSoft
    }

    Text {
        x: 14
        y: 557
        text: "Ripped tracks go to the folder\nchosen under General."
        font.pixelSize: 11
        lineHeight: 1.15
        color: colors.inkFaint
    }

    WideButton {
        id: applyButton
        objectName: "IDC_FS_Apply"
        command: "IDC_FS_Apply"
        label: "Save settings"
        text: "Save settings"
        x: ripButton.x - 12 - width
        y: 554
        width: 164
        Glyph {
            Stroke {
                ink: applyButton.ink
                strokeWidth: 2.2
                startX: 3.5; startY: 10.5
                PathLine { x: 8; y: 15 }
                PathLine { x: 16.5; y: 5.5 }
            }
        }
    }

    WideButton {
        id: ripButton
        objectName: "IDC_FS_ExtractBtn"
        command: "IDC_FS_ExtractBtn"
        label: "Rip checked tracks"
        text: "Rip checked tracks"
        filled: true
        x: 690 - width
        y: 554
        width: 220
        Glyph {
            Stroke {
                ink: ripButton.ink
                strokeWidth: 2
                startX: 10; startY: 2.5
                PathLine { x: 10; y: 12.5 }
            }
            Stroke {
                ink: ripButton.ink
                strokeWidth: 2
                startX: 5.5; startY: 8.5
                PathLine { x: 10; y: 13 }
                PathLine { x: 14.5; y: 8.5 }
            }
            Stroke {
                ink: ripButton.ink
                strokeWidth: 2
                startX: 3; startY: 13.5
                PathLine { x: 3; y: 17 }
                PathLine { x: 17; y: 17 }
                PathLine { x: 17; y: 13.5 }
            }
        }
    }

    // The window keys: help, minimize, close.

    Row {
        id: windowKeys
        x: 690 - width
        y: 14
        spacing: 4

        WindowKey {
            id: helpKey
            objectName: "IDC_FS_Help"
            command: "IDC_FS_Help"
            label: "Help"
            Text {
                anchors.centerIn: parent
                text: "?"
                font.pixelSize: 15
                font.weight: Font.Bold
                color: helpKey.ink
            }
        }

        WindowKey {
            id: minimizeKey
            objectName: "IDC_FS_Minimize"
            command: "IDC_FS_Minimize"
            label: "Minimize"
            Rectangle {
                x: 1.5
                y: 9
                width: 11
                height: 1.8
                radius: 0.9
                antialiasing: true
                color: minimizeKey.ink
            }
        }

        WindowKey {
            id: closeKey
            objectName: "IDC_FS_Close"
            command: "IDC_FS_Close"
            label: "Close"
            Repeater {
                model: [45, -45]
                Rectangle {
                    anchors.centerIn: parent
                    width: 14
                    height: 1.8
                    radius: 0.9
                    rotation: modelData
                    antialiasing: true
                    color: closeKey.ink
                }
            }
        }
    }

    // The whole title band moves the window. It lies beneath everything on the band (z -1)
    // and comes last in the file, so it is the last stop for Tab.

    Item {
        id: dragArea
        objectName: "IDC_FS_Drag"
        z: -1
        x: 0
        y: 0
        width: 700
        height: 170
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: "Move the window"
        Accessible.focusable: true
        Accessible.onPressAction: send()

        function send() {
            if (typeof player !== "undefined" && player !== null)
                player.fscommand("IDC_FS_Drag", "")
        }

        // A disabled key lets the press fall through to this area; a click on a dimmed key
        // must not move the window, so presses over any key of the band are dropped here.
        function overKey(x, y) {
            for (const row of [windowKeys, transport]) {
                const p = row.mapFromItem(dragArea, x, y)
                const child = row.childAt(p.x, p.y)
                if (child !== null && child.objectName !== "")
                    return true
            }
            return false
        }

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                    || event.key === Qt.Key_Enter) {
                if (!event.isAutoRepeat)
                    dragArea.send()
                event.accepted = true
            }
        }

        // The program starts the window system's move as soon as the button goes down, so
        // the press itself is the command.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            onPressed: (mouse) => {
                if (mouse.button === Qt.LeftButton && !dragArea.overKey(mouse.x, mouse.y))
                    dragArea.send()
            }
        }

        // Focus shows round the wordmark, where the band has nothing else on it.
        Rectangle {
            x: 8
            y: 8
            width: tagline.x + tagline.width + 10 - x
            height: 44
            radius: 10
            antialiasing: true
            color: "transparent"
            border.width: 2
            border.color: colors.accent
            visible: dragArea.activeFocus
        }
    }

    // A hairline round the borderless window so its edge reads on any desktop.
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: "#323947"
    }
}
