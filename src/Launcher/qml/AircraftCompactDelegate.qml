import QtQuick 2.4
import Aerovane 1.0
import Aerovane.Launcher 1.0
import "."

// One row of the aircraft list: thumbnail, star, the name as a variant chooser, the
// description (or, after a shift-click, where the aircraft is) and a package's panel.
Item {
    id: root
    width: ListView.view ? ListView.view.width : 0
    height: 128 + Style.margin * 2
    readonly property bool isPackage: String(model.uri).indexOf("package:") === 0
    readonly property int status: model.packageStatus
    // Above the rows after it while its variant menu is open.
    z: title.menuOpen ? 10 : 1
    property bool showPath: false
    signal select(url uri)
    signal variantSelected(int index)

    AircraftInfo {
        id: info
        uri: model.uri
    }

    // Package rows report their state, and where their button is, in the log.
    function report() {
        if (!isPackage)
            return;
        var button = downloadPanel.button.mapToItem(null, downloadPanel.button.width / 2, downloadPanel.button.height / 2);
        console.info("launcher aircraft " + model.title + ": " + statusText(status)
                     + " (button at " + Math.round(button.x) + "," + Math.round(button.y) + ")");
    }
    onStatusChanged: report()
    onYChanged: report()
    Component.onCompleted: {
        Qt.callLater(report);
        if (model.variantCount > 0)
            variantTip.showOneShot();
    }
    function statusText(value) {
        return ["not installed", "installed", "update available", "queued", "downloading", "not packaged",
                "install failed"][value];
    }

    MouseArea {
        anchors.fill: parent
        onClicked: {
            if (mouse.modifiers & Qt.ShiftModifier) {
                root.showPath = !root.showPath;
                return;
            }
            root.select(model.uri);
        }
    }
    ThumbnailImage {
        id: thumbnail
        anchors { left: parent.left; leftMargin: Style.margin; verticalCenter: parent.verticalCenter }
        aircraftUri: model.uri
        maximumSize: Qt.size(172, 128)
        width: 172
        height: 128
        Rectangle { anchors.fill: parent; color: "transparent"; border.color: "#9f9f9f" }
    }
    Column {
        anchors { left: thumbnail.right; leftMargin: Style.margin; right: star.left; verticalCenter: parent.verticalCenter }
        spacing: Style.margin
        AircraftVariantChoice {
            id: title
            objectName: "aircraft-variant-choice"
            width: Math.min(parent.width, implicitWidth)
            aircraft: info
            onSelected: {
                model.activeVariant = index;
                root.variantSelected(index);
                root.select(model.uri);
            }
            GettingStartedTip {
                id: variantTip
                standalone: true
                tipId: "aircraftVariantTip"
                anchors { horizontalCenter: parent.horizontalCenter; top: parent.bottom }
                arrow: GettingStartedTip.TopCenter
                text: qsTr("Click here to select different variants or models of this aircraft")
            }
        }
        StyledText {
            width: parent.width
            text: root.showPath ? qsTr("URI: %1\nLocal path: %2").arg(model.uri).arg(info.pathOnDisk) : model.description
            wrapMode: Text.WordWrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
        AircraftDownloadPanel {
            id: downloadPanel
            visible: root.isPackage
            width: parent.width
            compact: true
            uri: model.uri
            installStatus: model.packageStatus
            packageSize: model.packageSizeBytes
            downloadedBytes: model.downloadedBytes
        }
    }
    StyledText {
        id: star
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        width: Style.strutSize
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: model.favourite ? "\u2605" : "\u2606"
        color: Style.themeColor
        font.pixelSize: Style.subHeadingFontPixelSize * 2
        MouseArea { anchors.fill: parent; onClicked: model.favourite = !model.favourite }
    }
    Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: "#9f9f9f" }
}
