import QtQuick 2.4
import "."

// What the flight will be: the aircraft and where it starts.
Item {
    id: root
    signal showSelectedAircraft()
    signal showSelectedLocation()

    Column {
        anchors { fill: parent; margins: Style.strutSize }
        spacing: Style.margin * 2

        HeaderBox { text: qsTr("Aerovane %1").arg(_launcher.versionString) }
        StyledText {
            objectName: "summary-aircraft"
            text: qsTr("Aircraft: %1").arg(_launcher.selectedAircraftInfo.name)
            font.pixelSize: Style.subHeadingFontPixelSize
            hover: aircraftMouse.containsMouse
            MouseArea { id: aircraftMouse; anchors.fill: parent; hoverEnabled: true; onClicked: root.showSelectedAircraft() }
        }
        StyledText {
            objectName: "summary-location"
            text: qsTr("Location: %1").arg(_location.description)
            font.pixelSize: Style.subHeadingFontPixelSize
            hover: locationMouse.containsMouse
            MouseArea { id: locationMouse; anchors.fill: parent; hoverEnabled: true; onClicked: root.showSelectedLocation() }
        }
        Repeater {
            model: _launcher.combinedSummary
            delegate: StyledText { text: modelData }
        }
    }
}
