import QtQuick 2.4
import Aerovane 1.0
import "."

// Find an airport, navaid or fix by its ident or name, and see the map around it: the exact
// ident when there is one, else the first result; a latitude and longitude typed in
// ("53.4,-3.4", "18.4S, 87.23W") is the start at once; or list the carriers of the AI scenarios.
// An empty search lists the history instead: the default and tutorial airports, then the
// places picked here before, newest first. Clicking a row also makes it the start location
// and puts it first in the history. Once a start is chosen, the rows and the map step aside
// for the start's own view until the next search.
Column {
    id: root
    spacing: Style.margin

    // The results and the map of a search are on show (a search ran, or the carriers were
    // listed, and nothing was picked since).
    property bool browsing: false
    // The carriers are listed instead of the search's results.
    property bool carriers: false
    // The rows are the history, not a search's results.
    property bool history: false
    // The text of the last search run here, and whether it finished, for the no-results line.
    property string lastSearch: ""
    property bool searchDone: false
    readonly property var search: _location.searchModel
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
    Positioned { id: listed }

    function pick(guid) {
        show(guid);
        picked.guid = guid;
        _location.setBaseLocation(picked);
        _location.addToRecent(picked);
        if (picked.isAirportType)
            _location.useActiveRunway = true;
        browsing = false;
    }

    function showHistory() {
        carriers = false;
        history = true;
        browsing = true;
        _location.showHistoryInSearchModel();
        var idents = [];
        for (var i = 0; i < search.numResults; ++i) {
            listed.guid = search.guidAtIndex(i);
            idents.push(listed.ident);
        }
        console.info("launcher location search: history of " + idents.length + ": " + idents.join(" "));
        if (search.numResults > 0)
            show(search.guidAtIndex(0));
        rowsTimer.restart();
    }

    // The rows and where they are, once laid out (for the process tests).
    function tellRows() {
        root.forceLayout();
        var rows = [];
        for (var i = 0; i < resultRows.count; ++i) {
            var row = resultRows.itemAt(i);
            var at = row.mapToItem(null, 10, row.height / 2);
            rows.push(row.text.replace("\n", " / ") + " at " + Math.round(at.x) + "," + Math.round(at.y));
        }
        console.info("launcher location search: rows (" + rows.length + "): " + rows.join("; "));
    }
    Timer { id: rowsTimer; interval: 0; onTriggered: if (root.showsResults) root.tellRows() }

    // A row's text: a fix by its ident, a VOR with its frequency, a carrier with what it is.
    function rowText(row) {
        if (row.type === Positioned.Fix)
            return row.ident;
        if (row.type === Positioned.VOR)
            return qsTr("%1 - %2 (%3 MHz)").arg(row.ident).arg(row.name).arg((row.frequency / 100).toFixed(3));
        return qsTr("%1 - %2").arg(row.ident).arg(row.name);
    }

    Component.onCompleted: {
        search.maxResults = 8;
        // With no start to show, the page opens on the history.
        if (!startChosen)
            showHistory();
    }

    function pickCarrier(name) {
        _location.carrier = name;
        carriers = false;
        browsing = false;
    }

    Connections {
        target: root.search
        function onSearchComplete() {
            if (root.history)
                return;
            root.searchDone = true;
            console.info("launcher location search: " + search.numResults + " results for " + root.lastSearch);
            if (search.exactMatch !== 0)
                root.show(search.exactMatch);
            else if (search.numResults > 0)
                root.show(search.guidAtIndex(0));
            rowsTimer.restart();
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
                    if (text.trim() === "") {
                        root.showHistory();
                        return;
                    }
                    root.history = false;
                    root.searchDone = false;
                    root.lastSearch = text.trim();
                    root.browsing = true;
                    search.setSearch(root.lastSearch, _launcher.aircraftType);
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
            GettingStartedTip {
                tipId: "locationCarriersList"
                anchors { right: parent.right; top: parent.bottom }
                arrow: GettingStartedTip.TopRight
                text: qsTr("View available aircraft carriers to start at.")
            }
        }
        StyledText {
            objectName: "location-search-state"
            anchors.verticalCenter: parent.verticalCenter
            text: search.isSearchActive ? qsTr("Searching")
                  : (root.showsResults && !root.carriers && !root.history && root.searchDone && search.numResults === 0
                     ? qsTr("No results for found search '%1'").arg(root.lastSearch) : "")
            onTextChanged: if (text !== "") console.info("launcher location search: " + text)
            // A bar running under the text while the search runs.
            Item {
                id: spinner
                visible: search.isSearchActive
                anchors { left: parent.left; right: parent.right; top: parent.bottom }
                height: 4
                clip: true
                Rectangle {
                    width: parent.width / 4
                    height: parent.height
                    color: Style.themeColor
                    NumberAnimation on x {
                        running: spinner.visible
                        from: 0
                        to: spinner.width - spinner.width / 4
                        duration: 1200
                        loops: Animation.Infinite
                    }
                }
            }
        }
    }

    Repeater {
        model: root.showsResults && root.carriers ? _location.carriersModel : null
        delegate: StyledText {
            text: model.description ? qsTr("%1 - %2\n%3").arg(model.ident).arg(model.name).arg(model.description)
                                    : qsTr("%1 - %2").arg(model.ident).arg(model.name)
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
        id: resultRows
        model: root.showsResults && !root.carriers ? search : null
        delegate: StyledText {
            text: root.rowText(model)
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
