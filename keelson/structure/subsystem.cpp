/*
 * Runs the life cycle shared by the simulator's components and by the groups that hold them. A
 * group keeps its member records in the order of adding, passes each life-cycle step on to them,
 * backwards for shutdown and unbind, and brackets it with will-change and did-change calls to the
 * manager. The group's state records how far it has come, so that adding or removing a member
 * later runs just the steps that member needs. Delegates and members may change the list while it
 * is in use, so the code holds references, takes snapshots and looks records up again after
 * calling out.
 */
#include "keelson/structure/subsystem.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/structure/subsystem_membership.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/threads/exclusive_thread.hpp"

#include <algorithm>
#include <new>

// --- process-wide timing settings ---------------------------------------------------------

KSSubsystem::TimingCallback KSSubsystem::subsystemTimingHook = nullptr;
void* KSSubsystem::subsystemTimingHookTarget = nullptr;
bool KSSubsystem::subsystemTimingDumpRequested = false;
int KSSubsystem::maxSubsystemTimePerFrameMs = 7;
KSSubsystem::TimingClock KSSubsystem::s_clock = &keelson::platform::fastMonotonicNanoseconds;

void KSSubsystem::setTimingClock(TimingClock clock)
{
    // A null clock falls back to the default, so timingNow() can call s_clock without testing it.
    s_clock = clock ? clock : &keelson::platform::fastMonotonicNanoseconds;
}

namespace {
// The worker threads sit below the log; every program that runs subsystems routes their
// hand-shake diagnostics into it.
const bool g_threadDiagnosticsRouted = [] {
    // The constant exists so that this call runs during static initialisation; nothing reads its
    // value.
    KSExclusiveThread::setDiagnosticHook(
        [](const char* message) { KS_LOG(KS_EMBER, KS_ALERT, message); });
    return true;
}();

double millisecondsBetween(int64_t fromNs, int64_t toNs)
{
    // Subtracting as integers first keeps full precision however large the readings are; readings
    // 2,500,000 ns apart give 2.5 ms.
    return static_cast<double>(toNs - fromNs) / 1e6;
}
} // namespace

// --- KSSubsystem --------------------------------------------------------------------------

KSSubsystem::KSSubsystem() = default;
KSSubsystem::~KSSubsystem() = default;

int KSSubsystem::incrementalInit()
{
    // The whole of init() runs inside this one call, so the caller waits for it; a subsystem that
    // wants to spread the work overrides this method.
    init();
    return INIT_DONE;
}

void KSSubsystem::suspend(bool suspended)
{
    // Asking for the state already held ends here, before get_manager(), so delegates hear of real
    // changes and a subsystem without a group does not throw.
    if (suspended == _suspended)
        return;
    // Fetched before the flag changes: for a plain subsystem without a group this throws and
    // leaves _suspended as it was.
    KSSubsystemMgr* manager = get_manager();
    const int code = suspended ? State_Suspend : State_Resume;
    if (manager)
        manager->notifyWillChange(this, code);
    _suspended = suspended;
    if (manager)
        manager->notifyDidChange(this, code);
    // _group can be null here when this is itself a group, whose get_manager() falls back to its
    // own manager instead of throwing.
    if (_group)
        _group->memberSuspensionChanged(*this);
}

KSSubsystemMgr* KSSubsystem::get_manager()
{
    if (!_group)
        throw ks_exception("KSSubsystem::get_manager: subsystem " + _subsystemId + " has no group");
    return _group->get_manager();
}

std::string KSSubsystem::subsystemClassId() const
{
    // "radio.2.b" gives the class "radio" and, in subsystemInstanceId(), the instance "2.b"; an
    // identifier without a full stop is all class.
    const auto dot = _subsystemId.find('.');
    return dot == std::string::npos ? _subsystemId : _subsystemId.substr(0, dot);
}

std::string KSSubsystem::subsystemInstanceId() const
{
    const auto dot = _subsystemId.find('.');
    return dot == std::string::npos ? std::string() : _subsystemId.substr(dot + 1);
}

void KSSubsystem::stamp(const std::string& label)
{
    _checkpoints.emplace_back(label, KSTimeStamp::now());
}

// --- KSSubsystemGroup: membership ----------------------------------------------------------

KSSubsystemGroup::KSSubsystemGroup() = default;

KSSubsystemGroup::~KSSubsystemGroup()
{
    clearSubsystems();
}

KSSubsystemMgr* KSSubsystemGroup::get_manager()
{
    // Nested groups climb to the outermost one, and the _manager found there counts. The result is
    // null when that one has none, which the notify methods accept.
    return _group ? _group->get_manager() : _manager;
}

