// The "httpd" subsystem on 127.0.0.1 against curl: the JSON property handler, the origin
// rules, the data folder's files and the server's life. The test drives the frames.

#include "src/Network/http/httpd.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/io/tests/http_test_client.hpp"
#include "keelson/platform/clock.hpp"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using httptest::curl;
using httptest::headerOf;
using httptest::statusOf;

namespace aerovane::http {
namespace {

// Each test gets its own settings, data folder and server, with SetUp preparing the first two and
// start() bringing up the third. A test calls start() itself, so options it sets before that call
// are in place when the server is created. The server has no thread of its own here: it moves on
// only when the callback from frames() runs, which get() and post() hand to curl for as long as
// the client waits.
class HttpdTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, because the settings below are written to what it sets up.
        // Port "0" asks the system for a free port, so start() has to read the real number back.
        avtest::GlobalsTest::SetUp();
        avSetString("/sim/av-root", data.utf8Str());
        avSetString("/sim/http/options/listening-port", "0");
        // What follows this prefix in a request names the node: "/json/sim/time" answers for
        // "/sim/time".
        avSetString("/sim/http/uri-handler/json", "/json/");
        httptest::writeFile(data / "index.html", "<html>front</html>");
        httptest::writeFile(data / "Docs" / "readme.txt", "data folder file");
    }

    void TearDown() override
    {
        // httpd is still null when a test never called start(). Otherwise the port is closed and
        // the server released before the base class takes its globals down.
        if (httpd)
            httpd->unbind();
        httpd = nullptr;
        avtest::GlobalsTest::TearDown();
    }

    void start()
    {
        httpd = KeelsonHttpd::create(avGetNode("/sim/http"));
        ASSERT_TRUE(httpd);
        httpd->init();
        ASSERT_TRUE(httpd->server());
        // With port 0 the number is known only once init() has the server listening, so base can't
        // be built any earlier.
        base = "http://127.0.0.1:" + std::to_string(httpd->server()->port());
    }

    // One frame of the simulator, then a bounded wait for the next event of the peer.
    std::function<void()> frames()
    {
        // The callback keeps a pointer to the fixture, so it must not outlive the test, and
        // start() must have succeeded before it first runs.
        return [this] {
            httpd->update(0);
            // server() is null for a stopped server, so it is asked for again in each frame and
            // not kept.
            if (httpd->server())
                httpd->server()->poll(5);
        };
    }

    httptest::CurlResult get(std::vector<std::string> args) { return curl(tmp, std::move(args), frames()); }
    // curl's --data-binary makes the request a POST and sends the body unchanged. Without a header
    // in extra, curl labels it as form data, so these tests also show that the handler reads JSON
    // whatever the Content-Type says.
    httptest::CurlResult post(const std::string& path, const std::string& body, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--data-binary", body};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(base + path);
        return get(args);
    }

    KSSharedPtr<KeelsonHttpd> httpd;
    std::string base;
};

