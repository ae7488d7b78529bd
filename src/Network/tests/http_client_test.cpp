// The "http" subsystem: one client per init cycle handed to the package root, which then
// refreshes every catalogue once; the proxy of /sim/presets/proxy, its credentials kept
// out of the log; the default catalogue's questions; a failing callback that does not end
// the frame.

#include "src/Network/http_client.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/io/tests/test_server.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/root.hpp"
#include "keelson/package/tests/catalog_server.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

// Adjacent string literals are joined at compile time, so KS_TEST_DIR has to expand to a string
// literal.
const std::string kPackageTests = KS_TEST_DIR "/../../../keelson/package/tests";

// Gives each test two catalogues, c1 and c2, that exist twice: installed under pkg for the package
// root to find, and under www for the local server to hand out. A refresh is therefore a real
// request whose arrival the server can confirm.
class HttpSubsystemTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        keelson::Dir(root / "www").create();
        // Started before the catalogue texts are written, because each text contains an address
        // that only the server can give.
        server = std::make_unique<kstest::CatalogServer>(kPackageTests + "/catalog_server.py", root / "www");
        ASSERT_TRUE(server->running());
        for (const std::string id : {"c1", "c2"}) {
            // The same text is installed and served. For c1 it goes to pkg/c1/catalog.xml and
            // www/c1.xml, and its url element points at the served copy.
            const std::string file = "<?xml version=\"1.0\"?>\n<PropertyList><id>" + id +
                                     "</id><version>*</version><url>" + server->url("/" + id + ".xml") +
                                     "</url></PropertyList>\n";
            // An ofstream does not create folders, so this one must exist first. Both streams
            // below are temporaries, closed at the end of their statements, so the files are
            // complete before the root is made.
            keelson::Dir(root / "pkg" / id).create();
            std::ofstream((root / "pkg" / id / "catalog.xml").utf8Str()) << file;
            std::ofstream((root / "www" / (id + ".xml")).utf8Str()) << file;
        }
        packages = new pkg::Root(root / "pkg", "1.0");
        globals->setPackageRoot(packages);
    }

    // Needs an initialised client, which it dereferences. It stops when the refresh and all
    // requests are over, or silently after 400 rounds, so the caller's own expectations must
    // notice a refresh that never ended.
    void pump(AVHTTPClient& http)
    {
        for (int i = 0; i < 400 && (packages->isRefreshing() || http.client()->hasActiveRequests()); ++i)
            http.client()->update(50);
    }
    // Asks with a separate client, so the question does not pass through the subsystem under test.
    // The list grows over the whole test and is not reset by reading it.
    std::vector<std::string> requests()
    {
        HTTP::Client plain;
        return server->requests(plain);
    }

    std::unique_ptr<kstest::CatalogServer> server;
    // The fixture's own reference keeps the root usable here whatever a test sets as the package
    // root of globals.
    KSSharedPtr<pkg::Root> packages;
};

TEST_F(HttpSubsystemTest, EachInitCycleGivesTheRootANewClientAndOneRefresh)
{
    AVHTTPClient http;
    EXPECT_EQ(http.client(), nullptr);
    http.init();
    HTTP::Client* first = http.client();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(packages->getHTTPClient(), first);
    http.init(); // the launcher's init, then the manager's
    // Without a shutdown in between, the second init keeps the client. It starts no second refresh
    // either: the list below holds two paths, not four.
    EXPECT_EQ(http.client(), first);
    pump(http);
    // The two catalogues are asked for side by side, so they may arrive in either order.
    std::vector<std::string> asked = requests();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"/c1.xml", "/c2.xml"}));
    EXPECT_EQ(packages->getCatalogById("c1")->status(), pkg::Refreshed);

    http.shutdown();
    EXPECT_EQ(http.client(), nullptr);
    EXPECT_EQ(packages->getHTTPClient(), nullptr); // never the destroyed one
    // Between shutdown and the next init there is no client, and an update has to cope with that.
    http.update(0.0);
    http.init();
    ASSERT_NE(http.client(), nullptr);
    EXPECT_EQ(packages->getHTTPClient(), http.client());
    pump(http);
    // The count covers both cycles: two requests from the first refresh and two from the second.
    EXPECT_EQ(requests().size(), 4u);
}

