#pragma once
// The reader of an add-on folder's "addon-metadata.xml": a property list that identifies
// the add-on (id, name, version) and describes it (contacts, descriptions, licence, tags,
// simulator version bounds, URLs). The name and the descriptions may be translated under
// /addon/localized, one child per language ("fr-FR" or "fr"); the user's preferred
// languages choose the child.
//
// The reader keeps no state and may run on any thread. A refusal throws
// errors::no_metadata_file_found or errors::error_loading_metadata_file naming the file,
// or the version parser's exception for a bad version text; nothing is written. The only
// finding that does not end the read is the warning for an id without a '.'.

#include "src/Addons/addon_version.hpp"
#include "src/Addons/contacts.hpp"

#include "keelson/misc/path.hpp"

#include <string>
#include <vector>

class KSPropertyNode;

namespace aerovane::addons {

struct AddonMetadata {
    std::string id;
    std::string name;
    AddonVersion version;
    std::vector<AuthorRef> authors;
    std::vector<MaintainerRef> maintainers;
    std::string shortDescription;
    std::string longDescription;
    std::string licenseDesignation;
    KSPath licenseFile;
    std::string licenseUrl;
    std::vector<std::string> tags;
    std::string minAVVersionRequired;
    std::string maxAVVersionRequired;
    std::string homePage;
    std::string downloadUrl;
    std::string supportUrl;
    std::string codeRepositoryUrl;
};

class AddonMetadataParser
{
public:
    static constexpr const char* fileName = "addon-metadata.xml";

    /// Reads the metadata file of the add-on folder, translated for the user's preferred
    /// languages (those of the platform unless a language source is set).
    static AddonMetadata parseMetadataFile(const KSPath& addonPath);
    /// The same for the given languages, best first ("fr_FR.UTF-8", "fr-FR", "fr").
    static AddonMetadata parseMetadataFile(const KSPath& addonPath, const std::vector<std::string>& languages);

    /// Where the preferred languages come from (the simulator's locale, say); null: the
    /// platform's. Set at start-up, before add-ons are read.
    using LanguageSource = std::vector<std::string> (*)();
    static void setLanguageSource(LanguageSource source);

    /// The child of `node` for the first of the languages that has one: tried as
    /// language with territory ("fr-FR", from "fr_FR.UTF-8" too), then as language alone.
    static const KSPropertyNode* selectLanguageNode(const KSPropertyNode* node,
                                                    const std::vector<std::string>& languages);
};

} // namespace aerovane::addons
