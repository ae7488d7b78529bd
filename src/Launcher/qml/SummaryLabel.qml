import QtQuick 2.4
import "."

// A label of the Summary page's panel: right-aligned in the heading size.
StyledText {
    width: 100
    horizontalAlignment: Text.AlignRight
    font.pixelSize: Style.headingFontPixelSize
}
