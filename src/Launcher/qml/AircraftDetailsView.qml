import QtQuick 2.4
import Aerovane 1.0
import Aerovane.Launcher 1.0
import "."

// One aircraft in full: its variants, warnings, pictures, authors, links, package, ratings
// and where it is on disk. Back returns to the list or grid.
Rectangle {
    id: root
    property alias aircraftUri: info.uri
    signal goBack()
    color: "white"
    GettingStartedScope.controller: tips.controller

    AircraftInfo { id: info }
    MouseArea { anchors.fill: parent }  // the view below takes no clicks

    onVisibleChanged: {
        if (visible)
            console.info("launcher aircraft details: " + info.name);
    }

    Rectangle {
        id: backButton
        objectName: "aircraft-details-back"
        anchors { left: parent.left; top: parent.top; margins: Style.margin }
        width: Style.strutSize
        height: width
        radius: Style.roundRadius
        color: backMouse.containsMouse ? Style.activeColor : Style.themeColor
        Text { anchors.centerIn: parent; text: "\u2190"; color: "white"; font.pixelSize: Style.headingFontPixelSize * 1.5 }
        MouseArea { id: backMouse; anchors.fill: parent; hoverEnabled: true; onClicked: root.goBack() }
    }

    ScrolledFlickable {
        id: flick
        anchors { left: backButton.right; right: parent.right; top: parent.top; bottom: parent.bottom; margins: Style.margin }
        contentHeight: content.height
        Column {
            id: content
            width: flick.width - Style.margin
            spacing: Style.margin

            Item {
                width: parent.width
                height: Math.max(title.height, favourite.height)
                AircraftVariantChoice {
                    id: title
                    objectName: "aircraft-details-title"
                    anchors { horizontalCenter: parent.horizontalCenter; verticalCenter: parent.verticalCenter }
                    width: Math.min(parent.width - Style.strutSize * 2, implicitWidth)
                    aircraft: info
                    fontPixelSize: Style.headingFontPixelSize * 2
                    onSelected: {
                        info.variant = index;
                        _launcher.selectedAircraft = info.uri;
                    }
                }
                StyledText {
                    id: favourite
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    text: info.favourite ? "\u2605" : "\u2606"
                    color: Style.themeColor
                    font.pixelSize: Style.headingFontPixelSize * 2
                    MouseArea { anchors.fill: parent; onClicked: info.favourite = !info.favourite }
                    GettingStartedTip {
                        anchors { left: parent.right; verticalCenter: parent.verticalCenter }
                        arrow: GettingStartedTip.LeftCenter
                        text: qsTr("Click here to mark this as a favourite aircraft")
                    }
                }
            }

            // An aircraft for a newer simulator, or one nobody looks after.
            Rectangle {
                readonly property int status: info.status
                visible: status === LocalAircraftCache.AircraftNeedsNewerSimulator || status === LocalAircraftCache.AircraftUnmaintained
                width: parent.width
                height: visible ? warning.height + Style.margin * 2 : 0
                border { width: 2; color: Style.destructiveActionColor }
                StyledText {
                    id: warning
                    x: Style.margin
                    y: Style.margin
                    width: parent.width - Style.margin * 2
                    wrapMode: Text.WordWrap
                    font.bold: true
                    textFormat: Text.StyledText
                    text: parent.status === LocalAircraftCache.AircraftNeedsNewerSimulator
                        ? qsTr("This aircraft requires Aerovane version %1 or higher.").arg(info.minimumAVVersion)
                        : qsTr("This aircraft is no longer maintained: it may not work as it should. If you can help, "
                               + "see <a href=\"%1\">the wiki's page on unmaintained aircraft</a>.")
                              .arg("https://wiki.vanesim.org/Unmaintained_aircraft")
                    onLinkActivated: _launcher.launchUrl(link)
                }
            }

            Row {
                width: parent.width
                spacing: Style.margin
                ThumbnailImage {
                    aircraftUri: info.uri
                    maximumSize: Qt.size(172, 128)
                    width: 172
                    height: 128
                }
                Column {
                    width: parent.width - 172 - Style.margin
                    spacing: Style.margin
                    StyledText {
                        width: parent.width
                        visible: text !== ""
                        text: info.description
                        wrapMode: Text.WordWrap
                        font.pixelSize: Style.subHeadingFontPixelSize
                    }
                    StyledText {
                        width: parent.width
                        visible: info.authors !== ""
                        // The authors come escaped.
                        textFormat: Text.StyledText
                        text: qsTr("by %1").arg(info.authors)
                        wrapMode: Text.WordWrap
                    }
                    Row {
                        spacing: Style.margin * 2
                        Repeater {
                            model: [[qsTr("Website"), info.homePage], [qsTr("Support and issue reporting"), info.supportUrl],
                                    [qsTr("Wikipedia"), info.wikipediaUrl]]
                            delegate: StyledText {
                                visible: String(modelData[1]) !== ""
                                text: modelData[0]
                                font.underline: true
                                color: Style.themeColor
                                MouseArea { anchors.fill: parent; onClicked: _launcher.launchUrl(modelData[1]) }
                            }
                        }
                    }
                }
            }

            AircraftDownloadPanel {
                visible: info.isPackaged
                width: parent.width
                uri: info.uri
                installStatus: info.installStatus
                packageSize: info.packageSize
                downloadedBytes: info.downloadedBytes
            }

            AircraftPreviewPanel {
                width: parent.width
                previews: info.previews
            }

            // Four ratings as five dots each.
            Column {
                visible: info.ratings.length === 4
                spacing: Style.margin / 2
                StyledText { text: qsTr("Ratings:"); font.pixelSize: Style.subHeadingFontPixelSize }
                Repeater {
                    model: [qsTr("Flight model"), qsTr("Systems"), qsTr("Cockpit"), qsTr("Exterior")]
                    delegate: Row {
                        readonly property int value: info.ratings.length === 4 ? info.ratings[index] : 0
                        spacing: Style.margin
                        StyledText { width: Style.strutSize * 2; text: modelData; horizontalAlignment: Text.AlignRight }
                        Repeater {
                            model: 5
                            delegate: Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: Style.margin * 1.5
                                height: width
                                radius: width / 2
                                color: index < parent.value ? "#3f3f3f" : "#cfcfcf"
                            }
                        }
                    }
                }
            }

            StyledText {
                width: parent.width
                visible: info.pathOnDisk !== ""
                text: qsTr("Local file location: %1").arg(info.pathOnDisk)
                wrapMode: Text.WrapAnywhere
            }
        }
    }

    GettingStartedTipLayer {
        id: tips
        anchors.fill: parent
        scopeId: "aircraft-details"
    }
}
