import QtQuick 2.4
import Aerovane 1.0
import "."

// Find an airport, navaid or fix by its ident or name, and see the map around it: the exact
// ident when there is one, else the first result. Clicking a result also makes it the start
// location. Once an airport is the start, the results and the map step aside for the
// airport's own diagram until the next search.
Column {
    id: root
    spacing: Style.margin

    // The results and the map of a search are on show (a search ran and no airport was
    // picked from it since).
    property bool browsing: false
    readonly property bool showsResults: browsing || !_location.isAirportLocation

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
        if (picked.isAirportType)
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
                    root.browsing = true;
                    search.setSearch(text);
                }
            }
        }
        StyledText {
            anchors.verticalCenter: parent.verticalCenter
            text: search.isSearchActive ? qsTr("Searching...") : ""
        }
    }

    Repeater {
        model: root.showsResults ? search : null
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
        visible: root.showsResults
    }
}
