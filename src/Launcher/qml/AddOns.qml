import QtQuick 2.4
import "."

// The Add-ons page: aircraft hangars (catalogues added by address), extra aircraft folders,
// add-on module folders and extra scenery folders, each a framed list, and the installer of
// scenery archives downloaded by hand. Everything lives in `_addOns`; the page only shows it.
Item {
    id: page
    // The module whose details replace the lists, -1 for none.
    property int detailsIndex: -1

    ScrolledFlickable {
        id: flick
        anchors.fill: parent
        visible: page.detailsIndex < 0
        contentHeight: column.height + Style.strutSize

        Column {
            id: column
            width: flick.width - Style.strutSize
            x: Style.strutSize / 2
            y: Style.strutSize / 2
            spacing: Style.margin

            HeaderBox { text: qsTr("Add-ons") }

            // ---- Aircraft hangars
            Text { text: qsTr("Aircraft hangars"); font.pixelSize: Style.subHeadingFontPixelSize; font.bold: true }
            Text {
                width: column.width
                wrapMode: Text.WordWrap
                font.pixelSize: Style.baseFontPixelSize
                text: qsTr("Hangars are managed collections of aircraft, which can be downloaded, installed and updated inside Aerovane.")
            }
            Rectangle {
                width: column.width
                height: Math.max(hangarList.contentHeight, Style.strutSize * 0.75)
                border.color: Style.frameColor
                Text {
                    anchors.centerIn: parent
                    visible: hangarList.contentHeight === 0
                    text: qsTr("No aircraft hangars are set up.")
                    font.pixelSize: Style.baseFontPixelSize
                }
                ListView {
                    id: hangarList
                    anchors.fill: parent
                    interactive: false
                    model: _addOns.catalogs
                    delegate: CatalogDelegate {
                        width: hangarList.width
                        onPerformToggle: if (model.enabled !== checked) model.enabled = checked
                        onPerformRefresh: _addOns.catalogs.refreshCatalog(model.index)
                        onPerformRemove: _addOns.catalogs.removeCatalog(model.index)
                    }
                }
            }
            StyledText {
                width: column.width
                visible: !_addOns.isOfficialHangarRegistered && _addOns.catalogs.hasDefaultCatalogUrl
                         && addHangar.state === "start"
                wrapMode: Text.WordWrap
                font.pixelSize: Style.baseFontPixelSize
                hover: officialMouse.containsMouse
                text: qsTr("The official Aerovane aircraft hangar is not set up. To add it, click here.")
                MouseArea {
                    id: officialMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: _addOns.catalogs.installDefaultCatalog(true)
                }
            }
            AddHangarPanel {
                id: addHangar
                width: column.width
            }

            // ---- Aircraft folders
            Row {
                width: column.width
                spacing: Style.margin
                Text { text: qsTr("Additional aircraft folders"); font.pixelSize: Style.subHeadingFontPixelSize; font.bold: true
                       anchors.verticalCenter: parent.verticalCenter }
                Button { objectName: "addAircraftFolder"; text: qsTr("Add"); onClicked: _addOns.addAircraftPath() }
            }
            Text {
                width: column.width
                wrapMode: Text.WordWrap
                font.pixelSize: Style.baseFontPixelSize
                text: qsTr("To use aircraft you download yourself, Aerovane needs to know the folder(s) containing the aircraft.")
            }
            Rectangle {
                width: column.width
                height: Math.max(aircraftList.contentHeight, Style.strutSize * 0.75)
                border.color: Style.frameColor
                Text {
                    anchors.centerIn: parent
                    visible: _addOns.aircraftPaths.count === 0
                    text: qsTr("No custom aircraft paths are configured.")
                    font.pixelSize: Style.baseFontPixelSize
                }
                ListView {
                    id: aircraftList
                    anchors.fill: parent
                    interactive: false
                    model: _addOns.aircraftPaths
                    delegate: PathListDelegate {
                        width: aircraftList.width
                        pathText: model.path
                        pathEnabled: model.enabled
                        pathMissing: model.missing
                        removePromptText: qsTr("Remove the aircraft folder: '%1' from the list? (The folder contents will not be changed)")
                        onPerformToggle: if (model.enabled !== checked) model.enabled = checked
                        onPerformMove: _addOns.aircraftPaths.swapIndices(model.index, newIndex)
                        onPerformRemove: _addOns.aircraftPaths.removePath(model.index)
                        onOpenPath: _addOns.openDirectory(model.path)
                    }
                }
            }

            // ---- Add-on modules
            Row {
                width: column.width
                spacing: Style.margin
                Text { text: qsTr("Add-on Module folders"); font.pixelSize: Style.subHeadingFontPixelSize; font.bold: true
                       anchors.verticalCenter: parent.verticalCenter }
                Button {
                    objectName: "addModuleFolder"
                    text: qsTr("Add")
                    onClicked: {
                        var path = _addOns.addAddOnModulePath();
                        if (path !== "") {
                            var paths = _addOns.modulePaths.slice();
                            paths.push(path);
                            _addOns.modulePaths = paths;
                        }
                    }
                }
            }
            Text {
                width: column.width
                wrapMode: Text.WordWrap
                font.pixelSize: Style.baseFontPixelSize
                text: qsTr("To use add-on modules you download yourself, Aerovane needs to know the folder(s) containing the add-on modules.")
            }
            Rectangle {
                width: column.width
                height: Math.max(moduleList.contentHeight, Style.strutSize * 0.75)
                border.color: Style.frameColor
                Text {
                    anchors.centerIn: parent
                    visible: moduleList.count === 0
                    text: qsTr("No custom add-on module paths are configured.")
                    font.pixelSize: Style.baseFontPixelSize
                }
                ListView {
                    id: moduleList
                    anchors.fill: parent
                    interactive: false
                    model: _addOns.modules
                    delegate: PathListDelegate {
                        width: moduleList.width
                        pathText: model.display + (_addOns.modules.checkVersion(model.path) ? ""
                                  : qsTr(" (disabled due to incompatible AV version)"))
                        pathEnabled: model.enable === true
                        removePromptText: qsTr("Remove the add-on module folder: '%1' from the list? (The folder contents will not be changed)")
                        onPerformToggle: _addOns.modules.enable(model.index, checked)
                        onPerformMove: {
                            var paths = _addOns.modulePaths.slice();
                            var moved = paths.splice(model.index, 1)[0];
                            paths.splice(newIndex, 0, moved);
                            _addOns.modulePaths = paths;
                        }
                        onPerformRemove: {
                            var paths = _addOns.modulePaths.slice();
                            paths.splice(paths.indexOf(model.path), 1);
                            _addOns.modulePaths = paths;
                        }
                        onOpenPath: page.detailsIndex = model.index
                    }
                }
            }

            // ---- Scenery folders
            Row {
                width: column.width
                spacing: Style.margin
                Text { text: qsTr("Additional scenery folders"); font.pixelSize: Style.subHeadingFontPixelSize; font.bold: true
                       anchors.verticalCenter: parent.verticalCenter }
                Button { objectName: "addSceneryFolder"; text: qsTr("Add"); onClicked: _addOns.addSceneryPath() }
            }
            Text {
                width: column.width
                wrapMode: Text.WordWrap
                font.pixelSize: Style.baseFontPixelSize
                text: qsTr("To use scenery you download yourself, Aerovane needs to know the folders containing the scenery. Adjust the order of the list to control which scenery is used in a region.")
            }
            Rectangle {
                width: column.width
                height: Math.max(sceneryList.contentHeight, Style.strutSize * 0.75)
                border.color: Style.frameColor
                Text {
                    anchors.centerIn: parent
                    visible: _addOns.sceneryPaths.count === 0
                    text: qsTr("No custom scenery paths are configured.")
                    font.pixelSize: Style.baseFontPixelSize
                }
                ListView {
                    id: sceneryList
                    objectName: "sceneryList"
                    anchors.fill: parent
                    interactive: false
                    model: _addOns.sceneryPaths
                    delegate: PathListDelegate {
                        width: sceneryList.width
                        pathText: model.path
                        pathEnabled: model.enabled
                        pathMissing: model.missing
                        removePromptText: qsTr("Remove the scenery folder: '%1' from the list? (The folder contents will not be changed)")
                        onPerformToggle: if (model.enabled !== checked) model.enabled = checked
                        onPerformMove: _addOns.sceneryPaths.swapIndices(model.index, newIndex)
                        onPerformRemove: _addOns.sceneryPaths.removePath(model.index)
                        onOpenPath: _addOns.openDirectory(model.path)
                    }
                }
            }

            Row {
                width: column.width
                spacing: Style.margin
                Button {
                    objectName: "installScenery"
                    text: qsTr("Install add-on scenery")
                    onClicked: {
                        var path = _addOns.installCustomScenery();
                        if (path !== "")
                            _addOns.sceneryPaths.appendPath(path);
                    }
                }
                Text {
                    width: column.width - x
                    anchors.verticalCenter: parent.verticalCenter
                    wrapMode: Text.WordWrap
                    font.pixelSize: Style.baseFontPixelSize
                    text: qsTr("If you have manually downloaded scenery from the Aerovane website, you can extract and install the files here. Such files have names like 'w40n020.tar.gz'.")
                }
            }
        }
    }

    Loader {
        objectName: "addon-details"
        anchors.fill: parent
        active: page.detailsIndex >= 0
        sourceComponent: Component {
            AddonsDetailsView {
                modelIndex: page.detailsIndex
                onGoBack: page.detailsIndex = -1
            }
        }
    }
}
