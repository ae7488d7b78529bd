import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import Aerovane 1.0
import "."

// The start at an aircraft carrier: on final to its landing aid or abeam of it at a distance,
// with the airspeed and altitude to start at, or on one of its deck spots; and whether the
// radio is tuned to the carrier. The map shows the carrier and the start.
Item {
    id: root

    function tellPlace() {
        rows.forceLayout();
        choices.forceLayout();
        flightRows.forceLayout();
        function place(item, x) {
            var p = item.mapToItem(null, x, item.height / 2);
            return Math.round(p.x) + "," + Math.round(p.y);
        }
        var fin = finalChoice.mapToItem(null, finalChoice.height / 2, finalChoice.height / 2);
        var abeam = abeamChoice.mapToItem(null, abeamChoice.height / 2, abeamChoice.height / 2);
        console.info("launcher location view: carrier " + _location.carrier + " (final at " + Math.round(fin.x) + ","
                     + Math.round(fin.y) + "; abeam at " + Math.round(abeam.x) + "," + Math.round(abeam.y) + "; spot at "
                     + place(spotChoice, spotChoice.width / 2) + ")");
        console.info("launcher location view: carrier rows (distance at " + place(distanceEdit, distanceEdit.fieldCentreX) + "; speed switch at "
                     + place(speedSwitch, speedSwitch.width / 2) + "; speed at " + place(speedEdit, speedEdit.fieldCentreX)
                     + "; altitude switch at " + place(altitudeRow.toggle, altitudeRow.toggle.width / 2) + "; altitude at "
                     + place(altitudeRow.edit, altitudeRow.edit.fieldCentreX) + "; TACAN switch at " + place(tacanSwitch, tacanSwitch.height / 2) + ")");
    }

    // On deck, the start is one of the deck's spots: the first when none of them is chosen.
    function chooseSpot() {
        if (_location.isCarrier && !_location.useCarrierFLOLS && _location.carrierParkings.length > 0
                && _location.carrierParkings.indexOf(_location.carrierParking) < 0)
            _location.carrierParking = _location.carrierParkings[0];
    }

    Component.onCompleted: {
        map.geod = _location.baseGeod;
        chooseSpot();
        placeTimer.restart();
    }
    // Where the controls are, once the page has laid them out (for the process tests).
    Timer { id: placeTimer; interval: 0; onTriggered: if (root.visible) root.tellPlace() }
    onVisibleChanged: placeTimer.restart()
    onYChanged: placeTimer.restart()
    onWidthChanged: placeTimer.restart()
    Connections {
        target: _location
        function onBaseLocationChanged() {
            map.geod = _location.baseGeod;
            root.chooseSpot();
        }
    }

    Column {
        id: rows
        anchors { left: parent.left; top: parent.top }
        width: parent.width
        onPositioningComplete: placeTimer.restart()
        spacing: Style.margin / 2
        StyledText { text: qsTr("Carrier: %1").arg(_location.carrier) }
        // The choices and the radio share lines, to leave the map its room.
        Flow {
            id: choices
            width: parent.width
            onPositioningComplete: placeTimer.restart()
            QQC2.RadioButton {
                id: finalChoice
                text: qsTr("On final approach")
                checked: _location.useCarrierFLOLS && !_location.abeam
                onClicked: {
                    _location.useCarrierFLOLS = true;
                    _location.abeam = false;
                }
            }
            QQC2.RadioButton {
                id: abeamChoice
                text: qsTr("Abeam carrier at 180 degrees")
                checked: _location.useCarrierFLOLS && _location.abeam
                onClicked: {
                    _location.useCarrierFLOLS = true;
                    _location.abeam = true;
                }
            }
            QQC2.RadioButton {
                id: deckChoice
                text: qsTr("On deck")
                visible: _location.carrierParkings.length > 0
                checked: !_location.useCarrierFLOLS
                onClicked: {
                    _location.useCarrierFLOLS = false;
                    _location.abeam = false;
                    if (_location.carrierParkings.indexOf(_location.carrierParking) < 0)
                        _location.carrierParking = _location.carrierParkings[0];
                }
            }
            QQC2.ComboBox {
                id: spotChoice
                objectName: "location-carrier-parking"
                visible: deckChoice.visible
                enabled: !_location.useCarrierFLOLS
                width: Style.strutSize * 2.5
                model: _location.carrierParkings
                currentIndex: _location.carrierParkings.indexOf(_location.carrierParking)
                onActivated: _location.carrierParking = _location.carrierParkings[index]
            }
            // The radio is tuned to the carrier's beacon wherever the start is.
            QQC2.Switch {
                id: tacanSwitch
                objectName: "location-carrier-tacan"
                text: qsTr("Tune navigation radio (TACAN) to carrier")
                checked: _location.tuneNAV1
                onToggled: _location.tuneNAV1 = checked
            }
        }
        // The approach's distance, airspeed and altitude count only on final or abeam.
        Flow {
            id: flightRows
            width: parent.width
            spacing: Style.margin
            onPositioningComplete: placeTimer.restart()
            Flow {
                width: Math.min(parent.width, distanceEdit.width + Style.margin + ballText.implicitWidth)
                spacing: Style.margin
                enabled: _location.useCarrierFLOLS
                NumericalEdit {
                    id: distanceEdit
                    objectName: "location-carrier-distance"
                    label: qsTr("at")
                    unitsMode: Units.Distance
                    live: true
                    quantity: _location.offsetDistance
                    onCommit: _location.offsetDistance = newValue
                }
                StyledText {
                    id: ballText
                    text: qsTr("from the FLOLS (aka the ball)")
                    height: distanceEdit.height
                    verticalAlignment: Text.AlignVCenter
                }
            }
            Row {
                spacing: Style.margin
                enabled: _location.useCarrierFLOLS
                QQC2.Switch {
                    id: speedSwitch
                    objectName: "location-carrier-speed-enabled"
                    checked: _location.speedEnabled
                    onToggled: _location.speedEnabled = checked
                    anchors.verticalCenter: parent.verticalCenter
                }
                NumericalEdit {
                    id: speedEdit
                    objectName: "location-carrier-speed"
                    label: qsTr("Airspeed:")
                    enabled: _location.speedEnabled
                    unitsMode: Units.SpeedWithoutMach
                    quantity: _location.airspeed
                    onCommit: _location.airspeed = newValue
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            LocationAltitudeRow {
                id: altitudeRow
                enabled: _location.useCarrierFLOLS
            }
        }
    }

    CarrierDiagram {
        id: map
        objectName: "location-carrier-diagram"
        anchors { left: parent.left; right: parent.right; top: rows.bottom; bottom: parent.bottom; topMargin: Style.margin }
        offsetEnabled: _location.useCarrierFLOLS
        abeam: _location.abeam
        offsetDistance: _location.offsetDistance
    }
}