void KSSubsystemGroup::notifyWillChange(KSSubsystem* s, int code)
{
    if (KSSubsystemMgr* manager = get_manager())
        manager->notifyWillChange(s, code);
}

void KSSubsystemGroup::notifyDidChange(KSSubsystem* s, int code)
{
    if (KSSubsystemMgr* manager = get_manager())
        manager->notifyDidChange(s, code);
}

void KSSubsystemGroup::forgetCachedNames()
{
    // Kept pointers are told even where no manager's cache is (a group outside one).
    keelson::noteSubsystemMembershipChange();
    if (KSSubsystemMgr* manager = get_manager())
        manager->forgetCachedNames();
}

void KSSubsystemGroup::retire(std::unique_ptr<Member> m)
{
    ++_generation;
    // During a pass the record moves to _retired; otherwise it stays in m and is destroyed with
    // it, after the hook below has run.
    if (_passDepth > 0)
        _retired.push_back(std::move(m));
    memberRecordRemoved();
}

KSSubsystemGroup::Member* KSSubsystemGroup::member(const std::string& name) const
{
    for (const auto& m : _members)
        if (m->name == name)
            return m.get();
    return nullptr;
}

void KSSubsystemGroup::set_subsystem(const std::string& name, const KSSharedPtr<KSSubsystem>& subsystem,
                                     double minTimeSec)
{
    if (!subsystem) {
        KS_LOG(KS_GENERAL, KS_DEV_ALERT, "refusing to add a null subsystem to group as '" << name << "'");
        return;
    }
    if (name.empty()) {
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "adding subsystem to group without a name");
    } else if (subsystem->_subsystemId.empty()) {
        // An empty identifier takes the member name. A different one is left as it is, and lookups
        // in the group go by the member name.
        subsystem->_subsystemId = name;
    } else if (subsystem->_subsystemId != name) {
        KS_LOG(KS_GENERAL, KS_DEV_WARN,
               "adding subsystem to group with name '" << name << "', but subsystemId() returns '"
                                                       << subsystem->_subsystemId << "'");
    }

    notifyWillChange(subsystem.get(), State_Add);
    // Looked up after the delegates have been told, since one of them may have changed the list.
    Member* m = member(name);
    if (!m) {
        auto record = std::make_unique<Member>();
        // Serials rise and new records go to the back, which keeps _members sorted by serial.
        record->_serial = _nextSerial++;
        m = record.get();
        _members.push_back(std::move(record));
        // remove_subsystem() leaves the entry of a removed name in place, so a name added again
        // starts over from 0 here. Inserting into a std::map moves no other entry, so pointers to
        // those stay valid.
        if (!name.empty())
            _timerStats[name] = 0;
        // A new name: a manager that had found it missing must look again. What the names
        // already there stand for is unchanged, so the membership count stays.
        if (KSSubsystemMgr* manager = get_manager())
            manager->forgetCachedNames();
    } else if (m->subsystem != subsystem) {
        // The replaced subsystem may be the one whose update is running right now.
        if (_passDepth > 0 && m->subsystem) {
            // The record itself stays in the list for the new subsystem, so a placeholder carries
            // the old reference to _retired. Without it the assignment below could destroy an
            // object whose update() has not returned.
            auto keep = std::make_unique<Member>();
            keep->subsystem = m->subsystem;
            _retired.push_back(std::move(keep));
        }
        forgetCachedNames();
    }
    m->name = name;
    m->subsystem = subsystem;
    m->min_step_sec = minTimeSec;
    // Must come before the steps below: a plain subsystem without a group throws from
    // get_manager(), which its bind() or init() may call.
    subsystem->set_group(this);
    notifyDidChange(subsystem.get(), State_Add);

    // Bring the newcomer as far as the group has come.
    if (_state < State_Bind || _state > State_Postinit)
        return;
    // Each step runs if the group has reached it. With the group at State_Init (2) the newcomer
    // gets bind() and init() but not postinit(); at State_Invalid (-1), State_Shutdown (7) or
    // State_Unbind (8) it gets none.
    notifyWillChange(subsystem.get(), State_Bind);
    subsystem->bind();
    notifyDidChange(subsystem.get(), State_Bind);
    if (_state < State_Init)
        return;
    notifyWillChange(subsystem.get(), State_Init);
    subsystem->init();
    notifyDidChange(subsystem.get(), State_Init);
    if (_state < State_Postinit)
        return;
    notifyWillChange(subsystem.get(), State_Postinit);
    subsystem->postinit();
    notifyDidChange(subsystem.get(), State_Postinit);
}

