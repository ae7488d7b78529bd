import QtQuick 2.9
import "."

// One setting of the Environment or Settings page: shown by its section (advanced ones only
// while the section shows them) or by a matching search, saved under `setting` on the
// configuration's save and read back on its restore. A control with an `option` adds its own
// argument when the configuration collects (`apply`); the others leave it to their section.
Item {
    id: root
    property string label
    property string description
    property var keywords: []
    property string option
    property string setting
    property bool advanced: false
    property bool hidden: false
    property var value
    property var defaultValue
    readonly property bool __isDefault: value === defaultValue
    property Item section: null
    objectName: setting

    readonly property bool matchesSearch: _launcher.isSearchActive && _launcher.matchesSearch(_launcher.settingsSearchTerm, keywords)
    visible: _launcher.isSearchActive ? matchesSearch
                                      : (!hidden && (!advanced || (section !== null && section.showAdvanced)))
    width: parent ? parent.width : implicitWidth
    implicitHeight: Style.strutSize

    // Kinds of control that need more than `value = stored` override these.
    function apply() {}
    function setValue(stored) { value = stored; }
    function saveState() {
        if (setting !== "")
            _config.setValueForKey("", setting, value);
    }
    function restoreState() {
        if (setting === "")
            return;
        var stored = _config.getValueForKey("", setting, defaultValue);
        if (stored !== undefined)
            setValue(stored);
    }

    Rectangle {
        anchors.fill: parent
        z: -1
        visible: root.matchesSearch
        radius: Style.margin
        color: "#ffff7f"
        border { width: 1; color: "yellow" }
    }

    Component.onCompleted: restoreState()
    Connections {
        target: _config
        function onSave() { root.saveState(); }
        function onRestore() { root.restoreState(); }
    }
}
