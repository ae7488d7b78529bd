import QtQuick 2.4
import "."

// Where the flight starts: an airport's ident.
Item {
    Column {
        anchors { fill: parent; margins: Style.strutSize }
        spacing: Style.margin * 2
        HeaderBox { text: qsTr("Location") }
        StyledText { text: _location.description }
        Row {
            spacing: Style.margin
            StyledText { text: qsTr("Airport:"); anchors.verticalCenter: parent.verticalCenter }
            Rectangle {
                width: Style.strutSize * 4
                height: Style.strutSize * 0.6
                border.color: Style.frameColor
                TextInput {
                    id: ident
                    anchors { fill: parent; margins: Style.margin / 2 }
                    font.pixelSize: Style.baseFontPixelSize
                    text: _location.airportIdent
                    onEditingFinished: _location.airportIdent = text
                }
            }
        }
    }
}
