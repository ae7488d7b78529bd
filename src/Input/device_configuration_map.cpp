/*
 * Finds the configuration for an input device by name, from property nodes given by the caller or
 * from XML files in the home and data folders. The constructor does all the scanning and records
 * only which file declares which name; a file's full tree is parsed when its configuration is
 * asked for. The navigation cache keeps the names of unchanged files, so that a scan parses only
 * new or modified ones. Given nodes take precedence over files in every lookup.
 */
#include "src/Input/device_configuration_map.hpp"

#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/props/props_io.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace fs = keelson::platform;

namespace {

// The cache for writes, or null when there is none to write.
NavDataCache* writableCache(NavDataCache* cache) { return cache && !cache->isReadOnly() ? cache : nullptr; }

} // namespace

AVDeviceConfigurationMap::AVDeviceConfigurationMap() = default;
AVDeviceConfigurationMap::~AVDeviceConfigurationMap() = default;

AVDeviceConfigurationMap::AVDeviceConfigurationMap(const std::string& relativePath, KSPropertyNode* base,
                                                   const std::string& childName)
{
    if (base) {
        for (const KSPropertyNode_ptr& config : base->getChildren(childName)) {
            const std::string suffix = nameSuffix(config.get());
            // One node may carry several names, and each becomes a key to the same node. A later
            // node with the same key replaces the earlier one, the reverse of the rule for files.
            for (const KSPropertyNode_ptr& name : config->getChildren("name"))
                _overrides[std::string(name->getStringValue()) + suffix] = config;
        }
    }
    if (!theGlobalState)
        return;
    NavDataCache* cache = NavDataCache::instance();
    // The home folder must come first: emplace leaves an existing name alone, so a user's file
    // hides one in the data folder that declares the same name.
    scanFolder(theGlobalState->getHomeDir() / relativePath, cache);
    scanFolder(theGlobalState->getDataRoot() / relativePath, cache);
    // The set spans both scans, so a folder reachable from both roots is read once, under the home
    // path. It has no use after that.
    _visited.clear();
}

// Builds the ending that ties a configuration to one particular device; a serial number wins over
// a device number. The name "Stick" becomes "Stick::A1" with serial number A1, "Stick_1" with
// device number 1, and stays "Stick" with neither. Lookups must pass the name with its ending.
std::string AVDeviceConfigurationMap::nameSuffix(const KSPropertyNode* config)
{
    if (config->getChild("serial-number"))
        return "::" + std::string(config->getStringValue("serial-number"));
    if (config->getChild("device-number"))
        return "_" + std::to_string(config->getIntValue("device-number"));
    return {};
}

bool AVDeviceConfigurationMap::hasConfigurationFor(const std::string& name) const
{
    return _overrides.count(name) || _names.count(name);
}

// An override comes back as the shared node itself, so changes to it are seen by later callers,
// while a file is parsed into a fresh tree on each call. The result is null for an unknown name
// and also when the file no longer parses, even though hasConfigurationFor still reports true.
KSPropertyNode_ptr AVDeviceConfigurationMap::configurationFor(const std::string& name) const
{
    if (auto it = _overrides.find(name); it != _overrides.end())
        return it->second;
    auto it = _names.find(name);
    if (it == _names.end())
        return {};
    KSPropertyNode_ptr tree(new KSPropertyNode);
    try {
        readProperties(it->second, tree.get());
    } catch (const ks_exception&) {
        KS_LOG(KS_INPUT, KS_WARN, "parse failure reading:" << it->second);
        return {};
    }
    tree->setStringValue("source", it->second.utf8Str());
    return tree;
}

