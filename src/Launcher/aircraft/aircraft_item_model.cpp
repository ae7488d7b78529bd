// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/debug/exception.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/delegate.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"
#include "keelson/props/props.hpp"
#include "src/Launcher/aircraft/package_ref.hpp"

#include "src/Launcher/aircraft/aircraft_item_model.hpp"

#include "src/Launcher/aircraft/favourite_aircraft.hpp"

#include <QDebug>

#include <algorithm>

namespace pkg = keelson::pkg;

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// Builds the inverse of qualifiedIdOf: the id "cat.plane" becomes "package:cat.plane", and
// qualifiedIdOf takes "cat.plane" back out of that URL's path. Change both together, or look-ups
// by URI no longer find the rows that handed the URIs out.
QUrl packageUrl(const std::string& qualifiedId) { return QUrl(QStringLiteral("package:") + fromStd(qualifiedId)); }

std::string qualifiedIdOf(const QUrl& uri) { return uri.path(QUrl::FullyDecoded).toStdString(); }

bool isPackageUri(const QUrl& uri) { return uri.scheme() == QLatin1String("package"); }

void warnUnknownScheme(const QUrl& uri)
{
    qWarning() << "Unknown aircraft URI scheme" << uri << uri.scheme();
}

// The package ratings, in the order of the rating roles.
constexpr const char* kPackageRatings[4] = {"FDM", "systems", "cockpit", "model"};

// `index` is a rating role minus RatingFDMRole and must be 0 to 3, as it is not checked here. A
// package without properties, without a "rating" node or without that one figure rates 0.
int packageRating(const pkg::PackageRef& package, int index)
{
    const KSPropertyNode* rating = package->properties() ? package->properties()->getChild("rating") : nullptr;
    return rating ? rating->getIntValue(kPackageRatings[index], 0) : 0;
}

} // namespace

// The checks run in order of precedence: the maintenance tag wins over a version that is too old,
// so a package with both shows as unmaintained. A null package, or one that names no minimum
// version, counts as fine.
QVariant packageCompatibilityStatus(const pkg::PackageRef& package, const std::string& programVersion)
{
    if (!package)
        return QVariant::fromValue(LocalAircraftCache::AircraftOk);
    if (package->hasTag("needs-maintenance"))
        return QVariant::fromValue(LocalAircraftCache::AircraftUnmaintained);
    const KSPropertyNode* props = package->properties();
    if (props && props->getChild("minimum-av-version")) {
        const std::string required = props->getStringValue("minimum-av-version", "");
        if (keelson::strutils::compareVersions(programVersion, required, 2) < 0)
            return QVariant::fromValue(LocalAircraftCache::AircraftNeedsNewerSimulator);
    }
    return QVariant::fromValue(LocalAircraftCache::AircraftOk);
}

QVariant packageCompatibilityStatus(const pkg::PackageRef& package)
{
    return packageCompatibilityStatus(package, VANESIM_VERSION);
}

// ---- The package delegate ---------------------------------------------------------------------

class AircraftItemModel::PackageDelegate : public pkg::Delegate {
public:
    PackageDelegate(AircraftItemModel* model, const pkg::RootRef& root) : m_model(model), m_root(root)
    {
        // Registers with the root for as long as this object lives. The destructor takes the
        // registration back, so the root never calls a delegate that is gone.
        m_root->addDelegate(this);
    }
    ~PackageDelegate() override { m_root->removeDelegate(this); }