TEST_F(HttpdTest, JsonReadsAnswerChunkedWithOurServerNameAndAnEnglishDate)
{
    // These two settings give /sim/time its two children, elapsed-sec and then real, which the
    // checks on nChildren and on array index 1 rely on.
    avSetDouble("/sim/time/elapsed-sec", 12.5);
    avSetInt("/sim/time/real/second", 4);
    start();
    auto reply = get({base + "/json/sim/time?d=2&i=y"});
    ASSERT_EQ(statusOf(reply.headers), 200) << reply.headers;
    // rfind with position 0 can match only at the very start, so this is a prefix test; the same
    // form is used throughout this file.
    EXPECT_EQ(reply.headers.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(headerOf(reply.headers, "Transfer-Encoding"), "chunked");
    EXPECT_EQ(headerOf(reply.headers, "Server").rfind("Aerovane/", 0), 0u);
    EXPECT_NE(headerOf(reply.headers, "Server").find("keelson-http"), std::string::npos);
    EXPECT_EQ(headerOf(reply.headers, "Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(headerOf(reply.headers, "Access-Control-Allow-Origin"), ""); // no origin is listed

    const std::string date = headerOf(reply.headers, "Date");
    std::string epoch;
    // The date command turns the header into seconds since the epoch, so the check doesn't rest on
    // date code of our own. A header it can't read gives a non-zero exit code.
    ASSERT_EQ(httptest::runWhilePolling({"date", "-u", "-d", date, "+%s"}, [] {}, &epoch), 0) << date;
    // Nanoseconds are divided down to whole seconds, and a minute of slack covers a slow run.
    EXPECT_NEAR(std::atof(epoch.c_str()), double(keelson::platform::wallClockNanoseconds() / 1000000000), 60) << date;
    std::string german;
    EXPECT_EQ(httptest::runWhilePolling({"env", "LANG=de_DE.UTF-8", "date", "-u", "-d", date, "+%s"}, [] {}, &german), 0);
    EXPECT_EQ(german, epoch);

    const KSPath file = tmp.path() / "reply.json";
    httptest::writeFile(file, reply.body);
    // cJSON_Parse stops after the first complete value and ignores what follows it, so Python's
    // parser checks that the whole body is one document.
    EXPECT_EQ(httptest::runWhilePolling({"python3", "-m", "json.tool", file.utf8Str()}, [] {}), 0) << reply.body;
    // The pointer owns the whole tree. Items fetched from it below are borrowed and must not be
    // deleted on their own.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(reply.body.c_str()), cJSON_Delete);
    ASSERT_TRUE(json);
    EXPECT_STREQ(cJSON_GetObjectItem(json.get(), "path")->valuestring, "/sim/time");
    EXPECT_EQ(cJSON_GetObjectItem(json.get(), "nChildren")->valueint, 2);
    const cJSON* real = cJSON_GetArrayItem(cJSON_GetObjectItem(json.get(), "children"), 1);
    EXPECT_STREQ(cJSON_GetObjectItem(real, "path")->valuestring, "/sim/time/real");
    EXPECT_TRUE(cJSON_GetObjectItem(real, "children")); // the second level
    EXPECT_NE(reply.body.find('\n'), std::string::npos); // indented
}

TEST_F(HttpdTest, JsonRequestsAnswerByMethodAndRefuseBadInput)
{
    avSetString("/x/keep", "kept");
    start();
    // A null body sends no data at all. A null reply means that only the start of an error object
    // is checked, for messages whose wording is not fixed here.
    struct Case { const char* method; const char* path; const char* body; int status; const char* reply; };
    // The cases run in order against one server: the first POST creates /x/a/b, its name trimmed
    // of spaces, and the two GETs after it read that node back. The number 1 comes back as
    // "double", since JSON has a single number type. 1e999 is beyond the range of a double and is
    // refused as a value, while under the unknown key "x" it merely leaves the body with nothing
    // to write.
    const Case cases[] = {
        {"POST", "/json/x", R"({"name":" a/b ","value":1})", 200, "{}"},
        {"GET", "/json/x/a/b", nullptr, 200,
         R"({"path":"/x/a/b","name":"b","value":1,"type":"double","index":0,"nChildren":0})"},
        {"GET", "/json/x/a/b/", nullptr, 200,
         R"({"path":"/x/a/b","name":"b","value":1,"type":"double","index":0,"nChildren":0})"},
        {"POST", "/json/missing", R"({"value":1})", 404, "{}"},
        {"GET", "/json/missing", nullptr, 404, "{}"},
        {"PUT", "/json/x", "{}", 405, "{}"},
        {"DELETE", "/json/x", nullptr, 405, "{}"},
        {"OPTIONS", "/json/x", nullptr, 200, ""},
        {"POST", "/json/x", "not json", 400, R"({"error":"the body is not JSON"})"},
        {"POST", "/json/x", "[1,2]", 400, R"({"error":"the body is not a JSON object"})"},
        {"POST", "/json/x", R"({"name":"../escaped","value":1})", 400, nullptr},
        {"POST", "/json/x", R"({"name":"/sim/escaped","value":1})", 400, nullptr},
        {"POST", "/json/x", R"({"children":[{"name":"fine","value":2},{"name":"bad name!","value":1}]})", 400, nullptr},
        {"POST", "/json/x", R"({"children":[{"name":"fine","value":2},{"name":"..[0]/up","value":1}]})", 400, nullptr},
        {"POST", "/json/x", R"({"name":"a/..[0]/..[0]/up","value":1})", 400, nullptr},
        {"POST", "/json/x", R"({"x": 1e999})", 400, R"({"error":"the body has no name, value or children to write"})"},
        {"POST", "/json/x", "{}", 400, R"({"error":"the body has no name, value or children to write"})"},
        {"POST", "/json/x", R"({"name":"keep","value":-1e999})", 400,
         R"({"error":"the value of 'keep' is not a finite number"})"},
        {"GET", "/json/x/bad%20name", nullptr, 400, nullptr},
        {"GET", "/json/x[", nullptr, 400, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-X", c.method};
        if (c.body)
            args.insert(args.end(), {"--data-binary", c.body});
        args.push_back(base + c.path);
        auto reply = get(args);
        EXPECT_EQ(statusOf(reply.headers), c.status) << c.method << " " << c.path << " " << (c.body ? c.body : "");
        // The OPTIONS case has "" and not null here, so its body is checked to be empty.
        if (c.reply)
            EXPECT_EQ(reply.body, c.reply) << c.method << " " << c.path;
        else
            EXPECT_EQ(reply.body.rfind("{\"error\":", 0), 0u) << reply.body;
        if (c.status == 405)
            EXPECT_EQ(headerOf(reply.headers, "Allow"), "OPTIONS, GET, POST");
        // Converted to a string because comparing two char pointers would compare addresses, not
        // text.
        if (std::string(c.method) == "OPTIONS")
            EXPECT_EQ(headerOf(reply.headers, "Access-Control-Allow-Methods"), "OPTIONS, GET, POST");
    }
    // Nothing of a refused document was written, and nothing climbed out.
    EXPECT_FALSE(avGetNode("/x/fine"));
    // Had "..[0]" been taken as a step to the parent, "..[0]/up" from /x would have made this
    // node, and so would "a/..[0]/..[0]/up", going down one level and up two.
    EXPECT_FALSE(avGetNode("/up"));
    EXPECT_FALSE(avGetNode("/x/up"));
    EXPECT_FALSE(avGetNode("/escaped"));
    EXPECT_FALSE(avGetNode("/sim/escaped"));
    EXPECT_FALSE(avGetNode("/missing"));
    // The refused -1e999 was aimed at this node, so its old value shows that the check comes
    // before the write.
    EXPECT_EQ(avGetString("/x/keep"), "kept");
}

TEST_F(HttpdTest, JsonParametersDecideDepthIndentAndTimeStamp)
{
    // One chain of nodes tells the depths apart: one level shows a, and two levels show b inside
    // it.
    avSetInt("/p/a/b/c", 1);
    avSetDouble("/sim/time/elapsed-sec", 7.25);
    start();
    struct Case { const char* query; bool children; bool grandChildren; bool indented; bool ts; };
    // A depth of 0, a negative one or one that isn't a number falls back to one level, as if d
    // were not given. The switches i and t take exactly "y": "Y" and "yes" leave them off.
    const Case cases[] = {
        {"", true, false, false, false},       {"?d=0", true, false, false, false},
        {"?d=-1", true, false, false, false},  {"?d=x", true, false, false, false},
        {"?d=2", true, true, false, false},    {"?i=y", true, false, true, false},
        {"?i=Y", true, false, false, false},   {"?i=yes", true, false, false, false},
        {"?t=y", true, false, false, true},    {"?t=yes", true, false, false, false},
    };
    for (const Case& c : cases) {
        auto reply = get({base + "/json/p" + c.query});
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(reply.body.c_str()), cJSON_Delete);
        ASSERT_TRUE(json) << c.query << ": " << reply.body;
        const cJSON* a = cJSON_GetArrayItem(cJSON_GetObjectItem(json.get(), "children"), 0);
        EXPECT_EQ(a != nullptr, c.children) << c.query;
        // cJSON_GetObjectItem returns null for a null object, so a missing first child fails the
        // check above without crashing here.
        EXPECT_EQ(cJSON_GetObjectItem(a, "children") != nullptr, c.grandChildren) << c.query;
        EXPECT_EQ(reply.body.find('\n') != std::string::npos, c.indented) << c.query;
        const cJSON* ts = cJSON_GetObjectItem(json.get(), "ts");
        EXPECT_EQ(ts != nullptr, c.ts) << c.query;
        // The stamp is the simulator's elapsed time and not the wall clock. 7.25 has an exact
        // binary form, so plain equality is enough.
        if (ts)
            EXPECT_EQ(ts->valuedouble, 7.25);
    }
    auto whole = get({base + "/json/"});
    EXPECT_NE(whole.body.find(R"("path":"")"), std::string::npos) << whole.body; // the root
}

TEST_F(HttpdTest, WritesFromAForeignOriginAreRefusedAndCorsNamesOnlyListedOrigins)
{
    avSetString("/x/v", "0");
    avSetString("/sim/http/options/allowed-origins", "http://tool.example, http://other.tool");
    start();
    const std::string own = "http://127.0.0.1:" + std::to_string(httpd->server()->port());

    // The refusal must come before the write, hence the look at the property as well as at the
    // status.
    auto foreign = post("/json/x", R"({"name":"v","value":"foreign"})", {"-H", "Origin: http://other.example"});
    EXPECT_EQ(statusOf(foreign.headers), 403);
    EXPECT_EQ(foreign.body, "{}");
    EXPECT_EQ(avGetString("/x/v"), "0");

    // The server's own origin may write without being listed. It gets no CORS header, since a
    // browser needs none for a page of the same origin.
    auto same = post("/json/x", R"({"name":"v","value":"own"})", {"-H", "Origin: " + own});
    EXPECT_EQ(statusOf(same.headers), 200);
    EXPECT_EQ(avGetString("/x/v"), "own");
    EXPECT_EQ(headerOf(same.headers, "Access-Control-Allow-Origin"), "");

    // The reply names the one origin that asked, not the whole list. Vary tells caches that the
    // answer differs by Origin, so one origin's reply isn't handed to another.
    auto listed = post("/json/x", R"({"name":"v","value":"listed"})", {"-H", "Origin: http://tool.example"});
    EXPECT_EQ(statusOf(listed.headers), 200);
    EXPECT_EQ(avGetString("/x/v"), "listed");
    EXPECT_EQ(headerOf(listed.headers, "Access-Control-Allow-Origin"), "http://tool.example");
    EXPECT_EQ(headerOf(listed.headers, "Vary"), "Origin");

    // Reads from an unlisted origin are answered, but without the CORS header a browser keeps the
    // body from the page that asked.
    auto read = get({"-H", "Origin: http://other.example", base + "/json/x/v"});
    EXPECT_EQ(statusOf(read.headers), 200);
    EXPECT_EQ(headerOf(read.headers, "Access-Control-Allow-Origin"), "");

    // Clients that aren't browsers usually send no Origin, and their writes go through.
    auto noOrigin = post("/json/x", R"({"name":"v","value":"script"})");
    EXPECT_EQ(statusOf(noOrigin.headers), 200);
    EXPECT_EQ(avGetString("/x/v"), "script");
}

TEST_F(HttpdTest, OnlyRequestsThatNameThisServerAreAnswered)
{
    avSetString("/x/v", "0");
    // The mixed case and the space after the comma are deliberate: "cockpit.local" must still
    // match the second entry.
    avSetString("/sim/http/options/allowed-hosts", "sim.lan, Cockpit.Local");
    start();
    const std::string port = std::to_string(httpd->server()->port());
    struct Case { std::string host; int status; };
    const Case cases[] = {
        {"127.0.0.1:" + port, 200},        {"localhost:" + port, 200},       {"LocalHost:" + port, 200},
        {"[::1]:" + port, 200},            {"127.0.0.2:" + port, 200},       {"sim.lan:" + port, 200},
        {"cockpit.local:" + port, 200},    {"", 200}, // no Host at all: not a browser
        {"evil.example:" + port, 403},     {"127.evil.example:" + port, 403}, {"localhost.evil.example:" + port, 403},
        {"localhost", 403},                {"localhost:1", 403},             {"sim.lan:1", 403},
        {"[::1]", 403},                    {"a:b:" + port, 403},             {"10.1.2.3:" + port, 403},
    };
    for (const Case& c : cases) {
        // For curl, "Host:" with nothing after it removes the header, while "Host: name" replaces
        // it; the empty case therefore sends no Host.
        auto reply = get({"-H", "Host:" + (c.host.empty() ? "" : " " + c.host), base + "/json/x/v"});
        EXPECT_EQ(statusOf(reply.headers), c.status) << "Host: " << c.host;
    }

    // What a page of a name re-pointed at this machine sends: refused before any handler,
    // file or websocket sees it, though its Origin matches its Host.
    const std::string evil = "evil.example:" + port;
    // Origin and Host agree here, so a comparison of the two alone would take this for a page of
    // the server itself.
    auto write = post("/json/x", R"({"name":"v","value":"rebound"})",
                      {"-H", "Host: " + evil, "-H", "Origin: http://" + evil});
    EXPECT_EQ(statusOf(write.headers), 403);
    EXPECT_EQ(avGetString("/x/v"), "0");
    EXPECT_EQ(statusOf(get({"-H", "Host: " + evil, base + "/Docs/readme.txt"}).headers), 403);
    httptest::RawClient socket(httpd->server()->port());
    // The whole upgrade request is written by hand to a raw socket, and the reply is read up to
    // the blank line that ends its headers. An accepted websocket would answer 101.
    socket.send("GET /PropertyListener HTTP/1.1\r\nHost: " + evil + "\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\nOrigin: http://" + evil + "\r\n\r\n");
    EXPECT_EQ(socket.read(frames(), "\r\n\r\n").rfind("HTTP/1.1 403", 0), 0u);

    // The Origin rule still holds for a Host of this server.
    auto foreign = post("/json/x", R"({"name":"v","value":"foreign"})",
                        {"-H", "Host: localhost:" + port, "-H", "Origin: http://evil.example"});
    EXPECT_EQ(statusOf(foreign.headers), 403);
    EXPECT_EQ(avGetString("/x/v"), "0");
}

TEST_F(HttpdTest, TheDataFolderIsServedAndItsRewriteResolvesIntoIt)
{
    start();
    // A folder's address answers with its index.html, which Docs lacks; that is why /Docs/ below
    // gets 403.
    auto front = get({base + "/"});
    EXPECT_EQ(front.body, "<html>front</html>");
    // /av-root leads to the data folder although this test sets no url-rewrites.
    auto rewritten = get({base + "/av-root/Docs/readme.txt"});
    EXPECT_EQ(rewritten.body, "data folder file");
    auto direct = get({base + "/Docs/readme.txt"});
    EXPECT_EQ(direct.body, "data folder file");
    EXPECT_EQ(statusOf(get({base + "/Docs/"}).headers), 403); // no listing by default
    // Without --path-as-is curl would fold the ".." away before sending, and the server would
    // never see it.
    EXPECT_EQ(statusOf(get({"--path-as-is", base + "/av-root/../home"}).headers), 404);
}

TEST_F(HttpdTest, ServerLife)
{
    // No port: no server.
    avSetString("/sim/http/options/listening-port", "");
    // With an empty port, or no settings node, create() returns null, so callers must test the
    // result before init().
    EXPECT_FALSE(KeelsonHttpd::create(avGetNode("/sim/http")));
    EXPECT_FALSE(KeelsonHttpd::create(nullptr));
    avSetString("/sim/http/options/listening-port", "0");

    // An entry needs exactly one "=". The first has two and the last none, so both are skipped
    // with a message while the one between them still takes effect.
    avSetString("/sim/http/options/url-rewrites", "/a=b=c,/docs=Docs,noequals");
    {
        avtest::LogCapture log;
        start();
        const auto messages = log.take();
        EXPECT_TRUE(avtest::LogCapture::contains(messages, "invalid entry '/a=b=c' in url-rewrites ignored."));
        EXPECT_TRUE(avtest::LogCapture::contains(messages, "invalid entry 'noequals' in url-rewrites ignored."));
    }
    EXPECT_TRUE(avGetNode("/sim/http/running")->getBoolValue());
    EXPECT_EQ(get({base + "/docs/readme.txt"}).body, "data folder file"); // relative to the data folder
    EXPECT_EQ(httpd->server()->address(), "127.0.0.1");

    // A port already taken leaves the second server stopped, with an alert.
    avSetString("/sim/http/options/listening-port", std::to_string(httpd->server()->port()));
    // Creating the second server succeeds; the clash shows only in init(), when it tries to
    // listen.
    KSSharedPtr<KeelsonHttpd> second = KeelsonHttpd::create(avGetNode("/sim/http"));
    {
        avtest::LogCapture log(KS_ALERT);
        second->init();
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "cannot listen on"));
    }
    EXPECT_FALSE(second->server());
    // Both servers use the same /sim/http node, so this flag now tells the result of the second
    // init().
    EXPECT_FALSE(avGetNode("/sim/http/running")->getBoolValue());
    second->update(0); // a stopped server's frame does nothing
    second = nullptr;

    // Unbinding closes the port: connections are refused (curl's code 7).
    const std::string url = base + "/";
    // TearDown calls unbind() again after this, so a second call has to be harmless.
    httpd->unbind();
    EXPECT_FALSE(avGetNode("/sim/http/running")->getBoolValue());
    // The callback is empty because no server is left to step.
    EXPECT_EQ(curl(tmp, {url}, [] {}).exitCode, 7);
}

} // namespace
} // namespace aerovane::http
