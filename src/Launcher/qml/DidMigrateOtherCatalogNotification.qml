import QtQuick 2.4
import "."

// A newer catalogue replaced a catalogue made for another release; the link updates the
// installed aircraft.
Item {
    id: root
    signal dismiss()
    width: parent ? parent.width : 400
    height: text.height
    readonly property var args: _notifications.argsForIndex(parent && parent.parent ? parent.parent.row : 0)

    // The name comes from the catalogue's server: shown as text, never as markup.
    function escaped(t) { return String(t).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;"); }

    StyledText {
        id: text
        width: parent.width
        wrapMode: Text.WordWrap
        font.pixelSize: Style.subHeadingFontPixelSize
        textFormat: Text.StyledText
        text: qsTr("An updated version of the hangar '%2' was automatically installed. Existing aircraft have been marked for update, <a href=\"launcher:update-all\">click here to update them all</a>")
              .replace("%2", escaped(root.args ? root.args.newCatalogName : ""))
        onLinkActivated: {
            if (typeof _launcher.requestUpdateAllAircraft === "function")
                _launcher.requestUpdateAllAircraft();
            root.dismiss();
        }
    }
}