    void catalogRefreshed(pkg::CatalogRef catalog, pkg::Status status) override
    {
        // Both good results reload the whole package list. A refresh still in progress or a
        // version mismatch passes silently, and other results are logged when there is a catalogue
        // to name.
        if (status == pkg::Success || status == pkg::Refreshed)
            m_model->refreshPackages();
        else if (status == pkg::InProgress || status == pkg::VersionMismatch)
            return;
        else if (catalog)
            qWarning() << "failed refresh of" << fromStd(catalog->url()) << ":" << int(status);
    }
    void installStarted(pkg::InstallRef install) override { changed(install); }
    // The byte counts are dropped on purpose: data() reads the progress from the install itself,
    // so telling the views that the row changed is enough.
    void installProgress(pkg::InstallRef install, uint64_t, uint64_t) override { changed(install); }
    void installStatusChanged(pkg::InstallRef install, pkg::Status) override { changed(install); }
    void installFinished(pkg::InstallRef install, pkg::Status status) override
    {
        const QModelIndex index = m_model->indexForPackage(install->package());
        // The row is announced as changed before the outcome, so views have been told to read the
        // new package status again by the time a page handles the completed or failed signal.
        Q_EMIT m_model->dataChanged(index, index);
        if (status == pkg::Success)
            Q_EMIT m_model->aircraftInstallCompleted(index);
        else if (status != pkg::Cancelled)
            m_model->installFailed(index, status);
        Q_EMIT m_model->installedAircraftCountChanged();
    }
    void packageUninstalled(const pkg::PackageRef& package) override
    {
        const QModelIndex index = m_model->indexForPackage(package);
        // The row stays, since the package block lists packages whether installed or not. What
        // changes is its status and the installed count.
        Q_EMIT m_model->dataChanged(index, index);
        Q_EMIT m_model->installedAircraftCountChanged();
    }
    void availablePackagesChanged() override { m_model->refreshPackages(); }

private:
    void changed(const pkg::InstallRef& install)
    {
        const QModelIndex index = m_model->indexForPackage(install->package());
        Q_EMIT m_model->dataChanged(index, index);
    }

    // Not owned. The model holds this delegate in a unique_ptr, so the model outlives it.
    AircraftItemModel* m_model;
    // A reference of its own, so the destructor can still unregister after the model has let go of
    // its m_packageRoot, as happens when the model's members are destroyed in reverse order.
    pkg::RootRef m_root;
};

// ---- The model ---------------------------------------------------------------------------------

AircraftItemModel::AircraftItemModel(QObject* parent) : QAbstractListModel(parent)
{
    qRegisterMetaType<pkg::PackageRef>("keelson::pkg::PackageRef");
    LocalAircraftCache* cache = LocalAircraftCache::instance();
    connect(cache, &LocalAircraftCache::scanStarted, this, &AircraftItemModel::onScanStarted);
    connect(cache, &LocalAircraftCache::addedItems, this, &AircraftItemModel::onScanAddedItems);
    connect(cache, &LocalAircraftCache::cleared, this, &AircraftItemModel::onLocalCacheCleared);
    // A star set anywhere (this model, the details page) shows in every row of that aircraft.
    connect(FavouriteAircraftData::instance(), &FavouriteAircraftData::changed, this,
            &AircraftItemModel::onFavouriteChanged);
}

void AircraftItemModel::onFavouriteChanged(const QUrl& uri)
{
    // Compares the primary URI, not the chosen variant's, because favourites are stored per
    // aircraft. The loop does not stop at the first match, as a package can have more than one
    // place in the list.
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex i = index(row);
        if (data(i, PrimaryUriRole).toUrl() == uri)
            Q_EMIT dataChanged(i, i);
    }
}

// Defaulted here rather than in the header because the unique_ptr needs the complete
// PackageDelegate to delete it.
AircraftItemModel::~AircraftItemModel() = default;

void AircraftItemModel::setPackageRoot(const pkg::RootRef& root)
{
    // The old delegate goes first, so the old root can send no more notices while the model
    // changes over to the new one.
    m_delegate.reset();
    m_packageRoot = root;
    if (m_packageRoot)
        m_delegate = std::make_unique<PackageDelegate>(this, m_packageRoot);
    // Without a root the package rows go too: their packages belong to the old root.
    refreshPackages();
}

int AircraftItemModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent has no children, which keeps the list flat. With 4 local aircraft and 10
    // packages there are 14 rows: 0 to 3 local, 4 to 13 packages.
    return parent.isValid() ? 0 : m_localCount + int(m_packages.size());
}

