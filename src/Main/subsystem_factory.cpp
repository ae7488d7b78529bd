#include "src/Main/subsystem_factory.hpp"

#include "src/Main/interpolator.hpp"
#include "src/Main/logger.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/properties.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/subsystem_placeholders.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/property_interpolation_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <functional>

namespace {

struct FactoryEntry {
    const char* name;
    const char* className;       // the class the name stands for
    KSSubsystem* (*make)();      // null: made as a placeholder of className
};

template <class T>
KSSubsystem* make()
{
    return new T;
}

// In this order; later code replaces a null `make` by its class.
const FactoryEntry kFactory[] = {
    {"sound", "AVSoundManager", nullptr},
    {"prop-interpolator", "AVInterpolator", make<AVInterpolator>},
    {"properties", "AVProperties", make<AVProperties>},
    {"http", "AVHTTPClient", nullptr},
    {"flight", "FDMShell", nullptr},
    {"environment", "AVEnvironmentMgr", nullptr},
    {"ephemeris", "Ephemeris", nullptr},
    {"systems", "AVSystemMgr", nullptr},
    {"instrumentation", "AVInstrumentMgr", nullptr},
    {"hud", "HUD", nullptr},
    {"cockpit-displays", "aerovane::CockpitDisplayManager", nullptr},
    {"route-manager", "AVRouteMgr", nullptr},
    {"io", "AVIO", nullptr},
    {"logger", "AVLogger", make<AVLogger>},
    {"gui", "NewGUI", nullptr},
    {"Canvas", "CanvasMgr", nullptr},
    {"CanvasGUI", "GUIMgr", nullptr},
    {"ATC", "AVATCManager", nullptr},
    {"mp", "AVMultiplayMgr", nullptr},
    {"ai-model", "AVAIManager", make<AVAIManager>},
    {"submodel-mgr", "AVSubmodelMgr", nullptr},
    {"traffic-manager", "AVTrafficManager", nullptr},
    {"controls", "AVControls", nullptr},
    {"input", "AVInput", nullptr},
    {"replay", "AVReplay", nullptr},
    {"history", "AVFlightHistory", nullptr},
    {"voice", "AVVoiceMgr", nullptr},
    {"avcom", "AVCom", nullptr},
    {"swift", "SwiftConnection", nullptr},
    {"tides", "AVTide", nullptr},
    {"lighting", "AVLight", nullptr},
    {"aircraft-model", "AVAircraftModel", nullptr},
    {"model-manager", "AVModelMgr", nullptr},
    {"view-manager", "AVViewMgr", nullptr},
};

constexpr const char* kGroupNames[] = {"init", "general", "fdm", "post-fdm", "display", "sound"};

void alert(const std::string& text) { KS_LOG(KS_GENERAL, KS_ALERT, text); }

KSSubsystemMgr* manager() { return theGlobalState ? theGlobalState->getSubsystemMgr() : nullptr; }

std::string childText(const KSPropertyNode* arg, const char* name)
{
    return arg ? arg->getStringValue(name, "") : std::string();
}

bool do_add_subsystem(const KSPropertyNode* arg, bool creating)
{
    const std::string type = childText(arg, "subsystem");
    std::string name = childText(arg, "name");
    if (name.empty())
        name = type;
    KSSubsystemMgr* mgr = manager();
    KSSubsystem* existing = mgr && !name.empty() ? mgr->get_subsystem(name) : nullptr;
    if (!creating)
        return existing != nullptr;
    if (!mgr)
        return false;

    if (type.empty()) {
        alert("do_add_subsystem: no subsystem/name supplied");
        return false;
    }
    if (existing) {
        alert("do_add_subsystem: duplicate subsystem name:" + name);
        return false;
    }
    const std::string groupName = childText(arg, "group");
    const int group = groupName.empty() ? KSSubsystemMgr::GENERAL : avSubsystemGroupFromName(groupName);

    KSSharedPtr<KSSubsystem> subsystem;
    try {
        subsystem = avCreateSubsystemByName(type);
    } catch (const ks_throwable& e) {
        alert("subsystem creation failed:" + name + ":" + e.getFormattedMessage());
        return false;
    }
    if (arg->getBoolValue("do-bind-init", false)) {
        subsystem->bind();
        subsystem->init();
    }
    mgr->add(name, subsystem, static_cast<KSSubsystemMgr::GroupType>(group),
             arg->getDoubleValue("min-time-sec", 0.0));
    return true;
}

bool addSubsystemCommand(const KSPropertyNode* arg, KSPropertyNode*) { return do_add_subsystem(arg, true); }
bool subsystemRunningCommand(const KSPropertyNode* arg, KSPropertyNode*) { return do_add_subsystem(arg, false); }

bool do_remove_subsystem(const KSPropertyNode* arg, KSPropertyNode*)
{
    const std::string name = childText(arg, "subsystem");
    KSSubsystemMgr* mgr = manager();
    KSSubsystem* subsystem = mgr && !name.empty() ? mgr->get_subsystem(name) : nullptr;
    if (!subsystem) {
        alert("do_remove_subsystem: unknown subsytem:" + name);
        return false;
    }
    // The manager's removal shuts the subsystem down and unbinds it as far as its group
    // had brought it, telling the delegates; doing so here as well would run both twice.
    mgr->remove(name);
    return true;
}

// Runs `step` on each child "subsystem" in index order; false when one is not found.
bool forEachNamed(const KSPropertyNode* arg, const std::function<void(KSSubsystem*)>& step)
{
    if (!arg)
        return true;
    PropertyList names = arg->getChildren("subsystem");
    std::stable_sort(names.begin(), names.end(),
                     [](const KSPropertyNode_ptr& a, const KSPropertyNode_ptr& b) { return a->getIndex() < b->getIndex(); });
    KSSubsystemMgr* mgr = manager();
    bool ok = true;
    for (const KSPropertyNode_ptr& child : names) {
        const std::string name = child->getStringValue();
        KSSubsystem* subsystem = mgr && !name.empty() ? mgr->get_subsystem(name) : nullptr;
        if (!subsystem) {
            alert("Subsystem " + name + " not found");
            ok = false;
            continue;
        }
        step(subsystem);
    }
    return ok;
}

bool do_reinit(const KSPropertyNode* arg, KSPropertyNode*)
{
    bool ok = true;
    if (!arg || arg->getChildren("subsystem").empty()) {
        if (KSSubsystemMgr* mgr = manager())
            mgr->reinit();
    } else {
        ok = forEachNamed(arg, [](KSSubsystem* s) { s->reinit(); });
    }
    if (theGlobalState && theGlobalState->getEventManager())
        theGlobalState->getEventManager()->reinit();
    return ok;
}

bool do_suspend(const KSPropertyNode* arg, KSPropertyNode*)
{
    return forEachNamed(arg, [](KSSubsystem* s) { s->suspend(); });
}

bool do_resume(const KSPropertyNode* arg, KSPropertyNode*)
{
    return forEachNamed(arg, [](KSSubsystem* s) { s->resume(); });
}

} // namespace

