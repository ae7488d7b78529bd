#pragma once
// One add-on as the simulator knows it: identity and version, the people behind it, its
// descriptions, licence and URLs, the folders it uses, the simulator versions it accepts,
// its node in the property tree, its load order and the menus it adds to the menu bar.
//
// Records are built from an add-on folder by fromAddonDir and then shared (AddonRef). The
// storage folder is fixed at construction: the user folder's "Export/Addons/<id>".
//
// Threads: built and changed on the main thread; a complete record may be read anywhere.

#include "src/Addons/addon_version.hpp"
#include "src/Addons/contacts.hpp"

#include "keelson/ember/value.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/threads/referenced.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct emContext;
namespace ember {
class Hash;
}

namespace aerovane::addons {

enum class AddonUrlType : int32_t {
    author = 0,
    maintainer = 1,
    homePage = 2,
    download = 3,
    support = 4,
    codeRepository = 5,
    license = 6,
};

/// One URL of an add-on; `detail` is the contact's name for author and maintainer URLs.
class AddonUrl
{
public:
    AddonUrl(AddonUrlType type, std::string url, std::string detail = {})
        : _type(type), _url(std::move(url)), _detail(std::move(detail))
    {
    }
    AddonUrlType getType() const { return _type; }
    void setType(AddonUrlType type) { _type = type; }
    std::string getUrl() const { return _url; }
    void setUrl(const std::string& url) { _url = url; }
    std::string getDetail() const { return _detail; }
    void setDetail(const std::string& detail) { _detail = detail; }

private:
    AddonUrlType _type;
    std::string _url;
    std::string _detail;
};

class Addon;
using AddonRef = KSSharedPtr<Addon>;

class Addon : public KSReferenced
{
public:
    static constexpr const char* menubarItemsFileName = "addon-menubar-items.xml";
    static constexpr const char* defaultMinVersion = "2017.4.0";

    Addon(std::string id, AddonVersion version = AddonVersion(), KSPath basePath = KSPath(),
          std::string minAVVersionRequired = {}, std::string maxAVVersionRequired = {},
          KSPropertyNode_ptr addonNode = {});
    Addon(Addon&& other) noexcept;
    Addon(const Addon&) = delete;
    Addon& operator=(const Addon&) = delete;
    Addon& operator=(Addon&&) = delete;

    /// The complete record of the add-on in `addonPath`; throws the metadata reader's and
    /// the menu bar items reader's errors.
    static Addon fromAddonDir(const KSPath& addonPath);
    static AddonRef makeShared(Addon&& addon);

