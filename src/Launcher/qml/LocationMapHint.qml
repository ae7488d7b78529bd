import QtQuick 2.4
import Aerovane 1.0
import "."

// The hint of a start's map or diagram: one balloon at its centre, in a hint layer of its own
// (`scopeId`), so that closing it is remembered apart from the search's hints. The layer is
// made only while the view is on show (`shown`), so that a hidden view claims no hint. Views
// flicker between shown and hidden while a new start is taken in: the layer follows once the
// event loop has settled, when an earlier layer of the same view is gone.
Item {
    id: root
    property bool shown: false
    property string scopeId
    property string tipId
    property string text

    property bool settled: false
    onShownChanged: settle.restart()
    Component.onCompleted: settle.restart()
    Timer { id: settle; interval: 0; onTriggered: root.settled = root.shown }

    Loader {
        anchors.fill: parent
        active: root.settled
        sourceComponent: Component {
            Item {
                GettingStartedScope.controller: tips.controller

                GettingStartedTip {
                    anchors.centerIn: parent
                    tipId: root.tipId
                    text: root.text
                    arrow: GettingStartedTip.NoArrow
                }

                GettingStartedTipLayer {
                    id: tips
                    anchors.fill: parent
                    scopeId: root.scopeId
                }
            }
        }
    }
}
