/*
 * Gathers breadcrumbs and tags in one mutex-guarded store and appends each exception, error report
 * or allocation failure to a local file as one JSON line. Starting fills the store and then
 * installs the hooks; shutdown empties the store and then takes the hooks off. Hooks, commands and
 * the public report functions all write through recordEvent(), which adds the breadcrumbs and tags
 * held at that moment. The mutex is not recursive, so code that holds it must not call anything
 * that takes it, isCrashReportingEnabled() included.
 */
#include "src/Main/crash_report.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/timing/timestamp.hpp"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <sstream>

namespace {

// Texts that begin with one of these are known, harmless noise.
const char* const kSceneGraphNoise[] = {
    "PNG lib warning : iCCP: known incorrect sRGB profile",
    "PNG lib warning : iCCP: profile 'ICC Profile': 1000000h: invalid rendering intent",
    "osgDB ac3d reader: detected surface with less than 3",
    "osgDB ac3d reader: detected line with less than 2",
    "Detected particle system using segment(s) with less than 2 vertices",
};
// Looked at only on a thread that has switched XML error reporting off; elsewhere these texts are
// recorded like other exceptions.
const char* const kXmlReaderErrors[] = {
    "Cannot open file", "not well-formed (invalid token)", "mismatched tag", "syntax error",
    "no element found", "Root element name is", "XML or text declaration not at start of entity",
    "Failed to open file", "unclosed token",
};
// Exceptions whose text begins with one of these are dropped on every thread, whatever its XML
// switch says.
const char* const kIgnoredExceptions[] = {
    "position is invalid, NaNs", "bad AI flight plan", "couldn't find shader",
    "unable to find add-on metadata file", "metar data bogus", "metar data incomplete",
};

// Every event repeats the whole breadcrumb list, so this also limits how many breadcrumbs one line
// of the event file carries.
constexpr size_t kMaxBreadcrumbs = 100;

template <size_t N>
bool matchesList(const std::string& text, const char* const (&list)[N])
{
    // Searching backwards from position 0 can match only at the start: "syntax error at 3" matches
    // "syntax error", but "a syntax error" does not.
    for (const char* entry : list)
        if (text.rfind(entry, 0) == 0)
            return true;
    return false;
}

// Every field after the lock is read and written only with the lock held. The set of reported
// shaders survives a shutdown, so a shader already reported stays quiet when reporting is started
// again.
struct Store {
    std::mutex lock;
    bool enabled = false;
    std::string home;
    std::string userId;
    std::string eventFile;
    std::vector<AVCrashBreadcrumb> breadcrumbs;
    std::map<std::string, std::string> tags;
    std::set<std::string> reportedMissingShaders;
    SentryLogCallback* logCallback = nullptr;  // owned by the log stream once added
};

// Built on first use. The language lets one thread build it while others wait, so it does not
// matter which thread gets here first.
Store& store()
{
    static Store* s = new Store;  // outlives every static object that may still log
    return *s;
}

// onThrow() reads this on the thread that builds the exception, so a reader that switches it off
// silences its own errors and no other thread's.
thread_local bool reportXmlErrors = true;
thread_local bool insideReport = false;  // an exception built while recording is not recorded

std::string jsonEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    // Unsigned, because a plain char may be negative for bytes from 0x80 up; UTF-8 text would then
    // fall into the control-character branch below instead of passing through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Joins the pairs in the order given, with every value written as a string. An empty list gives
// {}, and a repeated name is not merged.
std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string out = "{";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ",";
        out += "\"" + jsonEscape(fields[i].first) + "\":\"" + jsonEscape(fields[i].second) + "\"";
    }
    return out + "}";
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Appends one event: `key` ("exception" or "message") holds the object, `context` the
// "what" context. Caller holds no lock.
void recordEvent(const std::string& key, const Fields& object, const Fields& context)
{
    // An allocation that fails further down runs onAllocationFailure(), which calls this function
    // again. Returning before the lock keeps the thread from waiting for a mutex it already holds.
    if (insideReport)
        return;
    struct Guard {
        Guard() { insideReport = true; }
        ~Guard() { insideReport = false; }
    } guardReentry;  // also when recording itself runs out of memory
    Store& s = store();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Tested under the lock because shutdown clears the event file's name under the same lock;
        // an event that comes later writes nothing.
        if (s.enabled) {
            std::ostringstream line;
            line << "{\"time\":" << KSTimeStamp::now().toSecs() << ",\"user\":{\"id\":\""
                 << jsonEscape(s.userId) << "\"},\"release\":\"vanesim@" << VANESIM_VERSION << "\",\""
                 << jsonEscape(key) << "\":" << jsonObject(object);
            if (!context.empty())
                line << ",\"contexts\":{\"what\":" << jsonObject(context) << "}";
            Fields tags(s.tags.begin(), s.tags.end());
            line << ",\"tags\":" << jsonObject(tags) << ",\"breadcrumbs\":[";
            for (size_t i = 0; i < s.breadcrumbs.size(); ++i)
                line << (i ? "," : "") << jsonObject({{"type", "default"},
                                                      {"message", s.breadcrumbs[i].message},
                                                      {"level", s.breadcrumbs[i].level}});
            line << "],\"attachments\":[\"" << jsonEscape(s.home + "/vanesim.log") << "\"]}\n";
            // Opened for each event and closed before the lock is released, so lines from
            // different threads do not mix and shutdown has no open file to deal with. If the file
            // cannot be opened, the event is dropped silently.
            std::ofstream out(s.eventFile, std::ios::app | std::ios::binary);
            out << line.str();
        }
    }
}

