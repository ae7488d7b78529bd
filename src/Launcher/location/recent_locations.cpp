// The property tree comes before Qt, which defines "slots".
#include "src/Airports/airport.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "keelson/props/props_io.hpp"

#include "src/Launcher/location/recent_locations.hpp"

#include "src/Launcher/location/location_controller.hpp"
#include "src/Launcher/location/navaid_search_model.hpp"


#include "keelson/debug/logstream.hpp"

#include <QSettings>

#include <algorithm>
#include <exception>

namespace {

// Caps both histories below: the objects picked in searches and the locations of past launches.
// Each is trimmed at its oldest end.
constexpr int kMaxRecentLocations = 20;
const char* const kTutorialAirport = "PHTO";

// The ident of the default start airport, read from the data folder's "defaults.xml" (the
// options may have changed the tree's copy already).
std::string defaultAirportIdent()
{
    if (!theGlobalState)
        return {};
    // A separate root keeps the values read here out of the running program's property tree.
    KSPropertyNode_ptr root = new KSPropertyNode;
    try {
        readProperties(theGlobalState->getDataRoot() / "defaults.xml", root.get());
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: defaults.xml: " << e.what());
        return {};
    } catch (const std::string& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: defaults.xml: " << e);
        return {};
    }
    return root->getStringValue("sim/presets/airport-id", "");
}

// Turns a failed lookup into an empty pointer, so that the rest of the history can still be shown.
KSSharedPtr<AVAirport> airportOrNull(const std::string& ident)
{
    try {
        return AVAirport::findByIdent(ident);
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: looking up airport " << ident << ": " << e.what());
    }
    return {};
}

} // namespace

// ---- The search history of the location controller --------------------------------------

void LocationController::addToRecent(QmlPositioned* pos)
{
    if (!pos || !pos->inner())
        return;
    KSSharedPtr<AVPositioned> object = pos->inner();
    // The same object is recognised by address, not by ident, because different navigation objects
    // can share an ident.
    auto same = std::find_if(m_recentLocations.begin(), m_recentLocations.end(),
                             [&](const KSSharedPtr<AVPositioned>& p) { return p.get() == object.get(); });
    if (same != m_recentLocations.end())
        m_recentLocations.erase(same);
    // Runs after the erase, so picking a listed object again in a full list costs no other entry:
    // 20 drop to 19 and return to 20. A new object in a full list pushes out the last one.
    if (m_recentLocations.size() >= std::size_t(kMaxRecentLocations))
        m_recentLocations.pop_back();
    m_recentLocations.insert(m_recentLocations.begin(), object);

    // Entries are saved by ident, type and position rather than by row id; restoreRecents finds
    // the objects again from these three.
    QVariantList list;
    for (const KSSharedPtr<AVPositioned>& p : m_recentLocations) {
        QVariantMap entry;
        entry.insert(QStringLiteral("ident"), QString::fromStdString(p->ident()));
        entry.insert(QStringLiteral("type"), int(p->type()));
        entry.insert(QStringLiteral("lat"), p->geod().getLatitudeDeg());
        entry.insert(QStringLiteral("lon"), p->geod().getLongitudeDeg());
        list.append(entry);
    }
    QSettings().setValue(QStringLiteral("recent-locations"), list);
}

void LocationController::restoreRecents()
{
    // Collected aside and assigned at the end, in the saved order with the newest first. Without a
    // cache the result is an empty list.
    std::vector<KSSharedPtr<AVPositioned>> restored;
    NavDataCache* cache = NavDataCache::instance();
    const QVariantList list = QSettings().value(QStringLiteral("recent-locations")).toList();
    for (const QVariant& item : list) {
        if (!cache)
            break;
        const QVariantMap entry = item.toMap();
        const int type = entry.value(QStringLiteral("type")).toInt();
        const std::string ident = entry.value(QStringLiteral("ident")).toString().toStdString();
        // A damaged entry (no type would pass every object) is dropped.
        if (type <= AVPositioned::INVALID || type >= AVPositioned::TYPE_COUNT || ident.empty())
            continue;
        // Restricts the lookup to the saved type, so that an airport is not restored as a navaid
        // with the same ident.
        AVPositioned::TypeFilter filter{AVPositioned::Type(type)};
        // fromDeg takes longitude first. The position decides between several objects of the same
        // ident and type: the closest one is taken.
        const KSGeod pos = KSGeod::fromDeg(entry.value(QStringLiteral("lon")).toDouble(),
                                           entry.value(QStringLiteral("lat")).toDouble());
        try {
            if (KSSharedPtr<AVPositioned> object = cache->findClosestWithIdent(ident, pos, &filter))
                restored.push_back(object);
        } catch (const std::exception& e) {
            // One failing entry is logged and the loop goes on. The saved settings are not touched
            // here; the next addToRecent rewrites them from the restored list.
            KS_LOG(KS_GUI, KS_WARN, "launcher: recent location " << ident << ": " << e.what());
        }
    }
    m_recentLocations = restored;
}

