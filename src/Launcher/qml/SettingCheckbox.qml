import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import "."

SettingControl {
    id: root
    defaultValue: false
    value: defaultValue
    // Passes the option even at its default, where the simulator would keep its saved value.
    property bool setIfDefault: false
    readonly property bool checked: value === true
    implicitHeight: column.height + Style.margin

    function setValue(stored) { value = (stored === true || stored === "true"); }
    function apply() {
        if (option !== "" && (setIfDefault || !__isDefault))
            _config.setEnableDisableOption(option, checked);
    }

    Column {
        id: column
        width: parent.width
        QQC2.CheckBox {
            id: box
            text: root.label
            enabled: root.enabled
            checked: root.checked
            onToggled: root.value = checked
        }
        SettingDescription {
            width: parent.width
            leftPadding: box.indicator ? box.indicator.width + box.leftPadding : 0
            text: root.description
            enabled: root.enabled
        }
    }
}
