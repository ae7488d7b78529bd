/*
 * Keeps the list of known scenario files under "/sim/ai/scenarios" and turns a listed file into
 * live AI objects and back. Registration scans folders and appends light records; loading looks up
 * a record by id, reads its file in full and hands the first "scenario" element to an
 * AVAIScenario, whose constructor builds and whose destructor undoes. The map of loaded scenarios
 * owns those objects, so erasing an entry is what unloads it. Registration has to come before
 * loading, because an id without a record cannot be loaded. Separately, the "scenario" children of
 * "/sim/ai" name what to load at startup, and the commands keep them in step.
 */
#include "src/AIModel/scenarios/ai_scenarios.hpp"

#include "src/AIModel/base/ai_base.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/ships/ai_carrier.hpp"
#include "src/Addons/addon_manager.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/option_services.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/xml_reader.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Whether the argument-less registration has run since the manager last shut down.
bool registeredOnce = false;

// May be null, so callers test the result before they use it.
KSPropertyNode* globalRoot() { return keelson::PropertyHandleBase::getDefaultRoot(); }

// Looked up afresh on each call; null when there is no global state or when its "ember" subsystem
// is missing or of another type. Callers then go on without scripts.
AVEmberSys* scripts()
{
    return theGlobalState ? dynamic_cast<AVEmberSys*>(theGlobalState->getSubsystem("ember")) : nullptr;
}

KSCommandMgr* commands() { return theGlobalState ? theGlobalState->getCommandMgr() : nullptr; }

void runScript(const std::string& module, const std::string& source)
{
    AVEmberSys* sys = scripts();
    if (!sys || source.empty())
        return;
    // A failing script is reported by the script system; the scenario stays as it is.
    sys->createModule(module.c_str(), module.c_str(), source.c_str(), static_cast<int>(source.size()));
}

// A key given with text that is no finite number: the object would sail off the earth.
const char* brokenNumber(const KSPropertyNode* entry)
{
    // A key that is absent or has no value passes; only text that was given is checked. The result
    // is the first offending key in this order, which the caller puts in its warning.
    for (const char* key : {"latitude", "longitude", "altitude", "speed", "heading", "roll", "pitch"}) {
        const KSPropertyNode* node = entry->getNode(key);
        if (!node || !node->hasValue())
            continue;
        const std::string text = node->getStringValue();
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // Blanks after the number are allowed, so "12.5 " passes, while "12.5kt" stops at the "k"
        // and is refused.
        while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r'))
            ++end;
        // The finite test is needed because strtod accepts "nan" and "inf" as numbers, and turns
        // an overflowing one such as "1e999" into infinity.
        if (end == text.c_str() || (end && *end) || !std::isfinite(v))
            return key;
    }
    return nullptr;
}

} // namespace

// ---- One loaded scenario ----------------------------------------------------------------

AVAIScenario::AVAIScenario(AVAIManager& manager, const std::string& name, const KSPropertyNode* element,
                           const std::string& file)
    : _name(name)
{
    // Each entry stands alone: a bad one is logged and passed over with continue, so the entries
    // after it are still built.
    for (const KSPropertyNode_ptr& entry : element->getChildren("entry")) {
        const std::string where = file + ", entry " + std::to_string(entry->getIndex());
        // Checked on the raw text before the manager sees the entry, so a broken position or speed
        // creates no object at all.
        if (const char* key = brokenNumber(entry.get())) {
            KS_LOG(KS_AI, KS_WARN, "scenario " << where << ": \"" << key << "\" is not a number ("
                                               << entry->getStringValue(key) << "); entry skipped");
            continue;
        }
        // Used only in the warning for a null object below; the manager reads the entry itself.
        const std::string type = entry->getStringValue("type", "aircraft");
        KSSharedPtr<AVAIBase> object;
        try {
            object = manager.addObject(entry.get());
        } catch (const ks_exception& e) {
            KS_LOG(KS_AI, KS_WARN, "scenario " << where << ": " << e.getFormattedMessage() << "; entry skipped");
            continue;
        } catch (const std::string& e) {
            KS_LOG(KS_AI, KS_WARN, "scenario " << where << ": " << e << "; entry skipped");
            continue;
        }
        if (!object) {
            KS_LOG(KS_AI, KS_WARN, "scenario " << where << ": no AI object of type '" << type << "'; entry skipped");
            continue;
        }
        if (object->isMarkedForRemoval())
            KS_LOG(KS_AI, KS_WARN, "scenario " << where << ": '" << object->getName()
                                               << "' has no usable flight plan; entry skipped");
        // The shared pointer keeps the object alive until this scenario is destroyed, so the
        // destructor can mark it even if the manager has let go of it by then.
        _objects.push_back(object);
    }
    // Runs after all entries are built, so the load script can find the scenario's objects.
    if (const KSPropertyNode* ember = element->getNode("ember")) {
        // Copied now because the element belongs to a property tree that loadScenario releases
        // once it returns. It is kept even when there is no load script.
        _unloadScript = ember->getStringValue("unload", "");
        runScript(moduleName(), ember->getStringValue("load", ""));
    }
}

