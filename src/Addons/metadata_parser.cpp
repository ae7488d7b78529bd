/*
 * Turns the metadata file of one add-on folder into an AddonMetadata record, or throws at the
 * first problem found. The public parser picks the preferred languages and hands them to a
 * MetadataReader built for that single call. The reader loads the property tree, checks the
 * header, chooses a translation node, and then fills the record field by field. The later steps
 * use the nodes found by the earlier ones, so their order matters. A licence file gets extra
 * checks on its path before it is accepted.
 */
#include "src/Addons/metadata_parser.hpp"

#include "src/Addons/errors.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/languages.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <atomic>

namespace aerovane::addons {

namespace strutils = keelson::strutils;

namespace {

constexpr const char* kFileType = "Aerovane add-on metadata";

// Null means the platform's language list is used. Atomic, so the source can be replaced while
// another thread starts a parse.
std::atomic<AddonMetadataParser::LanguageSource> g_languageSource{nullptr};

/// One read of one file: the file's name for the messages and the selected language node.
class MetadataReader
{
public:
    MetadataReader(const KSPath& addonPath, const std::vector<std::string>& languages)
        : _base(addonPath), _file(addonPath / AddonMetadataParser::fileName), _languages(languages)
    {
    }

    AddonMetadata read();

private:
    [[noreturn]] void fail(const std::string& message) const { throw errors::error_loading_metadata_file(message); }
    /// "... in add-on metadata file '<file>'"
    [[noreturn]] void failIn(const std::string& what) const
    {
        fail(what + " in add-on metadata file '" + _file.utf8Str() + "'");
    }
    /// "in add-on metadata file '<file>': ..."
    [[noreturn]] void failAbout(const std::string& what) const
    {
        fail("in add-on metadata file '" + _file.utf8Str() + "': " + what);
    }

    // A null parent is reported as the missing child itself. The name is what is looked up, while
    // path serves the message alone, so the two must be kept in step by hand.
    const KSPropertyNode* required(const KSPropertyNode* parent, const char* name, const char* path) const
    {
        const KSPropertyNode* node = parent ? parent->getChild(name) : nullptr;
        if (!node)
            failIn(std::string("no ") + path + " node found");
        return node;
    }
    // A missing node and a blank one both give the empty text; callers that must tell them apart
    // look for the node first.
    static std::string stripped(const KSPropertyNode* node) { return node ? strutils::strip(node->getStringValue()) : ""; }
    static std::string childText(const KSPropertyNode* parent, const char* name)
    {
        return parent ? stripped(parent->getChild(name)) : "";
    }

    void readHeader(const KSPropertyNode* root) const;
    void selectLanguage();
    std::string maybeLocalized(const char* name) const;
    std::string subnodeValue(const KSPropertyNode* node, const char* child, bool allowEmpty) const;
    template <typename C>
    std::vector<KSSharedPtr<C>> contacts(const char* list, const char* entry) const;
    void readLicense(AddonMetadata& m) const;
    KSPath licenseFile(const std::string& rel) const;
    static bool staysInside(const KSPath& base, const std::string& rel, bool fileIsLink);

