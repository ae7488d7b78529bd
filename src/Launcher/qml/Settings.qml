import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import Aerovane 1.0
import "."

// The settings page lives as long as the launcher, so its settings answer every collect. Its
// getting-started hints start when the page is first shown, as a page opened from the sidebar
// would: until then the hidden page takes no turn from the other pages' hints.
Item {
    id: root
    GettingStartedScope.controller: null
    property bool tipsReady: false
    onVisibleChanged: if (visible) tipsLayer.active = true

    Binding {
        target: _launcher
        property: "settingsSummary"
        value: generalSettings.summary.concat(mpSettings.summary, downloadSettings.summary,
                                              windowSettings.summary, renderSettings.summary)
    }

    Rectangle {
        anchors.fill: parent
        color: _launcher.isSearchActive ? "#7f7f7f" : "transparent"
    }

    ScrolledFlickable {
        id: flick
        anchors.fill: parent
        contentHeight: sections.height + 2 * Style.margin
        flickableDirection: Flickable.VerticalFlick

        Column {
            id: sections
            x: Style.strutSize
            width: flick.width - 2 * Style.strutSize
            spacing: Style.strutSize / 2
            topPadding: Style.margin

            Item {
                width: parent.width
                height: search.height
                HeaderBox {
                    anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                    width: implicitWidth
                    text: qsTr("Settings")
                }
                QQC2.TextField {
                    id: search
                    objectName: "settings-search"
                    anchors.right: parent.right
                    width: 4 * Style.strutSize
                    placeholderText: qsTr("Search")
                    onTextChanged: searchTimer.restart()
                    Timer {
                        id: searchTimer
                        interval: 250
                        onTriggered: _launcher.settingsSearchTerm = search.text
                    }
                    GettingStartedTip {
                        tipId: "searchSettingsTip"
                        nextTip: "expandSectionTip"
                        enabled: root.tipsReady
                        anchors { right: parent.right; rightMargin: Style.margin * 3; bottom: parent.bottom }
                        arrow: GettingStartedTip.TopRight
                        text: qsTr("Enter text here to search for a setting")
                    }
                }
            }

            Section {
                id: generalSettings
                title: qsTr("General")
                settingGroup: "general"
                summary: (startPaused.checked ? [qsTr("paused")] : []).concat(
                             (showConsole.visible && showConsole.checked) ? [qsTr("console")] : [])

                SettingCheckbox {
                    id: startPaused
                    setting: "start-paused"
                    option: "freeze"
                    label: qsTr("Start paused")
                    description: qsTr("Automatically pause the simulator when launching. This is useful when starting in the air.")
                    keywords: ["pause", "freeze"]
                }
                SettingCheckbox {
                    id: autoCoordinate
                    setting: "auto-coordination"
                    option: "auto-coordination"
                    advanced: true
                    label: qsTr("Enable auto-coordination")
                    description: qsTr("When flying with the mouse, or a joystick without rudder pedals, this commands the rudder to keep zero sideslip when banking.")
                    keywords: ["input", "mouse", "control", "rudder"]
                }
                SettingCheckbox {
                    id: showConsole
                    setting: "console"
                    advanced: true
                    hidden: _osName !== "win"
                    label: qsTr("Show debugging console")
                    description: qsTr("Open a console window showing debug output from the application.")
                    keywords: ["console", "terminal", "log", "debug"]
                }
                SettingCheckbox {
                    id: enableCrashReporting
                    setting: "enable-sentry"
                    // Off unless the user turns it on; reports stay on this machine.
                    defaultValue: false
                    label: qsTr("Enable crash & error reporting")
                    description: qsTr("Keep crash and error reports so that they can be sent to the development team, to help find and fix problems.")
                    keywords: ["crash", "report", "telemetry", "sentry", "segfault"]
                }
                SettingCheckbox {
                    id: developerMode
                    setting: "develop"
                    advanced: true
                    label: qsTr("Enable developer mode")
                    description: qsTr("Enable development features, such as more error messages in log files.")
                    keywords: ["develop", "developer"]
                }

                onApply: {
                    if (showConsole.visible && showConsole.checked)
                        _config.setArg("console");
                    _config.setEnableDisableOption("sentry", enableCrashReporting.checked);
                    if (developerMode.checked)
                        _config.setArg("developer");
                }
            }

            Section {
                id: mpSettings
                title: qsTr("Multi-player")
                settingGroup: "mpSettings"
                readonly property int defaultMPPort: 5000
                summary: enableMP.checked ? [qsTr("multi-player")] : []

                SettingCheckbox {
                    id: enableMP
                    setting: "enabled"
                    label: qsTr("Connect to the multi-player network")
                    description: qsTr("Aerovane supports multiple users flying together, sharing their positions and talking to air traffic control.")
                    keywords: ["network", "mp", "multiplay", "online"]
                    onCheckedChanged: if (checked) _launcher.queryMPServers()
                }
                SettingLineEdit {
                    id: callSign
                    setting: "callsign"
                    enabled: enableMP.checked
                    label: qsTr("Callsign")
                    description: qsTr("Enter a callsign you will use online. This is visible to all users and is how air traffic control will refer to you. (Maximum of seven characters permitted)")
                    placeholder: "C-VANE"
                    suggestedWidthString: "MMMMMMMMMMM"
                    validator: RegExpValidator { regExp: /[A-Za-z0-9_\-]{1,7}/ }
                    keywords: ["callsign", "handle", "name"]
                }
                SettingControl {
                    id: mpServer
                    objectName: "mp-server"
                    // Saved by the server list itself, under mpSettings/mp-server.
                    label: qsTr("Server")
                    enabled: enableMP.checked
                    keywords: ["server", "hostname"]
                    readonly property var serverModel: _launcher.mpServersModel
                    implicitHeight: serverRow.height + Style.margin
                    function saveState() {
                        _config.setValueForKey("mpSettings", "mp-server", serverModel.currentServer);
                    }
                    function restoreState() {}
                    Row {
                        id: serverRow
                        spacing: Style.margin
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: mpServer.label
                            color: mpServer.enabled ? Style.baseTextColor : Style.disabledTextColor
                        }
                        QQC2.ComboBox {
                            id: serverCombo
                            enabled: mpServer.enabled
                            width: 6 * Style.strutSize
                            model: mpServer.serverModel
                            textRole: "display"
                            currentIndex: mpServer.serverModel.currentIndex
                            onActivated: mpServer.serverModel.currentIndex = index
                        }
                    }
                }
                SettingLineEdit {
                    id: mpCustomServer
                    setting: "custom-server"
                    enabled: enableMP.checked
                    hidden: mpServer.serverModel.currentServer !== "__custom__"
                    label: qsTr("Custom server")
                    placeholder: "localhost:5001"
                    description: qsTr("Enter a server hostname or IP address, and optionally a port number. (Default port is 5000) For example 'localhost:5001'")
                    keywords: ["server", "hostname"]
                }

                onApply: {
                    if (!enableMP.checked)
                        return;
                    var server = mpServer.serverModel.currentServer;
                    if (server === "__noservers__") {
                        console.warn("MP enabled but no valid server selected, skipping");
                    } else if (server === "__custom__") {
                        var pieces = mpCustomServer.text.split(":");
                        var host = pieces[0].trim();
                        var port = pieces.length > 1 ? parseInt(pieces[1]) : defaultMPPort;
                        if (host === "") {
                            console.warn("Custom MP server selected but no hostname defined");
                        } else if (isNaN(port) || port <= 0 || port > 65535) {
                            console.warn("Custom MP server port is not a number from 1 to 65535: " + pieces[1]);
                        } else {
                            _config.setProperty("/sim/multiplay/txhost", host);
                            _config.setProperty("/sim/multiplay/txport", port);
                        }
                    } else {
                        if (server !== "")
                            _config.setProperty("/sim/multiplay/txhost", server);
                        var listedPort = mpServer.serverModel.currentPort;
                        if (listedPort === 0) {
                            console.info("Using default MP port");
                            listedPort = defaultMPPort;
                        }
                        _config.setProperty("/sim/multiplay/txport", listedPort);
                    }
                    if (callSign.text !== "")
                        _config.setArg("callsign", callSign.text);
                }
            }

            Section {
                id: downloadSettings
                title: qsTr("Downloads")
                settingGroup: "downloadSettings"
                summary: tilepull.checked ? [qsTr("scenery downloads")] : []

                SettingCheckbox {
                    id: tilepull
                    setting: "tilepull"
                    option: "tilepull"
                    setIfDefault: true
                    label: qsTr("Download scenery automatically")
                    description: qsTr("Automatically download and update scenery as needed. Without this, scenery has to be installed in another way.")
                    keywords: ["download", "scenery", "tilepull", "automatic"]
                }
                SettingPathChooser {
                    id: downloadDir
                    // The launcher controller keeps this one; changing it restarts the program.
                    advanced: true
                    chooseDirectory: true
                    enabled: _config.enableDownloadDirUI
                    defaultPath: _config.defaultDownloadDir
                    value: _config.getValueForKey("", "download-dir", "")
                    dialogPrompt: qsTr("Choose a location to store download files.")
                    label: qsTr("Download location")
                    description: qsTr("Scenery and aircraft are stored here; they may take many gigabytes. Changing the location means downloading them again, and restarts the program.")
                    keywords: ["download", "storage", "disk"]
                    onPathChanged: if (completed) _launcher.downloadDirChanged(path)
                    property bool completed: false
                    Component.onCompleted: completed = true
                }
            }

            Section {
                id: windowSettings
                title: qsTr("View & Window")
                settingGroup: "windowSettings"
                summary: startFullscreen.checked ? [qsTr("full-screen")] : []

                SettingCheckbox {
                    id: startFullscreen
                    setting: "fullscreen"
                    option: "fullscreen"
                    label: qsTr("Start full-screen")
                    description: qsTr("Start the simulator in full-screen mode.")
                    keywords: ["window", "full", "screen", "maximize"]
                }
                SettingsComboBox {
                    id: windowSize
                    setting: "window-size"
                    advanced: true
                    enabled: !startFullscreen.checked
                    label: qsTr("Window size")
                    choices: ["640x480", "800x600", "1024x768", "1920x1080", "2560x1600", qsTr("Custom Size")]
                    defaultIndex: 2
                    readonly property int customIndex: 5
                    keywords: ["window", "geometry", "size", "resolution"]
                }
                SettingLineEdit {
                    id: customWindowSize
                    setting: "custom-size"
                    advanced: true
                    hidden: windowSize.selectedIndex !== windowSize.customIndex
                    label: qsTr("Custom size")
                    validator: RegExpValidator { regExp: /[0-9]{1,7}\s*x\s*[0-9]{1,7}/ }
                    suggestedWidthString: "0000000 x 0000000"
                    description: qsTr("Enter a custom window size in the form 'WWWWW x HHHHH', for example '1280 x 900'")
                    keywords: ["window", "geometry", "size", "resolution"]
                }

                onApply: {
                    if (windowSize.selectedIndex === windowSize.customIndex) {
                        if (customWindowSize.text !== "")
                            _config.setArg("geometry", customWindowSize.text.replace(/\s/g, ""));
                    } else if (windowSize.selectedIndex !== windowSize.defaultIndex) {
                        _config.setArg("geometry", windowSize.choices[windowSize.selectedIndex]);
                    }
                }
            }

            Section {
                id: renderSettings
                title: qsTr("Rendering")
                settingGroup: "renderSettings"
                readonly property bool chiaroSelected: !_haveCompositor && rendering.selectedIndex === 2
                readonly property bool alsSelected: rendering.selectedIndex === 1
                summary: (chiaroSelected ? [qsTr("Chiaro")] : (alsSelected ? [qsTr("ALS")] : [])).concat(
                             (msaa.selectedIndex > 0 && !chiaroSelected) ? [qsTr("anti-aliasing")] : [])

                SettingsComboBox {
                    id: rendering
                    setting: "renderer"
                    label: qsTr("Renderer")
                    defaultIndex: 1
                    choices: _haveCompositor ? [qsTr("Default"), qsTr("Atmospheric Light Scattering"), qsTr("Low-spec")]
                                             : [qsTr("Default"), qsTr("Atmospheric Light Scattering"), qsTr("Chiaro")]
                    readonly property var descriptions: [
                        qsTr("The default renderer provides standard visuals with maximum compatibility."),
                        qsTr("The ALS renderer uses a sophisticated physical atmospheric model and several other effects to give realistic rendering of large distances."),
                        _haveCompositor ? qsTr("The low-spec renderer ensures maximum performance on older computers.")
                                        : qsTr("Chiaro is a configurable multi-pass renderer with shadow maps and cinematic effects. Not all aircraft appear correctly with it, and its performance depends greatly on your hardware.")
                    ]
                    description: descriptions[selectedIndex] || ""
                    keywords: ["als", "chiaro", "render", "shadow", "low-spec", "graphics", "performance"]
                }
                SettingsComboBox {
                    id: msaa
                    setting: "aa"
                    label: qsTr("Anti-aliasing")
                    enabled: !renderSettings.chiaroSelected
                    choices: [qsTr("Off"), "2x", "4x"]
                    readonly property var samples: [0, 2, 4]
                    description: enabled ? "" : qsTr("Anti-aliasing is disabled when Chiaro is enabled.")
                    keywords: ["anti", "aliasing", "msaa", "graphics", "performance"]
                }
                SettingCheckbox {
                    id: textureCache
                    setting: "texture-compression"
                    advanced: true
                    label: qsTr("Cache graphics for faster loading")
                    description: qsTr("Keep converted textures on disk so that later starts load faster.")
                    keywords: ["texture", "cache", "compression", "performance"]
                }

                onApply: {
                    if (msaa.selectedIndex > 0 && !chiaroSelected) {
                        _config.setProperty("/sim/rendering/multi-sample-buffers", 1);
                        _config.setProperty("/sim/rendering/multi-samples", msaa.samples[msaa.selectedIndex]);
                    }
                    if (_haveCompositor) {
                        if (rendering.selectedIndex === 1)
                            _config.setArg("compositor", "Compositor/als");
                        else if (rendering.selectedIndex === 2)
                            _config.setArg("compositor", "Compositor/low-spec");
                    } else {
                        _config.setEnableDisableOption("chiaro", chiaroSelected);
                        if (rendering.selectedIndex === 1)
                            _config.setProperty("/sim/rendering/shaders/skydome", true);
                    }
                    _config.setProperty("/sim/rendering/texture-cache/cache-enabled", textureCache.checked);
                }
            }

            Section {
                id: extraSettings
                title: qsTr("Additional Settings")
                settingGroup: "extraSettings"

                SettingExtraArguments {
                    id: extraArgs
                    setting: "extra-args"
                    label: qsTr("Additional arguments")
                    keywords: ["property", "extra", "command", "argument"]
                }
            }
        }
    }

    // The controller goes to the page's anchors first, then the anchors take part, the search
    // field's first so that its hint is the first shown.
    Loader {
        id: tipsLayer
        anchors.fill: parent
        active: false
        sourceComponent: Component {
            GettingStartedTipLayer { scopeId: "settings" }
        }
        onLoaded: {
            root.GettingStartedScope.controller = item.controller;
            root.tipsReady = true;
            for (var i = 0; i < sections.children.length; ++i)
                if (sections.children[i].hasOwnProperty("tipsReady"))
                    sections.children[i].tipsReady = true;
        }
    }
}
