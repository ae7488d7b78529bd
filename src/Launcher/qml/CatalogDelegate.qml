import QtQuick 2.4
import Aerovane.Launcher 1.0
import "."

// One aircraft hangar: its check box (only while it is usable), the name (struck out when
// off or broken), its description or what is wrong with it, and its address; Remove asks
// first. A hangar still being added is not shown.
Item {
    id: root
    property bool confirming: false
    readonly property int status: model.status
    readonly property bool isOk: status === CatalogListModel.Ok
    signal performRefresh()
    signal performRemove()
    signal performToggle(bool checked)

    visible: !model.isNewlyAdded
    width: parent ? parent.width : 400
    height: visible ? column.height + Style.margin * 2 : 0

    // Rows report their state, and where their refresh text is, in the log.
    function report() {
        if (!visible)
            return;
        var at = problem.mapToItem(null, problem.width / 2, problem.height / 2);
        console.info("launcher hangar " + model.name + ": " + statusName(status)
                     + " (refresh at " + Math.round(at.x) + "," + Math.round(at.y) + ")");
    }
    function statusName(value) {
        return ["Ok", "Refreshing", "NetworkError", "NotFoundOnServer", "IncompatibleVersion", "HTTPForbidden",
                "InvalidData", "UnknownError", "NoAddInProgress"][value];
    }
    onStatusChanged: report()
    onVisibleChanged: Qt.callLater(report)
    Component.onCompleted: Qt.callLater(report)

    Rectangle {
        id: check
        objectName: "hangarCheck"
        visible: root.isOk
        width: 18; height: 18
        anchors { left: parent.left; leftMargin: Style.margin; top: parent.top; topMargin: Style.margin }
        border.color: Style.frameColor
        radius: 3
        Text {
            anchors.centerIn: parent
            text: model.enabled ? "\u2713" : ""
            color: Style.themeColor
            font.pixelSize: 14
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.performToggle(!model.enabled)
        }
    }

    Column {
        id: column
        anchors { left: check.right; leftMargin: Style.margin; right: buttons.left; rightMargin: Style.margin;
                  top: parent.top; topMargin: Style.margin }
        spacing: Style.margin / 2
        Text {
            width: parent.width
            text: model.name
            textFormat: Text.PlainText
            font.bold: true
            font.pixelSize: 14
            font.strikeout: !model.enabled || !root.isOk
            elide: Text.ElideRight
        }
        StyledText {
            id: problem
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            font.pixelSize: Style.baseFontPixelSize
            hover: !root.isOk && status !== CatalogListModel.IncompatibleVersion && problemMouse.containsMouse
            text: root.isOk ? model.description
                  : status === CatalogListModel.IncompatibleVersion
                    ? qsTr("This hangar is not compatible with this version of Aerovane")
                    : qsTr("This hangar is currently disabled due to a problem. Click here to try updating the hangar information from the server. (An Internet connection is required for this)")
            MouseArea {
                id: problemMouse
                anchors.fill: parent
                hoverEnabled: true
                enabled: !root.isOk && root.status !== CatalogListModel.IncompatibleVersion
                onClicked: root.performRefresh()
            }
        }
        Text {
            width: parent.width
            text: model.displayUrl
            textFormat: Text.PlainText
            color: Style.disabledTextColor
            font.pixelSize: Style.baseFontPixelSize
            elide: Text.ElideMiddle
        }
    }

    Row {
        id: buttons
        anchors { right: parent.right; rightMargin: Style.margin; verticalCenter: parent.verticalCenter }
        spacing: Style.margin
        Button {
            text: qsTr("Remove")
            destructiveAction: true
            visible: !root.confirming
            onClicked: root.confirming = true
        }
        Text {
            visible: root.confirming
            text: qsTr("Remove this hangar? (Downloaded aircraft will be deleted from your computer)")
            width: Math.min(implicitWidth, root.width / 2)
            wrapMode: Text.WordWrap
            font.pixelSize: Style.baseFontPixelSize
        }
        Button {
            visible: root.confirming
            text: qsTr("Remove")
            destructiveAction: true
            onClicked: { root.confirming = false; root.performRemove() }
        }
        Button {
            visible: root.confirming
            text: qsTr("Cancel")
            onClicked: root.confirming = false
        }
    }
}
