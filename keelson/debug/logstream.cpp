#include "keelson/debug/logstream.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/threads/blocking_queue.hpp"
#include "keelson/threads/thread.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace keelson {

// --- LogEntry ---------------------------------------------------------------------------

LogEntry::LogEntry(uint32_t c, int32_t p, int32_t op, const char* f, int32_t l, std::string msg,
                   bool freeName)
    : debugClass(c), debugPriority(p), originalPriority(op), file(f), line(l),
      message(std::move(msg)), freeFilename(freeName)
{
    if (freeFilename)
        adoptFile(f);
}

LogEntry::LogEntry(const LogEntry& other)
    : debugClass(other.debugClass), debugPriority(other.debugPriority),
      originalPriority(other.originalPriority), file(other.file), line(other.line),
      message(other.message), freeFilename(other.freeFilename)
{
    if (freeFilename)
        adoptFile(other.file);
}

LogEntry& LogEntry::operator=(const LogEntry& other)
{
    if (this != &other) {
        LogEntry copy(other);
        *this = std::move(copy);
    }
    return *this;
}

LogEntry::LogEntry(LogEntry&& other) noexcept
    : debugClass(other.debugClass), debugPriority(other.debugPriority),
      originalPriority(other.originalPriority), file(other.file), line(other.line),
      message(std::move(other.message)), freeFilename(other.freeFilename),
      _ownedFile(std::move(other._ownedFile))
{
    if (freeFilename)
        file = file ? _ownedFile.c_str() : nullptr;
}

LogEntry& LogEntry::operator=(LogEntry&& other) noexcept
{
    debugClass = other.debugClass;
    debugPriority = other.debugPriority;
    originalPriority = other.originalPriority;
    line = other.line;
    message = std::move(other.message);
    freeFilename = other.freeFilename;
    _ownedFile = std::move(other._ownedFile);
    file = freeFilename ? (other.file ? _ownedFile.c_str() : nullptr) : other.file;
    return *this;
}

void LogEntry::adoptFile(const char* name)
{
    if (name) {
        _ownedFile = name;
        file = _ownedFile.c_str();
    } else {
        file = nullptr;
    }
}

// --- the private part: the log thread and its state ----------------------------------

namespace {
// The stop marker is recognised by this very pointer, so no real entry can stop the thread.
const char* const kStopMarker = "done";

int32_t translatePriority(int32_t p, bool developerMode)
{
    if (p == KS_DEV_WARN)
        return developerMode ? KS_WARN : KS_DEBUG;
    if (p == KS_DEV_ALERT)
        return developerMode ? KS_ALERT : KS_WARN;
    return p;
}
} // namespace

class LogStreamPrivate : public KSThread
{
public:
    LogStreamPrivate()
    {
        m_stderrIsRedirected = platform::isRedirected(2);
        m_stdoutIsRedirected = platform::isRedirected(1);
        auto* console = new StderrLogCallback(m_logClass, m_logPriority);
        m_callbacks.push_back(console);
        m_consoleCallbacks.push_back(console);
        if (debuggerOutputWanted()) {
            auto* debugger = new WinDebugLogCallback(m_logClass, m_logPriority);
            m_callbacks.push_back(debugger);
            m_consoleCallbacks.push_back(debugger);
        }
        noteWhatSinksShow();
    }

    ~LogStreamPrivate() override
    {
        stopLogging();
        for (LogCallback* cb : m_callbacks)
            delete cb;
    }

