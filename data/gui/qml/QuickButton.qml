// A flat button of the in-window QML.
import QtQuick 2.15

Rectangle {
    id: button
    property alias text: label.text
    signal clicked()

    width: label.implicitWidth + 20
    height: 26
    radius: 4
    color: area.pressed ? "#50607a" : (area.containsMouse ? "#3c4a60" : "#2b3547")
    border.color: "#8090a8"
    opacity: 0.9

    Text {
        id: label
        anchors.centerIn: parent
        color: "white"
        font.pixelSize: 13
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
