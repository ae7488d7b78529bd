import QtQuick 2.4
import "."

// The settings page lives as long as the launcher, so its settings answer every collect.
Item {
    HeaderBox {
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Style.strutSize }
        text: qsTr("Settings")
    }
}