    static bool debuggerOutputWanted()
    {
        // Read as a truth value: yes or true in any case, or exactly 1; the log cannot
        // report a bad value yet, it only counts as false.
        auto value = platform::getEnv("KS_WINDEBUG");
        if (!value)
            return false;
        std::string v = *value;
        std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return std::tolower(ch); });
        return v == "yes" || v == "true" || v == "1";
    }

    void run() override
    {
        std::deque<LogEntry> batch;
        for (;;) {
            m_entries.popAll(batch);
            while (!batch.empty()) {
                LogEntry entry = std::move(batch.front());
                batch.pop_front();
                if (entry.debugClass == 0 && entry.file == kStopMarker) {
                    // Entries queued after the marker wait for the next start.
                    m_entries.unpopFront(std::move(batch));
                    return;
                }
                {
                    std::lock_guard lock(m_lock);
                    if (m_startupLogging)
                        m_startupEntries.push_back(entry);
                }
                for (LogCallback* cb : m_callbacks)
                    deliver(cb, entry);
            }
        }
    }

    // A sink that throws must not end the log thread: the failure is reported once per
    // sink on standard error and the entry goes on to the other sinks.
    void deliver(LogCallback* cb, const LogEntry& entry)
    {
        try {
            cb->processEntry(entry);
        } catch (const std::exception& e) {
            reportSinkFailure(cb, e.what());
        } catch (...) {
            reportSinkFailure(cb, "unknown exception");
        }
    }

    void reportSinkFailure(LogCallback* cb, const char* what)
    {
        if (std::find(m_failedCallbacks.begin(), m_failedCallbacks.end(), cb) != m_failedCallbacks.end())
            return;
        m_failedCallbacks.push_back(cb);
        std::fprintf(stderr, "A log sink failed and lost a message: %s\n", what);
        std::fflush(stderr);
    }

    void startLogging()
    {
        std::lock_guard lock(m_lock);
        if (!m_isRunning) {
            m_isRunning = true;
            start();
        }
    }

    bool stopLogging()
    {
        std::unique_lock lock(m_lock);
        if (!m_isRunning)
            return false;
        m_entries.push(LogEntry(0, KS_ALERT, KS_ALERT, kStopMarker, -1, {}, false));
        lock.unlock();
        join();
        lock.lock();
        m_isRunning = false;
        return true;
    }

    // Runs `change` while the thread is stopped, so the sink list and the console sinks'
    // filters never change while an entry is being delivered.
    template <typename F>
    void whileStopped(F&& change)
    {
        const bool wasRunning = stopLogging();
        struct Restart
        {
            LogStreamPrivate* self;
            bool wasRunning;
            ~Restart()
            {
                self->noteWhatSinksShow();
                if (wasRunning)
                    self->startLogging();
            }
        } restart{this, wasRunning};
        change();
    }

    // The sinks' levels, summed up for the threads that log. By the time a change of the
    // sinks or of the levels ends, the console sinks hold the stream's levels.
    void noteWhatSinksShow() { m_shown.note(m_callbacks); }

    // Whether some sink may show an entry of this class and (translated) priority. An entry
    // none shows cannot wait on anything, so it is queued without waking the log thread:
    // waking a sleeping thread on another processor costs more than formatting and queueing
    // the line (a tenth of loading the materials file, for one line at INFO). It is handed
    // to the sinks, in its place, with the next entry that wakes the thread, or when the
    // thread stops, which every change of the sinks, their levels or the start-up buffer
    // does first.
    bool someSinkShows(uint32_t c, int32_t p) const { return m_shown.show(c, p); }

    void addCallback(LogCallback* cb)
    {
        whileStopped([&] {
            m_callbacks.push_back(cb);
            std::vector<LogEntry> replay;
            {
                std::lock_guard lock(m_lock);
                replay = m_startupEntries;
            }
            for (const LogEntry& entry : replay)
                deliver(cb, entry);
        });
    }

    void removeCallback(LogCallback* cb)
    {
        whileStopped([&] {
            auto it = std::find(m_callbacks.begin(), m_callbacks.end(), cb);
            if (it != m_callbacks.end())
                m_callbacks.erase(it);
            m_failedCallbacks.erase(std::remove(m_failedCallbacks.begin(), m_failedCallbacks.end(), cb),
                                    m_failedCallbacks.end());
        });
    }

    void setLogLevels(uint32_t mask, int32_t priority)
    {
        whileStopped([&] {
            m_logClass = mask;
            m_logPriority = priority;
            for (LogCallback* cb : m_consoleCallbacks)
                cb->setLogLevels(mask, priority);
        });
    }

    void clearCallbacks()
    {
        whileStopped([&] {
            for (LogCallback* cb : m_callbacks)
                delete cb;
            m_callbacks.clear();
            m_consoleCallbacks.clear();
            m_failedCallbacks.clear();
        });
    }

    bool wouldLog(uint32_t c, int32_t p) const
    {
        if (m_testMode.load(std::memory_order_relaxed))
            return true;
        if (c == KS_OSG)
            return true;
        p = translatePriority(p, m_developerMode.load(std::memory_order_relaxed));
        if (p >= KS_INFO)
            return true;
        return (c & m_logClass.load(std::memory_order_relaxed)) != 0 &&
               p >= m_logPriority.load(std::memory_order_relaxed);
    }

    void queue(uint32_t c, int32_t p, const char* file, int line, const std::string& msg, bool copyName)
    {
        const int32_t translated = translatePriority(p, m_developerMode.load(std::memory_order_relaxed));
        const int32_t shownLine = m_fileLine.load(std::memory_order_relaxed) ? line : -line;
        LogEntry entry(c, translated, p, file, shownLine, msg, copyName);
        if (someSinkShows(c, translated))
            m_entries.push(std::move(entry));
        else
            m_entries.pushWithoutWaking(std::move(entry), kUnshownEntriesBeforeAWake);
    }

    // Entries no sink shows still wake the log thread when this many wait, so that a
    // program that logs only such entries does not pile them up.
    static constexpr size_t kUnshownEntriesBeforeAWake = 64;

    std::mutex m_lock;
    KSBlockingQueue<LogEntry> m_entries;
    std::vector<LogEntry> m_startupEntries;
    bool m_startupLogging = false;
    std::vector<LogCallback*> m_callbacks;
    std::vector<LogCallback*> m_consoleCallbacks;
    std::vector<LogCallback*> m_failedCallbacks;
    std::atomic<uint32_t> m_logClass{KS_ALL};
    std::atomic<int32_t> m_logPriority{KS_ALERT};
    bool m_isRunning = false;
    bool m_stderrIsRedirected = false;
    bool m_stdoutIsRedirected = false;
    std::atomic<bool> m_developerMode{false};
    std::atomic<bool> m_fileLine{false};
    std::atomic<bool> m_testMode{false};
    ShownLevels m_shown;
    std::mutex m_quietLock;
    std::vector<std::string> m_popupMessages;
};