KSSharedPtr<KSSubsystem> avCreateSubsystemByName(const std::string& name)
{
    // Subsystems of their own libraries enter the registry from there; a table name with
    // neither code here nor a registration is a placeholder.
    for (const FactoryEntry& entry : kFactory) {
        if (name != entry.name)
            continue;
        if (entry.make)
            return KSSharedPtr<KSSubsystem>(entry.make());
        // A type whose library registered it (linked into the program) is made for real.
        if (KSSharedPtr<KSSubsystem> registered = KSSubsystemMgr::create(name))
            return registered;
        return KSSharedPtr<KSSubsystem>(new AVPlaceholderSubsystem(entry.className));
    }
    if (KSSharedPtr<KSSubsystem> registered = KSSubsystemMgr::create(name))
        return registered;
    throw ks_range_exception("unknown subsystem:" + name, "");
}

std::vector<std::string> avSubsystemFactoryNames()
{
    std::vector<std::string> names;
    for (const FactoryEntry& entry : kFactory)
        names.emplace_back(entry.name);
    return names;
}

int avSubsystemGroupFromName(const std::string& name)
{
    for (int i = 0; i < int(std::size(kGroupNames)); ++i)
        if (name == kGroupNames[i])
            return i;
    alert("unrecognized subsystem group:" + name);
    return KSSubsystemMgr::GENERAL;
}

void avRegisterSubsystemCommands()
{
    struct Entry {
        const char* name;
        KSCommandMgr::command_t handler;
    };
    static const Entry commands[] = {
        {"add-subsystem", addSubsystemCommand}, {"remove-subsystem", do_remove_subsystem},
        {"subsystem-running", subsystemRunningCommand}, {"reinit", do_reinit},
        {"suspend", do_suspend}, {"resume", do_resume},
    };
    KSCommandMgr* mgr = KSCommandMgr::instance();
    for (const Entry& c : commands)
        mgr->addCommandObject(c.name, std::make_unique<KSCommandMgr::FunctionCommand>(c.handler));
}
