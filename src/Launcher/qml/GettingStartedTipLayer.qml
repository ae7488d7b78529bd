import QtQuick 2.4
import QtQml 2.15
import Aerovane 1.0

// A page's getting-started layer: placed after the page's content so that the balloon is
// drawn above it; the page hands `controller` to its anchors through GettingStartedScope.
Item {
    id: root
    property alias controller: tipsController
    property alias scopeId: tipsController.scopeId
    readonly property bool active: tipsController.active

    function showOneShot(tip) { tipsController.showOneShotTip(tip); }

    GettingStartedController {
        id: tipsController
        visualArea: root
    }

    Connections {
        target: _launcher
        function onDidResetGettingStartedTips() { tipsController.tipsWereReset(); }
    }

    Loader {
        id: display
        source: (tipsController.active && tipsController.tipPositionValid) ? "qrc:///qml/GettingStartedTipDisplay.qml" : ""
        x: tipsController.tipPositionInVisualArea.x
        y: tipsController.tipPositionInVisualArea.y
        // The point the balloon's arrow (or, without one, its centre) is at, in the window.
        onLoaded: {
            var at = display.mapToItem(null, 0, 0);
            console.info("launcher hint shown: " + tipsController.scopeId + " " + tipsController.tip.tipId + " at "
                         + Math.round(at.x) + "," + Math.round(at.y));
        }
    }

    Binding {
        restoreMode: Binding.RestoreNone
        target: display.item
        property: "controller"
        value: tipsController
        when: display.item !== null
    }
}