// --- logstream ---------------------------------------------------------------------------

logstream::logstream() : d(std::make_unique<LogStreamPrivate>()) { d->startLogging(); }

logstream::~logstream() = default;

void logstream::log(ksDebugClass c, ksDebugPriority p, const char* file, int line, const std::string& msg)
{
    d->queue(c, p, file, line, msg, false);
}

void logstream::logCopyingFilename(ksDebugClass c, ksDebugPriority p, const char* file, int line,
                                   const std::string& msg)
{
    d->queue(c, p, file, line, msg, true);
}

bool logstream::wouldLogSlow(ksDebugClass c, ksDebugPriority p) const { return d->wouldLog(c, p); }

void logstream::updateQuietBelow()
{
    // Under one lock, so two setters racing leave the floor of the values they both stored.
    std::lock_guard lock(d->m_quietLock);
    _quietBelow.store(d->m_testMode.load() ? std::numeric_limits<int32_t>::min() : d->m_logPriority.load(),
                      std::memory_order_relaxed);
}

void logstream::hexdump(ksDebugClass c, ksDebugPriority p, const char* file, int line,
                        const void* data, unsigned int length, unsigned int n)
{
    if (n == 0)
        return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const unsigned int end = (length + n - 1) / n * n;
    std::string text;
    char hex[16];
    for (unsigned int i = 0; i < end; ++i) {
        if (i % n == 0) {
            std::snprintf(hex, sizeof hex, "0x%06x: ", i);
            text = hex;
        }
        if (i < length) {
            std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
            text += hex;
        } else {
            text += "   ";
        }
        if (i % n == n - 1) {
            for (unsigned int j = i + 1 - n; j <= i; ++j) {
                if (j >= length)
                    text += ' ';
                else
                    text += (bytes[j] & 0x7f) > 32 ? static_cast<char>(bytes[j]) : '.';
            }
            log(c, p, file, line, text);
            text.clear();
        }
        if (text.size() > 500)
            break;
    }
}

