import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import Aerovane 1.0
import Aerovane.Launcher 1.0
import "."

// Where the flight starts: an airport by its ident, then its active runway, one of its
// runways or helipads, or one of its parking positions, from the choices or the airport's
// diagram; a navaid, fix or position with an offset from it; or a carrier. The start's own
// view (the airport's diagram, the navaid's or the carrier's map) fills the page below the
// choices while no search is being looked through.
Item {
    id: root
    GettingStartedScope.controller: tips.controller

    // Helipads are starts for helicopters only.
    readonly property bool helicopter: _launcher.aircraftType === LauncherController.Helicopter

    // The index of the detail in a list of the airport's objects, or -1.
    function indexOfDetail(list) {
        for (var i = 0; i < list.length; ++i)
            if (list[i].guid === _location.detail.guid)
                return i;
        return -1;
    }
    // The choices show what the controller holds (after a click on the diagram too).
    function syncChoices() {
        var runway = root.indexOfDetail(_location.airportRunways);
        var pad = root.indexOfDetail(_location.airportHelipads);
        var parking = root.indexOfDetail(_location.airportParkings);
        var fixed = _location.useActiveRunway || _location.useAvailableParking;
        runwayChoice.currentIndex = _location.useActiveRunway ? 0 : (!fixed && runway >= 0 ? runway + 1 : -1);
        padChoice.currentIndex = !fixed && pad >= 0 ? pad : -1;
        parkingChoice.currentIndex = _location.useAvailableParking ? 0 : (!fixed && parking >= 0 ? parking + 1 : -1);
    }
    Component.onCompleted: {
        syncChoices();
        placeTimer.restart();
    }
    // Where the final approach's controls are, once laid out (for the process tests).
    function tellPlace() {
        // The rows just shown are placed at the next frame: place them now.
        finalRows.forceLayout();
        choices.forceLayout();
        function place(item, x) {
            var p = item.mapToItem(null, x, item.height / 2);
            return Math.round(p.x) + "," + Math.round(p.y);
        }
        if (finalSwitch.visible)
            console.info("launcher location: on-final switch at " + place(finalSwitch, finalSwitch.height / 2));
        if (finalRows.visible)
            console.info("launcher location: final rows shown (distance at " + place(finalDistance, finalDistance.fieldCentreX)
                         + "; speed switch at " + place(finalSpeedSwitch, finalSpeedSwitch.width / 2) + "; speed at "
                         + place(finalSpeed, finalSpeed.fieldCentreX) + "; altitude switch at "
                         + place(finalAltitude.toggle, finalAltitude.toggle.width / 2) + "; altitude at "
                         + place(finalAltitude.edit, finalAltitude.edit.fieldCentreX) + ")");
    }
    Timer { id: placeTimer; interval: 0; onTriggered: if (root.visible) root.tellPlace() }
    Connections {
        target: _location
        function onConfigChanged() { root.syncChoices(); }
        function onBaseLocationChanged() { root.syncChoices(); }
    }
    Connections {
        target: _location.detail
        function onInfoChanged() { root.syncChoices(); }
    }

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
                        var airport = text.trim() === "" ? null : _location.findAirport(text.trim());
                        // An ident that names no airport leaves the start as it was, and says so.
                        identNote.text = airport || text.trim() === "" ? "" : qsTr("No airport, heliport or seaport '%1'").arg(text.trim());
                        if (!airport) {
                            if (identNote.text !== "")
                                console.info("launcher location: " + identNote.text);
                            return;
                        }
                        _location.setBaseLocation(airport);
                        _location.addToRecent(airport);
                        _location.useActiveRunway = true;
                        search.browsing = false;
                    }
                }
            }
            StyledText {
                id: identNote
                objectName: "location-airport-note"
                color: Style.destructiveActionColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        LocationSearch { id: search; width: parent.width }
        // The runway, helipad and parking choices, one row each, following the controller.
        Row {
            spacing: Style.margin
            visible: _location.isAirportLocation
            StyledText { text: qsTr("Runway:"); anchors.verticalCenter: parent.verticalCenter }
            QQC2.ComboBox {
                id: runwayChoice
                objectName: "location-runway"
                width: Style.strutSize * 4
                model: [qsTr("Active")].concat(_location.airportRunways.map(function(r) { return r.ident; }))
                onActivated: {
                    if (index === 0)
                        _location.useActiveRunway = true;
                    else
                        _location.setDetailLocation(_location.airportRunways[index - 1]);
                    root.syncChoices();
                }
            }
            QQC2.Switch {
                id: finalSwitch
                objectName: "location-on-final"
                text: qsTr("On final approach")
                checked: _location.onFinal
                onToggled: _location.onFinal = checked
                anchors.verticalCenter: parent.verticalCenter
                onVisibleChanged: placeTimer.restart()
            }
            StyledText {
                text: qsTr("Pad:")
                visible: padChoice.visible
                anchors.verticalCenter: parent.verticalCenter
            }
            QQC2.ComboBox {
                id: padChoice
                objectName: "location-helipad"
                visible: root.helicopter && _location.airportHelipads.length > 0
                width: Style.strutSize * 3
                model: _location.airportHelipads.map(function(h) { return h.ident; })
                onActivated: {
                    _location.setDetailLocation(_location.airportHelipads[index]);
                    root.syncChoices();
                }
            }
        }
        // On final: the distance from the threshold, the airspeed and altitude, and the radio.
        Flow {
            id: finalRows
            width: parent.width
            spacing: Style.margin
            visible: _location.isAirportLocation && _location.onFinal
            onVisibleChanged: placeTimer.restart()
            onHeightChanged: placeTimer.restart()
            Row {
                spacing: Style.margin
                NumericalEdit {
                    id: finalDistance
                    objectName: "location-final-distance"
                    label: qsTr("At:")
                    unitsMode: Units.Distance
                    live: true
                    quantity: _location.offsetDistance
                    onCommit: _location.offsetDistance = newValue
                    anchors.verticalCenter: parent.verticalCenter
                }
                StyledText { text: qsTr("from the threshold"); anchors.verticalCenter: parent.verticalCenter }
            }
            Row {
                spacing: Style.margin
                QQC2.Switch {
                    id: finalSpeedSwitch
                    objectName: "location-final-speed-enabled"
                    checked: _location.speedEnabled
                    onToggled: _location.speedEnabled = checked
                    anchors.verticalCenter: parent.verticalCenter
                }
                NumericalEdit {
                    id: finalSpeed
                    objectName: "location-final-speed"
                    label: qsTr("Airspeed:")
                    enabled: _location.speedEnabled
                    unitsMode: Units.SpeedWithoutMach
                    quantity: _location.airspeed
                    onCommit: _location.airspeed = newValue
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            LocationAltitudeRow { id: finalAltitude }
            QQC2.Switch {
                objectName: "location-tune-nav1"
                text: qsTr("Tune NAV1 to the runway localizer")
                visible: _location.base.type !== Positioned.Heliport
                checked: _location.tuneNAV1
                onToggled: _location.tuneNAV1 = checked
            }
        }
        Row {
            spacing: Style.margin
            visible: _location.isAirportLocation && _location.airportParkings.length > 0
            StyledText { text: qsTr("Parking:"); anchors.verticalCenter: parent.verticalCenter }
            QQC2.ComboBox {
                id: parkingChoice
                objectName: "location-parking"
                width: Style.strutSize * 4
                model: [qsTr("Available")].concat(_location.airportParkings.map(function(p) { return p.ident; }))
                onActivated: {
                    if (index === 0)
                        _location.useAvailableParking = true;
                    else
                        _location.setDetailLocation(_location.airportParkings[index - 1]);
                    root.syncChoices();
                }
            }
        }
    }

    AirportDiagram {
        id: diagram
        objectName: "location-airport-diagram"
        visible: _location.isAirportLocation && !search.browsing
        anchors { left: parent.left; right: parent.right; top: choices.bottom; bottom: parent.bottom; margins: Style.strutSize }
        airport: _location.isAirportLocation ? _location.base.guid : -1
        approachExtensionEnabled: _location.onFinal
        approachExtension: _location.offsetDistance
        selection: _location.detail
        onClicked: {
            if (pos.type === Positioned.Helipad && !root.helicopter)
                return;
            _location.setDetailLocation(pos);
            diagram.selection = _location.detail;
        }
        Connections {
            target: _location.detail
            function onInfoChanged() { diagram.selection = _location.detail; }
        }
    }

    LocationMapHint {
        anchors.fill: diagram
        shown: diagram.visible
        scopeId: "locationAirportDetails"
        tipId: "locationDiagram"
        text: qsTr("Click here to select a runway or parking position, and drag to pan. Mouse-wheel zooms in and out.")
    }

    LocationNavaidView {
        objectName: "location-navaid-view"
        visible: !_location.isAirportLocation && !_location.isCarrier && search.startChosen && !search.browsing
        anchors { left: parent.left; right: parent.right; top: choices.bottom; bottom: parent.bottom; margins: Style.strutSize }
    }

    // The carrier's rows need the page's width: its side margins are narrow.
    LocationCarrierView {
        objectName: "location-carrier-view"
        visible: _location.isCarrier && !search.browsing
        anchors {
            left: parent.left; right: parent.right; top: choices.bottom; bottom: parent.bottom
            leftMargin: Style.margin; rightMargin: Style.margin; topMargin: Style.margin * 2; bottomMargin: Style.margin
        }
    }

    GettingStartedTipLayer {
        id: tips
        z: 30
        anchors.fill: parent
        scopeId: "location"
    }
}
