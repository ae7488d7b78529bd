import QtQuick 2.4
import Aerovane 1.0
import "."

Rectangle {
    id: root
    GettingStartedScope.controller: tips.controller
    property alias model: buttons.model
    property int selectedPage: 0
    readonly property int minimumHeight: menuIcon.height + buttonColumn.height + flyButton.height
    signal selectPage(int index)
    signal showMenu()

    color: Style.themeColor
    width: flyButton.width

    Item {
        id: menuIcon
        width: parent.width
        height: Style.strutSize
        Image {
            anchors.centerIn: parent
            source: "qrc:///ellipsis-icon"
            width: Style.strutSize * 0.6
            height: width
            sourceSize: Qt.size(width, height)
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.showMenu()
        }
        GettingStartedTip {
            tipId: "sidebarMenuTip"
            anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom }
            arrow: GettingStartedTip.TopLeft
            text: qsTr("Access additional options here")
        }
    }

    Column {
        id: buttonColumn
        anchors.top: menuIcon.bottom
        Repeater {
            id: buttons
            delegate: SidebarButton {
                objectName: "sidebar-" + model.title
                icon: model.iconPath
                label: model.title
                selected: index === root.selectedPage
                enabled: !model.buttonDisabled
                disabledText: model.disabledText !== undefined ? model.disabledText : ""
                onClicked: root.selectPage(index)
            }
        }
    }

    SidebarButton {
        id: flyButton
        objectName: "sidebar-fly"
        anchors.bottom: parent.bottom
        label: _launcher.flyButtonLabel
        icon: _launcher.flyIconUrl
        enabled: _launcher.canFly
        disabledText: qsTr("The selected aircraft is not installed or has updates pending")
        onClicked: _launcher.fly()
    }

    GettingStartedTipLayer {
        id: tips
        anchors.fill: parent
        scopeId: "sidebar"
    }
}
