import QtQuick 2.4
import "."

// One folder of a path list: its check box, the path (opens the folder; struck out when off,
// marked when the folder is gone), and the reorder and remove buttons.
Item {
    id: delegateRoot
    property string removePromptText
    property bool firstRow: model.index === 0
    property bool lastRow: model.index === (ListView.view ? ListView.view.count - 1 : 0)
    signal performMove(int newIndex)
    signal performRemove()
    signal performToggle(bool checked)
    signal openPath()

    property string pathText: ""
    property bool pathEnabled: true
    property bool pathMissing: false
    property bool confirming: false

    width: parent ? parent.width : 400
    height: Math.max(Style.strutSize * 0.75, label.implicitHeight + Style.margin)

    Rectangle {
        visible: !delegateRoot.firstRow
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: Style.minorFrameColor
    }

    Rectangle {
        id: check
        objectName: "pathCheck"
        width: 18; height: 18
        anchors { left: parent.left; leftMargin: Style.margin; verticalCenter: parent.verticalCenter }
        border.color: Style.frameColor
        radius: 3
        Text {
            anchors.centerIn: parent
            text: delegateRoot.pathEnabled ? "\u2713" : ""
            color: Style.themeColor
            font.pixelSize: 14
        }
        MouseArea {
            anchors.fill: parent
            onClicked: delegateRoot.performToggle(!delegateRoot.pathEnabled)
        }
    }

    Text {
        id: label
        anchors { left: check.right; leftMargin: Style.margin; right: buttons.left; rightMargin: Style.margin;
                  verticalCenter: parent.verticalCenter }
        text: delegateRoot.pathText + (delegateRoot.pathMissing ? qsTr(" (folder not found)") : "")
        font.strikeout: !delegateRoot.pathEnabled
        font.pixelSize: Style.baseFontPixelSize
        color: delegateRoot.pathMissing ? Style.destructiveActionColor : Style.baseTextColor
        elide: Text.ElideMiddle
        MouseArea {
            anchors.fill: parent
            onClicked: delegateRoot.openPath()
        }
    }

    Row {
        id: buttons
        anchors { right: parent.right; rightMargin: Style.margin; verticalCenter: parent.verticalCenter }
        spacing: Style.margin
        Button {
            objectName: "moveUp"
            text: "\u25b2"
            visible: !delegateRoot.firstRow && !delegateRoot.confirming
            onClicked: delegateRoot.performMove(model.index - 1)
        }
        Button {
            objectName: "moveDown"
            text: "\u25bc"
            visible: !delegateRoot.lastRow && !delegateRoot.confirming
            onClicked: delegateRoot.performMove(model.index + 1)
        }
        Button {
            text: qsTr("Remove")
            destructiveAction: true
            visible: !delegateRoot.confirming
            onClicked: delegateRoot.confirming = true
        }
        Text {
            visible: delegateRoot.confirming
            text: delegateRoot.removePromptText.arg(delegateRoot.pathText)
            width: Math.min(implicitWidth, delegateRoot.width / 2)
            wrapMode: Text.WordWrap
            font.pixelSize: Style.baseFontPixelSize
        }
        Button {
            visible: delegateRoot.confirming
            text: qsTr("Remove")
            destructiveAction: true
            onClicked: { delegateRoot.confirming = false; delegateRoot.performRemove() }
        }
        Button {
            visible: delegateRoot.confirming
            text: qsTr("Cancel")
            onClicked: delegateRoot.confirming = false
        }
    }
}
