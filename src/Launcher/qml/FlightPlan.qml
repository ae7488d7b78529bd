import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import Aerovane 1.0
import "."

// The flight plan the simulator flies: aircraft and flight information, departure and
// destination airports, cruise speed and altitude, the route as ICAO text with its legs, the
// alternate and remarks. The plan lives in the flight-plan controller, so leaving the page
// and coming back shows it as it was left.
Item {
    id: root
    signal showSelectedLocation()

    readonly property var fp: _launcher.flightPlan
    // 0: the plan; 1: the diagram of an airport; 2: the route diagram.
    property int detail: 0
    property var detailAirport: null

    Component.onCompleted: {
        var info = _launcher.selectedAircraftInfo;
        if (info) {
            if (fp.cruiseSpeed.value === 0 && info.cruiseSpeed.value > 0)
                fp.cruiseSpeed = info.cruiseSpeed;
            if (fp.cruiseAltitude.value === 0 && info.cruiseAltitude.value > 0)
                fp.cruiseAltitude = info.cruiseAltitude;
            if (info.icaoType !== "")
                fp.aircraftType = info.icaoType;
        }
        routeText.text = fp.icaoRoute;
        departureEntry.field.forceActiveFocus();
        console.info("flight-plan page: shown");
    }

    // The controller takes the object out of the wrapper it is handed.
    Positioned { id: picked }
    function airportFor(guid) {
        picked.guid = guid;
        return picked;
    }

    function showLeg(index) {
        root.detail = 2;
        if (index >= 0 && index < routeDiagram.numLegs)
            routeDiagram.activeLegIndex = index;
    }

    Flickable {
        id: flick
        anchors.fill: parent
        visible: root.detail === 0
        contentHeight: page.height + Style.strutSize
        clip: true

        Column {
            id: page
            x: Style.strutSize
            y: Style.strutSize / 2
            width: flick.width - Style.strutSize * 2
            spacing: Style.margin

            HeaderBox { text: qsTr("Flight-planning") }

            QQC2.Switch {
                id: enableSwitch
                objectName: "flight-plan-enabled"
                text: qsTr("Fly with a flight-plan")
                checked: fp.enabled
                onToggled: {
                    fp.enabled = checked;
                    console.info("flight-plan page: enabled " + checked);
                }
            }
            Row {
                spacing: Style.margin
                Button {
                    text: qsTr("Load")
                    onClicked: {
                        if (fp.loadPlan())
                            routeText.text = fp.icaoRoute;
                    }
                }
                Button { text: qsTr("Save"); onClicked: fp.savePlan() }
                Button {
                    text: qsTr("Clear")
                    onClicked: {
                        fp.clearPlan();
                        routeText.text = "";
                    }
                }
            }

            StyledText {
                objectName: "flight-plan-status"
                width: parent.width
                wrapMode: Text.WordWrap
                visible: text !== ""
                color: Style.destructiveActionColor
                text: fp.statusMessage
            }
            StyledText { objectName: "flight-plan-description"; text: fp.description }

            StyledText { text: qsTr("Aircraft & flight information"); font.pixelSize: Style.subHeadingFontPixelSize }
            Row {
                spacing: Style.margin
                StyledText { text: qsTr("Callsign / Flight No."); anchors.verticalCenter: parent.verticalCenter; width: Style.strutSize * 2.6 }
                Rectangle {
                    width: Style.strutSize * 2; height: Style.strutSize * 0.6
                    border.color: callsignField.activeFocus ? Style.frameColor : Style.minorFrameColor
                    TextInput {
                        id: callsignField
                        anchors { fill: parent; margins: Style.margin / 2 }
                        verticalAlignment: TextInput.AlignVCenter
                        font.pixelSize: Style.baseFontPixelSize
                        text: fp.callsign
                        clip: true
                        onEditingFinished: fp.callsign = text
                    }
                }
                StyledText { text: qsTr("Aircraft type:"); anchors.verticalCenter: parent.verticalCenter }
                Rectangle {
                    width: Style.strutSize * 1.5; height: Style.strutSize * 0.6
                    border.color: typeField.activeFocus ? Style.frameColor : Style.minorFrameColor
                    TextInput {
                        id: typeField
                        anchors { fill: parent; margins: Style.margin / 2 }
                        verticalAlignment: TextInput.AlignVCenter
                        font.pixelSize: Style.baseFontPixelSize
                        text: fp.aircraftType
                        clip: true
                        onEditingFinished: fp.aircraftType = text
                    }
                }
            }
            Row {
                spacing: Style.margin
                StyledText { text: qsTr("Flight rules:"); anchors.verticalCenter: parent.verticalCenter; width: Style.strutSize * 2.6 }
                QQC2.ComboBox {
                    model: [qsTr("VFR"), qsTr("IFR")]
                    currentIndex: fp.flightRules <= 1 ? fp.flightRules : 1
                    onActivated: fp.flightRules = index
                }
            }
            Row {
                spacing: Style.margin
                StyledText { text: qsTr("Flight type:"); anchors.verticalCenter: parent.verticalCenter; width: Style.strutSize * 2.6 }
                QQC2.ComboBox {
                    model: [qsTr("Scheduled"), qsTr("Non-scheduled"), qsTr("General aviation"), qsTr("Military"), qsTr("Other")]
                    currentIndex: fp.flightType
                    onActivated: fp.flightType = index
                }
            }

            StyledText { text: qsTr("Route"); font.pixelSize: Style.subHeadingFontPixelSize }
            AirportEntry {
                id: departureEntry
                objectName: "flight-plan-departure"
                label: qsTr("Departure airport:")
                airport: fp.departure
                KeyNavigation.tab: destinationEntry.field
                onPickAirport: {
                    fp.departure = root.airportFor(guid);
                    console.info("flight-plan page: departure " + fp.departure.ident);
                }
                onClickedName: { root.detailAirport = fp.departure; root.detail = 1; }
            }
            StyledText {
                readonly property var dep: fp.departure
                width: parent.width
                wrapMode: Text.WordWrap
                color: Style.destructiveActionColor
                visible: dep.valid && (!_location.base || !_location.base.valid || dep.guid !== _location.base.guid)
                text: qsTr("The flight-plan departure airport (%1) is different to the initial location (%2). Click here to set the initial location to the departure airport.")
                          .arg(dep.ident).arg(_location.base && _location.base.valid ? _location.base.ident : "")
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        _location.setBaseLocation(fp.departure);
                        root.showSelectedLocation();
                    }
                }
            }
            NumericalEdit {
                label: qsTr("Cruise speed:")
                unitsMode: Units.Speed
                quantity: fp.cruiseSpeed
                onCommit: fp.cruiseSpeed = newValue
            }
            NumericalEdit {
                label: qsTr("Cruise altitude:")
                unitsMode: Units.AltitudeIncludingMeters
                quantity: fp.cruiseAltitude
                onCommit: fp.cruiseAltitude = newValue
            }
            Row {
                spacing: Style.margin
                StyledText { text: qsTr("Route"); width: Style.strutSize * 2.6 }
                Rectangle {
                    width: page.width - Style.strutSize * 3 - Style.margin
                    height: Style.strutSize * 1.2
                    border.color: routeText.activeFocus ? Style.frameColor : Style.minorFrameColor
                    TextEdit {
                        id: routeText
                        objectName: "flight-plan-route"
                        anchors { fill: parent; margins: Style.margin / 2 }
                        font.pixelSize: Style.baseFontPixelSize
                        wrapMode: TextEdit.WordWrap
                        enabled: fp.departure.valid && fp.destination.valid
                        // Tab leaves the route (the text holds no tabs).
                        Keys.onTabPressed: enableSwitch.forceActiveFocus()
                        onEditingFinished: {
                            if (text.trim() === "" || text === fp.icaoRoute)
                                return;
                            var ok = fp.tryParseRoute(text);
                            console.info("flight-plan page: route " + (ok ? "taken: " + fp.legs.numLegs + " legs" : "refused"));
                        }
                    }
                }
            }
            Row {
                spacing: Style.margin
                Button {
                    text: qsTr("Generate route")
                    onClicked: {
                        if (fp.tryGenerateRoute())
                            routeText.text = fp.icaoRoute;
                    }
                }
                Button {
                    text: qsTr("View route")
                    enabled: fp.legs.numLegs > 0
                    onClicked: root.showLeg(0)
                }
                Button {
                    text: qsTr("Clear route")
                    onClicked: {
                        fp.clearRoute();
                        routeText.text = "";
                    }
                }
            }

            Row {
                spacing: Style.margin
                StyledText { text: qsTr("Using"); anchors.verticalCenter: parent.verticalCenter }
                // Shown for the route's kind; the generator follows the high-level airways.
                QQC2.ComboBox {
                    width: Style.strutSize * 4.5
                    model: [qsTr("High-level (Jet) airways"), qsTr("Low-level (Victor) airways"), qsTr("High- & low-level airways")]
                }
            }

            // The legs, one row each.
            Repeater {
                model: fp.legs
                delegate: Rectangle {
                    width: page.width
                    height: legText.height + Style.margin
                    color: (model.index % 2) ? "white" : "#dfdfdf"
                    StyledText {
                        id: legText
                        x: Style.margin
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - Style.strutSize * 3
                        elide: Text.ElideRight
                        text: {
                            var parts = [model.label];
                            if (model.via)
                                parts.push(qsTr("via %1").arg(model.via));
                            if (model.wpType === "navaid" && model.toName) {
                                var freq = model.frequency.isValid() ? " (" + model.frequency.toString() + ")" : "";
                                parts.push(model.toName + freq);
                            }
                            if (model.altitudeType === 1)
                                parts.push(qsTr("at %1'").arg(model.altitudeFt));
                            else if (model.altitudeType === 2)
                                parts.push(qsTr("above %1'").arg(model.altitudeFt));
                            else if (model.altitudeType === 3)
                                parts.push(qsTr("below %1'").arg(model.altitudeFt));
                            return parts.join("  ");
                        }
                    }
                    StyledText {
                        anchors { right: parent.right; rightMargin: Style.margin; verticalCenter: parent.verticalCenter }
                        visible: model.index > 0
                        text: model.track.toString() + "   " + model.distance.toString()
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.showLeg(model.index)
                    }
                }
            }

            AirportEntry {
                id: destinationEntry
                objectName: "flight-plan-destination"
                label: qsTr("Destination airport:")
                airport: fp.destination
                KeyNavigation.tab: routeText
                onPickAirport: {
                    fp.destination = root.airportFor(guid);
                    console.info("flight-plan page: destination " + fp.destination.ident);
                }
                onClickedName: { root.detailAirport = fp.destination; root.detail = 1; }
            }
            Row {
                spacing: Style.margin
                StyledText { text: qsTr("Estimated enroute time:"); anchors.verticalCenter: parent.verticalCenter; width: Style.strutSize * 2.6 }
                Rectangle {
                    width: Style.strutSize; height: Style.strutSize * 0.6
                    border.color: Style.minorFrameColor
                    TextInput {
                        id: hoursField
                        anchors { fill: parent; margins: Style.margin / 2 }
                        verticalAlignment: TextInput.AlignVCenter
                        font.pixelSize: Style.baseFontPixelSize
                        validator: IntValidator { bottom: 0; top: 99 }
                        text: Math.floor(fp.estimatedDurationMinutes / 60)
                        onEditingFinished: fp.estimatedDurationMinutes = parseInt(text) * 60 + parseInt(minutesField.text)
                    }
                }
                StyledText { text: qsTr("hours"); anchors.verticalCenter: parent.verticalCenter }
                Rectangle {
                    width: Style.strutSize; height: Style.strutSize * 0.6
                    border.color: Style.minorFrameColor
                    TextInput {
                        id: minutesField
                        anchors { fill: parent; margins: Style.margin / 2 }
                        verticalAlignment: TextInput.AlignVCenter
                        font.pixelSize: Style.baseFontPixelSize
                        validator: IntValidator { bottom: 0; top: 59 }
                        text: fp.estimatedDurationMinutes % 60
                        onEditingFinished: fp.estimatedDurationMinutes = parseInt(hoursField.text) * 60 + parseInt(text)
                    }
                }
                StyledText { text: qsTr("minutes"); anchors.verticalCenter: parent.verticalCenter }
            }
            StyledText { text: qsTr("Total distance: %1").arg(fp.totalDistanceNm.toString()) }
            AirportEntry {
                id: alternateEntry
                label: qsTr("Alternate airport:")
                airport: fp.alternate
                onPickAirport: fp.alternate = root.airportFor(guid)
                onClickedName: { root.detailAirport = fp.alternate; root.detail = 1; }
            }

            StyledText { text: qsTr("Additional information"); font.pixelSize: Style.subHeadingFontPixelSize }
            Row {
                spacing: Style.margin
                StyledText { text: qsTr("Remarks"); width: Style.strutSize * 2.6 }
                Rectangle {
                    width: page.width - Style.strutSize * 3 - Style.margin
                    height: Style.strutSize * 1.2
                    border.color: remarksText.activeFocus ? Style.frameColor : Style.minorFrameColor
                    TextEdit {
                        id: remarksText
                        anchors { fill: parent; margins: Style.margin / 2 }
                        font.pixelSize: Style.baseFontPixelSize
                        wrapMode: TextEdit.WordWrap
                        text: fp.remarks
                        onEditingFinished: fp.remarks = text
                    }
                }
            }
        }
    }

    // The detail views over the page: an airport's diagram, or the route with its legs.
    Item {
        anchors.fill: parent
        visible: root.detail !== 0

        AirportDiagram {
            anchors.fill: parent
            visible: root.detail === 1
            airport: root.detail === 1 && root.detailAirport && root.detailAirport.valid ? root.detailAirport.guid : -1
            approachExtensionEnabled: false
        }
        RouteDiagram {
            id: routeDiagram
            objectName: "flight-plan-route-diagram"
            anchors.fill: parent
            visible: root.detail === 2
            flightplan: root.fp
        }
        Row {
            x: Style.margin
            y: Style.margin
            spacing: Style.margin
            Button { text: qsTr("Back"); onClicked: root.detail = 0 }
            Button {
                visible: root.detail === 2
                text: qsTr("Previous Leg")
                enabled: routeDiagram.activeLegIndex > 0
                onClicked: routeDiagram.activeLegIndex = routeDiagram.activeLegIndex - 1
            }
            Button {
                visible: root.detail === 2
                text: qsTr("Next Leg")
                enabled: routeDiagram.activeLegIndex < routeDiagram.numLegs - 1
                onClicked: routeDiagram.activeLegIndex = routeDiagram.activeLegIndex + 1
            }
        }
    }
}