void KSSubsystemGroup::set_subsystem(const KSSharedPtr<KSSubsystem>& subsystem, double minTimeSec)
{
    // Tested here too, because the identifier is read through the pointer below.
    if (!subsystem) {
        KS_LOG(KS_GENERAL, KS_DEV_ALERT, "refusing to add a null subsystem to group");
        return;
    }
    set_subsystem(subsystem->subsystemId(), subsystem, minTimeSec);
}

KSSubsystem* KSSubsystemGroup::get_subsystem(const std::string& name)
{
    // Direct members win over nested ones, which are then searched depth first in member order.
    // The pointer is borrowed; the member record holds the reference.
    if (Member* m = member(name))
        return m->subsystem.get();
    for (const auto& m : _members) {
        if (m->subsystem && m->subsystem->is_group()) {
            // is_group() is the sole check behind this cast, so a class that answers true must
            // derive from KSSubsystemGroup.
            auto* nested = static_cast<KSSubsystemGroup*>(m->subsystem.get());
            if (KSSubsystem* found = nested->get_subsystem(name))
                return found;
        }
    }
    return nullptr;
}

bool KSSubsystemGroup::has_subsystem(const std::string& name) const
{
    return member(name) != nullptr;
}

std::vector<std::string> KSSubsystemGroup::member_names() const
{
    std::vector<std::string> names;
    names.reserve(_members.size());
    for (const auto& m : _members)
        names.push_back(m->name);
    return names;
}

bool KSSubsystemGroup::remove_subsystem(const std::string& name)
{
    auto it = std::find_if(_members.begin(), _members.end(),
                           [&](const auto& m) { return m->name == name; });
    if (it == _members.end()) {
        // Copy the list: a nested removal may notify delegates that change this group.
        std::vector<KSSharedPtr<KSSubsystem>> nested;
        for (const auto& m : _members)
            if (m->subsystem && m->subsystem->is_group())
                nested.push_back(m->subsystem);
        for (const auto& g : nested)
            if (static_cast<KSSubsystemGroup*>(g.get())->remove_subsystem(name))
                return true;
        return false;
    }

    // Holds the subsystem through the last notification and set_group(), when its record may be
    // gone.
    KSSharedPtr<KSSubsystem> sub = (*it)->subsystem;
    Member* record = it->get();
    // A lookup by the old name no longer finds this record, so a shutdown() or delegate that
    // removes the name again does not repeat the steps on it, and one that adds the name gets a
    // new record.
    record->name.clear();
    forgetCachedNames();

    // One reading of the state decides both steps, even if shutdown() changes the group. At
    // State_Postinit (3) both run, at State_Bind (1) or State_Shutdown (7) just unbind(), at
    // State_Unbind (8) neither.
    const int s = _state;
    if (s != State_Invalid) {
        if (s >= State_Init && s <= State_Resume) {
            notifyWillChange(sub.get(), State_Shutdown);
            sub->shutdown();
            notifyDidChange(sub.get(), State_Shutdown);
        }
        if (s >= State_Bind && s <= State_Shutdown) {
            notifyWillChange(sub.get(), State_Unbind);
            sub->unbind();
            notifyDidChange(sub.get(), State_Unbind);
        }
    }

    notifyWillChange(sub.get(), State_Remove);
    // The shutdown and unbind above may have changed the list: find the record again.
    it = std::find_if(_members.begin(), _members.end(),
                      [&](const auto& m) { return m.get() == record; });
    // The search compares record as an address without reading it, since it may be freed by now.
    // If it is missing, a nested call has already taken it out and nothing is left to retire.
    if (it != _members.end()) {
        std::unique_ptr<Member> gone = std::move(*it);
        _members.erase(it);
        retire(std::move(gone));
    }
    notifyDidChange(sub.get(), State_Remove);
    // A removed subsystem must not reach a group that may be gone by the time it is used.
    if (sub->get_group() == this)
        sub->set_group(nullptr);
    return true;
}

void KSSubsystemGroup::clearSubsystems()
{
    if (_members.empty())
        return;
    forgetCachedNames();
    while (!_members.empty()) {
        KSSharedPtr<KSSubsystem> sub = _members.back()->subsystem;
        notifyWillChange(sub.get(), State_Remove);
        // The delegates just told may have emptied the list, and back() on an empty vector is
        // undefined.
        if (_members.empty())
            break;
        std::unique_ptr<Member> gone = std::move(_members.back());
        _members.pop_back();
        retire(std::move(gone));
        notifyDidChange(sub.get(), State_Remove);
        // A subsystem that has meanwhile joined another group keeps its new owner.
        if (sub && sub->get_group() == this)
            sub->set_group(nullptr);
    }
}

// --- KSSubsystemGroup: life cycle ----------------------------------------------------------

