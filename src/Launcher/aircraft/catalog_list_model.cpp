// The property tree names a member "slots": its headers come before any Qt header.
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"
#include "src/Network/http_client.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/delegate.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"

#include "src/Launcher/aircraft/catalog_list_model.hpp"

#include <QDebug>
#include <QTimer>

#include <algorithm>

namespace {

// Presents the package root's catalogs to the launcher as list rows sorted by name, and drives
// adding, removing and refreshing them. The rows are a copy of the root's list, so each operation
// that may change the set ends by comparing that copy with the root's list again. Status news
// comes back through a delegate registered with the root, and is turned into a row update, a list
// reset or a signal about the add in progress. At most one catalog is held as newly added: it is
// set when an add starts and cleared by finalizing or abandoning it.
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }

AVHTTPClient* httpSubsystem()
{
    // Null while the global state does not exist or holds no such client. The two address helpers
    // then return an empty string, which callers treat as "no address".
    return theGlobalState ? dynamic_cast<AVHTTPClient*>(theGlobalState->getSubsystem("http")) : nullptr;
}

std::string defaultCatalogUrl()
{
    AVHTTPClient* http = httpSubsystem();
    return http ? http->defaultCatalogUrl() : std::string();
}

std::string fallbackCatalogUrl()
{
    AVHTTPClient* http = httpSubsystem();
    return http ? http->fallbackCatalogUrl() : std::string();
}

// Compares the raw bytes of the names, so case counts: "Zeta" sorts before "alpha".
bool catalogNameLess(const pkg::CatalogRef& a, const pkg::CatalogRef& b) { return a->name() < b->name(); }

} // namespace

class CatalogListModel::CatalogDelegate : public pkg::Delegate
{
public:
    explicit CatalogDelegate(CatalogListModel* model) : _model(model) {}
    // The status passed in is dropped, because the model asks the catalog for its current status
    // instead. The catalog may be null, which the model takes as a change to the whole list.
    void catalogRefreshed(pkg::CatalogRef catalog, pkg::Status) override { _model->onCatalogStatusChanged(catalog); }
    void installStarted(pkg::InstallRef) override {}
    void installProgress(pkg::InstallRef, uint64_t, uint64_t) override {}
    void installFinished(pkg::InstallRef, pkg::Status) override {}

private:
    CatalogListModel* _model;
};

CatalogListModel::CatalogListModel(QObject* parent, const pkg::RootRef& root)
    : QAbstractListModel(parent), _packageRoot(root), _delegate(std::make_unique<CatalogDelegate>(this))
{
    // The root gets a bare pointer to the delegate, so the destructor must take it back before the
    // delegate goes.
    if (_packageRoot)
        _packageRoot->addDelegate(_delegate.get());
    resetData();
}

CatalogListModel::~CatalogListModel()
{
    if (_packageRoot)
        _packageRoot->removeDelegate(_delegate.get());
    _newlyAddedCatalog.reset();
    _catalogs.clear();
}

int CatalogListModel::rowCount(const QModelIndex&) const { return int(_catalogs.size()); }

QString CatalogListModel::statusText(pkg::Status status) const
{
    switch (status) {
    case pkg::VersionMismatch:
        return tr("The catalog is not compatible with the version of Aerovane");
    case pkg::NotFound:
        return tr("The catalog data was not found on the server at the expected location (URL)");
    case pkg::Forbidden:
        return tr("The catalog server is blocking access from some reason (forbidden)");
    default:
        return tr("disabled due to an internal error");
    }
}

QVariant CatalogListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const pkg::CatalogRef& catalog = _catalogs[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: {
        // A catalog that is not enabled shows the reason in place of its description, such as
        // "Name - The catalog data was not found on the server...".
        const QString second = catalog->isEnabled() ? fromUtf8(catalog->description()).simplified()
                                                    : statusText(catalog->status());
        return tr("%1 - %2").arg(fromUtf8(catalog->name()), second);
    }
    case Qt::ToolTipRole:
    case DisplayUrlRole:
        // The address meant for display loses its password and query, while UrlRole hands out the
        // full one.
        return QUrl(fromUtf8(catalog->url())).toDisplayString(QUrl::RemovePassword | QUrl::RemoveQuery);
    case UrlRole:
        return QUrl(fromUtf8(catalog->url()));
    case IdRole:
        return fromUtf8(catalog->id());
    case PackageCountRole:
        return int(catalog->packages().size());
    case InstallCountRole:
        return int(catalog->installedPackages().size());
    case StatusRole:
        return uint(translateStatus(catalog->status()));
    case DescriptionRole:
        return fromUtf8(catalog->description());
    case NameRole:
        return fromUtf8(catalog->name());
    case IsNewlyAddedRole:
        return catalog == _newlyAddedCatalog;
    case EnabledRole:
        // This is the user's own choice. flags() asks isEnabled() instead, so the two answers come
        // from different questions.
        return catalog->isEnabledByUser();
    default:
        return {};
    }
}