QVariant AircraftItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= rowCount())
        return {};
    const int row = index.row();
    // value() gives 0, the principal, should the row have no entry.
    const uint32_t variant = m_activeVariants.value(row);
    if (role == ActiveVariantRole)
        return variant;
    // Asks this same method for the primary URI, so the star is the same whichever variant is
    // active, and local and package rows share one path.
    if (role == FavouriteRole)
        return FavouriteAircraftData::instance()->isFavourite(data(index, PrimaryUriRole).toUrl());
    // The package calls below may throw. An exception must not travel into the view that asked, so
    // it ends here as a warning and an invalid value.
    try {
        if (row < m_localCount) {
            const AircraftRecordPtr principal = LocalAircraftCache::instance()->itemAt(row);
            return principal ? dataFromRecord(principal, variant, role) : QVariant();
        }
        // The package block starts right after the local one: with 4 local rows, row 6 is
        // m_packages[2].
        const pkg::PackageRef& package = m_packages[size_t(row - m_localCount)];
        // The two progress roles need the install rather than the package, so they are answered
        // before dataFromPackage. Without an install both give zero, not an invalid value.
        if (role == InstallPercentRole || role == DownloadedBytesRole) {
            const pkg::InstallRef install = package->existingInstall();
            if (!install)
                return role == InstallPercentRole ? QVariant(0) : QVariant(quint64(0));
            if (role == InstallPercentRole)
                return install->downloadedPercent();
            // Without a running download the install's count is all bits set: show none.
            return quint64(install->isDownloading() ? install->downloadedBytes() : 0);
        }
        if (role == PackageRefRole)
            return QVariant::fromValue(package);
        return dataFromPackage(package, variant, role);
    } catch (const ks_exception& e) {
        qWarning() << "aircraft model: row" << row << "role" << role << ":" << fromStd(e.getFormattedMessage());
    } catch (const std::string& e) {
        qWarning() << "aircraft model: row" << row << "role" << role << ":" << fromStd(e);
    }
    return {};
}

// Here the variants list leaves the principal out, so variant 0 is the principal and variant k is
// variants[k - 1]. In dataFromPackage the list includes the package itself at 0 and no shift is
// needed.
QVariant AircraftItemModel::dataFromRecord(const AircraftRecordPtr& principal, uint32_t variant, int role) const
{
    if (role == VariantCountRole)
        return principal->variants.size();
    // Ignores the chosen variant, so this URI stays the same for the row's whole life and can
    // serve as the key for favourites.
    if (role == PrimaryUriRole)
        return QUrl::fromLocalFile(principal->setFilePath);
    // The variant names are an open-ended range of roles, so they are handled ahead of the switch.
    // With two variants, role 456 is the principal's name, 457 and 458 are the variants' names,
    // and 459 gives an invalid value.
    if (role >= VariantNameRole) {
        const int k = role - VariantNameRole;
        if (k == 0)
            return principal->name();
        return k <= principal->variants.size() ? QVariant(principal->variants[k - 1]->name()) : QVariant();
    }
    // Every other role answers for the chosen variant; an entry out of range is the principal.
    const AircraftRecordPtr record =
        variant > 0 && int(variant) <= principal->variants.size() ? principal->variants[int(variant) - 1] : principal;
    switch (role) {
    case TitleRole:
        if (record->name().isEmpty())
            return tr("Missing description for: %1").arg(record->setFileBaseName(), 0, QLatin1Char(' '));
        return record->name();
    case ToolTipRole:
    case SetFilePathRole: return record->setFilePath;
    case AuthorsRole: return record->author;
    case PackageStatusRole: return int(LocalAircraftCache::PackageInstalled);
    case DescriptionRole: return record->description();
    case HasRatingsRole:
        // Ratings that are all zero count as no ratings. A package row differs: there the presence
        // of a "rating" node decides, whatever its figures.
        return std::any_of(std::begin(record->ratings), std::end(record->ratings), [](int32_t r) { return r > 0; });
    case PackageSizeRole:
    case DownloadedBytesRole: return 0;
    case UriRole: return QUrl::fromLocalFile(record->setFilePath);
    case HelicopterRole: return record->isHelicopter;
    case SeaplaneRole: return record->isSeaplane;
    case AircraftStatusRole: return record->status();
    case RequiredVersionRole: return record->minimumVersion;
    case RatingFDMRole:
    case RatingSystemsRole:
    case RatingCockpitRole:
    // The four rating roles are consecutive and in the order of the ratings array:
    // RatingCockpitRole, 358 - 356, reads ratings[2]. Renumbering the roles breaks this and the
    // look-up in packageRating.
    case RatingExteriorRole: return record->ratings[role - RatingFDMRole];
    default: return {};
    }
}

