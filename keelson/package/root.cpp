/*
 * Loads the stored catalogues from a folder, keeps them sorted into enabled and disabled as their
 * status reports come in, and runs a queue of downloads whose head is the one in progress. Status
 * reports from catalogues go through catalogRefreshStatus, which moves a catalogue between the two
 * collections and tells the delegates when the last refresh has ended. Installs enter through
 * scheduleToUpdate and leave through finishInstall or cancelDownload, either of which starts the
 * next one. Since catalogues, installs and delegates can call back in the middle of an operation,
 * loops often run over copies. The closing flag, set first in the destructor, silences delegates
 * and stops the queue from moving on.
 */
#include "keelson/package/root.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/checks.hpp"
#include "keelson/package/delegate.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/platform/environment.hpp"

#include <algorithm>
#include <fstream>

namespace keelson::pkg {

namespace {
// Holds one id per line; read once at construction and rewritten whole after a removal by id.
constexpr const char* kRemovedCatalogsFile = "RemovedCatalogs";
constexpr const char* kThumbnailFolder = "ThumbnailCache";
} // namespace

Root::Root(const KSPath& path, const std::string& appVersion) : _path(path), _version(appVersion)
{
    if (auto locale = platform::getEnv("LOCALE"))
        _locale = *locale;
    // The parent comes first in the list, so the cache folder has a place to be created in. Both
    // must exist before the removed ids are read and the sub-folders are scanned.
    for (const KSPath& folder : {_path, _path / kThumbnailFolder})
        if (!Dir(folder).exists())
            Dir(folder).create(0755);
    readRemovedCatalogs();

    for (const KSPath& folder : Dir(_path).children(Dir::FilterDirs | Dir::FilterNoDots)) {
        CatalogRef catalog = Catalog::loadFromDirectory(this, folder);
        if (!catalog)
            continue;
        // A disabled catalogue stays out of _catalogs here; the disabled list is filled by
        // catalogRefreshStatus.
        if (!catalog->isEnabled()) {
            KS_LOG(KS_GENERAL, KS_DEBUG, "Package-Root init: catalog is disabled: " << catalog->id());
            continue;
        }
        // emplace leaves an existing entry alone, so of two folders with the same id the one
        // listed first stays enabled.
        if (!_catalogs.emplace(catalog->id(), catalog).second)
            KS_LOG(KS_GENERAL, KS_WARN,
                   "catalog at:" << folder << " has the id " << catalog->id() << " of an earlier folder; it is ignored");
    }
}

Root::~Root()
{
    // Nobody is told any more; running downloads are stopped so that none calls back.
    _closing = true;
    // The copy is needed because a cancelled install can be erased from the queue through
    // Root::cancelDownload. With _closing already set, that call does not start the next install.
    for (const InstallRef& install : std::deque<InstallRef>(_updateQueue))
        if (install->isDownloading())
            install->cancelDownload();
    // Catalogues and downloads may outlive the root (a script keeps one): none may reach it.
    std::set<CatalogRef> catalogs(_refreshingCatalogs.begin(), _refreshingCatalogs.end());
    // A catalogue being refreshed may be in neither collection yet, so both sources are merged;
    // the set makes sure that one found in both is detached once.
    for (const CatalogRef& c : allCatalogs())
        catalogs.insert(c);
    for (const CatalogRef& c : catalogs)
        c->detachRoot();
    dropThumbnailDownloads();
}

void Root::setHTTPClient(HTTP::Client* client)
{
    _httpClient = client;
    if (!_httpClient)
        return; // detached: requests wait again
    // The waiting requests are moved out before the first is sent, because a request that
    // completes at once can call back and change _pendingRequests during the loop. They go out in
    // the order they were made.
    std::deque<RequestRef> pending;
    pending.swap(_pendingRequests);
    for (const RequestRef& request : pending)
        _httpClient->makeRequest(request);
}

void Root::addDelegate(Delegate* delegate) { _delegates.push_back(delegate); }

void Root::removeDelegate(Delegate* delegate)
{
    // Removes one entry at most, so a delegate added twice needs two removals; an unknown pointer
    // changes nothing.
    const auto it = std::find(_delegates.begin(), _delegates.end(), delegate);
    if (it != _delegates.end())
        _delegates.erase(it);
}

// ---- Catalogues -----------------------------------------------------------------------------

CatalogList Root::catalogs() const
{
    CatalogList list;
    // The map gives the catalogues in order of their ids.
    for (const auto& [id, catalog] : _catalogs)
        list.push_back(catalog);
    return list;
}

CatalogList Root::allCatalogs() const
{
    // Enabled catalogues come first, by id, then the disabled ones in the order they were
    // disabled.
    CatalogList list = catalogs();
    list.insert(list.end(), _disabledCatalogs.begin(), _disabledCatalogs.end());
    return list;
}

CatalogRef Root::getCatalogById(const std::string& id) const
{
    if (const auto it = _catalogs.find(id); it != _catalogs.end())
        return it->second;
    // A disabled catalogue is found only when no enabled one has the id.
    for (const CatalogRef& c : _disabledCatalogs)
        if (c->id() == id)
            return c;
    return {};
}

CatalogRef Root::getCatalogByUrl(const std::string& url) const
{
    // Only enabled catalogues are searched; of several with the same URL, the one with the lowest
    // id is returned.
    for (const auto& [id, catalog] : _catalogs)
        if (catalog->url() == url)
            return catalog;
    return {};
}

void Root::catalogRefreshStatus(const CatalogRef& catalog, Status status)
{
    if (catalog->isRemoved()) {
        // A download that ended after its catalogue was removed brings nothing back.
        _refreshingCatalogs.erase(catalog);
        return;
    }
    const auto found = _catalogs.find(catalog->id());
    const bool known = found != _catalogs.end();

    // Runs over a copy because a delegate may add or remove delegates while it is called. The
    // bookkeeping below still takes place while the root is closing.
    if (!_closing)
        for (Delegate* d : std::vector<Delegate*>(_delegates))
            d->catalogRefreshed(catalog, status);

    // Looked up after the delegates were called, since one of them may have changed the list and
    // made an earlier iterator invalid.
    const auto disabled = std::find(_disabledCatalogs.begin(), _disabledCatalogs.end(), catalog);
    // This tests the user's choice, not isEnabled: a catalogue the user left on but which is unfit
    // for another reason is entered here and taken out again by the next block. An id already in
    // the map is never replaced.
    if (catalog->isEnabledByUser() && status == Refreshed && !known) {
        _catalogs[catalog->id()] = catalog;
        if (disabled != _disabledCatalogs.end()) {
            KS_LOG(KS_GENERAL, KS_INFO, "re-enabling disabled catalog:" << catalog->id());
            _disabledCatalogs.erase(disabled);
        }
    }

    if (!catalog->isEnabled()) {
        // Status can be reported many times for a disabled catalogue, so it is added only when it
        // is not listed yet.
        if (std::find(_disabledCatalogs.begin(), _disabledCatalogs.end(), catalog) == _disabledCatalogs.end()) {
            KS_LOG(KS_GENERAL, KS_INFO, "disabling catalog:" << catalog->id());
            _disabledCatalogs.push_back(catalog);
        }
        // Only this catalogue's own entry goes: another folder's catalogue of the same id
        // stays enabled.
        const auto entry = _catalogs.find(catalog->id());
        if (entry != _catalogs.end() && entry->second == catalog)
            _catalogs.erase(entry);
    }

    if (status == InProgress)
        _refreshingCatalogs.insert(catalog);
    else
        _refreshingCatalogs.erase(catalog);

    // With A and B refreshing, the end of A leaves B in the set and nothing more is said; the end
    // of B empties it, and the null catalogue then tells the delegates that the whole refresh is
    // over.
    if (_refreshingCatalogs.empty() && !_closing) {
        for (Delegate* d : std::vector<Delegate*>(_delegates))
            d->catalogRefreshed(CatalogRef(), Refreshed);
        notify([](Delegate* d) { d->availablePackagesChanged(); });
    }
}

void Root::refresh(bool force)
{
    // The list is completed before any refresh starts, because a catalogue reporting its status
    // can change both collections while they would be iterated.
    CatalogList due;
    // The comparison is strict: at the default maximum of 86400 seconds, a catalogue exactly that
    // old is left alone and one of 86401 is due.
    for (const auto& [id, catalog] : _catalogs)
        if (force || catalog->secondsSinceRetrieval() > static_cast<int64_t>(_maxAgeSeconds))
            due.push_back(catalog);
    // Disabled catalogues are tried again on every refresh.
    due.insert(due.end(), _disabledCatalogs.begin(), _disabledCatalogs.end());
    if (due.empty()) {
        notify([](Delegate* d) { d->catalogRefreshed(CatalogRef(), Refreshed); });
        return;
    }
    for (const CatalogRef& catalog : due)
        catalog->refresh();
}

void Root::forgetCatalog(const CatalogRef& catalog)
{
    // Marking comes before cancelling: a status reported by the cancelled download then meets the
    // isRemoved check in catalogRefreshStatus, and cannot put the catalogue back.
    catalog->markRemoved();
    catalog->cancelRefresh();
    _refreshingCatalogs.erase(catalog);
    // Its installs would otherwise go on writing into the folder being removed.
    for (const InstallRef& install : std::deque<InstallRef>(_updateQueue))
        if (install->package()->catalogPtr() == catalog.get())
            install->cancelDownload();
    // Null records go too, so no package of this catalogue stays alive as a key of the map.
    std::erase_if(_installs, [&](const auto& entry) { return entry.first->catalogPtr() == catalog.get(); });
}

bool Root::removeCatalogById(const std::string& id)
{
    if (id.empty()) {
        KS_LOG(KS_GENERAL, KS_WARN, "removeCatalogById: no catalog id given");
        return false;
    }
    // Keeps the catalogue alive once its entry is erased; the steps below still use it.
    CatalogRef catalog;
    if (const auto it = _catalogs.find(id); it != _catalogs.end()) {
        catalog = it->second;
        _catalogs.erase(it);
    } else {
        const auto d = std::find_if(_disabledCatalogs.begin(), _disabledCatalogs.end(),
                                    [&](const CatalogRef& c) { return c->id() == id; });
        if (d == _disabledCatalogs.end()) {
            KS_LOG(KS_GENERAL, KS_WARN, "removeCatalogById: no catalog with id:" << id);
            return false;
        }
        catalog = *d;
        _disabledCatalogs.erase(d);
    }
    forgetCatalog(catalog);

    // From here the catalogue is out of the root whatever happens to its folder. The id is
    // recorded in either case, and the result tells only whether the folder went.
    const bool removed = catalog->removeInstallRoot();
    if (!removed)
        KS_LOG(KS_GENERAL, KS_WARN, "removeCatalogById: catalog :" << id << "failed to remove directory");
    _removedCatalogs.push_back(id);
    writeRemovedCatalogs();
    notify([](Delegate* d) { d->availablePackagesChanged(); });
    return removed;
}

bool Root::removeCatalog(const CatalogRef& catalog)
{
    if (!catalog)
        return false;
    if (!catalog->id().empty())
        return removeCatalogById(catalog->id());
    // Without an id there is nothing to look up or to record, so the catalogue is removed by its
    // object and RemovedCatalogs is left as it is.
    forgetCatalog(catalog);
    if (!catalog->removeInstallRoot())
        KS_LOG(KS_GENERAL, KS_WARN, "removeCatalog: failed to remove directory " << catalog->installRoot());
    std::erase(_disabledCatalogs, catalog);
    notify([](Delegate* d) { d->availablePackagesChanged(); });
    return true;
}

void Root::readRemovedCatalogs()
{
    // A missing file makes the first getline fail, which leaves the list empty. Stripping takes
    // off the carriage return that binary mode leaves on a line; repeated ids are kept.
    std::ifstream in((_path / kRemovedCatalogsFile).utf8Str(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const std::string id = strutils::strip(line);
        if (!id.empty())
            _removedCatalogs.push_back(id);
    }
}

bool Root::writeRemovedCatalogs() const
{
    std::string text;
    for (const std::string& id : _removedCatalogs)
        text += id + "\n";
    return replaceFileContents(_path / kRemovedCatalogsFile, text);
}

// ---- Packages and installs ------------------------------------------------------------------

PackageRef Root::getPackageById(const std::string& id) const
{
    // The last dot separates the two ids because a catalogue id may contain dots: "a.b.c" is
    // package "c" of catalogue "a.b". An id with a dot whose catalogue is unknown gives null,
    // without a search through the others.
    const size_t dot = id.rfind('.');
    if (dot != std::string::npos) {
        CatalogRef catalog = getCatalogById(id.substr(0, dot));
        return catalog ? catalog->getPackageById(id.substr(dot + 1)) : PackageRef();
    }
    for (const auto& [catalogId, catalog] : _catalogs)
        if (PackageRef p = catalog->getPackageById(id))
            return p;
    return {};
}

PackageList Root::allPackages() const
{
    PackageList all;
    for (const auto& [id, catalog] : _catalogs)
        all.insert(all.end(), catalog->packages().begin(), catalog->packages().end());
    return all;
}

PackageList Root::packagesMatching(const KSPropertyNode* filter) const
{
    // The filter is compiled once and used for every enabled catalogue.
    const PackageFilter compiled(filter);
    PackageList all;
    for (const auto& [id, catalog] : _catalogs) {
        const PackageList found = catalog->packagesMatching(compiled);
        all.insert(all.end(), found.begin(), found.end());
    }
    return all;
}

PackageList Root::packagesNeedingUpdate() const
{
    PackageList all;
    for (const auto& [id, catalog] : _catalogs) {
        const PackageList found = catalog->packagesNeedingUpdate();
        all.insert(all.end(), found.begin(), found.end());
    }
    return all;
}

InstallRef Root::existingInstallForPackage(const PackageRef& package)
{
    // A record may hold null, which means the package was looked for and is not installed; it is
    // returned without another look at the disk.
    if (const auto it = _installs.find(package); it != _installs.end())
        return it->second;
    const KSPath path = package->pathOnDisk();
    if (path.exists())
        return Install::createFromPath(path, package->catalog());
    // Remembers the miss until registerInstall replaces it or unregisterInstall erases it.
    _installs[package] = InstallRef();
    return {};
}

void Root::registerInstall(const InstallRef& install)
{
    if (install)
        _installs[install->package()] = install;
}

void Root::unregisterInstall(const InstallRef& install)
{
    if (!install)
        return;
    PackageRef package = install->package();
    _installs.erase(package);
    notify([&](Delegate* d) { d->packageUninstalled(package); });
}

// ---- The download queue ---------------------------------------------------------------------

void Root::scheduleToUpdate(const InstallRef& install)
{
    if (!install)
        throw ks_exception("missing argument to scheduleToUpdate");
    if (isInstallQueued(install))
        return;
    const Package* package = install->package().get();
    // Following a dependency back to a package whose dependencies are being followed would
    // never end.
    if (!_scheduling.insert(package).second)
        throw ks_exception("dependency cycle through package " + package->qualifiedId());
    try {
        for (const PackageRef& dep : install->package()->dependencies())
            dep->install();
    } catch (...) {
        _scheduling.erase(package);
        throw;
    }
    _scheduling.erase(package);

    // Read after the dependencies were queued. If A needs B and the queue was empty, B is queued
    // and started first, so A finds a queue that is not empty and waits for startNextInstall.
    const bool wasEmpty = _updateQueue.empty();
    _updateQueue.push_back(install);
    notify([&](Delegate* d) { d->installStatusChanged(install, InProgress); });
    if (wasEmpty)
        install->startUpdate();
}

bool Root::isInstallQueued(const InstallRef& install) const
{
    return std::find(_updateQueue.begin(), _updateQueue.end(), install) != _updateQueue.end();
}

void Root::startInstall(const InstallRef& install)
{
    notify([&](Delegate* d) {
        d->installStarted(install);
        d->installStatusChanged(install, InProgress);
    });
}

void Root::installProgress(const InstallRef& install, uint64_t bytes, uint64_t total)
{
    notify([&](Delegate* d) { d->installProgress(install, bytes, total); });
}

void Root::finishInstall(const InstallRef& install, Status status)
{
    if (_closing)
        return;
    if (status != Success)
        KS_LOG(KS_GENERAL, KS_WARN, "failed to install package:" << install->package()->id() << ":" << status);
    // The ended install leaves the queue before the delegates hear of it, so one that schedules it
    // again is not turned away by isInstallQueued.
    startNextInstall(install);
    notify([&](Delegate* d) {
        d->installFinished(install, status);
        d->installStatusChanged(install, status);
    });
}

void Root::startNextInstall(const InstallRef& ended)
{
    // The head is the running download. With A and B queued, the end of A pops it and starts B.
    if (!_updateQueue.empty() && _updateQueue.front() == ended)
        _updateQueue.pop_front();
    else
        KS_LOG(KS_GENERAL, KS_ALERT, "current install of package not head of the deque");
    if (!_updateQueue.empty())
        _updateQueue.front()->startUpdate();
}

void Root::cancelDownload(const InstallRef& install)
{
    const auto it = std::find(_updateQueue.begin(), _updateQueue.end(), install);
    if (it == _updateQueue.end())
        return;
    // Must be read before the erase, which invalidates the iterator. Only the head was
    // downloading: cancelling a waiting install starts nothing, while cancelling the head lets the
    // next one begin.
    const bool wasHead = it == _updateQueue.begin();
    _updateQueue.erase(it);
    notify([&](Delegate* d) { d->installStatusChanged(install, Cancelled); });
    if (wasHead && !_updateQueue.empty() && !_closing)
        _updateQueue.front()->startUpdate();
}

void Root::scheduleAllUpdates()
{
    // The packages are gathered before anything is queued. An exception from scheduleToUpdate ends
    // the loop and leaves the earlier ones queued.
    for (const PackageRef& p : packagesNeedingUpdate())
        if (InstallRef install = p->existingInstall())
            scheduleToUpdate(install);
}

// ---- HTTP -----------------------------------------------------------------------------------

void Root::makeHTTPRequest(const RequestRef& request)
{
    if (_httpClient)
        _httpClient->makeRequest(request);
    else
        _pendingRequests.push_back(request);
}

void Root::cancelHTTPRequest(const RequestRef& request, const std::string& reason)
{
    if (_httpClient)
        _httpClient->cancelRequest(request, reason);
    // A request still waiting for a client is simply dropped; the reason goes no further.
    const auto it = std::find(_pendingRequests.begin(), _pendingRequests.end(), request);
    if (it != _pendingRequests.end())
        _pendingRequests.erase(it);
}

size_t Root::pickMirror(size_t count)
{
    // Both bounds are included, so a count of 3 gives 0, 1 or 2. A count of 0 would wrap the upper
    // bound round to the largest size_t.
    return std::uniform_int_distribution<size_t>(0, count - 1)(_mirrorRandom);
}

} // namespace keelson::pkg
