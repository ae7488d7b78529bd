#pragma once
// The process-wide log stream. A log site names a class and a priority; the stream decides
// cheaply whether the message would be logged, and if so the site formats it and the stream
// queues it. A log thread hands each queued entry to the registered sinks (logcallback.hpp),
// so nothing is written on the caller's thread.
//
// Threads: every operation may be called from any thread. Sinks run on the log thread only.

#include "keelson/debug/debug_types.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace keelson {

class LogCallback;

/// One queued message.
class LogEntry
{
public:
    LogEntry(uint32_t debugClass, int32_t debugPriority, int32_t originalPriority, const char* file,
             int32_t line, std::string message, bool freeFilename);
    LogEntry(const LogEntry& other);
    LogEntry& operator=(const LogEntry& other);
    LogEntry(LogEntry&& other) noexcept;
    LogEntry& operator=(LogEntry&& other) noexcept;
    ~LogEntry() = default;

    uint32_t debugClass;
    int32_t debugPriority;     // after translation of the developer priorities
    int32_t originalPriority;  // as written at the log site
    const char* file;          // may be null
    int32_t line;              // negative unless file-and-line output is on
    std::string message;
    bool freeFilename;         // the entry owns its copy of the file name

private:
    void adoptFile(const char* name);
    std::string _ownedFile;
};

class LogStreamPrivate;

class logstream
{
public:
    explicit logstream();
    ~logstream();
    logstream(const logstream&) = delete;
    logstream& operator=(const logstream&) = delete;

    /// Queues a message; `file` must stay valid for the whole run (a compiler literal).
    void log(ksDebugClass c, ksDebugPriority p, const char* file, int line, const std::string& msg);
    /// The same, for a file name that is not a literal: the entry keeps its own copy.
    void logCopyingFilename(ksDebugClass c, ksDebugPriority p, const char* file, int line,
                            const std::string& msg);
    /// Whether a message of this class and priority would be logged at all. A bulk or debug
    /// message below the stream's priority is answered here, without a call: such checks sit
    /// on hot paths (a trace of every packet) where nearly all of them say no.
    bool wouldLog(ksDebugClass c, ksDebugPriority p) const
    {
        if (p < KS_INFO && c != KS_OSG && p < _quietBelow.load(std::memory_order_relaxed))
            return false;
        return wouldLogSlow(c, p);
    }

    void hexdump(ksDebugClass c, ksDebugPriority p, const char* file, int line, const void* data,
                 unsigned int length, unsigned int bytesPerLine = 16);

    // Pop-up messages, shown to the user by the main loop one per frame.
    void addPopupMessage(const std::string& msg);
    bool hasPopupMessages();
    std::string takePopupMessage();

    uint32_t getLogClasses() const;
    int32_t getLogPriority() const;
    void setLogLevels(uint32_t classMask, int32_t minimumPriority);
    void setLogClasses(uint32_t classMask);
    void setLogPriority(int32_t minimumPriority);

    /// Registers a sink; from then on the stream owns it and deletes it when it is destroyed.
    void addCallback(LogCallback* cb);
    /// Unregisters a sink; nothing is deleted, the caller may delete it afterwards.
    void removeCallback(LogCallback* cb);
    /// Adds a sink writing to a new (or truncated) file.
    void logToFile(const std::string& path, uint32_t classMask, int32_t minimumPriority);

    void setDeveloperMode(bool on);
    void setFileLineOutput(bool on);
    bool isDeveloperMode() const;
    /// Testing mode lets everything through and removes (and deletes) every sink.
    void setTestingMode(bool on);
    /// Buffers entries from now on, so sinks added later receive them first.
    void setStartupLoggingEnabled(bool on);

    /// On Windows: a console for a GUI program. Here the standard streams always work.
    void requestConsole();

    /// "bulk", "debug", "info", "warn" or "alert"; anything else throws std::invalid_argument.
    static ksDebugPriority priorityFromString(const std::string& text);

private:
    bool wouldLogSlow(ksDebugClass c, ksDebugPriority p) const;
    // Works out _quietBelow again after the priority or the testing mode changed.
    void updateQuietBelow();

    std::unique_ptr<LogStreamPrivate> d;
    // Below this priority no message of a plain priority is logged: the stream's priority,
    // or the lowest of all in testing mode, which lets everything through.
    std::atomic<int32_t> _quietBelow{KS_ALERT};
};

} // namespace keelson

using keelson::logstream;

namespace keelson::detail {
/// The stream once made, null before and after: read by every log site.
extern std::atomic<logstream*> g_logStreamInstance;
/// Makes the stream on first use.
logstream& makeLogStream();
} // namespace keelson::detail

/// The process-wide log stream, created (with its log thread) on first use.
inline logstream& ksLogStream()
{
    if (logstream* s = keelson::detail::g_logStreamInstance.load(std::memory_order_acquire))
        return *s;
    return keelson::detail::makeLogStream();
}
/// Delivers everything queued, stops the log thread and deletes the stream and its sinks.
void ksShutdownLogging();
void ksRequestConsole();

/// The log site: formats the message only when it would be logged.
#define KS_LOG(C, P, M)                                                                        \
    do {                                                                                       \
        logstream& ks_log_stream_ = ksLogStream();                                            \
        if (ks_log_stream_.wouldLog((C), (P))) {                                               \
            std::ostringstream ks_log_text_;                                                   \
            ks_log_text_ << M;                                                                 \
            ks_log_stream_.log((C), (P), __FILE__, __LINE__, ks_log_text_.str());              \
            if ((P) == KS_POPUP)                                                               \
                ks_log_stream_.addPopupMessage(ks_log_text_.str());                            \
        }                                                                                      \
    } while (0)

#define KS_LOG_HEXDUMP(C, P, MEM, LEN)                                                         \
    do {                                                                                       \
        logstream& ks_log_stream_ = ksLogStream();                                            \
        if (ks_log_stream_.wouldLog((C), (P)))                                                 \
            ks_log_stream_.hexdump((C), (P), __FILE__, __LINE__, (MEM), (LEN));                \
    } while (0)
