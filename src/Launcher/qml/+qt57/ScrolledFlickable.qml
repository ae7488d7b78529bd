import QtQuick 2.4
import QtQuick.Controls 2.0

Flickable {
    id: flick
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}
    Keys.onUpPressed: flick.flick(0, 400)
    Keys.onDownPressed: flick.flick(0, -400)
}