QVariant AircraftItemModel::dataFromPackage(const pkg::PackageRef& package, uint32_t variant, int role) const
{
    // An entry beyond this package's variants (another package took the row at a refresh)
    // answers for the package itself.
    if (variant >= package->variantIds().size())
        variant = 0;
    // Gives the title of variant k, or a placeholder with the package's id when the catalogue has
    // no name for it. TitleRole and the variant name roles share it so that they read alike.
    const auto titleOf = [&](unsigned int k) -> QVariant {
        const QString name = fromStd(package->nameForVariant(k));
        if (name.isEmpty())
            return tr("Missing description for: %1").arg(fromStd(package->id()), 0, QLatin1Char(' '));
        return name;
    };
    if (role >= VariantNameRole) {
        const size_t k = size_t(role - VariantNameRole);
        return k < package->variantIds().size() ? titleOf(unsigned(k)) : QVariant();
    }
    switch (role) {
    case TitleRole: return titleOf(variant);
    case SetFilePathRole:
        // A set file exists on disk only for an install, so a package without one gives an invalid
        // value. The path is the install's primary one, whichever variant is chosen.
        if (const pkg::InstallRef install = package->existingInstall())
            return fromStd(install->primarySetPath().utf8Str());
        return {};
    case AuthorsRole: {
        const std::string author = package->getLocalisedProp("author", variant);
        return author.empty() ? QVariant() : QVariant(fromStd(author));
    }
    // variantIds() counts the package itself at place 0, so three ids mean two variants. A local
    // row reports its count the same way, without the principal.
    case VariantCountRole: return unsigned(package->variantIds().size() - 1);
    case PackageIdRole: return fromStd(package->variantIds()[variant]);
    case PackageStatusRole: return packageStatus(package);
    // simplified() turns line breaks and runs of blanks from the catalogue's text into single
    // spaces.
    case DescriptionRole: return fromStd(package->getLocalisedProp("description", variant)).simplified();
    case HasRatingsRole: return package->properties() && package->properties()->getChild("rating") != nullptr;
    // The size stays a 64-bit number: archives over 2 GiB exist.
    case PackageSizeRole: return qint64(package->fileSizeBytes());
    case UriRole: return packageUrl(package->qualifiedVariantId(variant));
    case HelicopterRole: return package->hasTag("helicopter");
    case SeaplaneRole: return package->hasTag("seaplane") || package->hasTag("floats");
    case PrimaryUriRole: return packageUrl(package->qualifiedId());
    case AircraftStatusRole: return packageCompatibilityStatus(package);
    case RequiredVersionRole: {
        const std::string version =
            package->properties() ? package->properties()->getStringValue("minimum-av-version", "") : std::string();
        return version.empty() ? QVariant() : QVariant(fromStd(version));
    }
    case RatingFDMRole:
    case RatingSystemsRole:
    case RatingCockpitRole:
    case RatingExteriorRole: return packageRating(package, role - RatingFDMRole);
    default: return {};
    }
}

