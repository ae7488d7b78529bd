// The property browser on 127.0.0.1 against curl: page form, child order, escaping, the
// editors by value length, and edits that need a POST.

#include "src/Network/http/property_uri_handler.hpp"
#include "src/Network/http/tests/httpd_fixture.hpp"

namespace aerovane::http {
namespace {

// Fetches property pages with curl and checks both the HTML and the property tree behind it. Each
// test stores values straight into the tree, requests or posts to a page, then looks for exact
// fragments of markup or reads the property back. The JSON handler is mounted beside the browser,
// so the same node can be compared in both views.
class PropertyBrowserTest : public HttpdFixture
{
protected:
    // The folder page links to its node's JSON form, so both prefixes are set and the expected
    // links below depend on them.
    void configure() override
    {
        avSetString("/sim/http/uri-handler/property", "/prop/");
        avSetString("/sim/http/uri-handler/json", "/json/");
    }
};

TEST_F(PropertyBrowserTest, FoldersListSortedChildrenWithEditorsSizedByTheirValues)
{
    // The lengths sit on either side of the editor limit: 59 characters still give a one-line
    // input of size 59, while 60 give a textarea. The empty value shows the smallest input, size
    // 15, and the boolean gets radio buttons.
    avSetString("/t/b", "");
    avSetString("/t/ab", std::string(59, 'y'));
    avSetString("/t/a[1]", std::string(60, 'z'));
    avSetString("/t/a", "x");
    avSetBool("/t/flag", true);
    avSetString("/t/sub/leaf", "1");
    const auto reply = curl({base + "/prop/t/"});
    ASSERT_EQ(httptest::statusOf(reply.headers), 200) << reply.headers;
    EXPECT_EQ(httptest::headerOf(reply.headers, "Content-Type"), "text/html; charset=UTF-8");
    const std::string& page = reply.body;
    EXPECT_EQ(page.rfind("<!DOCTYPE html><html lang=\"en\">", 0), 0u) << page.substr(0, 80);
    EXPECT_EQ(page.find('\n'), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);

    std::vector<std::size_t> at;
    // The nodes were stored in another order, so this shows the sorting: by name first, then by
    // index, which puts a[1] before ab. The surrounding > and </a> keep "a" from matching inside a
    // longer name.
    for (const char* link : {">a</a>", ">a[1]</a>", ">ab</a>", ">b</a>", ">flag</a>", ">sub</a>"})
        at.push_back(page.find(link));
    for (std::size_t i = 0; i < at.size(); ++i) {
        ASSERT_NE(at[i], std::string::npos) << i;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << i;
        }
    }
    EXPECT_NE(page.find("<textarea cols=\"60\" maxlength=\"2047\" name=\"a[1]\" rows=\"2\">"), std::string::npos);
    EXPECT_NE(page.find("name=\"ab[0]\" size=\"59\""), std::string::npos);
    EXPECT_NE(page.find("name=\"b[0]\" size=\"15\""), std::string::npos);
    EXPECT_NE(page.find("<input checked=\"checked\" name=\"flag[0]\" type=\"radio\" value=\"true\" />"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"/prop/t/sub\">(+)</a>"), std::string::npos);
    EXPECT_NE(page.find("<form action=\"/prop/t\" method=\"POST\">"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"/json/t?i=y\">As JSON</a>"), std::string::npos);
    EXPECT_NE(page.find("<li><a href=\"/prop/t/\">t</a>"), std::string::npos);

    // The same node by other spellings of its path.
    for (const char* other : {"/prop/t", "/prop/t%3Fmore"})
        EXPECT_EQ(curl({base + other}).body, page) << other;
}

TEST_F(PropertyBrowserTest, EditsNeedAPostAndValuesAreEscaped)
{
    avSetString("/t/leaf", "old");
    avSetString("/t/n", "1");
    // A link or image cannot change anything.
    const auto get = curl({base + "/prop/t/leaf?submit=update&value=evil"});
    EXPECT_EQ(httptest::statusOf(get.headers), 405);
    EXPECT_EQ(avGetString("/t/leaf"), "old");

    // The data options make curl send a POST, and the urlencode form lets the angle brackets
    // survive the form encoding.
    const auto posted = curl({"--data-urlencode", "submit=update", "--data-urlencode", "value=<x>", base + "/prop/t/leaf"});
    ASSERT_EQ(httptest::statusOf(posted.headers), 200) << posted.headers;
    EXPECT_NE(posted.body.find("Current Value: &lt;x&gt;"), std::string::npos) << posted.body;
    EXPECT_EQ(posted.body.find("<x>"), std::string::npos);
    // The tree keeps the raw text. Escaping belongs to the HTML page, so the JSON view still shows
    // <x>.
    EXPECT_EQ(curl({base + "/json/t/leaf"}).body.find("\"value\":\"<x>\"") != std::string::npos, true);

    // One "set" post changes several children, each named with its index as in the folder page's
    // own form.
    const auto set = curl({"--data", "submit=set&n[0]=7&leaf[0]=y", base + "/prop/t"});
    EXPECT_EQ(httptest::statusOf(set.headers), 200);
    EXPECT_EQ(avGetString("/t/n"), "7");
    EXPECT_EQ(avGetString("/t/leaf"), "y");

    const auto foreign = curl({"--data", "submit=update&value=z", "-H", "Origin: http://evil.example", base + "/prop/t/leaf"});
    EXPECT_EQ(httptest::statusOf(foreign.headers), 403);
    EXPECT_EQ(avGetString("/t/leaf"), "y");

    // The error page repeats the requested path, so that text has to be escaped as well.
    const auto missing = curl({base + "/prop/no/such/<b>"});
    EXPECT_EQ(httptest::statusOf(missing.headers), 404);
    EXPECT_NE(missing.body.find("Non-existent node requested!"), std::string::npos);
    EXPECT_NE(missing.body.find("no/such/&lt;b&gt;"), std::string::npos);
    EXPECT_EQ(missing.body.find("no/such/<b>"), std::string::npos);
    EXPECT_EQ(escapeHtml("a&<\"'>"), "a&amp;&lt;&quot;&#039;&gt;");
}

// Each path is a different way to reach a secret: the leaf itself, or its parent's listing, as
// JSON and as HTML. Checking for the stars as well as for the missing secret keeps an empty or
// failed page from passing.
TEST_F(PropertyBrowserTest, SecretsReadAsStarsInEveryView)
{
    avSetString("/sim/presets/proxy/authentication", "pilot:s3cr3t");
    avSetString("/sim/avcom/register/password", "hunter2");
    avSetString("/sim/avcom/register/username", "pilot");
    for (const char* path : {"/json/sim/presets/proxy/authentication", "/json/sim/avcom/register?d=2",
                             "/prop/sim/avcom/register", "/prop/sim/avcom/register/password",
                             "/prop/sim/presets/proxy/authentication"}) {
        const std::string body = curl({base + path}).body;
        EXPECT_EQ(body.find("s3cr3t"), std::string::npos) << path;
        EXPECT_EQ(body.find("hunter2"), std::string::npos) << path;
        EXPECT_NE(body.find("***"), std::string::npos) << path;
    }
    EXPECT_NE(curl({base + "/prop/sim/avcom/register"}).body.find("\"pilot\""), std::string::npos); // others unchanged
    // Still writable.
    curl({"--data", "submit=update&value=new", base + "/prop/sim/avcom/register/password"});
    // Read directly from the tree, which holds the real value; the stars appear only in the views.
    EXPECT_EQ(avGetString("/sim/avcom/register/password"), "new");
}

} // namespace
} // namespace aerovane::http