namespace {
// Runs one life-cycle step over a snapshot of the members, so that a step which adds or
// removes members cannot pull the list from under the loop.
template <typename Step>
void visitMembers(const std::vector<std::unique_ptr<KSSubsystemGroup::Member>>& members,
                  bool backwards, Step step)
{
    // The copied references also keep a member alive when a step removes it. Members added by a
    // step are not in the copy.
    std::vector<KSSharedPtr<KSSubsystem>> subs;
    subs.reserve(members.size());
    for (const auto& m : members)
        subs.push_back(m->subsystem);
    if (backwards)
        std::reverse(subs.begin(), subs.end());
    for (const auto& s : subs)
        step(s.get());
}
} // namespace

void KSSubsystemGroup::bind()
{
    visitMembers(_members, false, [this](KSSubsystem* s) {
        notifyWillChange(s, State_Bind);
        s->bind();
        notifyDidChange(s, State_Bind);
    });
    // Set after the loop, so the group keeps its earlier state while members bind, and also if one
    // of them throws.
    _state = State_Bind;
}

void KSSubsystemGroup::init()
{
    visitMembers(_members, false, [this](KSSubsystem* s) {
        notifyWillChange(s, State_Init);
        s->init();
        notifyDidChange(s, State_Init);
    });
    _state = State_Init;
}

void KSSubsystemGroup::postinit()
{
    visitMembers(_members, false, [this](KSSubsystem* s) {
        notifyWillChange(s, State_Postinit);
        s->postinit();
        notifyDidChange(s, State_Postinit);
    });
    _state = State_Postinit;
}

void KSSubsystemGroup::reinit()
{
    // _state is left alone on purpose of the checks in set_subsystem(): State_Reinit (4) lies
    // above State_Postinit (3), so storing it would bring later newcomers through no step at all.
    visitMembers(_members, false, [this](KSSubsystem* s) {
        notifyWillChange(s, State_Reinit);
        s->reinit();
        notifyDidChange(s, State_Reinit);
    });
}

void KSSubsystemGroup::shutdown()
{
    // The last added goes first, so a member can still use those added before it while it shuts
    // down.
    visitMembers(_members, true, [this](KSSubsystem* s) {
        notifyWillChange(s, State_Shutdown);
        s->shutdown();
        notifyDidChange(s, State_Shutdown);
    });
    _state = State_Shutdown;
    // Lets a later incrementalInit() start again from the first member instead of finding the
    // position at the end.
    _initPosition = -1;
}

void KSSubsystemGroup::unbind()
{
    visitMembers(_members, true, [this](KSSubsystem* s) {
        notifyWillChange(s, State_Unbind);
        s->unbind();
        notifyDidChange(s, State_Unbind);
    });
    _state = State_Unbind;
}

void KSSubsystemGroup::suspend()
{
    // is_suspended() stays false for a group, so the members are suspended one by one as well,
    // even if the group's own flag was already set.
    suspend(true);
    visitMembers(_members, false, [](KSSubsystem* s) { s->suspend(); });
}

void KSSubsystemGroup::resume()
{
    // Nothing records which members were suspended on their own, so resuming the group wakes those
    // too.
    visitMembers(_members, false, [](KSSubsystem* s) { s->resume(); });
    suspend(false);
}

int KSSubsystemGroup::incrementalInit()
{
    // With two members that each finish in one call, the first two calls initialise one member
    // each and answer INIT_CONTINUE; the third lands here, sets the state and answers INIT_DONE.
    // An empty group is done on its first call.
    if (_members.empty() || _initPosition >= static_cast<int>(_members.size())) {
        _state = State_Init;
        return INIT_DONE;
    }
    if (_initPosition < 0) {
        _initPosition = 0;
        notifyWillChange(_members[0]->subsystem.get(), State_Init);
    }
    Member* m = _members[_initPosition].get();
    KSSharedPtr<KSSubsystem> sub = m->subsystem;
    const int64_t start = timingNow();
    const int status = sub->incrementalInit();
    // Adds up over all calls a member needs; the notifications lie outside the measured span.
    m->initTime += millisecondsBetween(start, timingNow());
    if (status != INIT_DONE)
        return INIT_CONTINUE;

    notifyDidChange(sub.get(), State_Init);
    ++_initPosition;
    // The next member is announced now, one call ahead of its first step, because the branch for a
    // negative position above announces just the first member.
    if (_initPosition < static_cast<int>(_members.size()))
        notifyWillChange(_members[_initPosition]->subsystem.get(), State_Init);
    return INIT_CONTINUE;
}

// --- member update -------------------------------------------------------------------------

void KSSubsystemGroup::Member::countFailure()
{
    ++exceptionCount;
    if (exceptionCount <= 4)
        return;
    KS_LOG(KS_GENERAL, KS_ALERT, "(exceptionCount=" << exceptionCount << ", suspending)");
}

