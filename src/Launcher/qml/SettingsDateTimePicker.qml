import QtQuick 2.9
import "."

// A date and time picked by segment (DateTimeEdit); the default is the time the page was made.
SettingControl {
    id: root
    readonly property date createdAt: new Date()
    defaultValue: createdAt
    value: createdAt
    readonly property date dateTime: value
    implicitHeight: column.height + Style.margin
    // A restore or a loaded configuration shows in the field; the field's edits come back.
    onDateTimeChanged: if (edit && edit.value.getTime() !== dateTime.getTime()) edit.setDate(dateTime)

    function setValue(stored) {
        var d = (stored instanceof Date) ? stored : new Date(stored);
        var year = d.getFullYear();
        value = (isNaN(year) || year < 1800) ? createdAt : d;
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
            DateTimeEdit {
                id: edit
                objectName: "date-time-edit"
                enabled: root.enabled
                Component.onCompleted: setDate(root.dateTime)
                onEdited: root.value = value
            }
        }
        SettingDescription { width: parent.width; text: root.description; enabled: root.enabled }
    }
}
