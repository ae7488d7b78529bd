import QtQuick 2.4
import "."

// The launcher menu: opened from the sidebar's menu icon; a click outside closes it, an
// item closes it before it acts.
Item {
    id: root
    property alias items: column.children
    property bool opened: false
    visible: opened
    width: frame.width
    height: frame.height

    function show() {
        var widest = 0;
        for (var i = 0; i < column.children.length; ++i) {
            var item = column.children[i];
            if (item.minimumWidth !== undefined)
                widest = Math.max(widest, item.minimumWidth);
        }
        frame.width = widest;
        opened = true;
    }
    function close() { opened = false; }

    MouseArea {
        // Swallows clicks and hover around the menu.
        width: 4000
        height: 4000
        x: -2000
        y: -2000
        hoverEnabled: true
        onClicked: root.close()
    }

    Rectangle {
        id: frame
        // The column lays out only items of some width: the widest item's width is set on
        // opening.
        width: Style.strutSize * 4
        height: column.childrenRect.height + Style.margin * 2
        border.color: Style.themeColor
        color: "white"
        Column {
            id: column
            y: Style.margin
            width: parent.width
        }
    }
}
