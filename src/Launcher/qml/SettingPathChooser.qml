import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import Aerovane 1.0
import "."

SettingControl {
    id: root
    property string defaultPath
    property bool chooseDirectory: false
    property string dialogPrompt
    defaultValue: ""
    value: ""
    readonly property string path: value === undefined ? "" : String(value)
    readonly property bool isDefaultPath: path === "" || path === defaultPath
    readonly property string effectivePath: isDefaultPath ? defaultPath : path
    implicitHeight: column.height + Style.margin

    function setValue(stored) { value = stored === undefined || stored === null ? "" : String(stored); }
    function apply() {
        if (option !== "")
            _config.setArg(option, effectivePath);
    }

    FileDialog {
        id: dialog
        title: root.dialogPrompt
        selectFolder: root.chooseDirectory
        onAccepted: root.value = filePath
    }

    Column {
        id: column
        width: parent.width
        spacing: Style.margin / 2
        Text { text: root.label; color: root.enabled ? Style.baseTextColor : Style.disabledTextColor }
        Row {
            spacing: Style.margin
            Text {
                anchors.verticalCenter: parent.verticalCenter
                font.italic: true
                text: root.isDefaultPath ? qsTr("%1 (default)").arg(root.defaultPath) : root.path
            }
            Button {
                text: qsTr("Change")
                enabled: root.enabled
                onClicked: {
                    dialog.folder = dialog.urlFromLocalFilePath(root.effectivePath);
                    dialog.open();
                }
            }
            Button {
                text: qsTr("Use default")
                enabled: root.enabled && !root.isDefaultPath
                onClicked: root.value = root.defaultPath
            }
        }
        SettingDescription { width: parent.width; text: root.description; enabled: root.enabled }
    }
}
