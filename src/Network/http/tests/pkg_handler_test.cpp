// The package handler through a running server: the catalogues and packages of a package root
// written by hand, the install command reaching a local mirror through the root's HTTP
// client, and the methods and origins that may start a download.

#include "src/Network/http/pkg_uri_handler.hpp"
#include "src/Network/http/tests/httpd_fixture.hpp"

#include "keelson/io/http_client.hpp"
#include "keelson/io/http_server.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace aerovane::http;
using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Runs the package handler inside a live server and checks its answers with curl. SetUp writes two
// catalogues to disk, points their URLs at a local mirror and gives the global package root an
// HTTP client. Each request goes through call(), which keeps the server under test, the mirror and
// that client moving from the test's own thread until curl is done. Answers are compared as parsed
// JSON or as exact text. Whether a download began is read from the mirror's log, so the refusal
// test checks that the log is empty before it makes its one permitted request.
JsonPtr parse(const std::string& text) { return JsonPtr(cJSON_Parse(text.c_str()), cJSON_Delete); }

// Follows cJSON's sibling list, so the keys come back in the order they have in the text and a
// comparison also fixes that order. A null object gives an empty vector, which makes a missing
// member fail the comparison instead of crashing the test.
std::vector<std::string> keysOf(const cJSON* object)
{
    std::vector<std::string> keys;
    for (const cJSON* child = object ? object->child : nullptr; child; child = child->next)
        keys.push_back(child->string ? child->string : "");
    return keys;
}

// Collects the "id" of each element in list order. A null list gives the same empty vector as an
// empty array.
std::vector<std::string> idsOf(const cJSON* packages)
{
    std::vector<std::string> ids;
    for (const cJSON* p = packages ? packages->child : nullptr; p; p = p->next)
        ids.push_back(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(p, "id")));
    return ids;
}

// A mirror on 127.0.0.1 that writes down the path of every request and serves its folder.
class Mirror : public KSHttpHandler
{
public:
    // Port "0" leaves the choice of a free port to the system, so url() gives a usable address
    // only after the server has been started. The server is built here but started by the fixture,
    // which can then assert on the result.
    explicit Mirror(const KSPath& folder)
    {
        KSHttpServerOptions options;
        options.listeningPort = "0";
        options.documentRoot = folder.utf8Str();
        server = std::make_unique<KSHttpServer>(*this, options);
    }
    // Logs the method and path as one line, such as "GET /bravo.tgz", the form mirrorSaw()
    // compares with. Returning NotHandled lets the server go on to its document root; answering
    // here would keep the archive from being served.
    Result request(KSHttpConnection& connection) override
    {
        log.push_back(connection.method() + " " + connection.path());
        return NotHandled;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server->port()) + path; }

    std::unique_ptr<KSHttpServer> server;
    std::vector<std::string> log;
};

// Builds one package element. The fixed revision 3 and size 2048 are what the record test expects
// back, and extra goes in as raw XML after the URL. The default URL does not point at the mirror,
// so only a package given a mirror URL can show up in its log.
std::string entry(const std::string& id, const std::string& extra, const std::string& url = "http://127.0.0.1:9/none.tgz")
{
    return "<package><id>" + id + "</id><name>" + id + " aircraft</name><dir>" + id +
           "</dir><revision>3</revision><file-size-bytes>2048</file-size-bytes>"
           "<md5>0123456789abcdef0123456789abcdef</md5><url>" + url + "</url>" + extra + "</package>\n";
}

class PkgHandler : public HttpdFixture
{
protected:
    // The prefix must match the "/pkg/" that call() puts before each command.
    void configure() override { avSetString("/sim/http/uri-handler/pkg", "/pkg/"); }

