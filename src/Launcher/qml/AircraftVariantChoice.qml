import QtQuick 2.4
import "."

// An aircraft's name as a title; with several variants a click opens a menu of their names
// under the title, and the one chosen is reported by its index.
Item {
    id: root
    property var aircraft: null                 // an AircraftInfo
    property int fontPixelSize: Style.baseFontPixelSize * 2
    property int menuFontPixelSize: Style.subHeadingFontPixelSize
    readonly property bool hasVariants: aircraft !== null && aircraft.numVariants > 1
    readonly property alias menuOpen: menu.visible
    signal selected(int index)

    implicitHeight: title.implicitHeight
    implicitWidth: title.implicitWidth + (hasVariants ? icon.width + Style.margin : 0)

    StyledText {
        id: title
        anchors { left: parent.left; right: root.hasVariants ? icon.left : parent.right; verticalCenter: parent.verticalCenter }
        text: root.aircraft ? root.aircraft.name : ""
        font.pixelSize: root.fontPixelSize
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Style.baseFontPixelSize
        elide: Text.ElideRight
        maximumLineCount: 1
        hover: root.hasVariants && mouse.containsMouse
    }
    // An up and a down arrow: there are more variants.
    StyledText {
        id: icon
        visible: root.hasVariants
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        width: visible ? implicitWidth : 0
        text: "\u21c5"
        font.pixelSize: root.fontPixelSize
        hover: mouse.containsMouse
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: root.hasVariants
        hoverEnabled: true
        onClicked: menu.open()
    }

    // The variants' names, centred under the title; a click outside closes it.
    Item {
        id: menu
        visible: false
        z: 100
        y: root.height
        x: (root.width - frame.width) / 2
        width: frame.width
        height: frame.height
        function open() {
            visible = true;
            column.forceLayout();
            console.info("launcher variant menu: " + names.count + " variants at "
                         + root.menuEntryPositions().join(" "));
        }

        MouseArea {
            width: 8000; height: 8000; x: -4000; y: -4000
            hoverEnabled: true
            onClicked: menu.visible = false
        }
        Rectangle {
            id: frame
            width: Math.max(column.width + Style.margin * 2, root.width / 2)
            height: column.height + Style.margin * 2
            color: "white"
            border.color: Style.themeColor
            Column {
                id: column
                x: Style.margin
                y: Style.margin
                Repeater {
                    id: names
                    model: root.aircraft ? root.aircraft.variantNames : []
                    delegate: StyledText {
                        objectName: "variant-entry"
                        width: Math.max(implicitWidth, frame.width - Style.margin * 2)
                        height: implicitHeight + Style.margin
                        verticalAlignment: Text.AlignVCenter
                        text: modelData
                        font.pixelSize: root.menuFontPixelSize
                        font.bold: root.aircraft && index === root.aircraft.variant
                        hover: entryMouse.containsMouse
                        MouseArea {
                            id: entryMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: {
                                // Choosing rebuilds the entries: this one is gone once the
                                // choice is told.
                                var chooser = root, chosen = index;
                                chooser.closeMenu();
                                chooser.selected(chosen);
                            }
                        }
                    }
                }
            }
        }
    }

    function closeMenu() { menu.visible = false; }

    // Where each entry's centre is in the window, for the log.
    function menuEntryPositions() {
        var out = [];
        for (var i = 0; i < column.children.length; ++i) {
            var entry = column.children[i];
            if (entry.objectName !== "variant-entry")
                continue;
            var p = entry.mapToItem(null, entry.width / 2, entry.height / 2);
            out.push(Math.round(p.x) + "," + Math.round(p.y));
        }
        return out;
    }
}
