import QtQuick 2.4
import "."

Item {
    HeaderBox {
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Style.strutSize }
        text: qsTr("Flight-planning")
    }
}
