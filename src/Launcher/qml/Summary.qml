import QtQuick 2.4
import Aerovane 1.0
import Aerovane.Launcher 1.0
import "."

// What the flight will be: the aircraft and where it starts.
Item {
    id: root
    GettingStartedScope.controller: tips.controller
    signal showSelectedAircraft()
    signal showSelectedLocation()

    Column {
        anchors { fill: parent; margins: Style.strutSize }
        spacing: Style.margin * 2

        HeaderBox { text: qsTr("Aerovane %1").arg(_launcher.versionString) }
        StyledText {
            objectName: "summary-aircraft"
            text: qsTr("Aircraft: %1").arg(_launcher.selectedAircraftInfo.name)
            font.pixelSize: Style.subHeadingFontPixelSize
            hover: aircraftMouse.containsMouse
            MouseArea { id: aircraftMouse; anchors.fill: parent; hoverEnabled: true; onClicked: root.showSelectedAircraft() }
        }
        Row {
            spacing: Style.margin
            visible: !_launcher.skipAircraftFromArgs
            ThumbnailImage {
                aircraftUri: _launcher.selectedAircraft
                maximumSize: Qt.size(172, 128)
                width: 172
                height: 128
            }
            StyledText {
                width: root.width - 172 - 3 * Style.strutSize
                text: _launcher.selectedAircraftInfo.description
                wrapMode: Text.WordWrap
                maximumLineCount: 5
                elide: Text.ElideRight
            }
        }
        // The aircraft's previews, one at a time; the arrows step through them.
        Item {
            id: previews
            objectName: "summary-previews"
            property var urls: _launcher.selectedAircraftInfo.previews
            property int current: 0
            visible: urls.length > 0 && !_launcher.skipAircraftFromArgs
            width: Math.min(root.width - 2 * Style.strutSize, 480)
            height: preview.aspectRatio > 0 ? width / preview.aspectRatio : width * 9 / 16
            function show() {
                preview.clear();
                if (urls.length > 0)
                    preview.imageUrl = urls[Math.min(current, urls.length - 1)];
            }
            onUrlsChanged: { current = 0; show(); }
            Component.onCompleted: show()

            PreviewImage {
                id: preview
                anchors.fill: parent
                onSourceSizeChanged: {
                    if (sourceSize.width <= 0)
                        return;
                    var centre = mapToItem(null, width / 2, height / 2);
                    console.info("launcher preview shown: " + imageUrl + " " + sourceSize.width + "x" + sourceSize.height
                                 + " (centre at " + Math.round(centre.x) + "," + Math.round(centre.y) + ")");
                }
            }
            Rectangle { anchors.fill: parent; color: "transparent"; border.color: "#9f9f9f" }
            StyledText {
                anchors.centerIn: parent
                visible: preview.isLoading
                text: qsTr("Loading preview…")
            }
            Repeater {
                model: previews.urls.length > 1 ? [-1, 1] : []
                delegate: StyledText {
                    anchors { verticalCenter: parent.verticalCenter; left: modelData < 0 ? parent.left : undefined
                              right: modelData > 0 ? parent.right : undefined; margins: Style.margin }
                    text: modelData < 0 ? "\u25C0" : "\u25B6"
                    color: "white"
                    font.pixelSize: Style.subHeadingFontPixelSize * 2
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            var n = previews.urls.length;
                            previews.current = (previews.current + modelData + n) % n;
                            preview.imageUrl = previews.urls[previews.current];
                        }
                    }
                }
            }
        }
        // The start state: the aircraft's default or one of its own.
        Column {
            id: stateChoice
            objectName: "summary-state"
            property var info: _launcher.selectedAircraftInfo
            property bool shown: info.hasStates && !_launcher.skipAircraftFromArgs
            visible: shown
            spacing: 2
            StyledText { text: qsTr("State:"); font.pixelSize: Style.subHeadingFontPixelSize }
            Repeater {
                model: stateChoice.shown ? [""].concat(stateChoice.tags()) : []
                delegate: Rectangle {
                    width: 240
                    height: Style.baseFontPixelSize + 2 * Style.margin
                    color: _launcher.selectedAircraftState === modelData ? Style.themeColor : "transparent"
                    StyledText {
                        anchors { left: parent.left; leftMargin: Style.margin; verticalCenter: parent.verticalCenter }
                        text: modelData === "" ? qsTr("Default state")
                            : stateChoice.info.statesModel.data(stateChoice.info.statesModel.index(
                                  stateChoice.info.statesModel.indexForTag(modelData), 0), 0)
                        color: _launcher.selectedAircraftState === modelData ? "white" : Style.baseTextColor
                    }
                    MouseArea { anchors.fill: parent; onClicked: _launcher.selectedAircraftState = modelData }
                }
            }
            StyledText {
                width: root.width - 2 * Style.strutSize
                text: stateChoice.shown ? stateChoice.info.statesModel.descriptionForState(
                          stateChoice.info.statesModel.indexForTag(_launcher.selectedAircraftState)) : ""
                wrapMode: Text.WordWrap
                maximumLineCount: 5
                elide: Text.ElideRight
            }
            function tags() {
                var model = info.statesModel, out = [];
                for (var i = 0; i < model.rowCount(); ++i)
                    out.push(model.tagForState(i));
                return out;
            }
        }
        StyledText {
            objectName: "summary-location"
            text: qsTr("Location: %1").arg(_location.description)
            font.pixelSize: Style.subHeadingFontPixelSize
            hover: locationMouse.containsMouse
            MouseArea { id: locationMouse; anchors.fill: parent; hoverEnabled: true; onClicked: root.showSelectedLocation() }
            GettingStartedTip {
                tipId: "currentLocationTextTip"
                anchors { left: parent.left; leftMargin: Style.strutSize; bottom: parent.bottom }
                arrow: GettingStartedTip.TopLeft
                text: qsTr("Click to view and change the current location.")
            }
        }
        StyledText {
            visible: !_launcher.locationHistory.isEmpty
            text: qsTr("Recent locations:")
        }
        Repeater {
            model: _launcher.locationHistory
            delegate: StyledText {
                objectName: "recent-location"
                text: "  " + model.display
                hover: recentMouse.containsMouse
                MouseArea {
                    id: recentMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: _launcher.restoreLocation(_launcher.locationHistory.locationAt(index))
                }
            }
        }
        Repeater {
            model: _launcher.combinedSummary
            delegate: StyledText { text: modelData }
        }
    }

    GettingStartedTipLayer {
        id: tips
        anchors.fill: parent
        scopeId: "summary"
    }
}
