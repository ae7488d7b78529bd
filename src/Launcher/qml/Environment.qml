import QtQuick 2.4
import "."

// The environment page lives as long as the launcher, so its settings answer every collect.
Item {
    HeaderBox {
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Style.strutSize }
        text: qsTr("Environment")
    }
}
