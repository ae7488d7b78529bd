/*
 * Presents one catalogue entry as a package: its ids and variants, its place on disk, its
 * dependencies and whether a search matches it. initWithProps() copies the id, variant ids and
 * tags out of the property tree; other properties are read from _props when asked for. install()
 * checks the dependencies, creates an Install record and has the root schedule it. A search reads
 * the filter into a PackageFilter and tests its terms against lower-case texts, which a package
 * builds on first need and keeps until the locale or the entry changes.
 */
#include "keelson/package/package.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/checks.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/root.hpp"

#include <algorithm>
#include <cstring>

namespace keelson::pkg {

namespace {

// Dependencies deeper than this are refused rather than followed: each level costs a frame
// of the scheduler's recursion, and no real aircraft needs more than a handful.
constexpr size_t kMaxDependencyDepth = 64;

// A child's text by its name alone: the keys read here are plain names, and catalogues of
// thousands of packages read them all.
std::string textOf(const KSPropertyNode* node, const char* key)
{
    const KSPropertyNode* child = node ? node->getChild(key) : nullptr;
    return child ? child->getStringValue() : std::string();
}

bool contains(const std::string& haystack, const std::string& needle)
{
    // Searches by length because the haystack holds several texts separated by NUL characters;
    // strstr() would stop at the end of the first.
    return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

std::string lower(const std::string& text) { return strutils::lowercase(text); }

} // namespace

Package::Package(const KSPropertyNode_ptr& props, Catalog* catalog) : _catalog(catalog) { initWithProps(props); }

Package::~Package() = default;

// Only appends, so _variants and _tags must be empty on entry. In _variants index 0 is the package
// itself and index 1 its first "variant" child, which is why propsForVariant() subtracts one.
void Package::initWithProps(const KSPropertyNode_ptr& props)
{
    // A catalogue applies thousands of entries, and over a large catalogue's tree each node
    // touched is a cache miss: the children are found by name through the entry's key list,
    // so only those read are touched. What validate() looks at is checked here as well, so
    // a catalogue checks what it has just applied without reading those children again.
    _props = props;
    _id = textOf(props.get(), "id");
    const KSPropertyNode::ChildrenNamed variants = props->childrenNamed("variant");
    _variants.reserve(1 + variants.size());
    _variants.push_back(_id);
    for (const KSPropertyNode* variant : variants)
        _variants.push_back(textOf(variant, "id"));
    const KSPropertyNode::ChildrenNamed tags = props->childrenNamed("tag");
    _tags.reserve(tags.size());
    for (const KSPropertyNode* tag : tags)
        strutils::lowercaseInPlace(_tags.emplace_back(tag->getStringValue()));
    if (_tags.size() > 1) {
        // std::unique drops only equal neighbours, hence the sort: "Heli", "glider" and "heli" end
        // up as "glider" and "heli".
        std::sort(_tags.begin(), _tags.end());
        _tags.erase(std::unique(_tags.begin(), _tags.end()), _tags.end());
    }
    _validAsRead = validate();
}

void Package::updateFromProps(const KSPropertyNode_ptr& props)
{
    _tags.clear();
    _variants.clear();
    // The cached texts are checked against the locale alone, so without this a search would go on
    // using those of the old entry.
    _search = SearchTexts();
    initWithProps(props);
}

// An entry with no "md5", or an empty one, passes here, as does one with no "archive-path";
// Install::refusalBeforeDownload() insists on a digest before anything is fetched.
bool Package::validate() const
{
    // The texts are checked where the nodes keep them: a catalogue of thousands checks
    // them all, and a copy of each would be made only to be dropped.
    const KSPropertyNode* name = _props->getChild("name");
    const KSPropertyNode* dir = _props->getChild("dir");
    const KSPropertyNode* sum = _props->getChild("md5");
    const KSPropertyNode* archivePath = _props->getChild("archive-path");
    if (!isSafeName(_id) || !name || !*name->getStringValue() || !dir || !isSafeName(dir->getStringValue()))
        return false;
    // The digest names the extraction folder: hexadecimal digits only. Whether the letter
    // case matches a digest is the install's business.
    if (sum && *sum->getStringValue() && !isMd5Text(sum->getStringValue(), false))
        return false;
    return !archivePath || isSafeRelativePath(archivePath->getStringValue());
}

std::string Package::qualifiedId() const { return (_catalog ? _catalog->id() : std::string()) + "." + _id; }

std::string Package::name() const { return textOf(_props.get(), "name"); }

std::string Package::description() const { return getLocalisedProp("description", 0); }

std::string Package::md5() const { return textOf(_props.get(), "md5"); }

unsigned int Package::revision() const
{
    return _props ? static_cast<unsigned int>(_props->getIntValue("revision", 0)) : 0;
}

// A missing or negative size becomes 0, so the cast cannot turn -1 into an enormous number.
uint64_t Package::fileSizeBytes() const
{
    const int64_t size = _props ? _props->getLongValue("file-size-bytes", 0) : 0;
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

CatalogRef Package::catalog() const { return CatalogRef(_catalog); }

std::vector<std::string> Package::downloadUrls() const
{
    std::vector<std::string> urls;
    if (_props)
        for (const auto& url : _props->getChildren("url"))
            urls.push_back(url->getStringValue());
    return urls;
}

std::string Package::dirName() const
{
    const std::string dir = textOf(_props.get(), "dir");
    if (dir.empty())
        throw ks_exception("missing dir property on catalog package entry for " + _id);
    // The name becomes a folder below the catalogue's: refuse anything that would leave it.
    if (!isSafeName(dir))
        throw ks_exception("invalid dir property on catalog package entry for " + _id + ": '" + dir + "'");
    return dir;
}

KSPath Package::pathOnDisk() const
{
    // A package its catalogue has let go of (a script may keep one) is installed nowhere.
    if (!_catalog || _catalog->installRoot().isNull())
        throw ks_exception("package " + _id + " belongs to no catalogue folder");
    // With the catalogue folder /data/cat and a "dir" of c172p the result is
    // /data/cat/Aircraft/c172p. dirName() throws for an unusable name; isInstalled() turns that
    // into false.
    const KSPath root = _catalog->installRoot();
    return root / "Aircraft" / dirName();
}

bool Package::isInstalled() const
{
    try {
        return pathOnDisk().exists();
    } catch (const ks_exception&) {
        return false;
    }
}

// ---- Variants -------------------------------------------------------------------------------

KSPropertyNode* Package::propsForVariant(unsigned int index, const char* key) const
{
    // Index 2 stands for "variant" child 1. If a key is given and the variant lacks it, the
    // package's own node is returned, so the package's value serves as the default. Without a key
    // the variant itself comes back and the caller has to cope with absent properties. An index
    // past the last variant throws.
    if (index == 0)
        return _props.get();
    KSPropertyNode* variant = _props->getChild("variant", static_cast<int>(index - 1));
    if (!variant)
        throw ks_exception("Unknown variant in package " + _id);
    if (key && !variant->getChild(key))
        return _props.get();
    return variant;
}

std::string Package::getLocalisedString(const KSPropertyNode* node, const char* key, bool* isLocalised) const
{
    if (isLocalised)
        *isLocalised = false;
    if (!node)
        return {};
    // For the locale "de" the text is taken from localized/de, or from the child "de" when there
    // is no "localized" child, and failing that from the node itself. Once "localized" exists, a
    // locale child directly under the node is not looked at.
    const std::string locale = (_catalog && _catalog->root()) ? _catalog->root()->getLocale() : std::string();
    if (!locale.empty()) {
        const KSPropertyNode* localized = node->getChild("localized");
        const KSPropertyNode* base = localized ? localized : node;
        const KSPropertyNode* forLocale = base->getChild(locale);
        if (forLocale && forLocale->getChild(key)) {
            if (isLocalised)
                *isLocalised = true;
            return forLocale->getStringValue(key, "");
        }
    }
    return node->getStringValue(key, "");
}

std::string Package::getLocalisedProp(const std::string& key, unsigned int variantIndex) const
{
    return getLocalisedString(propsForVariant(variantIndex, key.c_str()), key.c_str());
}

std::string Package::nameForVariant(unsigned int index) const { return textOf(propsForVariant(index, "name"), "name"); }

std::string Package::nameForVariant(const std::string& variantId) const
{
    if (variantId == _id)
        return name();
    for (const auto& variant : _props->getChildren("variant"))
        if (variant->getStringValue("id", "") == variantId)
            return variant->getStringValue("name", "");
    throw ks_exception("Unknow variant +" + variantId + " in package " + _id);
}

// Accepts a plain or a qualified id. The last dot is the divider, so a catalogue id may hold dots
// itself: "org.base.c172" is variant "c172" of the catalogue "org.base". The result is an index
// that propsForVariant() understands.
unsigned int Package::indexOfVariant(const std::string& id) const
{
    std::string variantId = id;
    const size_t dot = id.rfind('.');
    if (dot != std::string::npos) {
        const std::string catalogId = id.substr(0, dot);
        if (!_catalog || catalogId != _catalog->id())
            throw ks_exception("Bad fully-qualified ID:" + id + ", package mismatch");
        variantId = id.substr(dot + 1);
    }
    const auto it = std::find(_variants.begin(), _variants.end(), variantId);
    if (it == _variants.end())
        throw ks_exception("Unknow variant " + id + " in package " + _id);
    return static_cast<unsigned int>(it - _variants.begin());
}

std::string Package::qualifiedVariantId(unsigned int index) const
{
    if (index >= _variants.size())
        throw ks_range_exception("invalid variant index " + std::to_string(index));
    return (_catalog ? _catalog->id() : std::string()) + "." + _variants[index];
}

// An empty result marks a primary variant. In a package p, a variant without "variant-of" has the
// parent p, one with "variant-of" a has the parent a, and one with "_package_" has none;
// primaryVariants() then lists p and the last of these.
std::string Package::parentIdForVariant(unsigned int index) const
{
    if (index == 0)
        return {};
    const std::string parent = textOf(propsForVariant(index), "variant-of");
    if (parent.empty())
        return _id;
    return parent == "_package_" ? std::string() : parent;
}

std::vector<std::string> Package::primaryVariants() const
{
    std::vector<std::string> primary;
    for (unsigned int i = 0; i < _variants.size(); ++i)
        if (parentIdForVariant(i).empty())
            primary.push_back(_variants[i]);
    return primary;
}

// ---- Previews and thumbnails ----------------------------------------------------------------

Package::PreviewVec Package::previewsForVariant(unsigned int index) const { return previewsFromProps(propsForVariant(index)); }

Package::PreviewVec Package::previewsFromProps(const KSPropertyNode* node)
{
    PreviewVec previews;
    for (const auto& p : node->getChildren("preview"))
        previews.push_back({p->getStringValue("url", ""), p->getStringValue("path", ""),
                            previewTypeFromString(p->getStringValue("type", ""))});
    return previews;
}

Package::Preview::Type Package::previewTypeFromString(const std::string& text)
{
    if (text == "panel")
        return Preview::PANEL;
    if (text == "interior")
        return Preview::INTERIOR;
    if (text == "exterior")
        return Preview::EXTERIOR;
    return Preview::UNKNOWN;
}

Package::Thumbnail Package::thumbnailForVariant(unsigned int index) const
{
    const KSPropertyNode* node = propsForVariant(index);
    // URL and path are taken as a pair: a variant that has only one of them gets both from the
    // package, so that the two belong together.
    if (!node->getChild("thumbnail") || !node->getChild("thumbnail-path"))
        node = _props.get();
    return {textOf(node, "thumbnail"), textOf(node, "thumbnail-path")};
}

std::vector<std::string> Package::thumbnails() const
{
    const Thumbnail t = thumbnailForVariant(0);
    if (t.url.empty())
        return {};
    return {t.url};
}

// ---- Dependencies and installs --------------------------------------------------------------

PackageList Package::dependencies() const
{
    // Direct dependencies only, in the order of the entry.
    PackageList result;
    for (const auto& dep : _props->getChildren("depends")) {
        const std::string depId = dep->getStringValue("id", "");
        const unsigned int minRevision = static_cast<unsigned int>(dep->getIntValue("revision", 0));
        // The package's own catalogue is asked before the root. The minimum revision is then
        // tested on the package found: 11 where 12 is required throws.
        PackageRef found = _catalog ? _catalog->getPackageById(depId) : PackageRef();
        if (!found && _catalog && _catalog->root())
            found = _catalog->root()->getPackageById(depId);
        if (!found)
            throw ks_exception("Couldn't satisfy dependency of " + _id + " : " + depId);
        if (found->revision() < minRevision)
            throw ks_range_exception("Couldn't find suitable revision of " + depId);
        result.push_back(found);
    }
    return result;
}

// Walks depth first. The chain holds the packages from the start down to this one, so meeting one
// of them again is a cycle: if A needs B and B needs A, the message lists A -> B -> A. The cleared
// set spares a package shared by several others a second walk. A throw leaves the chain as it
// stands, so each check must begin with fresh containers.
void Package::followDependencies(std::vector<const Package*>& chain, std::set<const Package*>& cleared) const
{
    if (cleared.count(this))
        return;
    if (std::find(chain.begin(), chain.end(), this) != chain.end() || chain.size() >= kMaxDependencyDepth) {
        std::string path;
        for (const Package* p : chain)
            path += p->qualifiedId() + " -> ";
        const bool cycle = chain.size() < kMaxDependencyDepth;
        throw ks_exception(std::string(cycle ? "dependency cycle: " : "dependency chain too deep: ") + path +
                           qualifiedId());
    }
    chain.push_back(this);
    for (const PackageRef& dep : dependencies())
        dep->followDependencies(chain, cleared);
    chain.pop_back();
    // Entered only after all its dependencies have passed; any earlier, a cycle would look like a
    // shared package and go unnoticed.
    cleared.insert(this);
}

void Package::checkDependencies() const
{
    std::vector<const Package*> chain;
    std::set<const Package*> cleared;
    followDependencies(chain, cleared);
}

InstallRef Package::existingInstall(const InstallCallback& callback)
{
    InstallRef install;
    try {
        Root* root = _catalog ? _catalog->root() : nullptr;
        if (root)
            install = root->existingInstallForPackage(PackageRef(this));
    } catch (const std::exception&) {
        return {};
    }
    if (callback) {
        // Kept even if it is called right away, so the callback also hears of a record that
        // install() or markForInstall() creates later.
        _installCallbacks.push_back(callback);
        if (install)
            callback(this, install.get());
    }
    return install;
}

void Package::fireInstallCallbacks(Install* install)
{
    // A copy: a callback may register further callbacks.
    for (const InstallCallback& cb : std::vector<InstallCallback>(_installCallbacks))
        if (cb)
            cb(this, install);
}

// A package already installed is scheduled only if the catalogue has a higher revision; otherwise
// its record is returned untouched. A new record registers itself with the root in its
// constructor, is scheduled next, and only then reaches the install callbacks. The method does not
// wait for the install to finish.
InstallRef Package::install()
{
    InstallRef existing = existingInstall();
    Root* root = _catalog ? _catalog->root() : nullptr;
    if (existing) {
        if (existing->hasUpdate() && root)
            root->scheduleToUpdate(existing);
        return existing;
    }
    // Refuse missing and cyclic dependencies before a record exists that would have to be
    // taken back.
    checkDependencies();
    InstallRef created(new Install(PackageRef(this), pathOnDisk()));
    if (root)
        root->scheduleToUpdate(created);
    fireInstallCallbacks(created.get());
    return created;
}

// Creates the folder and the record but starts no download. In a fresh folder there is no
// ".revision", so the record has revision 0 and a later install() that finds it sees an update to
// schedule, given a catalogue revision above 0. An empty reference means that the folder could not
// be created.
InstallRef Package::markForInstall()
{
    if (InstallRef existing = existingInstall())
        return existing;
    const KSPath path = pathOnDisk();
    if (!Dir(path).create(0700)) {
        KS_LOG(KS_IO, KS_ALERT, "Package::markForInstall: couldn't create directory at:" << path);
        return {};
    }
    InstallRef created(new Install(PackageRef(this), path));
    fireInstallCallbacks(created.get());
    // The record exists before the dependencies are visited, so a chain that leads back here can
    // end at existingInstall().
    for (const PackageRef& dep : dependencies())
        dep->markForInstall();
    return created;
}

// ---- Search ---------------------------------------------------------------------------------

const Package::SearchTexts& Package::searchTexts() const
{
    const std::string locale = (_catalog && _catalog->root()) ? _catalog->root()->getLocale() : std::string();
    if (_search.ready && _search.locale == locale)
        return _search;
    // Built in a local object and moved into the cache at the end, so an exception on the way
    // leaves the cache as it was.
    SearchTexts texts;
    texts.ready = true;
    texts.locale = locale;
    auto add = [](std::string& to, const std::string& text) {
        to += lower(text);
        // The NUL keeps a match from running across two texts: "Cub" and "Sky" are stored as
        // "cub", NUL, "sky", NUL, and "bs" is not found.
        to += '\0';
    };
    auto addDescriptions = [&](const KSPropertyNode* node) {
        bool localised = false;
        add(texts.descriptions, getLocalisedString(node, "description", &localised));
        // If a translation was used, the untranslated text is added as well, so a search in either
        // language matches.
        if (localised)
            add(texts.descriptions, textOf(node, "description"));
    };
    add(texts.names, name());
    addDescriptions(_props.get());
    for (int i = 0; i < _props->nChildren(); ++i) {
        const KSPropertyNode* child = _props->getChild(i);
        if (child->getNameString() != std::string_view("variant"))
            continue;
        if (child->getChild("name"))
            add(texts.names, textOf(child, "name"));
        addDescriptions(child);
    }
    _search = std::move(texts);
    return _search;
}

PackageFilter::PackageFilter(const KSPropertyNode* filter) : _root(read(filter)) {}

// Reads the filter tree once and lower-cases its texts up front, so testing many packages does not
// repeat that work. A node without a name, as the top of a filter may be, is treated as "all-of".
PackageFilter::Term PackageFilter::read(const KSPropertyNode* node)
{
    Term t;
    const std::string term = node->getNameString();
    if (term == "any-of" || term == "all-of" || term.empty()) {
        t.kind = term == "any-of" ? AnyOf : AllOf;
        t.children.reserve(size_t(node->nChildren()));
        for (int i = 0; i < node->nChildren(); ++i)
            t.children.push_back(read(node->getChild(i)));
    } else if (term.rfind("rating-", 0) == 0) {
        t.kind = Rating;
        // Seven is the length of "rating-", so "rating-FDM" leaves "FDM". The letter case is kept
        // because the text is used as the name of a child node.
        t.text = term.substr(7);
        t.value = node->getIntValue();
    } else if (term == "installed") {
        t.kind = Installed;
        t.value = node->getBoolValue() ? 1 : 0;
    } else if (term == "tag" || term == "name" || term == "text" || term == "description") {
        t.kind = term == "tag" ? Tag : term == "name" ? Name : term == "text" ? Text : Description;
        t.text = lower(node->getStringValue());
    } else {
        KS_LOG(KS_GENERAL, KS_WARN, "unknown filter term:" << term);
    }
    return t;
}

// Reads the filter anew on each call; for a run over many packages, build one PackageFilter and
// use the other overload.
bool Package::matches(const KSPropertyNode* filter) const { return matches(PackageFilter(filter)); }

bool Package::matches(const PackageFilter& filter) const
{
    const SearchTexts* texts = nullptr;
    return matchesTerm(filter._root, texts);
}

// The pointer to the texts is shared through the recursion and set by the first non-empty name,
// text or description term reached, so a filter of tags and ratings never builds them. Groups stop
// at the first child that settles the answer. With no children "all-of" matches and "any-of" does
// not, so an empty filter accepts every package.
bool Package::matchesTerm(const PackageFilter::Term& term, const SearchTexts*& texts) const
{
    using F = PackageFilter;
    // The texts are made (or checked against the locale) once per package and search.
    auto search = [&]() -> const SearchTexts& {
        if (!texts)
            texts = &searchTexts();
        return *texts;
    };
    switch (term.kind) {
    case F::AnyOf:
        for (const F::Term& c : term.children)
            if (matchesTerm(c, texts))
                return true;
        return false;
    case F::AllOf:
        for (const F::Term& c : term.children)
            if (!matchesTerm(c, texts))
                return false;
        return true;
    case F::Rating: {
        const KSPropertyNode* ratings = _props->getChild("rating");
        const KSPropertyNode* rating = ratings ? ratings->getChild(term.text) : nullptr;
        // A missing rating counts as 0: a threshold of 0 accepts an unrated package, a threshold
        // of 3 refuses it.
        return (rating ? rating->getIntValue() : 0) >= term.value;
    }
    case F::Tag:
        // Both sides are in lower case already, the tags from initWithProps() and the term from
        // PackageFilter::read().
        return hasTag(term.text);
    case F::Installed:
        return (term.value != 0) == isInstalled();
    // A term never holds a NUL, so it is found only within one of the texts.
    case F::Name:
        return term.text.empty() || contains(search().names, term.text);
    case F::Text:
        return term.text.empty() || contains(search().names, term.text) || contains(search().descriptions, term.text);
    case F::Description:
        return term.text.empty() || contains(search().descriptions, term.text);
    case F::Unknown:
        break;
    }
    return false;
}

bool Package::matchesDescription(const std::string& text) const
{
    // Lower-cased in the same way as the stored descriptions; an empty text matches every package.
    const std::string term = lower(text);
    return term.empty() || contains(searchTexts().descriptions, term);
}

} // namespace keelson::pkg