// Runs when an exception is built, not when it goes uncaught, so errors that the program handles
// are recorded too unless a list filters them out.
void onThrow(const char* message, const char* origin, const ks_location& location)
{
    if (!isCrashReportingEnabled() || insideReport)
        return;
    const std::string text = message ? message : "";
    if (matchesList(text, kIgnoredExceptions))
        return;
    if (!reportXmlErrors && matchesList(text, kXmlReaderErrors))
        return;
    Fields context;
    if (origin && *origin)
        context.emplace_back("origin", origin);
    if (location.getPath() && location.getPath()[0])
        context.emplace_back("location", location.asString());
    recordEvent("exception", {{"type", "Exception"}, {"value", text}}, context);
}

void onErrorReport(const std::string& message, const std::string& detail, bool fatal)
{
    if (!isCrashReportingEnabled())
        return;
    // One missing shader may be reported many times; insert() yields false for a detail seen
    // before, and only the first is recorded. The guard ends with this block, before recordEvent()
    // takes the same lock.
    if (message == "Missing shader") {
        Store& s = store();
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.reportedMissingShaders.insert(detail).second)
            return;
    }
    recordEvent("exception", {{"type", fatal ? "Fatal Error" : "Exception"}, {"value", message}}, {});
}

void onAllocationFailure()
{
    // operator new calls its handler repeatedly until memory is found or no handler is left, so
    // leaving this one installed could loop forever. It is not put back until reporting is started
    // again.
    std::set_new_handler(nullptr);  // the failing allocation then throws as usual
    recordEvent("message", {{"type", "Fatal Error"}, {"formatted", "bad allocation"}}, {});
}

