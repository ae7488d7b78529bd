/*
 * Runs every life-cycle step by passing it to the six groups in turn, and finds members by name
 * through a cache in front of them. The first life-cycle calls walk the groups forwards; shutdown
 * and unbind walk them backwards. A name lookup stores its answer, found or not, so the cache is
 * right only while the groups clear it on each membership change. A separate process-wide counter
 * tells outside holders of pointers about such changes. The type registry stands apart from any
 * manager: it maps a name to a factory, and what it creates still has to be added to a group.
 */
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/structure/subsystem_membership.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <atomic>

namespace {

KSSubsystemMgr* g_processManager = nullptr;

// Starts at 0 and only grows, so a caller compares for equality with the value it stored beside
// its pointer.
std::atomic<uint64_t> g_membershipGeneration{0};

// Built on first use, so static registrations work whatever the order of initialisation.
std::vector<KSSubsystemMgr::Registration>& registry()
{
    static std::vector<KSSubsystemMgr::Registration> records;
    return records;
}

const char* const kGroupNames[KSSubsystemMgr::MAX_GROUPS] = {"init",     "general", "fdm",
                                                             "post-fdm", "display", "sound"};

} // namespace

// Relaxed order is enough because the number itself is the whole message: no other data is
// published through it, and subsystems change on the main thread.
uint64_t keelson::subsystemMembershipGeneration() { return g_membershipGeneration.load(std::memory_order_relaxed); }

void keelson::noteSubsystemMembershipChange() { g_membershipGeneration.fetch_add(1, std::memory_order_relaxed); }

KSSubsystemMgr::KSSubsystemMgr()
{
    // Each group needs its manager before any member joins, since it clears the manager's name
    // cache on membership changes.
    for (auto& g : _groups) {
        g = new KSSubsystemGroup;
        g->set_manager(this);
    }
    // A manager built while another is registered leaves that one in place, so getManager() keeps
    // its answer.
    if (!g_processManager)
        g_processManager = this;
}

KSSubsystemMgr::~KSSubsystemMgr()
{
    // Set before any group is emptied: clearing members can run code that looks subsystems up by
    // name, and from here on get_subsystem answers null instead of walking half-released groups or
    // returning a cached pointer.
    _destructorActive = true;
    for (auto& g : _groups) {
        KSSharedPtr<KSSubsystemGroup> group = std::move(g);
        // The members go while the group still has its manager, so the removal steps can be
        // reported to the delegates; the link is cut only afterwards.
        group->clearSubsystems();
        // Someone else may still hold the group: it must not reach a manager that is gone.
        group->set_manager(nullptr);
    }
    if (g_processManager == this)
        g_processManager = nullptr;
    // A manager made later at the same address must not pass for this one.
    keelson::noteSubsystemMembershipChange();
}

KSSubsystemMgr* KSSubsystemMgr::getManager(const std::string& id)
{
    // Only the default, empty id is accepted. The result is null while no manager is registered,
    // so callers have to check it.
    if (!id.empty())
        throw ks_exception("multiple subsystem instances not supported yet");
    return g_processManager;
}

// --- life cycle ------------------------------------------------------------------------------

void KSSubsystemMgr::init()
{
    for (auto& g : _groups)
        g->init();
}

int KSSubsystemMgr::incrementalInit()
{
    // The call in which the last group finishes still answers INIT_CONTINUE; the next one finds
    // _initPosition at 6 and answers INIT_DONE. A caller therefore loops until INIT_DONE and does
    // not count groups.
    if (_initPosition >= MAX_GROUPS)
        return INIT_DONE;
    // A group that is not finished keeps the position, so the next call continues with the same
    // group.
    if (_groups[_initPosition]->incrementalInit() == INIT_DONE)
        ++_initPosition;
    return INIT_CONTINUE;
}

void KSSubsystemMgr::postinit()
{
    for (auto& g : _groups)
        g->postinit();
}

void KSSubsystemMgr::reinit()
{
    for (auto& g : _groups)
        g->reinit();
}

void KSSubsystemMgr::shutdown()
{
    // Reverse of the init order, so a group shuts down before the groups that were initialised
    // ahead of it.
    for (int i = MAX_GROUPS - 1; i >= 0; --i)
        _groups[i]->shutdown();
    // Lets incrementalInit start again from the first group after a shutdown.
    _initPosition = 0;
}

void KSSubsystemMgr::bind()
{
    for (auto& g : _groups)
        g->bind();
}

