/*
 * Serves three readers of the defaults file: the aircraft search, the start airport and the
 * scenario list. Each calls readDefaultsFile() and so parses the file afresh; an empty pointer is
 * the one sign of failure, and each reader has its own fallback. The model copies what it needs
 * into plain structs while it is constructed, so no property tree is kept and later calls only
 * index a list that stays as it was built.
 */
#include "src/Launcher/weather_scenarios.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/locale.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

namespace aerovane {

KSPropertyNode_ptr readDefaultsFile()
{
    // Without the global state there is no data root to look in; this is the one failure that
    // returns without a log entry.
    if (!theGlobalState)
        return {};
    const KSPath path = theGlobalState->getDataRoot() / "defaults.xml";
    if (!path.exists()) {
        KS_LOG(KS_GUI, KS_POPUP, "Failed to find required data file (defaults.xml)");
        return {};
    }
    KSPropertyNode_ptr root = new KSPropertyNode;
    try {
        readProperties(path, root.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_GUI, KS_DEBUG, "defaults.xml: " << e.getFormattedMessage());
        KS_LOG(KS_GUI, KS_POPUP, "Failed to read required data file (defaults.xml)");
        return {};
    } catch (const std::string& e) {
        KS_LOG(KS_GUI, KS_DEBUG, "defaults.xml: " << e);
        KS_LOG(KS_GUI, KS_POPUP, "Failed to read required data file (defaults.xml)");
        return {};
    }
    // A file that parses but has no top-level "sim" counts as a failed read, so a caller that gets
    // a tree can rely on that node.
    if (!root->getChild("sim")) {
        KS_LOG(KS_GUI, KS_POPUP, "Failed to find /sim node in defaults.xml, broken");
        return {};
    }
    return root;
}

DefaultAircraftLocator::DefaultAircraftLocator() : AircraftDirVistorBase(2)
{
    const KSPropertyNode_ptr defaults = readDefaultsFile();
    std::string aircraft;
    if (defaults) {
        aircraft = defaults->getStringValue("/sim/aircraft", "");
    } else {
        KS_LOG(KS_GUI, KS_WARN, "failed to load default aircraft identifier");
        aircraft = "ufo";
    }
    // Must be set before the search starts, because visit() compares every file with it. The
    // search may run from the constructor body: the base is complete by then, and visitDir()
    // reaches this class's visit().
    _target = aircraft + "-set.xml";
    if (theGlobalState)
        visitDir(theGlobalState->getDataRoot() / "Aircraft", 0);
}

// Returning 1 ends the walk, so the first match is kept. The name must match exactly, including
// its case.
int DefaultAircraftLocator::visit(const KSPath& file)
{
    if (file.file() != _target)
        return 0;
    _located = file;
    return 1;
}

QString defaultStartAirportIdent()
{
    const KSPropertyNode_ptr defaults = readDefaultsFile();
    return defaults ? QString::fromStdString(defaults->getStringValue("/sim/presets/airport-id", "")) : QString();
}

namespace {

QString text(const KSPropertyNode* node, const char* path)
{
    return QString::fromStdString(node->getStringValue(path, ""));
}

QString localized(const std::string& id)
{
    AVLocale* locale = theGlobalState ? theGlobalState->getLocale() : nullptr;
    return locale ? QString::fromStdString(locale->getLocalizedString(id.c_str(), "weather-scenarios", ""))
                  : QString();
}

} // namespace

WeatherScenariosModel::WeatherScenariosModel(QObject* parent) : QAbstractListModel(parent)
{
    const KSPropertyNode_ptr defaults = readDefaultsFile();
    if (!defaults)
        return;
    const KSPropertyNode* list = defaults->getNode("environment/weather-scenarios");
    if (!list)
        return;
    for (int i = 0; i < list->nChildren(); ++i) {
        const KSPropertyNode* node = list->getChild(i);
        // A missing tile type reads as "" and does not exclude the entry. Rows count only the
        // entries kept: of a normal, a live and another normal scenario, the third becomes row 1.
        if (node->getNameString() != "scenario" || node->getStringValue("local-weather/tile-type", "") == std::string("live"))
            continue;
        WeatherScenario scenario;
        const std::string id = node->getStringValue("id", "");
        // The id alone decides the source of both texts; an id without a translation does not fall
        // back to the node's own name.
        if (!id.empty()) {
            scenario.name = localized(id + "-name");
            scenario.description = localized(id + "-desc");
        } else {
            scenario.name = text(node, "name");
            // simplified() turns the line breaks and indentation of a multi-line XML text into
            // single spaces.
            scenario.description = text(node, "description").simplified();
        }
        scenario.metar = text(node, "metar");
        if (node->getChild("local-weather")) {
            scenario.tileManagement = text(node, "local-weather/tile-management");
            scenario.tileType = text(node, "local-weather/tile-type");
        }
        _scenarios.push_back(std::move(scenario));
    }
}

int WeatherScenariosModel::rowCount(const QModelIndex&) const { return static_cast<int>(_scenarios.size()); }

QVariant WeatherScenariosModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // An invalid QModelIndex has row -1, so this test must come before the cast to an unsigned
    // type.
    if (row < 0 || row >= rowCount())
        return {};
    const WeatherScenario& scenario = _scenarios[static_cast<size_t>(row)];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return scenario.name;
    case DescriptionRole:
        return scenario.description;
    case MetarRole:
        return scenario.metar;
    default:
        return {};
    }
}

QHash<int, QByteArray> WeatherScenariosModel::roleNames() const
{
    // Starting from the base class's names keeps Qt's standard roles available beside the three
    // added here.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[NameRole] = "name";
    names[DescriptionRole] = "description";
    names[MetarRole] = "metar";
    return names;
}

// The index is unsigned, so one bound is enough: a -1 converted to quint32 is 4294967295 and gives
// an empty text.
QString WeatherScenariosModel::metarForItem(quint32 index) const
{
    return index < _scenarios.size() ? _scenarios[index].metar : QString();
}

QString WeatherScenariosModel::nameForItem(quint32 index) const
{
    return index < _scenarios.size() ? _scenarios[index].name : QString();
}

QString WeatherScenariosModel::descriptionForItem(quint32 index) const
{
    return index < _scenarios.size() ? _scenarios[index].description : QString();
}

QVariantList WeatherScenariosModel::localWeatherData(quint32 index) const
{
    if (index >= _scenarios.size())
        return {};
    const WeatherScenario& scenario = _scenarios[index];
    // Both values are needed; a scenario with only one of them counts as having no
    // advanced-weather settings.
    if (scenario.tileManagement.isEmpty() || scenario.tileType.isEmpty())
        return {};
    return {scenario.tileManagement, scenario.tileType};
}

} // namespace aerovane
