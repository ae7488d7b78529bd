// Helpers of the socket and channel tests: a log capture, free ports, loopback peers and
// bounded waits on descriptors (the tests wait for events, never for time).
#pragma once

#include "log_recorder.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/io/socket.hpp"
#include "keelson/platform/socket.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

/// Every message logged while it lives, at every priority.
class LogCapture
{
public:
    LogCapture()
    {
        ksShutdownLogging();
        _log = new LogRecorder;
        ksLogStream().addCallback(_log); // the stream owns it
        ksLogStream().setLogLevels(KS_ALL, KS_BULK);
    }
    ~LogCapture() { ksShutdownLogging(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages()
    {
        logstream& s = ksLogStream();
        s.setLogLevels(s.getLogClasses(), s.getLogPriority()); // delivers what is queued
        return _log->messages();
    }
    int count(const std::string& text)
    {
        const auto m = messages();
        return int(std::count(m.begin(), m.end(), text));
    }
    bool has(const std::string& text) { return count(text) > 0; }
    /// The first message starting with the text; empty when none.
    std::string starting(const std::string& prefix)
    {
        for (const std::string& m : messages())
            if (m.rfind(prefix, 0) == 0)
                return m;
        return {};
    }

private:
    LogRecorder* _log;
};

/// Waits (bounded) until the descriptor is readable; false on time-out.
inline bool waitReadable(int fd, int timeoutMs = 5000)
{
    keelson::platform::PollSet set;
    set.add(fd, true, false);
    return set.wait(timeoutMs) > 0;
}

/// A TCP connection to 127.0.0.1:port, blocking; null when refused.
inline std::unique_ptr<keelson::Socket> connectLoopback(int port)
{
    auto s = std::make_unique<keelson::Socket>();
    if (!s->open(true) || s->connect("127.0.0.1", port) != 0)
        return nullptr;
    return s;
}

/// A UDP socket bound to 127.0.0.1 on a free port.
inline std::unique_ptr<keelson::Socket> udpReceiver()
{
    auto s = std::make_unique<keelson::Socket>();
    if (!s->open(false) || s->bind("127.0.0.1", 0) != 0)
        return nullptr;
    return s;
}

/// A listening TCP socket on 127.0.0.1 and a free port.
inline std::unique_ptr<keelson::Socket> tcpListener()
{
    auto s = std::make_unique<keelson::Socket>();
    if (!s->open(true) || s->bind("127.0.0.1", 0) != 0 || s->listen(64) != 0)
        return nullptr;
    return s;
}

/// Sends everything on a blocking socket.
inline bool sendAll(keelson::Socket& s, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = s.send(bytes.data() + done, int(bytes.size() - done));
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}
