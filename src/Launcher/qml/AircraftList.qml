import QtQuick 2.4
import "."

// The installed aircraft, then the catalogues' packages; a click selects one, the star at the
// end of a row makes it a favourite.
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
                anchors { left: parent.left; leftMargin: Style.margin; right: star.left; verticalCenter: parent.verticalCenter }
                text: model.title
                elide: Text.ElideRight
                font.pixelSize: Style.subHeadingFontPixelSize
            }
            MouseArea { anchors.fill: parent; onClicked: _launcher.selectedAircraft = model.uri }
            StyledText {
                id: star
                anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
                width: Style.strutSize
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: model.favourite ? "\u2605" : "\u2606"
                color: Style.themeColor
                font.pixelSize: Style.subHeadingFontPixelSize * 2
                MouseArea { anchors.fill: parent; onClicked: model.favourite = !model.favourite }
            }
        }
    }
}
