/*
 * Lists the objects matching a search text, in two stages: setSearch looks up the ident at once,
 * then a search by name runs on while a timer calls onSearchResultsPoll to collect its rows. m_ids
 * and m_items run in parallel, row for row, and m_listed holds the same ids to keep duplicates
 * out, so the three have to change together inside a model reset. Rows found by name start with an
 * empty item, which itemAt loads when a view first asks for it.
 */
#include "src/Launcher/location/navaid_search_model.hpp"

#include "keelson/debug/logstream.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Launcher/location/base_diagram.hpp"
#include "src/Launcher/location/nav_lookup.hpp"
#include "src/Launcher/location/tidy_name.hpp"
#include "src/Navaids/navrecord.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace {

constexpr double kMetreToFeet = 3.2808398950131235;

// The types an exact ident may name: navaids unless airports only, airports always, and the
// heliports or seaports the aircraft can use.
class IdentSearchFilter : public AVPositioned::TypeFilter
{
public:
    IdentSearchFilter(NavaidSearchModel::AircraftType aircraft, bool airportsOnly)
    {
        if (!airportsOnly) {
            addType(AVPositioned::VOR);
            addType(AVPositioned::FIX);
            addType(AVPositioned::NDB);
        }
        addType(AVPositioned::AIRPORT);
        // An aircraft type not named here may use both heliports and seaports.
        switch (aircraft) {
        case NavaidSearchModel::Airplane: break;
        case NavaidSearchModel::Seaplane: addType(AVPositioned::SEAPORT); break;
        case NavaidSearchModel::Helicopter: addType(AVPositioned::HELIPORT); break;
        default:
            addType(AVPositioned::HELIPORT);
            addType(AVPositioned::SEAPORT);
            break;
        }
    }
};

} // namespace

NavaidSearchModel::NavaidSearchModel(QObject* parent) : QAbstractListModel(parent)
{
    // The poll itself starts the timer again while the search runs, so polls cannot pile up behind
    // a slow one.
    m_pollTimer.setSingleShot(true);
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &NavaidSearchModel::onSearchResultsPoll);
}

NavaidSearchModel::~NavaidSearchModel() = default;

// Leaves m_searchActive and the signals to the callers, which differ in what follows: setSearch
// starts anew, the others finish.
void NavaidSearchModel::endSearch()
{
    m_pollTimer.stop();
    m_search.reset();
}

void NavaidSearchModel::setSearch(const QString& text, AircraftType aircraft)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        // An emptied field lists nothing (every name contains the empty text).
        clear();
        return;
    }
    // The old search has to go before the list is emptied, or its remaining rows would turn up
    // under the new text.
    endSearch();
    beginResetModel();
    m_items.clear();
    m_ids.clear();
    m_listed.clear();
    const std::string term = trimmed.toUpper().toStdString();
    IdentSearchFilter filter(aircraft, m_airportsOnly);
    try {
        for (const AVPositionedRef& pos : AVPositioned::findAllWithIdent(term, &filter, true)) {
            if (m_listed.contains(pos->guid()))
                continue;
            m_listed.insert(pos->guid());
            m_ids.push_back(pos->guid());
            m_items.push_back(pos);
        }
    } catch (const std::exception& e) {
        KS_LOG(KS_NAVAID, KS_WARN, "launcher search: ident " << term << " not looked up: " << e.what());
    }
    if (m_airportsOnly)
        sortByRunwayLength();
    endResetModel();

    // Without an open cache m_search stays empty. The search still counts as active until the
    // first poll, which takes an empty m_search as complete, so searchComplete is emitted in that
    // case too, and after setSearch has returned.
    if (aerovane::launcher::navCacheOpen())
        m_search = std::make_unique<NavDataCache::ThreadedGUISearch>(term, m_airportsOnly);
    m_searchActive = true;
    m_pollTimer.start();
    emit searchActiveChanged();
    emit haveExistingSearchChanged();
}

void NavaidSearchModel::onSearchResultsPoll()
{
    if (!m_searchActive)
        return;
    // Completion is read before the hand-over: a search that was complete has handed over
    // everything, so the last batch is never left behind.
    const bool complete = !m_search || m_search->isComplete();
    PositionedIDVec found;
    if (m_search)
        found = m_search->getResults();
    // Rows already found by ident are dropped before the reset, so a batch with nothing new leaves
    // the views undisturbed.
    found.erase(std::remove_if(found.begin(), found.end(), [this](PositionedID id) { return m_listed.contains(id); }),
                found.end());
    if (!found.empty()) {
        beginResetModel();
        for (PositionedID id : found) {
            // The filter above ran before any of this batch was listed, so an id occurring twice
            // within the batch is caught here.
            if (m_listed.contains(id))
                continue;
            m_listed.insert(id);
            m_ids.push_back(id);
            m_items.push_back({});
        }
        if (m_airportsOnly)
            sortByRunwayLength();
        endResetModel();
    }
    if (complete) {
        // The state is settled before the signals go out, so a handler of searchComplete can
        // already read exactMatch, which gives 0 during a search.
        m_searchActive = false;
        endSearch();
        emit searchComplete();
        emit searchActiveChanged();
        emit haveExistingSearchChanged();
    } else {
        m_pollTimer.start();
    }
}

