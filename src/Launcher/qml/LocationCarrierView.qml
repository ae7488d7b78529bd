import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import Aerovane 1.0
import "."

// The start at an aircraft carrier: on final to its landing aid or abeam of it at a distance
// (in nautical miles), or on one of its deck spots; the map shows the carrier and the start.
Item {
    id: root

    function distance(text) {
        var q = _location.offsetDistance.convertToUnit(Units.NauticalMiles);
        q.unit = Units.NauticalMiles;
        q.value = Number(text);
        return q;
    }
    function tellPlace() {
        var fin = finalChoice.mapToItem(null, finalChoice.height / 2, finalChoice.height / 2);
        var abeam = abeamChoice.mapToItem(null, abeamChoice.height / 2, abeamChoice.height / 2);
        console.info("launcher location view: carrier " + _location.carrier + " (final at " + Math.round(fin.x) + ","
                     + Math.round(fin.y) + "; abeam at " + Math.round(abeam.x) + "," + Math.round(abeam.y) + ")");
    }

    Component.onCompleted: {
        map.geod = _location.baseGeod;
        placeTimer.restart();
    }
    // Where the controls are, once the page has laid them out (for the process tests).
    Timer { id: placeTimer; interval: 0; onTriggered: if (root.visible) root.tellPlace() }
    onVisibleChanged: placeTimer.restart()
    onYChanged: placeTimer.restart()
    Connections {
        target: _location
        function onBaseLocationChanged() { map.geod = _location.baseGeod; }
    }

    Column {
        id: rows
        anchors { left: parent.left; top: parent.top }
        width: parent.width
        StyledText { text: qsTr("Carrier: %1").arg(_location.carrier) }
        Flow {
            width: parent.width
            spacing: Style.margin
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
                onXChanged: placeTimer.restart()
                text: qsTr("Abeam carrier at 180 degrees")
                checked: _location.useCarrierFLOLS && _location.abeam
                onClicked: {
                    _location.useCarrierFLOLS = true;
                    _location.abeam = true;
                }
            }
            QQC2.RadioButton {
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
        }
        Row {
            spacing: Style.margin
            enabled: _location.useCarrierFLOLS
            StyledText { text: qsTr("at"); anchors.verticalCenter: parent.verticalCenter }
            QQC2.TextField {
                objectName: "location-carrier-distance"
                width: Style.strutSize * 2
                validator: DoubleValidator { bottom: 0; top: 100 }
                text: _location.offsetDistance.convertToUnit(Units.NauticalMiles).value.toFixed(1)
                onEditingFinished: _location.offsetDistance = root.distance(text)
            }
            StyledText { text: qsTr("nm from the landing aid"); anchors.verticalCenter: parent.verticalCenter }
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