// The order matters: the objects are marked first, so the unload script runs with them already on
// their way out, and the module is deleted last, after the script that uses its name. Without a
// script system only the marking happens.
AVAIScenario::~AVAIScenario()
{
    for (const KSSharedPtr<AVAIBase>& object : _objects)
        object->markForRemoval(true);
    if (AVEmberSys* sys = scripts()) {
        runScript(moduleName(), _unloadScript);
        sys->deleteModule(moduleName().c_str());
    }
}

// A file named on the command line registers in the global tree as the folders' files do.
namespace {
// Runs during static initialization. The lambda asks for globalRoot() when a file is registered,
// not here, so the tree need not exist yet.
const bool commandLineHookInstalled = [] {
    avScenarioFileRegistrar() = [](const KSPath& path) {
        return AVAIScenarios::registerScenarioFile(globalRoot(), path);
    };
    return true;
}();
} // namespace

// ---- Registration ---

namespace {

// Reads what registration records of a scenario file into a small property tree shaped as
// the file: per "scenario" its "name" and "description", and per "entry" the keys the
// carrier list takes. The rest of the file is parsed but not kept.
class RegistrationReader : public XMLVisitor
{
public:
    // Thrown to give up the short reading. It has no base class, so the handlers for ks_exception
    // and std::string do not take it for a malformed file.
    struct ReadWhole {};

    explicit RegistrationReader(KSPropertyNode* root) : _root(root) {}

    // Pushes exactly one item per element, null for a dropped one, so that endElement can pop
    // without looking. Everything below a dropped element is dropped too, since its parent is
    // null.
    void startElement(const char* name, const XMLAttributes& atts) override
    {
        // Most elements carry no attribute: one count then saves the three look-ups.
        if (atts.size() != 0 && (atts.hasAttribute("include") || atts.hasAttribute("n") || atts.hasAttribute("alias")))
            throw ReadWhole{};
        KSPropertyNode* parent = _open.empty() ? nullptr : _open.back();
        KSPropertyNode* node = nullptr;
        if (_open.empty()) {
            if (std::strcmp(name, "PropertyList") != 0)
                throw ks_io_exception(std::string("Root element name is ") + name + "; expected PropertyList",
                                      ks_location(getPath(), getLine(), getColumn()), "AIScenarios");
            node = _root;
        } else if (parent && kept(_open.size(), parent->getNameString(), name)) {
            // The reader alone makes the file's nodes, in order: a name's indices are 0 … n-1,
            // so its first free index is the one past its highest. A long list (a scenario's
            // entries; lists this long keep an index of their children) finds that from the
            // free index it remembers, where the highest would be looked for among all the
            // children for each entry.
            const bool longList = parent->nChildren() > 64;
            // With 64 children or fewer the last argument is true and the node is appended past
            // the highest index; from the 65th child on it is false and the first free index is
            // taken. Both give the same index here.
            node = parent->addChild(name, 0, !longList);
        }
        _open.push_back(node);
        _text.clear();
    }
    void data(const char* s, int length) override
    {
        // Only a node without children takes its text: an entry's blanks between its keys,
        // most of a file's texts, are not kept once its first key is.
        if (!_open.empty() && _open.back() && _open.back()->nChildren() == 0)
            _text.append(s, static_cast<size_t>(length));
    }
    void endElement(const char*) override
    {
        // The element's own node, or null if it was dropped. Only a kept leaf below the root gets
        // a value; a node that has children stays a pure container.
        KSPropertyNode* node = _open.back();
        _open.pop_back();
        if (node && node != _root && node->nChildren() == 0)
            node->setStringValue(_text);
        _text.clear();
    }

private:
    // `depth` counts the open elements above this one, the root's included.
    static bool kept(size_t depth, const std::string& parent, const char* name)
    {
        // The depth is the stack size before the push. For
        // PropertyList/scenario/entry/parking-pos/name, "scenario" is tested at depth 1, "entry"
        // at 2, "parking-pos" at 3 and the last "name" at 4. A key that registration newly needs
        // must be added here, or it will be missing from files read the short way.
        const std::string_view n(name);
        switch (depth) {
        case 1:
            return n == "scenario";
        case 2:
            return n == "name" || n == "description" || n == "entry";
        case 3:
            return parent == "entry"
                   && (n == "type" || n == "name" || n == "pennant-number" || n == "longitude" || n == "latitude"
                       || n == "description" || n == "parking-pos");
        case 4:
            return parent == "parking-pos" && n == "name";
        default:
            return false;
        }
    }

