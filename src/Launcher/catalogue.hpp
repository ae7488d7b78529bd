#pragma once
// The launcher's aircraft services at their least (the aircraft list model is
// src/Launcher/aircraft's, the start location src/Launcher/location's): the default aircraft of
// "defaults.xml" below the data folder's "Aircraft" and the default start airport.
//
// Threads: GUI thread only.

#include "src/Launcher/aircraft/aircraft_item_model.hpp"
#include "src/Launcher/aircraft/aircraft_info.hpp"
#include "src/Launcher/aircraft/recent_aircraft_model.hpp"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class LaunchConfig;

namespace aerovane {

/// Finds the default aircraft's "-set.xml" file.
class DefaultAircraftLocator
{
public:
    DefaultAircraftLocator();
    /// The file, or empty when the aircraft named by "defaults.xml" is not found.
    QString foundPath() const { return _found; }
    QString aircraftName() const { return _name; }

private:
    QString _name;
    QString _found;
};

/// The ident of the airport a flight starts at when no location is chosen ("defaults.xml"'s
/// /sim/presets/airport-id).
QString defaultStartAirportIdent();

} // namespace aerovane
