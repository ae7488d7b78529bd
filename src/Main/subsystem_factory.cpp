/*
 * Turns names into subsystems through a fixed table and carries out the commands that act on the
 * running manager. A name is looked up in the table first, where its entry constructs the class
 * directly, asks the library registry or yields a placeholder; a name outside the table goes to
 * the registry and, failing that, raises an exception. The command handlers read their arguments
 * from a property node, fetch the manager from the global state on each call and report trouble as
 * an alert and a false result. The flag for unlinked libraries is the only state changed at run
 * time.
 */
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

// Where the subsystem of a name comes from.
enum class Source {
    Here,       // `make` below
    Library,    // its own library registers it (KSSubsystemMgr::Registrant)
    NotWritten, // no code yet: made as a placeholder of className
};

// The names are bare pointers and must outlive the table, which string literals do. `make` is null
// in library entries, so it may be called only after `source` has been found to be Here.
struct FactoryEntry {
    const char* name;
    const char* className; // the class the name stands for
    Source source;
    KSSubsystem* (*make)(); // for Source::Here
};

// Each T gives a plain function of one common signature, which is what lets different classes
// share the table's `make` column. The raw pointer has no owner yet; avCreateSubsystemByName wraps
// it at once.
template <class T>
KSSubsystem* make()
{
    return new T;
}

constexpr Source kLibrary = Source::Library;
constexpr Source kNotWritten = Source::NotWritten;

// Sets the source and the maker together, so an entry marked Here cannot be left without a
// function to call.
template <class T>
constexpr FactoryEntry here(const char* name, const char* className)
{
    return {name, className, Source::Here, make<T>};
}

// In this order. A type whose code arrives moves from kNotWritten to kLibrary (registered
// from its own library) or to here<T> (code of this folder).
const FactoryEntry kFactory[] = {
    {"sound", "AVSoundManager", kLibrary, nullptr},
    here<AVInterpolator>("prop-interpolator", "AVInterpolator"),
    here<AVProperties>("properties", "AVProperties"),
    {"http", "AVHTTPClient", kLibrary, nullptr},
    {"flight", "FDMShell", kLibrary, nullptr},
    {"environment", "AVEnvironmentMgr", kLibrary, nullptr},
    {"ephemeris", "Ephemeris", kLibrary, nullptr},
    {"systems", "AVSystemMgr", kLibrary, nullptr},
    {"instrumentation", "AVInstrumentMgr", kLibrary, nullptr},
    {"hud", "HUD", kLibrary, nullptr},
    {"cockpit-displays", "aerovane::CockpitDisplayManager", kLibrary, nullptr},
    {"route-manager", "AVRouteMgr", kLibrary, nullptr},
    {"io", "AVIO", kLibrary, nullptr},
    here<AVLogger>("logger", "AVLogger"),
    {"gui", "NewGUI", kLibrary, nullptr},
    {"Canvas", "CanvasMgr", kLibrary, nullptr},
    {"CanvasGUI", "GUIMgr", kLibrary, nullptr},
    {"ATC", "AVATCManager", kLibrary, nullptr},
    {"mp", "AVMultiplayMgr", kLibrary, nullptr},
    {"ai-model", "AVAIManager", kLibrary, nullptr},
    {"submodel-mgr", "AVSubmodelMgr", kLibrary, nullptr},
    {"traffic-manager", "AVTrafficManager", kLibrary, nullptr},
    {"controls", "AVControls", kLibrary, nullptr},
    {"input", "AVInput", kLibrary, nullptr},
    {"replay", "AVReplay", kLibrary, nullptr},
    {"history", "AVFlightHistory", kLibrary, nullptr},
    {"voice", "AVVoiceMgr", kLibrary, nullptr},
    {"avcom", "AVCom", kLibrary, nullptr},
    {"swift", "SwiftConnection", kLibrary, nullptr},
    {"tides", "AVTide", kLibrary, nullptr},
    {"lighting", "AVLight", kLibrary, nullptr},
    {"aircraft-model", "AVAircraftModel", kLibrary, nullptr},
    {"model-manager", "AVModelMgr", kLibrary, nullptr},
    {"view-manager", "AVViewMgr", kLibrary, nullptr},
};

