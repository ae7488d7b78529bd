#pragma once
// Log sinks. The log thread hands every entry to every registered sink; each applies its own
// class mask and minimum priority and writes in its own format. output() and doProcessEntry()
// run on the log thread only.

#include "keelson/debug/debug_types.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace keelson {

class LogEntry;

/// A source file's name as the sinks show it: relative to the source tree ("src/Main/x.cpp"),
/// whether the build named it by its absolute path or relative to the build folder.
const char* sourceTreePath(const char* file);

class LogCallback
{
public:
    LogCallback(uint32_t classMask, int32_t minimumPriority);
    virtual ~LogCallback() = default;

    /// Offers the entry to doProcessEntry(), then formats it with output() unless handled.
    void processEntry(const LogEntry& entry);
    bool shouldLog(uint32_t c, int32_t p) const;
    void setLogLevels(uint32_t classMask, int32_t minimumPriority);
    uint32_t logClasses() const { return m_class; }
    int32_t logPriority() const { return m_priority; }
    /// Whether a sink of these levels shows an entry of class c and priority p.
    static bool levelsShow(uint32_t classMask, int32_t minimumPriority, uint32_t c, int32_t p);
    /// False for a sink that does something only with the entries shouldLog() passes: the
    /// stream then lets an entry no sink shows wait in its queue without waking the log
    /// thread. A sink that looks at whole entries (doProcessEntry()) or writes in output()
    /// without asking shouldLog() must answer true, as the default does.
    virtual bool seesEveryEntry() const { return true; }

    static const char* debugClassToString(uint32_t c);
    static const char* debugPriorityToString(int32_t p);

protected:
    /// Sees the whole entry first; true means handled, and output() is not called.
    virtual bool doProcessEntry(const LogEntry& entry);
    virtual void output(uint32_t c, int32_t p, const char* file, int line, const std::string& msg);

    uint32_t m_class;
    int32_t m_priority;
};

/// What a set of sinks shows, summed up for the threads that log: for each priority, the
/// classes some sink shows at it, and whether a sink looks at every entry. Noted while the
/// sinks and their levels do not change; read from any thread.
class ShownLevels
{
public:
    void note(const std::vector<LogCallback*>& sinks);
    /// Whether some noted sink may show an entry of class c and (translated) priority p.
    bool show(uint32_t c, int32_t p) const;

private:
    // The priorities a site writes, KS_BULK to KS_DEV_ALERT.
    static constexpr size_t kPriorities = KS_DEV_ALERT + 1;
    std::atomic<bool> _everyEntry{false};
    std::array<std::atomic<uint32_t>, kPriorities> _classes{};
};

/// Keeps messages for a reader on another thread (a log window polls stamp()).
class BufferedLogCallback : public LogCallback
{
public:
    BufferedLogCallback(uint32_t classMask, int32_t minimumPriority);
    ~BufferedLogCallback() override;
    bool seesEveryEntry() const override { return false; }

    /// The number of messages stored so far; changes when new ones arrive. Any thread.
    unsigned int stamp() const;
    /// Copies pointers to the stored texts (owned by the sink, valid while it lives) and
    /// returns the stamp. Any thread.
    unsigned int threadsafeCopy(std::vector<const char*>& output) const;
    /// Messages of this length or longer are cut to n - 1 characters; n is at least 1.
    void setMaxLength(unsigned int n);

protected:
    void output(uint32_t c, int32_t p, const char* file, int line, const std::string& msg) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace keelson

/// The console sink every program gets: one line per message on standard error.
class StderrLogCallback : public keelson::LogCallback
{
public:
    StderrLogCallback(uint32_t classMask, int32_t minimumPriority);
    bool seesEveryEntry() const override { return false; }

protected:
    void output(uint32_t c, int32_t p, const char* file, int line, const std::string& msg) override;

private:
    int64_t _startNs;
};

/// The log-file sink: creates or truncates the file when made.
class FileLogCallback : public keelson::LogCallback
{
public:
    FileLogCallback(const std::string& path, uint32_t classMask, int32_t minimumPriority);
    bool seesEveryEntry() const override { return false; }
    bool isOpen() const { return _file.is_open(); }

protected:
    void output(uint32_t c, int32_t p, const char* file, int line, const std::string& msg) override;

private:
    std::string _path;
    int64_t _startNs;
    std::ofstream _file;
    bool _failureReported = false;
};

/// Debugger output; on this platform the text goes to standard error.
class WinDebugLogCallback : public keelson::LogCallback
{
public:
    WinDebugLogCallback(uint32_t classMask, int32_t minimumPriority);
    bool seesEveryEntry() const override { return false; }

protected:
    void output(uint32_t c, int32_t p, const char* file, int line, const std::string& msg) override;
};
