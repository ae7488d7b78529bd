import QtQuick 2.4

// Shows one component at a time above everything; a click outside dismisses an item that
// asks for it.
Item {
    id: root
    property Item shown: null

    function showOverlay(component) { showOverlayAtItemOffset(component, root, Qt.point(0, 0)); }
    function showOverlayAtItemOffset(component, item, offset) {
        dismissOverlay();
        var point = item.mapToItem(root, offset.x, offset.y);
        shown = component.createObject(root, {"x": point.x, "y": point.y});
    }
    function dismissOverlay() {
        if (shown) {
            shown.destroy();
            shown = null;
        }
    }
    function verticalOverflowFor(itemHeight) {
        var top = shown ? shown.y : 0;
        return Math.max(0, top + itemHeight - height);
    }

    MouseArea {
        anchors.fill: parent
        z: -1
        enabled: root.shown !== null && root.shown.dismissOnClickOutside === true
        onClicked: root.dismissOverlay()
    }
}
