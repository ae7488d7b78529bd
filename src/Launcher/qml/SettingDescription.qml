import QtQuick 2.9
import "."

Text {
    color: enabled ? Style.baseTextColor : Style.disabledTextColor
    font.pixelSize: Style.baseFontPixelSize
    wrapMode: Text.WordWrap
    visible: text !== ""
}
