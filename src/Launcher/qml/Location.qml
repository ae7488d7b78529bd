import QtQuick 2.4
import Aerovane 1.0
import "."

// Where the flight starts: an airport by its ident, then its active runway, one of its
// runways or helipads, or one of its parking positions, from the buttons or the airport's
// diagram.
Item {
    Column {
        id: choices
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Style.strutSize }
        spacing: Style.margin * 2
        HeaderBox { text: qsTr("Location") }
        StyledText { objectName: "location-description"; text: _location.description; width: parent.width; wrapMode: Text.WordWrap }
        Row {
            spacing: Style.margin
            StyledText { text: qsTr("Airport:"); anchors.verticalCenter: parent.verticalCenter }
            Rectangle {
                width: Style.strutSize * 4
                height: Style.strutSize * 0.6
                border.color: Style.frameColor
                TextInput {
                    id: ident
                    objectName: "location-airport-ident"
                    anchors { fill: parent; margins: Style.margin / 2 }
                    font.pixelSize: Style.baseFontPixelSize
                    text: _location.isAirportLocation ? _location.base.ident : ""
                    onEditingFinished: {
                        var airport = _location.findAirport(text);
                        if (!airport)
                            return;
                        _location.setBaseLocation(airport);
                        _location.addToRecent(airport);
                        _location.useActiveRunway = true;
                    }
                }
            }
        }
        LocationSearch { width: parent.width }
        Flow {
            width: parent.width
            spacing: Style.margin
            visible: _location.isAirportLocation
            Button {
                text: qsTr("Active runway")
                onClicked: _location.useActiveRunway = true
            }
            Repeater {
                model: _location.airportRunways
                delegate: Button {
                    text: qsTr("Runway %1").arg(modelData.ident)
                    onClicked: _location.setDetailLocation(modelData)
                }
            }
            Repeater {
                model: _location.airportHelipads
                delegate: Button {
                    text: qsTr("Pad %1").arg(modelData.ident)
                    onClicked: _location.setDetailLocation(modelData)
                }
            }
        }
        Flow {
            width: parent.width
            spacing: Style.margin
            visible: _location.isAirportLocation
            Button {
                text: qsTr("Available parking")
                onClicked: _location.useAvailableParking = true
            }
            Repeater {
                model: _location.airportParkings
                delegate: Button {
                    text: modelData.ident
                    onClicked: _location.setDetailLocation(modelData)
                }
            }
        }
    }

    AirportDiagram {
        id: diagram
        objectName: "location-airport-diagram"
        visible: _location.isAirportLocation
        anchors { left: parent.left; right: parent.right; top: choices.bottom; bottom: parent.bottom; margins: Style.strutSize }
        airport: _location.isAirportLocation ? _location.base.guid : -1
        approachExtensionEnabled: _location.onFinal
        approachExtension: _location.offsetDistance
        selection: _location.detail
        onClicked: {
            _location.setDetailLocation(pos);
            diagram.selection = _location.detail;
        }
        Connections {
            target: _location.detail
            function onInfoChanged() { diagram.selection = _location.detail; }
        }
    }
}
