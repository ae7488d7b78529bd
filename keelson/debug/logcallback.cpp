/*
 * Filters log entries and writes them to memory, stderr, a file or the debugger. An entry enters a
 * sink through processEntry(), which offers it to doProcessEntry() and otherwise passes it to
 * output(); the sinks here apply their class and priority filter inside output(). ShownLevels
 * condenses the filters of a whole list of sinks into one mask per priority, so show() can answer
 * without visiting them. It is a snapshot: levels changed afterwards count there only once note()
 * runs again.
 */
#include "keelson/debug/logcallback.hpp"

#include <algorithm>

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/environment.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace keelson {

namespace {
// Seconds since a start time, as a real number.
double secondsSince(int64_t startNs)
{
    // The subtraction is done in whole nanoseconds, before the conversion to double can round
    // large clock values. A difference of 1500000000 gives 1.5.
    return static_cast<double>(platform::monotonicNanoseconds() - startNs) * 1e-9;
}
} // namespace

const char* sourceTreePath(const char* file)
{
    // The build names every source file with one prefix (the absolute source folder, or the
    // way up from the build folder); this file's own name shows which.
    static const std::string_view prefix = [] {
        // If this file was named "../src/keelson/debug/logcallback.cpp", the prefix is "../src/",
        // and "../src/keelson/canvas/window.cpp" is shortened to "keelson/canvas/window.cpp". Any
        // other ending leaves the prefix empty and paths unchanged.
        constexpr std::string_view self = __FILE__;
        constexpr std::string_view inTree = "keelson/debug/logcallback.cpp";
        return self.ends_with(inTree) ? self.substr(0, self.size() - inTree.size()) : std::string_view();
    }();
    // The length must be given because the prefix is a view into a longer literal, not a
    // terminated string. The result points into the caller's text, so it lives only as long as
    // that does.
    if (file && !prefix.empty() && std::strncmp(file, prefix.data(), prefix.size()) == 0)
        return file + prefix.size();
    return file;
}

LogCallback::LogCallback(uint32_t classMask, int32_t minimumPriority)
    : m_class(classMask), m_priority(minimumPriority)
{
}

void LogCallback::processEntry(const LogEntry& entry)
{
    // True from doProcessEntry() means the entry is dealt with and output() is skipped. No filter
    // is applied at this point.
    if (!doProcessEntry(entry))
        output(entry.debugClass, entry.debugPriority, entry.file, entry.line, entry.message);
}

bool LogCallback::shouldLog(uint32_t c, int32_t p) const { return levelsShow(m_class, m_priority, c, p); }

bool LogCallback::levelsShow(uint32_t classMask, int32_t minimumPriority, uint32_t c, int32_t p)
{
    // Compares the whole value, so a class that combines KS_OSG with other bits goes through the
    // normal test. KS_NONE has no bits and therefore never passes that test.
    if (c == KS_OSG)
        return true;
    return (c & classMask) != 0 && p >= minimumPriority;
}

void ShownLevels::note(const std::vector<LogCallback*>& sinks)
{
    bool everyEntry = false;
    std::array<uint32_t, kPriorities> classes{};
    for (const LogCallback* cb : sinks) {
        if (cb->seesEveryEntry()) {
            everyEntry = true;
            continue;
        }
        // A sink wants its minimum priority and everything above, so its classes go into each slot
        // from there up. With KS_IO from KS_WARN (4) and KS_GUI from KS_DEBUG (2), slots 2 and 3
        // hold KS_GUI and slot 4 holds both, 0x00801000. A negative minimum is raised to 0 to keep
        // the index valid.
        for (int32_t p = std::max<int32_t>(cb->logPriority(), 0); p < int32_t(kPriorities); ++p)
            classes[size_t(p)] |= cb->logClasses();
    }
    // Published only after the local masks are complete, so show() never meets a half-collected
    // slot. The stores are relaxed and separate: a concurrent show() may see some old and some new
    // values.
    _everyEntry.store(everyEntry, std::memory_order_relaxed);
    for (size_t p = 0; p < kPriorities; ++p)
        _classes[p].store(classes[p], std::memory_order_relaxed);
}

bool ShownLevels::show(uint32_t c, int32_t p) const
{
    if (c == KS_OSG || _everyEntry.load(std::memory_order_relaxed))
        return true;
    if (p < 0 || p >= int32_t(kPriorities))
        return true; // not a priority a site writes: taken as shown
    // True means at least one sink wants this class at this priority; each sink still filters for
    // itself.
    return (c & _classes[size_t(p)].load(std::memory_order_relaxed)) != 0;
}

void LogCallback::setLogLevels(uint32_t classMask, int32_t minimumPriority)
{
    m_class = classMask;
    m_priority = minimumPriority;
}

bool LogCallback::doProcessEntry(const LogEntry&) { return false; }

void LogCallback::output(uint32_t, int32_t, const char*, int, const std::string&) {}

const char* LogCallback::debugClassToString(uint32_t c)
{
    // Matches single classes only: a combination of bits, KS_ALL included, gives "unknown".
    switch (c) {
    case KS_NONE: return "none";
    case KS_TERRAIN: return "terrain";
    case KS_ASTRO: return "astro";
    case KS_FLIGHT: return "flight";
    case KS_INPUT: return "input";
    case KS_OPENGL: return "opengl";
    case KS_VIEW: return "view";
    case KS_COCKPIT: return "cockpit";
    case KS_GENERAL: return "general";
    case KS_MATH: return "math";
    case KS_EVENT: return "event";
    case KS_AIRCRAFT: return "aircraft";
    case KS_AUTOPILOT: return "autopilot";
    case KS_IO: return "io";
    case KS_CLIPPER: return "clipper";
    case KS_NETWORK: return "network";
    case KS_ATC: return "atc";
    case KS_EMBER: return "ember";
    case KS_INSTRUMENTS: return "instruments";
    case KS_SYSTEMS: return "systems";
    case KS_AI: return "ai";
    case KS_ENVIRONMENT: return "environment";
    case KS_SOUND: return "sound";
    case KS_NAVAID: return "navaid";
    case KS_GUI: return "gui";
    case KS_TILEPULL: return "tilepull";
    case KS_PARTICLES: return "particles";
    case KS_HEADLESS: return "headless";
    case KS_OSG: return "OSG";
    default: return "unknown";
    }
}

const char* LogCallback::debugPriorityToString(int32_t p)
{
    // The codes have four letters so that columns line up. Developer priorities share the code of
    // their plain counterpart and cannot be told apart in the output.
    switch (p) {
    case KS_BULK: return "BULK";
    case KS_DEBUG: return "DBUG";
    case KS_INFO:
    case KS_MANDATORY_INFO: return "INFO";
    case KS_WARN:
    case KS_DEV_WARN: return "WARN";
    case KS_ALERT:
    case KS_DEV_ALERT: return "ALRT";
    case KS_POPUP: return "POPU";
    default: return "UNKN";
    }
}

// ---------------------------------------------------------------------------------------

struct BufferedLogCallback::Private
{
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<char[]>> buffer;
    unsigned int stamp = 0;
    unsigned int maxLength = 0xFFFF;
};

BufferedLogCallback::BufferedLogCallback(uint32_t classMask, int32_t minimumPriority)
    : LogCallback(classMask, minimumPriority), d(std::make_unique<Private>())
{
}

BufferedLogCallback::~BufferedLogCallback() = default;

void BufferedLogCallback::output(uint32_t c, int32_t p, const char*, int, const std::string& msg)
{
    if (!shouldLog(c, p))
        return;
    // maxLength counts the terminator. With a limit of 5, "four" is kept whole, while "hello" is
    // stored as "hell".
    size_t length = msg.size() < d->maxLength ? msg.size() : d->maxLength - 1;
    auto copy = std::make_unique<char[]>(length + 1);
    msg.copy(copy.get(), length);
    copy[length] = '\0';
    // The copy is made before locking, so other threads wait only for the append. The stamp rises
    // under the same lock and thus matches the number of messages added.
    std::lock_guard lock(d->mutex);
    d->buffer.push_back(std::move(copy));
    ++d->stamp;
}

unsigned int BufferedLogCallback::stamp() const
{
    std::lock_guard lock(d->mutex);
    return d->stamp;
}

unsigned int BufferedLogCallback::threadsafeCopy(std::vector<const char*>& output) const
{
    // Copies pointers, not texts. They stay valid while the callback lives, since output() only
    // appends and a growing vector moves the owning pointers, not the character arrays. Comparing
    // the returned stamp with an earlier one tells whether messages were added.
    std::lock_guard lock(d->mutex);
    output.resize(d->buffer.size());
    for (size_t i = 0; i < d->buffer.size(); ++i)
        output[i] = d->buffer[i].get();
    return d->stamp;
}

// A limit of 0 is raised to 1, because output() subtracts 1 from it and the unsigned result would
// wrap round. With 1, every message is stored as an empty text.
void BufferedLogCallback::setMaxLength(unsigned int n) { d->maxLength = n < 1 ? 1 : n; }

} // namespace keelson