void logstream::addPopupMessage(const std::string& msg)
{
    std::lock_guard lock(d->m_lock);
    d->m_popupMessages.push_back(msg);
}

bool logstream::hasPopupMessages()
{
    std::lock_guard lock(d->m_lock);
    return !d->m_popupMessages.empty();
}

std::string logstream::takePopupMessage()
{
    std::lock_guard lock(d->m_lock);
    if (d->m_popupMessages.empty())
        return {};
    std::string msg = std::move(d->m_popupMessages.front());
    d->m_popupMessages.erase(d->m_popupMessages.begin());
    return msg;
}

uint32_t logstream::getLogClasses() const { return d->m_logClass.load(); }
int32_t logstream::getLogPriority() const { return d->m_logPriority.load(); }

void logstream::setLogLevels(uint32_t classMask, int32_t minimumPriority)
{
    d->setLogLevels(classMask, minimumPriority);
    updateQuietBelow();
}

void logstream::setLogClasses(uint32_t classMask) { setLogLevels(classMask, getLogPriority()); }
void logstream::setLogPriority(int32_t minimumPriority) { setLogLevels(getLogClasses(), minimumPriority); }

void logstream::addCallback(LogCallback* cb) { d->addCallback(cb); }
void logstream::removeCallback(LogCallback* cb) { d->removeCallback(cb); }

void logstream::logToFile(const std::string& path, uint32_t classMask, int32_t minimumPriority)
{
    addCallback(new FileLogCallback(path, classMask, minimumPriority));
}

void logstream::setDeveloperMode(bool on) { d->m_developerMode = on; }
bool logstream::isDeveloperMode() const { return d->m_developerMode; }
void logstream::setFileLineOutput(bool on) { d->m_fileLine = on; }

void logstream::setTestingMode(bool on)
{
    d->m_testMode = on;
    updateQuietBelow();
    if (on)
        d->clearCallbacks();
}

void logstream::setStartupLoggingEnabled(bool on)
{
    // Every entry queued before the switch is handed on first, under the setting it was
    // logged with: entries no sink shows may still be waiting in the queue.
    d->whileStopped([&] {
        std::lock_guard lock(d->m_lock);
        if (d->m_startupLogging != on)
            d->m_startupEntries.clear();
        d->m_startupLogging = on;
    });
}

void logstream::requestConsole()
{
    // Standard output and error always reach the terminal or the redirection here.
}

ksDebugPriority logstream::priorityFromString(const std::string& text)
{
    if (text == "bulk") return KS_BULK;
    if (text == "debug") return KS_DEBUG;
    if (text == "info") return KS_INFO;
    if (text == "warn") return KS_WARN;
    if (text == "alert") return KS_ALERT;
    throw std::invalid_argument("Couldn't parse log prioirty:" + text);
}

} // namespace keelson

// --- the process-wide instance ---------------------------------------------------------

namespace {
std::mutex& instanceMutex()
{
    static std::mutex* mutex = new std::mutex; // outlives every static destructor
    return *mutex;
}
bool g_exitHookInstalled = false;
} // namespace

std::atomic<keelson::logstream*> keelson::detail::g_logStreamInstance{nullptr};

logstream& keelson::detail::makeLogStream()
{
    std::lock_guard lock(instanceMutex());
    if (keelson::logstream* s = keelson::detail::g_logStreamInstance.load(std::memory_order_relaxed))
        return *s;
    static std::ios_base::Init streamsReady;
    auto* s = new keelson::logstream();
    keelson::detail::g_logStreamInstance.store(s, std::memory_order_release);
    if (!g_exitHookInstalled) {
        g_exitHookInstalled = true;
        std::atexit(ksShutdownLogging);
    }
    return *s;
}

void ksShutdownLogging()
{
    std::lock_guard lock(instanceMutex());
    keelson::logstream* s = keelson::detail::g_logStreamInstance.exchange(nullptr, std::memory_order_acq_rel);
    delete s; // stops the thread after delivering everything queued, deletes the sinks
}

void ksRequestConsole() { ksLogStream().requestConsole(); }
