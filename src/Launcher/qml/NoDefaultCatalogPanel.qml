import QtQuick 2.4
import "."

// The browse view's header while the official hangar is not among the catalogues.
Rectangle {
    id: root
    height: column.height + Style.margin * 2
    color: "white"
    border.color: Style.frameColor
    Column {
        id: column
        anchors { left: parent.left; right: parent.right; margins: Style.margin; verticalCenter: parent.verticalCenter }
        spacing: Style.margin
        StyledText {
            width: parent.width
            wrapMode: Text.WordWrap
            font.pixelSize: Style.subHeadingFontPixelSize
            text: qsTr("The official aircraft hangar is not added, so many standard aircraft will not be listed. "
                       + "To add it now, click the button below; or hide this message. "
                       + "The hangar can be restored later from the Add-ons page.")
        }
        Row {
            anchors.right: parent.right
            spacing: Style.margin
            Button {
                objectName: "add-default-hangar"
                readonly property bool adding: _addOns.catalogs.isAddingCatalog
                text: adding ? qsTr("Adding hangar") : qsTr("Add default hangar")
                enabled: !adding
                onClicked: _addOns.officialCatalogAction("add-official")
            }
            Button {
                text: qsTr("Hide")
                onClicked: _addOns.officialCatalogAction("hide")
            }
        }
    }
}
