#pragma once
// The launcher's reading of the simulator's "defaults.xml" (in the data folder): the default
// aircraft's "-set.xml" file below the data folder's "Aircraft", the default start airport, and
// the list of predefined weather scenarios it offers on the environment page (its
// environment/weather-scenarios/scenario entries). A scenario with an "id" takes its name and
// description from the "weather-scenarios" texts of the user's language (id-name, id-desc);
// otherwise from its own "name" and "description". Scenarios of live weather tiles are not
// offered: real-world weather has its own switch.
//
// Errors: a missing, unreadable or broken defaults file is logged and shown to the user once per
// reading; the model is then empty, the start airport empty, and the default aircraft is the
// "ufo" test craft.
//
// Threads: GUI thread only.

#include "src/Main/aircraft.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>

#include <vector>

namespace aerovane {

/// The contents of "defaults.xml", or empty when it is missing, unreadable or has no "sim".
KSPropertyNode_ptr readDefaultsFile();

/// Finds the default aircraft's "-set.xml" file in the data folder's "Aircraft" folder or one of
/// its immediate subfolders (a folder holding set files is not entered further). The whole
/// search runs in the constructor.
class DefaultAircraftLocator : public AircraftDirVistorBase
{
public:
    DefaultAircraftLocator();
    /// The file found, empty when none; the caller checks that it still exists.
    KSPath locatedSetFile() const { return _located; }

    int visit(const KSPath& file) override;

private:
    std::string _target;
    KSPath _located;
};

/// "/sim/presets/airport-id" of the defaults file; empty when it is missing or cannot be read.
QString defaultStartAirportIdent();

struct WeatherScenario {
    QString name;
    QString description;
    QString metar;
    QString tileType;
    QString tileManagement;
};

class WeatherScenariosModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { NameRole = Qt::UserRole + 1, DescriptionRole, MetarRole };

    explicit WeatherScenariosModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QString metarForItem(quint32 index) const;
    Q_INVOKABLE QString nameForItem(quint32 index) const;
    Q_INVOKABLE QString descriptionForItem(quint32 index) const;
    /// [tile management, tile type] of a scenario with advanced-weather settings, else empty.
    Q_INVOKABLE QVariantList localWeatherData(quint32 index) const;

private:
    std::vector<WeatherScenario> _scenarios;
};

} // namespace aerovane
