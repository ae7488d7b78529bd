// The real-weather controller against a local report stub: the nearest station is fetched
// once per 900 s with an X-TIME header, an answer other than 200 is told and asked again
// without counting as a failure, a broken connection is one, and the commands refuse
// stations and paths they must not touch.

#include "src/Environment/realwx_ctrl.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/tests/test_http_service.hpp"
#include "src/Main/options.hpp"
#include "src/Main/tests/position_table.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/io/tests/test_server.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using Environment::RealWxController;

class RealWxTest : public avtest::GlobalsTest
{
protected:
    static void SetUpTestSuite() { server = new kstest::LocalHttpServer(KS_TEST_DIR "/metar_test_server.py"); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        GlobalsTest::SetUp();
        ASSERT_TRUE(server->running());
        avSetPositionLookup(avtest::PositionTable::sample());
        http = new TestHTTPService;
        globals->addSubsystem("http", http.get(), KSSubsystemMgr::GENERAL);
        avSetDouble("/position/latitude-deg", 37.7);
        avSetDouble("/position/longitude-deg", -122.3);
        Options::instance()->parseArgument("--prop:/environment/realwx/metar-url=" + server->url("/[station].TXT"), false);
        ctrl = RealWxController::create(avGetNode("/environment/realwx", true));
        ctrl->bind();
        ctrl->init();
    }
    void TearDown() override
    {
        ctrl->shutdown();
        ctrl->unbind();
        ctrl.reset();
        Options::reset();
        avSetPositionLookup(nullptr);
        GlobalsTest::TearDown();
    }
    // Runs the HTTP client until nothing is in flight, waiting on its sockets: at most a
    // minute, since the stub server is a process of its own and answers slowly on a loaded
    // machine (five seconds were a bound a busy run could reach).
    void settle()
    {
        for (int i = 0; i < 1200 && http->client()->activeRequests() > 0; ++i)
            http->client()->update(50);
    }
    std::string requestLog()
    {
        KSSharedPtr<HTTP::MemoryRequest> r(new HTTP::MemoryRequest(server->url("/log")));
        http->makeRequest(r);
        http->client()->waitFor(r);
        return r->responseBody();
    }

    static kstest::LocalHttpServer* server;
    KSSharedPtr<TestHTTPService> http;
    KSSharedPtr<RealWxController> ctrl;
};

kstest::LocalHttpServer* RealWxTest::server = nullptr;

} // namespace

TEST_F(RealWxTest, NearestStationIsFetchedOncePerReportLifetime)
{
    settle();
    KSPropertyNode* metar = avGetNode("/environment/metar");
    ASSERT_TRUE(metar);
    EXPECT_TRUE(metar->getBoolValue("valid"));
    EXPECT_EQ(std::string(metar->getStringValue("station-id")), "KSFO");
    EXPECT_NEAR(metar->getDoubleValue("time-to-live"), 900.0, 1e-9);
    EXPECT_FALSE(metar->getBoolValue("failure"));
    for (int i = 0; i < 899; ++i)
        ctrl->update(1.0);
    settle();
    std::string log = requestLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("KSFO "), std::string::npos);
    EXPECT_GT(std::stoll(log.substr(5)), 1700000000LL);  // X-TIME: seconds since 1970
    ctrl->update(2.0);
    settle();
    log = requestLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST_F(RealWxTest, RequestAndClearMetarWithTheirRefusals)
{
    settle();
    KSCommandMgr* commands = globals->getCommandMgr();
    KSSharedPtr<KSPropertyNode> args = new KSPropertyNode;
    // The commands look the controller up in the environment group.
    KSSharedPtr<KSSubsystemGroup> env = new KSSubsystemGroup;
    env->set_subsystem("realwx", KSSharedPtr<KSSubsystem>(ctrl.get()));
    globals->addSubsystem("environment", env.get(), KSSubsystemMgr::GENERAL);

    struct Case {
        const char* station;
        const char* path;
        bool accepted;
    } cases[] = {
        {"kjfk", "/environment/metar-jfk", true},
        {"kjfk", "/controls/metar", false},
        {"kjfk", "/environment/../controls", false},
        {"KJFK/../x?y=", "/environment/metar-bad", false},
        {"KJFKX", "/environment/metar-bad", false},
        {"", "/environment/metar-bad", false},
    };
    for (const Case& c : cases) {
        args->setStringValue("station", c.station);
        args->setStringValue("path", c.path);
        EXPECT_EQ(commands->execute("request-metar", args.get(), props()), c.accepted) << c.station << " " << c.path;
    }
    EXPECT_EQ(avGetNode("/controls/metar"), nullptr);
    ASSERT_EQ(ctrl->reports().size(), 2u);
    EXPECT_EQ(std::string(ctrl->reports()[1]->stationId()), "KJFK");
    ctrl->update(0.1);
    settle();
    EXPECT_TRUE(avGetNode("/environment/metar-jfk/valid")->getBoolValue());

    // A station without a report: the 404 is told, and the set is no failure for it.
    args->setStringValue("station", "ZZZZ");
    args->setStringValue("path", "/environment/metar-jfk");
    EXPECT_TRUE(commands->execute("request-metar", args.get(), props()));
    ctrl->update(0.1);
    settle();
    EXPECT_FALSE(avGetNode("/environment/metar-jfk/failure")->getBoolValue());

    args->setStringValue("path", "/environment/metar-jfk");
    EXPECT_TRUE(commands->execute("clear-metar", args.get(), props()));
    EXPECT_FALSE(commands->execute("clear-metar", args.get(), props()));
    EXPECT_EQ(ctrl->reports().size(), 1u);
}