// Read only at the moment a library's maker turns out to be missing, so changing it has no effect
// on subsystems already made.
bool unlinkedAllowed = false;

// The position of a name is its result: avSubsystemGroupFromName returns the index and
// do_add_subsystem casts it to KSSubsystemMgr::GroupType. The order therefore has to stay that of
// the enumeration.
constexpr const char* kGroupNames[] = {"init", "general", "fdm", "post-fdm", "display", "sound"};

void alert(const std::string& text) { KS_LOG(KS_GENERAL, KS_ALERT, text); }

// Null while there is no global state, so callers test the result before using it.
KSSubsystemMgr* manager() { return theGlobalState ? theGlobalState->getSubsystemMgr() : nullptr; }

// A missing argument node and a missing child both give an empty string, which leaves the handlers
// one case to test.
std::string childText(const KSPropertyNode* arg, const char* name)
{
    return arg ? arg->getStringValue(name, "") : std::string();
}

// Serves both adding and querying, so that the two derive the name in the same way: type "io"
// without a name is looked up as "io", with the name "io2" as "io2".
bool do_add_subsystem(const KSPropertyNode* arg, bool creating)
{
    const std::string type = childText(arg, "subsystem");
    std::string name = childText(arg, "name");
    if (name.empty())
        name = type;
    KSSubsystemMgr* mgr = manager();
    KSSubsystem* existing = mgr && !name.empty() ? mgr->get_subsystem(name) : nullptr;
    // A query ends here, before the checks below, so a missing manager or an empty name simply
    // counts as not running and raises no alert.
    if (!creating)
        return existing != nullptr;
    if (!mgr)
        return false;

    // The type is required even when a name was given, because the factory works from the type. A
    // null `arg` also ends here, its type being empty, and the later uses of `arg` without a test
    // rely on that.
    if (type.empty()) {
        alert("do_add_subsystem: no subsystem/name supplied");
        return false;
    }
    // Tested before anything is constructed, so a duplicate costs no object and leaves the
    // existing subsystem alone.
    if (existing) {
        alert("do_add_subsystem: duplicate subsystem name:" + name);
        return false;
    }
    // No group means general without a word; an unrecognised one also ends in general, but with an
    // alert.
    const std::string groupName = childText(arg, "group");
    const int group = groupName.empty() ? KSSubsystemMgr::GENERAL : avSubsystemGroupFromName(groupName);

    KSSharedPtr<KSSubsystem> subsystem;
    // A ks_throwable from the factory becomes an alert and a false result, so a bad name in a
    // command does not end the run.
    try {
        subsystem = avCreateSubsystemByName(type);
    } catch (const ks_throwable& e) {
        alert("subsystem creation failed:" + name + ":" + e.getFormattedMessage());
        return false;
    }
    // When asked for, bind and then init run before the manager receives the object; otherwise it
    // is added just as it was constructed.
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

// An empty name, an absent manager and a name the manager does not know all end in the same alert.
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
    // No argument counts as success with nothing done. do_reinit deals with that case itself and
    // never gets here with a null node.
    if (!arg)
        return true;
    PropertyList names = arg->getChildren("subsystem");
    // Puts the steps in index order whatever order the children come in: subsystem[2] listed
    // before subsystem[0] is still handled after it.
    std::stable_sort(names.begin(), names.end(),
                     [](const KSPropertyNode_ptr& a, const KSPropertyNode_ptr& b) { return a->getIndex() < b->getIndex(); });
    KSSubsystemMgr* mgr = manager();
    bool ok = true;
    for (const KSPropertyNode_ptr& child : names) {
        const std::string name = child->getStringValue();
        KSSubsystem* subsystem = mgr && !name.empty() ? mgr->get_subsystem(name) : nullptr;
        // A name that is not found does not stop the rest: for a, missing, b the step runs on a
        // and b, and the result is false.
        if (!subsystem) {
            alert("Subsystem " + name + " not found");
            ok = false;
            continue;
        }
        step(subsystem);
    }
    return ok;
}

