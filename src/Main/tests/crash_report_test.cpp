// The local crash-report store: nothing is collected while it is off, breadcrumbs fold
// repeated warnings, and the ignore lists keep known noise out of the events.

#include "src/Main/crash_report.hpp"

#include "src/Main/av_props.hpp"
#include "test_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/structure/command_mgr.hpp"

namespace {

using avtest::writeFile;

// Reads the event file afresh on each call and returns one string per line, each line being one
// event. No path and no file both give an empty list, so tests can ask for events before anything
// was written.
std::vector<std::string> eventLines()
{
    std::vector<std::string> lines;
    const KSPath file = crashReportEventFile();
    if (file.isNull() || !file.exists())
        return lines;
    ks_ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Builds a log entry in which only class, priority and text vary. The priority is passed for both
// priority arguments.
keelson::LogEntry entry(uint32_t cls, int32_t priority, const std::string& text)
{
    return keelson::LogEntry(cls, priority, priority, "test.cpp", 1, text, false);
}

// The store and the XML error switch outlive a single test, so TearDown resets both. The store is
// closed before the base fixture is torn down because it was opened on that fixture's home.
class CrashReportTest : public avtest::GlobalsTest
{
protected:
    void TearDown() override
    {
        shutdownCrashReporting();
        setThreadReportXmlErrors(true);
        GlobalsTest::TearDown();
    }
    // A failed ASSERT leaves only this helper: the test is marked as failed but its body goes on.
    void start() { ASSERT_TRUE(avStartCrashReporting(home)); }
};

TEST_F(CrashReportTest, OffUnlessTheUserTurnsItOn)
{
    avConfigureCrashReporting();  // the setting is missing: off
    EXPECT_FALSE(isCrashReportingEnabled());
    addCrashReportBreadcrumb("crumb", "info");
    setCrashReportTag("tag", "value");
    reportFatalErrorToCrashReports("fatal", "");
    // Exceptions are recorded without an explicit call while the store is on, so throwing one here
    // checks that path as well.
    try {
        throw ks_exception("something failed");
    } catch (const ks_exception&) {
    }
    EXPECT_TRUE(crashReportBreadcrumbs().empty());
    EXPECT_TRUE(crashReportTags().empty());
    EXPECT_FALSE((home / "sentry_db").exists());
    EXPECT_FALSE((home / "sentry_uuid.txt").exists());

    avSetBool("/sim/startup/sentry-crash-reporting-enabled", true);
    // The user's consent is not enough: the store writes into the home folder, so a read-only home
    // keeps it off.
    avSetBool("/sim/avhome-readonly", true);
    avConfigureCrashReporting();
    EXPECT_FALSE(isCrashReportingEnabled()) << "a read-only home got a store";

    avSetBool("/sim/avhome-readonly", false);
    avConfigureCrashReporting();
    EXPECT_TRUE(isCrashReportingEnabled());
    EXPECT_TRUE(KSCommandMgr::instance()->getCommand("sentry-report"));
}

TEST_F(CrashReportTest, RepeatedWarningsFoldIntoOneBreadcrumb)
{
    start();
    // The entries are handed to the callback directly, so other messages in the log stream cannot
    // disturb the counts.
    SentryLogCallback callback;
    // The first warning becomes a breadcrumb at once. The other four are only counted and appear
    // as "(repeats 4 times)" just before the next different message.
    for (int i = 0; i < 5; ++i)
        callback.processEntry(entry(KS_GENERAL, KS_WARN, "same warning"));
    callback.processEntry(entry(KS_GENERAL, KS_ALERT, "another"));
    callback.processEntry(entry(KS_GENERAL, KS_INFO, "info is not a breadcrumb"));
    // The same text is noise only in the KS_OSG class; under KS_GENERAL it is kept and becomes the
    // fourth breadcrumb.
    callback.processEntry(entry(KS_OSG, KS_WARN, "PNG lib warning : iCCP: known incorrect sRGB profile here"));
    callback.processEntry(entry(KS_GENERAL, KS_WARN, "PNG lib warning : iCCP: known incorrect sRGB profile here"));

    const auto crumbs = crashReportBreadcrumbs();
    ASSERT_EQ(crumbs.size(), 4u);
    EXPECT_EQ(crumbs[0].message, "same warning");
    EXPECT_EQ(crumbs[0].level, "warning");
    EXPECT_EQ(crumbs[1].message, "(repeats 4 times)");
    EXPECT_EQ(crumbs[1].level, "info");
    EXPECT_EQ(crumbs[2].message, "another");
    // An alert in the log is called "error" in the breadcrumbs.
    EXPECT_EQ(crumbs[2].level, "error");
    EXPECT_EQ(crumbs[3].message, "PNG lib warning : iCCP: known incorrect sRGB profile here");
}

TEST_F(CrashReportTest, ExceptionsAreRecordedUnlessListedAsNoise)
{
    start();
    auto throwAndCatch = [](const std::string& message) {
        try {
            throw ks_exception(message, "test-origin");
        } catch (const ks_exception&) {
        }
    };
    // This message is on the ignore list although it carries a varying station name, so the match
    // cannot be on the whole text.
    throwAndCatch("metar data bogus: KXYZ");
    EXPECT_TRUE(eventLines().empty());

    // XML errors are dropped while the switch is off for this thread. The same message is thrown
    // again after it is turned on, so only the switch can make the difference.
    setThreadReportXmlErrors(false);
    throwAndCatch("mismatched tag at line 3");
    EXPECT_TRUE(eventLines().empty());
    setThreadReportXmlErrors(true);
    throwAndCatch("mismatched tag at line 3");
    ASSERT_EQ(eventLines().size(), 1u);
    EXPECT_NE(eventLines()[0].find("\"value\":\"mismatched tag at line 3\""), std::string::npos);
    EXPECT_NE(eventLines()[0].find("\"origin\":\"test-origin\""), std::string::npos);
}

TEST_F(CrashReportTest, AMissingShaderIsReportedOncePerDetail)
{
    start();
    // The detail is part of what counts as a repeat: a.frag twice and b.frag once give two events.
    ksReportError("Missing shader", "a.frag");
    ksReportError("Missing shader", "a.frag");
    ksReportError("Missing shader", "b.frag");
    EXPECT_EQ(eventLines().size(), 2u);
}

TEST_F(CrashReportTest, EventsCarryTagsBreadcrumbsAndTheLogAndNeverLeaveTheMachine)
{
    start();
    setCrashReportTag("aircraft", "ufo");
    // A null key, a null value and an empty key are each ignored, so only the aircraft tag
    // remains.
    setCrashReportTag(nullptr, "x");
    setCrashReportTag("empty-value", nullptr);
    setCrashReportTag(std::string(), std::string("y"));
    addCrashReportBreadcrumb("entering main loop", "info");
    reportFatalErrorToCrashReports("Couldn't load it", "the path \"x\"");

    EXPECT_EQ(crashReportTags(), (std::map<std::string, std::string>{{"aircraft", "ufo"}}));
    const auto lines = eventLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"type\":\"Fatal Error\",\"formatted\":\"Couldn't load it\""), std::string::npos);
    // The quotes inside the detail must be escaped, or the line would not be valid JSON.
    EXPECT_NE(lines[0].find("\"more\":\"the path \\\"x\\\"\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"aircraft\":\"ufo\""), std::string::npos);
    EXPECT_NE(lines[0].find("entering main loop"), std::string::npos);
    EXPECT_NE(lines[0].find((home / "vanesim.log").utf8Str()), std::string::npos);
}

