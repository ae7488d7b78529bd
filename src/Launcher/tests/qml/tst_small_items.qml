import QtQuick 2.4
import QtTest 1.2
import Aerovane 1.0

// The pages' small building blocks, driven as a page drives them.
Item {
    id: root
    width: 200
    height: 200

    Rectangle {
        id: delegate
        x: 50; y: 50; width: 100; height: 50
        HoverArea { id: hover; anchors.fill: parent }
        // A mouse area inside the delegate tracks hover too: the hover area still sees moves.
        MouseArea { id: inner; anchors.fill: parent; hoverEnabled: true }
    }

    ListModel {
        id: places
        ListElement { ident: "CYVR"; name: "Vancouver" }
        ListElement { ident: "KSFO"; name: "San Francisco" }
        ListElement { ident: "EGLL"; name: "Heathrow" }
    }

    ModelDataExtractor { id: extractor }
    StackController { id: stack }
    RadioButtonGroup { id: group }
    QtObject { id: first }
    QtObject { id: second }

    SignalSpy { id: hoverSpy; target: hover; signalName: "containsMouseChanged" }
    SignalSpy { id: dataSpy; target: extractor; signalName: "dataChanged" }
    SignalSpy { id: modelSpy; target: extractor; signalName: "modelChanged" }

    TestCase {
        name: "SmallItems"
        when: windowShown

        function test_hoverAreaSeesThePointerThroughAnInnerMouseArea() {
            hoverSpy.clear()
            mouseMove(root, 10, 10)
            compare(hover.containsMouse, false)
            mouseMove(root, 60, 60)
            compare(hover.containsMouse, true)
            compare(inner.containsMouse, true)
            mouseMove(root, 149, 99)
            compare(hover.containsMouse, true)
            mouseMove(root, 160, 60)
            compare(hover.containsMouse, false)
            compare(hoverSpy.count, 2)
        }

        function test_extractorReadsArrays() {
            extractor.model = ["VFR", "IFR"]
            extractor.index = 1
            compare(extractor.data, "IFR")
            extractor.index = 2
            compare(extractor.data, undefined)
            extractor.index = -1
            compare(extractor.data, undefined)
            extractor.index = 0
            compare(extractor.data, "VFR")
        }

        function test_extractorFollowsRowsAndRoles() {
            extractor.model = places
            extractor.index = 1
            extractor.role = "name"
            compare(extractor.data, "San Francisco")
            extractor.role = "ident"
            compare(extractor.data, "KSFO")
            dataSpy.clear()
            places.setProperty(1, "ident", "KOAK")
            compare(dataSpy.count, 1)
            compare(extractor.data, "KOAK")
            places.setProperty(2, "ident", "EGKK")
            compare(dataSpy.count, 1)
            extractor.index = 7
            compare(extractor.data, undefined)
            places.setProperty(1, "ident", "KSFO")
        }

        function test_theSameModelAgainSignalsNothing() {
            extractor.model = places
            modelSpy.clear()
            dataSpy.clear()
            extractor.model = places
            compare(modelSpy.count, 0)
            compare(dataSpy.count, 0)
        }

        function test_aDestroyedModelReadsAsNothing() {
            var model = Qt.createQmlObject('import QtQml.Models 2.2; ListModel { ListElement { ident: "LFPG" } }', root)
            extractor.model = model
            extractor.index = 0
            extractor.role = "ident"
            compare(extractor.data, "LFPG")
            dataSpy.clear()
            model.destroy()
            tryVerify(function() { return dataSpy.count > 0 })
            compare(extractor.data, undefined)
        }

        function test_aNumberIsNoModel() {
            extractor.model = 42
            ignoreWarning(new RegExp("Unable to convert model data:"))
            compare(extractor.data, undefined)
        }

        function test_radioGroupKeepsOneSelection() {
            group.selected = first
            compare(group.selected, first)
            group.selected = second
            compare(group.selected, second)
        }

        function test_stackPushesAndPops() {
            compare(stack.canGoBack, false)
            stack.push("qrc:///qml/a.qml", "A")
            stack.push("qrc:///qml/b.qml", "B")
            compare(stack.currentPageSource, "qrc:///qml/b.qml")
            compare(stack.currentPageTitle, "B")
            compare(stack.previousPageTitle, "A")
            compare(stack.canGoBack, true)
            stack.pop()
            compare(stack.currentPageTitle, "A")
            compare(stack.previousPageTitle, "")
            stack.pop()
            compare(stack.canGoBack, false)
            compare(stack.currentPageSource, "")
            compare(stack.currentPageTitle, "")
            stack.pop()
            stack.push("qrc:///qml/a.qml", "A")
            stack.push("qrc:///qml/b.qml", "B")
            stack.replace("qrc:///qml/c.qml", "C")
            compare(stack.currentPageTitle, "C")
            compare(stack.canGoBack, false)
        }
    }
}
