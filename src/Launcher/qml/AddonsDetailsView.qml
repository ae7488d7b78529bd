import QtQuick 2.4
import "."

// One add-on module's details, shown in place of the Add-ons page's lists until Back: its
// name, the metadata it declares (lines it leaves out are not shown), its web links (opened as
// the launcher opens outside addresses) and the folder it is in.
Item {
    id: root
    property int modelIndex: -1
    signal goBack()

    function value(key) {
        var v = _addOns.modules.get(modelIndex, key);
        if (v === undefined || v === null)
            return "";
        if (typeof v === "object" && v.length !== undefined)  // a list of names
            return Array.prototype.join.call(v, ", ");
        return String(v);
    }
    function line(label, text) { return qsTr("%1: %2").arg(label).arg(text); }
    Component.onCompleted: console.info("launcher add-on details: " + value("id"))

    Column {
        anchors { fill: parent; margins: Style.strutSize / 2 }
        spacing: Style.margin

        Text {
            objectName: "details-back"
            text: "\u2190 " + qsTr("Back")
            color: backMouse.containsMouse ? Style.activeColor : Style.themeColor
            font.pixelSize: Style.subHeadingFontPixelSize
            MouseArea { id: backMouse; anchors.fill: parent; hoverEnabled: true; cursorShape: Qt.PointingHandCursor
                        onClicked: root.goBack() }
        }
        HeaderBox {
            objectName: "details-header"
            text: root.line(qsTr("Module"), root.value("name"))
        }
        Repeater {
            model: [[qsTr("Description"), "long_description"], [qsTr("Id"), "id"], [qsTr("Version"), "version"],
                    [qsTr("Minimum Aerovane version"), "minversion_av"], [qsTr("Maximum Aerovane version"), "maxversion_av"],
                    [qsTr("Authors"), "authors"], [qsTr("Maintainers"), "maintainers"]]
            delegate: Text {
                objectName: "details-" + modelData[1]
                readonly property string shown: root.value(modelData[1])
                visible: shown !== ""
                width: parent.width
                wrapMode: Text.WordWrap
                text: root.line(modelData[0], shown)
                color: Style.baseTextColor
                font.pixelSize: Style.baseFontPixelSize
            }
        }
        Repeater {
            model: [[qsTr("Website"), "homepage"], [qsTr("Support and issue reporting"), "support_url"],
                    [qsTr("Download"), "download_url"], [qsTr("Local file location"), "path"]]
            delegate: Text {
                objectName: "details-" + modelData[1]
                readonly property string shown: root.value(modelData[1])
                visible: shown !== ""
                width: parent.width
                elide: Text.ElideMiddle
                text: root.line(modelData[0], shown)
                color: linkMouse.containsMouse ? Style.activeColor : Style.themeColor
                font { pixelSize: Style.baseFontPixelSize; underline: linkMouse.containsMouse }
                MouseArea {
                    id: linkMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (modelData[1] === "path")
                            _addOns.openDirectory(parent.shown);
                        else
                            _launcher.launchUrl(parent.shown);
                    }
                }
            }
        }
    }
}