// The order of the tests matters, since several can hold at once: an installed package whose
// update is being fetched shows as downloading, not as having an update. The install's own status
// is consulted last, when nothing is running, queued or waiting to be updated.
QVariant AircraftItemModel::packageStatus(const pkg::PackageRef& package) const
{
    const pkg::InstallRef install = package->existingInstall();
    if (!install)
        return int(LocalAircraftCache::PackageNotInstalled);
    if (install->isDownloading())
        return int(LocalAircraftCache::PackageDownloading);
    if (install->isQueued())
        return int(LocalAircraftCache::PackageQueued);
    if (install->hasUpdate())
        return int(LocalAircraftCache::PackageUpdateAvailable);
    switch (install->status()) {
    case pkg::Success:
    case pkg::InProgress:
    case pkg::Refreshed: return int(LocalAircraftCache::PackageInstalled);
    default: return int(LocalAircraftCache::PackageInstallFailed);
    }
}

bool AircraftItemModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.model() != this || index.row() >= rowCount())
        return false;
    if (role == ActiveVariantRole) {
        const uint32_t variant = value.toUInt();
        // Indexing needs an entry for each row, so every change to the rows must resize
        // m_activeVariants with them. An unchanged choice returns without a signal, which spares
        // the views a needless reload.
        if (m_activeVariants[index.row()] == variant)
            return true;
        // The number is stored unchecked; data() treats one beyond the aircraft's variants as the
        // principal or the package itself.
        m_activeVariants[index.row()] = variant;
        // No role list is given, because title, description, URI, ratings and more all depend on
        // the chosen variant.
        Q_EMIT dataChanged(index, index);
        return true;
    }
    if (role == FavouriteRole) {
        // A change comes back through the store's notice, which tells every row of the URI.
        FavouriteAircraftData::instance()->setFavourite(data(index, PrimaryUriRole).toUrl(), value.toBool());
        return false;
    }
    return false;
}

QHash<int, QByteArray> AircraftItemModel::roleNames() const
{
    // Starts from Qt's default names and adds to them; TitleRole equals Qt::DisplayRole, so
    // "title" replaces the default name of that role. Pages bind to these texts, so a renamed one
    // breaks them. Roles without an entry, such as InstallPercentRole and PrimaryUriRole, are
    // reached by number through data().
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[TitleRole] = "title";
    names[AuthorsRole] = "authors";
    names[ActiveVariantRole] = "activeVariant";
    names[VariantCountRole] = "variantCount";
    names[PackageIdRole] = "package";
    names[PackageStatusRole] = "packageStatus";
    names[DescriptionRole] = "description";
    names[HasRatingsRole] = "hasRatings";
    names[PackageSizeRole] = "packageSizeBytes";
    names[DownloadedBytesRole] = "downloadedBytes";
    names[UriRole] = "uri";
    names[FavouriteRole] = "favourite";
    names[AircraftStatusRole] = "aircraftStatus";
    names[RequiredVersionRole] = "requiredAVVersion";
    names[RatingFDMRole] = "ratingFDM";
    names[RatingSystemsRole] = "ratingSystems";
    names[RatingCockpitRole] = "ratingCockpit";
    names[RatingExteriorRole] = "ratingExterior";
    return names;
}

// ---- Look-ups by URI ---------------------------------------------------------------------------

pkg::PackageRef AircraftItemModel::packageForUri(const QUrl& uri) const
{
    if (!m_packageRoot)
        return {};
    try {
        // The id may be that of a package or of one of its variants. One that cannot be resolved,
        // whether by a null result or a ks_exception, leaves the callers with a null reference,
        // which they test.
        return m_packageRoot->getPackageById(qualifiedIdOf(uri));
    } catch (const ks_exception& e) {
        qWarning() << "aircraft model:" << uri << ":" << fromStd(e.getFormattedMessage());
    }
    return {};
}

int AircraftItemModel::packageRow(const pkg::PackageRef& package) const
{
    // Accepts null, so callers can pass on the result of packageForUri unchecked and test just the
    // row.
    if (!package)
        return -1;
    const auto it = std::find(m_packages.begin(), m_packages.end(), package);
    // Turns the place in the package list into a model row: with 4 local rows, place 2 is row 6.
    return it == m_packages.end() ? -1 : m_localCount + int(it - m_packages.begin());
}

