import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import "."

// A choice among `choices` (or the rows of `model`); its value is the selected index.
SettingControl {
    id: root
    property int defaultIndex: 0
    property var choices: []
    property var model: choices
    property string textRole: ""
    readonly property int selectedIndex: value === undefined ? defaultIndex : value
    readonly property string selectedText: combo.currentText
    defaultValue: defaultIndex
    value: defaultIndex
    implicitHeight: column.height + Style.margin

    function setValue(stored) {
        var index = parseInt(stored);
        value = isNaN(index) ? defaultIndex : index;
    }

    Column {
        id: column
        width: parent.width
        spacing: Style.margin / 2
        Row {
            spacing: Style.margin
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.label
                color: root.enabled ? Style.baseTextColor : Style.disabledTextColor
            }
            QQC2.ComboBox {
                id: combo
                enabled: root.enabled
                width: 6 * Style.strutSize
                model: root.model
                textRole: root.textRole
                currentIndex: root.selectedIndex
                onActivated: root.value = index
            }
        }
        SettingDescription { width: parent.width; text: root.description; enabled: root.enabled }
    }
}