void KSSubsystemMgr::unbind()
{
    for (int i = MAX_GROUPS - 1; i >= 0; --i)
        _groups[i]->unbind();
}

void KSSubsystemMgr::update(double dt)
{
    for (auto& g : _groups)
        g->update(dt);
    // One request gives one report per group update of this frame.
    subsystemTimingDumpRequested = false;
}

void KSSubsystemMgr::suspend()
{
    for (auto& g : _groups)
        g->suspend();
}

void KSSubsystemMgr::resume()
{
    for (auto& g : _groups)
        g->resume();
}

// --- membership ------------------------------------------------------------------------------

KSSubsystemGroup* KSSubsystemMgr::get_group(GroupType group)
{
    // An enum variable can hold a value cast from any integer, so both ends are checked: 5 gives
    // the sound group, 6 gives null.
    if (group < 0 || group >= MAX_GROUPS)
        return nullptr;
    return _groups[group].get();
}

void KSSubsystemMgr::add(const std::string& name, const KSSharedPtr<KSSubsystem>& subsystem,
                         GroupType group, double minTime)
{
    // Searches all groups, not just the target, because lookup by name takes no group. For a new
    // name this check may itself cache a miss, which the group has to clear when the member joins.
    if (get_subsystem(name))
        throw ks_exception("Duplicate add of subsystem: " + name);
    KSSubsystemGroup* target = get_group(group);
    if (!target)
        throw ks_exception("invalid subsystem group " + std::to_string(int(group)) +
                           " for subsystem " + name);
    KS_LOG(KS_GENERAL, KS_DEBUG, "Adding subsystem " << name);
    target->set_subsystem(name, subsystem, minTime);
}

KSSubsystem* KSSubsystemMgr::get_subsystem(const std::string& name)
{
    if (_destructorActive)
        return nullptr;
    // A hit may hold null, meaning the name was searched for and not found; it is returned without
    // walking the groups again.
    if (auto it = _subsystemNameCache.find(name); it != _subsystemNameCache.end())
        return it->second;
    for (auto& g : _groups) {
        if (KSSubsystem* s = g->get_subsystem(name)) {
            // A plain pointer that keeps nothing alive: it is valid only because the cache is
            // emptied when a member leaves or is replaced.
            _subsystemNameCache[name] = s;
            return s;
        }
    }
    // Callers ask for optional subsystems every frame (the airport dynamics of an ATIS text,
    // say): a name that is not there is kept too, until the next member joins. Names made up
    // at run time (a script's) are kept only up to a bound.
    constexpr std::size_t kMaxCachedMisses = 256;
    // Once 256 misses are stored, a further absent name is searched for in all groups on each
    // call, while names that are found are still cached without a bound.
    if (_cachedMisses < kMaxCachedMisses) {
        _subsystemNameCache.emplace(name, nullptr);
        ++_cachedMisses;
    }
    return nullptr;
}

KSSubsystem* KSSubsystemMgr::get_subsystem(const std::string& name, const std::string& instance)
{
    // Must build the same identifier as createInstance: name "radio" and instance "1" give
    // "radio.1" in both.
    return get_subsystem(name + "." + instance);
}

bool KSSubsystemMgr::remove(const std::string& name)
{
    // Done before the groups are touched, so a lookup made during the removal cannot be answered
    // from an entry cached earlier. The generation moves even when no group has the name, which
    // costs its users only a fresh lookup.
    forgetCachedNames();
    keelson::noteSubsystemMembershipChange();
    for (auto& g : _groups)
        if (g->remove_subsystem(name))
            return true;
    KS_LOG(KS_GENERAL, KS_WARN, "KSSubsystemMgr::remove: not found: " << name);
    return false;
}

// --- delegates -------------------------------------------------------------------------------

void KSSubsystemMgr::addDelegate(Delegate* d)
{
    // The pointer is not owned: a delegate has to be removed before it is destroyed. One added
    // twice is told twice, and removeDelegate takes out one entry per call.
    _delegates.push_back(d);
}

void KSSubsystemMgr::removeDelegate(Delegate* d)
{
    auto it = std::find(_delegates.begin(), _delegates.end(), d);
    if (it == _delegates.end()) {
        KS_LOG(KS_GENERAL, KS_DEV_ALERT, "removeDelegate: unknown delegate");
        return;
    }
    _delegates.erase(it);
}

void KSSubsystemMgr::notifyWillChange(KSSubsystem* subsystem, int state)
{
    // By index: a delegate may add or remove delegates while it is told.
    for (size_t i = 0; i < _delegates.size(); ++i)
        _delegates[i]->willChange(subsystem, state);
}

