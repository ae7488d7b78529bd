import QtQuick 2.4
import "."

// The environment page lives as long as the launcher, so its settings answer every collect.
Item {
    id: root
    readonly property string metarExample: "XXXX 012345Z 28035G50KT 250V300 9999 TSRA SCT022CB BKN030 13/09 Q1005"
    property bool metarValid: true

    HeaderBox {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Style.strutSize }
        text: qsTr("Environment")
    }

    Column {
        anchors { left: parent.left; right: parent.right; top: header.bottom; margins: Style.strutSize }
        spacing: Style.margin

        Text {
            text: qsTr("METAR")
            font.pixelSize: Style.baseFontPixelSize
            color: Style.baseTextColor
        }
        Rectangle {
            width: parent.width
            height: Style.strutSize * 0.6
            border.color: metarInput.activeFocus ? Style.themeColor : Style.frameColor
            TextInput {
                id: metarInput
                objectName: "environment-metar"
                anchors { fill: parent; margins: Style.margin / 2 }
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                font.pixelSize: Style.baseFontPixelSize
                onTextChanged: validation.restart()
            }
            Text {
                anchors { fill: metarInput }
                verticalAlignment: Text.AlignVCenter
                visible: metarInput.text.length === 0 && !metarInput.activeFocus
                text: root.metarExample
                elide: Text.ElideRight
                font.pixelSize: Style.baseFontPixelSize
                color: Style.disabledTextColor
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.IBeamCursor
                onClicked: metarInput.forceActiveFocus()
            }
        }
        Text {
            id: metarDescription
            width: parent.width
            wrapMode: Text.WordWrap
            font.pixelSize: Style.baseFontPixelSize
            color: root.metarValid ? Style.baseTextColor : Style.destructiveActionColor
            text: root.metarValid ? qsTr("Enter a custom METAR string, e.g: '%1'").arg(root.metarExample)
                                  : qsTr("The entered METAR string doesn't seem to be valid.")
        }
    }

    Timer {
        id: validation
        interval: 200
        onTriggered: {
            root.metarValid = _launcher.validateMetarString(metarInput.text);
            console.info("launcher METAR: " + metarDescription.text);
        }
    }

    Connections {
        target: _config
        function onCollect() {
            if (metarInput.text.length > 0 && _launcher.validateMetarString(metarInput.text))
                _config.setArg("metar", metarInput.text);
        }
        function onSave() { _config.setValueForKey("", "custom-metar", metarInput.text); }
        function onRestore() {
            metarInput.text = _config.getValueForKey("", "custom-metar", "");
            root.metarValid = _launcher.validateMetarString(metarInput.text);
        }
    }
}
