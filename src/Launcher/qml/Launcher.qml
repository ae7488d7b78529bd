import QtQuick 2.15
import Aerovane 1.0
import Aerovane.Launcher 1.0
import "."

Item {
    id: root

    ListModel {
        id: pagesModel
        ListElement { title: qsTr("Summary"); pageSource: "qrc:///qml/Summary.qml"; iconPath: "qrc:///svg/toolbox-summary"; state: "loader"; buttonDisabled: false; disabledText: "" }
        ListElement { title: qsTr("Aircraft"); pageSource: "qrc:///qml/AircraftList.qml"; iconPath: "qrc:///svg/toolbox-aircraft"; state: "loader"; buttonDisabled: false; disabledText: "" }
        ListElement {
            title: qsTr("Location"); pageSource: "qrc:///qml/Location.qml"; iconPath: "qrc:///toolbox-location"; state: "loader"
            buttonDisabled: false
            disabledText: qsTr("Location page disabled due to conflicting user arguments (in Settings)")
        }
        ListElement { title: qsTr("Environment"); pageSource: ""; iconPath: "qrc:///svg/toolbox-environment"; state: "environment"; buttonDisabled: false; disabledText: "" }
        ListElement { title: qsTr("Settings"); pageSource: ""; iconPath: "qrc:///svg/toolbox-settings"; state: "settings"; buttonDisabled: false; disabledText: "" }
        ListElement { title: qsTr("Add-ons"); pageSource: "qrc:///qml/AddOns.qml"; iconPath: "qrc:///svg/toolbox-addons"; state: "loader"; buttonDisabled: false; disabledText: "" }
        ListElement { title: qsTr("Help"); pageSource: "qrc:///qml/HelpSupport.qml"; iconPath: "qrc:///toolbox-help"; state: "loader"; buttonDisabled: false; disabledText: "" }
    }

    ListModel {
        id: inAppPagesModel
        ListElement { title: qsTr("Summary"); pageSource: "qrc:///qml/Summary.qml"; iconPath: "qrc:///svg/toolbox-summary"; state: "loader"; buttonDisabled: false; disabledText: "" }
        ListElement { title: qsTr("Aircraft"); pageSource: "qrc:///qml/AircraftList.qml"; iconPath: "qrc:///svg/toolbox-aircraft"; state: "loader"; buttonDisabled: false; disabledText: "" }
        ListElement { title: qsTr("Location"); pageSource: "qrc:///qml/Location.qml"; iconPath: "qrc:///toolbox-location"; state: "loader"; buttonDisabled: false; disabledText: "" }
    }

    readonly property var currentModel: _launcher.inAppMode ? inAppPagesModel : pagesModel

    state: "loader"
    states: [
        State { name: "loader"; PropertyChanges { target: pageLoader; visible: true } },
        State { name: "settings"; PropertyChanges { target: settings; visible: true } },
        State { name: "environment"; PropertyChanges { target: environment; visible: true } }
    ]

    function selectPage(index) {
        sidebar.selectedPage = index;
        var page = currentModel.get(index);
        pageLoader.source = page.pageSource;
        root.state = page.state;
        console.info("launcher page: " + page.title);
    }

    function enterFlightPlan() {
        sidebar.selectedPage = -1;
        pageLoader.source = "qrc:///qml/FlightPlan.qml";
        root.state = "loader";
        console.info("launcher page: flight plan");
    }

    function viewCommandLine() {
        sidebar.selectedPage = -1;
        pageLoader.source = "qrc:///qml/ViewCommandLine.qml";
        root.state = "loader";
        console.info("launcher page: command line");
    }

    Connections {
        target: _location
        function onSkipFromArgsChanged() { pagesModel.setProperty(2, "buttonDisabled", _location.skipFromArgs); }
    }
    Connections {
        target: _launcher
        function onSkipAircraftFromArgsChanged() { pagesModel.setProperty(1, "buttonDisabled", _launcher.skipAircraftFromArgs); }
        function onViewCommandLine() { root.viewCommandLine(); }
    }

    Sidebar {
        id: sidebar
        z: 1
        height: parent.height
        model: root.currentModel
        onSelectPage: root.selectPage(index)
        onShowMenu: menu.show()
    }

    Item {
        id: pages
        anchors { left: sidebar.right; right: parent.right; top: parent.top; bottom: parent.bottom }

        Settings {
            id: settings
            anchors.fill: parent
            visible: false
        }
        Environment {
            id: environment
            anchors.fill: parent
            visible: false
        }
        Loader {
            id: pageLoader
            anchors.fill: parent
            visible: false
            source: "qrc:///qml/Summary.qml"
            Connections {
                target: pageLoader.item
                ignoreUnknownSignals: true
                function onShowSelectedAircraft() { root.selectPage(1); }
                function onShowSelectedLocation() { root.selectPage(2); }
                function onShowFlightPlan() { root.enterFlightPlan(); }
            }
        }
    }

    NotificationArea {
        id: notificationArea
        z: 50
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        visible: sidebar.selectedPage === 0
    }

    Menu {
        id: menu
        z: 100
        x: Style.margin
        y: Style.strutSize
        items: [
            MenuItem { text: qsTr("Fly!"); shortcut: "Ctrl+F"; onTriggered: { menu.close(); _launcher.fly(); } },
            MenuDivider {},
            MenuItem { text: qsTr("Flight-planning"); shortcut: "Ctrl+P"; onTriggered: { menu.close(); root.enterFlightPlan(); } },
            MenuDivider {},
            MenuItem { text: qsTr("Open saved configuration..."); shortcut: "Ctrl+O"; onTriggered: { menu.close(); _launcher.openConfig(); } },
            MenuItem { text: qsTr("Save configuration as..."); shortcut: "Ctrl+S"; onTriggered: { menu.close(); _launcher.saveConfigAs(); } },
            MenuDivider {},
            MenuItem { objectName: "menu-command-line"; text: qsTr("View command line"); shortcut: "Ctrl+L"; onTriggered: { menu.close(); _launcher.viewCommandLine(); } },
            MenuDivider {},
            MenuItem { text: qsTr("Select data files location..."); onTriggered: { menu.close(); _launcher.requestChangeDataPath(); } },
            MenuItem { text: qsTr("Restore default settings..."); onTriggered: { menu.close(); _launcher.requestRestoreDefaults(); } },
            MenuDivider {},
            MenuItem { text: qsTr("Quit"); shortcut: "Ctrl+Q"; onTriggered: { menu.close(); _launcher.quit(); } }
        ]
    }

    Overlay {
        id: overlay
        z: 200
        anchors.fill: parent
    }

    Component {
        id: firstRun
        FirstRun {}
    }

    Component.onCompleted: {
        OverlayShared.globalOverlay = overlay;
        pagesModel.setProperty(2, "buttonDisabled", _location.skipFromArgs);
        _launcher.minimumWindowSize = Qt.size(Style.strutSize * 12, sidebar.minimumHeight);
        if (_launcher.versionLaunchCount === 0)
            overlay.showOverlay(firstRun);
    }
}
