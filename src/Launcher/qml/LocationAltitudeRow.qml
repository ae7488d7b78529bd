import QtQuick 2.9
import QtQuick.Controls 2.2 as QQC2
import Aerovane 1.0
import "."

// The start's altitude: a switch that turns it on and the altitude with its unit.
Row {
    id: root
    property int unitsMode: Units.AltitudeIncludingMetersAndAboveField
    // The switch and the edit, for the view's placement log.
    readonly property alias toggle: altitudeSwitch
    readonly property alias edit: altitudeEdit
    spacing: Style.margin

    QQC2.Switch {
        id: altitudeSwitch
        objectName: "location-altitude-enabled"
        checked: _location.altitudeEnabled
        onToggled: _location.altitudeEnabled = checked
        anchors.verticalCenter: parent.verticalCenter
    }
    NumericalEdit {
        id: altitudeEdit
        objectName: "location-altitude"
        label: qsTr("Altitude:")
        enabled: root.enabled && _location.altitudeEnabled
        unitsMode: root.unitsMode
        quantity: _location.altitude
        onCommit: _location.altitude = newValue
        anchors.verticalCenter: parent.verticalCenter
    }
}
