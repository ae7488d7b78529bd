import QtQuick 2.4
import "."

// A package's install state and its action: install, update, cancel or uninstall (the
// controller asks first); the progress while it downloads, else its size.
Item {
    id: root
    property url uri
    property int installStatus: 0
    property double packageSize: 0
    property double downloadedBytes: 0
    property bool compact: false
    readonly property alias button: button

    implicitHeight: Math.max(button.height, sizeText.implicitHeight)
    height: implicitHeight

    function megabytes(bytes) { return (bytes / 1048576).toFixed(1); }
    // The button's text by install status (LocalAircraftCache::PackageStatus).
    function statusText() {
        switch (installStatus) {
        case 0: return qsTr("Install");
        case 1: return qsTr("Uninstall");
        case 2: return qsTr("Update");
        case 3: return qsTr("Queued");
        case 4: return qsTr("Downloading");
        case 6: return qsTr("Retry");
        default: return "";
        }
    }
    readonly property bool downloading: installStatus === 4
    readonly property string sizeLine: downloading
        ? (compact ? "" : qsTr("Downloaded ")) + megabytes(downloadedBytes) + qsTr("MB of ") + megabytes(packageSize) + qsTr("MB")
        : qsTr("Size: ") + megabytes(packageSize) + qsTr("MB")

    Button {
        id: button
        objectName: "aircraft-package-button"
        visible: root.statusText() !== ""
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        text: root.statusText()
        hoverText: root.installStatus === 3 || root.installStatus === 4 ? qsTr("Cancel") : ""
        onClicked: {
            // The controller asks before it removes anything.
            if (root.installStatus === 1)
                _launcher.requestUninstall(root.uri);
            else if (root.installStatus === 3 || root.installStatus === 4)
                _launcher.requestInstallCancel(root.uri);
            else
                _launcher.requestInstallUpdate(root.uri);
        }
    }
    Item {
        id: progress
        visible: root.downloading
        anchors { left: button.right; leftMargin: Style.margin; right: parent.right; verticalCenter: parent.verticalCenter }
        height: Style.margin
        Rectangle { anchors.fill: parent; color: "#cfcfcf"; radius: height / 2 }
        Rectangle {
            height: parent.height
            radius: height / 2
            width: root.packageSize > 0 ? parent.width * Math.min(1, root.downloadedBytes / root.packageSize) : 0
            color: Style.themeColor
        }
    }
    StyledText {
        id: sizeText
        anchors { left: button.right; leftMargin: Style.margin; right: parent.right
                  top: root.downloading ? progress.bottom : undefined
                  verticalCenter: root.downloading ? undefined : parent.verticalCenter }
        text: root.sizeLine
        elide: Text.ElideRight
    }
}
