// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/package/package.hpp"
#include "keelson/props/props.hpp"
#include "src/Launcher/aircraft/package_ref.hpp"

#include "src/Launcher/aircraft/aircraft_proxy_model.hpp"

#include "src/Launcher/aircraft/aircraft_item_model.hpp"
#include "src/Launcher/aircraft/favourite_aircraft.hpp"

#include <QDebug>
#include <QRegularExpression>
#include <QSettings>

#include <exception>
#include <string>

namespace {
using Roles = AircraftItemModel::Roles;
// Both the length a stored minimums list must have and the number of consecutive roles read from
// RatingFDMRole on.
constexpr int kRatingRoles = 4;
} // namespace

// The filter is built on a raw pointer to the tree. Members are destroyed in reverse order, so
// declaring the tree first keeps it alive until the filter is gone.
struct AircraftProxyModel::PackageSearch {
    KSPropertyNode_ptr tree{new KSPropertyNode};
    std::unique_ptr<keelson::pkg::PackageFilter> filter;
};

AircraftProxyModel::AircraftProxyModel(QObject* parent, QAbstractItemModel* source) : QSortFilterProxyModel(parent)
{
    setSourceModel(source);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortRole(AircraftItemModel::VariantNameRole);
    setDynamicSortFilter(true);
    // A proxy keeps the source's order until a sort column is set; from here on dynamic sorting
    // places new rows through lessThan().
    sort(0);
    connect(this, &QAbstractItemModel::rowsInserted, this, &AircraftProxyModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &AircraftProxyModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &AircraftProxyModel::countChanged);
}

// Defaulted here rather than in the header because unique_ptr needs the complete PackageSearch to
// delete it.
AircraftProxyModel::~AircraftProxyModel() = default;

// Null when the source is some other model, which is why the URI methods check the result first.
AircraftItemModel* AircraftProxyModel::aircraftModel() const { return qobject_cast<AircraftItemModel*>(sourceModel()); }

void AircraftProxyModel::setRatings(const QList<int>& ratings)
{
    if (ratings == m_ratings)
        return;
    m_ratings = ratings;
    invalidate();
    Q_EMIT ratingsChanged();
    Q_EMIT summaryTextChanged();
}

void AircraftProxyModel::setRatingFilterEnabled(bool enabled)
{
    if (enabled == m_ratingsFilter)
        return;
    m_ratingsFilter = enabled;
    invalidate();
    Q_EMIT ratingsFilterEnabledChanged();
    Q_EMIT summaryTextChanged();
    // invalidate() announces a layout change, not inserted or removed rows, so the connections
    // made in the constructor do not fire and the count is announced by hand.
    Q_EMIT countChanged();
}

// With the ratings filter on, 12 rows left of 40 give "(12 of 40 aircraft)"; with it off, the text
// gives the source's total, whatever the other filters hide.
QString AircraftProxyModel::summaryText() const
{
    const int total = sourceModel() ? sourceModel()->rowCount() : 0;
    if (m_ratingsFilter)
        return tr("(%1 of %2 aircraft)").arg(rowCount()).arg(total);
    return tr("(%1 aircraft)").arg(total);
}

void AircraftProxyModel::setAircraftFilterString(const QString& s)
{
    m_filterString = s;
    // Starting from a fresh tree keeps words of an earlier, longer text from lingering as extra
    // conditions. "sea-plane 2" becomes three nodes, "sea", "plane" and "2"; a text such as "--"
    // leaves the tree without children, which filterMatches() tests for.
    m_packageSearch = std::make_unique<PackageSearch>();
    static const QRegularExpression nonWord(QStringLiteral("\\W+"));
    const QStringList words = s.split(nonWord, Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i)
        m_packageSearch->tree->getNode("all-of/text", i, true)->setStringValue(words[i].toStdString());
    m_packageSearch->filter = std::make_unique<keelson::pkg::PackageFilter>(m_packageSearch->tree.get());
    // Re-filtering reads both the text and the package filter, so it comes after both have been
    // replaced.
    invalidate();
    Q_EMIT countChanged();
}

