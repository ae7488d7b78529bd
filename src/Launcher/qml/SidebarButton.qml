import QtQuick 2.15
import "."

Item {
    id: root
    property alias icon: image.source
    property alias label: labelText.text
    property bool selected: false
    property string disabledText: ""
    signal clicked()

    width: Style.strutSize * 2
    height: Style.strutSize * 1.5

    Rectangle {
        anchors.fill: parent
        visible: root.enabled && (root.selected || mouse.containsMouse)
        color: Style.activeColor
    }
    Image {
        id: image
        width: Style.strutSize * 0.8
        height: width
        sourceSize: Qt.size(width, height)
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: Style.margin }
        opacity: root.enabled ? 1.0 : 0.5
    }
    Text {
        id: labelText
        anchors { horizontalCenter: parent.horizontalCenter; top: image.bottom; topMargin: Style.margin }
        color: "white"
        font.pixelSize: Style.baseFontPixelSize
        opacity: root.enabled ? 1.0 : 0.5
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: if (root.enabled) root.clicked()
    }
    Timer {
        id: hoverTimer
        interval: 1000
        running: mouse.containsMouse && !root.enabled && root.disabledText !== ""
        onTriggered: disabledBox.opacity = 1
    }
    Connections {
        target: mouse
        function onContainsMouseChanged() { if (!mouse.containsMouse) disabledBox.opacity = 0; }
    }
    onEnabledChanged: if (enabled) disabledBox.opacity = 0
    Rectangle {
        id: disabledBox
        opacity: 0
        visible: opacity > 0
        x: parent.width
        width: disabledLabel.implicitWidth + Style.margin * 2
        height: disabledLabel.implicitHeight + Style.margin * 2
        color: Style.themeColor
        Behavior on opacity { NumberAnimation { duration: 500 } }
        Text {
            id: disabledLabel
            anchors.centerIn: parent
            color: "white"
            text: root.disabledText
            font.pixelSize: Style.baseFontPixelSize
        }
    }
}
