import QtQuick 2.4
import Aerovane 1.0
import "."

// What the flight will be: the aircraft and where it starts.
Item {
    id: root
    GettingStartedScope.controller: tips.controller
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
            GettingStartedTip {
                tipId: "currentLocationTextTip"
                anchors { left: parent.left; leftMargin: Style.strutSize; bottom: parent.bottom }
                arrow: GettingStartedTip.TopLeft
                text: qsTr("Click to view and change the current location.")
            }
        }
        StyledText {
            visible: !_launcher.locationHistory.isEmpty
            text: qsTr("Recent locations:")
        }
        Repeater {
            model: _launcher.locationHistory
            delegate: StyledText {
                objectName: "recent-location"
                text: "  " + model.display
                hover: recentMouse.containsMouse
                MouseArea {
                    id: recentMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: _launcher.restoreLocation(_launcher.locationHistory.locationAt(index))
                }
            }
        }
        Repeater {
            model: _launcher.combinedSummary
            delegate: StyledText { text: modelData }
        }
    }

    GettingStartedTipLayer {
        id: tips
        anchors.fill: parent
        scopeId: "summary"
    }
}
