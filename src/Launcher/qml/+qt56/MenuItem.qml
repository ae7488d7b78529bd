import QtQuick 2.9
import "."

Rectangle {
    id: root
    property alias text: label.text
    property string shortcut: ""
    readonly property int minimumWidth: label.implicitWidth + shortcutLabel.implicitWidth + Style.inset * 2 + Style.margin
    signal triggered()

    width: parent ? parent.width : 0
    height: Style.menuItemHeight
    color: mouse.containsMouse ? "#cfcfcf" : "white"

    Shortcut {
        sequence: root.shortcut
        enabled: root.shortcut !== ""
        onActivated: root.triggered()
    }
    Text {
        id: label
        anchors { left: parent.left; leftMargin: Style.inset; verticalCenter: parent.verticalCenter }
        font.pixelSize: Style.baseFontPixelSize
        color: mouse.containsMouse ? Style.themeColor : Style.baseTextColor
    }
    Text {
        id: shortcutLabel
        anchors { right: parent.right; rightMargin: Style.inset; verticalCenter: parent.verticalCenter }
        horizontalAlignment: Text.AlignRight
        font.pixelSize: Style.baseFontPixelSize
        color: Style.disabledTextColor
        text: root.shortcut
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.triggered()
    }
}
