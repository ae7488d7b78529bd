import QtQuick 2.4
import "."

// The active notifications (_notifications.active), one box a row from the top; the close icon
// asks the content first (its dismissed function, when it has one), then dismisses the row.
Item {
    id: root
    width: 500

    // Keeps the pointer from the page below the boxes.
    MouseArea {
        anchors.fill: column
        hoverEnabled: true
    }

    Column {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Style.strutSize }
        spacing: Style.strutSize

        Repeater {
            model: _notifications.active

            delegate: Rectangle {
                id: box
                objectName: "notification-" + model.id
                width: column.width
                height: content.height + Style.margin * 4
                color: Style.themeColor
                border.width: 1
                border.color: Qt.darker(Style.themeColor)
                readonly property int row: index

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 1
                    color: "white"
                    opacity: Style.panelOpacity
                }

                Loader {
                    id: content
                    anchors { left: parent.left; right: closeIcon.left; top: parent.top; margins: Style.margin * 2 }
                    source: model.source
                    Connections {
                        target: content.item
                        ignoreUnknownSignals: true
                        function onDismiss() { _notifications.dismissIndex(box.row); }
                    }
                }

                Image {
                    id: closeIcon
                    objectName: "notification-close"
                    source: "qrc:///white-delete-icon"
                    width: 24
                    height: 24
                    anchors { right: parent.right; top: parent.top; margins: Style.margin }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            if (content.item && typeof content.item.dismissed === "function")
                                content.item.dismissed();
                            _notifications.dismissIndex(box.row);
                        }
                    }
                }
            }
        }
    }
}
