#include "keelson/package/catalog.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/package/checks.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"
#include "keelson/props/props_io.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <unordered_map>

namespace keelson::pkg {

namespace {
constexpr const char* kCatalogFile = "catalog.xml";
constexpr const char* kTimestampFile = ".timestamp";
constexpr const char* kDisableMarker = "_disabled_";
constexpr const char* kUrlFile = ".url"; // where a file that names no url came from
} // namespace

Catalog::Catalog(Root* root) : _root(root) {}

Catalog::~Catalog()
{
    // Packages may outlive their catalogue (a script keeps one): none may reach it.
    for (const PackageRef& p : _packages)
        p->detachCatalog();
}

CatalogRef Catalog::loadFromDirectory(Root* root, const KSPath& directory)
{
    const KSPath file = directory / kCatalogFile;
    if (!file.exists())
        return {};
    // The stored file is a download: it is read as one.
    KSPropertyNode_ptr props(new KSPropertyNode);
    try {
        // Read straight into the parser's buffer, as a trusted file is: read into a string
        // first, the file was held twice and copied once more into the parser.
        readUntrustedProperties(file, props.get());
    } catch (const std::exception&) {
        return {};
    }
    const bool compatible = versionMatches(root->applicationVersion(), props.get());
    if (compatible)
        KS_LOG(KS_GENERAL, KS_DEBUG, "creating catalog from:" << directory);
    else
        KS_LOG(KS_GENERAL, KS_INFO,
               "catalog at:" << directory << " failed version check: app version: " << root->applicationVersion());

    CatalogRef catalog(new Catalog(root));
    catalog->_installRoot = directory;
    if ((directory / kDisableMarker).exists())
        catalog->_enabledByUser = false;
    catalog->applyCatalogProperties(props.get());
    catalog->readTimestampFile();
    if (catalog->_url.empty()) {
        std::ifstream in((directory / kUrlFile).utf8Str());
        std::string url;
        if (std::getline(in, url))
            catalog->_url = strutils::strip(url);
    }
    if (!catalog->allPackagesValid())
        catalog->setStatus(ValidationFailure);
    else if (!compatible)
        catalog->setStatus(VersionMismatch);
    else
        catalog->setStatus(catalog->_enabledByUser ? Success : DisabledByUser);
    return catalog;
}

// ---- Identity and state ---------------------------------------------------------------------

std::string Catalog::id() const { return _properties ? _properties->getStringValue("id", "") : std::string(); }

void Catalog::setUrl(const std::string& url)
{
    _url = url;
    if (_status == NotFound)
        _status = UnknownFailure;
}

std::string Catalog::localisedValue(const char* key) const
{
    if (!_properties)
        return {};
    const std::string locale = _root ? _root->getLocale() : std::string();
    if (!locale.empty())
        if (const KSPropertyNode* forLocale = _properties->getChild(locale); forLocale && forLocale->getChild(key))
            return forLocale->getStringValue(key, "");
    return _properties->getStringValue(key, "");
}

std::string Catalog::name() const { return localisedValue("name"); }
std::string Catalog::description() const { return localisedValue("description"); }

bool Catalog::isEnabled() const
{
    if (!_enabledByUser)
        return false;
    return _status == Success || _status == InProgress || _status == DownloadFailure || _status == Refreshed;
}

bool Catalog::setEnabledByUser(bool enabled)
{
    if (enabled == _enabledByUser)
        return true;
    _enabledByUser = enabled;
    bool stored = !_installRoot.isNull();
    if (stored) {
        const KSPath marker = _installRoot / kDisableMarker;
        if (!enabled) {
            stored = replaceFileContents(marker, "1");
        } else if (marker.exists() && !KSPath(marker).remove()) {
            KS_LOG(KS_IO, KS_WARN, "Failed to remove catalog-disable marker file:" << marker);
            stored = false;
        }
    }
    if (_root)
        _root->catalogRefreshStatus(CatalogRef(this), (_status == Success && !enabled) ? DisabledByUser : _status);
    return stored;
}

void Catalog::setStatus(Status status)
{
    if (status == _status)
        return;
    _status = status;
    CatalogRef keep(this);
    if (_root)
        _root->catalogRefreshStatus(keep, status);
    notifyStatusObservers();
}

void Catalog::notifyStatusObservers()
{
    for (const StatusObserver& observer : std::vector<StatusObserver>(_statusObservers))
        if (observer)
            observer(this);
}

// ---- Applying a catalogue file --------------------------------------------------------------

void Catalog::applyCatalogProperties(KSPropertyNode* node, std::vector<KSPropertyNode_ptr>* replaced)
{
    if (replaced && _properties)
        replaced->push_back(_properties);
    _properties = new KSPropertyNode;
    _packagesById.clear();
    std::set<Package*> orphans;
    std::unordered_map<std::string, Package*> byId; // the first package of each id
    byId.reserve(_packages.size() + size_t(node->nChildren()));
    for (const PackageRef& p : _packages) {
        orphans.insert(p.get());
        byId.emplace(p->variantIds().front(), p.get());
    }

    _packages.reserve(_packages.size() + size_t(node->nChildren()));
    std::vector<Package*> applied; // in the file's order
    applied.reserve(size_t(node->nChildren()));
    for (const KSPropertyNode_ptr& child : node->getChildrenList()) {
        if (child->getNameString() != "package") {
            copyProperties(child.get(), _properties->getChild(child->getNameString(), child->getIndex(), true));
            continue;
        }
        // The id by name alone, as the package reads it: "id" is a plain name, no path.
        const KSPropertyNode* idNode = child->getChild("id");
        auto [existing, added] = byId.try_emplace(idNode ? idNode->getStringValue() : "", nullptr);
        if (added) {
            existing->second = _packages.emplace_back(new Package(child, this)).get();
            applied.push_back(existing->second);
        } else {
            Package* package = existing->second;
            if (replaced && package->properties())
                replaced->push_back(KSPropertyNode_ptr(package->properties()));
            package->updateFromProps(child);
            orphans.erase(package);
            applied.push_back(package);
        }
    }

    if (!orphans.empty()) {
        KS_LOG(KS_GENERAL, KS_WARN, "have orphan packages: will become inaccesible");
        for (Package* orphan : orphans)
            KS_LOG(KS_GENERAL, KS_WARN, "\torphan package:" << orphan->qualifiedId());
        for (Package* orphan : orphans)
            orphan->detachCatalog(); // before the list lets go of it
        std::erase_if(_packages, [&](const PackageRef& p) { return orphans.count(p.get()) > 0; });
    }

    // Every variant id (the package's own first) finds its package; of two entries that
    // name one id, the later in the file. Filled once the count is known, in one table.
    size_t variants = 0;
    for (const Package* p : applied)
        variants += p->variantIds().size();
    _packagesById.reserve(variants);
    for (Package* p : applied)
        for (const std::string& variant : p->variantIds())
            _packagesById[variant] = p;

    // A file that names no url keeps the one it was downloaded from.
    const std::string url = _properties->getStringValue("url", "");
    if (!_url.empty() && !url.empty() && _url != url)
        KS_LOG(KS_GENERAL, KS_WARN, "package downloaded from:" << HTTP::urlForLog(_url) << " is now at: " << HTTP::urlForLog(url));
    if (!url.empty())
        _url = url;

    if (_installRoot.isNull() && _root) {
        // The id names the catalogue's folder: one that would leave the root gets none, and
        // validation refuses the catalogue.
        if (isSafeName(id())) {
            _installRoot = _root->path() / id();
            Dir(_installRoot).create(0755);
        } else {
            KS_LOG(KS_GENERAL, KS_WARN, "catalog id '" << id() << "' cannot name a folder; it gets none");
        }
    }
}

bool Catalog::allPackagesValid() const
{
    if (!isSafeName(id())) {
        KS_LOG(KS_GENERAL, KS_WARN, "Catalog '" << id() << "' failed validation due to its id");
        return false;
    }
    for (const PackageRef& p : _packages)
        if (!p->validAsRead()) {
            KS_LOG(KS_GENERAL, KS_WARN, "Catalog " << id() << " failed validation due to invalid package:" << p->id());
            return false;
        }
    return true;
}

bool Catalog::versionMatches(const std::string& appVersion, const KSPropertyNode* node)
{
    for (const auto& version : node->getChildren("version"))
        if (strutils::compareVersionToWildcard(appVersion, version->getStringValue()))
            return true;
    return false;
}

const KSPropertyNode* Catalog::matchingAlternateVersion(const KSPropertyNode* node, const std::string& appVersion)
{
    for (const auto& alternate : node->getChildren("alternate-version"))
        if (versionMatches(appVersion, alternate.get()))
            return alternate.get();
    return nullptr;
}

std::string Catalog::alternateVersionUrl(const KSPropertyNode* node, const std::string& appVersion)
{
    const KSPropertyNode* alternate = matchingAlternateVersion(node, appVersion);
    return alternate ? alternate->getStringValue("url", "") : std::string();
}

// ---- Packages -------------------------------------------------------------------------------

PackageList Catalog::installedPackages() const
{
    PackageList installed;
    for (const PackageRef& p : _packages)
        if (p->isInstalled())
            installed.push_back(p);
    return installed;
}

PackageList Catalog::packagesNeedingUpdate() const
{
    PackageList result;
    for (const PackageRef& p : installedPackages()) {
        InstallRef install = p->install();
        if (install && install->hasUpdate())
            result.push_back(p);
    }
    return result;
}

PackageList Catalog::packagesMatching(const KSPropertyNode* filter) const { return packagesMatching(PackageFilter(filter)); }

PackageList Catalog::packagesMatching(const PackageFilter& filter) const
{
    PackageList result;
    for (const PackageRef& p : _packages)
        if (p->matches(filter))
            result.push_back(p);
    return result;
}

PackageRef Catalog::getPackageById(const std::string& id) const
{
    const auto it = _packagesById.find(id);
    return it == _packagesById.end() ? PackageRef() : PackageRef(it->second);
}

PackageRef Catalog::getPackageByDirName(const std::string& dirName) const
{
    for (const PackageRef& p : _packages)
        if (p->dirName() == dirName)
            return p;
    return {};
}

unsigned int Catalog::markPackagesForInstall(const std::vector<std::string>& ids)
{
    unsigned int count = 0;
    for (const std::string& id : ids) {
        PackageRef p = getPackageById(id);
        if (!p || p->existingInstall())
            continue;
        p->markForInstall();
        ++count;
    }
    return count;
}

// ---- Removal --------------------------------------------------------------------------------

bool Catalog::removeInstallRoot()
{
    if (_installRoot.isNull() || !_installRoot.exists())
        return true;
    // Only a folder below the root is ever removed whole.
    if (_root && (!_installRoot.isWithin(_root->path()) ||
                  _installRoot.lexicallyNormal() == _root->path().lexicallyNormal())) {
        KS_LOG(KS_IO, KS_ALERT, "refusing to remove catalog folder outside the package root:" << _installRoot);
        return false;
    }
    return Dir(_installRoot).remove(true);
}

bool Catalog::uninstallAll()
{
    bool failed = false;
    try {
        for (const PackageRef& p : installedPackages()) {
            InstallRef install = p->existingInstall();
            if (install && !install->uninstall()) {
                KS_LOG(KS_GENERAL, KS_WARN, "uninstall of package " << p->id() << " failed");
                failed = true;
            }
        }
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "uninstall of catalog failed " << e.getMessage() << ", will clean-up directory");
        failed = true;
    }
    const bool removed = removeInstallRoot();
    setStatus(!failed && removed ? Success : FilesystemFailure);
    return removed;
}

// ---- Files ----------------------------------------------------------------------------------

void Catalog::readTimestampFile()
{
    std::ifstream in((_installRoot / kTimestampFile).utf8Str());
    int64_t seconds = 0;
    if (in >> seconds)
        _retrievalTime = seconds;
}

bool Catalog::writeTimestampFile() const
{
    if (_installRoot.isNull())
        return false;
    return replaceFileContents(_installRoot / kTimestampFile, std::to_string(_retrievalTime) + "\n");
}

bool Catalog::writeCatalogFile(const std::string& bytes) const
{
    if (_installRoot.isNull())
        return false;
    // The stored file stays byte for byte what was served, so a url it does not name is
    // kept beside it for the next run's refresh.
    const KSPath urlFile = _installRoot / kUrlFile;
    if (_properties && std::string(_properties->getStringValue("url", "")).empty() && !_url.empty())
        replaceFileContents(urlFile, _url + "\n");
    return replaceFileContents(_installRoot / kCatalogFile, bytes);
}

void Catalog::cancelRefresh()
{
    RequestRef request = std::move(_refreshRequest);
    if (request && _root)
        _root->cancelHTTPRequest(request, "catalog removed");
}

} // namespace keelson::pkg