QModelIndex AircraftItemModel::indexForPackage(const pkg::PackageRef& package) const
{
    const int row = packageRow(package);
    return row < 0 ? QModelIndex() : index(row);
}

QModelIndex AircraftItemModel::indexOfAircraftURI(const QUrl& uri) const
{
    if (uri.isEmpty())
        return {};
    if (uri.isLocalFile()) {
        const int row = LocalAircraftCache::instance()->indexOfUri(uri);
        // During a scan the cache can already hold an aircraft that this model has not yet
        // announced as a row. Such a place is refused, as it would point into the package block or
        // past the end.
        return row < 0 || row >= m_localCount ? QModelIndex() : index(row);
    }
    if (isPackageUri(uri))
        return indexForPackage(packageForUri(uri));
    if (!uri.scheme().isEmpty())
        warnUnknownScheme(uri);
    return {};
}

QString AircraftItemModel::nameForAircraftURI(const QUrl& uri) const
{
    if (uri.isLocalFile()) {
        // The cache answers with the principal even when the URI names a variant, so the path is
        // compared again below to find whose name is wanted.
        const AircraftRecordPtr principal = LocalAircraftCache::instance()->itemForUri(uri);
        if (!principal)
            return {};
        const QString path = uri.toLocalFile();
        if (principal->setFilePath == path)
            return principal->name();
        for (const AircraftRecordPtr& variant : principal->variants)
            if (variant->setFilePath == path)
                return variant->name();
        return {};
    }
    if (isPackageUri(uri)) {
        const pkg::PackageRef package = packageForUri(uri);
        if (!package)
            return {};
        try {
            // The variant part of the URI is resolved to its number first, 0 being the package
            // itself, and the name is then read by that number.
            return fromStd(package->nameForVariant(package->indexOfVariant(qualifiedIdOf(uri))));
        } catch (const ks_exception& e) {
            qWarning() << "aircraft model:" << uri << ":" << fromStd(e.getFormattedMessage());
        }
        return {};
    }
    warnUnknownScheme(uri);
    return {};
}

void AircraftItemModel::selectVariantForAircraftURI(const QUrl& uri)
{
    if (uri.isEmpty())
        return;
    int row = -1;
    uint32_t variant = 0;
    if (uri.isLocalFile()) {
        LocalAircraftCache* cache = LocalAircraftCache::instance();
        row = cache->indexOfUri(uri);
        if (row < 0 || row >= m_localCount)
            return;
        // Shifts from a place in the variants list to a variant number: the first variant, at
        // place 0, becomes 1, and a result of -1 becomes 0, the principal.
        variant = uint32_t(cache->itemAt(row)->indexOfVariantUri(uri) + 1);
    } else if (isPackageUri(uri)) {
        const pkg::PackageRef package = packageForUri(uri);
        row = packageRow(package);
        // Also covers an unknown package, for which packageRow gives -1, so the package is not
        // null when it is used below.
        if (row < 0)
            return;
        try {
            // No shift here: a package's own numbering already has the package at 0.
            variant = package->indexOfVariant(qualifiedIdOf(uri));
        } catch (const ks_exception& e) {
            qWarning() << "aircraft model:" << uri << ":" << fromStd(e.getFormattedMessage());
            return;
        }
    } else {
        warnUnknownScheme(uri);
        return;
    }
    // Goes through setData so that the views are told, and only if the choice really changes.
    setData(index(row), variant, ActiveVariantRole);
}

int AircraftItemModel::installedAircraftCount() const
{
    // Local aircraft count once each, without their variants. Installed packages are asked from
    // the catalogues rather than counted in m_packages, so the figure does not depend on when the
    // list was last refreshed.
    int count = m_localCount;
    if (m_packageRoot)
        for (const pkg::CatalogRef& catalog : m_packageRoot->catalogs())
            count += int(catalog->installedPackages().size());
    return count;
}

// ---- Keeping the blocks up to date -------------------------------------------------------------

