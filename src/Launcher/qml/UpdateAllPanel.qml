import QtQuick 2.4
import "."

// The updates view's header: every update at once.
Item {
    id: root
    property int count: 0
    height: Style.strutSize
    Row {
        anchors.centerIn: parent
        spacing: Style.margin * 2
        StyledText {
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: Style.headingFontPixelSize
            text: qsTr("%1 aircraft have updates available - download and install them now?").arg(root.count)
        }
        Button {
            objectName: "update-all"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Update all")
            onClicked: _launcher.requestUpdateAllAircraft()
        }
    }
}
