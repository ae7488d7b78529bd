import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import Aerovane 1.0
import "."

// A number with its unit. The field shows the quantity's value with the unit's decimals and
// the unit's short name before or after it; when the mode offers several units, clicking the
// unit opens their long names, and choosing one converts the value and commits it.
// Typing is limited to the unit's range; leaving the field (Return leaves it) commits the
// typed value, and with `live` a pause in typing does too. The up and down keys, the mouse
// wheel anywhere over the control and the arrows (shown while the field has focus, repeating
// while held) step by the unit's step, clamped to its range or, for headings, wrapping.
// A quantity in a unit the mode does not offer is converted to the mode's unit and committed
// once the control is on screen (a hidden field leaves it alone: another page's field may
// own that unit).
Item {
    id: root
    property string label: ""
    property var quantity
    property int unitsMode: Units.Speed
    property bool live: false
    signal commit(var newValue)

    // Where the number and the unit are, in the control's coordinates (for placing clicks).
    readonly property real fieldCentreX: frame.x + inner.x + field.x + field.width / 2
    readonly property real unitCentreX: frame.x + inner.x + (chooser.visible ? chooser.x + chooser.width / 2
                                                                            : fixedUnit.x + fixedUnit.width / 2)
    // The timers, for the tests that drive them.
    property alias __liveTimer: liveTimer
    property alias __repeatTimer: repeatTimer
    // Set once the bindings are in place; then whether the quantity's unit has been checked
    // (a quantity in a unit outside the mode waits until the control is shown).
    property bool __completed: false
    property bool __checked: false
    property int __unitsRevision: 0

    implicitWidth: row.width
    implicitHeight: row.height

    UnitsModel {
        id: units
        mode: root.unitsMode
        // The new mode's units are in place once the model is reset (after modeChanged).
        onModelReset: {
            root.__unitsRevision++;
            root.checkUnit();
            root.showQuantity();
        }
    }

    // A property of the units offered or of the selected unit, for bindings: the model
    // announces a new selection, but a new mode (another unit at the same index) only by
    // its reset.
    function unit(name) {
        void root.__unitsRevision;
        return units[name];
    }
    function hasQuantity() { return root.quantity !== undefined && root.quantity !== null; }
    function rounded(v) { return Number(v.toFixed(units.numDecimals)); }
    // Numbers are shown and read as the validator reads them, in the user's locale (its
    // decimal point; group separators typed are read as such).
    function formatted(v) { return v.toFixed(units.numDecimals).replace(".", Qt.locale().decimalPoint); }

    function showQuantity() {
        if (!__completed || !hasQuantity() || !units.isUnitInMode(quantity.unit))
            return;
        units.selectedUnit = quantity.unit;
        if (!field.activeFocus)
            field.text = formatted(quantity.value);
    }
    // Commits `value` in the selected unit, unless the quantity already holds it.
    function commitValue(value) {
        if (!hasQuantity() || isNaN(value))
            return;
        if (quantity.unit === units.selectedUnit && quantity.value === value)
            return;
        var q = quantity.convertToUnit(quantity.unit);
        q.unit = units.selectedUnit;
        q.value = value;
        root.commit(q);
    }
    function typedValue() {
        if (!field.acceptableInput)
            return NaN;
        var v;
        try {
            v = Number.fromLocaleString(Qt.locale(), field.text);
        } catch (e) {
            return NaN;
        }
        return units.numDecimals > 0 ? v : Math.trunc(v);
    }
    function commitTyped() { commitValue(typedValue()); }

    function step(direction) {
        var current = field.activeFocus ? typedValue() : NaN;
        if (isNaN(current))
            current = hasQuantity() && units.isUnitInMode(quantity.unit) ? quantity.value : units.minValue;
        var v = current + direction * units.stepSize;
        if (units.wraps) {
            var range = units.maxValue - units.minValue + 1;
            if (v < units.minValue)
                v += range;
            else if (v > units.maxValue)
                v -= range;
        } else {
            v = Math.max(units.minValue, Math.min(units.maxValue, v));
        }
        v = rounded(v);
        field.text = formatted(v);
        if (field.activeFocus)
            field.selectAll();
        commitValue(v);
    }

    // A quantity in a unit this mode does not offer: committed in the mode's selected unit,
    // converted where a conversion exists, else relabelled.
    function checkUnit() {
        if (!__completed || !root.visible || !hasQuantity())
            return;
        if (!units.isUnitInMode(quantity.unit)) {
            console.warn(__checked ? "Passed illegal quantity" : "NumericalEdit: was inited with incorrect unit");
            var q = quantity.convertToUnit(units.selectedUnit);
            if (!q.isValid()) {
                q = quantity.convertToUnit(quantity.unit);
                q.unit = units.selectedUnit;
            }
            q.value = Math.max(units.minValue, Math.min(units.maxValue, rounded(q.value)));
            __checked = true;
            root.commit(q);
            return;
        }
        __checked = true;
    }

    onQuantityChanged: {
        checkUnit();
        showQuantity();
    }
    onVisibleChanged: if (visible) checkUnit()
    Component.onCompleted: {
        __completed = true;
        checkUnit();
        showQuantity();
    }

    Row {
        id: row
        spacing: Style.margin

        StyledText {
            text: root.label
            visible: root.label !== ""
            enabled: root.enabled
            anchors.verticalCenter: parent.verticalCenter
            width: Style.strutSize * 2.6
        }
        Rectangle {
            id: frame
            width: inner.width + arrows.width + Style.margin * 1.5
            height: Style.strutSize * 0.6
            radius: Style.roundRadius
            border.color: !root.enabled ? Style.disabledMinorFrameColor
                                        : (field.activeFocus ? Style.frameColor : Style.minorFrameColor)

            TextMetrics {
                id: metrics
                font: field.font
                text: root.unit("maxTextForMetrics")
            }
            // The number, with the unit before it for prefix units (FL, M) and after it otherwise.
            Row {
                id: inner
                x: Style.margin / 2
                anchors.verticalCenter: parent.verticalCenter
                spacing: Style.margin / 2
                layoutDirection: root.unit("isPrefix") ? Qt.RightToLeft : Qt.LeftToRight
                TextInput {
                    id: field
                    objectName: "numerical-field"
                    width: Math.max(metrics.width, Style.strutSize) + 2
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: TextInput.AlignRight
                    font.pixelSize: Style.baseFontPixelSize
                    color: root.enabled ? Style.baseTextColor : Style.disabledTextColor
                    validator: root.unit("validator")
                    selectByMouse: true
                    clip: true
                    onActiveFocusChanged: {
                        if (activeFocus) {
                            selectAll();
                            return;
                        }
                        liveTimer.stop();
                        repeatTimer.stop();
                        root.commitTyped();
                        root.showQuantity();
                        // Text that was never committed (out of range) gives way to the value.
                        if (root.hasQuantity() && units.isUnitInMode(root.quantity.unit))
                            text = root.formatted(root.quantity.value);
                    }
                    onTextEdited: if (root.live) liveTimer.restart()
                    Keys.onReturnPressed: focus = false
                    Keys.onEnterPressed: focus = false
                    Keys.onUpPressed: root.step(1)
                    Keys.onDownPressed: root.step(-1)
                }
                QQC2.ComboBox {
                    id: chooser
                    objectName: "numerical-unit"
                    visible: root.unit("numChoices") > 1
                    enabled: root.enabled
                    anchors.verticalCenter: parent.verticalCenter
                    model: units
                    textRole: "longName"
                    currentIndex: units.selectedIndex
                    displayText: root.unit("shortText")
                    leftPadding: 2
                    rightPadding: 2
                    topPadding: 0
                    bottomPadding: 0
                    indicator: null
                    background: null
                    contentItem: StyledText {
                        text: chooser.displayText
                        enabled: chooser.enabled
                        hover: chooser.hovered
                        verticalAlignment: Text.AlignVCenter
                    }
                    popup.width: Style.strutSize * 5
                    onActivated: {
                        units.selectedIndex = index;
                        if (root.hasQuantity())
                            root.commit(root.quantity.convertToUnit(units.selectedUnit));
                    }
                }
                StyledText {
                    id: fixedUnit
                    visible: !chooser.visible
                    enabled: root.enabled
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.unit("shortText")
                }
            }
            // Up and down, while the field has focus; held, they repeat.
            Column {
                id: arrows
                objectName: "step-arrows"
                anchors { right: parent.right; rightMargin: Style.margin / 4; verticalCenter: parent.verticalCenter }
                opacity: field.activeFocus ? 1 : 0
                Repeater {
                    model: [1, -1]
                    delegate: Text {
                        objectName: modelData > 0 ? "step-up" : "step-down"
                        text: modelData > 0 ? "\u25b4" : "\u25be"
                        color: Style.themeColor
                        font.pixelSize: Style.baseFontPixelSize
                        width: Style.margin * 1.5
                        horizontalAlignment: Text.AlignHCenter
                        MouseArea {
                            anchors.fill: parent
                            enabled: field.activeFocus
                            onPressed: {
                                root.step(modelData);
                                repeatTimer.direction = modelData;
                                repeatTimer.restart();
                            }
                            onReleased: repeatTimer.stop()
                            onCanceled: repeatTimer.stop()
                        }
                    }
                }
            }
        }
    }

    // The wheel steps over the whole control; clicks go through to what is below.
    MouseArea {
        anchors.fill: row
        z: 1
        acceptedButtons: Qt.NoButton
        property int pending: 0
        onWheel: {
            pending += wheel.angleDelta.y;
            while (Math.abs(pending) >= 120) {
                root.step(pending > 0 ? 1 : -1);
                pending -= pending > 0 ? 120 : -120;
            }
        }
    }

    Timer {
        id: liveTimer
        interval: 800
        onTriggered: root.commitTyped()
    }
    Timer {
        id: repeatTimer
        property int direction: 1
        interval: 250
        repeat: true
        onTriggered: root.step(direction)
    }
}
