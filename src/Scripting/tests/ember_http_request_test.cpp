// The script module http against Python's file server on 127.0.0.1: downloads into memory
// and into files, HTTP errors and transport failures as scripts see them, the callbacks in
// their order (run by the client's pumping, nothing sleeps), the write check of file
// downloads, the URL parts, and the errors of bad calls.

#include "ember_test_support.hpp"

#include "keelson/io/tests/test_server.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/links.hpp"
#include "src/Main/http_service.hpp"

#include <random>

namespace {

using avtest::LogCapture;
using avtest::writeFile;

// The "http" subsystem as the simulator has it: one client, pumped by update.
class TestHttpService : public AVHTTPService
{
public:
    TestHttpService() : _client(std::make_unique<HTTP::Client>()) {}
    void makeRequest(const KSSharedPtr<HTTP::Request>& request) override { _client->makeRequest(request); }
    HTTP::Client* client() const override { return _client.get(); }
    void update(double) override { _client->update(20); }  // waits on the sockets, not on a clock
    void dropClient() { _client.reset(); }

private:
    std::unique_ptr<HTTP::Client> _client;
};

std::string firstLine(const std::vector<std::string>& argv)
{
    auto child = keelson::platform::ChildProcess::start(argv, true);
    std::string line;
    if (child) {
        child->readLine(line);
        child->wait();
    }
    return line;
}

std::string sha256(const KSPath& file) { return firstLine({"sha256sum", file.utf8Str()}).substr(0, 64); }

std::string readAll(const KSPath& file)
{
    std::ifstream in(file.utf8Str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class EmberHttp : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        served = home / "served";
        std::string body(1 << 20, '\0');
        std::mt19937 random(180);
        for (char& ch : body)
            ch = char(random());
        writeFile(served / "one-mb.bin", body);
        server = std::make_unique<kstest::PythonFileServer>(served.utf8Str());
        ASSERT_TRUE(server->running());
        service.reset(new TestHttpService);
        globals->addSubsystem("http", service.get(), KSSubsystemMgr::GENERAL);
        start();
        ASSERT_EQ(eval("globals.log = []; 1"), "1");
    }

    // Pumps the client until the script's expression gives 1 (at most a few seconds of
    // network waits).
    bool pumpUntil(const std::string& condition)
    {
        for (int i = 0; i < 500; ++i) {
            if (eval(condition) == "1")
                return true;
            service->update(0);
            sys->update(0);
        }
        return false;
    }
    std::string logText() { return eval("var t = \"\"; foreach (var l; globals.log) t ~= l ~ \";\"; t"); }

    std::string url(const std::string& path) { return "\"" + server->url(path) + "\""; }

    KSPath served;
    std::unique_ptr<kstest::PythonFileServer> server;
    KSSharedPtr<TestHttpService> service;
};

// Registers the three callbacks of a request that log what they see.
const char* kLogCallbacks =
    ".done(func(r) { append(globals.log, \"done \" ~ r.readyState ~ \" \" ~ r.status); })"
    ".fail(func(r) { append(globals.log, \"fail \" ~ r.readyState ~ \" \" ~ r.status); })"
    ".always(func(r) { append(globals.log, \"always \" ~ ghosttype(r)); });";

TEST_F(EmberHttp, LoadKeepsTheBodyAndRunsTheCallbacksInOrder)
{
    ASSERT_EQ(eval("globals.r = http.load(" + url("/one-mb.bin") + ")" + kLogCallbacks + " globals.r.readyState"), "1");
    ASSERT_TRUE(pumpUntil("globals.r.readyState >= 5"));
    EXPECT_EQ(eval("globals.r.readyState ~ \" \" ~ globals.r.status"), "5 200");
    EXPECT_EQ(logText(), "done 5 200;always http.MemoryRequest;");
    EXPECT_EQ(eval("globals.r.response"), readAll(served / "one-mb.bin"));

    // A done callback given to a finished request runs at once, with the request and no "me".
    EXPECT_EQ(eval("globals.r.done(func(q) { append(globals.log, ghosttype(q)); "
                   "append(globals.log, contains(caller(0)[0], \"me\")); }); 1"),
              "1");
    EXPECT_EQ(logText(), "done 5 200;always http.MemoryRequest;http.MemoryRequest;0;");

    // An HTTP error is a completed memory request with the error page.
    eval("globals.log = []; globals.m = http.load(" + url("/missing.bin") + ")" + kLogCallbacks + " 1");
    ASSERT_TRUE(pumpUntil("globals.m.readyState >= 5"));
    EXPECT_EQ(eval("globals.m.status ~ \" \" ~ globals.m.reason"), "404 File not found");
    EXPECT_EQ(logText(), "done 5 404;always http.MemoryRequest;");
    EXPECT_EQ(eval("find(\"404\", globals.m.response) >= 0"), "1");
}

TEST_F(EmberHttp, SaveWritesTheFileOnlyWhereScriptsMayWrite)
{
    const KSPath target = home / "Export/downloads/one-mb.bin";
    eval("globals.s = http.save(" + url("/one-mb.bin") + ", \"" + target.utf8Str() + "\")" + kLogCallbacks + " 1");
    ASSERT_TRUE(pumpUntil("globals.s.readyState >= 5"));
    EXPECT_EQ(logText(), "done 5 200;always http.FileRequest;");
    EXPECT_EQ(sha256(target), sha256(served / "one-mb.bin"));
    EXPECT_FALSE(KSPath(target.utf8Str() + ".part").exists());

    // A file request answered with 404 fails and makes no file.
    const KSPath missing = home / "Export/downloads/missing.bin";
    eval("globals.log = []; globals.f = http.save(" + url("/missing.bin") + ", \"" + missing.utf8Str() + "\")" +
         kLogCallbacks + " 1");
    ASSERT_TRUE(pumpUntil("globals.f.readyState >= 5"));
    EXPECT_EQ(logText(), "fail 6 404;always http.FileRequest;");
    EXPECT_FALSE(missing.exists());

    // Refused: outside the write whitelist, and folders whose files the simulator runs.
    const KSPath linkToData = home / "Export/to-data";
    ASSERT_EQ(keelson::platform::makeSymbolicLink(data.utf8Str(), linkToData.utf8Str()), 0);
    for (const KSPath& refused : {data / "x.bin", home / "Export/Ember/evil.emb", home / "Export/Scenarios/x.xml",
                                  home / "Export/x.emt", linkToData / "x.bin"}) {
        EXPECT_EQ(errorOf("http.save(" + url("/one-mb.bin") + ", \"" + refused.utf8Str() + "\");"),
                  "Access denied: can not write to " + refused.utf8Str());
        EXPECT_FALSE(KSPath(refused.utf8Str()).exists()) << refused;
    }

    // A link planted at the part file's name is replaced, never written through.
    const KSPath victim = home / "Export/victim.txt", planted = home / "Export/downloads/again.bin.part";
    writeFile(victim, "keep");
    ASSERT_EQ(keelson::platform::makeSymbolicLink(victim.utf8Str(), planted.utf8Str()), 0);
    eval("globals.a = http.save(" + url("/one-mb.bin") + ", \"" + (home / "Export/downloads/again.bin").utf8Str() + "\"); 1");
    ASSERT_TRUE(pumpUntil("globals.a.readyState >= 5"));
    EXPECT_EQ(eval("globals.a.readyState"), "5");
    EXPECT_EQ(readAll(victim), "keep");
    EXPECT_EQ(sha256(home / "Export/downloads/again.bin"), sha256(served / "one-mb.bin"));
}

TEST_F(EmberHttp, RefusedAndFailedTransfersEndAsFailures)
{
    const struct {
        const char* url;
        const char* expected;  // readyState status reason
        const char* log;
    } cases[] = {
        {"", "6 22 no URL specified on request", "fail 6 22;always http.MemoryRequest;"},
        {"abc", "6 22 malformed URL: 'abc'", "fail 6 22;always http.MemoryRequest;"},
        {"file:///etc/passwd", "6 1 Unsupported URL scheme", "fail 6 1;always http.MemoryRequest;"},
        {"ftp://127.0.0.1/x", "6 1 Unsupported URL scheme", "fail 6 1;always http.MemoryRequest;"},
    };
    for (const auto& c : cases) {
        eval(std::string("globals.log = []; globals.q = http.load(\"") + c.url + "\")" + kLogCallbacks + " 1");
        EXPECT_EQ(eval("globals.q.readyState ~ \" \" ~ globals.q.status ~ \" \" ~ globals.q.reason"), c.expected) << c.url;
        EXPECT_EQ(logText(), c.log) << c.url;
    }
    // Nothing listens on port 1: the connection is refused.
    eval("globals.log = []; globals.q = http.load(\"http://127.0.0.1:1/x\")" + std::string(kLogCallbacks) + " 1");
    ASSERT_TRUE(pumpUntil("globals.q.readyState >= 5"));
    EXPECT_EQ(eval("globals.q.readyState ~ \" \" ~ globals.q.status"), "6 7");
    EXPECT_EQ(logText(), "fail 6 7;always http.MemoryRequest;");
}

TEST_F(EmberHttp, UrlPartsAndAbort)
{
    ASSERT_EQ(eval("globals.u = http.load(\"http://example.com:8080/a/b?x=1\"); globals.u.fail(func(r) "
                   "{ append(globals.log, \"fail \" ~ r.readyState); }); 1"),
              "1");
    EXPECT_EQ(eval("var u = globals.u; u.url ~ \"|\" ~ u.method ~ \"|\" ~ u.scheme ~ \"|\" ~ u.host ~ \"|\" ~ u.port "
                   "~ \"|\" ~ u.path ~ \"|\" ~ u.query"),
              "http://example.com:8080/a/b?x=1|GET|http|example.com|8080|/a/b|?x=1");
    // Aborted before any network work: cancelled, its fail callback ran during abort.
    EXPECT_EQ(eval("globals.u.abort(); globals.u.readyState ~ \" \" ~ globals.u.status ~ \" [\" ~ globals.u.reason ~ \"]\""),
              "7 -1 []");
    EXPECT_EQ(logText(), "fail 7;");
    // Afterwards: fail callbacks are not run, always callbacks run at once, abort changes nothing.
    EXPECT_EQ(eval("globals.u.fail(func { append(globals.log, \"late fail\"); })"
                   ".always(func { append(globals.log, \"late always\"); }).abort(); globals.u.readyState"),
              "7");
    EXPECT_EQ(logText(), "fail 7;late always;");
    EXPECT_EQ(eval("var v = http.load(\"http://example.com\"); v.abort(); v.port ~ v.path ~ \"[\" ~ v.query ~ \"]\""),
              "80/[]");
}

TEST_F(EmberHttp, ScriptErrorsInCallbacks)
{
    // Run later: logged, the next callback and the client go on.
    eval("globals.r = http.load(" + url("/one-mb.bin") + ")"
         ".done(func { die(\"callback gave up\"); }).done(func { append(globals.log, \"second\"); }); 1");
    LogCapture log(KS_WARN);
    ASSERT_TRUE(pumpUntil("globals.r.readyState >= 5"));
    EXPECT_EQ(logText(), "second;");
    EXPECT_TRUE(LogCapture::contains(log.take(), "callback gave up"));
    // Run at once: the calling script's call fails with the callback's error.
    {
        LogCapture failures(KS_ALERT);
        EXPECT_FALSE(sys->parseAndRun("globals.r.done(func { die(\"at once\"); });"));
        EXPECT_TRUE(LogCapture::contains(failures.take(), "Ember runtime error: Fatal error in method call: at once"));
    }
    // nil is skipped, also on a finished request.
    EXPECT_EQ(eval("ghosttype(globals.r.done(nil).always(nil))"), "http.MemoryRequest");
}

TEST_F(EmberHttp, BadCallsRaiseTheirErrors)
{
    eval("globals.r = http.load(\"\"); 1");
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"http.load();", "Missing required arg #0"},
        {"http.save();", "Missing required arg #0"},
        {"http.save(\"http://127.0.0.1/\");", "Missing required arg #1"},
        {"globals.r.done();", "Missing required arg #0"},
        {"globals.r.done(42);", "Fatal error in method call: not a function"},
        {"var f = globals.r.done; f(func {});", "method called on object of wrong type: is 'nil' expected 'http.Request'"},
        {"globals.r.status = 1;", "ghost: Write protected member: status"},
        {"globals.r.done = 1;", "ghost: Write protected member: done"},
        {"globals.r.nothing = 1;", "ghost: No such member: nothing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.script), c.error) << c.script;

    // Without a client (the subsystem shut down), and without the subsystem.
    service->dropClient();
    EXPECT_EQ(errorOf("http.load(\"http://127.0.0.1/\");"), "http: not available");
    globals->getSubsystemMgr()->remove("http");
    EXPECT_EQ(errorOf("http.load(\"http://127.0.0.1/\");"), "Failed to get HTTP subsystem");
    EXPECT_EQ(errorOf("http.save(\"http://127.0.0.1/\", \"/etc/passwd\");"), "Access denied: can not write to /etc/passwd");
}

} // namespace
