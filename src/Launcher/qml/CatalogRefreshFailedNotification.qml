import QtQuick 2.4
import "."

// A catalogue that failed to download or validate: its aircraft are not offered.
Item {
    id: root
    signal dismiss()
    width: parent ? parent.width : 400
    height: text.height
    readonly property var args: _notifications.argsForIndex(parent && parent.parent ? parent.parent.row : 0)

    StyledText {
        id: text
        width: parent.width
        wrapMode: Text.WordWrap
        font.pixelSize: Style.subHeadingFontPixelSize
        textFormat: Text.PlainText
        text: qsTr("The catalog at '%1' failed to download and validate correctly. All aircraft it provides will be unavailable.")
              .arg(root.args ? root.args.catalogUri : "")
    }
}
