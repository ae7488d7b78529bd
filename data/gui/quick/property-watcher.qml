// The in-window property watcher: type a property path, see its value and its children's,
// updated as they change.
import QtQuick 2.15
import Aerovane 1.0

Column {
    spacing: 6

    Rectangle {
        width: 360
        height: 24
        border.color: "#40485a"
        color: "white"
        TextInput {
            id: pathInput
            anchors { fill: parent; margins: 4 }
            text: "/sim/time"
            selectByMouse: true
        }
    }

    Property { id: watched; path: pathInput.text }

    Text {
        text: watched.path === "" ? "No such property" : watched.path + " = " + (watched.value !== undefined ? watched.value : "")
    }
    Repeater {
        model: watched.childProps
        delegate: Text {
            text: modelData.path + " = " + (modelData.value !== undefined ? modelData.value : "")
        }
    }
}