    // Not owned: the caller holds the tree for as long as the reader works. The pointers in the
    // stack below lead into that same tree.
    KSPropertyNode* _root;
    std::vector<KSPropertyNode*> _open;
    std::string _text;
};

} // namespace----------------------------------------------------------------------

// The order decides between files with equal ids, because loading takes the first matching record.
// If both "AI" and the user's "Scenarios" hold demo.xml, the one in "AI" is loaded.
std::vector<KSPath> AVAIScenarios::searchFolders()
{
    std::vector<KSPath> folders;
    if (!theGlobalState)
        return folders;
    folders.push_back(theGlobalState->getDataRoot() / "AI");
    folders.push_back(theGlobalState->getHomeDir() / "Scenarios");
    KSPropertyNode* root = globalRoot();
    const std::string aircraftDir = root ? root->getStringValue("/sim/aircraft-dir", "") : std::string();
    if (!aircraftDir.empty())
        folders.push_back(KSPath(aircraftDir) / "Scenarios");
    if (const auto& addons = aerovane::addons::AddonManager::instance())
        for (const auto& addon : addons->registeredAddons())
            folders.push_back(addon->getBasePath() / "Scenarios");
    return folders;
}

void AVAIScenarios::registerScenarios(KSPropertyNode* root)
{
    // The flag guards only calls without a root. Records are appended, so passing the same root
    // twice lists every file twice.
    if (!root) {
        if (registeredOnce)
            return;
        registeredOnce = true;
        root = globalRoot();
    }
    if (!root)
        return;
    // Created up front, so the list exists even when no folder holds a scenario.
    root->getNode("/sim/ai/scenarios", true);
    for (const KSPath& folder : searchFolders()) {
        const keelson::Dir dir(folder);
        if (!dir.exists())
            continue;
        for (const KSPath& file : dir.children(keelson::Dir::FilterFiles, "*.xml"))
            if (file.isFile())
                registerScenarioFile(root, file);
    }
}

// Clears the flag only; records already in the tree stay there.
void AVAIScenarios::forgetRegistration() { registeredOnce = false; }

