import QtQuick 2.9
import Aerovane 1.0
import "."

// A titled group of settings. On every collect its controls with an option add their own
// arguments, then `apply` lets the section add the rest.
Item {
    id: root
    property string title
    default property alias contents: column.children
    property string settingGroup
    property alias showAdvanced: header.showAdvanced
    property var summary: []
    // Set by a page whose getting-started hints have started.
    property bool tipsReady: false
    readonly property bool haveAdvancedSettings: {
        for (var i = 0; i < column.children.length; ++i)
            if (column.children[i].advanced === true)
                return true;
        return false;
    }
    signal apply()

    width: parent ? parent.width : implicitWidth
    implicitHeight: header.height + column.height + Style.margin

    function controls() {
        var list = [];
        for (var i = 0; i < column.children.length; ++i)
            if (column.children[i].hasOwnProperty("setting"))
                list.push(column.children[i]);
        return list;
    }

    Component.onCompleted: {
        var list = controls();
        var open = false;
        for (var i = 0; i < list.length; ++i) {
            list[i].section = root;
            if (list[i].advanced && !list[i].hidden && !list[i].__isDefault)
                open = true;
        }
        header.showAdvanced = open;
    }

    Connections {
        target: _config
        function onCollect() {
            var list = root.controls();
            for (var i = 0; i < list.length; ++i)
                if (list[i].option !== "")
                    list[i].apply();
            root.apply();
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.forceActiveFocus()
    }

    Rectangle {
        id: header
        property bool showAdvanced: false
        width: parent.width
        height: Style.strutSize * 0.7
        color: Style.themeColor
        Text {
            anchors { left: parent.left; leftMargin: Style.margin; verticalCenter: parent.verticalCenter }
            text: root.title
            font { bold: true; pixelSize: Style.subHeadingFontPixelSize }
            color: "white"
        }
        Text {
            id: toggle
            objectName: "section-toggle"
            visible: root.haveAdvancedSettings
            anchors { right: parent.right; rightMargin: Style.margin; verticalCenter: parent.verticalCenter }
            text: (header.showAdvanced ? qsTr("Show less") : qsTr("Show more")) + " \u2699"
            color: "white"
            MouseArea {
                anchors.fill: parent
                onClicked: header.showAdvanced = !header.showAdvanced
            }
            GettingStartedTip {
                tipId: "expandSectionTip"
                enabled: root.tipsReady && root.haveAdvancedSettings
                anchors { right: parent.right; rightMargin: Style.margin * 3; bottom: parent.bottom }
                arrow: GettingStartedTip.TopRight
                text: qsTr("Click here to show advanced settings in this section")
            }
        }
    }

    Column {
        id: column
        anchors { top: header.bottom; topMargin: Style.margin; left: parent.left; right: parent.right
                  leftMargin: Style.margin; rightMargin: Style.margin }
        spacing: Style.margin
    }
}
