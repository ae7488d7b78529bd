import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import Aerovane.Launcher 1.0
import "."

// Adding a hangar by its address: start (a link), enter-url (the field, Cancel and Add
// hangar), add-in-progress (a moving bar) and add-failed-retry (what went wrong, the field
// again). Every change of the catalogue list's add status moves the panel; an add that
// came through is accepted into the list.
Item {
    id: root
    state: "start"
    height: content.height
    clip: true
    property bool created: false
    Behavior on height { enabled: root.created; NumberAnimation { duration: 200 } }
    Component.onCompleted: reportTimer.restart()
    onStateChanged: reportTimer.restart()
    // Once the rows are laid out and the height has settled; from then on height changes
    // are animated (the page's first layout is not).
    Timer { id: reportTimer; interval: 300; onTriggered: { root.created = true; root.report() } }

    readonly property var catalogs: _addOns.catalogs
    readonly property string typedUrl: urlField.text.trim()
    readonly property bool urlAcceptable: typedUrl !== "" && catalogs.isAcceptableUrl(typedUrl)

    // The panel reports its state, and where its controls are, in the log.
    function report() {
        function at(item) {
            var p = item.mapToItem(null, item.width / 2, item.height / 2);
            return Math.round(p.x) + "," + Math.round(p.y);
        }
        console.info("launcher hangar panel: " + state + " (link at " + at(startLink) + "; field at " + at(urlField)
                     + "; add at " + at(addButton) + ")" + (state === "add-failed-retry" ? ": " + failure.text : ""));
    }

    function failureMessage(status) {
        switch (status) {
        case CatalogListModel.NotFoundOnServer:
            return qsTr("Failed to find a hangar description at the URL: '%1'. Check you entered the URL correctly.").arg(typedUrl);
        case CatalogListModel.HTTPForbidden:
            return qsTr("Access to the hangar data was forbidden by the server. Please check the URL you entered, or contact the hangar authors.");
        case CatalogListModel.NetworkError:
            return qsTr("Failed to download from the server due to a network problem. Check your Internet connection is working, and that you entered the correct URL.");
        case CatalogListModel.IncompatibleVersion:
            return qsTr("The hangar you requested is for a different version of Aerovane. (This is version %1)").arg(_launcher.versionString);
        case CatalogListModel.InvalidData:
            return qsTr("The requested URL doesn't contain valid hangar data. Check you entered a valid hangar URL. If it's correct, please contact the hangar authors, or try again later.");
        default:
            return qsTr("Unknown error: ") + status;
        }
    }

    Connections {
        target: root.catalogs
        function onStatusOfAddingCatalogChanged() {
            var status = root.catalogs.statusOfAddingCatalog;
            if (status === CatalogListModel.Refreshing) {
                root.state = "add-in-progress";
            } else if (status === CatalogListModel.NoAddInProgress) {
                root.state = "start";
            } else if (status === CatalogListModel.Ok) {
                root.catalogs.finalizeAddCatalog();
                root.state = "start";
            } else {
                failure.text = qsTr("There was a problem adding the hangar: %1.").arg(root.failureMessage(status));
                root.state = "add-failed-retry";
            }
        }
    }

    Column {
        id: content
        width: parent.width
        spacing: Style.margin

        StyledText {
            id: startLink
            visible: root.state === "start"
            width: parent.width
            wrapMode: Text.WordWrap
            font.pixelSize: Style.baseFontPixelSize
            hover: startMouse.containsMouse
            text: qsTr("Click here to add a new aircraft hangar. (Note this requires an Internet connection)")
            MouseArea {
                id: startMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: { urlField.text = ""; root.state = "enter-url"; urlField.forceActiveFocus() }
            }
        }

        Text {
            visible: root.state === "enter-url"
            text: qsTr("Enter a hangar location (URL) to add.")
            font.pixelSize: Style.baseFontPixelSize
        }
        Text {
            id: failure
            visible: root.state === "add-failed-retry"
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            color: Style.destructiveActionColor
            font.pixelSize: Style.baseFontPixelSize
        }

        Row {
            visible: root.state === "enter-url" || root.state === "add-failed-retry" || root.state === "add-in-progress"
            width: parent.width
            spacing: Style.margin
            Text {
                id: fieldLabel
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Hangar URL:")
                font.pixelSize: Style.baseFontPixelSize
            }
            QQC2.TextField {
                id: urlField
                objectName: "hangarUrl"
                enabled: root.state !== "add-in-progress"
                width: parent.width - fieldLabel.width - parent.spacing
                placeholderText: "https://hangar.example.org/catalog.xml"
                selectByMouse: true
            }
        }
        Text {
            visible: root.state !== "start" && root.typedUrl !== "" && !root.urlAcceptable
            text: qsTr("Only http and https addresses can be added.")
            color: Style.destructiveActionColor
            font.pixelSize: Style.baseFontPixelSize
        }

        Item {
            id: spinner
            visible: root.state === "add-in-progress"
            width: parent.width
            height: 4 + Style.baseFontPixelSize + Style.margin
            Text {
                text: qsTr("Retrieving hangar information...")
                font.pixelSize: Style.baseFontPixelSize
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 4
                color: Style.minorFrameColor
                Rectangle {
                    width: parent.width / 5
                    height: parent.height
                    color: Style.themeColor
                    NumberAnimation on x {
                        running: spinner.visible
                        from: 0
                        to: spinner.width - spinner.width / 5
                        duration: 1200
                        loops: Animation.Infinite
                    }
                }
            }
        }

        Row {
            visible: root.state !== "start"
            spacing: Style.margin
            anchors.right: parent.right
            Button {
                text: qsTr("Cancel")
                onClicked: { root.catalogs.abandonAddCatalog(); urlField.text = ""; root.state = "start" }
            }
            Button {
                id: addButton
                objectName: "addHangar"
                text: qsTr("Add hangar")
                enabled: root.state !== "add-in-progress" && root.urlAcceptable
                onClicked: {
                    root.catalogs.abandonAddCatalog();
                    root.state = "add-in-progress";
                    root.catalogs.addCatalogByUrl(root.typedUrl);
                }
            }
        }
    }
}