// The first line of the id file when it is long enough to be an id, else a new one.
std::string readOrMakeUserId(const std::string& home)
{
    const std::string path = home + "/sentry_uuid.txt";
    {
        std::ifstream in(path);
        std::string line;
        // 36 is the length of an id in text form: 32 hexadecimal digits and 4 hyphens. Only the
        // length is checked, not the characters.
        if (in && std::getline(in, line) && line.size() >= 36)
            return line;
    }
    std::random_device device;
    // random_device yields 32 bits a call, so two draws are joined into a 64-bit seed.
    std::mt19937_64 generator((uint64_t(device()) << 32) ^ device());
    uint64_t high = generator(), low = generator();
    // Clears bits 12 to 15 and sets them to 4, so a low half of 0xABCD becomes 0x4BCD.
    high = (high & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
    // Forces the top two bits to binary 10, so a leading 0xF123 becomes 0xB123.
    low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;    // variant 1
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(high >> 32),
                  unsigned((high >> 16) & 0xFFFF), unsigned(high & 0xFFFF), unsigned(low >> 48),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    // A failed write is not noticed here: the id still serves this run, and the next start makes
    // another.
    std::ofstream out(path, std::ios::trunc);
    out << text << "\n";
    return text;
}

bool commandReport(const KSPropertyNode* arg, KSPropertyNode*)
{
    // The commands stay registered after a shutdown, so each one checks the state for itself.
    if (!isCrashReportingEnabled()) {
        KS_LOG(KS_GENERAL, KS_WARN, "crash reporting was not enabled at start-up");
        return false;
    }
    const std::string message = arg ? arg->getStringValue("message", "") : "";
    recordEvent("exception", {{"type", "Report"}, {"value", message}}, {});
    return true;
}

bool commandException(const KSPropertyNode*, KSPropertyNode*)
{
    if (!isCrashReportingEnabled()) {
        KS_LOG(KS_GENERAL, KS_WARN, "crash reporting was not enabled at start-up");
        return false;
    }
    try {
        // Building the exception already runs onThrow(), which records the event with this
        // location; the catch only lets the command end normally.
        throw ks_io_exception("Invalid flurlbe", ks_location("/Some/dummy/path/bar.txt", 100, 200));
    } catch (const ks_io_exception&) {
        KS_LOG(KS_GENERAL, KS_WARN, "caught dummy exception");
    }
    return true;
}

} // namespace

// ---- Service ----------------------------------------------------------------------------------

bool avStartCrashReporting(const KSPath& home)
{
    Store& s = store();
    // A second call while reporting is on returns true and changes neither the folder nor the
    // hooks. A null path or one that is not a folder leaves reporting off.
    if (isCrashReportingEnabled() || home.isNull() || !home.isDir())
        return isCrashReportingEnabled();
    keelson::Dir(home / "sentry_db").create(0700);
    auto callback = std::make_unique<SentryLogCallback>();
    {
        // The store is complete before a hook can fire. The hooks are installed after this block
        // because they take the same lock, and a log entry may arrive as soon as the callback is
        // added.
        std::lock_guard<std::mutex> guard(s.lock);
        s.home = home.utf8Str();
        s.userId = readOrMakeUserId(s.home);
        s.eventFile = (home / "sentry_db" / "events.jsonl").utf8Str();
        s.breadcrumbs.clear();
        s.enabled = true;
        // Kept so that shutdown can find the callback again; release() below gives up ownership.
        s.logCallback = callback.get();
    }
    ksLogStream().addCallback(callback.release());
    ksSetThrowCallback(onThrow);
    ksSetErrorReportCallback(onErrorReport);
    std::set_new_handler(onAllocationFailure);
    return true;
}

void avConfigureCrashReporting()
{
    if (!avGetBool("/sim/startup/sentry-crash-reporting-enabled", false))
        return;
    if (avGetBool("/sim/avhome-readonly", false)) {
        KS_LOG(KS_GENERAL, KS_INFO, "crash reporting stays off: the user-data folder is read-only");
        return;
    }
    KS_LOG(KS_GENERAL, KS_INFO, "Enabling local crash reporting");
    if (avStartCrashReporting(theGlobalState->getHomeDir()))
        avRegisterCrashReportCommands();
}

void shutdownCrashReporting()
{
    Store& s = store();
    SentryLogCallback* callback = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.enabled)
            return;
        s.enabled = false;
        // Taken out under the lock but removed after it, since an entry still being processed
        // takes this lock to add its breadcrumb. Such a late entry finds reporting off and is
        // dropped.
        callback = s.logCallback;
        s.logCallback = nullptr;
        s.userId.clear();
        s.eventFile.clear();
        s.tags.clear();
        s.breadcrumbs.clear();
    }
    ksSetThrowCallback(nullptr);
    ksSetErrorReportCallback(nullptr);
    std::set_new_handler(nullptr);
    if (callback) {
        ksLogStream().removeCallback(callback);
        delete callback;  // handed back to us by removeCallback
    }
}

