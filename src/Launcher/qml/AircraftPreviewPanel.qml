import QtQuick 2.4
import Aerovane 1.0
import "."

// An aircraft's previews one at a time: arrows step through them without wrapping, a dot
// per picture shows where one is.
Item {
    id: root
    property var previews: []
    property int current: 0
    readonly property int count: previews ? previews.length : 0
    visible: count > 0
    height: visible ? (picture.aspectRatio > 0 ? width / picture.aspectRatio : width * 0.5625) : 0
    onPreviewsChanged: current = 0

    AircraftPreviewPicture {
        id: picture
        anchors.fill: parent
        imageUrl: root.count > 0 ? root.previews[Math.min(root.current, root.count - 1)] : ""
    }
    Rectangle {
        anchors.fill: parent
        visible: picture.isLoading
        color: "black"
        opacity: 0.5
        StyledText {
            anchors.centerIn: parent
            text: "\u231b"
            color: "white"
            font.pixelSize: Style.headingFontPixelSize * 2
            RotationAnimation on rotation { running: picture.isLoading; loops: Animation.Infinite; from: 0; to: 360; duration: 2000 }
        }
    }
    Row {
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: Style.margin }
        visible: root.count > 1
        spacing: Style.margin
        Repeater {
            model: root.count
            delegate: Rectangle {
                width: Style.margin
                height: width
                radius: width / 2
                color: index === root.current ? "white" : "#9f9f9f"
            }
        }
    }
    Repeater {
        // The left arrow steps back, the right one on.
        model: [-1, 1]
        delegate: Rectangle {
            objectName: modelData < 0 ? "preview-previous" : "preview-next"
            anchors { verticalCenter: parent.verticalCenter; left: modelData < 0 ? parent.left : undefined
                      right: modelData > 0 ? parent.right : undefined; margins: Style.margin }
            width: Style.strutSize
            height: width
            radius: width / 2
            color: "black"
            opacity: arrowMouse.containsMouse ? 0.7 : 0.4
            visible: modelData < 0 ? root.current > 0 : root.current + 1 < root.count
            Text {
                anchors.centerIn: parent
                text: modelData < 0 ? "\u25c0" : "\u25b6"
                color: "white"
                font.pixelSize: Style.headingFontPixelSize
            }
            MouseArea {
                id: arrowMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.current = Math.max(0, Math.min(root.count - 1, root.current + modelData))
            }
            GettingStartedTip {
                enabled: modelData > 0
                anchors { right: parent.left; verticalCenter: parent.verticalCenter }
                arrow: GettingStartedTip.RightCenter
                text: qsTr("Click here to cycle through preview images")
            }
        }
    }
}