void AircraftItemModel::refreshPackages()
{
    // Replaces the whole list but reports it as rows added or removed at the end, followed by a
    // change of everything in the block. The chosen variant therefore stays with the row number,
    // not with the package.
    pkg::PackageList fresh = m_packageRoot ? m_packageRoot->allPackages() : pkg::PackageList();
    const int oldCount = int(m_packages.size());
    const int newCount = int(fresh.size());
    const int first = m_localCount;
    if (newCount == oldCount) {
        m_packages.swap(fresh);
    } else if (newCount > oldCount) {
        // With 4 local rows, going from 10 to 12 packages inserts rows 14 and 15. The swap must
        // come between the begin and end calls, because rowCount() reads the size of m_packages.
        beginInsertRows({}, first + oldCount, first + newCount - 1);
        m_packages.swap(fresh);
        // Entries added by the resize are 0, so new rows start with the package itself chosen.
        m_activeVariants.resize(first + newCount);
        endInsertRows();
    } else {
        // The reverse case: from 12 to 10 packages, rows 14 and 15 go. Packages that moved up into
        // the remaining rows are covered by the dataChanged below.
        beginRemoveRows({}, first + newCount, first + oldCount - 1);
        m_packages.swap(fresh);
        m_activeVariants.resize(first + newCount);
        endRemoveRows();
    }
    // An empty block has no last row to name, so the signal is left out.
    if (newCount > 0)
        Q_EMIT dataChanged(index(first), index(first + newCount - 1));
    Q_EMIT contentsChanged();
}

void AircraftItemModel::removeLocalRows()
{
    // An empty local block must not reach beginRemoveRows, which would get a last row of -1. This
    // also makes a second call harmless, as when a scan start and a cleared cache follow each
    // other.
    if (m_localCount <= 0)
        return;
    beginRemoveRows({}, 0, m_localCount - 1);
    // Takes the entries from the front, so the package rows keep their chosen variants as they
    // move up: with 4 local rows, the choice of row 6 is now that of row 2.
    m_activeVariants.remove(0, m_localCount);
    m_localCount = 0;
    endRemoveRows();
}

void AircraftItemModel::onScanStarted() { removeLocalRows(); }

void AircraftItemModel::onScanAddedItems(int)
{
    // The count in the notice is ignored in favour of the cache's total. A model that missed
    // earlier notices thus catches up in one step, and a notice that brings nothing new ends at
    // the next test.
    const int total = LocalAircraftCache::instance()->allItems().size();
    if (total <= m_localCount)
        return;
    beginInsertRows({}, m_localCount, total - 1);
    // Inserts at the border of the two blocks, so the packages' choices move down with their rows.
    // Going from 4 to 9 local aircraft adds rows 4 to 8 with variant 0, and the first package
    // moves from row 4 to row 9.
    m_activeVariants.insert(m_localCount, total - m_localCount, 0u);
    m_localCount = total;
    endInsertRows();
    Q_EMIT contentsChanged();
    Q_EMIT installedAircraftCountChanged();
}

void AircraftItemModel::onLocalCacheCleared()
{
    removeLocalRows();
    Q_EMIT installedAircraftCountChanged();
}

// Turns the status into a translated text for the pages. PackageDelegate calls it for results
// other than success and cancellation; those without a text of their own give "Unknown reason".
// The index is invalid when the package is no longer in the list.
void AircraftItemModel::installFailed(const QModelIndex& index, pkg::Status status)
{
    QString message;
    switch (status) {
    case pkg::ChecksumFailure: message = tr("Invalid package checksum"); break;
    case pkg::DownloadFailure: message = tr("Download failed"); break;
    case pkg::ExtractFailure: message = tr("Package could not be extracted"); break;
    case pkg::FilesystemFailure: message = tr("A local file-system error occurred"); break;
    case pkg::NotFound: message = tr("Package file missing from download server"); break;
    default: message = tr("Unknown reason"); break;
    }
    Q_EMIT aircraftInstallFailed(index, message);
}
