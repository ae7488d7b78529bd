import QtQuick 2.4
import Aerovane 1.0
import Aerovane.Launcher 1.0
import "."

// The start page: a picture of the aircraft behind a panel that sums up the flight (aircraft,
// state, location, flight plan, settings) and offers the recent aircraft and locations.
Item {
    id: root
    GettingStartedScope.controller: tips.controller
    signal showSelectedAircraft()
    signal showSelectedLocation()
    signal showFlightPlan()

    readonly property var info: _launcher.selectedAircraftInfo
    readonly property var flightPlan: _launcher.flightPlan !== undefined ? _launcher.flightPlan : null
    readonly property string fromArguments: qsTr("<i>set from user arguments (in Settings)</i>")

    // ---- The pictures: the aircraft's previews, else the simulator's own ------------------
    Rectangle {
        anchors.fill: parent
        color: "#7f7f7f"
    }
    Item {
        id: background
        anchors.fill: parent
        clip: true
        property var urls: []
        property int index: 0
        function refresh() {
            var previews = root.info.previews;
            urls = previews && previews.length > 0 ? previews : _launcher.defaultSplashUrls();
            index = urls.length > 0 ? Math.floor(Math.random() * urls.length) : 0;
        }
        Component.onCompleted: refresh()
        Connections {
            target: _launcher
            function onSelectedAircraftChanged() { background.refresh(); }
        }
        Connections {
            target: root.info
            function onInfoChanged() { background.refresh(); }
        }
        Timer {
            interval: 8000
            repeat: true
            running: background.urls.length > 1
            onTriggered: background.index = (background.index + 1) % background.urls.length
        }
        AircraftPreviewPicture {
            id: picture
            // Scaled to cover the page, centred.
            readonly property real coverScale: implicitWidth > 0 && implicitHeight > 0
                ? Math.max(background.width / implicitWidth, background.height / implicitHeight) : 1
            visible: background.urls.length > 0
            anchors.centerIn: parent
            width: implicitWidth * coverScale
            height: implicitHeight * coverScale
            imageUrl: background.urls.length > 0 ? background.urls[background.index % background.urls.length] : ""
            // Where the picture shows, above the panel, in the log.
            onSourceSizeChanged: {
                if (sourceSize.width <= 0)
                    return;
                var centre = background.mapToItem(null, background.width / 2, panel.y / 2);
                console.info("launcher preview shown: " + imageUrl + " " + sourceSize.width + "x" + sourceSize.height
                             + " (centre at " + Math.round(centre.x) + "," + Math.round(centre.y) + ")");
            }
        }
    }

    // ---- The summary ----------------------------------------------------------------------
    Rectangle {
        id: panel
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: Style.strutSize }
        height: grid.height + Style.margin * 2
        color: "transparent"
        border.color: Style.frameColor
        Rectangle {
            anchors { fill: parent; margins: 1 }
            color: "white"
            opacity: Style.panelOpacity
        }

        Grid {
            id: grid
            x: Style.margin
            y: Style.margin
            columns: 3
            columnSpacing: Style.margin
            rowSpacing: Style.margin
            readonly property int labelWidth: 100
            readonly property int buttonWidth: Style.strutSize
            readonly property int valueWidth: panel.width - labelWidth - buttonWidth - Style.margin * 4

            // Aircraft
            SummaryLabel { text: qsTr("Aircraft:") }
            StyledText {
                objectName: "summary-aircraft"
                width: grid.valueWidth
                font.pixelSize: Style.headingFontPixelSize
                elide: Text.ElideRight
                readonly property bool named: !_launcher.skipAircraftFromArgs && root.info.name !== ""
                text: _launcher.skipAircraftFromArgs ? root.fromArguments
                    : (named ? root.info.name : qsTr("No aircraft selected"))
                hover: named && aircraftMouse.containsMouse
                MouseArea {
                    id: aircraftMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: parent.named
                    onClicked: root.showSelectedAircraft()
                }
            }
            HistoryButton {
                id: aircraftHistoryButton
                objectName: "summary-recent-aircraft"
                enabled: !_launcher.aircraftHistory.isEmpty && !_launcher.skipAircraftFromArgs
                onClicked: root.openMenu(aircraftMenu, aircraftHistoryButton)
                onEnabledChanged: Qt.callLater(stateChoice.report)
                GettingStartedTip {
                    tipId: "aircraftHistoryTip"
                    nextTip: "locationHistoryTip"
                    anchors { right: parent.horizontalCenter; bottom: parent.top }
                    arrow: GettingStartedTip.BottomRight
                    text: qsTr("Access recently used aircraft.")
                }
            }

            // The aircraft's thumbnail and description
            Item { width: grid.labelWidth; height: 1; visible: thumbnailRow.visible }
            Flow {
                id: thumbnailRow
                visible: !_launcher.skipAircraftFromArgs
                width: grid.valueWidth
                spacing: Style.margin
                ThumbnailImage {
                    aircraftUri: _launcher.selectedAircraft
                    maximumSize: Qt.size(172, 128)
                    width: 172
                    height: 128
                }
                StyledText {
                    width: grid.valueWidth - 172 - Style.margin >= Style.strutSize * 3 ? grid.valueWidth - 172 - Style.margin
                                                                                       : grid.valueWidth
                    text: root.info.description
                    wrapMode: Text.WordWrap
                    maximumLineCount: 5
                    elide: Text.ElideRight
                }
            }
            Item { width: grid.buttonWidth; height: 1; visible: thumbnailRow.visible }

            // The start state: the aircraft's default or one of its own.
            SummaryLabel {
                text: qsTr("State:")
                visible: stateChoice.shown
                GettingStartedTip {
                    id: stateTip
                    standalone: true
                    tipId: "aircraftStateTip"
                    anchors { left: parent.right; leftMargin: 240 + Style.margin * 2; verticalCenter: parent.verticalCenter }
                    arrow: GettingStartedTip.LeftCenter
                    text: qsTr("Choose the starting condition of the aircraft")
                }
            }
            Column {
                id: stateChoice
                objectName: "summary-state"
                readonly property bool shown: root.info.hasStates && !_launcher.skipAircraftFromArgs
                property var tags: []
                visible: shown
                spacing: 2
                function refresh() {
                    var model = root.info.statesModel, out = [];
                    if (shown)
                        for (var i = 0; i < model.rowCount(); ++i)
                            out.push(model.tagForState(i));
                    tags = out;
                }
                onShownChanged: {
                    refresh();
                    if (shown)
                        stateTip.showOneShot();
                }
                Component.onCompleted: refresh()
                Connections {
                    target: root.info
                    function onInfoChanged() { stateChoice.refresh(); }
                }
                // Where each state's row is in the window, in the log, whenever the panel moves.
                function report() {
                    stateChoice.forceLayout();
                    grid.forceLayout();
                    var out = [];
                    for (var i = 0; i < children.length; ++i) {
                        var row = children[i];
                        if (row.objectName !== "state-entry" || !shown)
                            continue;
                        var p = row.mapToItem(null, row.width / 2, row.height / 2);
                        out.push((row.tag === "" ? "(default)" : row.tag) + " at " + Math.round(p.x) + "," + Math.round(p.y));
                    }
                    if (out.length > 0)
                        console.info("launcher summary states: " + out.join(", "));
                    root.reportButtons();
                }
                onTagsChanged: Qt.callLater(report)
                Connections {
                    target: panel
                    function onYChanged() { Qt.callLater(stateChoice.report); }
                }
                Repeater {
                    model: [""].concat(stateChoice.tags)
                    delegate: Rectangle {
                        readonly property bool chosen: _launcher.selectedAircraftState === modelData
                        width: 240
                        height: Style.baseFontPixelSize + 2 * Style.margin
                        color: chosen ? Style.themeColor : "transparent"
                        StyledText {
                            anchors { left: parent.left; leftMargin: Style.margin; verticalCenter: parent.verticalCenter }
                            text: modelData === "" ? qsTr("Default state")
                                : root.info.statesModel.data(root.info.statesModel.index(
                                      root.info.statesModel.indexForTag(modelData), 0), 0)
                            color: parent.chosen ? "white" : Style.baseTextColor
                        }
                        MouseArea { anchors.fill: parent; onClicked: _launcher.selectedAircraftState = modelData }
                        objectName: "state-entry"
                        readonly property string tag: modelData
                    }
                }
                StyledText {
                    width: grid.valueWidth
                    text: stateChoice.shown ? root.info.statesModel.descriptionForState(
                              root.info.statesModel.indexForTag(_launcher.selectedAircraftState)) : ""
                    visible: text !== ""
                    wrapMode: Text.WordWrap
                    maximumLineCount: 5
                    elide: Text.ElideRight
                }
            }
            Item { width: grid.buttonWidth; height: 1; visible: stateChoice.shown }

            // Location
            SummaryLabel { text: qsTr("Location:") }
            StyledText {
                objectName: "summary-location"
                width: grid.valueWidth
                font.pixelSize: Style.headingFontPixelSize
                elide: Text.ElideRight
                text: _location.skipFromArgs ? root.fromArguments : _launcher.location.description
                hover: !_location.skipFromArgs && locationMouse.containsMouse
                MouseArea {
                    id: locationMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: !_location.skipFromArgs
                    onClicked: root.showSelectedLocation()
                }
                GettingStartedTip {
                    tipId: "currentLocationTextTip"
                    anchors { left: parent.left; leftMargin: Style.strutSize; top: parent.bottom }
                    arrow: GettingStartedTip.TopLeft
                    text: qsTr("Click to view and change the current location.")
                }
            }
            HistoryButton {
                id: locationHistoryButton
                objectName: "summary-recent-locations"
                enabled: !_launcher.locationHistory.isEmpty && !_location.skipFromArgs
                onClicked: root.openMenu(locationMenu, locationHistoryButton)
                onEnabledChanged: Qt.callLater(stateChoice.report)
                GettingStartedTip {
                    tipId: "locationHistoryTip"
                    anchors { right: parent.horizontalCenter; bottom: parent.top }
                    arrow: GettingStartedTip.BottomRight
                    text: qsTr("Access recently used locations")
                }
            }

            // Flight plan
            SummaryLabel { text: qsTr("Flight Plan:"); visible: flightPlanText.visible }
            StyledText {
                id: flightPlanText
                objectName: "summary-flight-plan"
                visible: root.flightPlan !== null && root.flightPlan.enabled === true
                width: grid.valueWidth
                font.pixelSize: Style.headingFontPixelSize
                elide: Text.ElideRight
                text: visible ? root.flightPlan.description : ""
                hover: planMouse.containsMouse
                MouseArea { id: planMouse; anchors.fill: parent; hoverEnabled: true; onClicked: root.showFlightPlan() }
            }
            Item { width: grid.buttonWidth; height: 1; visible: flightPlanText.visible }

            // Settings
            SummaryLabel { text: qsTr("Settings:"); visible: settingsText.visible }
            StyledText {
                id: settingsText
                objectName: "summary-settings"
                visible: !_launcher.inAppMode
                width: grid.valueWidth
                text: _launcher.combinedSummary.join(", ")
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Item { width: grid.buttonWidth; height: 1; visible: settingsText.visible }
        }
    }

    // What the panel says and where its history buttons are, in the log as they change.
    readonly property string shownText: (_launcher.skipAircraftFromArgs ? "(from arguments)" : root.info.name)
        + " | state " + (!stateChoice.shown ? "" : _launcher.selectedAircraftState === "" ? qsTr("Default state")
              : root.info.statesModel.data(root.info.statesModel.index(
                    root.info.statesModel.indexForTag(_launcher.selectedAircraftState), 0), 0))
        + " | location " + (_location.skipFromArgs ? "(from arguments)" : _launcher.location.description)
    onShownTextChanged: console.info("launcher summary shows: " + shownText)
    function reportButtons() {
        var out = [];
        var buttons = [["aircraft", aircraftHistoryButton], ["locations", locationHistoryButton]];
        for (var i = 0; i < buttons.length; ++i) {
            var b = buttons[i][1], p = b.mapToItem(null, b.width / 2, b.height / 2);
            out.push(buttons[i][0] + " at " + Math.round(p.x) + "," + Math.round(p.y) + (b.enabled ? " enabled" : " disabled"));
        }
        console.info("launcher summary buttons: " + out.join(", "));
    }
    Component.onCompleted: Qt.callLater(stateChoice.report)

    // ---- The recent aircraft and locations --------------------------------------------------
    function openMenu(menu, button) {
        var p = button.mapToItem(root, 0, 0);
        menu.show();
        menu.x = Math.max(Style.margin, p.x + button.width - menu.width);
        menu.y = Math.max(Style.margin, p.y - menu.height);
        var entries = [];
        for (var i = 0; i < menu.items.length; ++i) {
            var item = menu.items[i];
            if (item.objectName === "history-entry") {
                var c = item.mapToItem(null, item.width / 2, item.height / 2);
                entries.push(Math.round(c.x) + "," + Math.round(c.y));
            }
        }
        console.info("launcher summary menu: " + entries.join(" "));
    }
    Menu {
        id: aircraftMenu
        z: 100
        items: [
            Repeater {
                model: _launcher.aircraftHistory
                delegate: MenuItem {
                    objectName: "history-entry"
                    text: model.display
                    onTriggered: {
                        aircraftMenu.close();
                        _launcher.selectedAircraft = _launcher.aircraftHistory.uriAt(index);
                    }
                }
            }
        ]
    }
    Menu {
        id: locationMenu
        z: 100
        items: [
            Repeater {
                model: _launcher.locationHistory
                delegate: MenuItem {
                    objectName: "history-entry"
                    text: model.display
                    onTriggered: {
                        locationMenu.close();
                        _launcher.restoreLocation(_launcher.locationHistory.locationAt(index));
                    }
                }
            }
        ]
    }

    GettingStartedTipLayer {
        id: tips
        z: 200
        anchors.fill: parent
        scopeId: "summary"
    }
}
