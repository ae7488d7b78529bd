import QtQuick 2.4
import Aerovane 1.0
import Aerovane.Launcher 1.0
import "."

// One cell of the aircraft grid: thumbnail and name; the star while the pointer is over the
// cell or the aircraft is a favourite, and Install for one not installed yet.
Item {
    id: root
    // Above the rows after it while its variant menu is open.
    z: title.menuOpen ? 10 : 1
    readonly property bool installed: model.packageStatus === 1 || model.packageStatus === 2 || model.packageStatus === 5
    signal select(url uri)
    signal showDetails(url uri)

    AircraftInfo {
        id: info
        uri: model.uri
    }
    HoverArea {
        id: hover
        anchors.fill: parent
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.select(model.uri)
    }
    Column {
        anchors { fill: parent; margins: Style.margin }
        spacing: Style.margin / 2
        ThumbnailImage {
            id: thumbnail
            anchors.horizontalCenter: parent.horizontalCenter
            aircraftUri: model.uri
            maximumSize: Qt.size(172, 128)
            width: 172
            height: 128
            Rectangle { anchors.fill: parent; color: "transparent"; border.color: "#9f9f9f" }
            Button {
                objectName: "aircraft-grid-install"
                anchors.centerIn: parent
                visible: hover.containsMouse && !root.installed
                text: qsTr("Install")
                onClicked: {
                    _launcher.requestInstallUpdate(model.uri);
                    root.showDetails(model.uri);
                }
            }
        }
        AircraftVariantChoice {
            id: title
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, implicitWidth)
            aircraft: info
            fontPixelSize: Style.subHeadingFontPixelSize
            menuFontPixelSize: Style.baseFontPixelSize
            onSelected: {
                model.activeVariant = index;
                root.select(model.uri);
            }
        }
    }
    StyledText {
        anchors { right: parent.right; top: parent.top; margins: Style.margin }
        visible: hover.containsMouse || model.favourite
        text: model.favourite ? "\u2605" : "\u2606"
        color: Style.themeColor
        font.pixelSize: Style.subHeadingFontPixelSize * 2
        MouseArea { anchors.fill: parent; onClicked: model.favourite = !model.favourite }
    }
}
