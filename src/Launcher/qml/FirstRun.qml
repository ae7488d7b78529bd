import QtQuick 2.4
import Aerovane 1.0
import "."

// Shown once over everything at the first launch of a release.
Rectangle {
    id: root
    objectName: "first-run"
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    color: Style.themeColor

    // Clicks do not reach the pages below.
    MouseArea { anchors.fill: parent; hoverEnabled: true }

    Item {
        id: header
        width: parent.width
        height: parent.height / 2
        clip: true
        Image {
            id: preview
            readonly property var splashes: _launcher.defaultSplashUrls()
            source: splashes.length > 0 ? splashes[0] : ""
            anchors.centerIn: parent
            fillMode: Image.PreserveAspectCrop
            width: parent.width
            height: parent.height
        }
        Text {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: Style.strutSize / 2 }
            text: qsTr("Aerovane %1").arg(_launcher.versionString)
            font { pixelSize: Style.strutSize; bold: true; italic: true }
            fontSizeMode: Text.HorizontalFit
            color: "white"
            style: Text.Outline
            styleColor: "black"
        }
    }

    Text {
        anchors { top: header.bottom; left: parent.left; right: parent.right; margins: Style.strutSize }
        wrapMode: Text.WordWrap
        font.pixelSize: Style.baseFontPixelSize * 1.5
        color: "white"
        text: qsTr("Welcome to Aerovane. Choose an aircraft and a place to start from with the buttons on the left, "
                   + "then press Fly. The Help page has the manual and the forums.")
    }

    Button {
        objectName: "first-run-okay"
        anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: Style.strutSize }
        invertColor: true
        text: qsTr("Okay")
        onClicked: OverlayShared.globalOverlay.dismissOverlay()
    }
}
