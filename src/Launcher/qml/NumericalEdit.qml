import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import Aerovane 1.0
import "."

// A number with its unit: the field shows the quantity's value with the unit's decimals, the
// chooser beside it offers the mode's units (choosing one converts the value), and leaving
// the field or pressing Return commits the typed value in the chosen unit.
Row {
    id: root
    property string label: ""
    property var quantity
    property int unitsMode: Units.Speed
    signal commit(var newValue)
    spacing: Style.margin

    UnitsModel {
        id: units
        mode: root.unitsMode
    }

    function showQuantity() {
        if (quantity === undefined || !units.isUnitInMode(quantity.unit))
            return;
        units.selectedUnit = quantity.unit;
        if (!field.activeFocus)
            field.text = quantity.value.toFixed(units.numDecimals);
    }
    onQuantityChanged: showQuantity()
    Component.onCompleted: {
        if (quantity !== undefined && !units.isUnitInMode(quantity.unit))
            console.warn("NumericalEdit: was inited with incorrect unit");
        showQuantity();
    }

    StyledText {
        text: root.label
        anchors.verticalCenter: parent.verticalCenter
        width: Style.strutSize * 2.6
    }
    Rectangle {
        width: Style.strutSize * 1.6
        height: Style.strutSize * 0.6
        border.color: field.activeFocus ? Style.frameColor : Style.minorFrameColor
        TextInput {
            id: field
            anchors { fill: parent; margins: Style.margin / 2 }
            verticalAlignment: TextInput.AlignVCenter
            font.pixelSize: Style.baseFontPixelSize
            validator: units.validator
            clip: true
            onActiveFocusChanged: if (activeFocus) selectAll()
            onEditingFinished: {
                var q = root.quantity;
                q.unit = units.selectedUnit;
                q.value = units.numDecimals > 0 ? parseFloat(text) : parseInt(text);
                if (isNaN(q.value))
                    return;
                root.commit(q);
            }
        }
    }
    QQC2.ComboBox {
        model: units
        textRole: "longName"
        currentIndex: units.selectedIndex
        visible: units.numChoices > 1
        onActivated: {
            units.selectedIndex = index;
            if (root.quantity !== undefined)
                root.commit(root.quantity.convertToUnit(units.selectedUnit));
        }
    }
}
