import QtQuick 2.4
import QtTest 1.2
import Aerovane 1.0
import "qrc:///qml"

// The number-with-unit field in a locale with a decimal comma (the test sets German): shown,
// typed and stepped with the comma, and read as the validator reads it.
Item {
    id: page
    width: 500
    height: 100

    NumericalEdit {
        id: edit
        x: 10; y: 10
        unitsMode: Units.Distance
        onCommit: edit.quantity = newValue
    }
    TextInput { id: elsewhere; x: 10; y: 60; width: 100; height: 20 }

    TestCase {
        name: "NumericalEditLocale"
        when: windowShown

        function find(item, name) {
            if (item.objectName === name)
                return item;
            for (var i = 0; i < item.children.length; ++i) {
                var found = find(item.children[i], name);
                if (found)
                    return found;
            }
            return null;
        }

        function test_theDecimalCommaIsShownTypedAndStepped() {
            compare(Qt.locale().decimalPoint, ",");
            var field = find(edit, "numerical-field");
            edit.quantity = _launcher.quantity(Units.NauticalMiles, 10);
            compare(field.text, "10,0");
            field.forceActiveFocus();
            var typed = "12,5";
            for (var i = 0; i < typed.length; ++i)
                keyClick(typed[i]);
            keyClick(Qt.Key_Return);
            compare(edit.quantity.value, 12.5);
            compare(field.text, "12,5");
            field.forceActiveFocus();
            keyClick(Qt.Key_Up);
            compare(edit.quantity.value, 13.5);
            compare(field.text, "13,5");
            elsewhere.forceActiveFocus();
            compare(edit.quantity.value, 13.5);
        }
    }
}