TEST_F(HttpSubsystemTest, TheProxyOfThePresetsCarriesTheCredentials)
{
    kstest::LocalHttpServer proxy(KS_TEST_DIR "/../../../keelson/io/tests/http_test_server.py");
    ASSERT_TRUE(proxy.running());
    const std::string target = server->url("/c1.xml");
    struct Case {
        const char* host;
        const char* auth;
        const char* body; // what the request gets back
    } const cases[] = {
        {"127.0.0.1", "Aladdin:open sesame", "GET %s HTTP/1.1\nBasic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"", "Aladdin:open sesame", nullptr}, // no host: no proxy, whatever port and credentials say
    };
    // The answer tells which way the request went: the proxy returns the request line and
    // credentials it received, the catalogue server returns the catalogue itself.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.host);
        avSetString("/sim/presets/proxy/host", k.host);
        avSetString("/sim/presets/proxy/port", std::to_string(proxy.port()));
        avSetString("/sim/presets/proxy/authentication", k.auth);
        // Opened before the client exists, so messages from its init and from the refresh are
        // searched too.
        avtest::LogCapture log(KS_BULK);
        AVHTTPClient http;
        http.init();
        pump(http);
        KSSharedPtr<HTTP::MemoryRequest> r(new HTTP::MemoryRequest(target));
        http.makeRequest(r);
        ASSERT_TRUE(http.client()->waitFor(r, 10000)) << r->failureReason();
        if (k.body) {
            char expected[512];
            // The body serves as the format string, because the target address is known only once
            // the server runs. A proxy is sent the whole address in the request line, not just the
            // path.
            std::snprintf(expected, sizeof expected, k.body, target.c_str());
            EXPECT_EQ(r->responseBody(), expected);
        } else {
            EXPECT_NE(r->responseBody().find("<id>c1</id>"), std::string::npos);
        }
        // Basic authentication only encodes the credentials, so the encoded value must stay out of
        // the log as much as the password.
        for (const avtest::LoggedMessage& m : log.take()) {
            EXPECT_EQ(m.text.find("open sesame"), std::string::npos) << m.text;
            EXPECT_EQ(m.text.find("QWxhZGRpbjpvcGVuIHNlc2FtZQ=="), std::string::npos) << m.text;
        }
    }
}

TEST_F(HttpSubsystemTest, TheDefaultCatalogueIsKnownByItsId)
{
    AVHTTPClient http;
    EXPECT_EQ(http.defaultCatalogId(), "");
    EXPECT_FALSE(http.hasDefaultCatalog());
    avSetString("/sim/package-system/default-catalog/id", "c2");
    // This address differs from the url inside c2's catalog.xml, so the match below can only come
    // from the id.
    avSetString("/sim/package-system/default-catalog/url", "http://127.0.0.1:9/c.xml");
    EXPECT_TRUE(http.hasDefaultCatalog());
    EXPECT_EQ(http.defaultCatalogUrl(), "http://127.0.0.1:9/c.xml");
    EXPECT_EQ(http.fallbackCatalogUrl(), "");
    avSetString("/sim/package-system/default-catalog/fallback-url", "http://127.0.0.1:9/mirror.xml");
    EXPECT_EQ(http.fallbackCatalogUrl(), "http://127.0.0.1:9/mirror.xml");
    // Without a package root there is nothing to look the id up in, and the answer is false
    // although the properties are still set.
    globals->setPackageRoot(nullptr);
    EXPECT_FALSE(http.hasDefaultCatalog());
}

TEST_F(HttpSubsystemTest, RegisteredUnderItsNameAndFoundByTheOtherAreas)
{
    KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("http");
    ASSERT_TRUE(made);
    auto* http = dynamic_cast<AVHTTPClient*>(made.get());
    ASSERT_NE(http, nullptr);
    globals->addSubsystem("http", made.get(), KSSubsystemMgr::GENERAL);
    EXPECT_EQ(avHTTPService(), http);

    // Before init a request fails at once instead of waiting for ever.
    KSSharedPtr<HTTP::MemoryRequest> early(new HTTP::MemoryRequest(server->url("/c1.xml")));
    http->makeRequest(early);
    EXPECT_EQ(early->readyState(), HTTP::Request::FAILED);

    http->init();
    pump(*http);
    KSSharedPtr<HTTP::MemoryRequest> r(new HTTP::MemoryRequest(server->url("/c1.xml")));
    // The exception is thrown inside the client's update, so the subsystem has to catch and log it
    // there.
    r->done([](HTTP::Request*) { throw std::runtime_error("a callback broke"); });
    http->makeRequest(r);
    avtest::LogCapture log(KS_ALERT);
    // The frame's own update, which never waits: spun until the answer is in.
    const int64_t deadline = keelson::platform::monotonicNanoseconds() + 10'000'000'000;
    while (!r->isFinished() && keelson::platform::monotonicNanoseconds() < deadline)
        ASSERT_NO_THROW(http->update(0.0));
    bool logged = false;
    for (const avtest::LoggedMessage& m : log.take())
        logged = logged || m.text.find("a callback broke") != std::string::npos;
    EXPECT_TRUE(logged);
}

} // namespace
