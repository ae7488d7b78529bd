// Catalogue downloads and the thumbnail cache against a file server of the test's own on
// 127.0.0.1 (catalog_server.py), which also tells which paths it was asked for.

#include "catalog_server.hpp"
#include "package_test_support.hpp"

#include "keelson/io/http_client.hpp"
#include "keelson/misc/sha1.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

namespace {

using namespace keelson;
using kstest::JournalDelegate;

// Drives catalogue refreshes and thumbnail requests over real HTTP and checks what they leave
// behind: statuses, files on disk, delegate calls and the server's list of requested paths. A test
// puts files under the served folder, starts a refresh or a request on the root, and calls pump()
// to run the shared client until the transfers end. Nothing arrives before the client is updated,
// so checks placed ahead of pump() see the state while a download is pending or an answer given at
// once from disk. The request list grows through a test, so later counts include earlier requests.
int64_t nowSeconds() { return platform::wallClockNanoseconds() / 1000000000; }

// The body is pasted in as raw XML, so callers can add packages, alternate versions or an include.
// No url element is written unless the body brings one.
std::string catalogFile(const std::string& id, const std::string& version, const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<PropertyList>\n  <id>" + id + "</id>\n  <version>" + version + "</version>\n" + body +
           "</PropertyList>\n";
}

// An empty dir leaves the whole element out, which is how a test gets an entry that fails
// validation.
std::string packageEntry(const std::string& id, const std::string& name, const std::string& dir = "")
{
    return "  <package><id>" + id + "</id><name>" + name + "</name>" + (dir.empty() ? "" : "<dir>" + dir + "</dir>") +
           "</package>\n";
}

/// Thumbnails as the delegates receive them.
class ThumbnailJournal : public JournalDelegate
{
public:
    // Pairs of url and bytes, in order of arrival.
    std::vector<std::pair<std::string, std::string>> received;
    std::vector<std::string> failed;
    void thumbnailDataReceived(const std::string& url, int64_t length, const uint8_t* bytes) override
    {
        // Copied by length, since image data may hold null bytes and the pointer belongs to the
        // caller.
        received.emplace_back(url, std::string(reinterpret_cast<const char*>(bytes), size_t(length)));
    }
    void thumbnailDownloadFailed(const std::string& url, pkg::Status) override { failed.push_back(url); }
};

// Fixture that gives each test its own server, root, client and journal. A test may replace the
// root, but must then attach the journal and the client to the new one, as storedCatalog() does.
class DownloadTest : public kstest::PackageFolder
{
protected:
    void SetUp() override
    {
        // The served folder is made before the server is started on it.
        keelson::Dir(www()).create();
        _server = std::make_unique<kstest::CatalogServer>(KS_TEST_DIR "/catalog_server.py", www());
        // A fatal failure here ends SetUp before a root is opened. GoogleTest still calls
        // TearDown, which is why the root is tested for null there.
        ASSERT_TRUE(_server->running()) << "catalog_server.py did not start";
        root = openRoot();
        root->addDelegate(&journal);
        root->setHTTPClient(&client);
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, so the journal goes before the root; it has to
        // be taken off the root's delegates first.
        if (root)
            root->removeDelegate(&journal);
    }

