import QtQuick 2.4
import "."

Item {
    height: 3
    width: parent ? parent.width : 0
    Rectangle {
        anchors { left: parent.left; right: parent.right; margins: Style.margin; verticalCenter: parent.verticalCenter }
        height: 1
        color: Style.themeColor
    }
}