    std::string getId() const { return _id; }
    std::string getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    AddonVersionRef getVersion() const { return _version; }
    /// Keeps a copy of its own.
    void setVersion(const AddonVersion& version) { _version = new AddonVersion(version); }
    std::vector<AuthorRef> getAuthors() const { return _authors; }
    void setAuthors(const std::vector<AuthorRef>& authors) { _authors = authors; }
    std::vector<MaintainerRef> getMaintainers() const { return _maintainers; }
    void setMaintainers(const std::vector<MaintainerRef>& maintainers) { _maintainers = maintainers; }
    std::string getShortDescription() const { return _shortDescription; }
    void setShortDescription(const std::string& text) { _shortDescription = text; }
    std::string getLongDescription() const { return _longDescription; }
    void setLongDescription(const std::string& text) { _longDescription = text; }
    std::string getLicenseDesignation() const { return _licenseDesignation; }
    void setLicenseDesignation(const std::string& text) { _licenseDesignation = text; }
    KSPath getLicenseFile() const { return _licenseFile; }
    void setLicenseFile(const KSPath& path) { _licenseFile = path; }
    std::string getLicenseUrl() const { return _licenseUrl; }
    void setLicenseUrl(const std::string& url) { _licenseUrl = url; }
    std::vector<std::string> getTags() const { return _tags; }
    void setTags(const std::vector<std::string>& tags) { _tags = tags; }
    KSPath getBasePath() const { return _basePath; }
    void setBasePath(const KSPath& path) { _basePath = path; }
    KSPath getStoragePath() const { return _storagePath; }
    std::string getMinAVVersionRequired() const { return _minAVVersionRequired; }
    /// Stored as given, empty included.
    void setMinAVVersionRequired(const std::string& text) { _minAVVersionRequired = text; }
    std::string getMaxAVVersionRequired() const { return _maxAVVersionRequired; }
    /// An empty text means no upper bound: "none".
    void setMaxAVVersionRequired(const std::string& text) { _maxAVVersionRequired = text.empty() ? "none" : text; }
    std::string getHomePage() const { return _homePage; }
    void setHomePage(const std::string& url) { _homePage = url; }
    std::string getDownloadUrl() const { return _downloadUrl; }
    void setDownloadUrl(const std::string& url) { _downloadUrl = url; }
    std::string getSupportUrl() const { return _supportUrl; }
    void setSupportUrl(const std::string& url) { _supportUrl = url; }
    std::string getCodeRepositoryUrl() const { return _codeRepositoryUrl; }
    void setCodeRepositoryUrl(const std::string& url) { _codeRepositoryUrl = url; }
    std::string getTriggerProperty() const { return _triggerProperty; }
    void setTriggerProperty(const std::string& name) { _triggerProperty = name; }
    KSPropertyNode_ptr getAddonNode() const { return _addonNode; }
    void setAddonNode(const KSPropertyNode_ptr& node) { _addonNode = node; }
    int32_t getLoadSequenceNumber() const { return _loadSequenceNumber; }
    void setLoadSequenceNumber(int32_t number) { _loadSequenceNumber = number; }
    std::vector<KSPropertyNode_ptr> getMenubarNodes() const { return _menubarNodes; }
    void setMenubarNodes(const std::vector<KSPropertyNode_ptr>& nodes) { _menubarNodes = nodes; }

    /// The "loaded" child of the add-on's node, created when missing (the node must be set).
    KSPropertyNode_ptr getLoadedFlagNode() const;
    KSPath getMetadataFile() const;
    /// Every non-empty URL, ordered by type; contacts in list order.
    std::vector<AddonUrl> getUrls() const;
    /// Reads the name and the descriptions again (for a new language); nothing changes when
    /// the metadata file cannot be read.
    void retranslate();

    /// The storage folder, made (mode 0755) when missing; throws
    /// errors::unable_to_create_addon_storage_dir when it cannot be.
    KSPath createStorageDir() const;
    /// "[addon=<id>]" + `relativePath`; throws errors::invalid_resource_path for an
    /// absolute path.
    std::string resourcePath(const std::string& relativePath) const;
    std::string str() const;

    /// The "menu" nodes of an add-on menu bar items file, in index order; throws
    /// errors::error_loading_menubar_items_file naming the file and the fault.
    static std::vector<KSPropertyNode_ptr> readMenubarItems(const KSPath& file);
    /// Appends copies of the add-on's menus after those of "/sim/menubar/default".
    void addToMenubar() const;

    /// Registers the script class "addons.Addon" (again: replaces the registration).
    static void setupGhost(ember::Hash& addonsModule);
    /// The add-on's node as the script module "props" wraps nodes; nil without a script system.
    emRef getAddonPropsNode(emContext* c) const;

private:
    std::string _id;
    std::string _name;
    AddonVersionRef _version;
    std::vector<AuthorRef> _authors;
    std::vector<MaintainerRef> _maintainers;
    std::string _shortDescription;
    std::string _longDescription;
    std::string _licenseDesignation;
    KSPath _licenseFile;
    std::string _licenseUrl;
    std::vector<std::string> _tags;
    KSPath _basePath;
    KSPath _storagePath;
    std::string _minAVVersionRequired;
    std::string _maxAVVersionRequired;
    std::string _homePage;
    std::string _downloadUrl;
    std::string _supportUrl;
    std::string _codeRepositoryUrl;
    KSPropertyNode_ptr _addonNode;
    std::string _triggerProperty;
    int32_t _loadSequenceNumber = -1;
    std::vector<KSPropertyNode_ptr> _menubarNodes;
};

std::ostream& operator<<(std::ostream& os, const Addon& addon);

} // namespace aerovane::addons
