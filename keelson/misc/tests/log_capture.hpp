// Collects the warnings the code under test sends to the process-wide log.
//
// Messages reach sinks on the log thread. Removing the sink stops that thread after it has
// delivered everything queued before, so take() sees every message logged until then
// without waiting on a clock.
#pragma once

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keelson::testing {

struct LoggedMessage {
    uint32_t debugClass;
    int32_t priority;
    std::string text;
    bool operator==(const LoggedMessage&) const = default;
};

class LogCapture
{
public:
    /// Collects messages of `minimumPriority` and above (warnings unless told otherwise).
    explicit LogCapture(int32_t minimumPriority = KS_WARN) : _sink(std::make_unique<Sink>(minimumPriority))
    {
        ksLogStream().addCallback(_sink.get());
    }
    ~LogCapture()
    {
        if (_attached)
            ksLogStream().removeCallback(_sink.get());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Detaches the sink and returns what it received.
    std::vector<LoggedMessage> take()
    {
        if (_attached)
            ksLogStream().removeCallback(_sink.get());
        _attached = false;
        return _sink->messages;
    }

private:
    class Sink : public LogCallback
    {
    public:
        explicit Sink(int32_t minimumPriority) : LogCallback(KS_ALL, minimumPriority) {}
        std::vector<LoggedMessage> messages;  // written on the log thread until removed

    protected:
        void output(uint32_t c, int32_t p, const char*, int, const std::string& msg) override
        {
            if (shouldLog(c, p))
                messages.push_back({c, p, msg});
        }
    };

    std::unique_ptr<Sink> _sink;
    bool _attached = true;
};

}  // namespace keelson::testing
