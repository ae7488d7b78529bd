import QtQuick 2.4
import Aerovane 1.0
import "."

// The browse view's header: the ratings filter switch, how many aircraft it lets through,
// and the panel of minimum ratings.
Item {
    id: root
    property var model: _launcher.browseAircraftModel
    height: Style.strutSize
    signal adjust()

    Component.onCompleted: editTip.showOneShot()

    Row {
        anchors.centerIn: parent
        spacing: Style.margin * 2
        StyledText {
            id: filterSwitch
            objectName: "ratings-filter-switch"
            anchors.verticalCenter: parent.verticalCenter
            text: (root.model.ratingsFilterEnabled ? "\u2611 " : "\u2610 ") + qsTr("Filter using ratings")
            font.pixelSize: Style.subHeadingFontPixelSize
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    root.model.ratingsFilterEnabled = !root.model.ratingsFilterEnabled;
                    root.model.saveRatingsSettings();
                }
            }
        }
        StyledText {
            anchors.verticalCenter: parent.verticalCenter
            text: root.model.summaryText
            font.pixelSize: Style.subHeadingFontPixelSize
        }
        Button {
            id: adjust
            objectName: "ratings-adjust"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Adjust minimum ratings")
            enabled: root.model.ratingsFilterEnabled
            onClicked: {
                _launcher.selectedAircraft = "";
                root.adjust();
            }
            GettingStartedTip {
                id: editTip
                standalone: true
                tipId: "editRatingsTip"
                anchors { right: parent.right; top: parent.bottom }
                arrow: GettingStartedTip.TopRight
                text: qsTr("Click here to change which aircraft are shown or hidden based on their ratings")
            }
        }
    }
}
