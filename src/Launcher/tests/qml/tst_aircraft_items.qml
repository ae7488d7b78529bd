import QtQuick 2.4
import QtTest 1.2
import Aerovane 1.0
import "qrc:///qml"

// The aircraft pages' package panel and preview pictures, driven as the pages drive them.
Item {
    id: root
    width: 600
    height: 400

    AircraftDownloadPanel {
        id: panel
        width: 500
        uri: "package:testcat.heron"
        packageSize: 3 * 1048576
        downloadedBytes: 1.5 * 1048576
    }
    AircraftPreviewPanel {
        id: previews
        y: 100
        width: 400
    }

    TestCase {
        name: "AircraftItems"
        when: windowShown

        function clickButton(item) {
            mouseClick(item, item.width / 2, item.height / 2);
        }

        function test_theButtonAndSizeFollowTheInstallStatus_data() {
            return [
                { tag: "not installed", status: 0, compact: false, button: "Install", hover: "", size: "Size: 3.0MB" },
                { tag: "installed", status: 1, compact: false, button: "Uninstall", hover: "", size: "Size: 3.0MB" },
                { tag: "update", status: 2, compact: false, button: "Update", hover: "", size: "Size: 3.0MB" },
                { tag: "queued", status: 3, compact: false, button: "Queued", hover: "Cancel", size: "Size: 3.0MB" },
                { tag: "downloading", status: 4, compact: false, button: "Downloading", hover: "Cancel",
                  size: "Downloaded 1.5MB of 3.0MB" },
                { tag: "downloading, compact", status: 4, compact: true, button: "Downloading", hover: "Cancel",
                  size: "1.5MB of 3.0MB" },
            ];
        }
        function test_theButtonAndSizeFollowTheInstallStatus(data) {
            panel.installStatus = data.status;
            panel.compact = data.compact;
            compare(panel.button.text, data.button);
            compare(panel.button.hoverText, data.hover);
            compare(panel.sizeLine, data.size);
            verify(panel.button.visible);
        }

        function test_eachButtonAsksForItsAction() {
            _launcher.requests = [];
            var actions = [[0, "install"], [1, "uninstall"], [2, "install"], [3, "cancel"], [4, "cancel"], [6, "install"]];
            for (var i = 0; i < actions.length; ++i) {
                panel.installStatus = actions[i][0];
                clickButton(panel.button);
            }
            compare(_launcher.requests, ["install package:testcat.heron", "uninstall package:testcat.heron",
                                         "install package:testcat.heron",
                                         "cancel package:testcat.heron", "cancel package:testcat.heron",
                                         "install package:testcat.heron"]);
        }

        function test_previewArrowsStepWithoutWrapping() {
            previews.previews = [];
            verify(!previews.visible);
            // Web pictures are not fetched here: the panel still counts and steps through them.
            previews.previews = ["https://example.invalid/1.png", "https://example.invalid/2.png",
                                 "https://example.invalid/3.png"];
            verify(previews.visible);
            compare(previews.current, 0);
            var previous = findChild(previews, "preview-previous"), next = findChild(previews, "preview-next");
            verify(!previous.visible);
            verify(next.visible);
            clickButton(next);
            clickButton(next);
            compare(previews.current, 2);
            verify(!next.visible);
            verify(previous.visible);
            clickButton(previous);
            compare(previews.current, 1);
            // A new list starts at its first picture.
            previews.previews = ["https://example.invalid/4.png"];
            compare(previews.current, 0);
            verify(!findChild(previews, "preview-next").visible);
        }
    }
}
