import QtQuick 2.4
import "."

Item {
    ScrolledFlickable {
        anchors { fill: parent; margins: Style.strutSize }
        contentHeight: column.height
        Column {
            id: column
            width: parent.width
            spacing: Style.margin * 2
            HeaderBox { text: qsTr("Help and support") }
            Repeater {
                model: [
                    qsTr("<p>Questions go to our forums. To get started, use the simulator's tutorials from its Help menu. The key commands reference is in the data folder's Docs/AVShortRef.html.</p>"),
                    qsTr("<p>For help using this launcher, <a %1>try enabling the getting started hints</a>.</p>").arg("href=\"enable-tips\""),
                    qsTr("<p>If you find an issue, please report it on our help forum, mentioning your system and what you did.</p>"),
                    qsTr("<p>Aerovane is made by volunteers: aircraft, scenery, translations and code are all welcome.</p>")
                ]
                delegate: Text {
                    width: column.width
                    wrapMode: Text.WordWrap
                    textFormat: Text.RichText
                    font.pixelSize: Style.baseFontPixelSize * 1.5
                    color: Style.baseTextColor
                    text: modelData
                    onLinkActivated: {
                        if (link === "enable-tips")
                            _launcher.resetGettingStartedTips();
                    }
                }
            }
        }
    }
}
