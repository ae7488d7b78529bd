import QtQuick 2.4

// A flickable column; the Qt Quick Controls 2 variant adds the standard scroll bar.
Flickable {
    clip: true
    boundsBehavior: Flickable.StopAtBounds
}
