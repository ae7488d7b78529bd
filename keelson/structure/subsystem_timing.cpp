// The group update with its timing bookkeeping, and the timing reports.
//
// One clock reading per member boundary times both the member and the whole update: the
// end of one member is the start of the next. With timing off, a member that was skipped
// (its interval not yet over, or suspended) takes no reading. The members' previous statistics are copied
// only while timing is on, for the overrun reports that read them. Durations are kept in floating-point
// milliseconds, so a member that takes a fraction of a millisecond every frame still adds
// up to its true share instead of nothing.

#include "keelson/structure/subsystem.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <new>
#include <sstream>
#include <typeinfo>

namespace {

constexpr double kMillisecondsPerNanosecond = 1e-6;
constexpr double kSecondsPerNanosecond = 1e-9;

double millisecondsBetween(int64_t fromNs, int64_t toNs)
{
    return static_cast<double>(toNs - fromNs) * kMillisecondsPerNanosecond;
}

// Keeps the pass state consistent when a member throws something the group does not
// contain: the exception passes on, retired records are released once no pass runs.
struct PassGuard
{
    int& depth;
    std::vector<std::unique_ptr<KSSubsystemGroup::Member>>& retired;
    explicit PassGuard(int& d, std::vector<std::unique_ptr<KSSubsystemGroup::Member>>& r)
        : depth(d), retired(r)
    {
        ++depth;
    }
    ~PassGuard()
    {
        if (--depth == 0 && !retired.empty()) {
            // Release outside the vector: a destructor may retire further records.
            auto gone = std::move(retired);
            retired.clear();
        }
    }
};

} // namespace

// Beside the pass that calls it, so that the compiler can fold it into the walk.
KSSubsystemGroup::Member::Outcome KSSubsystemGroup::Member::update(double dt)
{
    elapsed_sec += dt;
    if (elapsed_sec < min_step_sec)
        return Outcome::Skipped;
    if (subsystem->is_suspended())
        return Outcome::Skipped;

    // A failed step keeps its time: the next run receives it as well.
    auto suspendAfterFailures = [this] {
        if (exceptionCount <= 4)
            return;
        try {
            subsystem->suspend();
        } catch (const ks_exception& e) {
            // Only a subsystem that left its group during its own update gets here.
            KS_LOG(KS_GENERAL, KS_ALERT, "cannot suspend subsystem " << name << ": " << e.getMessage());
        }
    };
    try {
        subsystem->update(elapsed_sec);
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "caught exception processing subsystem:" << name << "\nmessage:" << e.getMessage());
        countFailure();
        if (exceptionCount > 4)
            ksReportError("suspending subsystem after too many errors:" + name, "");
        suspendAfterFailures();
        return Outcome::Failed;
    } catch (const std::bad_alloc&) {
        KS_LOG(KS_GENERAL, KS_ALERT, "caught bad_alloc processing subsystem:" << name);
        ksReportError("caught bad_alloc processing subsystem:" + name, "");
        countFailure();
        suspendAfterFailures();
        return Outcome::Failed;
    }
    elapsed_sec = 0;
    return Outcome::Ran;
}

void KSSubsystemGroup::update(double dt)
{
    int passes = 1;
    double step = dt;
    if (dt > 0 && _fixedUpdateTime > 0) {
        // The remainder is carried: a frame that leaves part of a step over hands it to
        // the next one, so over many frames the steps add up to the time that passed.
        const double c = std::floor((dt + _updateTimeRemainder) / _fixedUpdateTime + 0.5);
        passes = c > 0 ? static_cast<int>(std::min(c, double(std::numeric_limits<int>::max()))) : 0;
        _updateTimeRemainder = dt + _updateTimeRemainder - passes * _fixedUpdateTime;
        step = _fixedUpdateTime;
    }

    const bool timing = subsystemTimingHook != nullptr;
    std::unique_ptr<std::map<std::string, double>> overruns;
    PassGuard guard(_passDepth, _retired);
    const int64_t start = timingNow();
    int64_t clock = start;
    for (int i = 0; i < passes; ++i)
        runPass(step, timing, clock, overruns);
    closeTiming(start, clock, overruns.get(), timing);
}