bool CatalogListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != EnabledRole || !index.isValid() || index.row() >= rowCount())
        return false;
    // The catalogue tells the root, whose notice refreshes the row.
    _catalogs[size_t(index.row())]->setEnabledByUser(value.toBool());
    return true;
}

Qt::ItemFlags CatalogListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags result = Qt::ItemIsSelectable;
    if (index.isValid() && index.row() < rowCount() && _catalogs[size_t(index.row())]->isEnabled())
        result |= Qt::ItemIsEnabled;
    return result;
}

QHash<int, QByteArray> CatalogListModel::roleNames() const
{
    // Starts from Qt's own names, so "display" and "toolTip" stay usable beside the added roles.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names[UrlRole] = "url";
    names[IdRole] = "id";
    names[StatusRole] = "status";
    names[DescriptionRole] = "description";
    names[NameRole] = "name";
    names[IsNewlyAddedRole] = "isNewlyAdded";
    names[EnabledRole] = "enabled";
    names[DisplayUrlRole] = "displayUrl";
    return names;
}

CatalogListModel::CatalogStatus CatalogListModel::statusOfAddingCatalog() const
{
    return _newlyAddedCatalog ? translateStatus(_newlyAddedCatalog->status()) : NoAddInProgress;
}

bool CatalogListModel::hasDefaultCatalogUrl() const { return !defaultCatalogUrl().empty(); }

// Folds the package statuses into the smaller set the pages use: Success and Refreshed both become
// Ok, failed extraction and failed validation both become InvalidData, and a status not named here
// becomes UnknownError.
CatalogListModel::CatalogStatus CatalogListModel::translateStatus(pkg::Status status)
{
    switch (status) {
    case pkg::Success:
    case pkg::Refreshed:
        return Ok;
    case pkg::InProgress:
        return Refreshing;
    case pkg::DownloadFailure:
        return NetworkError;
    case pkg::NotFound:
        return NotFoundOnServer;
    case pkg::VersionMismatch:
        return IncompatibleVersion;
    case pkg::Forbidden:
        return HTTPForbidden;
    case pkg::ExtractFailure:
    case pkg::ValidationFailure:
        return InvalidData;
    default:
        return UnknownError;
    }
}

bool CatalogListModel::isAcceptableUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

int CatalogListModel::indexOf(const QUrl& url) const
{
    // The texts must match exactly: an address with a trailing slash does not find the same one
    // without it.
    const std::string text = url.toString().toStdString();
    for (size_t i = 0; i < _catalogs.size(); ++i)
        if (_catalogs[i]->url() == text)
            return int(i);
    return -1;
}

int CatalogListModel::rowOf(const pkg::CatalogRef& catalog) const
{
    const auto it = std::find(_catalogs.begin(), _catalogs.end(), catalog);
    return it == _catalogs.end() ? -1 : int(it - _catalogs.begin());
}

void CatalogListModel::resetData()
{
    std::vector<pkg::CatalogRef> sorted = _packageRoot ? _packageRoot->allCatalogs() : pkg::CatalogList();
    std::sort(sorted.begin(), sorted.end(), catalogNameLess);
    // An unchanged list causes no reset, so views keep their selection and scroll position.
    // Handles are compared, not contents, so a mere status change has to be announced through
    // dataChanged.
    if (sorted == _catalogs)
        return;
    beginResetModel();
    _catalogs = std::move(sorted);
    endResetModel();
    Q_EMIT catalogsChanged();
}