// Without names the whole manager is re-initialised; with names, just those subsystems are.
bool do_reinit(const KSPropertyNode* arg, KSPropertyNode*)
{
    bool ok = true;
    if (!arg || arg->getChildren("subsystem").empty()) {
        if (KSSubsystemMgr* mgr = manager())
            mgr->reinit();
    } else {
        ok = forEachNamed(arg, [](KSSubsystem* s) { s->reinit(); });
    }
    // Runs in both cases, and also when some of the names were not found.
    if (theGlobalState && theGlobalState->getEventManager())
        theGlobalState->getEventManager()->reinit();
    return ok;
}

// Unlike do_reinit, a call without names touches nothing rather than everything.
bool do_suspend(const KSPropertyNode* arg, KSPropertyNode*)
{
    return forEachNamed(arg, [](KSSubsystem* s) { s->suspend(); });
}

bool do_resume(const KSPropertyNode* arg, KSPropertyNode*)
{
    return forEachNamed(arg, [](KSSubsystem* s) { s->resume(); });
}

} // namespace

void avAllowUnlinkedSubsystems(bool allow) { unlinkedAllowed = allow; }

void avRefuseUnlinkedSubsystem(const std::string& name, const std::string& className)
{
    if (!unlinkedAllowed) {
        KS_LOG(KS_GENERAL, KS_ALERT, "subsystem " << name << ": its maker (" << className
               << ") is not linked into this program");
        throw ks_exception("no maker linked for subsystem:" + name, "");
    }
    KS_LOG(KS_GENERAL, KS_WARN, "subsystem " << name << ": its maker (" << className
           << ") is not linked; a stand-in takes its place");
}

KSSharedPtr<KSSubsystem> avCreateRegisteredSubsystem(const std::string& name, const std::string& className)
{
    // An empty pointer from the registry is taken to mean that the library is not linked.
    if (KSSharedPtr<KSSubsystem> registered = KSSubsystemMgr::create(name))
        return registered;
    avRefuseUnlinkedSubsystem(name, className);
    return KSSharedPtr<KSSubsystem>(new AVPlaceholderSubsystem(className));
}

KSSharedPtr<KSSubsystem> avCreateSubsystemByName(const std::string& name)
{
    for (const FactoryEntry& entry : kFactory) {
        if (name != entry.name)
            continue;
        switch (entry.source) {
        case Source::Here: return KSSharedPtr<KSSubsystem>(entry.make());
        case Source::Library: return avCreateRegisteredSubsystem(name, entry.className);
        case Source::NotWritten:
            // This case does not consult unlinkedAllowed: a table entry marked as not written
            // gives a placeholder in every program, with an information line instead of a warning.
            KS_LOG(KS_GENERAL, KS_INFO, "subsystem " << name << ": no " << entry.className
                   << " in this build yet; a placeholder stands in");
            return KSSharedPtr<KSSubsystem>(new AVPlaceholderSubsystem(entry.className));
        }
    }
    // Subsystems of their own libraries outside the table enter the registry from there.
    if (KSSharedPtr<KSSubsystem> registered = KSSubsystemMgr::create(name))
        return registered;
    throw ks_range_exception("unknown subsystem:" + name, "");
}

// Lists the table alone, so a subsystem that can be made only through the registry does not appear
// here although avCreateSubsystemByName accepts it.
std::vector<std::string> avSubsystemFactoryNames()
{
    std::vector<std::string> names;
    for (const FactoryEntry& entry : kFactory)
        names.emplace_back(entry.name);
    return names;
}

int avSubsystemGroupFromName(const std::string& name)
{
    // "post-fdm" matches at index 3 and returns 3; "FDM" matches nothing, since case counts, and
    // falls through to the alert.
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
