#pragma once
// pkg::Package: one package entry of a catalogue (an aircraft or another add-on), a thin
// view over the catalogue's property node for that entry. It answers identity, names and
// descriptions (localised through the root's locale), revision, archive size and checksum,
// mirror URLs, variants, previews, thumbnails, tags, ratings and dependencies; it knows
// where it is installed and finds or creates its install record; and it evaluates the
// search filters of the launcher and the scripts.
//
// A catalogue makes one package per entry and updates it in place when a refreshed file
// still lists it, so handles held elsewhere stay valid. The package points at its catalogue
// without owning it.
//
// Errors in catalogue data are thrown as ks_exception (ks_range_exception for an index or
// revision out of range). Everything runs on the thread that owns the root.

#include "keelson/misc/path.hpp"
#include "keelson/package/package_types.hpp"
#include "keelson/props/props.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace keelson::pkg {

/// A search filter read once for a search over many packages: what each term asks decided
/// and its text lower-cased, so a package is tested without reading the filter again. An
/// unknown term is logged here, once, and matches nothing.
class PackageFilter
{
public:
    explicit PackageFilter(const KSPropertyNode* filter);

private:
    friend class Package;
    enum Kind : int32_t { AllOf, AnyOf, Rating, Tag, Installed, Name, Text, Description, Unknown };
    struct Term
    {
        Kind kind = Unknown;
        std::string text; // lower-cased; the rating's name for Rating
        int value = 0;    // Rating's least value, Installed's wish (0 or 1)
        std::vector<Term> children;
    };
    static Term read(const KSPropertyNode* node);
    Term _root;
};

class Package : public KSWeakReferenced
{
public:
    using InstallCallback = std::function<void(Package*, Install*)>;

    struct Preview
    {
        enum Type : int32_t { UNKNOWN = 0, PANEL = 1, INTERIOR = 2, EXTERIOR = 3 };
        std::string url;
        std::string path;
        Type type = UNKNOWN;
    };
    using PreviewVec = std::vector<Preview>;

    struct Thumbnail
    {
        std::string url;
        std::string path;
    };

    Package(const KSPropertyNode_ptr& props, Catalog* catalog);
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    /// Reads a refreshed entry; install callbacks and the catalogue stay.
    void updateFromProps(const KSPropertyNode_ptr& props);
    void updateFromProperties(const KSPropertyNode_ptr& props) { updateFromProps(props); }

    /// Whether the entry can be offered and installed: an id, a name and a "dir", the id and
    /// "dir" usable as folder names, and "md5" and "archive-path", when given, well formed.
    bool validate() const;
    /// What validate() answered when the entry was read: for a catalogue checking the
    /// packages of a file it has just applied, without reading them again.
    bool validAsRead() const { return _validAsRead; }
    bool isValid() const { return validate(); }

    std::string id() const { return _id; }
    std::string qualifiedId() const;
    std::string name() const;
    std::string description() const;
    std::string md5() const;
    unsigned int revision() const;
    uint64_t fileSizeBytes() const;
    CatalogRef catalog() const;
    Catalog* catalogPtr() const { return _catalog; }
    /// The catalogue is going away or dropped this package: from now on it has none.
    void detachCatalog() { _catalog = nullptr; }
    KSPropertyNode* properties() const { return _props.get(); }
    std::set<std::string> tags() const { return {_tags.begin(), _tags.end()}; }
    bool hasTag(const std::string& tag) const { return std::binary_search(_tags.begin(), _tags.end(), tag); }
    std::vector<std::string> downloadUrls() const;
    /// The install folder's name; throws when the entry has none.
    std::string dirName() const;
    /// <catalogue install root>/Aircraft/<dir>.
    KSPath pathOnDisk() const;
    bool isInstalled() const;

    // ---- Variants: index 0 is the package itself, n the "variant" child of index n - 1 --
    std::vector<std::string> variants() const { return _variants; }
    const std::vector<std::string>& variantIds() const { return _variants; }
    /// The variant's node, or the package's own when a key is given that the variant lacks.
    KSPropertyNode* propsForVariant(unsigned int index, const char* key = nullptr) const;
    std::string getLocalisedProp(const std::string& key, unsigned int variantIndex = 0) const;
    std::string getLocalisedString(const KSPropertyNode* node, const char* key, bool* isLocalised = nullptr) const;
    std::string nameForVariant(unsigned int index) const;
    std::string nameForVariant(const std::string& variantId) const;
    unsigned int indexOfVariant(const std::string& id) const;
    std::string qualifiedVariantId(unsigned int index) const;
    std::string parentIdForVariant(unsigned int index) const;
    std::vector<std::string> primaryVariants() const;

    // ---- Previews and thumbnails --------------------------------------------------------
    PreviewVec previewsForVariant(unsigned int index) const;
    static PreviewVec previewsFromProps(const KSPropertyNode* node);
    static Preview::Type previewTypeFromString(const std::string& text);
    Thumbnail thumbnailForVariant(unsigned int index) const;
    std::vector<std::string> thumbnails() const;

    // ---- Dependencies and installs -----------------------------------------------------
    /// The packages named by the "depends" entries, in order; throws when one is missing or
    /// too old.
    PackageList dependencies() const;
    /// Throws a ks_exception naming the chain when the dependencies, followed from this
    /// package, come back to a package on the way, or when a dependency is missing.
    void checkDependencies() const;
    /// The install record, or null; a non-empty callback is kept and called for every
    /// install this package creates, and at once when one exists.
    InstallRef existingInstall(const InstallCallback& callback = {});
    /// The install record, created and queued for download when needed (dependencies
    /// first). Throws, before anything is created or queued, for missing or cyclic
    /// dependencies.
    InstallRef install();
    /// An install folder and record without a download (revision 0, so it has an update).
    InstallRef markForInstall();

    // ---- Search -------------------------------------------------------------------------
    bool matches(const KSPropertyNode* filter) const;
    bool matches(const PackageFilter& filter) const;
    bool matchesDescription(const std::string& text) const;

private:
    /// The lower-cased texts a search looks at, each ended by a NUL: the names of the
    /// package and its variants, and their descriptions (localised and plain). Made at the
    /// first search and again when the entry or the locale changed.
    struct SearchTexts
    {
        bool ready = false;
        std::string locale;
        std::string names;
        std::string descriptions;
    };
    const SearchTexts& searchTexts() const;

    void initWithProps(const KSPropertyNode_ptr& props);
    void fireInstallCallbacks(Install* install);
    bool matchesTerm(const PackageFilter::Term& term, const SearchTexts*& texts) const;
    void followDependencies(std::vector<const Package*>& chain, std::set<const Package*>& cleared) const;

    KSPropertyNode_ptr _props;
    std::string _id;
    std::vector<std::string> _tags; // lower-cased, sorted, each once: a set's nodes cost a
                                    // catalogue of thousands two allocations a package
    Catalog* _catalog = nullptr;
    std::vector<std::string> _variants;
    std::vector<InstallCallback> _installCallbacks;
    mutable SearchTexts _search;
    bool _validAsRead = false;
};

} // namespace keelson::pkg
