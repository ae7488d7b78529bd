import QtQuick 2.4
import Aerovane 1.0
import "."

// Find an airport, navaid or fix by its ident or name, and see the map around it: the exact
// ident when there is one, else the first result; a latitude and longitude typed in
// ("53.4,-3.4", "18.4S, 87.23W") is the start at once; or list the carriers of the AI scenarios.
// Clicking a result also makes it the start location. Once a start is chosen, the results and
// the map step aside for the start's own view until the next search.
Column {
    id: root
    spacing: Style.margin

    // The results and the map of a search are on show (a search ran, or the carriers were
    // listed, and nothing was picked since).
    property bool browsing: false
    // The carriers are listed instead of the search's results.
    property bool carriers: false
    readonly property bool startChosen: _location.isAirportLocation || _location.isCarrier || _location.isBaseLatLon
                                        || _location.base.valid
    readonly property bool showsResults: browsing || !startChosen

    function tellPlace() {
        if (!searchField.visible)
            return;
        var at = searchField.mapToItem(null, 20, searchField.height / 2);
        console.info("launcher location search: field at " + Math.round(at.x) + "," + Math.round(at.y));
    }

    function show(guid) {
        map.guid = guid;
        console.info("launcher map: centred on " + map.ident);
    }

    Positioned { id: picked }

    function pick(guid) {
        show(guid);
        picked.guid = guid;
        _location.setBaseLocation(picked);
        _location.addToRecent(picked);
        browsing = false;
    }

    function pickCarrier(name) {
        _location.carrier = name;
        carriers = false;
        browsing = false;
    }

    NavaidSearch {
        id: search
        maxResults: 8
        onSearchComplete: {
            console.info("launcher location search: " + numResults + " results for " + searchField.text);
            if (exactMatch !== 0)
                root.show(exactMatch);
            else if (numResults > 0)
                root.show(guidAtIndex(0));
        }
    }

    Row {
        spacing: Style.margin
        StyledText { text: qsTr("Search:"); anchors.verticalCenter: parent.verticalCenter }
        Rectangle {
            width: Style.strutSize * 5
            height: Style.strutSize * 0.6
            border.color: Style.frameColor
            TextInput {
                id: searchField
                objectName: "location-search"
                anchors { fill: parent; margins: Style.margin / 2 }
                font.pixelSize: Style.baseFontPixelSize
                clip: true
                onAccepted: {
                    root.carriers = false;
                    // A latitude and longitude is the start itself: no search runs.
                    var geod = _location.parseStringAsGeod(text);
                    if (geod.valid) {
                        _location.baseGeod = geod;
                        root.browsing = false;
                        console.info("launcher location search: the position " + text.trim());
                        return;
                    }
                    root.browsing = true;
                    search.setSearch(text);
                }
                // Where the field is, once laid out (for the process tests).
                Timer { id: placeTimer; interval: 0; onTriggered: root.tellPlace() }
                onVisibleChanged: placeTimer.restart()
                Component.onCompleted: placeTimer.restart()
            }
        }
        Button {
            objectName: "location-carriers"
            text: root.carriers && root.showsResults ? qsTr("Search results") : qsTr("Carriers")
            anchors.verticalCenter: parent.verticalCenter
            onClicked: {
                root.carriers = !(root.carriers && root.showsResults);
                root.browsing = true;
            }
        }
        StyledText {
            anchors.verticalCenter: parent.verticalCenter
            text: search.isSearchActive ? qsTr("Searching...") : ""
        }
    }

    Repeater {
        model: root.showsResults && root.carriers ? _location.carriersModel : null
        delegate: StyledText {
            text: model.ident + "  " + model.name
            hover: carrierMouse.containsMouse
            MouseArea {
                id: carrierMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.pickCarrier(model.name)
            }
        }
    }

    Repeater {
        model: root.showsResults && !root.carriers ? search : null
        delegate: StyledText {
            text: model.ident + "  " + model.name
            hover: rowMouse.containsMouse
            MouseArea {
                id: rowMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.pick(model.guid)
            }
        }
    }

    LocationMap {
        id: map
        objectName: "location-map"
        width: root.width
        height: 260
        visible: root.showsResults && !root.carriers
    }
}
