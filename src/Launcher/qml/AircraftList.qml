import QtQuick 2.4
import Aerovane.Launcher 1.0
import "."

// The aircraft collections: installed, favourites, browse (by ratings), updates and search.
// A click selects an aircraft; the star at the end of a row makes it a favourite.
Item {
    id: root
    property string view: "installed"
    readonly property var models: ({
        "installed": _launcher.installedAircraftModel,
        "favourites": _launcher.favouriteAircraftModel,
        "browse": _launcher.browseAircraftModel,
        "updates": _launcher.aircraftWithUpdatesModel,
        "search": _launcher.searchAircraftModel
    })
    readonly property var currentModel: models[view]

    Component.onCompleted: {
        _launcher.browseAircraftModel.loadRatingsSettings();
        view = _launcher.favouriteAircraftModel.count > 0 ? "favourites" : "installed";
    }
    onViewChanged: {
        if (view !== "search")
            searchField.text = "";
        list.reselect();
    }

    Rectangle {
        id: tabBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: Style.strutSize
        color: "#5A6B83"
        Row {
            anchors { left: parent.left; leftMargin: Style.margin; verticalCenter: parent.verticalCenter }
            spacing: Style.margin * 2
            Repeater {
                model: [["installed", qsTr("Installed Aircraft")], ["favourites", qsTr("Favourites")],
                        ["browse", qsTr("Browse")], ["updates", qsTr("Updates")]]
                delegate: Text {
                    text: modelData[1]
                    font.pixelSize: Style.subHeadingFontPixelSize
                    color: root.view === modelData[0] ? "#1b7ad3" : (tabMouse.containsMouse ? "#064989" : "white")
                    MouseArea { id: tabMouse; anchors.fill: parent; hoverEnabled: true; onClicked: root.view = modelData[0] }
                }
            }
        }
        Rectangle {
            anchors { right: parent.right; rightMargin: Style.margin; verticalCenter: parent.verticalCenter }
            width: 120
            height: Style.strutSize - 2 * Style.margin
            radius: Style.roundRadius
            color: "white"
            TextInput {
                id: searchField
                objectName: "aircraft-search"
                anchors { fill: parent; margins: Style.margin }
                verticalAlignment: TextInput.AlignVCenter
                font.pixelSize: Style.baseFontPixelSize
                clip: true
                onAccepted: {
                    _launcher.searchAircraftModel.setAircraftFilterString(text);
                    root.view = "search";
                    list.reselect();
                }
            }
            Text {
                anchors { fill: parent; margins: Style.margin }
                verticalAlignment: Text.AlignVCenter
                visible: searchField.text.length === 0 && !searchField.activeFocus
                text: qsTr("Search")
                color: Style.disabledTextColor
                font.pixelSize: Style.baseFontPixelSize
            }
        }
    }

    // What the view says above its rows.
    Item {
        id: header
        anchors { left: parent.left; right: parent.right; top: tabBar.bottom }
        height: headerText.text.length > 0 || ratingsRow.visible ? Style.strutSize : 0
        StyledText {
            id: headerText
            anchors.centerIn: parent
            font.pixelSize: Style.subHeadingFontPixelSize
            text: root.view === "search" && root.currentModel.count === 0 ? qsTr("No aircraft match the search.")
                : root.view === "favourites" && root.currentModel.count === 0
                    ? qsTr("No favourite aircraft selected: install some aircraft and mark them as favourites by clicking the ") + "\u2605"
                : root.view === "updates" && root.currentModel.count === 0 ? qsTr("No aircraft updates available right now")
                : ""
            width: parent.width - 2 * Style.margin
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        Row {
            id: ratingsRow
            visible: root.view === "browse"
            anchors.centerIn: parent
            spacing: Style.margin
            StyledText {
                text: (_launcher.browseAircraftModel.ratingsFilterEnabled ? "\u2611 " : "\u2610 ") + qsTr("Filter using ratings")
                font.pixelSize: Style.subHeadingFontPixelSize
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        var model = _launcher.browseAircraftModel;
                        model.ratingsFilterEnabled = !model.ratingsFilterEnabled;
                        model.saveRatingsSettings();
                    }
                }
            }
            StyledText { text: _launcher.browseAircraftModel.summaryText; font.pixelSize: Style.subHeadingFontPixelSize }
        }
    }

    ListView {
        id: list
        objectName: "aircraft-list"
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom; margins: Style.margin }
        clip: true
        model: root.currentModel
        highlightMoveDuration: 0
        currentIndex: -1

        // The launcher's aircraft in this view, or no row.
        function reselect() {
            var model = root.currentModel;
            model.selectVariantForAircraftURI(_launcher.selectedAircraft);
            currentIndex = model.indexForURI(_launcher.selectedAircraft);
        }
        Component.onCompleted: reselect()
        Connections { target: root.currentModel; function onCountChanged() { list.reselect(); } }

        highlight: Rectangle {
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#98A3B4" }
                GradientStop { position: 1.0; color: "#5A6B83" }
            }
        }
        delegate: Item {
            id: row
            width: ListView.view.width
            height: 128 + Style.margin * 2
            readonly property bool isPackage: String(model.uri).indexOf("package:") === 0
            readonly property int status: model.packageStatus
            // Package rows report their state, and where their button is, in the log.
            function report() {
                if (!isPackage)
                    return;
                var button = packageButton.mapToItem(null, packageButton.width / 2, packageButton.height / 2);
                console.info("launcher aircraft " + model.title + ": " + statusText(status)
                             + " (button at " + Math.round(button.x) + "," + Math.round(button.y) + ")");
            }
            onStatusChanged: report()
            onYChanged: report()
            Component.onCompleted: Qt.callLater(report)
            function statusText(value) {
                return ["not installed", "installed", "update available", "queued", "downloading", "not packaged",
                        "install failed"][value];
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    list.currentIndex = index;
                    _launcher.selectedAircraft = model.uri;
                }
            }
            ThumbnailImage {
                id: thumbnail
                anchors { left: parent.left; leftMargin: Style.margin; verticalCenter: parent.verticalCenter }
                aircraftUri: model.uri
                maximumSize: Qt.size(172, 128)
                width: 172
                height: 128
                Rectangle { anchors.fill: parent; color: "transparent"; border.color: "#9f9f9f" }
            }
            Column {
                anchors { left: thumbnail.right; leftMargin: Style.margin; right: row.isPackage ? packageButton.left : star.left
                          verticalCenter: parent.verticalCenter }
                spacing: Style.margin
                StyledText {
                    width: parent.width
                    text: model.title + (row.status === 4 ? "  " + qsTr("%1 KB").arg(Math.round(model.downloadedBytes / 1024)) : "")
                    elide: Text.ElideRight
                    font.pixelSize: Style.baseFontPixelSize * 2
                    fontSizeMode: Text.HorizontalFit
                }
                StyledText {
                    width: parent.width
                    text: model.description
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
            }
            // Install, update, cancel or remove a catalogue's package.
            Button {
                id: packageButton
                objectName: "aircraft-package-button"
                anchors { right: star.left; rightMargin: Style.margin; verticalCenter: parent.verticalCenter }
                width: Style.strutSize * 2
                visible: row.isPackage
                destructiveAction: row.status === 1
                text: [qsTr("Install"), qsTr("Uninstall"), qsTr("Update"), qsTr("Cancel"), qsTr("Cancel"), "", qsTr("Retry")][row.status]
                onClicked: {
                    if (row.status === 1)
                        _launcher.requestUninstall(model.uri);
                    else if (row.status === 3 || row.status === 4)
                        _launcher.requestInstallCancel(model.uri);
                    else
                        _launcher.requestInstallUpdate(model.uri);
                }
            }
            StyledText {
                id: star
                anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
                width: Style.strutSize
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: model.favourite ? "\u2605" : "\u2606"
                color: Style.themeColor
                font.pixelSize: Style.subHeadingFontPixelSize * 2
                MouseArea { anchors.fill: parent; onClicked: model.favourite = !model.favourite }
            }
            Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: "#9f9f9f" }
        }
    }
}
