#pragma once
// Which configuration describes the device that calls itself X? Configurations are
// property-list files in a per-kind folder ("Input/Joysticks", "Input/Event") under the user
// folder and the data folder, plus override nodes in the property tree. Each names the
// devices it serves in `name` children and may narrow itself to one device by
// `serial-number` (registered as name::serial) or to the n-th device of the name by
// `device-number` (name_n).
//
// Precedence: override nodes, then files under the user folder, then the data folder; the
// first file to claim a name keeps it. The names found in each file are kept in the
// navigation cache with the file's stamp, so an unchanged file costs a stamp check and one
// query instead of a parse; the full tree is read only when a device is attached. Without
// a cache, or with a read-only one, every file is parsed and nothing is written.
//
// The scan enters each folder once, by its resolved name, so a link loop ends.
//
// Threads: main thread only. Bad files are logged and skipped; nothing throws.

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class NavDataCache;

class AVDeviceConfigurationMap
{
public:
    AVDeviceConfigurationMap();
    AVDeviceConfigurationMap(const std::string& relativePath, KSPropertyNode* base, const std::string& childName);
    virtual ~AVDeviceConfigurationMap();
    AVDeviceConfigurationMap(const AVDeviceConfigurationMap&) = default;
    AVDeviceConfigurationMap& operator=(const AVDeviceConfigurationMap&) = default;

    bool hasConfigurationFor(const std::string& name) const;
    /// The override node itself, or a new tree read from the file (with `source` set to its
    /// path); null when the name is unknown or the file no longer parses.
    KSPropertyNode_ptr configurationFor(const std::string& name) const;

    /// The suffix a configuration adds to its names: "::serial", "_n" or nothing.
    static std::string nameSuffix(const KSPropertyNode* config);

private:
    void scanFolder(const KSPath& folder, NavDataCache* cache);
    using NameLists = std::unordered_map<std::string, std::vector<std::string>>;
    /// The names of `path`, the file `name` of a folder, from the folder's lists in the
    /// cache, which the first call for the folder reads into `lists`.
    void readNamesFromCache(const KSPath& path, const std::string& name, NavDataCache* cache,
                            std::optional<NameLists>& lists);
    void readNamesFromFile(const KSPath& path, NavDataCache* cache);

    std::map<std::string, KSPropertyNode_ptr> _overrides;
    std::map<std::string, KSPath> _names;
    std::set<std::string> _visited;  // resolved folder names, during construction
};
