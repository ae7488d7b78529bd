import QtQuick 2.4
import "."

Rectangle {
    id: root
    property alias text: label.text
    property string hoverText: ""
    property bool destructiveAction: false
    property bool invertColor: false
    readonly property bool hovered: mouse.containsMouse
    signal clicked()

    readonly property color baseColor: destructiveAction ? Style.destructiveActionColor : Style.themeColor
    implicitWidth: Math.max(Style.strutSize * 2, label.implicitWidth + Style.margin * 2)
    implicitHeight: Style.strutSize * 0.75
    radius: Style.roundRadius
    color: enabled ? (hovered ? Style.activeColor : (invertColor ? "white" : baseColor)) : Style.disabledThemeColor
    border.color: invertColor ? Style.frameColor : "transparent"

    Text {
        id: label
        anchors.centerIn: parent
        color: root.invertColor && !root.hovered ? Style.frameColor : "white"
        font.pixelSize: Style.baseFontPixelSize
        text: root.hovered && root.hoverText !== "" ? root.hoverText : text
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.enabled
        onClicked: root.clicked()
    }
}
