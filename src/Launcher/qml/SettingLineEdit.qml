import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import "."

SettingControl {
    id: root
    defaultValue: ""
    value: defaultValue
    property alias placeholder: field.placeholderText
    property alias validator: field.validator
    property string suggestedWidthString
    property bool useFullWidth: false
    readonly property string text: value === undefined ? "" : String(value)
    readonly property bool acceptableInput: field.acceptableInput
    implicitHeight: column.height + Style.margin

    function setValue(stored) { value = stored === undefined || stored === null ? "" : String(stored); }
    function apply() {
        if (option !== "")
            _config.setArg(option, text);
    }

    TextMetrics { id: metrics; text: root.suggestedWidthString }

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
            QQC2.TextField {
                id: field
                enabled: root.enabled
                width: root.useFullWidth ? column.width - x
                                         : Math.max(metrics.width + 2 * Style.margin, 4 * Style.strutSize)
                text: root.text
                onTextEdited: root.value = text
            }
        }
        SettingDescription { width: parent.width; text: root.description; enabled: root.enabled }
    }
}
