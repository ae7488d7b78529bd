import QtQuick 2.4
import QtQuick.Controls 2.2 as QQC2
import "."

// The minimum ratings of the browse view, each from 0 to 5, stored as they change; a click
// outside closes the panel.
Item {
    id: root
    property var model: _launcher.browseAircraftModel
    visible: false
    MouseArea {
        anchors.fill: parent
        onClicked: root.visible = false
    }
    Rectangle {
        id: editorFrame
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: Style.strutSize * 2 }
        width: Math.min(root.width - Style.strutSize, 600)
        height: editorColumn.height + Style.margin * 4
        color: "white"
        border.color: Style.frameColor
        MouseArea { anchors.fill: parent }  // clicks inside stay inside
        Column {
            id: editorColumn
            x: Style.margin * 2
            y: Style.margin * 2
            width: parent.width - Style.margin * 4
            spacing: Style.margin
            StyledText {
                width: parent.width
                wrapMode: Text.WordWrap
                text: qsTr("Aircraft are rated by the community on four criteria, each on a scale of one to five: "
                           + "the flight model (FDM), the systems, the cockpit and the exterior model. "
                           + "Aircraft rated below the minimums set here are hidden while the filter is on.")
            }
            Repeater {
                model: [qsTr("Minimum flight-model (FDM) rating:"), qsTr("Minimum systems rating"),
                        qsTr("Minimum cockpit visual rating"), qsTr("Minimum exterial visual model rating")]
                delegate: Row {
                    spacing: Style.margin
                    StyledText {
                        width: editorColumn.width / 2
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignRight
                        text: modelData
                    }
                    QQC2.Slider {
                        objectName: "rating-slider"
                        width: editorColumn.width / 2 - Style.strutSize
                        from: 0
                        to: 5
                        stepSize: 1
                        snapMode: QQC2.Slider.SnapAlways
                        value: root.model.ratings[index]
                        onMoved: {
                            var ratings = root.model.ratings;
                            ratings[index] = value;
                            root.model.ratings = ratings;
                            root.model.saveRatingsSettings();
                        }
                    }
                    StyledText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.model.ratings[index]
                    }
                }
            }
        }
    }
}
