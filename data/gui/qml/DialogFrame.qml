// One open QML dialog of the window manager: a frame at the row's position and size, a
// title bar that moves it (the new position is kept for the next opening), a close box,
// and the dialog's own QML inside.
import QtQuick 2.15
import Aerovane 1.0

Rectangle {
    id: frame
    x: model.windowPosition.x
    y: model.windowPosition.y
    width: model.windowSize.width
    height: model.windowSize.height
    color: "#e8ebf0"
    border.color: "#40485a"
    radius: 3

    Rectangle {
        id: titleBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 24
        color: "#40485a"
        radius: 3

        Text {
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            text: model.windowTitle
            color: "white"
            font.bold: true
        }
        MouseArea {
            anchors.fill: parent
            drag.target: frame
            onReleased: model.windowPosition = Qt.point(frame.x, frame.y)
        }
        Rectangle {
            anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
            width: 16
            height: 16
            radius: 2
            color: closeArea.containsMouse ? "#c04040" : "#707890"
            Text { anchors.centerIn: parent; text: "x"; color: "white" }
            MouseArea {
                id: closeArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: WindowManager.requestClose(model.windowId)
            }
        }
    }

    Loader {
        anchors { left: parent.left; right: parent.right; top: titleBar.bottom; bottom: parent.bottom; margins: 8 }
        source: model.windowContentSource
    }
}
