import QtQuick 2.9
import "."

// One number of a segmented date or time field: zero-padded to `widthChars` digits, only
// digits typed, the whole text selected on focus, committed (clamped to minValue..maxValue)
// when focus leaves. Up and down keys, the mouse wheel and `step` move the value by one
// without wrapping; Tab, ":" and "/" go to the next segment, Back-Tab to the previous one.
Item {
    id: root
    property int value: 0
    property int minValue: 0
    property int maxValue: 99
    property int widthChars: 2
    property bool enabled: true
    property Item nextSegment: null
    property Item previousSegment: null
    readonly property bool activeFocusOnSegment: input.activeFocus
    readonly property alias text: input.text
    // Emitted with the new value when the user commits or steps one.
    signal edited(int value)

    implicitWidth: metrics.width + 2
    implicitHeight: input.implicitHeight

    function padded(v) {
        var text = String(v);
        while (text.length < widthChars)
            text = "0" + text;
        return text;
    }
    function clamped(v) { return Math.max(minValue, Math.min(maxValue, v)); }
    function commit() {
        var typed = parseInt(input.text, 10);
        var v = isNaN(typed) ? value : clamped(typed);
        input.text = padded(v);
        if (v !== value) {
            value = v;
            edited(v);
        }
    }
    function step(delta) {
        var v = clamped(value + delta);
        input.text = padded(v);
        if (v !== value) {
            value = v;
            edited(v);
        }
        input.selectAll();
    }
    function focusSegment() {
        input.forceActiveFocus();
        input.selectAll();
    }

    onValueChanged: if (!input.activeFocus) input.text = padded(value)
    onWidthCharsChanged: input.text = padded(value)

    TextMetrics {
        id: metrics
        font: input.font
        text: "0".repeat(root.widthChars)
    }

    TextInput {
        id: input
        anchors.fill: parent
        enabled: root.enabled
        text: root.padded(root.value)
        maximumLength: root.widthChars
        validator: RegExpValidator { regExp: /[0-9]*/ }
        color: root.enabled ? Style.baseTextColor : Style.disabledTextColor
        font.pixelSize: Style.baseFontPixelSize
        selectByMouse: true
        activeFocusOnTab: false
        onActiveFocusChanged: {
            if (activeFocus)
                selectAll();
            else
                root.commit();
        }
        Keys.onUpPressed: { root.commit(); root.step(1); }
        Keys.onDownPressed: { root.commit(); root.step(-1); }
        Keys.onPressed: {
            var forward = event.key === Qt.Key_Tab || event.text === ":" || event.text === "/";
            var backward = event.key === Qt.Key_Backtab;
            if (forward || backward) {
                event.accepted = true;
                var target = forward ? root.nextSegment : root.previousSegment;
                root.commit();
                if (target)
                    target.focusSegment();
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: {
            if (!root.enabled)
                return;
            root.commit();
            root.step(wheel.angleDelta.y > 0 ? 1 : (wheel.angleDelta.y < 0 ? -1 : 0));
        }
    }
}
