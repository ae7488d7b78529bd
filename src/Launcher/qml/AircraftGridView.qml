import QtQuick 2.4
import "."

// The aircraft as cells, as many to a line as whole cells fit; clicking the selected
// aircraft again opens its details.
GridView {
    id: root
    objectName: "aircraft-grid"
    property Component headerComponent: null
    property Component footerComponent: null
    signal showDetails(url uri)
    readonly property int baseCellWidth: 172 + Style.strutSize * 2
    clip: true
    currentIndex: -1
    header: headerComponent
    footer: footerComponent
    cellHeight: 128 + Style.strutSize
    cellWidth: width / columns
    highlightMoveDuration: 0

    function reselect() {
        if (!model)
            return;
        currentIndex = model.indexForURI(_launcher.selectedAircraft);
    }
    onModelChanged: reselect()
    readonly property int columns: Math.max(1, Math.floor(width / baseCellWidth))
    onColumnsChanged: console.info("launcher aircraft view: grid, " + columns + " columns")
    Component.onCompleted: console.info("launcher aircraft view: grid, " + columns + " columns")
    Connections { target: root.model; function onCountChanged() { root.reselect(); } }

    highlight: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#98A3B4" }
            GradientStop { position: 1.0; color: "#5A6B83" }
        }
    }
    delegate: AircraftGridDelegate {
        width: root.cellWidth
        height: root.cellHeight
        onSelect: {
            if (root.currentIndex === index && String(_launcher.selectedAircraft) === String(uri)) {
                root.showDetails(uri);
                return;
            }
            _launcher.selectedAircraft = uri;
            root.currentIndex = root.model.indexForURI(uri);
        }
        onShowDetails: root.showDetails(uri)
    }
}
