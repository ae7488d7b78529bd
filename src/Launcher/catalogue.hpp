#pragma once
// The launcher's aircraft and location services at their least (the aircraft list model is
// src/Launcher/aircraft's): the default aircraft of "defaults.xml" below the data folder's
// "Aircraft"; the details object answers for that row; the location controller starts at the default
// airport (or the one restored from the settings) and passes it on `collect`; the two
// histories keep their most recent entries in the launcher settings. The full aircraft
// catalogue and location pages replace these classes in place, keeping their interfaces.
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


/// The start locations used lately, most recent first, kept under "recent-locations".
class RecentLocationsModel : public QObject
{
    Q_OBJECT
public:
    explicit RecentLocationsModel(QObject* parent = nullptr);
    QVariantMap mostRecent() const;
    void insert(const QVariantMap& location);
    void saveToSettings() const;

private:
    QList<QVariantMap> _items;
};

/// The start location: an airport, on its active runway or a named one.
class LocationController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString description READ description NOTIFY descriptionChanged)
    Q_PROPERTY(QString airportIdent READ airportIdent WRITE setAirportIdent NOTIFY descriptionChanged)
    Q_PROPERTY(bool skipFromArgs READ skipFromArgs WRITE setSkipFromArgs NOTIFY skipFromArgsChanged)
    Q_PROPERTY(bool isCarrier READ isCarrier CONSTANT)
public:
    explicit LocationController(QObject* parent = nullptr);
    void setLaunchConfig(LaunchConfig* config);

    QString description() const;
    QString airportIdent() const { return _airport; }
    void setAirportIdent(const QString& ident);
    bool skipFromArgs() const { return _skip; }
    void setSkipFromArgs(bool skip);
    bool isCarrier() const { return false; }
    bool isAirborneLocation() const { return false; }
    bool isParkedLocation() const { return false; }

    void restoreSearchHistory() {}
    /// Takes a map from the location history (or the default airport's).
    void restoreLocation(const QVariantMap& location);
    QVariantMap saveLocation() const;
    /// Writes the start location into /sim/presets (the in-simulator launcher).
    void setLocationProperties() const;

Q_SIGNALS:
    void descriptionChanged();
    void skipFromArgsChanged();

private:
    void collectArgs();

    LaunchConfig* _config = nullptr;
    QString _airport;
    QString _runway;
    bool _skip = false;
};
