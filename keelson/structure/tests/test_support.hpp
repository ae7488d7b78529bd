// Helpers of the framework tests: a log sink that records everything, a clock the tests
// drive by hand, and subsystems that record what is done to them.
#pragma once

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kstest {

struct Logged
{
    uint32_t cls;
    int32_t priority; // as written at the log site
    std::string text;
};

/// Records every message; take() stops the log thread first, which delivers all entries
/// queued until then, so no waiting on a clock is needed.
class LogRecorder
{
public:
    LogRecorder() : _sink(std::make_unique<Sink>())
    {
        logstream& s = ksLogStream();
        _classes = s.getLogClasses();
        _priority = s.getLogPriority();
        s.setLogLevels(KS_ALL, KS_BULK);
        s.addCallback(_sink.get());
    }
    ~LogRecorder() { detach(); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<Logged> take()
    {
        detach();
        return _sink->seen;
    }
    /// The texts containing `part`.
    std::vector<std::string> matching(const std::string& part)
    {
        std::vector<std::string> out;
        for (const auto& m : take())
            if (m.text.find(part) != std::string::npos)
                out.push_back(m.text);
        return out;
    }

private:
    class Sink : public keelson::LogCallback
    {
    public:
        Sink() : LogCallback(KS_ALL, KS_BULK) {}
        std::vector<Logged> seen; // written on the log thread until removed

    protected:
        bool doProcessEntry(const keelson::LogEntry& e) override
        {
            seen.push_back({e.debugClass, e.originalPriority, e.message});
            return true;
        }
    };

    void detach()
    {
        if (!_attached)
            return;
        _attached = false;
        logstream& s = ksLogStream();
        s.removeCallback(_sink.get());
        s.setLogLevels(_classes, _priority);
    }

    std::unique_ptr<Sink> _sink;
    bool _attached = true;
    uint32_t _classes;
    int32_t _priority;
};

/// The framework's timing clock, moved only by the tests.
class ManualClock
{
public:
    ManualClock()
    {
        usec() = 1'000'000;
        KSSubsystem::setTimingClock([] { return usec() * 1000; });
    }
    ~ManualClock() { KSSubsystem::setTimingClock(nullptr); }
    static void advanceMs(double ms) { usec() += static_cast<int64_t>(ms * 1000 + 0.5); }

private:
    static int64_t& usec()
    {
        static int64_t value = 0;
        return value;
    }
};

/// A subsystem that writes "<name>:<step>" into a shared journal.
class Recorder : public KSSubsystem
{
public:
    Recorder(std::vector<std::string>& journal, std::string tag) : _journal(journal), _tag(std::move(tag)) {}

    void init() override { note("init"); }
    int incrementalInit() override
    {
        note("incrementalInit");
        return --initCalls > 0 ? INIT_CONTINUE : INIT_DONE;
    }
    void postinit() override { note("postinit"); }
    void reinit() override { note("reinit"); }
    void shutdown() override { note("shutdown"); }
    void bind() override { note("bind"); }
    void unbind() override { note("unbind"); }
    void update(double dt) override
    {
        updates.push_back(dt);
        ManualClock::advanceMs(costMs);
        if (throwing)
            throw ks_exception("engine failure", "test");
        if (onUpdate)
            onUpdate();
    }

    int initCalls = 1;       // incrementalInit() calls until done
    double costMs = 0;       // time one update takes on the manual clock
    bool throwing = false;
    std::function<void()> onUpdate;
    std::vector<double> updates;

private:
    void note(const char* step) { _journal.push_back(_tag + ":" + step); }
    std::vector<std::string>& _journal;
    std::string _tag;
};

/// Writes "will:<id>:<state>" and "did:<id>:<state>" into the journal.
class JournalDelegate : public KSSubsystemMgr::Delegate
{
public:
    explicit JournalDelegate(std::vector<std::string>& journal) : _journal(journal) {}
    void willChange(KSSubsystem* s, int state) override
    {
        _journal.push_back("will:" + s->subsystemId() + ":" + KSSubsystemMgr::nameForState(state));
    }
    void didChange(KSSubsystem* s, int state) override
    {
        _journal.push_back("did:" + s->subsystemId() + ":" + KSSubsystemMgr::nameForState(state));
    }

private:
    std::vector<std::string>& _journal;
};

} // namespace kstest
