// The real-weather controller against a local report stub: the nearest station is fetched
// once per 900 s with an X-TIME header, refused answers count as failures, and the commands
// refuse stations and paths they must not touch.

#include "src/Environment/realwx_ctrl.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/http_client.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/io/tests/test_server.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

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
        http = new AVHTTPClient;
        globals->addSubsystem("http", http.get(), KSSubsystemMgr::GENERAL);
        avSetDouble("/position/latitude-deg", 37.7);
        avSetDouble("/position/longitude-deg", -122.3);
        avSetString("/environment/realwx/metar-url", server->url("/[station].TXT"));
        ctrl = RealWxController::create(avGetNode("/environment/realwx", true));
        ctrl->bind();
        ctrl->init();
    }
    void TearDown() override
    {
        ctrl->shutdown();
        ctrl->unbind();
        ctrl.reset();
        GlobalsTest::TearDown();
    }
    // Runs the HTTP client until nothing is in flight.
    void settle()
    {
        for (int i = 0; i < 100 && http->client().activeRequests() > 0; ++i)
            http->client().update(50);
    }
    std::string requestLog()
    {
        KSSharedPtr<HTTP::MemoryRequest> r(new HTTP::MemoryRequest(server->url("/log")));
        http->makeRequest(r);
        http->client().waitFor(r);
        return r->responseBody();
    }

    static kstest::LocalHttpServer* server;
    KSSharedPtr<AVHTTPClient> http;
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

    // A station without a report: 404 is a failure.
    args->setStringValue("station", "ZZZZ");
    args->setStringValue("path", "/environment/metar-jfk");
    EXPECT_TRUE(commands->execute("request-metar", args.get(), props()));
    ctrl->update(0.1);
    settle();
    EXPECT_TRUE(avGetNode("/environment/metar-jfk/failure")->getBoolValue());

    args->setStringValue("path", "/environment/metar-jfk");
    EXPECT_TRUE(commands->execute("clear-metar", args.get(), props()));
    EXPECT_FALSE(commands->execute("clear-metar", args.get(), props()));
    EXPECT_EQ(ctrl->reports().size(), 1u);
}

TEST(RealWxNames, StationIdsAndPaths)
{
    for (const char* good : {"KSFO", "EGL", "K2A1"})
        EXPECT_TRUE(RealWxController::isStationId(good)) << good;
    for (const char* bad : {"", "KS", "KSFOX", "KS F", "K/FO", "KS\n1"})
        EXPECT_FALSE(RealWxController::isStationId(bad)) << bad;
}
