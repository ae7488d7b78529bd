/*
 * Builds an add-on object from its directory's metadata file and answers questions about it: its
 * URLs, resource paths, storage directory and a printable summary. The usual path is
 * fromAddonDir(), which parses the metadata and fills the object through the constructor and
 * setters, then makeShared(), which moves the result to the heap. The storage path is worked out
 * once at construction, while the directory itself appears only when createStorageDir() is called.
 * Translated texts can be read again later from the same metadata file.
 */
#include "src/Addons/addon.hpp"

#include "src/Addons/errors.hpp"
#include "src/Addons/metadata_parser.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"

#include <algorithm>
#include <sstream>

namespace aerovane::addons {

namespace {
// Falls back on the AV_HOME environment variable while there is no global state, so an add-on can
// be constructed without it. An id of "org.example.demo" gives "Export/Addons/org.example.demo"
// under the home directory.
KSPath storageFolderFor(const std::string& id)
{
    const KSPath home = theGlobalState ? theGlobalState->getHomeDir() : KSPath::fromEnv("AV_HOME");
    return home / ("Export/Addons/" + id);
}
} // namespace

// _storagePath is computed from the member _id, because the parameter has already been moved from;
// _id must therefore stay declared before _storagePath in the class. An empty minimum becomes
// defaultMinVersion and an empty maximum becomes "none".
Addon::Addon(std::string id, AddonVersion version, KSPath basePath, std::string minAVVersionRequired,
             std::string maxAVVersionRequired, KSPropertyNode_ptr addonNode)
    : _id(std::move(id)),
      _version(new AddonVersion(version)),
      _basePath(std::move(basePath)),
      _storagePath(storageFolderFor(_id)),
      _minAVVersionRequired(minAVVersionRequired.empty() ? defaultMinVersion : std::move(minAVVersionRequired)),
      _maxAVVersionRequired(maxAVVersionRequired.empty() ? "none" : std::move(maxAVVersionRequired)),
      _addonNode(std::move(addonNode))
{
}

// Members are listed by hand, so a new one must be added here too, or it is silently
// default-initialised whenever an add-on is moved, as in makeShared().
Addon::Addon(Addon&& other) noexcept
    : _id(std::move(other._id)),
      _name(std::move(other._name)),
      _version(std::move(other._version)),
      _authors(std::move(other._authors)),
      _maintainers(std::move(other._maintainers)),
      _shortDescription(std::move(other._shortDescription)),
      _longDescription(std::move(other._longDescription)),
      _licenseDesignation(std::move(other._licenseDesignation)),
      _licenseFile(std::move(other._licenseFile)),
      _licenseUrl(std::move(other._licenseUrl)),
      _tags(std::move(other._tags)),
      _basePath(std::move(other._basePath)),
      _storagePath(other._storagePath),
      _minAVVersionRequired(std::move(other._minAVVersionRequired)),
      _maxAVVersionRequired(std::move(other._maxAVVersionRequired)),
      _homePage(std::move(other._homePage)),
      _downloadUrl(std::move(other._downloadUrl)),
      _supportUrl(std::move(other._supportUrl)),
      _codeRepositoryUrl(std::move(other._codeRepositoryUrl)),
      _addonNode(std::move(other._addonNode)),
      _triggerProperty(std::move(other._triggerProperty)),
      _loadSequenceNumber(other._loadSequenceNumber),
      _menubarNodes(std::move(other._menubarNodes))
{
}

Addon Addon::fromAddonDir(const KSPath& addonPath)
{
    AddonMetadata meta = AddonMetadataParser::parseMetadataFile(addonPath);
    // No property node is known at this point; one must be set before getLoadedFlagNode() is used,
    // since that dereferences it.
    Addon addon(meta.id, meta.version, addonPath, meta.minAVVersionRequired, meta.maxAVVersionRequired, {});
    addon.setName(meta.name);
    addon.setAuthors(meta.authors);
    addon.setMaintainers(meta.maintainers);
    addon.setShortDescription(meta.shortDescription);
    addon.setLongDescription(meta.longDescription);
    addon.setLicenseDesignation(meta.licenseDesignation);
    addon.setLicenseFile(meta.licenseFile);
    addon.setLicenseUrl(meta.licenseUrl);
    addon.setTags(meta.tags);
    addon.setHomePage(meta.homePage);
    addon.setDownloadUrl(meta.downloadUrl);
    addon.setSupportUrl(meta.supportUrl);
    addon.setCodeRepositoryUrl(meta.codeRepositoryUrl);
    const KSPath menus = addonPath / menubarItemsFileName;
    // The menu file is optional: without it the add-on simply keeps an empty menu list.
    if (menus.exists())
        addon.setMenubarNodes(readMenubarItems(menus));
    return addon;
}

// Takes over the contents of the argument, which the caller should not read afterwards.
AddonRef Addon::makeShared(Addon&& addon)
{
    return AddonRef(new Addon(std::move(addon)));
}

KSPropertyNode_ptr Addon::getLoadedFlagNode() const
{
    return _addonNode->getChild("loaded", 0, true);
}

KSPath Addon::getMetadataFile() const
{
    return _basePath / AddonMetadataParser::fileName;
}

// Empty URLs are left out, so the result may be empty. Only author and maintainer entries carry a
// detail, the person's name.
std::vector<AddonUrl> Addon::getUrls() const
{
    std::vector<AddonUrl> urls;
    auto add = [&urls](AddonUrlType type, const std::string& url, const std::string& detail) {
        if (!url.empty())
            urls.emplace_back(type, url, detail);
    };
    for (const AuthorRef& author : _authors)
        add(AddonUrlType::author, author->getUrl(), author->getName());
    for (const MaintainerRef& maintainer : _maintainers)
        add(AddonUrlType::maintainer, maintainer->getUrl(), maintainer->getName());
    add(AddonUrlType::homePage, _homePage, {});
    add(AddonUrlType::download, _downloadUrl, {});
    add(AddonUrlType::support, _supportUrl, {});
    add(AddonUrlType::codeRepository, _codeRepositoryUrl, {});
    add(AddonUrlType::license, _licenseUrl, {});
    // The final order follows the AddonUrlType values, not the order of the calls above. Stability
    // matters for equal types: two authors with URLs stay in the order of _authors.
    std::stable_sort(urls.begin(), urls.end(),
                     [](const AddonUrl& a, const AddonUrl& b) { return a.getType() < b.getType(); });
    return urls;
}

// Parses the whole file again but takes only the three texts; id, version, URLs and the rest keep
// their loaded values. Parsing comes first, so if it throws, the old texts remain.
void Addon::retranslate()
{
    const AddonMetadata meta = AddonMetadataParser::parseMetadataFile(_basePath);
    _name = meta.name;
    _shortDescription = meta.shortDescription;
    _longDescription = meta.longDescription;
}

KSPath Addon::createStorageDir() const
{
    // Never returns: it logs the message and throws, and the checks below rely on that to stop the
    // function.
    auto refuse = [](const std::string& message) {
        KS_LOG(KS_GENERAL, KS_POPUP, message);
        throw errors::unable_to_create_addon_storage_dir(message);
    };
    // An existing directory is returned as it is, which makes repeated calls harmless; a plain
    // file of that name is an error.
    if (_storagePath.exists()) {
        if (!_storagePath.isDir())
            refuse("Unable to create add-on storage directory because the entry already exists, but is not a directory: '" +
                   _storagePath.utf8Str() + "'");
        return _storagePath;
    }
    const KSPath allowed = avValidatePath(_storagePath, true);
    if (allowed.isNull())
        refuse("Unable to create add-on storage directory because of the Aerovane security policy (refused by avValidatePath()): '" +
               _storagePath.utf8Str() + "'");
    // Readable by others, writable only by the user (under the user's umask).
    if (!keelson::Dir(allowed).create(0755))
        refuse("Unable to create add-on storage directory: '" + _storagePath.utf8Str() + "'");
    return _storagePath;
}

// For the id "org.example.demo", "gui/a.xml" gives "[addon=org.example.demo]gui/a.xml". An empty
// path is accepted and yields the bare prefix.
std::string Addon::resourcePath(const std::string& relativePath) const
{
    if (!relativePath.empty() && relativePath.front() == '/')
        throw errors::invalid_resource_path("addon-specific resource path '" + relativePath + "' shouldn't start with a '/'");
    return "[addon=" + _id + "]" + relativePath;
}

std::string Addon::str() const
{
    std::ostringstream os;
    os << "addon '" << _id << "' (version = " << _version->str() << ", base path = '" << _basePath.utf8Str()
       << "', minAVVersionRequired = '" << _minAVVersionRequired << "', maxAVVersionRequired = '"
       << _maxAVVersionRequired << "')";
    return os.str();
}

std::ostream& operator<<(std::ostream& os, const Addon& addon)
{
    return os << addon.str();
}

} // namespace aerovane::addons