// Also returns null, without a warning, for a missing path and for a file that reads well but has
// no "scenario" element.
KSPropertyNode_ptr AVAIScenarios::registerScenarioFile(KSPropertyNode* root, const KSPath& path)
{
    if (!root || !path.exists())
        return {};
    KSPropertyNode_ptr last;
    try {
        KSPropertyNode_ptr file = new KSPropertyNode;
        // Only the few keys a record shows are kept; a file that includes others or sets
        // indices and aliases is read whole, as its loading will read it.
        try {
            RegistrationReader reader(file.get());
            readXML(path, reader);
        } catch (const RegistrationReader::ReadWhole&) {
            // A new tree replaces the half-filled one; otherwise the nodes made before the reader
            // gave up would appear twice.
            file = new KSPropertyNode;
            readProperties(path, file.get());
        }
        KSPropertyNode* list = root->getNode("/sim/ai/scenarios", true);
        for (int i = 0; i < file->nChildren(); ++i) {
            const KSPropertyNode* element = file->getChild(i);
            if (element->getNameString() != "scenario")
                continue;
            if (!element->getNode("name") || !element->getNode("description"))
                KS_LOG(KS_AI, KS_DEV_WARN, "Scenario is missing name/description:" << path);
            // All "scenario" elements of a file share this id and path, so two elements give two
            // records that differ only in what the elements hold.
            const std::string id = path.fileBase();
            KSPropertyNode* record = list->addChild("scenario", 0, true);
            record->setStringValue("id", id);
            record->setStringValue("path", path.utf8Str());
            record->setStringValue("name", element->getStringValue("name", id.c_str()));
            // Left unset when missing, whereas a missing name falls back to the id.
            if ((element->getNode("description") != nullptr))
                record->setStringValue("description", element->getStringValue("description"));
            AVAICarrier::extractCarriersFromScenario(element, record);
            last = record;
        }
    } catch (const ks_exception& e) {
        KS_LOG(KS_AI, KS_WARN, "Skipping malformed scenario file:" << path << " (" << e.getFormattedMessage() << ")");
        return {};
    } catch (const std::string& e) {
        KS_LOG(KS_AI, KS_WARN, "Skipping malformed scenario file:" << path << " (" << e << ")");
        return {};
    }
    return last;
}

// Reads the file from disk again on each call, in full, as the records lack most of an entry's
// keys. Only the first record with the id is tried: if its file fails, a later one with the same
// id is not used instead.
KSPropertyNode_ptr AVAIScenarios::loadScenarioFile(const std::string& id)
{
    KSPropertyNode* root = globalRoot();
    KSPropertyNode* list = root ? root->getNode("/sim/ai/scenarios") : nullptr;
    if (!list)
        return {};
    for (int i = 0; i < list->nChildren(); ++i) {
        const KSPropertyNode* record = list->getChild(i);
        if (record->getNameString() != "scenario" || record->getStringValue("id", "") != id)
            continue;
        const KSPath path(record->getStringValue("path", ""));
        KSPropertyNode_ptr file = new KSPropertyNode;
        try {
            readProperties(path, file.get());
        } catch (const ks_exception& e) {
            // Registered once, it may since have been changed or removed.
            KS_LOG(KS_AI, KS_WARN, "scenario '" << id << "' no longer reads: " << path << " ("
                                                << e.getFormattedMessage() << "); not loaded");
            return {};
        } catch (const std::string& e) {
            KS_LOG(KS_AI, KS_WARN, "scenario '" << id << "' no longer reads: " << path << " (" << e << "); not loaded");
            return {};
        }
        return file;
    }
    return {};
}

// ---- Loading and unloading ------------------------------------------------------------------

AVAIScenarios::~AVAIScenarios()
{
    // The commands are bound to this object, so they go before anything they could reach is torn
    // down.
    removeCommands();
    _scenarios.clear();
}

void AVAIScenarios::addCommands()
{
    KSCommandMgr* mgr = commands();
    // The flag makes a repeated call harmless and tells removeCommands whether there is anything
    // to remove.
    if (!mgr || _commandsAdded)
        return;
    try {
        mgr->addCommand("load-scenario", this, &AVAIScenarios::loadCommand);
        mgr->addCommand("unload-scenario", this, &AVAIScenarios::unloadCommand);
        _commandsAdded = true;
    } catch (const ks_exception& e) {
        KS_LOG(KS_AI, KS_ALERT, "AIManager: " << e.getFormattedMessage());
    }
}

void AVAIScenarios::removeCommands()
{
    KSCommandMgr* mgr = commands();
    if (!mgr || !_commandsAdded)
        return;
    mgr->removeCommand("load-scenario");
    mgr->removeCommand("unload-scenario");
    _commandsAdded = false;
}

const AVAIScenario* AVAIScenarios::find(const std::string& name) const
{
    auto it = _scenarios.find(name);
    return it == _scenarios.end() ? nullptr : it->second.get();
}

