// The scripts' module "pkg" over a package root of the test's own, its catalogue and
// archives served on 127.0.0.1: members, searches, the errors scripts see, and install
// callbacks run by the downloads that the "http" subsystem pumps.

#include "src/Network/http_client.hpp"
#include "src/Network/package_scripting.hpp"

#include "src/Scripting/tests/ember_test_support.hpp"

#include "keelson/ember/bind_ghost.hpp"
#include "keelson/misc/md5.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/root.hpp"
#include "keelson/package/tests/catalog_server.hpp"
#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

namespace {

using avtest::LogCapture;
using avtest::LoggedMessage;
using avtest::writeFile;

// Reads the file in binary mode, so that the digest covers the exact bytes the server sends, and
// returns it as hexadecimal text for the catalogue's md5 element.
std::string md5Of(const KSPath& file)
{
    std::ifstream in(file.utf8Str(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    KSMD5Context ctx;
    md5Init(&ctx);
    md5Update(&ctx, bytes.data(), bytes.size());
    uint8_t digest[16];
    md5Final(digest, &ctx);
    return keelson::strutils::encodeHex(digest, 16);
}

// Fixture with two folders under the test's root: "www" is what the server hands out, "pkg" is the
// package root with its catalogues. Tests run scripts through eval() and errorOf(), and call
// pump() when downloads have to make progress.
class PackageScriptTest : public avtest::EmberTest
{
protected:
    // The order matters. The archive comes first because its digest goes into the catalogue, and
    // the server before the catalogue text because url() supplies the addresses. Both catalogues
    // are on disk before the root is made, and the root is in globals before start(), as the "pkg"
    // module needs it.
    void SetUp() override
    {
        EmberTest::SetUp();
        const KSPath www = root / "www";
        keelson::Dir(www / "src" / "Petrel").create();
        writeFile(www / "src" / "Petrel" / "Petrel-set.xml", "<PropertyList/>\n");
        // With -C the archive's entries begin at "Petrel/", the folder name that the catalogue
        // gives in its dir element.
        auto tar = keelson::platform::ChildProcess::start(
            {"tar", "-czf", (www / "petrel.tar.gz").utf8Str(), "-C", (www / "src").utf8Str(), "Petrel"});
        // Waiting for tar to end also guarantees a complete archive; a digest of a half-written
        // file would not match the one served.
        ASSERT_TRUE(tar && tar->wait() == 0);
        server = std::make_unique<kstest::CatalogServer>(KS_TEST_DIR "/../../../keelson/package/tests/catalog_server.py", www);
        ASSERT_TRUE(server->running());

        // One text serves as the installed catalogue and as the served c.xml, so fetching it again
        // brings the same contents. Of its packages, petrel can really be installed, glider has a
        // variant but no archive, and broken points at a URL answered with 404.
        const std::string file =
            "<?xml version=\"1.0\"?>\n<PropertyList><id>c</id><version>*</version><url>" + server->url("/c.xml") +
            "</url>\n"
            "<package><id>petrel</id><name>Petrel Trainer</name><dir>Petrel</dir><revision>1</revision><md5>" +
            md5Of(www / "petrel.tar.gz") + "</md5><url>" + server->url("/petrel.tar.gz") +
            "</url></package>\n"
            "<package><id>glider</id><name>Glider</name><dir>Glider</dir><tag>sailplane</tag>"
            "<variant><id>glider-x</id><name>Super petrel X</name></variant></package>\n"
            "<package><id>broken</id><name>Broken</name><dir>Broken</dir><md5>00000000000000000000000000000000</md5>"
            "<url>" + server->url("/code/404/broken.tar.gz") + "</url></package>\n"
            "</PropertyList>\n";
        // A catalogue that fails its checks: disabled, its packages reached only by id.
        keelson::Dir(root / "pkg" / "bad").create();
        writeFile(root / "pkg" / "bad" / "catalog.xml",
                  "<PropertyList><id>bad</id><version>*</version>"
                  "<package><id>nodir</id><name>No folder</name></package></PropertyList>\n");
        keelson::Dir(root / "pkg" / "c").create();
        writeFile(root / "pkg" / "c" / "catalog.xml", file);
        writeFile(www / "c.xml", file);
        packages = new pkg::Root(root / "pkg", "1.0");
        packages->setLocale("");
        globals->setPackageRoot(packages);

        start();
        http = new AVHTTPClient;
        globals->addSubsystem("http", http.get(), KSSubsystemMgr::GENERAL);
        // The subsystem is initialised by hand here, and the pump() that follows finishes whatever
        // requests are already under way, so tests begin with an idle client.
        http->init();
        http->postinit();
        pump();
    }
    // The client is shut down while the script engine still exists, because downloads can hold
    // callbacks into it.
    void TearDown() override
    {
        http->shutdown();
        EmberTest::TearDown();
    }

    /// Frames until no download is left; the client waits on its sockets, not on a clock.
    void pump()
    {
        // Installs, catalogue refreshes and plain requests are each checked, since one can be
        // waiting while the others are idle. The limit of 400 passes turns a stuck download into a
        // failed expectation instead of a hang.
        for (int i = 0; i < 400 && (packages->hasQueuedInstalls() || packages->isRefreshing() ||
                                    http->client()->hasActiveRequests());
             ++i) {
            http->client()->update(50);
            http->update(0.0);
        }
    }

    // Members are destroyed in reverse order: the client goes first, then the package root, and
    // the server they talk to last.
    std::unique_ptr<kstest::CatalogServer> server;
    KSSharedPtr<pkg::Root> packages;
    KSSharedPtr<AVHTTPClient> http;
};

TEST_F(PackageScriptTest, TheRootAndItsCatalogues)
{
    LogCapture log(KS_MANDATORY_INFO);
    // The trailing "1" gives eval() a result of its own; the printed version is read from the log.
    EXPECT_EQ(eval("print(pkg.root.version); 1"), "1");
    EXPECT_EQ(printed(log.take()), std::vector<std::string>{"4"});
    EXPECT_EQ(eval("pkg.root.path"), (root / "pkg").utf8Str());
    // Index 0 is "c" although the folder "bad" exists too, and the 3 counts petrel, glider and
    // broken.
    EXPECT_EQ(eval("var c = pkg.root.catalogs()[0]; c.id ~ ' ' ~ c.enabled ~ ' ' ~ size(c.packages())"), "c 1 3");
    EXPECT_EQ(eval("pkg.root.catalogById('nope') == nil and pkg.root.packageById('nope') == nil"), "1");
    // A package of a catalogue that failed its checks: no folder, so not installed.
    EXPECT_EQ(eval("pkg.root.packageById('bad.nodir').installed"), "0");
    // The hash maps variant ids to names and includes the package itself under its own id.
    EXPECT_EQ(eval("var v = pkg.root.packageById('glider').variants; v['glider-x'] ~ '/' ~ v['glider']"),
              "Super petrel X/Glider");
    // Variant 0 is the package itself and 1 its first variant. The index may be a number or a
    // numeric string.
    EXPECT_EQ(eval("var p = pkg.root.packageById('glider'); p.lprop('name', 1) ~ '/' ~ p.lprop('name', '0')"),
              "Super petrel X/Glider");
}

TEST_F(PackageScriptTest, SearchesTakeAHashOfTerms)
{
    // Joins the ids in the order found, each followed by a space, so a case checks the order as
    // well as the set; no match gives an empty string.
    const std::string ids = "var s = ''; foreach (var p; r) s = s ~ p.id ~ ' '; s";
    struct Case {
        const char* filter;
        const char* found;
    } const cases[] = {
        {"{name: 'PETR'}", "petrel glider "},  // the name, or a variant's name
        {"{}", "petrel glider broken "},
        {"{tags: ['sailplane']}", "glider "},
        {"{name: nil}", "petrel glider broken "},
        {"{installed: 1}", ""},
        {"{colour: 'red'}", "petrel glider broken "}, // logged and left out
    };
    // Each filter is run on the root and on the catalogue "c". The results agree because "nodir"
    // of the disabled catalogue does not turn up in a search of the root.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.filter);
        EXPECT_EQ(eval(std::string("var r = pkg.root.search(") + k.filter + "); " + ids), k.found);
        EXPECT_EQ(eval(std::string("var r = pkg.root.catalogs()[0].search(") + k.filter + "); " + ids), k.found);
    }
}

TEST_F(PackageScriptTest, ScriptsSeeErrorsOfTheirOwnMaking)
{
    // Covers wrong argument types, missing arguments, writes to members and calls that the package
    // refuses. In the case with "var m", install is taken off its package and called as a plain
    // function, so it has no object to work on.
    struct Case {
        const char* script;
        const char* error;
    } const cases[] = {
        {"pkg.root.search({tags: 'x'})", "Fatal error in method call: Not a vector"},
        {"pkg.root.search('x')", "Fatal error in method call: Not a hash"},
        {"pkg.root.search()", "Missing required arg #0"},
        {"pkg.root.search({'rating-fun': nil})", "Fatal error in method call: Not a number"},
        {"pkg.root.catalogs()[0].id = 'x'", "ghost: Write protected member: id"},
        {"pkg.root.catalogs()[0].colour = 'x'", "ghost: No such member: colour"},
        {"pkg.root.packageById('petrel').lprop('name', -1)", "Unknown variant in package petrel"},
        {"pkg.root.packageById('petrel').lprop('name')", "Missing required arg #1"},
        {"pkg.root.packageById('petrel').existingInstall(42)", "Fatal error in method call: not a function"},
        {"var m = pkg.root.packageById('petrel').install; m()", "method called on object of wrong type"},
        {"pkg.root.packageById('bad.nodir').install()",
         "Fatal error in method call: missing dir property on catalog package entry for nodir"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.script);
        // A substring is compared, so text around the message does not matter.
        EXPECT_NE(errorOf(k.script).find(k.error), std::string::npos) << errorOf(k.script);
    }
}

TEST_F(PackageScriptTest, InstallCallbacksRunWhenTheDownloadEnds)
{
    // Two callbacks with different timing. The one given to existingInstall() has run by the end
    // of this script, hence "later" is 1. The one given to done() needs the download, which moves
    // on in pump(), hence "done" is still 0.
    EXPECT_EQ(eval("globals.done = 0; globals.later = 0;"
                   "var p = pkg.root.packageById('petrel');"
                   "p.existingInstall(func(pk, i) { globals.later = globals.later + 1; });"
                   "var i = p.install().done(func(i) { globals.done = globals.done + 1; globals.where = i.path; });"
                   "i.pkg.id ~ ' ' ~ globals.done ~ ' ' ~ globals.later"),
              "petrel 0 1");
    pump();
    EXPECT_EQ(eval("globals.done"), "1");
    // The package lands under its catalogue's folder: "c", then "Aircraft", then the dir element
    // of the package.
    EXPECT_EQ(eval("globals.where"), (root / "pkg" / "c" / "Aircraft" / "Petrel").utf8Str());
    EXPECT_EQ(eval("var p = pkg.root.packageById('petrel'); p.installed ~ ' ' ~ p.existingInstall().revision"),
              "1 1");
    // Further frames must not run the callback a second time.
    pump();
    EXPECT_EQ(eval("globals.done"), "1");
}

TEST_F(PackageScriptTest, AnErrorInALaterCallbackIsLoggedAndTheFramesGoOn)
{
    // The 404 makes the install fail, but that is noticed in pump(), so the die() is raised with
    // no script call around it to receive the error.
    EXPECT_EQ(eval("pkg.root.packageById('broken').install().fail(func { die('callback broke'); }); 1"), "1");
    LogCapture log(KS_ALERT);
    EXPECT_NO_FATAL_FAILURE(pump());
    bool logged = false;
    // Other alerts may be logged by the failed download too, so the messages are searched for the
    // callback's own text.
    for (const LoggedMessage& m : log.take())
        logged = logged || m.text.find("callback broke") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(eval("pkg.root.version"), "4"); // the scripts still run
}

TEST_F(PackageScriptTest, APackageAScriptKeepsOutlivesItsCatalogue)
{
    // The package is kept in globals so that it is still reachable from the later eval() calls.
    EXPECT_EQ(eval("globals.kept = pkg.root.packageById('glider'); 1"), "1");
    ASSERT_TRUE(packages->removeCatalogById("c"));
    // After the removal the package still answers with its name, but its catalogue is nil and it
    // counts as not installed. Installing it is an error, as there is no catalogue folder to put
    // it in.
    EXPECT_EQ(eval("var p = globals.kept; p.name ~ ' ' ~ (p.catalog == nil) ~ ' ' ~ p.installed"), "Glider 1 0");
    EXPECT_NE(errorOf("globals.kept.install()").find("belongs to no catalogue folder"), std::string::npos);
}

TEST(PackageScripting, WithoutARootTheClassesExistButNoModule)
{
    // This test uses no fixture, so no package root is set up. The ghost types must be registered
    // all the same, which a non-null descriptor shows.
    avInitPackageScripting();
    EXPECT_NE(ember::Ghost<pkg::Root>::descriptor(), nullptr);
    EXPECT_NE(ember::Ghost<pkg::Install>::descriptor(), nullptr);
}

} // namespace
