import QtQuick 2.4
import "."

// A link of a getting-started balloon.
Text {
    id: root
    signal clicked()
    font.pixelSize: 14
    font.bold: true
    color: mouse.containsMouse ? "#2f2f2f" : "#efefef"
    MouseArea {
        id: mouse
        anchors.fill: parent
        anchors.margins: -4
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