// The service answering without a report (404) is no broken fetch: the warning names the
// address and the reason, `failure` keeps whatever it was, and the set asks again once its
// polling timer of 10 s has run out.
TEST_F(RealWxTest, AnAnswerOtherThan200LeavesTheFailureAsItWasAndAsksAgain)
{
    settle();
    auto requestsFor = [this](const std::string& station) {
        const std::string log = requestLog();
        size_t n = 0;
        for (size_t at = log.find(station + " "); at != std::string::npos; at = log.find(station + " ", at + 1))
            ++n;
        return n;
    };
    for (const bool failedBefore : {false, true}) {
        const std::string path = failedBefore ? "/environment/metar-failed" : "/environment/metar-fresh";
        ASSERT_TRUE(ctrl->attachReportAt(path, "ZZZZ"));
        KSSharedPtr<Environment::LiveMetarProperties> set = ctrl->reports().back();
        if (failedBefore)
            set->handleFetchFailure();
        const size_t before = requestsFor("ZZZZ");
        avtest::LogCapture log(KS_WARN);
        ctrl->update(0.1);
        settle();
        EXPECT_TRUE(avtest::LogCapture::contains(
            log.take(), "metar download failed:" + server->url("/ZZZZ.TXT") + ": reason:404"))
            << path;
        EXPECT_EQ(avGetNode(path + "/failure")->getBoolValue(), failedBefore) << path;
        EXPECT_FALSE(avGetNode(path + "/valid")->getBoolValue()) << path;
        EXPECT_EQ(requestsFor("ZZZZ"), before + 1) << path;
        ctrl->update(9.8);
        settle();
        EXPECT_EQ(requestsFor("ZZZZ"), before + 1) << path;
        ctrl->update(0.2);
        settle();
        EXPECT_EQ(requestsFor("ZZZZ"), before + 2) << path;
        EXPECT_TRUE(ctrl->detachReportAt(path));
    }
}

// Without the main set the nearest-station check works on whichever set is now first, and on
// none once the list is empty.
TEST_F(RealWxTest, ClearingTheMainSetLeavesTheCheckToTheNextSet)
{
    settle();
    ASSERT_TRUE(ctrl->attachReportAt("/environment/metar-jfk", "KJFK"));
    EXPECT_TRUE(ctrl->detachReportAt("/environment/metar"));
    ASSERT_EQ(ctrl->reports().size(), 1u);
    ctrl->checkNearbyMetar();
    EXPECT_EQ(std::string(ctrl->reports()[0]->stationId()), "KSFO");
    EXPECT_TRUE(ctrl->detachReportAt("/environment/metar-jfk"));
    EXPECT_TRUE(ctrl->reports().empty());
    ctrl->checkNearbyMetar();
    ctrl->update(1000.0);
    settle();
    EXPECT_TRUE(ctrl->reports().empty());
}

TEST(RealWxNames, StationIdsAndPaths)
{
    for (const char* good : {"KSFO", "EGL", "K2A1"})
        EXPECT_TRUE(RealWxController::isStationId(good)) << good;
    for (const char* bad : {"", "KS", "KSFOX", "KS F", "K/FO", "KS\n1"})
        EXPECT_FALSE(RealWxController::isStationId(bad)) << bad;
}

namespace {
class RealWxRefusedTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        avSetPositionLookup(avtest::PositionTable::sample());
    }
    void TearDown() override
    {
        Options::reset();
        avSetPositionLookup(nullptr);
        GlobalsTest::TearDown();
    }
};
} // namespace