int AircraftProxyModel::indexForURI(const QUrl& uri) const
{
    AircraftItemModel* model = aircraftModel();
    if (!model)
        return -1;
    try {
        const QModelIndex sourceIndex = model->indexOfAircraftURI(uri);
        if (!sourceIndex.isValid())
            return -1;
        // An aircraft the source knows but this view filters out maps to an invalid index, and so
        // also gives -1.
        const QModelIndex proxyIndex = mapFromSource(sourceIndex);
        return proxyIndex.isValid() ? proxyIndex.row() : -1;
    } catch (const std::exception& e) {
        qWarning() << "dropped a stale aircraft URI" << uri << e.what();
    } catch (...) {
        qWarning() << "dropped a stale aircraft URI" << uri;
    }
    return -1;
}

void AircraftProxyModel::selectVariantForAircraftURI(const QUrl& uri)
{
    AircraftItemModel* model = aircraftModel();
    if (!model)
        return;
    try {
        // The variant is chosen in the source model, not in this view, so the other views over
        // that model share the choice.
        model->selectVariantForAircraftURI(uri);
    } catch (const std::exception& e) {
        qWarning() << "dropped a stale aircraft URI" << uri << e.what();
    } catch (...) {
        qWarning() << "dropped a stale aircraft URI" << uri;
    }
}

void AircraftProxyModel::loadRatingsSettings()
{
    QSettings settings;
    m_ratingsFilter = settings.value(QStringLiteral("enable-ratings-filter"), true).toBool();
    const QVariantList stored = settings.value(QStringLiteral("ratings-filter")).toList();
    // A list of any other length is ignored and the current minimums stay. The filter switch is
    // read separately and counts as on when nothing is stored.
    if (stored.size() == kRatingRoles) {
        m_ratings.clear();
        for (const QVariant& v : stored)
            m_ratings.append(v.toInt());
    }
    invalidate();
}

void AircraftProxyModel::saveRatingsSettings()
{
    // Exactly four minimums are stored; a shorter list is padded with the default 3.
    QVariantList list;
    // Minimums of 4 and 2 are stored as 4, 2, 3, 3, and entries past the fourth are dropped, so
    // loadRatingsSettings() accepts the length of what is written here.
    for (int i = 0; i < kRatingRoles; ++i)
        list.append(i < m_ratings.size() ? m_ratings[i] : 3);
    QSettings settings;
    settings.setValue(QStringLiteral("enable-ratings-filter"), m_ratingsFilter);
    settings.setValue(QStringLiteral("ratings-filter"), list);
}

void AircraftProxyModel::setInstalledFilterEnabled(bool e)
{
    if (e == m_onlyInstalled)
        return;
    m_onlyInstalled = e;
    invalidate();
}

void AircraftProxyModel::setHaveUpdateFilterEnabled(bool e)
{
    if (e == m_onlyUpdates)
        return;
    m_onlyUpdates = e;
    invalidate();
}

void AircraftProxyModel::setShowFavourites(bool e)
{
    if (e == m_onlyFavourites)
        return;
    m_onlyFavourites = e;
    // The connections are made once, however often the flag is toggled. Switching it off later
    // leaves them in place and dynamic sorting off.
    if (e && !m_favouritesConnected) {
        // A favourites list re-filters on each star and no longer follows every data change,
        // so a row stays put while its own star is clicked.
        m_favouritesConnected = true;
        setDynamicSortFilter(false);
        connect(FavouriteAircraftData::instance(), &FavouriteAircraftData::changed, this,
                [this] { invalidate(); });
        // Without dynamic sorting, rows the scan or a catalogue adds later would stay in
        // their arrival order.
        if (sourceModel())
            connect(sourceModel(), &QAbstractItemModel::rowsInserted, this, [this] { invalidate(); });
    }
    invalidate();
}

