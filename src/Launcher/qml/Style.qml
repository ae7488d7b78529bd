pragma Singleton
import QtQuick 2.4

QtObject {
    readonly property int margin: 8
    readonly property int roundRadius: 6
    readonly property int inset: 20
    readonly property int strutSize: 50
    readonly property color frameColor: "#68A6E1"
    readonly property color minorFrameColor: "#9f9f9f"
    readonly property color themeColor: "#1b7ad3"
    readonly property color destructiveActionColor: "#c62703"
    readonly property color activeColor: Qt.darker(themeColor)
    readonly property color inverseActiveColor: "#2f2f2f"
    readonly property color inactiveThemeColor: "#9f9f9f"
    readonly property color disabledThemeColor: disabledTextColor
    readonly property color disabledMinorFrameColor: "#afafaf"
    readonly property color baseTextColor: "#2f2f2f"
    readonly property color themeContrastTextColor: "#efefef"
    readonly property color themeContrastLinkColor: baseTextColor
    readonly property int baseFontPixelSize: 12
    readonly property int subHeadingFontPixelSize: 14
    readonly property int headingFontPixelSize: 18
    readonly property color disabledTextColor: "#6f6f6f"
    readonly property double panelOpacity: 0.7
    readonly property int menuItemHeight: baseFontPixelSize + 2 * margin
}
