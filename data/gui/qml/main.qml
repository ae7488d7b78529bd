// The simulator's in-window QML: a row of buttons at the window's lower left and the QML
// dialogs the window manager holds open, each in a frame that can be dragged by its title.
// Loaded when /sim/gui/qml-root-path names this file; Debug > Reload QML reads it again.
import QtQuick 2.15
import Aerovane 1.0

Item {
    id: root

    Row {
        id: buttons
        anchors { left: parent.left; bottom: parent.bottom; leftMargin: 8; bottomMargin: 8 }
        spacing: 6

        QuickButton {
            objectName: "aboutButton"
            text: "About"
            onClicked: WindowManager.show("about")
        }
        QuickButton {
            objectName: "propertiesButton"
            text: "Properties"
            onClicked: WindowManager.show("property-watcher")
        }
        QuickButton {
            objectName: "mapButton"
            text: "Map"
            onClicked: System.command("dialog-show", {"dialog-name": "map"})
        }
    }

    Repeater {
        model: WindowManager.windows
        delegate: DialogFrame {}
    }
}