void KSSubsystemGroup::runPass(double step, bool timing, int64_t& clock,
                               std::unique_ptr<std::map<std::string, double>>& overruns)
{
    // Members run in list order, as the list was when the pass started: records created
    // during the pass have larger serials, removed ones are skipped. The list is always
    // sorted by serial, so after a change the walk resumes behind the last member it ran.
    const uint64_t limit = _nextSerial;
    uint64_t lastSerial = 0;
    uint64_t generation = _generation;
    size_t i = 0;
    for (;;) {
        if (generation != _generation) {
            generation = _generation;
            i = static_cast<size_t>(
                std::find_if(_members.begin(), _members.end(),
                             [&](const auto& m) { return m->_serial > lastSerial; }) -
                _members.begin());
        }
        if (i >= _members.size())
            break;
        Member* m = _members[i].get();
        if (m->_serial >= limit)
            break;
        lastSerial = m->_serial;
        ++i;

        KSSubsystem* sub = m->subsystem.get();
        // The previous values serve only the overrun reports, which exist only while timing
        // is on: the copy is taken then (before this member's update, as the reports expect).
        if (timing && !sub->_timerStats.empty())
            sub->copyTimerStatsToPrevious();
        const Member::Outcome outcome = m->update(step);
        if (outcome == Member::Outcome::Skipped && !timing) {
            // A member that did not run took no time worth a clock reading: what little the
            // check cost goes to the next member that runs. Its entry is still kept.
            if (!m->name.empty() && m->_statsEpoch != _statsEpoch) {
                m->_statsEntry = &_timerStats[m->name];
                m->_statsEpoch = _statsEpoch;
            }
            continue;
        }
        const int64_t now = timingNow();
        // Scaled by products, not quotients: a division per member cost more than the rest
        // of the bookkeeping together.
        const double ns = static_cast<double>(now - clock);
        const double ms = ns * kMillisecondsPerNanosecond;
        clock = now;

        if (outcome == Member::Outcome::Ran) {
            sub->_cumulativeTimeBefore = sub->_cumulativeTime;
            sub->_cumulativeTime += ms;
        }
        if (!m->name.empty()) {
            if (m->_statsEpoch != _statsEpoch) {
                // Looked up (and created when missing) only when the map was handed out.
                m->_statsEntry = &_timerStats[m->name];
                m->_statsEpoch = _statsEpoch;
            }
            *m->_statsEntry += ns * kSecondsPerNanosecond;
        }
        if (timing && subsystemTimingHook) {
            m->timeStat.add(ms * 1000.0);
            if (ms > maxSubsystemTimePerFrameMs) {
                if (!overruns)
                    overruns = std::make_unique<std::map<std::string, double>>();
                (*overruns)[m->name] += ms;
            }
        }
    }
}

void KSSubsystem::copyTimerStatsToPrevious()
{
    // Every group update makes this copy for itself and for each member that keeps
    // statistics. Between handings-out the maps only gain names (the previous ones only
    // names the statistics have), so equal sizes mean equal names.
    if (_previousEpoch == _statsEpoch && _previousTimerStats.size() == _timerStats.size()) {
        auto to = _previousTimerStats.begin();
        for (const auto& entry : _timerStats)
            (to++)->second = entry.second;
        return;
    }
    _previousTimerStats = _timerStats;
    _previousEpoch = _statsEpoch;
}

void KSSubsystemGroup::closeTiming(int64_t start, int64_t end,
                                   std::map<std::string, double>* overruns, bool timing)
{
    _cumulativeTimeBefore = _cumulativeTime;
    _cumulativeTime += millisecondsBetween(start, end);

    if (overruns) {
        for (const auto& [name, ms] : *overruns) {
            const auto entry = _timerStats.find(name);
            const double total = entry == _timerStats.end() ? 0.0 : entry->second;
            KS_LOG(KS_EVENT, KS_ALERT,
                   "Subsystem " << name << " total " << std::fixed << std::setprecision(2)
                                << std::setw(6) << total << "s overrun " << std::setw(6) << ms << "ms");
            Member* m = member(name);
            if (m && ms != 0)
                m->subsystem->reportTiming(&_previousTimerStats);
        }
    }
    if (subsystemTimingDumpRequested)
        reportTiming(nullptr);
    if (timing)
        copyTimerStatsToPrevious();
}

void KSSubsystemGroup::reportTimingStats()
{
    for (const auto& m : _members) {
        TimingCallback callback = subsystemTimingHook;
        if (!callback)
            return;
        callback(subsystemTimingHookTarget, m->name, m->timeStat);
    }
}

// --- reports ---------------------------------------------------------------------------------

void KSSubsystem::reportTiming(const TimerStats* previous)
{
    std::string header;
    if (previous) {
        const double delta = _cumulativeTime - _cumulativeTimeBefore;
        if (delta != 0) {
            std::ostringstream h;
            h << subsystemInstanceId() << "(+" << std::setprecision(2) << delta << "ms).";
            header = h.str();
        }
    } else {
        KS_LOG(KS_EVENT, KS_ALERT,
               "SubSystem: " << header << " " << std::setprecision(4) << std::setw(6)
                             << _cumulativeTime / 1000 << "s");
    }

    for (const auto& [name, value] : _timerStats) {
        if (!(value > 0))
            continue;
        std::ostringstream line;
        line << std::setprecision(4);
        if (previous) {
            const double before = _previousTimerStats[name];
            if (value - before != 0)
                line << "  +" << std::left << std::setw(6) << (value - before) * 1000 << std::right
                     << header << name << "  total " << std::setw(6) << value << "s ";
        } else {
            line << "  " << std::setw(6) << value << "s " << name;
        }
        const std::string text = line.str();
        if (!text.empty())
            KS_LOG(KS_EVENT, KS_ALERT, text);
    }
}

void KSSubsystemGroup::reportTiming(const TimerStats* previous)
{
    KSSubsystem::reportTiming(previous);

    std::string label = subsystemInstanceId();
    if (label.empty())
        label = typeid(*this).name();
    if (previous) {
        const double delta = _cumulativeTime - _cumulativeTimeBefore;
        if (delta != 0)
            KS_LOG(KS_EVENT, KS_ALERT,
                   " +" << std::setprecision(4) << std::setw(6) << delta << "ms " << label);
    } else {
        KS_LOG(KS_EVENT, KS_ALERT,
               "SubSystemGroup: " << label << " " << std::setprecision(4) << std::setw(6)
                                  << _cumulativeTime / 1000 << "s");
    }

    std::vector<KSSharedPtr<KSSubsystem>> subs;
    for (const auto& m : _members)
        subs.push_back(m->subsystem);
    for (const auto& s : subs)
        s->reportTiming(previous);
    copyTimerStatsToPrevious();
}
