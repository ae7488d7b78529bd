import QtQuick 2.4
import "."

// The aircraft as rows; clicking the selected aircraft again opens its details.
ListView {
    id: root
    objectName: "aircraft-list"
    property Component headerComponent: null
    property Component footerComponent: null
    signal showDetails(url uri)
    clip: true
    currentIndex: -1
    header: headerComponent
    footer: footerComponent
    highlightMoveDuration: 200
    property bool instantMove: false
    highlightFollowsCurrentItem: true

    // The launcher's aircraft in this view (its variant chosen), or no row; at once.
    function reselect() {
        if (!model)
            return;
        var saved = highlightMoveDuration;
        highlightMoveDuration = 0;
        model.selectVariantForAircraftURI(_launcher.selectedAircraft);
        currentIndex = model.indexForURI(_launcher.selectedAircraft);
        highlightMoveDuration = saved;
    }
    onModelChanged: reselect()
    Component.onCompleted: console.info("launcher aircraft view: list")
    Connections { target: root.model; function onCountChanged() { root.reselect(); } }

    highlight: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#98A3B4" }
            GradientStop { position: 1.0; color: "#5A6B83" }
        }
    }
    delegate: AircraftCompactDelegate {
        onSelect: {
            if (root.currentIndex === index && String(_launcher.selectedAircraft) === String(uri)) {
                root.showDetails(uri);
                return;
            }
            _launcher.selectedAircraft = uri;
            root.currentIndex = root.model.indexForURI(uri);
        }
    }
}