// The report service is the built-in one unless the user names another: a value an aircraft
// file or a script wrote into the tree is replaced by the one in use, and it is never saved.
TEST_F(RealWxRefusedTest, TheReportServiceComesOnlyFromTheUsersOptions)
{
    avSetString("/environment/realwx/metar-url", "http://attacker.example/[station]");
    KSSharedPtr<RealWxController> ctrl = RealWxController::create(avGetNode("/environment/realwx", true));
    EXPECT_EQ(ctrl->urlTemplate(), RealWxController::kBuiltInReportService);
    EXPECT_EQ(ctrl->urlTemplate().rfind("https://", 0), 0u);
    EXPECT_NE(ctrl->urlTemplate().find("/data/observations/metar/stations/[station].TXT"), std::string::npos);
    EXPECT_EQ(avGetString("/environment/realwx/metar-url"), RealWxController::kBuiltInReportService);
    EXPECT_FALSE(avGetNode("/environment/realwx/metar-url")->getAttribute(KSPropertyNode::USERARCHIVE));

    Options::instance()->parseArgument("--prop:string:/environment/realwx/metar-url=https://reports.example/[station].TXT", false);
    ctrl = RealWxController::create(avGetNode("/environment/realwx", true));
    EXPECT_EQ(ctrl->urlTemplate(), "https://reports.example/[station].TXT");
}

TEST_F(RealWxRefusedTest, ARefusedConnectionIsAFailureAndDisablingFreezesTheClock)
{
    KSSharedPtr<TestHTTPService> http = new TestHTTPService;
    globals->addSubsystem("http", http.get(), KSSubsystemMgr::GENERAL);
    avSetDouble("/position/latitude-deg", 37.7);
    avSetDouble("/position/longitude-deg", -122.3);
    // Port 1 of the loopback has no listener.
    Options::instance()->parseArgument("--prop:/environment/realwx/metar-url=http://127.0.0.1:1/[station].TXT", false);
    KSSharedPtr<RealWxController> ctrl = RealWxController::create(avGetNode("/environment/realwx", true));
    ctrl->bind();
    ctrl->init();
    for (int i = 0; i < 1200 && http->client()->activeRequests() > 0; ++i)
        http->client()->update(50);
    KSPropertyNode* metar = avGetNode("/environment/metar");
    EXPECT_TRUE(metar->getBoolValue("failure"));
    EXPECT_FALSE(metar->getBoolValue("valid"));

    metar->setDoubleValue("time-to-live", 500.0);
    avGetNode("/environment/realwx/enabled")->setBoolValue(false);
    ctrl->update(100.0);
    EXPECT_EQ(metar->getDoubleValue("time-to-live"), 500.0);
    avGetNode("/environment/realwx/enabled")->setBoolValue(true);
    ctrl->update(1.0);  // re-enabling restarts polling: the report expired, a fetch went out
    EXPECT_EQ(metar->getDoubleValue("time-to-live"), 0.0);
    EXPECT_EQ(http->client()->activeRequests(), 1u);
    http->client()->cancelAll();
    ctrl->shutdown();
    ctrl->unbind();
}

namespace {
// A report of the given age in minutes, with its date line as the service sends it.
std::string reportAged(long minutes)
{
    const std::time_t t = std::time(nullptr) - minutes * 60;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[96];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M\nKSFO %d%H%MZ 28012KT 10SM FEW010 18/11 A3002", &tm);
    return text;
}
} // namespace

// A set made with a maximum age of 60 minutes drops older reports (the failure
// flag keeps its value), takes a fresh one, and an unreadable answer is a failure that reaches
// the crash reports when they are on.
TEST_F(RealWxRefusedTest, OutdatedAndUnreadableReports)
{
    Environment::LiveMetarProperties set(avGetNode("/environment/metar-old", true), nullptr, 60);
    set.assignStationId("KSFO");
    set.handleFetchFailure();
    avtest::LogCapture log(KS_WARN);
    set.handleMetarData(reportAged(24 * 60));
    EXPECT_FALSE(set.reportValid());
    EXPECT_TRUE(set.failure());
    EXPECT_NEAR(avGetDouble("/environment/metar-old/time-to-live"), 900.0, 1e-9);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Ignoring outdated METAR for KSFO (1440 minutes old)"));

    set.handleMetarData(reportAged(30));
    EXPECT_TRUE(set.reportValid());
    EXPECT_FALSE(set.failure());

    ASSERT_TRUE(avStartCrashReporting(home));
    set.handleMetarData("EDD 201150Z 27015KT");
    EXPECT_TRUE(set.failure());
    const KSPath events = crashReportEventFile();
    shutdownCrashReporting();
    ks_ifstream in(events);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find("\"value\":\"Failed to parse live METAR\""), std::string::npos) << line;
    EXPECT_NE(line.find("EDD 201150Z 27015KT"), std::string::npos) << line;
}