    KSPath www() const { return scratch() / "www"; }
    std::string url(const std::string& path) const { return _server->url(path); }
    // The path is relative to the served folder and has no leading slash, while url() is given the
    // same path with one: "c.xml" here, "/c.xml" there.
    void serve(const std::string& path, const std::string& bytes) const
    {
        const KSPath file = www() / path;
        // Creates the parent folder too, so "c1/catalog.xml" needs no preparation.
        keelson::Dir(file.dirPath()).create();
        writeFile(file, bytes);
    }
    /// The paths the server was asked for, in order.
    std::vector<std::string> requests() { return _server->requests(client); }
    /// Runs the client until no download is left; it waits on the sockets, not on a clock.
    void pump()
    {
        // The limit of 400 rounds turns a transfer that never ends into a failed expectation
        // instead of a hanging test.
        for (int i = 0; i < 400 && (root->isRefreshing() || client.hasActiveRequests()); ++i)
            client.update(50);
        EXPECT_FALSE(client.hasActiveRequests());
    }
    /// A stored catalogue "c" whose file names `catalogUrl`, with one package "p".
    pkg::CatalogRef storedCatalog(const std::string& catalogUrl)
    {
        // Version 1.2.* is the one the root accepts in these tests; served files with 1.0.* or
        // 2.0.* count as a mismatch.
        writeCatalog("c", "<id>c</id><version>1.2.*</version><url>" + catalogUrl + "</url>\n" +
                              packageEntry("p", "Petrel", "Petrel"));
        // A stamp this old makes the catalogue expired, and its exact text lets a test see whether
        // a refresh has rewritten it.
        writeFile(rootPath() / "c" / ".timestamp", "1000\n");
        // Opened again so that the catalogue is read from the disk as in a new run; the root made
        // in SetUp does not know it.
        root = openRoot();
        root->addDelegate(&journal);
        root->setHTTPClient(&client);
        return root->getCatalogById("c");
    }

