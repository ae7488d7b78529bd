import QtQuick 2.4
import "."

// The installed aircraft; a click selects one.
Item {
    HeaderBox {
        id: heading
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Style.strutSize }
        text: qsTr("Aircraft")
    }
    ListView {
        anchors { left: parent.left; right: parent.right; top: heading.bottom; bottom: parent.bottom; margins: Style.strutSize }
        clip: true
        model: _launcher.baseAircraftModel
        delegate: Rectangle {
            width: ListView.view.width
            height: Style.strutSize
            color: model.uri == _launcher.selectedAircraft ? Style.frameColor : "transparent"
            StyledText {
                anchors { left: parent.left; leftMargin: Style.margin; verticalCenter: parent.verticalCenter }
                text: model.title
                font.pixelSize: Style.subHeadingFontPixelSize
            }
            MouseArea { anchors.fill: parent; onClicked: _launcher.selectedAircraft = model.uri }
        }
    }
}