// Does not touch the "scenario" nodes under "/sim/ai"; loadCommand adds one after success, and at
// startup they are there already.
bool AVAIScenarios::loadScenario(const std::string& name)
{
    KSPropertyNode_ptr file = loadScenarioFile(name);
    if (!file)
        return false;
    const KSPropertyNode* element = file->getChild("scenario", 0);
    if (!element)
        return false;
    KSPropertyNode* root = globalRoot();
    // Serves only the warnings about entries. The name stands in until the record's path is found.
    std::string path = name;
    if (KSPropertyNode* list = root ? root->getNode("/sim/ai/scenarios") : nullptr)
        for (int i = 0; i < list->nChildren(); ++i)
            if (list->getChild(i)->getStringValue("id", "") == name) {
                path = list->getChild(i)->getStringValue("path", "");
                break;
            }
    // Expects a name that is not loaded, which both callers here check with isLoaded. The new
    // scenario is built before an old one under the same key is destroyed, and the old destructor
    // would then delete the module they share by name.
    _scenarios[name] = std::make_unique<AVAIScenario>(_manager, name, element, path);
    return true;
}

bool AVAIScenarios::unloadScenario(const std::string& name)
{
    auto it = _scenarios.find(name);
    if (it == _scenarios.end()) {
        KS_LOG(KS_AI, KS_WARN, "unload scenario: not found:" << name);
        return false;
    }
    // The name leaves the startup list before the erase below, so the unload script already sees
    // it gone. Only the first match is removed, and the loop ends there because the removal
    // changes the children it walks.
    if (KSPropertyNode* ai = globalRoot() ? globalRoot()->getNode("/sim/ai") : nullptr)
        for (int i = 0; i < ai->nChildren(); ++i) {
            KSPropertyNode* child = ai->getChild(i);
            if (child->getNameString() == "scenario" && child->getStringValue() == name) {
                ai->removeChild(child);
                break;
            }
        }
    _scenarios.erase(it);
    return true;
}

void AVAIScenarios::unloadAllScenarios()
{
    // Here the unload scripts run first, while the names are still listed under "/sim/ai".
    _scenarios.clear();
    if (KSPropertyNode* ai = globalRoot() ? globalRoot()->getNode("/sim/ai") : nullptr)
        ai->removeChildren("scenario");
}

void AVAIScenarios::loadStartupScenarios()
{
    KSPropertyNode* ai = globalRoot() ? globalRoot()->getNode("/sim/ai") : nullptr;
    if (!ai)
        return;
    for (const KSPropertyNode_ptr& child : ai->getChildren("scenario")) {
        const std::string name = child->getStringValue();
        if (name.empty())
            continue;
        // Catches a name listed twice: with two "demo" nodes the first loads and the second is
        // only logged.
        if (isLoaded(name)) {
            KS_LOG(KS_AI, KS_DEV_WARN, "won't load scenario '" << name << "' twice");
            continue;
        }
        KS_LOG(KS_AI, KS_INFO, "loading scenario '" << name << "'");
        loadScenario(name);
    }
}

bool AVAIScenarios::loadCommand(const KSPropertyNode* args, KSPropertyNode*)
{
    const std::string name = args ? args->getStringValue("name", "") : std::string();
    // With "load-property" the command works as a switch. If the named property is true it goes on
    // to load; if it is false, missing or its path is bad, the scenario is unloaded and that
    // result is returned. Without the argument it simply loads.
    if (args && (args->getNode("load-property") != nullptr)) {
        KSPropertyNode* root = globalRoot();
        const std::string path = args->getStringValue("load-property", "");
        bool load = false;
        try {
            load = root && root->getBoolValue(path, false);
        } catch (const std::string& e) {
            KS_LOG(KS_AI, KS_WARN, "load-scenario: bad load-property '" << path << "': " << e);
        }
        if (!load)
            return unloadScenario(name);
    }
    if (isLoaded(name)) {
        KS_LOG(KS_AI, KS_WARN, "scenario '" << name << "' already loaded");
        return false;
    }
    const bool ok = loadScenario(name);
    // Recorded only after success, so a name that failed to load is not added to the list.
    if (ok)
        if (KSPropertyNode* ai = globalRoot() ? globalRoot()->getNode("/sim/ai", true) : nullptr)
            ai->addChild("scenario", 0, true)->setStringValue(name);
    return ok;
}

bool AVAIScenarios::unloadCommand(const KSPropertyNode* args, KSPropertyNode*)
{
    return unloadScenario(args ? args->getStringValue("name", "") : std::string());
}