void CatalogListModel::onCatalogStatusChanged(const pkg::CatalogRef& catalog)
{
    if (!catalog) {
        // A null catalog names no row, so the whole list is compared with the root's.
        resetData();
        return;
    }
    if (catalog->status() == pkg::NotFound) {
        const std::string configured = defaultCatalogUrl();
        const std::string fallback = fallbackCatalogUrl();
        // The official catalogue moved: try the built-in address once. An empty one names
        // no address at all.
        if (!configured.empty() && catalog->url() == configured && !fallback.empty() && fallback != configured) {
            addCrashReportBreadcrumb("CatalogListModel: the default catalog was not found, trying "
                                         + HTTP::urlForLog(fallback), "info");
            // Changing the address is what limits this to one try: if the fallback is not found
            // either, the address no longer equals the configured one and the status is reported
            // below. Returning here holds back the first failure, as the new refresh brings its
            // own news.
            catalog->setUrl(fallback);
            catalog->refresh();
            return;
        }
    }
    if (catalog == _newlyAddedCatalog) {
        // After the root's own bookkeeping, which may make the catalogue a row.
        QTimer::singleShot(0, this, [this] { Q_EMIT statusOfAddingCatalogChanged(); });
        return;
    }
    const int row = rowOf(catalog);
    // A catalog that is not among the rows gives -1 and is passed over.
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

void CatalogListModel::addCatalogByUrl(const QUrl& url)
{
    // A second add would replace the handle that finalizing and abandoning work on, so it is
    // refused until one of them has run.
    if (_newlyAddedCatalog) {
        qWarning() << Q_FUNC_INFO << "already adding a catalog";
        return;
    }
    const std::string text = url.toString().toStdString();
    if (!_packageRoot || !isAcceptableUrl(url)) {
        qWarning() << Q_FUNC_INFO << "only http and https catalog addresses can be added, not"
                   << QString::fromStdString(HTTP::urlForLog(text));
        // The page waits for a status: it finds no add in progress.
        QTimer::singleShot(0, this, [this] { Q_EMIT statusOfAddingCatalogChanged(); });
        return;
    }
    _newlyAddedCatalog = pkg::Catalog::createWithUrl(_packageRoot.get(), text);
    addCrashReportBreadcrumb("CatalogListModel: Adding catalog " + HTTP::urlForLog(text), "info");
    resetData();
    Q_EMIT isAddingCatalogChanged();
}

void CatalogListModel::finalizeAddCatalog()
{
    if (!_newlyAddedCatalog) {
        qWarning() << Q_FUNC_INFO << "no catalog add in progress";
        return;
    }
    const int row = rowOf(_newlyAddedCatalog);
    // Leaves the handle in place, so the add still counts as in progress and can be finalized
    // later or abandoned.
    if (row < 0) {
        qWarning() << Q_FUNC_INFO << "couldn't find new catalog in m_catalogs"
                   << QString::fromStdString(HTTP::urlForLog(_newlyAddedCatalog->url()));
        return;
    }
    addCrashReportBreadcrumb("CatalogListModel: finalziing add of:" + _newlyAddedCatalog->id(), "info");
    // Cleared before the signals, so that a slot asking for the status gets NoAddInProgress. The
    // final dataChanged makes views read the row's isNewlyAdded again, now false.
    _newlyAddedCatalog.reset();
    Q_EMIT isAddingCatalogChanged();
    Q_EMIT statusOfAddingCatalogChanged();
    Q_EMIT dataChanged(index(row), index(row));
}

void CatalogListModel::abandonAddCatalog()
{
    if (!_newlyAddedCatalog)
        return;
    // The local handle keeps the catalog alive through the removal, while the member is already
    // empty, so news arriving meanwhile is not taken for an add in progress.
    pkg::CatalogRef abandoned = std::move(_newlyAddedCatalog);
    _newlyAddedCatalog.reset();
    // Only a catalogue the root took in goes with its folder: one whose file named the id
    // of a catalogue already there shares that catalogue's folder, which stays.
    const pkg::CatalogList held = _packageRoot->allCatalogs();
    // The root is not null here, as both places that set the handle check it first. A catalog with
    // no id yet is removed by handle too; one with an id that the root does not hold only has its
    // download cancelled.
    if (abandoned->id().empty() || std::find(held.begin(), held.end(), abandoned) != held.end())
        _packageRoot->removeCatalog(abandoned);
    else
        abandoned->cancelRefresh();
    Q_EMIT isAddingCatalogChanged();
    Q_EMIT statusOfAddingCatalogChanged();
    resetData();
}

void CatalogListModel::installDefaultCatalog(bool showAddFeedback)
{
    const std::string url = defaultCatalogUrl();
    if (!_packageRoot || url.empty()) {
        qWarning() << Q_FUNC_INFO << "no default catalog address is set";
        return;
    }
    pkg::CatalogRef catalog = pkg::Catalog::createWithUrl(_packageRoot.get(), url);
    // Without feedback the catalog is not marked as newly added, so its progress shows only as
    // changes to its row.
    if (showAddFeedback) {
        _newlyAddedCatalog = catalog;
        Q_EMIT isAddingCatalogChanged();
        Q_EMIT statusOfAddingCatalogChanged();
    }
    resetData();
}

void CatalogListModel::removeCatalog(int index)
{
    if (index < 0 || index >= rowCount())
        return;
    // Copies the handle rather than referring into the list, which may be replaced while the root
    // removes the catalog.
    const pkg::CatalogRef catalog = _catalogs[size_t(index)];
    // A catalogue whose file never arrived has no id: it goes by its handle, with the
    // folder it may have.
    if (catalog->id().empty())
        _packageRoot->removeCatalog(catalog);
    else
        _packageRoot->removeCatalogById(catalog->id());
    resetData();
}

void CatalogListModel::refreshCatalog(int index)
{
    if (index < 0 || index >= rowCount())
        return;
    // Returns without a result: the outcome arrives later through the delegate.
    _catalogs[size_t(index)]->refresh();
}
