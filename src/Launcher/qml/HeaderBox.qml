import QtQuick 2.4
import "."

// A page's heading.
Text {
    font.pixelSize: Style.headingFontPixelSize
    color: Style.baseTextColor
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.WordWrap
}