    // Declared before the root, so it is destroyed after it and the root's pointer to it stays
    // good.
    HTTP::Client client;
    pkg::RootRef root;
    ThumbnailJournal journal;

private:
    std::unique_ptr<kstest::CatalogServer> _server;
};

TEST_F(DownloadTest, AnAddedCatalogueIsStoredAsServedAndTakenIn)
{
    // The comment after the closing tag would be lost if the catalogue were written back from its
    // parsed properties, so finding it on disk proves the served bytes were stored.
    const std::string file = catalogFile("c1", "1.2.*", packageEntry("a", "Alpha", "Alpha")) + "<!-- kept as it is -->\n";
    serve("c1/catalog.xml", file);
    pkg::CatalogRef c = pkg::Catalog::createWithUrl(root.get(), url("/c1/catalog.xml"));
    EXPECT_EQ(c->status(), pkg::InProgress);
    EXPECT_FALSE(root->getCatalogById("c1")); // only once it is Refreshed
    pump();

    EXPECT_EQ(c->status(), pkg::Refreshed);
    EXPECT_EQ(root->getCatalogById("c1"), c);
    EXPECT_EQ(readFile(rootPath() / "c1" / "catalog.xml"), file);
    const int64_t stamp = std::stoll(readFile(rootPath() / "c1" / ".timestamp"));
    // The stamp holds whole seconds of wall-clock time; five seconds of slack allow for a slow
    // run.
    EXPECT_LE(std::abs(stamp - nowSeconds()), 5);
    EXPECT_EQ(c->url(), url("/c1/catalog.xml")); // the file names none: the url stays
    EXPECT_EQ(requests(), std::vector<std::string>{"/c1/catalog.xml"});
    EXPECT_TRUE(c->refreshRequest() == nullptr); // the finished download is let go
    EXPECT_EQ(journal.journal.back(), "catalogRefreshed - 11");
}

TEST_F(DownloadTest, FailedDownloadsGiveTheirStatusAndKeepTheStoredCatalogue)
{
    serve("text", "this is not a property list");
    // One entry lacks its dir while the other is complete: a single bad entry is enough to refuse
    // the whole catalogue.
    serve("nodir.xml", catalogFile("c", "1.2.*", packageEntry("p", "Petrel") + packageEntry("q", "Quail", "Quail")));
    serve("other.xml", catalogFile("c", "2.0.*", packageEntry("z", "Zephyr", "Zephyr")));
    // A downloaded file may not pull a local file in.
    writeFile(scratch() / "secret.xml", "<PropertyList><key>hidden</key></PropertyList>\n");
    // The include names an existing, well-formed file by its full path, so the expected
    // ExtractFailure comes from refusing the include and not from a missing file.
    serve("include.xml", catalogFile("c", "1.2.*", "  <secret include=\"" + (scratch() / "secret.xml").utf8Str() + "\"/>\n"));
    // Over the size cap, with and without a length announced: refused as it arrives.
    const std::string tooLarge = std::to_string(pkg::Catalog::kMaxFileBytes + 1);
    // Each path is paired with the status its refresh must end in. The 404 and 403 answers have
    // statuses of their own, while 500 shares DownloadFailure with the oversized bodies.
    struct Case {
        std::string path;
        pkg::Status status;
    } const cases[] = {
        {"/code/404/catalog.xml", pkg::NotFound},       {"/code/403/catalog.xml", pkg::Forbidden},
        {"/code/500/catalog.xml", pkg::DownloadFailure}, {"/text", pkg::ExtractFailure},
        {"/nodir.xml", pkg::ValidationFailure},          {"/other.xml", pkg::VersionMismatch},
        {"/include.xml", pkg::ExtractFailure},
        {"/big/" + tooLarge + "/catalog.xml", pkg::DownloadFailure},
        {"/stream/" + tooLarge + "/catalog.xml", pkg::DownloadFailure},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        // Every case starts from a newly written catalogue and a new root, so no status or package
        // carries over from the case before.
        pkg::CatalogRef c = storedCatalog(url(k.path));
        const std::string stored = readFile(rootPath() / "c" / "catalog.xml");
        c->refresh();
        pump();
        EXPECT_EQ(c->status(), k.status);
        const std::string now = readFile(rootPath() / "c" / "catalog.xml");
        // Compared inside EXPECT_TRUE so that a mismatch prints a size and not the contents, which
        // could be megabytes for the oversized cases.
        EXPECT_TRUE(now == stored) << "the stored file changed: now " << now.size() << " bytes";
        // The stamp must survive as well: a failed refresh may not make the old catalogue look
        // newly fetched.
        EXPECT_EQ(readFile(rootPath() / "c" / ".timestamp"), "1000\n");
        // For a validation failure only the disk is checked, because that file could be read and
        // its version fitted; the packages and url in memory are left out of the comparison.
        if (k.status != pkg::ValidationFailure) {
            // Neither a file that cannot be read nor one of another version changes a thing.
            ASSERT_EQ(c->packages().size(), 1u);
            EXPECT_EQ(c->packages()[0]->id(), "p");
            EXPECT_EQ(c->url(), url(k.path));
        }
        EXPECT_TRUE(c->refreshRequest() == nullptr);
    }
}

TEST_F(DownloadTest, ATransferFailureIsADownloadFailure)
{
    // The connection itself fails, so there is no HTTP code to translate into a status.
    pkg::CatalogRef c = storedCatalog("http://127.0.0.1:1/catalog.xml"); // nobody listens there
    c->refresh();
    pump();
    EXPECT_EQ(c->status(), pkg::DownloadFailure);
    // The old stamp was not renewed, so the catalogue is still due for a refresh.
    EXPECT_TRUE(c->isExpired());
}

TEST_F(DownloadTest, OneDownloadAtATimeAndAnotherOnceItEnded)
{
    serve("c.xml", catalogFile("c", "1.2.*", packageEntry("p", "Petrel", "Petrel")));
    pkg::CatalogRef c = storedCatalog(url("/c.xml"));
    c->refresh();
    // Comes while the first download is pending and must start no second one.
    c->refresh();
    pump();
    // Asking for the list does not add to it: the count is 1 here and 2 after the next refresh.
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(c->status(), pkg::Refreshed);
    c->refresh();
    pump();
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(DownloadTest, AnAlternateWithoutIdMovesTheCatalogue)
{
    // The alternate has no id, so it is taken as a new address for the same catalogue: the refresh
    // goes on to that url, and "c" ends up Refreshed from it.
    serve("old.xml", catalogFile("c", "1.0.*",
                                 "  <alternate-version><version>1.2.*</version><url>" + url("/new.xml") +
                                     "</url></alternate-version>\n"));
    serve("new.xml", catalogFile("c", "1.2.*", packageEntry("n", "Nimbus", "Nimbus")));
    pkg::CatalogRef c = storedCatalog(url("/old.xml"));
    c->refresh();
    pump();
    EXPECT_EQ(requests(), (std::vector<std::string>{"/old.xml", "/new.xml"}));
    EXPECT_EQ(c->status(), pkg::Refreshed);
    // The new file names no url of its own, so the address it was fetched from must have been
    // adopted.
    EXPECT_EQ(c->url(), url("/new.xml"));
    EXPECT_TRUE(c->getPackageById("n"));
}

TEST_F(DownloadTest, AnAlternateThatLeadsBackIsAMismatchNotALoop)
{
    // The two files point at each other and neither has a fitting version, so following alternates
    // blindly would go from a to b and back for ever.
    serve("a.xml", catalogFile("c", "1.0.*",
                               "  <alternate-version><version>1.2.*</version><url>" + url("/b.xml") +
                                   "</url></alternate-version>\n"));
    serve("b.xml", catalogFile("c", "1.0.*",
                               "  <alternate-version><version>1.2.*</version><url>" + url("/a.xml") +
                                   "</url></alternate-version>\n"));
    // An alternate catalogue whose file names an alternate catalogue again, and so on.
    serve("self.xml", catalogFile("c", "1.0.*",
                                  "  <alternate-version><id>c2</id><version>1.2.*</version><url>" + url("/self.xml") +
                                      "</url></alternate-version>\n"));
    for (const char* path : {"/a.xml", "/self.xml"}) {
        SCOPED_TRACE(path);
        pkg::CatalogRef c = storedCatalog(url(path));
        // The list also holds the requests of the earlier path, so only the growth from here is
        // measured.
        const size_t before = requests().size();
        c->refresh();
        pump();
        EXPECT_EQ(c->status(), pkg::VersionMismatch);
        EXPECT_FALSE(root->isRefreshing());
        // An upper bound and not an exact count: what matters is that the chain ends.
        EXPECT_LE(requests().size() - before, 6u);
        // The file served for "c2" has the wrong version too, so that catalogue never enters the
        // root.
        EXPECT_FALSE(root->getCatalogById("c2"));
    }
}

TEST_F(DownloadTest, AnAlternateCatalogueTakesOverTheInstalledPackages)
{
    serve("old.xml", catalogFile("c", "1.0.*",
                                 "  <alternate-version><id>c2</id><version>1.2.*</version><url>" + url("/c2.xml") +
                                     "</url></alternate-version>\n"));
    serve("c2.xml", catalogFile("c2", "1.2.*", packageEntry("p", "Petrel", "Petrel")));
    pkg::CatalogRef c = storedCatalog(url("/old.xml"));
    // Creating the package's folder is all it takes here for "p" to count as installed.
    keelson::Dir(rootPath() / "c" / "Aircraft" / "Petrel").create();
    c->refresh();
    pump();
    // An alternate with an id of its own is a separate catalogue: "c" keeps its mismatch while
    // "c2" is added beside it.
    EXPECT_EQ(c->status(), pkg::VersionMismatch);
    pkg::CatalogRef c2 = root->getCatalogById("c2");
    ASSERT_TRUE(c2);
    EXPECT_EQ(c2->previousCatalog(), c);
    // The folder lies under "c", so "c2" can only find this install by way of the catalogue it
    // replaces.
    EXPECT_TRUE(c2->getPackageById("p")->existingInstall());
    // The old catalogue can still be refreshed: it names an alternate that is present now.
    c->refresh();
    pump();
    EXPECT_EQ(requests().back(), "/old.xml");
    // The requests are /old.xml, /c2.xml and /old.xml again; the alternate already present is not
    // fetched a second time.
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(DownloadTest, AgesAndTheRootsRefresh)
{
    writeCatalog("fresh", "<id>fresh</id><version>1.2.*</version><url>" + url("/fresh.xml") + "</url>\n");
    writeFile(rootPath() / "fresh" / ".timestamp", std::to_string(nowSeconds() - 10) + "\n");
    // A negative maximum age means the catalogue does not expire, even with a stamp as old as
    // 1000.
    writeCatalog("never", "<id>never</id><version>1.2.*</version><max-age-sec>-1</max-age-sec>\n");
    writeFile(rootPath() / "never" / ".timestamp", "1000\n");
    root = openRoot();
    root->addDelegate(&journal);
    root->setHTTPClient(&client);
    // Written after the root was opened and then loaded by hand. A missing stamp reads as a
    // retrieval time of 0, which counts as expired.
    writeCatalog("old", "<id>old</id><version>1.2.*</version>\n"); // no ".timestamp"
    pkg::CatalogRef old = pkg::Catalog::loadFromDirectory(root.get(), rootPath() / "old");
    EXPECT_EQ(old->retrievalTime(), 0);
    EXPECT_TRUE(old->isExpired());
    EXPECT_FALSE(root->getCatalogById("never")->isExpired());
    EXPECT_FALSE(root->getCatalogById("fresh")->isExpired());

    // Only "never" is older than a day: the root's own age counts, not "max-age-sec".
    root->removeCatalogById("never");
    // Emptied so that the comparison below sees just the calls made by the next refresh.
    journal.journal.clear();
    root->refresh(false);
    // With nothing old enough to fetch, the delegates are told of the result within the call
    // itself; no pump() is needed.
    EXPECT_EQ(journal.journal, std::vector<std::string>{"catalogRefreshed - 11"});
    EXPECT_FALSE(client.hasActiveRequests());

    serve("fresh.xml", catalogFile("fresh", "1.2.*", ""));
    // With true the age is ignored, and the catalogue stamped ten seconds ago is fetched all the
    // same.
    root->refresh(true);
    pump();
    EXPECT_EQ(requests(), std::vector<std::string>{"/fresh.xml"});
}

// ---- Thumbnails -------------------------------------------------------------------------

std::string sha1Hex(const std::string& text)
{
    KSSHA1Context sha;
    sha1Init(&sha);
    sha1Write(&sha, text.data(), text.size());
    return strutils::encodeHex(sha1Result(&sha), KS_SHA1_HASH_LENGTH);
}

void setAge(const KSPath& file, int64_t seconds)
{
    namespace fs = std::filesystem;
    // A negative age puts the time in the future: -86400 dates the file a day ahead.
    fs::last_write_time(file.utf8Str(), fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

TEST_F(DownloadTest, ThumbnailsAreCachedForSevenDays)
{
    serve("t/plane1.png", "PNG bytes");
    const std::string u = url("/t/plane1.png");
    // The name is the hash of the whole url followed by the url's extension, so equal file names
    // on different servers do not collide.
    const KSPath cached = rootPath() / "ThumbnailCache" / (sha1Hex(u) + ".png");
    EXPECT_EQ(root->thumbnailCachePath(u), cached);

    root->requestThumbnailData(u);
    root->requestThumbnailData(u); // while the first runs: nothing more
    pump();
    ASSERT_EQ(journal.received.size(), 1u);
    EXPECT_EQ(journal.received[0], std::make_pair(u, std::string("PNG bytes")));
    EXPECT_EQ(readFile(cached), "PNG bytes");

    // A new root (a later run) answers from the file, before the call returns.
    for (int64_t age : {int64_t(0), int64_t(604000)}) {
        // Seven days are 7 * 86400 = 604800 seconds, so 604000 is still just within the limit.
        setAge(cached, age);
        pkg::RootRef later = openRoot();
        later->addDelegate(&journal);
        later->setHTTPClient(&client);
        later->requestThumbnailData(u);
        // The first download gave one entry and each pass adds one: 1 + 1 = 2 for age 0, then 1 +
        // 2 = 3 for age 604000.
        EXPECT_EQ(journal.received.size(), 1u + (age ? 2u : 1u));
        // The journal outlives this root and serves the next one, so it is detached before the
        // root goes.
        later->removeDelegate(&journal);
    }
    EXPECT_EQ(requests().size(), 1u);

    // Older than seven days, or dated in the future: fetched again.
    for (int64_t age : {int64_t(604801), int64_t(-86400)}) {
        // 604801 is one second past the limit. The age is set anew in each pass because the fetch
        // before it has replaced the file.
        setAge(cached, age);
        pkg::RootRef later = openRoot();
        later->setHTTPClient(&client);
        later->requestThumbnailData(u);
        pump();
    }
    // One request from the start of the test plus one for each of the two stale dates.
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(DownloadTest, ForbiddenThumbnailsAreTriedFourTimes)
{
    const std::string u = url("/code/403/plane.png");
    root->requestThumbnailData(u);
    pump();
    // All four tries happen within one pump(), and the delegates hear of a single failure at the
    // end.
    EXPECT_EQ(requests().size(), 4u);
    EXPECT_TRUE(journal.received.empty());
    EXPECT_EQ(journal.failed, std::vector<std::string>{u});
    root->requestThumbnailData(u);
    pump();
    // A url that has used up its tries is not asked for again by the same root.
    EXPECT_EQ(requests().size(), 4u);
}

TEST_F(DownloadTest, AFailedThumbnailFallsBackToTheOldFile)
{
    const std::string u = url("/t/gone.png");
    const KSPath cached = root->thumbnailCachePath(u);
    writeFile(cached, "old bytes");
    // Thirty days is well past the seven-day limit, so the file is not used at once and the server
    // is asked first.
    setAge(cached, 30 * 86400);
    root->requestThumbnailData(u); // the server answers 404
    pump();
    ASSERT_EQ(journal.received.size(), 1u);
    EXPECT_EQ(journal.received[0].second, "old bytes");
    KSPath touched = cached;
    // KSPath remembers what it learned about a file; switching that off makes modTime() read the
    // time from the disk.
    touched.setCached(false);
    // Falling back renews the file's date, so the old bytes count as fresh again and a lasting 404
    // is not repeated for each request.
    EXPECT_LE(std::abs(nowSeconds() - touched.modTime()), 5);
    root->requestThumbnailData(u); // from the file it now knows
    // Checked without pump(): the answer arrives within the call.
    EXPECT_EQ(journal.received.size(), 2u);
}

TEST_F(DownloadTest, OnlyWebThumbnailsAreFetchedAndNoUrlShapesAPath)
{
    writeFile(scratch() / "secret.png", "local file");
    // The file exists, so silence here shows that the scheme is refused and not that the file was
    // missing.
    root->requestThumbnailData("file://" + (scratch() / "secret.png").utf8Str());
    root->requestThumbnailData("");
    EXPECT_TRUE(journal.received.empty());
    EXPECT_FALSE(client.hasActiveRequests());

    // What follows the last '.' is no extension unless it is letters and digits.
    const std::string odd = "http://127.0.0.1:1/../../x";
    // The text after the last '.' is "/x", which contains a slash, so no extension is added. The
    // name is then just the 40 hex digits of the hash, and the ".." parts of the url never reach
    // the path.
    EXPECT_EQ(root->thumbnailCachePath(odd), rootPath() / "ThumbnailCache" / sha1Hex(odd));
    // For this url the root gives an empty path, so it has no place in the cache.
    EXPECT_EQ(root->thumbnailCachePath("http://localhost/none"), KSPath());

    // Nobody answers there: the delegates hear of the failure, and nothing stays pending.
    root->requestThumbnailData(odd);
    pump();
    EXPECT_EQ(journal.failed, std::vector<std::string>{odd});
}

} // namespace