// The tests are cumulative: a row must pass the text, then the package status, then the favourite
// flag, then the minimum ratings.
bool AircraftProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (!filterMatches(index))
        return false;
    if (m_onlyInstalled || m_onlyUpdates) {
        const int status = index.data(AircraftItemModel::PackageStatusRole).toInt();
        if (m_onlyInstalled && status == LocalAircraftCache::PackageNotInstalled)
            return false;
        // Lets through each package status other than these three. A local aircraft outside any
        // package is NotPackaged, so it passes the installed test above but not this one.
        if (m_onlyUpdates
            && (status == LocalAircraftCache::PackageNotInstalled || status == LocalAircraftCache::PackageInstalled
                || status == LocalAircraftCache::NotPackaged))
            return false;
    }
    if (m_onlyFavourites && !index.data(AircraftItemModel::FavouriteRole).toBool())
        return false;
    // Minimum ratings count only while there is no search text and the view is not limited to
    // installed aircraft, so a search also finds low-rated ones. With minimums 3, 3, 3, 3, an
    // aircraft rated 4, 3, 2, 5 fails at the third.
    if (m_filterString.isEmpty() && !m_onlyInstalled && m_ratingsFilter) {
        for (int i = 0; i < m_ratings.size() && i < kRatingRoles; ++i)
            if (index.data(AircraftItemModel::RatingFDMRole + i).toInt() < m_ratings[i])
                return false;
    }
    return true;
}

bool AircraftProxyModel::filterMatches(const QModelIndex& index) const
{
    if (m_filterString.isEmpty())
        return true;
    const QVariant packageValue = index.data(AircraftItemModel::PackageRefRole);
    if (packageValue.canConvert<keelson::pkg::PackageRef>()) {
        const keelson::pkg::PackageRef package = packageValue.value<keelson::pkg::PackageRef>();
        // A package decides the match alone, without falling back to the title or description. A
        // null reference goes on to the text tests below.
        if (package)
            {
            // A text without words asks nothing of a package, and finds none.
            return m_packageSearch && m_packageSearch->tree->nChildren() > 0
                && package->matches(*m_packageSearch->filter);
        }
    }
    if (index.data(AircraftItemModel::TitleRole).toString().contains(m_filterString, Qt::CaseInsensitive))
        return true;
    if (index.data(AircraftItemModel::DescriptionRole).toString().contains(m_filterString, Qt::CaseInsensitive))
        return true;
    const int variants = index.data(AircraftItemModel::VariantCountRole).toInt();
    // The bound is inclusive because offset 0 is the name lessThan() sorts by: a count of 2 reads
    // three names, at offsets 0, 1 and 2.
    for (int k = 0; k <= variants; ++k)
        if (index.data(AircraftItemModel::VariantNameRole + k).toString().contains(m_filterString, Qt::CaseInsensitive))
            return true;
    return false;
}

bool AircraftProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QString leftName = left.data(AircraftItemModel::VariantNameRole).toString();
    const QString rightName = right.data(AircraftItemModel::VariantNameRole).toString();
    const int byName = leftName.compare(rightName, Qt::CaseInsensitive);
    if (byName != 0)
        return byName < 0;
    // Names differing only in case, such as "Glider" and "glider", compare equal above; the URI
    // then gives them a fixed order that does not depend on when they arrived.
    return QString::localeAwareCompare(left.data(AircraftItemModel::UriRole).toString(),
                                       right.data(AircraftItemModel::UriRole).toString())
        < 0;
}

// Flags are set right after construction. The installed flag on the first two views also exempts
// them from minimum ratings, browse starts with the default minimums of 3, and search, with no
// flag set, shows all rows until a text is given.
void createAircraftViews(QObject* parent, QAbstractItemModel* model, AircraftProxyModel*& installed,
                         AircraftProxyModel*& updates, AircraftProxyModel*& browse, AircraftProxyModel*& search,
                         AircraftProxyModel*& favourites)
{
    installed = new AircraftProxyModel(parent, model);
    installed->setInstalledFilterEnabled(true);
    updates = new AircraftProxyModel(parent, model);
    updates->setInstalledFilterEnabled(true);
    updates->setHaveUpdateFilterEnabled(true);
    browse = new AircraftProxyModel(parent, model);
    browse->setRatingFilterEnabled(true);
    search = new AircraftProxyModel(parent, model);
    favourites = new AircraftProxyModel(parent, model);
    favourites->setShowFavourites(true);
}