    void SetUp() override
    {
        HttpdFixture::SetUp();
        archives = tmp.path() / "mirror";
        keelson::Dir(archives).create(0755);
        httptest::writeFile(archives / "bravo.tgz", "not really an archive");
        mirror = std::make_unique<Mirror>(archives);
        // The mirror has to be running before the catalogues are written, because their text
        // contains its port. If the start fails, the assertion leaves SetUp early with root still
        // null, which TearDown allows for.
        ASSERT_TRUE(mirror->server->start());

        packages = tmp.path() / "packages";
        // Five packages in the order the listing tests expect. Only bravo has its archive on the
        // mirror, charlie carries all the optional fields, and loop1 and loop2 depend on each
        // other to give the install command a cycle to refuse.
        writeCatalog("main", "<id>main</id><url>" + mirror->url("/catalog.xml") + "</url><description>Hangar</description>"
                             "<version>1.*</version>" +
                                 entry("alpha", "") + entry("bravo", "", mirror->url("/bravo.tgz")) +
                                 entry("charlie", "<author>C. Pilot</author><rating><FDM>4</FDM><cockpit>3</cockpit>"
                                                  "<model>5</model><systems>2</systems></rating>"
                                                  "<thumbnail>http://127.0.0.1:9/charlie.png</thumbnail>"
                                                  "<variant><id>charlie-jet</id><name>Jet</name></variant>") +
                                 entry("loop1", "<depends><id>loop2</id></depends>") +
                                 entry("loop2", "<depends><id>loop1</id></depends>"));
        const KSPath off = writeCatalog("off", "<id>off</id><url>" + mirror->url("/off.xml") + "</url><version>1.*</version>" +
                                                 entry("delta", ""));
        // This marker disables the catalogue. The tests expect it to be missing from "catalogs"
        // and "search", yet still found by "catalogById" and still fetched by "refresh".
        httptest::writeFile(off / "_disabled_", "1");
        // alpha is on disk at revision 1, behind the catalogue's 3.
        httptest::writeFile(packages / "main" / "Aircraft" / "alpha" / ".revision", "1\n");

        // Created once the catalogues, the marker and alpha's revision file are on disk. Version
        // 1.2.7 fits the 1.* that both catalogues ask for, and it is also the text the "version"
        // command must return.
        root = new pkg::Root(packages, "1.2.7");
        root->setLocale("");
        root->setHTTPClient(&client);
        globals->setPackageRoot(root);
    }
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so root may be null here. The
    // client is detached from the root before the global and the fixture's own references are
    // dropped, and the base fixture is torn down last.
    void TearDown() override
    {
        client.reset(); // the installs' downloads end while their root is there
        if (root)
            root->setHTTPClient(nullptr);
        globals->setPackageRoot({});
        root = nullptr;
        HttpdFixture::TearDown();
    }

    // Wraps the body in the XML header and the PropertyList element, and returns the catalogue's
    // folder so that the caller can put further files beside catalog.xml.
    KSPath writeCatalog(const std::string& folder, const std::string& body)
    {
        const KSPath dir = packages / folder;
        httptest::writeFile(dir / "catalog.xml", "<?xml version=\"1.0\"?>\n<PropertyList>\n" + body + "</PropertyList>\n");
        return dir;
    }

    // Every server, the mirror and the root's HTTP client get their turn.
    void pump()
    {
        frame(2);
        mirror->server->poll(0);
        client.update(0);
    }

    // Extra curl arguments go before the URL: call("refresh", {"-X", "POST"}) runs curl with -X,
    // POST and then base + "/pkg/refresh". Without the pump callback nothing would poll the mirror
    // or update the client while curl waits.
    httptest::CurlResult call(const std::string& path, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {base + "/pkg/" + path};
        args.insert(args.begin(), extra.begin(), extra.end());
        return httptest::curl(tmp, args, [this] { pump(); });
    }

    // Scans the log before polling, so a request that arrived while call() was still pumping
    // counts too. The whole line must match. The wait ends after 2000 rounds, so a download that
    // never starts gives false rather than a hang. Only the mirror and the client are advanced
    // here, not the server under test.
    bool mirrorSaw(const std::string& line)
    {
        for (int i = 0; i < 2000; ++i) {
            for (const std::string& seen : mirror->log)
                if (seen == line)
                    return true;
            mirror->server->poll(2);
            client.update(0);
        }
        return false;
    }

    KSPath archives, packages;
    std::unique_ptr<Mirror> mirror;
    HTTP::Client client;
    pkg::RootRef root;
};

