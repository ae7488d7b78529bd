/*
 * Turns named commands with property-node arguments into calls on the subsystem manager and its
 * subsystems. Handlers fetch the manager when they run instead of keeping a pointer, and answer
 * true or false for success. The commands that take a list of names share forEachNamed(), and a
 * table ties each command name to its handler for registration.
 */
#include "keelson/structure/subsystem_commands.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <functional>

namespace keelson {

namespace {

KSSubsystemMgr* manager()
{
    return KSSubsystemMgr::getManager();
}

std::string text(const KSPropertyNode* arg, const char* child)
{
    // A null node reads as empty text, so callers need no test of their own before using this.
    return arg ? arg->getStringValue(child, "") : "";
}

bool do_add_subsystem(const KSPropertyNode* arg, KSPropertyNode*)
{
    KSSubsystemMgr* mgr = manager();
    if (!mgr)
        return false;
    std::string type = text(arg, "subsystem");
    std::string instance = text(arg, "instance");
    const auto dot = type.find('.');
    if (dot != std::string::npos) {
        if (!instance.empty()) {
            KS_LOG(KS_GENERAL, KS_WARN,
                   "Specified a composite subsystem name and an instance name, please do one or the other: "
                       << instance << " and " << type);
            return false;
        }
        // The instance is cut out first because the next line overwrites type: "radio.2" becomes
        // instance "2" and type "radio".
        instance = type.substr(dot + 1);
        type = type.substr(0, dot);
    }
    KSSharedPtr<KSSubsystem> subsystem =
        instance.empty() ? KSSubsystemMgr::create(type) : KSSubsystemMgr::createInstance(type, instance);
    if (!subsystem)
        return false;
    const std::string groupName = text(arg, "group");
    const KSSubsystemMgr::GroupType group =
        groupName.empty() ? KSSubsystemMgr::GENERAL : KSSubsystemMgr::groupFromName(groupName);
    const double minTime = arg ? arg->getDoubleValue("min-time-sec", 0.0) : 0.0;
    // Added under the identifier the new subsystem carries, not under the raw argument text.
    mgr->add(subsystem->subsystemId(), subsystem, group, minTime);
    return true;
}

bool do_remove_subsystem(const KSPropertyNode* arg, KSPropertyNode*)
{
    KSSubsystemMgr* mgr = manager();
    const std::string name = text(arg, "subsystem");
    // Looking the name up first makes an unknown one answer false instead of reaching remove().
    if (!mgr || !mgr->get_subsystem(name)) {
        KS_LOG(KS_GENERAL, KS_ALERT, "do_remove_subsystem: unknown subsytem:" << name);
        return false;
    }
    mgr->remove(name);
    return true;
}

bool do_subsystem_running(const KSPropertyNode* arg, KSPropertyNode*)
{
    KSSubsystemMgr* mgr = manager();
    // Answers whether the name is found; the suspended flag is not consulted here.
    return mgr && mgr->get_subsystem(text(arg, "name"));
}

// Applies `step` to each named subsystem in child order; false when one is missing.
bool forEachNamed(const KSPropertyNode* arg, const std::function<void(KSSubsystem*)>& step)
{
    KSSubsystemMgr* mgr = manager();
    // A missing name does not stop the rest: for a, x, b with x unknown, a and b get the step and
    // the answer is false. An empty list answers true, and without a manager each name counts as
    // missing.
    bool allFound = true;
    for (const auto& child : arg->getChildren("subsystem")) {
        const std::string name = child->getStringValue();
        KSSubsystem* s = mgr ? mgr->get_subsystem(name) : nullptr;
        if (!s) {
            KS_LOG(KS_GENERAL, KS_ALERT, "Subsystem " << name << " not found");
            allFound = false;
            continue;
        }
        step(s);
    }
    return allFound;
}

bool do_reinit(const KSPropertyNode* arg, KSPropertyNode*)
{
    // No names means the whole manager here, whereas suspend and resume then do nothing and answer
    // true.
    if (!arg || arg->getChildren("subsystem").empty()) {
        KS_LOG(KS_GENERAL, KS_INFO, "do_reinit: reinit-ing subsystem manager");
        KSSubsystemMgr* mgr = manager();
        if (!mgr)
            return false;
        mgr->reinit();
        return true;
    }
    return forEachNamed(arg, [](KSSubsystem* s) { s->reinit(); });
}

bool do_suspend(const KSPropertyNode* arg, KSPropertyNode*)
{
    // forEachNamed() reads through arg without testing it, so null must be caught before the call.
    if (!arg)
        return true;
    return forEachNamed(arg, [](KSSubsystem* s) { s->suspend(); });
}

bool do_resume(const KSPropertyNode* arg, KSPropertyNode*)
{
    if (!arg)
        return true;
    return forEachNamed(arg, [](KSSubsystem* s) { s->resume(); });
}

} // namespace

// The size is fixed: one entry too many does not compile, and one too few leaves a blank entry
// that the loop below would still register.
const SubsystemCommand subsystemCommands[6] = {
    {"add-subsystem", do_add_subsystem}, {"remove-subsystem", do_remove_subsystem},
    {"subsystem-running", do_subsystem_running}, {"reinit", do_reinit},
    {"suspend", do_suspend}, {"resume", do_resume},
};

void registerSubsystemCommands(KSCommandMgr& mgr)
{
    for (const auto& c : subsystemCommands)
        mgr.addCommand(c.name, c.handler);
}

} // namespace keelson
