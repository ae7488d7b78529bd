import QtQuick 2.4
import "."

// The options the simulator will receive.
Item {
    Button {
        id: copyButton
        objectName: "copy-command-line"
        anchors { left: parent.left; top: parent.top; margins: Style.strutSize }
        text: qsTr("Copy to clipboard")
        onClicked: _config.copyCommandLine()
    }
    ScrolledFlickable {
        anchors { left: parent.left; right: parent.right; top: copyButton.bottom; bottom: parent.bottom; margins: Style.strutSize }
        contentHeight: commandLine.height
        TextEdit {
            id: commandLine
            objectName: "command-line-text"
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WordWrap
            textFormat: TextEdit.RichText
            font.pixelSize: Style.baseFontPixelSize
            text: _config.htmlForCommandLine()
        }
    }
}