void NavaidSearchModel::clear()
{
    beginResetModel();
    m_items.clear();
    m_ids.clear();
    m_listed.clear();
    m_searchActive = false;
    endSearch();
    endResetModel();
    emit searchActiveChanged();
    emit haveExistingSearchChanged();
}

void NavaidSearchModel::setItems(const AVPositionedList& items)
{
    // The name search of an earlier text would add its rows to this list.
    endSearch();
    beginResetModel();
    m_items.clear();
    m_ids.clear();
    m_listed.clear();
    for (const AVPositionedRef& pos : items) {
        if (!pos.valid() || m_listed.contains(pos->guid()))
            continue;
        m_listed.insert(pos->guid());
        m_ids.push_back(pos->guid());
        m_items.push_back(pos);
    }
    m_searchActive = false;
    endResetModel();
    emit searchActiveChanged();
    emit haveExistingSearchChanged();
}

// Orders m_ids by longest runway, the longest first. Each id is loaded to read its length; one
// that fails to load or is no airport counts as 0 and goes to the end. Call it inside a model
// reset, since rows move without further notice.
void NavaidSearchModel::sortByRunwayLength()
{
    std::vector<std::pair<double, PositionedID>> byLength;
    byLength.reserve(m_ids.size());
    for (PositionedID id : m_ids) {
        double lengthFt = 0.0;
        const AVPositionedRef pos = aerovane::launcher::loadPositionedOrEmpty(id);
        if (const auto* airport = AVPositioned::isAirportType(pos.get()) ? dynamic_cast<const AVAirport*>(pos.get())
                                                                         : nullptr) {
            if (const AVRunwayRef longest = airport->longestRunway())
                lengthFt = longest->length() * kMetreToFeet;
        }
        byLength.emplace_back(lengthFt, id);
    }
    std::sort(byLength.begin(), byLength.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < byLength.size(); ++i)
        m_ids[i] = byLength[i].second;
    // The old items no longer match the new order. They are emptied rather than moved along, and
    // itemAt loads them again when needed.
    m_items.assign(m_ids.size(), AVPositionedRef());
}

// Does not search again: the next setSearch builds its filter from the new value.
void NavaidSearchModel::setAirportsOnly(bool on)
{
    if (on == m_airportsOnly)
        return;
    m_airportsOnly = on;
    emit airportsOnlyChanged();
}

// Only rowCount applies the limit; the ids beyond it are kept, so raising the limit shows them
// without a new search. With 25 ids a limit of 10 shows 10 rows, and 0 or less shows all 25.
void NavaidSearchModel::setMaxResults(int max)
{
    if (max == m_maxResults)
        return;
    beginResetModel();
    m_maxResults = max;
    endResetModel();
    emit maxResultsChanged();
}

// Counts every id held, not just the rows shown, so a limit of one row does not turn several
// matches into an exact one.
qlonglong NavaidSearchModel::exactMatch() const
{
    return !m_searchActive && m_ids.size() == 1 ? m_ids.front() : 0;
}

qlonglong NavaidSearchModel::guidAtIndex(int index) const
{
    return index >= 0 && size_t(index) < m_ids.size() ? m_ids[size_t(index)] : 0;
}

int NavaidSearchModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    const int all = int(m_ids.size());
    return m_maxResults > 0 ? std::min(all, m_maxResults) : all;
}

// The row has to be in range, which data() checks first. An object that fails to load stays empty
// and is tried again on the next call. The reference points into m_items and lasts until the list
// changes.
const AVPositionedRef& NavaidSearchModel::itemAt(int row) const
{
    AVPositionedRef& item = m_items[size_t(row)];
    if (!item.valid())
        item = aerovane::launcher::loadPositionedOrEmpty(m_ids[size_t(row)]);
    return item;
}

QVariant NavaidSearchModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    // Answered from m_ids alone, so asking for the id does not load the object.
    if (role == GuidRole)
        return qlonglong(m_ids[size_t(index.row())]);
    // Relies on the order of the role enum, and turns away other roles, such as those views ask
    // for by default, before anything is loaded.
    if (role < IdentRole || role > NavFrequencyRole)
        return {};
    const AVPositionedRef& pos = itemAt(index.row());
    if (!pos.valid())
        return {};
    switch (role) {
    case IdentRole: return QString::fromStdString(pos->ident());
    case NameRole: return tidyNavaidName(QString::fromStdString(pos->name()));
    case IconRole:
        return BaseDiagram::pixmapForPositioned(pos, BaseDiagram::SmallNdbIcon | BaseDiagram::DrawnAirportIcon);
    case TypeRole: return int(pos->type());
    // The stored number is passed on unscaled, where the map's labels divide it by 100. Objects
    // other than radio navaids give 0.
    case NavFrequencyRole: {
        if (pos->type() < AVPositioned::NDB || pos->type() > AVPositioned::DME)
            return 0;
        const auto* nav = dynamic_cast<const AVNavRecord*>(pos.get());
        return nav ? int(nav->frequency()) : 0;
    }
    default: return {};
    }
}

QHash<int, QByteArray> NavaidSearchModel::roleNames() const
{
    return {
        {GeodRole, "geod"},   {GuidRole, "guid"}, {IdentRole, "ident"},         {NameRole, "name"},
        {IconRole, "icon"},   {TypeRole, "type"}, {NavFrequencyRole, "frequency"},
    };
}
