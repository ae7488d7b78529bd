import QtQuick 2.9
import "."

// A date and time entered by segment, "yyyy / MM / dd  hh : mm": each segment takes only
// numbers in its range (the day up to the month's length), and `value` follows every commit.
// The arrows at the right step the segment that had focus last (the minutes at first).
Item {
    id: root
    property date value: new Date()
    property bool enabled: true
    property Item __current: minutes
    // Emitted after the user changed `value` (not after setDate).
    signal edited()

    implicitWidth: frame.width
    implicitHeight: frame.height

    function daysInMonth(year, month) { return new Date(year, month, 0).getDate(); }
    function setDate(d) {
        if (!(d instanceof Date) || isNaN(d.getTime()))
            return;
        year.value = d.getFullYear();
        month.value = d.getMonth() + 1;
        day.value = d.getDate();
        hours.value = d.getHours();
        minutes.value = d.getMinutes();
        value = d;
    }
    function update() {
        day.value = Math.min(day.value, daysInMonth(year.value, month.value));
        var d = new Date(year.value, month.value - 1, day.value, hours.value, minutes.value, 0);
        // Years below 100 are not taken as 19xx.
        d.setFullYear(year.value);
        value = d;
        edited();
    }

    onValueChanged: {
        if (year.value !== value.getFullYear() || month.value !== value.getMonth() + 1 || day.value !== value.getDate()
                || hours.value !== value.getHours() || minutes.value !== value.getMinutes())
            setDate(value);
    }
    Component.onCompleted: setDate(value)

    Rectangle {
        id: frame
        width: row.width + Style.margin * 2 + arrows.width
        height: Math.max(row.height, arrows.height) + Style.margin
        radius: Style.roundRadius
        border { width: 1; color: root.enabled ? Style.frameColor : Style.minorFrameColor }

        Row {
            id: row
            x: Style.margin
            anchors.verticalCenter: parent.verticalCenter
            DateTimeValueEdit {
                id: year; objectName: "year"; widthChars: 4; minValue: 1; maxValue: 9999; enabled: root.enabled
                nextSegment: month; onEdited: root.update()
                onActiveFocusOnSegmentChanged: if (activeFocusOnSegment) root.__current = year
            }
            Text { text: " / "; color: Style.baseTextColor; font.pixelSize: Style.baseFontPixelSize }
            DateTimeValueEdit {
                id: month; objectName: "month"; minValue: 1; maxValue: 12; enabled: root.enabled
                nextSegment: day; previousSegment: year; onEdited: root.update()
                onActiveFocusOnSegmentChanged: if (activeFocusOnSegment) root.__current = month
            }
            Text { text: " / "; color: Style.baseTextColor; font.pixelSize: Style.baseFontPixelSize }
            DateTimeValueEdit {
                id: day; objectName: "day"; minValue: 1; maxValue: root.daysInMonth(year.value, month.value); enabled: root.enabled
                nextSegment: hours; previousSegment: month; onEdited: root.update()
                onActiveFocusOnSegmentChanged: if (activeFocusOnSegment) root.__current = day
            }
            Item { width: Style.margin * 2; height: 1 }
            DateTimeValueEdit {
                id: hours; objectName: "hours"; minValue: 0; maxValue: 23; enabled: root.enabled
                nextSegment: minutes; previousSegment: day; onEdited: root.update()
                onActiveFocusOnSegmentChanged: if (activeFocusOnSegment) root.__current = hours
            }
            Text { text: " : "; color: Style.baseTextColor; font.pixelSize: Style.baseFontPixelSize }
            DateTimeValueEdit {
                id: minutes; objectName: "minutes"; minValue: 0; maxValue: 59; enabled: root.enabled
                previousSegment: hours; onEdited: root.update()
                onActiveFocusOnSegmentChanged: if (activeFocusOnSegment) root.__current = minutes
            }
        }

        Column {
            id: arrows
            anchors { right: parent.right; rightMargin: 2; verticalCenter: parent.verticalCenter }
            Repeater {
                model: [1, -1]
                delegate: Text {
                    objectName: modelData > 0 ? "step-up" : "step-down"
                    text: modelData > 0 ? "\u25b4" : "\u25be"
                    color: root.enabled ? Style.themeColor : Style.disabledTextColor
                    font.pixelSize: Style.baseFontPixelSize
                    width: Style.margin * 2
                    horizontalAlignment: Text.AlignHCenter
                    MouseArea {
                        anchors.fill: parent
                        enabled: root.enabled
                        onClicked: root.__current.step(modelData)
                    }
                }
            }
        }
    }
}