// ---------------------------------------------------------------------------------------

using keelson::LogCallback;

StderrLogCallback::StderrLogCallback(uint32_t classMask, int32_t minimumPriority)
    : LogCallback(classMask, minimumPriority), _startNs(keelson::platform::monotonicNanoseconds())
{
}

void StderrLogCallback::output(uint32_t c, int32_t p, const char* file, int line,
                               const std::string& msg)
{
    if (!shouldLog(c, p))
        return;
    const double t = keelson::secondsSince(_startNs);
    // The place is printed only with a file and a positive line; otherwise the entry keeps just
    // time, priority and class.
    if (file && line > 0)
        std::fprintf(stderr, "%8.2f %s:%i: [%.8s]:%-10s %s\n", t, keelson::sourceTreePath(file), line,
                     debugPriorityToString(p), debugClassToString(c), msg.c_str());
    else
        std::fprintf(stderr, "%8.2f [%.8s]:%-10s %s\n", t, debugPriorityToString(p),
                     debugClassToString(c), msg.c_str());
    std::fflush(stderr);
}

FileLogCallback::FileLogCallback(const std::string& path, uint32_t classMask,
                                 int32_t minimumPriority)
    : LogCallback(classMask, minimumPriority), _path(path),
      _startNs(keelson::platform::monotonicNanoseconds()),
      _file(path, std::ios::out | std::ios::trunc)
{
}

