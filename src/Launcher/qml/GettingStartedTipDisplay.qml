import QtQuick 2.4
import QtQml 2.15
import Aerovane 1.0
import "."

// One balloon: the hint's text and the links that step through the page's hints.
TipBackgroundBox {
    id: root
    property GettingStartedController controller: null
    readonly property int margin: 8

    fill: Style.themeColor
    borderWidth: 1
    borderColor: Qt.darker(Style.themeColor)
    arrow: (controller && controller.tip) ? controller.tip.arrow : GettingStartedTip.NoArrow
    x: controller ? controller.tipGeometry.x : 0
    y: controller ? controller.tipGeometry.y : 0
    width: controller ? controller.tipGeometry.width : 0
    height: controller ? controller.tipGeometry.height : 0

    Item {
        id: content
        x: controller ? controller.contentGeometry.x : 0
        y: controller ? controller.contentGeometry.y : 0
        width: controller ? controller.contentGeometry.width : 0
        height: tipText.height + previousLink.height + root.margin * 3

        Text {
            id: tipText
            objectName: "tip-text"
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: root.margin }
            wrapMode: Text.WordWrap
            font.pixelSize: 14
            color: "#efefef"
            text: (controller && controller.tip) ? controller.tip.text : ""
        }

        TipLink {
            id: previousLink
            anchors { left: parent.left; top: tipText.bottom; margins: root.margin }
            text: "<"
            visible: controller && controller.index > 0
            onClicked: controller.index = controller.index - 1
        }
        TipLink {
            objectName: "tip-close"
            anchors { horizontalCenter: parent.horizontalCenter; top: tipText.bottom; topMargin: root.margin }
            text: qsTr("Close")
            onClicked: controller.close()
        }
        TipLink {
            anchors { right: parent.right; top: tipText.bottom; margins: root.margin }
            text: ">"
            visible: controller && controller.index < controller.count - 1
            onClicked: controller.index = controller.index + 1
        }
    }

    Binding {
        restoreMode: Binding.RestoreNone
        target: controller
        property: "activeTipHeight"
        value: content.height
        when: controller !== null
    }
}
