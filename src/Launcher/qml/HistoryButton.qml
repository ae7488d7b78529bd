import QtQuick 2.4
import "."

// The Summary page's button of recently used entries.
Rectangle {
    id: root
    signal clicked()
    width: Style.strutSize
    height: Style.baseFontPixelSize * 2
    radius: Style.roundRadius
    color: !enabled ? Style.disabledThemeColor : (mouse.containsMouse ? Style.activeColor : Style.themeColor)
    Text {
        anchors.centerIn: parent
        text: "\u25be"
        color: "white"
        font.pixelSize: Style.headingFontPixelSize
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.enabled
        onClicked: root.clicked()
    }
}