bool isCrashReportingEnabled()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.enabled;
}

void setCrashReportTag(const char* tag, const char* value)
{
    if (!tag || !value)
        return;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    // A tag set while reporting is off is lost rather than kept for a later start. Setting a tag
    // again replaces its value.
    if (s.enabled)
        s.tags[tag] = value;
}

void setCrashReportTag(const std::string& tag, const std::string& value)
{
    if (tag.empty() || value.empty())
        return;
    setCrashReportTag(tag.c_str(), value.c_str());
}

void addCrashReportBreadcrumb(const std::string& message, const std::string& level)
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.enabled)
        return;
    // At the limit the oldest goes first: the 101st breadcrumb pushes out the 1st.
    if (s.breadcrumbs.size() == kMaxBreadcrumbs)
        s.breadcrumbs.erase(s.breadcrumbs.begin());
    s.breadcrumbs.push_back({message, level});
}

void reportExceptionToCrashReports(const std::string& message, const std::string& location)
{
    Fields context;
    if (!location.empty())
        context.emplace_back("location", location);
    // The ignore lists are not consulted here; they apply to exceptions that arrive through
    // onThrow().
    recordEvent("exception", {{"type", "Exception"}, {"value", message}}, context);
}

void reportFatalErrorToCrashReports(const std::string& message, const std::string& detail)
{
    Fields context;
    if (!detail.empty())
        context.emplace_back("more", detail);
    recordEvent("message", {{"type", "Fatal Error"}, {"formatted", message}}, context);
}

// Lasts until the same thread sets it back, so a reader must restore it when done.
void setThreadReportXmlErrors(bool report) { reportXmlErrors = report; }

void reportScriptErrorToCrashReports(const std::string&, const std::vector<std::string>&) {}

void avRegisterCrashReportCommands()
{
    KSCommandMgr* commands = KSCommandMgr::instance();
    // Names already registered keep their command, so this may run again after reporting is
    // restarted.
    if (!commands->getCommand("sentry-report"))
        commands->addCommand("sentry-report", commandReport);
    if (!commands->getCommand("sentry-exception"))
        commands->addCommand("sentry-exception", commandException);
}

// ---- Log breadcrumbs ---------------------------------------------------------------------------

SentryLogCallback::SentryLogCallback() : LogCallback(KS_ALL, KS_WARN) {}

bool SentryLogCallback::doProcessEntry(const keelson::LogEntry& entry)
{
    // Skipped entries leave the repeat state alone, so one between two equal warnings does not end
    // the run.
    if (entry.debugPriority != KS_WARN && entry.debugPriority != KS_ALERT)
        return true;
    if (entry.debugClass == KS_OSG && matchesList(entry.message, kSceneGraphNoise))
        return true;
    // Only extra copies are counted, and the count is written when a different text arrives: A, A,
    // A, B gives A, "(repeats 2 times)", B. Priority is not compared.
    if (entry.message == _lastMessage) {
        ++_repeatCount;
        return true;
    }
    if (_repeatCount > 0) {
        addCrashReportBreadcrumb("(repeats " + std::to_string(_repeatCount) + " times)", "info");
        _repeatCount = 0;
    }
    _lastMessage = entry.message;
    addCrashReportBreadcrumb(entry.message, entry.debugPriority == KS_WARN ? "warning" : "error");
    return true;
}

// ---- Views ---------------------------------------------------------------------------------------

std::vector<AVCrashBreadcrumb> crashReportBreadcrumbs()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    // Returns a copy made under the lock, so the caller can walk it while other threads add more.
    return s.breadcrumbs;
}

std::map<std::string, std::string> crashReportTags()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.tags;
}

std::string crashReportUserId()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.userId;
}

KSPath crashReportEventFile()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.eventFile.empty() ? KSPath() : KSPath::fromUtf8(s.eventFile);
}