// The disabled catalogue must be absent and the key order is part of the check. Alpha is the one
// package with a revision on disk, 1 against the catalogue's 3, so it is both installed and in
// need of an update.
TEST_F(PkgHandler, CataloguesListTheirPackagesInTheirOrderOfMembers)
{
    const httptest::CurlResult answer = call("catalogs");
    ASSERT_EQ(httptest::statusOf(answer.headers), 200);
    EXPECT_EQ(httptest::headerOf(answer.headers, "Content-Type"), "application/json; charset=UTF-8");
    const JsonPtr json = parse(answer.body);
    ASSERT_TRUE(json) << answer.body;
    EXPECT_EQ(keysOf(json.get()), std::vector<std::string>{"catalogs"});
    const cJSON* catalogs = cJSON_GetObjectItemCaseSensitive(json.get(), "catalogs");
    ASSERT_EQ(cJSON_GetArraySize(catalogs), 1) << "the disabled catalogue is left out";
    const cJSON* main = catalogs->child;
    EXPECT_EQ(keysOf(main), (std::vector<std::string>{"id", "installRoot", "url", "description", "packages",
                                                      "needingUpdate", "installed"}));
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(main, "id")), "main");
    EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(main, "installRoot")), (packages / "main").utf8Str());
    EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(main, "url")), mirror->url("/catalog.xml"));
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(main, "description")), "Hangar");
    EXPECT_EQ(idsOf(cJSON_GetObjectItemCaseSensitive(main, "packages")),
              (std::vector<std::string>{"alpha", "bravo", "charlie", "loop1", "loop2"}));
    EXPECT_EQ(idsOf(cJSON_GetObjectItemCaseSensitive(main, "needingUpdate")), std::vector<std::string>{"alpha"});
    EXPECT_EQ(idsOf(cJSON_GetObjectItemCaseSensitive(main, "installed")), std::vector<std::string>{"alpha"});

    // Listing an out-of-date package is no reason to download it.
    EXPECT_FALSE(root->hasQueuedInstalls());

    // A slash after the command gives the empty argument, which "catalogs" ignores.
    EXPECT_EQ(call("catalogs/").body, answer.body);
}

// Lookups of unknown ids answer 200 with an empty object, unlike "install", which answers 404 for
// them.
TEST_F(PkgHandler, APackageCarriesItsRecordAndUnknownIdsAnswerEmptyObjects)
{
    const JsonPtr json = parse(call("packageById/main.charlie").body);
    const cJSON* charlie = cJSON_GetObjectItemCaseSensitive(json.get(), "package");
    ASSERT_TRUE(charlie);
    EXPECT_EQ(keysOf(charlie), (std::vector<std::string>{"id", "name", "description", "installed", "thumbnails",
                                                         "variants", "revision", "fileSize", "author", "ratingFdm",
                                                         "ratingCockpit", "ratingModel", "ratingSystems"}));
    auto text = [charlie](const char* key) { return std::string(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(charlie, key))); };
    EXPECT_EQ(text("name"), "charlie aircraft");
    EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(charlie, "installed")));
    const cJSON* thumbnails = cJSON_GetObjectItemCaseSensitive(charlie, "thumbnails");
    ASSERT_EQ(cJSON_GetArraySize(thumbnails), 1);
    EXPECT_STREQ(cJSON_GetStringValue(thumbnails->child), "http://127.0.0.1:9/charlie.png");
    const cJSON* variants = cJSON_GetObjectItemCaseSensitive(charlie, "variants");
    // The catalogue text holds one variant element but two variants are answered, with charlie-jet
    // in second place.
    ASSERT_EQ(cJSON_GetArraySize(variants), 2);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetArrayItem(variants, 1)), "charlie-jet");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(charlie, "revision")->valuedouble, 3.0);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(charlie, "fileSize")->valuedouble, 2048.0);
    EXPECT_EQ(text("author"), "C. Pilot");
    // The ratings are JSON strings, unlike revision and fileSize, which are read as numbers.
    // Joined in the order FDM, cockpit, model, systems, the values 4, 3, 5 and 2 give "4352".
    EXPECT_EQ(text("ratingFdm") + text("ratingCockpit") + text("ratingModel") + text("ratingSystems"), "4352");

    // The argument is everything after the first slash, further slashes included, so an empty id
    // and one with slashes in it are simply ids that match no package.
    struct Case {
        const char* path;
        const char* body;
    } cases[] = {
        {"packageById/nosuch", R"({"package":{}})"},
        {"packageById/", R"({"package":{}})"},
        {"packageById/main/charlie/../x", R"({"package":{}})"},
        {"catalogById/nosuch", R"({"catalog":{}})"},
        {"version", R"({"version":"1.2.7"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const httptest::CurlResult answer = call(c.path);
        EXPECT_EQ(httptest::statusOf(answer.headers), 200);
        EXPECT_EQ(answer.body, c.body);
    }
    const JsonPtr path = parse(call("path").body);
    EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(path.get(), "path")), packages.utf8Str());

    // "search" answers every package of the enabled catalogues, whatever follows it.
    const JsonPtr found = parse(call("search/anything").body);
    EXPECT_EQ(idsOf(cJSON_GetObjectItemCaseSensitive(found.get(), "packages")),
              (std::vector<std::string>{"alpha", "bravo", "charlie", "loop1", "loop2"}));
    // Asking by id reaches the disabled catalogue that the listing leaves out.
    const JsonPtr off = parse(call("catalogById/off").body);
    EXPECT_EQ(idsOf(cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(off.get(), "catalog"), "packages")),
              std::vector<std::string>{"delta"});
}

