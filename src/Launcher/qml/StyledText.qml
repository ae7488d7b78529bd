import QtQuick 2.4
import "."

Text {
    property bool hover: false
    font.pixelSize: Style.baseFontPixelSize
    color: enabled ? (hover ? Style.themeColor : Style.baseTextColor) : Style.disabledTextColor
}