    KSPath _base;
    KSPath _file;
    // A reference to the caller's list, which must outlive the reader.
    const std::vector<std::string>& _languages;
    // Owns the tree that _addon and _language point into, so it has to stay set for as long as
    // those two are used.
    KSPropertyNode_ptr _root;
    const KSPropertyNode* _addon = nullptr;
    const KSPropertyNode* _language = nullptr;
};

AddonMetadata MetadataReader::read()
{
    // The file is looked for only when it could not be read: most folders have one.
    _root = new KSPropertyNode;
    try {
        readProperties(_file, _root.get());
    } catch (const ks_exception& e) {
        // Separates a missing file from one that exists but cannot be read or parsed, since the
        // two have different error classes.
        if (!keelson::platform::pathExists(_file.utf8Str()))
            throw errors::no_metadata_file_found("unable to find add-on metadata file '" + _file.utf8Str() + "'");
        fail("unable to load add-on metadata file '" + _file.utf8Str() + "': " + e.getFormattedMessage());
    }

    readHeader(_root.get());
    _addon = required(_root.get(), "addon", "/addon");
    // Must come after _addon is set and before the first maybeLocalized call, which reads
    // _language.
    selectLanguage();

    AddonMetadata m;
    const KSPropertyNode* id = required(_addon, "identifier", "/addon/identifier");
    m.id = stripped(id);
    if (m.id.empty())
        failIn("empty or whitespace-only value for the /addon/identifier node");
    // Only a warning: an identifier such as "myaddon" is still accepted, while
    // "org.example.myaddon" passes silently.
    if (m.id.find('.') == std::string::npos)
        KS_LOG(KS_GENERAL, KS_WARN,
               "Add-on identifier '" << m.id << "' does not use reverse DNS style (e.g., org.example.my-addon) "
                                     << "in add-on metadata file '" << _file.utf8Str() << "'");

    // The untranslated name must exist even if the chosen language supplies one. The emptiness
    // test below applies to the text finally chosen, so a blank translation is refused although
    // the plain name is filled in.
    required(_addon, "name", "/addon/name");
    m.name = maybeLocalized("name");
    if (m.name.empty())
        failIn("empty or whitespace-only value for the /addon/name node");

    // A malformed version text leaves as the exception of the AddonVersion constructor, not as
    // error_loading_metadata_file.
    m.version = AddonVersion(stripped(required(_addon, "version", "/addon/version")));

    m.authors = contacts<Author>("authors", "author");
    m.maintainers = contacts<Maintainer>("maintainers", "maintainer");
    m.shortDescription = maybeLocalized("short-description");
    m.longDescription = maybeLocalized("long-description");
    readLicense(m);

    // Blank tags are kept as empty texts, so the list has one entry per tag node.
    if (const KSPropertyNode* tags = _addon->getChild("tags"))
        for (const auto& tag : tags->getChildren("tag"))
            m.tags.push_back(stripped(tag.get()));

    // Taken as plain text and not checked here; an absent node gives the empty text.
    m.minAVVersionRequired = childText(_addon, "min-AV-version");
    m.maxAVVersionRequired = childText(_addon, "max-AV-version");

    if (const KSPropertyNode* urls = _addon->getChild("urls")) {
        m.homePage = childText(urls, "home-page");
        m.downloadUrl = childText(urls, "download");
        m.supportUrl = childText(urls, "support");
        m.codeRepositoryUrl = childText(urls, "code-repository");
    }

    KS_LOG(KS_GENERAL, KS_DEBUG, "Parsed add-on metadata file: '" << _file.utf8Str() << "'");
    return m;
}

void MetadataReader::readHeader(const KSPropertyNode* root) const
{
    const KSPropertyNode* meta = required(root, "meta", "/meta");
    // Compared exactly as written: a file type with blanks around it is another file type.
    const std::string type = required(meta, "file-type", "/meta/file-type")->getStringValue();
    if (type != kFileType)
        fail("Invalid /meta/file-type value for add-on metadata file '" + _file.utf8Str() + "': '" + type +
             "' (expected '" + kFileType + "')");
    const int format = required(meta, "format-version", "/meta/format-version")->getIntValue();
    if (format != 1)
        fail("unknown format version in add-on metadata file '" + _file.utf8Str() + "': " + std::to_string(format));
}

void MetadataReader::selectLanguage()
{
    const KSPropertyNode* localized = _addon->getChild("localized");
    if (!localized)
        return;
    // The codes looked up later have their underscores turned into hyphens, so a child named
    // "fr_FR" could never be matched. It is refused here, whichever languages are preferred.
    for (const auto& child : localized->getChildrenList())
        if (child->getNameString().find('_') != std::string::npos)
            fail("underscores not allowed in names of children of <localized> (in add-on metadata file '" +
                 _file.utf8Str() + "'); hyphens should be used, as in 'fr-FR' or 'en-GB'");
    _language = AddonMetadataParser::selectLanguageNode(localized, _languages);
}

// A translation that is present wins even when it is blank.
std::string MetadataReader::maybeLocalized(const char* name) const
{
    if (_language)
        if (const KSPropertyNode* translated = _language->getChild(name))
            return stripped(translated);
    return childText(_addon, name);
}

std::string MetadataReader::subnodeValue(const KSPropertyNode* node, const char* child, bool allowEmpty) const
{
    std::string value = childText(node, child);
    // An absent child and a blank one are refused alike. The message gives the path of the parent
    // node, which tells apart several entries of one list.
    if (!allowEmpty && value.empty())
        failAbout("when the node " + node->getPath(true) + " exists, it must have a non-empty '" + child +
                  "' child node");
    return value;
}

// A missing list gives an empty result. Within an entry the name is required, while email and url
// may be absent.
template <typename C>
std::vector<KSSharedPtr<C>> MetadataReader::contacts(const char* list, const char* entry) const
{
    std::vector<KSSharedPtr<C>> result;
    const KSPropertyNode* parent = _addon->getChild(list);
    if (!parent)
        return result;
    for (const auto& node : parent->getChildren(entry)) {
        std::string name = subnodeValue(node.get(), "name", false);
        std::string email = subnodeValue(node.get(), "email", true);
        std::string url = subnodeValue(node.get(), "url", true);
        result.emplace_back(new C(std::move(name), std::move(email), std::move(url)));
    }
    return result;
}

void MetadataReader::readLicense(AddonMetadata& m) const
{
    const KSPropertyNode* license = _addon->getChild("license");
    if (!license)
        return;
    if (const KSPropertyNode* designation = license->getChild("designation"))
        m.licenseDesignation = stripped(designation);
    if (const KSPropertyNode* file = license->getChild("file")) {
        const std::string rel = stripped(file);
        // A blank file node counts as no licence file; licenseFile reads rel[0] and relies on this
        // test.
        if (!rel.empty())
            m.licenseFile = licenseFile(rel);
    }
    if (const KSPropertyNode* url = license->getChild("url"))
        m.licenseUrl = stripped(url);
}

// The launcher shows the licence file, so it must be a file of the add-on itself: no
// component may climb out of the folder, and links may not lead out of it either.
KSPath MetadataReader::licenseFile(const std::string& rel) const
{
    const std::string where = "the value of /addon/license/file ";
    // Comes first, so that the checks below need to consider '/' as the only separator.
    if (rel.find('\\') != std::string::npos)
        failAbout(where + "contains '\\'; please use '/' separators only");
    if (rel[0] == '/')
        failAbout(where + "must be relative to the add-on folder, however it starts with '/'");
    // Catches "C:/COPYING" as well as "c:COPYING", neither of which starts with '/'.
    if (rel.size() >= 2 && ((rel[0] >= 'a' && rel[0] <= 'z') || (rel[0] >= 'A' && rel[0] <= 'Z')) && rel[1] == ':')
        failAbout(where + "must be relative to the add-on folder, however it starts with a Windows drive letter (" +
                  rel.substr(0, 2) + ")");
    // Whole components are compared, so "docs/a..b" passes and "docs/../x" is refused.
    for (const std::string& component : strutils::split(rel, "/"))
        if (component == "..")
            failAbout(where + "must stay inside the add-on folder, however it contains a '..' component");

    const KSPath path = _base / rel;
    // The path must exist before the link check, which takes the file's own link flag from this
    // status.
    const auto status = keelson::platform::fileStatus(path.utf8Str());
    if (!status || !status->isRegularFile)
        failAbout(where + "(pointing to '" + path.utf8Str() + "') doesn't correspond to an existing file");

    if (!staysInside(_base, rel, status->isSymlink))
        failAbout(where + "(pointing to '" + path.utf8Str() + "') leads outside the add-on folder");
    return path;
}

// Without ".." a relative path can leave its folder only through a link on the way; the
// full resolution is asked for only when there is one.
bool MetadataReader::staysInside(const KSPath& base, const std::string& rel, bool fileIsLink)
{
    std::vector<std::string> folders;
    // Empty and "." components name no folder of their own. For "docs/./legal/COPYING" this leaves
    // docs, legal and COPYING; after the last is dropped, the loop tests base/docs and then
    // base/docs/legal.
    for (std::string& component : strutils::split(rel, "/"))
        if (!component.empty() && component != ".")
            folders.push_back(std::move(component));
    if (!folders.empty())
        folders.pop_back();  // the file itself, whose status the caller has
    bool linked = fileIsLink;
    std::string prefix = base.utf8Str();
    for (size_t i = 0; i < folders.size() && !linked; ++i) {
        prefix += "/" + folders[i];
        linked = keelson::platform::isSymbolicLink(prefix);
    }
    if (!linked)
        return true;
    // Both sides are resolved, so an add-on folder that is itself reached through a link still
    // compares correctly. If either resolution fails the answer is false, and the file is refused.
    const auto resolvedBase = keelson::platform::resolvePath(base.utf8Str());
    const auto target = keelson::platform::resolvePath((base / rel).utf8Str());
    return resolvedBase && target && KSPath(*target).isWithin(KSPath(*resolvedBase));
}

} // namespace

AddonMetadata AddonMetadataParser::parseMetadataFile(const KSPath& addonPath)
{
    // Loaded once into a local, so the pointer tested is the one called even if setLanguageSource
    // runs in between.
    const LanguageSource source = g_languageSource.load();
    return parseMetadataFile(addonPath, source ? source() : keelson::platform::preferredLanguages());
}

AddonMetadata AddonMetadataParser::parseMetadataFile(const KSPath& addonPath, const std::vector<std::string>& languages)
{
    return MetadataReader(addonPath, languages).read();
}

void AddonMetadataParser::setLanguageSource(LanguageSource source)
{
    g_languageSource.store(source);
}

// Goes through the languages in order of preference, trying the full code and then its part before
// the first hyphen. With "fr_CA" before "en_GB" and children "fr" and "en-GB", "fr" wins, because
// both forms of one language are tried before the next. Null means that the untranslated texts
// apply.
const KSPropertyNode* AddonMetadataParser::selectLanguageNode(const KSPropertyNode* node,
                                                              const std::vector<std::string>& languages)
{
    if (!node)
        return nullptr;
    // Children are matched by name here, so a language text that is no property name
    // simply matches nothing.
    const auto child = [node](const std::string& name) -> const KSPropertyNode* {
        // Index 0 restricts the match to the first child of a name; repeated ones are ignored.
        for (const auto& c : node->getChildrenList())
            if (c->getIndex() == 0 && c->getNameString() == name)
                return c.get();
        return nullptr;
    };
    for (const std::string& language : languages) {
        // "de_DE.UTF-8" loses its encoding and becomes "de-DE". Without a dot, find gives npos and
        // the whole text is kept.
        const std::string code = strutils::replace(language.substr(0, language.find('.')), "_", "-");
        if (code.empty())
            continue;
        if (const KSPropertyNode* c = child(code))
            return c;
        // For a code without a hyphen, such as "de", this repeats the search above and finds
        // nothing new.
        if (const KSPropertyNode* c = child(code.substr(0, code.find('-'))))
            return c;
    }
    return nullptr;
}

} // namespace aerovane::addons
