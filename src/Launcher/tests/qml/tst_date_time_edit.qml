import QtQuick 2.4
import QtTest 1.2
import "qrc:///qml"

// The segmented date and time field as the Environment page uses it: typed segments clamped
// to their ranges (the day to the month's length), stepping without wrap, and moving between
// segments by keys.
Item {
    id: page
    width: 400
    height: 100

    DateTimeEdit { id: edit; x: 10; y: 10 }

    TestCase {
        name: "DateTimeEdit"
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
        function segment(name) { return find(edit, name); }
        function type(name, text) {
            var s = segment(name);
            s.focusSegment();
            for (var i = 0; i < text.length; ++i)
                keyClick(text[i]);
            keyClick(Qt.Key_Tab);
        }
        function init() { edit.setDate(new Date(2024, 0, 31, 10, 30, 0)); }

        function test_loadedDateShowsZeroPadded() {
            compare(segment("year").text, "2024");
            compare(segment("month").text, "01");
            compare(segment("minutes").text, "30");
        }

        function test_typedSegmentsAreClampedAndFollowTheMonthsLength() {
            var cases = [
                {segment: "month", text: "2", expected: new Date(2024, 1, 29, 10, 30)},  // Jan 31 -> Feb 29
                {segment: "year", text: "2023", expected: new Date(2023, 1, 28, 10, 30)},
                {segment: "hours", text: "77", expected: new Date(2023, 1, 28, 23, 30)},
                {segment: "minutes", text: "5", expected: new Date(2023, 1, 28, 23, 5)},
                {segment: "month", text: "00", expected: new Date(2023, 0, 28, 23, 5)},
                {segment: "day", text: "99", expected: new Date(2023, 0, 31, 23, 5)},
            ];
            for (var i = 0; i < cases.length; ++i) {
                type(cases[i].segment, cases[i].text);
                compare(edit.value.getTime(), cases[i].expected.getTime(), cases[i].segment + " " + cases[i].text);
            }
            compare(segment("minutes").text, "05");
        }

        function test_lettersAreNotTaken() {
            type("hours", "ab");
            compare(edit.value.getHours(), 10);
        }

        function test_keysWheelAndArrowsStepWithoutWrapping() {
            segment("minutes").focusSegment();
            keyClick(Qt.Key_Up);
            compare(edit.value.getMinutes(), 31);
            segment("month").focusSegment();
            keyClick(Qt.Key_Down);
            compare(edit.value.getMonth(), 0, "January stays January");
            mouseWheel(segment("hours"), 2, 2, 0, 120);
            compare(edit.value.getHours(), 11);
            // The arrows step the segment last focused.
            segment("day").focusSegment();
            mouseClick(find(edit, "step-up"));
            compare(edit.value.getDate(), 31, "the 31st of January is the last");
            mouseClick(find(edit, "step-down"));
            compare(edit.value.getDate(), 30);
        }

        function test_tabColonAndSlashMoveBetweenSegments() {
            segment("year").focusSegment();
            keyClick("/");
            verify(segment("month").activeFocusOnSegment);
            keyClick(Qt.Key_Tab);
            verify(segment("day").activeFocusOnSegment);
            keyClick(Qt.Key_Tab);
            verify(segment("hours").activeFocusOnSegment);
            keyClick(":");
            verify(segment("minutes").activeFocusOnSegment);
            keyClick(Qt.Key_Backtab);
            verify(segment("hours").activeFocusOnSegment);
        }
    }
}
