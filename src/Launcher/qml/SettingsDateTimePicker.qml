import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import "."

// A date and time typed as "yyyy-MM-dd hh:mm:ss"; the default is the time the page was made.
SettingControl {
    id: root
    readonly property date createdAt: new Date()
    defaultValue: createdAt
    value: createdAt
    readonly property date dateTime: value
    readonly property string pattern: "yyyy-MM-dd hh:mm:ss"
    implicitHeight: column.height + Style.margin

    function setValue(stored) {
        var d = (stored instanceof Date) ? stored : new Date(stored);
        var year = d.getFullYear();
        value = (isNaN(year) || year < 1800) ? createdAt : d;
    }
    function parse(text) {
        var m = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)$/.exec(text);
        if (!m)
            return null;
        var d = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
        return isNaN(d.getTime()) ? null : d;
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
            QQC2.TextField {
                id: field
                enabled: root.enabled
                width: 4 * Style.strutSize
                inputMask: "9999-99-99 99:99:99"
                text: Qt.formatDateTime(root.dateTime, root.pattern)
                onEditingFinished: {
                    var d = root.parse(text);
                    if (d !== null)
                        root.value = d;
                }
            }
        }
        SettingDescription { width: parent.width; text: root.description; enabled: root.enabled }
    }
}
