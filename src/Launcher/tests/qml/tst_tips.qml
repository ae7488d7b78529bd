import QtQuick 2.4
import QtTest 1.2
import Aerovane 1.0
import "qrc:///qml"

// A page with three chained hints and a one-shot hint, as the launcher pages declare them.
Item {
    id: page
    width: 600
    height: 400
    GettingStartedScope.controller: layer.controller

    Rectangle {
        id: button
        x: 40; y: 40; width: 80; height: 30
        GettingStartedTip { id: c; tipId: "c"; text: "Third"; arrow: GettingStartedTip.TopLeft }
        GettingStartedTip { id: a; tipId: "a"; nextTip: "b"; text: "First"; arrow: GettingStartedTip.TopCenter }
        GettingStartedTip { id: b; tipId: "b"; nextTip: "c"; text: "Second" }
        GettingStartedTip { id: again; tipId: "a"; text: "Refused: the id is taken" }
        GettingStartedTip { id: once; tipId: "onceTip"; standalone: true; text: "Once" }
    }

    GettingStartedTipLayer {
        id: layer
        anchors.fill: parent
        scopeId: "qml-test-page"
    }

    TestCase {
        name: "Tips"
        when: windowShown

        function test_anchorsFindThePagesController() {
            var ctl = layer.controller
            compare(ctl.count, 3)
            compare(b.controller, ctl)
            compare(c.controller, ctl)
            // Of two anchors with one id, only the first to register takes part.
            compare((a.controller === ctl) !== (again.controller === ctl), true)
            compare(once.controller, null)  // standalone
            ctl.index = 10
            compare(ctl.index, 2)
            ctl.index = 0
        }

        function test_theBalloonShowsTheCurrentHintAndCloseEndsTheSequence() {
            var ctl = layer.controller
            verify(ctl.active)
            compare(ctl.tipPositionInVisualArea, Qt.point(40, 40))
            ctl.close()
            compare(ctl.active, false)
            once.showOneShot()
            compare(ctl.active, true)
            compare(ctl.tip, once)
            compare(ctl.count, 1)
            ctl.close()
            once.showOneShot() // shown once only
            compare(ctl.active, false)
        }
    }
}