void AVDeviceConfigurationMap::scanFolder(const KSPath& folder, NavDataCache* cache)
{
    KS_LOG(KS_INPUT, KS_DEBUG, "Scanning " << folder << " for input devices");
    if (!folder.isDir())
        return;
    // A folder reached a second time (through a link) is not entered again.
    const std::optional<std::string> resolved = keelson::platform::resolvePath(folder.utf8Str());
    if (!resolved || !_visited.insert(*resolved).second)
        return;

    // Groups the cache writes of this folder. It stays open across the recursion below, so a
    // subfolder's transaction begins and ends inside it. A read-only cache gets none but is still
    // consulted for stamps and names.
    std::optional<NavDataCache::Transaction> txn;
    if (NavDataCache* writable = writableCache(cache))
        txn.emplace(writable);

    // The listing gives each entry's kind and modification time from its one status query.
    std::vector<fs::DirectoryEntry> entries;
    if (const int error = fs::listDirectory(folder.utf8Str(), "*", entries)) {
        KS_LOG(KS_INPUT, KS_WARN, "Could not list " << folder << ": " << keelson::strutils::errorString(error));
        entries.clear();
    }
    std::erase_if(entries, [](const fs::DirectoryEntry& e) {
        return e.isHidden || e.name == "." || e.name == ".." || e.isSpecial;
    });
    // Since the first file to declare a name keeps it, sorting makes the winner independent of the
    // listing order: a.xml beats b.xml.
    std::sort(entries.begin(), entries.end(),
              [](const fs::DirectoryEntry& a, const fs::DirectoryEntry& b) { return a.name < b.name; });
    std::optional<NameLists> cachedLists; // the unchanged files' names, read once for the folder
    // The files' stamps are kept under their normal paths: the folder's, "/" and the name.
    std::string stampFolder = folder.realpath().utf8Str();
    if (stampFolder.empty() || stampFolder.back() != '/')
        stampFolder += '/';
    for (const fs::DirectoryEntry& e : entries) {
        const KSPath entry = folder / e.name;
        if (e.isDirectory) {
            scanFolder(entry, cache);
        } else if (entry.extension() == "xml") {
            // A link that leads nowhere is listed as the link itself.
            if (e.isSymlink && !fs::pathExists(entry.utf8Str()))
                continue;
            // Without a cache this stays true and every file is parsed.
            bool modified = true;
            if (cache) {
                try {
                    modified = cache->cachedStampDiffersAtNormalPath(stampFolder + e.name, e.modificationTime);
                } catch (const ks_exception&) {
                    continue;
                }
            }
            if (modified)
                readNamesFromFile(entry, cache);
            else
                readNamesFromCache(entry, e.name, cache, cachedLists);
        }
    }
    if (txn) {
        try {
            txn->commit();
        } catch (const ks_exception& e) {
            // Only the stored copy is affected; the names found are already in the map for this
            // run.
            KS_LOG(KS_INPUT, KS_ALERT, "Could not store the input device names of " << folder << ": " << e.what());
        }
    }
}

// The first call for a folder fills `lists`, and the later ones only look up their own key. For
// the key "/h/Input/x.xml" and the name "x.xml" the prefix read is "/h/Input/", with its slash. A
// key that does not end in the name is read on its own.
void AVDeviceConfigurationMap::readNamesFromCache(const KSPath& path, const std::string& name, NavDataCache* cache,
                                                  std::optional<NameLists>& lists)
{
    const std::string key = path.utf8Str();
    // A folder's files are stored under its path and their names: one pass over the rows
    // under the folder's part of the key reads all of them, where a read a file passes over
    // the rows once a file.
    if (!lists && key.size() > name.size() && key.compare(key.size() - name.size(), name.size(), name) == 0)
        lists = cache->readOrderedStringListPropertiesUnder(key.substr(0, key.size() - name.size()));
    if (!lists) {
        for (const std::string& deviceName : cache->readOrderedStringListProperty(key))
            _names.emplace(deviceName, path);
        return;
    }
    if (const auto it = lists->find(key); it != lists->end())
        for (const std::string& deviceName : it->second)
            _names.emplace(deviceName, path);
}

void AVDeviceConfigurationMap::readNamesFromFile(const KSPath& path, NavDataCache* cache)
{
    KS_LOG(KS_INPUT, KS_DEBUG, "Reading device file " << path);
    KSPropertyNode_ptr root(new KSPropertyNode);
    try {
        readProperties(path, root.get());
    } catch (const ks_exception&) {
        KS_LOG(KS_INPUT, KS_ALERT, "parse failure reading:" << path);
        // Leaves before the cache is touched, so a broken file gets no new stamp or name list.
        return;
    }
    const std::string suffix = nameSuffix(root.get());
    std::vector<std::string> names;
    for (const KSPropertyNode_ptr& name : root->getChildren("name")) {
        names.push_back(std::string(name->getStringValue()) + suffix);
        // The list takes every name, even one that another file already holds in the map. The
        // cached list thus describes this file alone and stays right if the other file goes away.
        _names.emplace(names.back(), path);
    }
    if (NavDataCache* writable = writableCache(cache)) {
        try {
            writable->stampCacheFile(path);
            // The key must be spelled as in readNamesFromCache, which looks it up by the same path
            // string.
            writable->writeOrderedStringListProperty(path.utf8Str(), names);
        } catch (const ks_exception& e) {
            KS_LOG(KS_INPUT, KS_ALERT, "Could not store the input device names of " << path << ": " << e.what());
        }
    }
}
