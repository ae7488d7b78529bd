import QtQuick 2.4
import QtTest 1.2
import Aerovane 1.0
import "qrc:///qml"

// The number-with-unit field as the Location and flight-plan pages use it: stepped by keys,
// wheel and arrows within the unit's range (headings wrap), typed values committed on leaving
// or, live, after a pause, units chosen and converted, and quantities in a unit the mode does
// not offer converted once the field is shown.
Item {
    id: page
    width: 500
    height: 200

    property var commits: []
    function record(edit, q) {
        commits.push(q.unit + ":" + q.value);
        edit.quantity = q; // as the controllers do
    }

    NumericalEdit {
        id: edit
        x: 10; y: 10
        label: "Value:"
        onCommit: page.record(edit, newValue)
    }
    NumericalEdit {
        id: hidden
        x: 10; y: 60
        visible: false
        unitsMode: Units.SpeedWithoutMach
        onCommit: page.record(hidden, newValue)
    }
    TextInput { id: elsewhere; x: 10; y: 150; width: 100; height: 20 }

    TestCase {
        name: "NumericalEdit"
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
        function field() { return find(edit, "numerical-field"); }
        function set(mode, unit, value) {
            elsewhere.forceActiveFocus();
            edit.live = false;
            edit.enabled = true;
            edit.quantity = undefined;
            edit.unitsMode = mode;
            edit.quantity = _launcher.quantity(unit, value);
            page.commits = [];
        }
        function type(text) {
            field().forceActiveFocus();
            for (var i = 0; i < text.length; ++i)
                keyClick(text[i]);
        }

        function test_keysStepByTheUnitsStepWithinItsRangeOrWrapping() {
            var cases = [
                {mode: Units.HeadingOnlyTrue, unit: Units.DegreesTrue, value: 355, key: Qt.Key_Up, value2: 0, text: "0"},
                {mode: Units.HeadingOnlyTrue, unit: Units.DegreesTrue, value: 359, key: Qt.Key_Up, value2: 4, text: "4"},
                {mode: Units.HeadingOnlyTrue, unit: Units.DegreesTrue, value: 2, key: Qt.Key_Down, value2: 357, text: "357"},
                {mode: Units.AltitudeIncludingMeters, unit: Units.FeetMSL, value: 1500, key: Qt.Key_Up, value2: 1550, text: "1550"},
                {mode: Units.AltitudeIncludingMeters, unit: Units.FlightLevel, value: 500, key: Qt.Key_Up, value2: 500, text: "500"},
                {mode: Units.AltitudeIncludingMeters, unit: Units.MetersMSL, value: -480, key: Qt.Key_Down, value2: -500, text: "-500"},
                {mode: Units.Speed, unit: Units.Knots, value: 5, key: Qt.Key_Down, value2: 0, text: "0"},
                {mode: Units.Speed, unit: Units.Mach, value: 0.78, key: Qt.Key_Up, value2: 0.83, text: "0.830"},
                {mode: Units.Distance, unit: Units.NauticalMiles, value: 10, key: Qt.Key_Down, value2: 9, text: "9.0"},
            ];
            for (var i = 0; i < cases.length; ++i) {
                var c = cases[i];
                set(c.mode, c.unit, c.value);
                field().forceActiveFocus();
                keyClick(c.key);
                var what = c.unit + " " + c.value;
                compare(edit.quantity.value, c.value2, what);
                compare(edit.quantity.unit, c.unit, what);
                compare(field().text, c.text, what);
                // A step that leaves the value as it was (at a limit) commits nothing.
                compare(page.commits.length, c.value2 === c.value ? 0 : 1, what);
            }
        }

        function test_theWheelStepsAnywhereOverTheControlUnlessDisabled() {
            set(Units.AltitudeIncludingMeters, Units.FeetMSL, 1500);
            compare(field().text, "1500");
            mouseWheel(edit, 5, 5, 0, 120); // over the label
            compare(edit.quantity.value, 1550);
            mouseWheel(field(), 2, 2, 0, -240);
            compare(edit.quantity.value, 1450);
            verify(!field().activeFocus);
            compare(field().text, "1450");
            edit.enabled = false;
            mouseWheel(field(), 2, 2, 0, 120);
            compare(edit.quantity.value, 1450);
        }

        function test_theArrowsShowWhileFocusedAndRepeatWhileHeld() {
            set(Units.HeadingOnlyTrue, Units.DegreesTrue, 90);
            var up = find(edit, "step-up");
            var arrows = find(edit, "step-arrows");
            compare(arrows.opacity, 0);
            mouseClick(up);
            compare(edit.quantity.value, 90, "hidden arrows do nothing");
            field().forceActiveFocus();
            compare(arrows.opacity, 1);
            mousePress(up);
            compare(edit.quantity.value, 95);
            verify(edit.__repeatTimer.running);
            compare(edit.__repeatTimer.interval, 250);
            edit.__repeatTimer.triggered();
            edit.__repeatTimer.triggered();
            compare(edit.quantity.value, 105);
            mouseRelease(up);
            verify(!edit.__repeatTimer.running);
            verify(field().activeFocus, "the arrows leave the focus in the field");
            mouseClick(find(edit, "step-down"));
            compare(edit.quantity.value, 100);
        }

        function test_aTypedValueIsCommittedOnLeavingOrLiveAfterAPause() {
            set(Units.Speed, Units.Knots, 120);
            type("250");
            verify(!edit.__liveTimer.running, "not live");
            compare(page.commits.length, 0);
            keyClick(Qt.Key_Return);
            verify(!field().activeFocus, "Return leaves the field");
            compare(page.commits, [Units.Knots + ":250"]);

            // Digits beyond the unit's range and letters are not taken; an unfinished text
            // commits nothing and the value comes back.
            set(Units.HeadingOnlyTrue, Units.DegreesTrue, 90);
            type("4000");
            compare(field().text, "400");
            keyClick(Qt.Key_A);
            compare(field().text, "400");
            elsewhere.forceActiveFocus();
            compare(page.commits.length, 0);
            compare(field().text, "90");

            set(Units.Distance, Units.NauticalMiles, 10);
            edit.live = true;
            type("12.5");
            verify(edit.__liveTimer.running);
            compare(edit.__liveTimer.interval, 800);
            compare(page.commits.length, 0, "nothing before the pause");
            edit.__liveTimer.stop();
            edit.__liveTimer.triggered();
            compare(page.commits, [Units.NauticalMiles + ":12.5"]);
            verify(field().activeFocus, "typing goes on");
            compare(field().text, "12.5");
            elsewhere.forceActiveFocus();
            compare(page.commits.length, 1, "leaving with the committed value commits nothing more");
            compare(field().text, "12.5");
        }

        function test_aChosenUnitConvertsTheValueAndStandsWhereTheUnitWants() {
            set(Units.Speed, Units.Knots, 250);
            var unit = find(edit, "numerical-unit");
            compare(unit.displayText, "kts");
            tryVerify(function() { return edit.unitCentreX > edit.fieldCentreX; }, 1000, "knots after the number");
            mouseClick(edit, edit.unitCentreX, edit.height / 2);
            verify(unit.popup.visible);
            keyClick(Qt.Key_Down);
            keyClick(Qt.Key_Return); // Mach
            compare(edit.quantity.unit, Units.Mach);
            fuzzyCompare(edit.quantity.value, 250 / 667, 1e-9);
            compare(field().text, "0.375");
            compare(unit.displayText, "M");
            tryVerify(function() { return edit.unitCentreX < edit.fieldCentreX; }, 1000, "Mach before the number");
            // One unit only: no chooser.
            set(Units.HeadingOnlyTrue, Units.DegreesTrue, 90);
            verify(!unit.visible);
        }

        function test_aQuantityInAnotherUnitIsConvertedOnceTheFieldIsShown() {
            page.commits = [];
            hidden.quantity = _launcher.quantity(Units.Mach, 0.5);
            compare(page.commits.length, 0, "a hidden field leaves it alone");
            ignoreWarning(new RegExp("NumericalEdit: was inited with incorrect unit"));
            hidden.visible = true;
            compare(page.commits, [Units.Knots + ":334"]);
            ignoreWarning(new RegExp("Passed illegal quantity"));
            hidden.quantity = _launcher.quantity(Units.FeetMSL, 3000);
            compare(page.commits[1], Units.Knots + ":3000", "no conversion: the number in the field's unit");
            hidden.visible = false;
        }
    }
}