void KSSubsystemMgr::notifyDidChange(KSSubsystem* subsystem, int state)
{
    for (size_t i = 0; i < _delegates.size(); ++i)
        _delegates[i]->didChange(subsystem, state);
}

std::string KSSubsystemMgr::nameForState(int state)
{
    static const char* const names[] = {"invalid", "add",     "bind",   "init",
                                        "post-init", "reinit", "suspend", "resume",
                                        "shutdown",  "unbind", "remove"};
    if (state < State_Invalid || state > State_Remove)
        return {};
    // The codes start one below zero, hence the shift: state 9 reads index 10, "remove". The table
    // has to keep the order of the state codes.
    return names[state + 1];
}

KSSubsystemMgr::GroupType KSSubsystemMgr::groupFromName(const std::string& name)
{
    // The match is exact, including case and hyphen: "post-fdm" gives 3, while "Post-FDM" falls
    // through to GENERAL.
    for (int i = 0; i < MAX_GROUPS; ++i)
        if (name == kGroupNames[i])
            return static_cast<GroupType>(i);
    KS_LOG(KS_GENERAL, KS_ALERT, "unrecognized subsystem group:" << name);
    return GENERAL;
}

void KSSubsystemMgr::reportTimingStats()
{
    for (auto& g : _groups) {
        // Asked again before each group, because a callback may clear the hook during the report.
        if (!subsystemTimingHook)
            return;
        g->reportTimingStats();
    }
}

// --- registry --------------------------------------------------------------------------------

void KSSubsystemMgr::registerSubsystem(const std::string& name, SubsystemFactoryFunctor factory,
                                       GroupType group, bool instanced, double updateInterval,
                                       DependencyVec depends)
{
    auto& records = registry();
    // Names are unique across instanced and plain types alike. Thrown from a static Registrant,
    // the exception ends the program before main().
    if (std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.name == name; }))
        throw ks_exception("duplicate subsystem registration for: " + name);
    records.push_back({name, instanced, std::move(factory), group, updateInterval, std::move(depends)});
}

// The reference points into the registry's vector, so a later registration may invalidate it; the
// same holds for what dependsFor hands out.
const KSSubsystemMgr::Registration& KSSubsystemMgr::registrationFor(const std::string& name)
{
    for (const auto& r : registry())
        if (r.name == name)
            return r;
    throw ks_exception("unknown subsystem registration for: " + name);
}

KSSubsystemMgr::GroupType KSSubsystemMgr::defaultGroupFor(const std::string& name)
{
    return registrationFor(name).defaultGroup;
}

double KSSubsystemMgr::defaultUpdateIntervalFor(const std::string& name)
{
    return registrationFor(name).updateInterval;
}

const KSSubsystemMgr::DependencyVec& KSSubsystemMgr::dependsFor(const std::string& name)
{
    return registrationFor(name).depends;
}

namespace {
// Answers null where registrationFor throws, so that create and createInstance can report an
// unknown name as an empty pointer.
const KSSubsystemMgr::Registration* findRegistration(const std::string& name)
{
    for (const auto& r : registry())
        if (r.name == name)
            return &r;
    return nullptr;
}
} // namespace

KSSharedPtr<KSSubsystem> KSSubsystemMgr::create(const std::string& name)
{
    const Registration* r = findRegistration(name);
    if (!r)
        return {};
    if (r->instanced)
        throw ks_exception("KSSubsystemMgr::create: using non-instanced mode for instanced subsytem");
    // A registration with an empty factory is treated like a factory that returned null: both end
    // in the exception below.
    KSSharedPtr<KSSubsystem> s = r->factory ? r->factory() : nullptr;
    if (!s)
        throw ks_exception("KSSubsystemMgr::create: functor failed to create subsystem implementation: " + name);
    s->set_subsystem_id(name);
    return s;
}

KSSharedPtr<KSSubsystem> KSSubsystemMgr::createInstance(const std::string& name, const std::string& instance)
{
    const Registration* r = findRegistration(name);
    if (!r)
        return {};
    if (!r->instanced)
        throw ks_exception("KSSubsystemMgr::create: using instanced mode for non-instanced subsytem");
    KSSharedPtr<KSSubsystem> s = r->factory ? r->factory() : nullptr;
    if (!s)
        throw ks_exception("KSSubsystemMgr::create: functor failed to create an instsance of " + name);
    // The identifier carries the instance, so several instances of one type can be told apart.
    s->set_subsystem_id(name + "." + instance);
    return s;
}
