#pragma once
// Crash and error reports, kept on this machine. The simulator records what led to a
// failure — breadcrumbs from log warnings and start-up milestones, tags describing the
// installation, and events for exceptions, fatal errors and allocation failures — into a
// local store in the user-data folder:
//
//   <home>/sentry_uuid.txt          one line: the anonymous id of this installation
//   <home>/sentry_db/events.jsonl   one JSON object per event, appended
//
// Nothing is ever sent anywhere. Reporting is off unless the user turns it on with the
// setting /sim/startup/sentry-crash-reporting-enabled (default false); the setting is read
// by avConfigureCrashReporting() during start-up, before anything is collected, and while
// reporting is off every operation below does nothing. A read-only home (another instance
// owns it) never gets a store. The log file vanesim.log is named in an event only while
// reporting is on.
//
// Threads: every operation may be called from any thread (the log callback runs on the log
// thread, the throw callback on whichever thread builds an exception); one mutex guards the
// store. The XML-error switch is per thread.

#include "keelson/debug/logcallback.hpp"
#include "keelson/misc/path.hpp"

#include <map>
#include <string>
#include <vector>

/// Starts the local store in `home`: reads or makes the anonymous id, installs the log,
/// throw, error-report and allocation-failure hooks. True when reporting is now on.
bool avStartCrashReporting(const KSPath& home);
/// Reads the setting and starts or leaves reporting off; when on, registers the commands
/// "sentry-report" and "sentry-exception". Needs the global state's home and property tree.
void avConfigureCrashReporting();
/// Removes every hook and turns reporting off.
void shutdownCrashReporting();
bool isCrashReportingEnabled();

/// Ignored when either text is missing.
void setCrashReportTag(const char* tag, const char* value);
/// Ignored when either text is empty.
void setCrashReportTag(const std::string& tag, const std::string& value);
void addCrashReportBreadcrumb(const std::string& message, const std::string& level);
void reportExceptionToCrashReports(const std::string& message, const std::string& location = {});
void reportFatalErrorToCrashReports(const std::string& message, const std::string& detail);
/// Readers of files users supply switch this off around the read, so their XML errors are
/// not reported as program faults.
void setThreadReportXmlErrors(bool report);
/// Script runtime errors are the script's, not the program's: accepted and not recorded.
void reportScriptErrorToCrashReports(const std::string& message, const std::vector<std::string>& backtrace);

/// Registers "sentry-report" and "sentry-exception" with the process-wide command manager.
void avRegisterCrashReportCommands();

/// Turns warnings and alerts into breadcrumbs, folding runs of one text into a count.
class SentryLogCallback : public keelson::LogCallback
{
public:
    SentryLogCallback();

protected:
    bool doProcessEntry(const keelson::LogEntry& entry) override;

private:
    std::string _lastMessage;
    int32_t _repeatCount = 0;
};

// ---- What the store holds, for tests and diagnostics ------------------------------------------

struct AVCrashBreadcrumb {
    std::string message;
    std::string level;
};
std::vector<AVCrashBreadcrumb> crashReportBreadcrumbs();
std::map<std::string, std::string> crashReportTags();
/// The id recorded with every event; empty while reporting is off.
std::string crashReportUserId();
/// The event file; null while reporting is off.
KSPath crashReportEventFile();
