// The in-window about box: the program's name, version and the aircraft flying.
import QtQuick 2.15
import Aerovane 1.0

Column {
    spacing: 6
    Property { id: version; path: "/sim/version/aerovane" }
    Property { id: aircraft; path: "/sim/aircraft" }

    Text { text: "Vanesim"; font.pixelSize: 22; font.bold: true }
    Text { text: "Version " + (version.value !== undefined ? version.value : "unknown") }
    Text { text: "Aircraft: " + (aircraft.value !== undefined ? aircraft.value : "none") }
    Text {
        width: 360
        wrapMode: Text.WordWrap
        text: "A desktop flight simulator. This box is drawn by the in-window Qt Quick layer."
    }
}