TEST_F(CrashReportTest, TheIdIsKeptUnlessTheFileHoldsNoFullId)
{
    // One character short of the 36 of a full id, so the content has to be replaced by a new id.
    writeFile(home / "sentry_uuid.txt", std::string(35, 'a') + "\n");
    start();
    const std::string fresh = crashReportUserId();
    EXPECT_EQ(fresh.size(), 36u);
    EXPECT_NE(fresh, std::string(35, 'a'));
    shutdownCrashReporting();

    // The second start can know the id only from the file, which shows that the new one was
    // written back.
    start();
    EXPECT_EQ(crashReportUserId(), fresh) << "a valid id was replaced";
}

TEST_F(CrashReportTest, TheTestCommandsAnswerFalseWhileOff)
{
    // Registers the commands without turning the store on, so they exist but must answer false.
    avRegisterCrashReportCommands();
    KSPropertyNode_ptr arg = new KSPropertyNode;
    EXPECT_FALSE(KSCommandMgr::instance()->execute("sentry-report", arg.get(), props()));
    EXPECT_FALSE(KSCommandMgr::instance()->execute("sentry-exception", arg.get(), props()));
    start();
    arg->setStringValue("message", "hello");
    EXPECT_TRUE(KSCommandMgr::instance()->execute("sentry-report", arg.get(), props()));
    EXPECT_TRUE(KSCommandMgr::instance()->execute("sentry-exception", arg.get(), props()));
    const auto lines = eventLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"type\":\"Report\",\"value\":\"hello\""), std::string::npos);
    // The exception command records its own fixed text and path, not the message argument that the
    // report command uses.
    EXPECT_NE(lines[1].find("Invalid flurlbe"), std::string::npos);
    EXPECT_NE(lines[1].find("/Some/dummy/path/bar.txt"), std::string::npos);
}

} // namespace
