import QtQuick 2.9
import Aerovane 1.0
import "."

// An airport picked by its ICAO ident: typing searches airports (after a short pause, from two
// characters), an exact ident is picked at once, Return picks the first result, and a click on
// a row of the list under the field picks that one. The picked airport's name stands beside
// the field.
FocusScope {
    id: root
    property string label: ""
    // The airport shown (a Positioned, possibly empty).
    property var airport: null
    property alias field: input
    signal pickAirport(var guid)
    signal clickedName()

    implicitWidth: row.width
    implicitHeight: row.height
    readonly property bool haveAirport: airport !== null && airport.valid

    property bool pickFirstWhenDone: false

    function pick(guid) {
        pickFirstWhenDone = false;
        searchTimer.stop();
        search.clear();
        root.pickAirport(guid);
        input.text = root.haveAirport ? root.airport.ident : "";
    }

    // Return: the first result, once the search for the text has run.
    function pickFirst() {
        if (search.numResults > 0 && !search.isSearchActive) {
            pick(search.guidAtIndex(0));
            return;
        }
        pickFirstWhenDone = true;
        searchTimer.stop();
        runSearch();
    }

    function runSearch() {
        if (input.text.length >= 2)
            search.setSearch(input.text, _launcher.aircraftType);
    }

    onAirportChanged: if (!input.activeFocus) input.text = haveAirport ? airport.ident : ""
    Component.onCompleted: input.text = haveAirport ? airport.ident : ""

    NavaidSearch {
        id: search
        airportsOnly: true
        maxResults: 20
        onSearchComplete: {
            if (exactMatch !== 0)
                root.pick(exactMatch);
            else if (root.pickFirstWhenDone && numResults > 0)
                root.pick(guidAtIndex(0));
            root.pickFirstWhenDone = false;
        }
    }

    Timer {
        id: searchTimer
        interval: 400
        onTriggered: root.runSearch()
    }

    Row {
        id: row
        spacing: Style.margin
        StyledText {
            text: root.label
            anchors.verticalCenter: parent.verticalCenter
            width: Style.strutSize * 2.6
        }
        Rectangle {
            width: metrics.width + Style.margin * 2
            height: Style.strutSize * 0.6
            border.color: input.activeFocus ? Style.frameColor : Style.minorFrameColor
            TextMetrics { id: metrics; text: "XXXXXX"; font.pixelSize: Style.baseFontPixelSize }
            TextInput {
                id: input
                focus: true
                anchors { fill: parent; margins: Style.margin / 2 }
                verticalAlignment: TextInput.AlignVCenter
                font.pixelSize: Style.baseFontPixelSize
                font.capitalization: Font.AllUppercase
                clip: true
                Text {
                    anchors.fill: parent
                    verticalAlignment: Text.AlignVCenter
                    visible: input.text.length === 0 && !input.activeFocus
                    text: "KSFO"
                    color: Style.disabledTextColor
                    font.pixelSize: Style.baseFontPixelSize
                }
                onTextEdited: searchTimer.restart()
                Keys.onReturnPressed: root.pickFirst()
                Keys.onEnterPressed: root.pickFirst()
                onActiveFocusChanged: {
                    if (activeFocus) {
                        selectAll();
                        return;
                    }
                    searchTimer.stop();
                    search.clear();
                    text = root.haveAirport ? root.airport.ident : "";
                }
            }
        }
        StyledText {
            anchors.verticalCenter: parent.verticalCenter
            text: root.haveAirport ? root.airport.name : ""
            hover: nameMouse.containsMouse
            MouseArea {
                id: nameMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.clickedName()
            }
        }
    }

    // The results under the field while it has focus.
    Rectangle {
        z: 10
        visible: input.activeFocus && search.numResults > 0
        x: Style.strutSize * 2.6 + Style.margin
        y: row.height
        width: Style.strutSize * 6
        height: results.height + Style.margin
        color: "white"
        border.color: Style.frameColor
        Column {
            id: results
            x: Style.margin / 2
            y: Style.margin / 2
            Repeater {
                model: search
                delegate: StyledText {
                    text: model.ident + " - " + model.name
                    hover: resultMouse.containsMouse
                    MouseArea {
                        id: resultMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.pick(model.guid)
                    }
                }
            }
        }
    }
}
