// A log callback for tests that keeps the text of every message it is handed.
#pragma once

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"

#include <mutex>
#include <string>
#include <vector>

class LogRecorder : public keelson::LogCallback
{
public:
    LogRecorder() : LogCallback(KS_ALL, KS_BULK) {}
    std::vector<std::string> messages()
    {
        std::lock_guard lock(mutex);
        return seen;
    }

protected:
    bool doProcessEntry(const keelson::LogEntry& e) override
    {
        std::lock_guard lock(mutex);
        seen.push_back(e.message);
        return true;
    }

private:
    std::mutex mutex;
    std::vector<std::string> seen;
};
