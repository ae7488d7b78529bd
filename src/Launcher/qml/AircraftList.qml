import QtQuick 2.4
import "."

// The installed aircraft, then the catalogues' packages; a click selects one, the star at the
// end of a row makes it a favourite.
Item {
    HeaderBox {
        id: heading
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Style.strutSize }
        text: qsTr("Aircraft")
    }
    ListView {
        anchors { left: parent.left; right: parent.right; top: heading.bottom; bottom: parent.bottom; margins: Style.strutSize }
        clip: true
        model: _launcher.baseAircraftModel
        delegate: Rectangle {
            width: ListView.view.width
            height: Style.strutSize
            color: model.uri == _launcher.selectedAircraft ? Style.frameColor : "transparent"
            id: row
            readonly property bool isPackage: String(model.uri).indexOf("package:") === 0
            readonly property int status: model.packageStatus
            // Package rows report their state, and where their button is, in the log.
            function report() {
                if (!isPackage)
                    return;
                var button = packageButton.mapToItem(null, packageButton.width / 2, packageButton.height / 2);
                console.info("launcher aircraft " + model.title + ": " + statusText(status)
                             + " (button at " + Math.round(button.x) + "," + Math.round(button.y) + ")");
            }
            onStatusChanged: report()
            onYChanged: report()
            Component.onCompleted: Qt.callLater(report)
            function statusText(value) {
                return ["not installed", "installed", "update available", "queued", "downloading", "not packaged",
                        "install failed"][value];
            }
            StyledText {
                anchors { left: parent.left; leftMargin: Style.margin; right: packageButton.left; verticalCenter: parent.verticalCenter }
                text: model.title + (row.status === 4 ? "  " + qsTr("%1 KB").arg(Math.round(model.downloadedBytes / 1024)) : "")
                elide: Text.ElideRight
                font.pixelSize: Style.subHeadingFontPixelSize
            }
            MouseArea { anchors.fill: parent; onClicked: _launcher.selectedAircraft = model.uri }
            // Install, update, cancel or remove a catalogue's package.
            Button {
                id: packageButton
                objectName: "aircraft-package-button"
                anchors { right: star.left; rightMargin: Style.margin; verticalCenter: parent.verticalCenter }
                width: Style.strutSize * 2
                visible: row.isPackage
                destructiveAction: row.status === 1
                text: [qsTr("Install"), qsTr("Uninstall"), qsTr("Update"), qsTr("Cancel"), qsTr("Cancel"), "", qsTr("Retry")][row.status]
                onClicked: {
                    if (row.status === 1)
                        _launcher.requestUninstall(model.uri);
                    else if (row.status === 3 || row.status === 4)
                        _launcher.requestInstallCancel(model.uri);
                    else
                        _launcher.requestInstallUpdate(model.uri);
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
        }
    }
}