// Builds the list shown before anything is typed: default airport, tutorial airport, then the
// recent objects. With recents A and B that is default, PHTO, A, B, so it can be up to two longer
// than the recent list.
std::vector<KSSharedPtr<AVPositioned>> LocationController::historyForSearch() const
{
    // Works on a copy, so the two fixed airports never enter the recent list or its saved form.
    std::vector<KSSharedPtr<AVPositioned>> items = m_recentLocations;
    const std::string defaultIdent = defaultAirportIdent();
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const KSSharedPtr<AVPositioned>& p) {
                                   // Recent objects with these idents are taken out first, as the
                                   // airports are put back at the front below and would otherwise
                                   // be listed twice.
                                   return p->ident() == defaultIdent || p->ident() == kTutorialAirport;
                               }),
                items.end());
    if (KSSharedPtr<AVAirport> tutorial = airportOrNull(kTutorialAirport))
        items.insert(items.begin(), tutorial);
    else
        KS_LOG(KS_GUI, KS_WARN,
               "void LocationController::showHistoryInSearchModel(void) couldn't find tutorial airport for: " << kTutorialAirport);
    // Inserted after the tutorial airport, and therefore ends up ahead of it.
    if (KSSharedPtr<AVAirport> airport = airportOrNull(defaultIdent))
        items.insert(items.begin(), airport);
    else
        KS_LOG(KS_GUI, KS_WARN,
               "void LocationController::showHistoryInSearchModel(void) couldn't find default airport for: " << defaultIdent);
    return items;
}

void LocationController::showHistoryInSearchModel()
{
    m_searchModel->setItems(historyForSearch());
}

// ---- The complete locations of the last launches ------------------------------------------

RecentLocationsModel::RecentLocationsModel(QObject* parent) : QAbstractListModel(parent)
{
    // Must come before the settings are read: Qt can restore custom types inside the saved maps
    // only once their stream operators are registered.
    registerLocationStreamTypes();
    m_data = QSettings().value(QStringLiteral("recent-locations-2020")).toList();
}

// A flat list: rows have no children, so a valid parent has none.
int RecentLocationsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_data.size(); }

QVariant RecentLocationsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_data.size())
        return {};
    const QVariantMap entry = m_data.at(index.row()).toMap();
    if (role == Qt::DisplayRole)
        return entry.value(QStringLiteral("text"));
    // Gives the whole saved map, while the display role gives just its text.
    if (role == Qt::UserRole)
        return entry;
    return {};
}

QHash<int, QByteArray> RecentLocationsModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[Qt::DisplayRole] = "display";
    return names;
}

QVariantMap RecentLocationsModel::locationAt(int index) const
{
    if (index < 0 || index >= m_data.size())
        return {};
    return m_data.at(index).toMap();
}

void RecentLocationsModel::addLocation(const QVariant& location)
{
    const QVariantMap map = location.toMap();
    // A variant that holds no map converts to an empty one and is ignored.
    if (map.isEmpty())
        return;
    // The text is the key of an entry: a location with the same text replaces the older one, even
    // if its other values differ.
    const QVariant text = map.value(QStringLiteral("text"));
    int found = -1;
    for (int row = 0; row < m_data.size(); ++row)
        if (m_data.at(row).toMap().value(QStringLiteral("text")) == text) {
            found = row;
            break;
        }
    if (!m_data.isEmpty() && found == 0) {
        m_data[0] = map;
        return;
    }
    // An older entry is removed before the new one goes to the front: adding B to A, B, C gives A,
    // C and then B, A, C. The begin and end calls must enclose each change so that attached views
    // stay in step.
    if (found > 0) {
        beginRemoveRows({}, found, found);
        m_data.removeAt(found);
        endRemoveRows();
    }
    beginInsertRows({}, 0, 0);
    m_data.prepend(map);
    endInsertRows();
    // Trims after the insertion: with 21 entries, row 20 goes. The loop also shortens a saved list
    // that was longer than the limit.
    if (m_data.size() > kMaxRecentLocations) {
        beginRemoveRows({}, kMaxRecentLocations, m_data.size() - 1);
        while (m_data.size() > kMaxRecentLocations)
            m_data.removeLast();
        endRemoveRows();
    }
    Q_EMIT isEmptyChanged();
}

// The front entry is the newest, because addLocation puts new entries there; with no entries the
// map is empty.
QVariantMap RecentLocationsModel::latestLocation() const
{
    return m_data.isEmpty() ? QVariantMap() : m_data.front().toMap();
}

// addLocation changes the list in memory only, so additions are lost unless this is called
// afterwards.
void RecentLocationsModel::persist() const { QSettings().setValue(QStringLiteral("recent-locations-2020"), m_data); }
