import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import Aerovane 1.0
import "."

// The start at a navaid, fix or position: the offset from it (a distance on a true bearing,
// applied as it is typed), the airspeed, true heading and altitude to start at (each with its
// switch), and the map with the aircraft at the start, joined to the base by a line.
Item {
    id: root

    // Where the base is: a navigation object by its row id, or a position of its own.
    function showBase() {
        if (_location.isBaseLatLon)
            map.geod = _location.baseGeod;
        else
            map.navaid = _location.base.guid;
    }
    function tellPlace() {
        function place(item, x) {
            var p = item.mapToItem(null, x, item.height / 2);
            return Math.round(p.x) + "," + Math.round(p.y);
        }
        offsetRow.forceLayout();
        console.info("launcher location view: navaid (offset switch at " + place(offsetSwitch, offsetSwitch.width / 2)
                     + "; offset distance at " + place(offsetDistanceEdit, offsetDistanceEdit.fieldCentreX) + ")");
        flightRows.forceLayout();
        console.info("launcher location view: flight rows (speed switch at " + place(speedSwitch, speedSwitch.width / 2)
                     + "; speed at " + place(speedEdit, speedEdit.fieldCentreX) + "; heading switch at " + place(headingSwitch, headingSwitch.width / 2)
                     + "; heading at " + place(headingEdit, headingEdit.fieldCentreX) + "; altitude switch at "
                     + place(altitudeRow.toggle, altitudeRow.toggle.width / 2) + "; altitude at " + place(altitudeRow.edit, altitudeRow.edit.fieldCentreX) + "; altitude unit at "
                     + place(altitudeRow.edit, altitudeRow.edit.unitCentreX) + ")");
    }

    Component.onCompleted: {
        showBase();
        placeTimer.restart();
    }
    // Where the controls are, once the page has laid them out (for the process tests).
    Timer { id: placeTimer; interval: 0; onTriggered: if (root.visible) root.tellPlace() }
    onVisibleChanged: placeTimer.restart()
    onYChanged: placeTimer.restart()
    Connections {
        target: _location
        function onBaseLocationChanged() { root.showBase(); }
    }

    Row {
        id: offsetRow
        anchors { left: parent.left; top: parent.top }
        spacing: Style.margin
        QQC2.Switch {
            id: offsetSwitch
            objectName: "location-offset"
            text: qsTr("Offset")
            checked: _location.offsetEnabled
            onToggled: _location.offsetEnabled = checked
        }
        NumericalEdit {
            id: offsetDistanceEdit
            objectName: "location-offset-distance"
            enabled: _location.offsetEnabled
            anchors.verticalCenter: parent.verticalCenter
            unitsMode: Units.Distance
            live: true
            quantity: _location.offsetDistance
            onCommit: _location.offsetDistance = newValue
        }
        StyledText { text: qsTr("on bearing"); anchors.verticalCenter: parent.verticalCenter }
        NumericalEdit {
            objectName: "location-offset-bearing"
            enabled: _location.offsetEnabled
            anchors.verticalCenter: parent.verticalCenter
            unitsMode: Units.HeadingOnlyTrue
            live: true
            quantity: _location.offsetRadial
            onCommit: _location.offsetRadial = newValue
        }
    }

    Flow {
        id: flightRows
        anchors { left: parent.left; right: parent.right; top: offsetRow.bottom; topMargin: Style.margin }
        spacing: Style.margin
        onHeightChanged: placeTimer.restart()
        Row {
            spacing: Style.margin
            QQC2.Switch {
                id: speedSwitch
                objectName: "location-speed-enabled"
                checked: _location.speedEnabled
                onToggled: _location.speedEnabled = checked
                anchors.verticalCenter: parent.verticalCenter
            }
            NumericalEdit {
                id: speedEdit
                objectName: "location-speed"
                label: qsTr("Airspeed:")
                enabled: _location.speedEnabled
                unitsMode: Units.Speed
                quantity: _location.airspeed
                onCommit: _location.airspeed = newValue
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Row {
            spacing: Style.margin
            QQC2.Switch {
                id: headingSwitch
                objectName: "location-heading-enabled"
                checked: _location.headingEnabled
                onToggled: _location.headingEnabled = checked
                anchors.verticalCenter: parent.verticalCenter
            }
            NumericalEdit {
                id: headingEdit
                objectName: "location-heading"
                label: qsTr("Heading:")
                enabled: _location.headingEnabled
                unitsMode: Units.HeadingOnlyTrue
                quantity: _location.heading
                onCommit: _location.heading = newValue
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        LocationAltitudeRow {
            id: altitudeRow
            unitsMode: Units.AltitudeIncludingMeters
        }
    }

    NavaidDiagram {
        id: map
        objectName: "location-navaid-diagram"
        anchors { left: parent.left; right: parent.right; top: flightRows.bottom; bottom: parent.bottom; topMargin: Style.margin }
        offsetEnabled: _location.offsetEnabled
        offsetBearing: _location.offsetRadial
        offsetDistance: _location.offsetDistance
        heading: _location.heading
    }

    LocationMapHint {
        anchors.fill: map
        shown: root.visible
        scopeId: "locationNavDetails"
        tipId: "locationNavDiagram"
        text: qsTr("Drag here to move the map. Mouse-wheel zooms in and out.")
    }
}
