#include "src/Launcher/catalogue.hpp"

#include "src/Launcher/launch_config.hpp"

#include "src/Main/aircraft.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/debug/exception.hpp"

#include <QFileInfo>
#include <QSettings>

namespace {

// One value of defaults.xml, read on its own: the launcher runs before the options change
// the tree's copy.
std::string defaultsValue(const char* path, const char* fallback)
{
    if (!theGlobalState)
        return fallback;
    KSPropertyNode_ptr root = new KSPropertyNode;
    try {
        readProperties(theGlobalState->getDataRoot() / "defaults.xml", root.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: defaults.xml: " << e.getFormattedMessage());
        return fallback;
    } catch (const std::string& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: defaults.xml: " << e);
        return fallback;
    }
    return root->getStringValue(path, fallback);
}

class SetFileFinder : public AircraftDirVistorBase
{
public:
    explicit SetFileFinder(std::string wanted) : AircraftDirVistorBase(2), _wanted(std::move(wanted) + "-set.xml") {}
    int visit(const KSPath& file) override
    {
        if (file.file() != _wanted)
            return 0;
        found = file;
        return 1;
    }
    KSPath found;

private:
    std::string _wanted;
};

} // namespace

namespace aerovane {

DefaultAircraftLocator::DefaultAircraftLocator()
{
    const std::string name = defaultsValue("sim/aircraft", "");
    _name = QString::fromStdString(name);
    if (name.empty() || !theGlobalState)
        return;
    SetFileFinder finder(name);
    if (finder.visitDir(theGlobalState->getDataRoot() / "Aircraft", 0) == 1)
        _found = QString::fromStdString(finder.found.utf8Str());
}

QString defaultStartAirportIdent() { return QString::fromStdString(defaultsValue("sim/presets/airport-id", "")); }

} // namespace aerovane

// ---- Aircraft -------------------------------------------------------------------------------

// ---- Histories ------------------------------------------------------------------------------

namespace {
constexpr int kHistorySize = 20;
}

RecentLocationsModel::RecentLocationsModel(QObject* parent) : QObject(parent)
{
    for (const QVariant& item : QSettings().value(QStringLiteral("recent-locations")).toList())
        if (const QVariantMap map = item.toMap(); !map.isEmpty())
            _items.push_back(map);
}

QVariantMap RecentLocationsModel::mostRecent() const { return _items.isEmpty() ? QVariantMap() : _items.front(); }

void RecentLocationsModel::insert(const QVariantMap& location)
{
    if (location.isEmpty())
        return;
    _items.removeAll(location);
    _items.push_front(location);
    while (_items.size() > kHistorySize)
        _items.pop_back();
}

void RecentLocationsModel::saveToSettings() const
{
    QVariantList list;
    for (const QVariantMap& map : _items)
        list.push_back(map);
    QSettings().setValue(QStringLiteral("recent-locations"), list);
}

// ---- Location -------------------------------------------------------------------------------

LocationController::LocationController(QObject* parent) : QObject(parent) {}

void LocationController::setLaunchConfig(LaunchConfig* config)
{
    _config = config;
    connect(config, &LaunchConfig::collect, this, &LocationController::collectArgs);
}

QString LocationController::description() const
{
    if (_airport.isEmpty())
        return tr("No location selected");
    return _runway.isEmpty() ? tr("On the active runway at %1").arg(_airport) : tr("On runway %1 at %2").arg(_runway, _airport);
}

void LocationController::setAirportIdent(const QString& ident)
{
    const QString upper = ident.trimmed().toUpper();
    if (upper == _airport)
        return;
    _airport = upper;
    _runway.clear();
    Q_EMIT descriptionChanged();
}

void LocationController::setSkipFromArgs(bool skip)
{
    if (skip == _skip)
        return;
    _skip = skip;
    Q_EMIT skipFromArgsChanged();
}

void LocationController::restoreLocation(const QVariantMap& location)
{
    _airport = location.value(QStringLiteral("location-apt-ident")).toString().trimmed().toUpper();
    const QString runway = location.value(QStringLiteral("location-apt-runway")).toString();
    _runway = runway.compare(QLatin1String("ACTIVE"), Qt::CaseInsensitive) == 0 ? QString() : runway;
    Q_EMIT descriptionChanged();
}

QVariantMap LocationController::saveLocation() const
{
    if (_airport.isEmpty())
        return {};
    return {{QStringLiteral("location-apt-ident"), _airport},
            {QStringLiteral("location-apt-runway"), _runway.isEmpty() ? QStringLiteral("ACTIVE") : _runway}};
}

void LocationController::setLocationProperties() const
{
    if (_airport.isEmpty())
        return;
    avSetString("/sim/presets/airport-id", _airport.toStdString());
    avSetString("/sim/presets/runway", _runway.toStdString());
}

void LocationController::collectArgs()
{
    if (_skip || _airport.isEmpty() || !_config)
        return;
    _config->setArg(QStringLiteral("airport"), _airport);
    if (!_runway.isEmpty())
        _config->setArg(QStringLiteral("runway"), _runway);
}
