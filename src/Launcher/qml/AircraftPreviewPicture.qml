import QtQuick 2.4
import Aerovane.Launcher 1.0

// One preview picture (a file of the aircraft or a web address), drawn stretched to the item;
// its natural size is the picture's. Loaded once the URL is set, a new URL replaces it.
PreviewImage {
    id: root
    implicitWidth: sourceSize.width
    implicitHeight: sourceSize.height
}
