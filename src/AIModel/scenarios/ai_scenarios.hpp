#pragma once
// AI scenarios: property-list files listing AI object definitions ("entry") with an optional
// script run when the scenario is loaded and another when it is unloaded.
//
// Registration lists every scenario file of the search folders (the data folder's "AI", the
// user folder's "Scenarios", the current aircraft's "Scenarios" and every add-on's) under
// "/sim/ai/scenarios", one record per "scenario" element: its id (the file name up to its
// first "."), path, name and description, and the carriers it holds, so that dialogs and the
// start position can find them without loading anything. Loading builds the objects of a
// registered file's first "scenario" element through the AI manager and runs its load
// script in the script module "scenario_" + id; unloading marks the objects for removal, runs
// the unload script and deletes the module.
//
// Bad files never stop the program: a file that does not read is left out of registration
// with a warning, and one that no longer reads when it is loaded is logged and not loaded.
// Entries of unknown types, with plans that do not read or with positions, speeds or
// headings that are not numbers are logged with the file and the entry and left out; the
// rest of the scenario loads.
//
// Threads: main thread only.

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/threads/referenced.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

class AVAIBase;
class AVAIManager;

/// A loaded scenario: the objects its entries made, in entry order, and its unload script.
class AVAIScenario
{
public:
    /// Builds the element's entries and runs its load script.
    AVAIScenario(AVAIManager& manager, const std::string& name, const KSPropertyNode* element,
                 const std::string& file);
    /// Marks the objects for removal, runs the unload script and deletes the module.
    ~AVAIScenario();
    AVAIScenario(const AVAIScenario&) = delete;
    AVAIScenario& operator=(const AVAIScenario&) = delete;

    const std::string& name() const { return _name; }
    const std::vector<KSSharedPtr<AVAIBase>>& objects() const { return _objects; }
    std::string moduleName() const { return "scenario_" + _name; }

private:
    std::string _name;
    std::vector<KSSharedPtr<AVAIBase>> _objects;
    std::string _unloadScript;
};

class AVAIScenarios
{
public:
    explicit AVAIScenarios(AVAIManager& manager) : _manager(manager) {}
    ~AVAIScenarios();

    /// Adds the commands "load-scenario" and "unload-scenario".
    void addCommands();
    void removeCommands();

    /// Registers every file of the search folders under `root` ("/sim/ai/scenarios"). Without
    /// a root: the global tree, once until forgetRegistration.
    static void registerScenarios(KSPropertyNode* root = nullptr);
    /// Registers one file; the last record written, or null when the file does not read.
    static KSPropertyNode_ptr registerScenarioFile(KSPropertyNode* root, const KSPath& path);
    /// Makes the next registration without a root run again.
    static void forgetRegistration();
    /// The contents of the first registered file with that id; null (logged when the file
    /// does not read) otherwise.
    static KSPropertyNode_ptr loadScenarioFile(const std::string& id);
    /// The folders registration searches, in order (also those that do not exist).
    static std::vector<KSPath> searchFolders();

    bool loadScenario(const std::string& name);
    bool unloadScenario(const std::string& name);
    void unloadAllScenarios();
    /// Loads each scenario listed under "/sim/ai" once.
    void loadStartupScenarios();
    bool isLoaded(const std::string& name) const { return _scenarios.count(name) != 0; }
    const AVAIScenario* find(const std::string& name) const;

    bool loadCommand(const KSPropertyNode* args, KSPropertyNode* root);
    bool unloadCommand(const KSPropertyNode* args, KSPropertyNode* root);

private:
    AVAIManager& _manager;
    std::map<std::string, std::unique_ptr<AVAIScenario>> _scenarios;
    bool _commandsAdded = false;
};
