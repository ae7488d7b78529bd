import QtQuick 2.4
import Aerovane.Launcher 1.0
import "."

// Offers the release the update check found; clicking opens its address, closing the box
// ignores that release.
Item {
    id: root
    signal dismiss()
    width: parent ? parent.width : 400
    height: text.height

    function dismissed() { _updates.ignoreUpdate(); }

    StyledText {
        id: text
        width: parent.width
        wrapMode: Text.WordWrap
        font.pixelSize: Style.subHeadingFontPixelSize
        hover: mouse.containsMouse
        text: (_updates.status === UpdateChecker.MajorUpdate
               ? qsTr("A new release of Aerovane is available (%1): click for more information")
               : qsTr("Updated version %1 is available: click here to download")).arg(_updates.updateVersion)
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            var address = _updates.updateUri.toString();
            if (address !== "" && typeof _launcher.launchUrl === "function")
                _launcher.launchUrl(_updates.updateUri);
            root.dismiss();
        }
    }
}
