// The command handler on 127.0.0.1 against curl: names and bodies of commands, the answers
// of every outcome, and the rules that keep pages and other machines from running commands.

#include "src/Network/http/command_access.hpp"
#include "src/Network/http/tests/httpd_fixture.hpp"

#include "keelson/structure/command_mgr.hpp"

namespace aerovane::http {
namespace {

std::string lastArg;
int runs = 0;

bool probe(const KSPropertyNode* arg, KSPropertyNode*)
{
    ++runs;
    lastArg = std::string(arg->getStringValue("k", "")) + "/" + arg->getStringValue("sub/m", "");
    return true;
}

class RunHandlerTest : public HttpdFixture
{
protected:
    void configure() override
    {
        avSetString("/sim/http/uri-handler/run", "/run");
        avSetBool("/sim/secure-flag", true);
        runs = 0;
        lastArg.clear();
        KSCommandMgr::instance()->addCommand("probe-run", probe);
        KSCommandMgr::instance()->addCommand("fails", [](const KSPropertyNode*, KSPropertyNode*) { return false; });
        KSCommandMgr::instance()->addCommand("ember-probe", probe);
    }

    void TearDown() override
    {
        for (const char* name : {"probe-run", "fails", "ember-probe"})
            KSCommandMgr::instance()->removeCommand(name);
        HttpdFixture::TearDown();
    }
};

TEST_F(RunHandlerTest, AnswersEveryOutcomeInPlainText)
{
    struct Case { std::vector<std::string> args; int status; std::string body; };
    const Case cases[] = {
        {{"-X", "POST", "/run"}, 400, "command not specified"},
        {{"-X", "POST", "/run?value="}, 400, "command not specified"},
        {{"-X", "POST", "/run?value=nosuch"}, 501, "command 'nosuch' failed."},
        {{"-X", "POST", "/run?value=fails"}, 501, "command 'fails' failed."},
        {{"-X", "POST", "/run?value=probe-run"}, 200, "ok."},
        {{"--data-binary", "not json", "/run?value=probe-run"}, 400, "command 'probe-run': the body is not JSON"},
        {{"--data-binary", "[1]", "/run?value=probe-run"}, 400, "command 'probe-run': the body is not a JSON object"},
        {{"--data-binary", R"({"children":[{"name":"k","value":1e999}]})", "/run?value=probe-run"}, 400,
         "command 'probe-run': the value of 'k' is not a finite number"},
        {{"--data-binary", R"({"children":[{"name":"k","value":3},{"name":"sub","children":[{"name":"m","value":"v"}]}]})",
          "/run?value=probe-run"}, 200, "ok."},
        {{"--data-binary", R"({"children":[{"name":"../k","value":3}]})", "/run?value=probe-run"}, 400, ""},
        {{"/run?value=probe-run"}, 405, "commands need a POST"},
        {{"-X", "POST", "/run?value=ember-probe"}, 403, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.back() = base + args.back();
        const httptest::CurlResult reply = curl(args);
        EXPECT_EQ(httptest::statusOf(reply.headers), c.status) << args.back() << "\n" << reply.headers;
        EXPECT_EQ(httptest::headerOf(reply.headers, "Content-Type"), "text/plain") << args.back();
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body) << args.back();
        }
    }
    EXPECT_EQ(runs, 2); // the GET, the bodies it cannot take and the script command ran nothing
    EXPECT_EQ(lastArg, "3/v");

    // A page of another site cannot post a command either.
    const auto foreign = curl({"-X", "POST", "-H", "Origin: http://evil.example", base + "/run?value=probe-run"});
    EXPECT_EQ(httptest::statusOf(foreign.headers), 403);
    EXPECT_EQ(runs, 2);
}

TEST_F(RunHandlerTest, RemoteClientsAndScriptCommandsNeedTheirOptions)
{
    struct Case { const char* command; const char* address; bool remoteAllowed; bool secure; bool allowed; };
    const Case cases[] = {
        {"probe-run", "127.0.0.1", false, true, true},
        {"probe-run", "::1", false, true, true},
        {"probe-run", "192.168.1.20", false, true, false},
        {"probe-run", "::ffff:10.0.0.2", false, true, false},
        {"probe-run", "192.168.1.20", true, true, true},
        {"ember", "127.0.0.1", true, true, false},
        {"ember-probe", "127.0.0.1", false, false, true},
        {"dialog-new", "127.0.0.1", false, true, false},
        {"dialog-new", "127.0.0.1", false, false, true},
        {"reload-quick-gui", "127.0.0.1", false, true, false},
        {"dialog-show", "127.0.0.1", false, true, true},
    };
    for (const Case& c : cases) {
        avSetBool("/sim/allow-remote-commands", c.remoteAllowed);
        avSetBool("/sim/secure-flag", c.secure);
        std::string why;
        EXPECT_EQ(commandAllowed(c.command, c.address, why), c.allowed) << c.command << " from " << c.address;
        EXPECT_EQ(why.empty(), c.allowed);
    }
}

} // namespace
} // namespace aerovane::http