void FileLogCallback::output(uint32_t c, int32_t p, const char* file, int lineNo,
                             const std::string& msg)
{
    if (!shouldLog(c, p))
        return;
    // A failed write leaves the stream in its error state and nothing here clears it, so all later
    // messages end here too.
    if (!_file.is_open() || !_file.good()) {
        // Say so once rather than losing every line without a word.
        if (!_failureReported) {
            _failureReported = true;
            std::fprintf(stderr, "Cannot write the log file '%s': its messages are lost\n",
                         _path.c_str());
            std::fflush(stderr);
        }
        return;
    }
    // One formatted write and one flush per message.
    const double t = keelson::secondsSince(_startNs);
    const std::string priority = std::string(" [") + debugPriorityToString(p) + "]:";
    // Sized for the whole line at once: cutting it back to the prefix keeps the capacity, so the
    // appends below need no new allocation.
    std::string line(64 + msg.size() + (file ? std::strlen(file) : 0), '\0');
    // The priority text, such as " [INFO]:", fills its eight columns exactly. An entry of class io
    // at 1.5 seconds starts "    1.50 [INFO]:io        ".
    int n = std::snprintf(line.data(), line.size(), "%8.2f%-8s%-10s", t, priority.c_str(),
                          debugClassToString(c));
    line.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (file) {
        line += keelson::sourceTreePath(file);
        line += ':';
        // A negative line number is written without its sign, -12 as 12; unlike on stderr, the
        // place is not left out.
        line += std::to_string(std::abs(lineNo));
        line += ": ";
    }
    line += msg;
    line += '\n';
    _file.write(line.data(), static_cast<std::streamsize>(line.size()));
    _file.flush();
}

WinDebugLogCallback::WinDebugLogCallback(uint32_t classMask, int32_t minimumPriority)
    : LogCallback(classMask, minimumPriority)
{
}

void WinDebugLogCallback::output(uint32_t c, int32_t p, const char*, int, const std::string& msg)
{
    if (!shouldLog(c, p))
        return;
    // Carries neither time nor source place: an io message "ready" arrives as "io:ready" and a
    // line end.
    keelson::platform::debuggerOutput(std::string(debugClassToString(c)) + ":" + msg + "\n");
}