TEST_F(PkgHandler, AnInstallPostedFromThisMachineFetchesTheArchiveFromTheMirror)
{
    // curl adds no Origin header of its own, so this covers a client that is not a web page. The
    // posted data must not change the answer.
    const httptest::CurlResult answer = call("install/main.bravo", {"-X", "POST", "--data", "ignored"});
    EXPECT_EQ(httptest::statusOf(answer.headers), 200);
    EXPECT_EQ(answer.body, "{}");
    // The install may have run its course already: the mirror's log tells that it started.
    EXPECT_TRUE(mirrorSaw("GET /bravo.tgz"));
}

// The mirror's folder holds neither catalogue file, so the test looks for the two requests and not
// for what the root makes of the replies.
TEST_F(PkgHandler, ARefreshPostedFromThisMachineFetchesEveryCatalogueAgain)
{
    const httptest::CurlResult answer = call("refresh", {"-X", "POST"});
    EXPECT_EQ(httptest::statusOf(answer.headers), 200);
    EXPECT_EQ(answer.body, R"({"refresh":"OK"})");
    EXPECT_TRUE(mirrorSaw("GET /catalog.xml"));
    EXPECT_TRUE(mirrorSaw("GET /off.xml")) << "a disabled catalogue is fetched too";
}

// A wrong method gets 405 with the methods the command does accept, while a POST from another
// origin gets 403 without an Allow value. Browsers send "Origin: null" for pages with an opaque
// origin, and that counts as foreign too.
TEST_F(PkgHandler, DownloadsNeedAPostFromThePagesOwnOrigin)
{
    struct Case {
        const char* path;
        std::vector<std::string> args;
        int status;
        const char* allow;
    } cases[] = {
        {"install/main.bravo", {}, 405, "OPTIONS, POST"},
        {"install/main.bravo", {"-I"}, 405, "OPTIONS, POST"},
        {"install/main.bravo", {"-X", "PUT"}, 405, "OPTIONS, POST"},
        {"refresh", {}, 405, "OPTIONS, POST"},
        {"install/main.bravo", {"-X", "POST", "-H", "Origin: http://evil.example"}, 403, ""},
        {"refresh", {"-X", "POST", "-H", "Origin: http://evil.example"}, 403, ""},
        {"install/main.bravo", {"-X", "POST", "-H", "Origin: null"}, 403, ""},
        {"catalogs", {"-X", "DELETE"}, 405, "OPTIONS, GET, POST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + (c.args.empty() ? "GET" : c.args.back()));
        const httptest::CurlResult answer = call(c.path, c.args);
        EXPECT_EQ(httptest::statusOf(answer.headers), c.status);
        EXPECT_EQ(httptest::headerOf(answer.headers, "Allow"), c.allow);
        // A HEAD response has no body, so the "{}" check is left out for -I.
        if (c.args != std::vector<std::string>{"-I"}) {
            EXPECT_EQ(answer.body, "{}");
        }
    }
    // The refusals must also have had no effect: nothing queued, installed or refreshing. The
    // extra pump gives a download started by mistake the chance to reach the mirror before its log
    // is checked. This has to come before the permitted install below, which does write to that
    // log.
    EXPECT_FALSE(root->hasQueuedInstalls());
    EXPECT_FALSE(root->getPackageById("main.bravo")->existingInstall());
    EXPECT_FALSE(root->isRefreshing());
    pump();
    EXPECT_TRUE(mirror->log.empty());

    // The page's own origin may.
    const httptest::CurlResult own = call("install/main.bravo", {"-X", "POST", "-H", "Origin: " + base});
    EXPECT_EQ(httptest::statusOf(own.headers), 200);
    EXPECT_TRUE(mirrorSaw("GET /bravo.tgz"));
}

// Every case is sent as a POST, so the method cannot be the reason for a refusal. Command names
// are case-sensitive, and the 409 body spells out the cycle from the requested package back to
// itself.
TEST_F(PkgHandler, UnknownCommandsAndPackagesGetNotFoundAndRefusedInstallsTheReason)
{
    struct Case {
        std::string path;
        int status;
        std::string body;
    } cases[] = {
        {"", 404, "{}"},
        {"nosuch", 404, "{}"},
        {"Catalogs", 404, "{}"},
        {"install/nosuch", 404, "{}"},
        {"install/", 404, "{}"},
        {"install/main.loop1", 409, R"({"error":"dependency cycle: main.loop1 -> main.loop2 -> main.loop1"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const httptest::CurlResult answer = call(c.path, {"-X", "POST"});
        EXPECT_EQ(httptest::statusOf(answer.headers), c.status);
        EXPECT_EQ(answer.body, c.body);
    }
    EXPECT_FALSE(root->hasQueuedInstalls());

    // The preflight answer names the handler's whole set of methods, which is wider than the
    // "OPTIONS, POST" a refused GET of "install" gets in Allow.
    const httptest::CurlResult options = call("install/main.bravo", {"-X", "OPTIONS"});
    EXPECT_EQ(httptest::statusOf(options.headers), 200);
    EXPECT_EQ(options.body, "");
    EXPECT_EQ(httptest::headerOf(options.headers, "Access-Control-Allow-Methods"), "OPTIONS, GET, POST");
}

// Only the global reference is dropped. The fixture still holds the root, so TearDown can detach
// the client from it as usual.
TEST_F(PkgHandler, WithoutAPackageRootEveryCommandFails)
{
    globals->setPackageRoot({});
    const httptest::CurlResult answer = call("catalogs");
    EXPECT_EQ(httptest::statusOf(answer.headers), 500);
    EXPECT_EQ(answer.body, "{}");
}

// Needs no server. Without a slash the argument is empty, so "catalogs" and "catalogs/" split
// alike, and later slashes stay in the argument: "packageById/a/b/c" gives "packageById" and
// "a/b/c". A leading slash gives an empty command.
TEST(PkgCommandSplit, TheFirstSlashEndsTheCommand)
{
    using Split = std::pair<std::string, std::string>;
    EXPECT_EQ(pkgjson::splitCommand(""), Split("", ""));
    EXPECT_EQ(pkgjson::splitCommand("catalogs"), Split("catalogs", ""));
    EXPECT_EQ(pkgjson::splitCommand("catalogs/"), Split("catalogs", ""));
    EXPECT_EQ(pkgjson::splitCommand("packageById/a/b/c"), Split("packageById", "a/b/c"));
    EXPECT_EQ(pkgjson::splitCommand("/x"), Split("", "x"));
}

} // namespace
