import QtQuick 2.4
import QtQml 2.15
import Aerovane 1.0
import Aerovane.Launcher 1.0
import "."

// The aircraft collections: installed, favourites, browse (by ratings), updates and search,
// as a list or a grid. A click selects an aircraft; a click on the selected one opens its
// details.
Item {
    id: root
    GettingStartedScope.controller: tips.controller
    property string view: "installed"
    readonly property var models: ({
        "installed": _launcher.installedAircraftModel,
        "favourites": _launcher.favouriteAircraftModel,
        "browse": _launcher.browseAircraftModel,
        "updates": _launcher.aircraftWithUpdatesModel,
        "search": _launcher.searchAircraftModel
    })
    readonly property var currentModel: models[view]
    readonly property bool gridToggleVisible: view !== "updates"
    readonly property bool gridMode: gridToggleVisible && _launcher.aircraftGridMode

    Component.onCompleted: {
        _launcher.browseAircraftModel.loadRatingsSettings();
        view = _launcher.favouriteAircraftModel.count > 0 ? "favourites" : "installed";
        console.info("launcher aircraft page: " + view);
    }
    onViewChanged: {
        if (view !== "search")
            searchField.text = "";
        if (viewLoader.item)
            viewLoader.item.reselect();
    }

    function showDetails(uri) {
        details.aircraftUri = uri;
        details.visible = true;
    }

    Rectangle {
        id: tabBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: Style.strutSize
        color: "#5A6B83"

        Image {
            id: gridToggle
            objectName: "aircraft-grid-toggle"
            anchors { left: parent.left; leftMargin: Style.margin; verticalCenter: parent.verticalCenter }
            visible: root.gridToggleVisible
            width: Style.strutSize - 2 * Style.margin
            height: width
            source: _launcher.aircraftGridMode ? "qrc:///svg/icon-list-view" : "qrc:///svg/icon-grid-view"
            sourceSize: Qt.size(width, height)
            MouseArea {
                anchors.fill: parent
                onClicked: _launcher.aircraftGridMode = !_launcher.aircraftGridMode
            }
            GettingStartedTip {
                tipId: "gridModeTip"
                anchors { horizontalCenter: parent.horizontalCenter; top: parent.bottom }
                arrow: GettingStartedTip.TopLeft
                text: qsTr("Toggle between grid and list view")
            }
        }
        Row {
            anchors { left: parent.left; leftMargin: Style.strutSize; right: searchBox.left; verticalCenter: parent.verticalCenter }
            spacing: Style.margin * 2
            Repeater {
                model: [["installed", qsTr("Installed Aircraft")], ["favourites", qsTr("Favourites")],
                        ["browse", qsTr("Browse")], ["updates", qsTr("Updates")]]
                delegate: Text {
                    text: modelData[1]
                    font.pixelSize: Style.subHeadingFontPixelSize
                    color: root.view === modelData[0] ? "#1b7ad3" : (tabMouse.containsMouse ? "#064989" : "white")
                    MouseArea { id: tabMouse; anchors.fill: parent; hoverEnabled: true; onClicked: root.view = modelData[0] }
                    GettingStartedTip {
                        enabled: index === 0 || index === 2
                        tipId: index === 0 ? "installedAircraftTip" : "browseTip"
                        nextTip: index === 0 ? "gridModeTip" : "searchAircraftTip"
                        anchors { horizontalCenter: parent.horizontalCenter; top: parent.bottom }
                        arrow: GettingStartedTip.TopCenter
                        text: index === 0 ? qsTr("Use this button to view installed aircraft")
                                          : qsTr("View available aircraft to download")
                    }
                }
            }
        }
        Rectangle {
            id: searchBox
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
                    if (viewLoader.item)
                        viewLoader.item.reselect();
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
            GettingStartedTip {
                tipId: "searchAircraftTip"
                nextTip: "installedAircraftTip"
                anchors { right: parent.right; top: parent.bottom }
                arrow: GettingStartedTip.TopRight
                text: qsTr("Enter text to search aircraft names and descriptions.")
            }
        }
    }

    // What each view shows above and below its aircraft.
    Component {
        id: messageHeader
        Item {
            property string message: ""
            height: Style.strutSize
            StyledText {
                anchors.centerIn: parent
                width: parent.width - 2 * Style.margin
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.pixelSize: Style.headingFontPixelSize
                text: parent.message
            }
        }
    }
    Component {
        id: favouritesHeader
        Loader {
            width: parent ? parent.width : 0
            sourceComponent: root.currentModel.count === 0 ? messageHeader : null
            onLoaded: item.message = qsTr("No favourite aircraft selected: install some aircraft and mark them as favourites by clicking the ") + "\u2605"
        }
    }
    Component {
        id: searchHeader
        Loader {
            width: parent ? parent.width : 0
            sourceComponent: root.currentModel.count === 0 ? messageHeader : null
            onLoaded: item.message = qsTr("No aircraft match the search.")
        }
    }
    Component {
        id: installedFooter
        Loader {
            width: parent ? parent.width : 0
            sourceComponent: _launcher.baseAircraftModel.installedAircraftCount < 50 ? messageHeader : null
            onLoaded: item.message = qsTr("To install additional aircraft, click the the 'Browse' tab at the top of this page.")
        }
    }
    Component {
        id: browseHeader
        Loader {
            width: parent ? parent.width : 0
            sourceComponent: _addOns.showNoOfficialHangar ? noHangarPanel : ratingsPanel
        }
    }
    Component {
        id: ratingsPanel
        AircraftRatingsPanel { onAdjust: ratingsEditor.visible = true }
    }
    Component {
        id: noHangarPanel
        NoDefaultCatalogPanel {}
    }
    Component {
        id: updatesHeader
        Loader {
            width: parent ? parent.width : 0
            sourceComponent: root.currentModel.count > 0 ? updateAllPanel : null
        }
    }
    Component {
        id: updateAllPanel
        UpdateAllPanel { count: root.currentModel.count }
    }
    readonly property var headers: ({ "installed": null, "favourites": favouritesHeader, "browse": browseHeader,
                                      "updates": updatesHeader, "search": searchHeader })

    Loader {
        id: viewLoader
        anchors { left: parent.left; right: parent.right; top: tabBar.bottom; bottom: parent.bottom; margins: Style.margin }
        source: root.gridMode ? "qrc:///qml/AircraftGridView.qml" : "qrc:///qml/AircraftListView.qml"
    }
    Binding { restoreMode: Binding.RestoreNone; target: viewLoader.item; property: "model"; value: root.currentModel; when: viewLoader.item !== null }
    Binding { restoreMode: Binding.RestoreNone; target: viewLoader.item; property: "headerComponent"; value: root.headers[root.view]; when: viewLoader.item !== null }
    Binding {
        restoreMode: Binding.RestoreNone
        target: viewLoader.item; property: "footerComponent"; when: viewLoader.item !== null
        value: root.view === "installed" ? installedFooter : null
    }
    Connections {
        target: viewLoader.item
        function onShowDetails(uri) { root.showDetails(uri); }
    }

    StyledText {
        anchors.centerIn: viewLoader
        visible: root.view === "updates" && root.currentModel.count === 0
        text: qsTr("No aircraft updates available right now")
        font.pixelSize: Style.headingFontPixelSize
    }

    AircraftRatingsEditor {
        id: ratingsEditor
        z: 10
        anchors.fill: parent
    }

    AircraftDetailsView {
        id: details
        z: 20
        anchors.fill: parent
        visible: false
        onGoBack: {
            visible = false;
            aircraftUri = "";
            if (viewLoader.item)
                viewLoader.item.reselect();
        }
    }

    GettingStartedTipLayer {
        id: tips
        z: 30
        anchors.fill: parent
        scopeId: "aircraft"
    }
}
