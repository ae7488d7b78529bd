// The root's install queue and install records, without a network: with no HTTP client the
// archive requests wait in the root, so what the delegates see is decided by the queue
// alone. Downloads themselves are checked by pkgctl_test.sh against real mirrors.

#include "keelson/package/tests/package_test_support.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace pkg = keelson::pkg;
using Journal = std::vector<std::string>;

// Every entry has revision 3, which the revision test below relies on. `extra` lands inside the
// package element, where the dependencies belong.
std::string entry(const std::string& id, const std::string& dir, const std::string& extra = "")
{
    return "<package><id>" + id + "</id><name>" + id + "</name><dir>" + dir + "</dir><revision>3</revision>" +
           "<md5>0123456789abcdef0123456789abcdef</md5><url>http://127.0.0.1:9/" + id + ".tar.gz</url>" + extra +
           "</package>\n";
}
std::string dependsOn(const std::string& id) { return "<depends><id>" + id + "</id></depends>"; }

// The catalogue holds one package for each queue situation: "a" needs "b", "c1" and "c2" need each
// other, "solo" needs nothing, and "lost" needs an id that no entry has.
class InstallQueue : public kstest::PackageFolder
{
protected:
    void SetUp() override
    {
        writeCatalog("cat", "<id>cat</id><version>1.*</version>" + entry("a", "A", dependsOn("b")) + entry("b", "B") +
                                entry("c1", "C1", dependsOn("c2")) + entry("c2", "C2", dependsOn("cat.c1")) +
                                entry("solo", "Solo") + entry("lost", "Lost", dependsOn("nowhere")));
        root = openRoot();
        // Added after the root is opened, so the journal starts empty for the test.
        root->addDelegate(&events);
    }
    // The root was given the address of a fixture member, so it is withdrawn before the members
    // are destroyed.
    void TearDown() override { root->removeDelegate(&events); }
    pkg::PackageRef package(const std::string& id) { return root->getPackageById("cat." + id); }

    kstest::JournalDelegate events;
    pkg::RootRef root;
};

TEST_F(InstallQueue, DependenciesAreQueuedAndStartedFirst)
{
    pkg::InstallRef a = package("a")->install();
    // The test never installs "b" itself; this record was made by installing "a".
    pkg::InstallRef b = package("b")->existingInstall();
    ASSERT_TRUE(a && b);
    // Only "b", the head of the queue, gets an installStarted event; "a" is announced after it and
    // waits.
    EXPECT_EQ(events.journal, (Journal{"installStatusChanged cat.b 2", "installStarted cat.b",
                                       "installStatusChanged cat.b 2", "installStatusChanged cat.a 2"}));
    EXPECT_TRUE(a->isQueued() && b->isQueued());
    EXPECT_TRUE(b->isDownloading());
    EXPECT_FALSE(a->isDownloading());
    // An install whose download has not begun reports -1, which keeps it apart from one at 0
    // percent.
    EXPECT_EQ(a->downloadedPercent(), -1);

    // Once queued, scheduling again changes nothing.
    events.journal.clear();
    // Both ways in are tried, the root's scheduler and the package's own install(), and neither
    // may add an event.
    root->scheduleToUpdate(a);
    package("a")->install();
    EXPECT_TRUE(events.journal.empty());
}

TEST_F(InstallQueue, CancellingAWaitingInstallEndsItAndLeavesTheHeadRunning)
{
    pkg::InstallRef a = package("a")->install();
    pkg::InstallRef b = package("b")->existingInstall();
    std::vector<pkg::Status> failures;
    // The lambda holds `failures` by reference and must be registered before the cancel below to
    // see its status.
    a->fail([&](pkg::Install* i) { failures.push_back(i->status()); });
    events.journal.clear();

    a->cancelDownload();
    // The package is reported as uninstalled although it never reached the disk, and that event
    // comes before the change to status 12, Cancelled.
    EXPECT_EQ(events.journal, (Journal{"packageUninstalled cat.a", "installStatusChanged cat.a 12"}));
    EXPECT_EQ(failures, std::vector<pkg::Status>{pkg::Cancelled});
    EXPECT_FALSE(a->isQueued());
    // "b" was queued only for the sake of "a", yet it keeps downloading once "a" is gone.
    EXPECT_TRUE(b->isQueued() && b->isDownloading());
    EXPECT_FALSE(package("a")->existingInstall());
}

TEST_F(InstallQueue, ACallbackThatThrowsDoesNotStopTheOthers)
{
    pkg::InstallRef a = package("a")->install();
    std::vector<pkg::Status> seen;
    // Registered first, so the recording callbacks after it run only if the exception is
    // contained.
    a->fail([](pkg::Install*) { throw std::runtime_error("callback broke"); });
    a->fail([&](pkg::Install* i) { seen.push_back(i->status()); });
    a->always([&](pkg::Install* i) { seen.push_back(i->status()); });
    EXPECT_NO_THROW(a->cancelDownload());
    // One entry comes from the second fail() callback and one from always(), which runs on a
    // cancel as well.
    EXPECT_EQ(seen, (std::vector<pkg::Status>{pkg::Cancelled, pkg::Cancelled}));
}

TEST_F(InstallQueue, CancellingAFirstInstallUnregistersIt)
{
    pkg::InstallRef solo = package("solo")->install();
    events.journal.clear();
    solo->cancelDownload();
    EXPECT_EQ(events.journal, (Journal{"packageUninstalled cat.solo", "installStatusChanged cat.solo 12"}));
    EXPECT_EQ(solo->status(), pkg::Cancelled);
    // "solo" was the only install queued, so cancelling it must leave the queue empty.
    EXPECT_FALSE(root->hasQueuedInstalls());
    EXPECT_FALSE(package("solo")->pathOnDisk().exists());
}

TEST_F(InstallQueue, CyclicAndMissingDependenciesAreRefusedBeforeAnythingIsQueued)
{
    struct Case {
        const char* id;
        const char* message;
    } cases[] = {
        {"c1", "dependency cycle: cat.c1 -> cat.c2 -> cat.c1"},
        {"c2", "dependency cycle: cat.c2 -> cat.c1 -> cat.c2"},
        {"lost", "Couldn't satisfy dependency of lost : nowhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        try {
            package(c.id)->install();
            // Records a failure without leaving the loop, so the remaining rows are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const ks_exception& e) {
            EXPECT_EQ(std::string(e.getMessage()), c.message);
        }
        EXPECT_FALSE(package(c.id)->existingInstall());
    }
    EXPECT_FALSE(package("c2")->existingInstall());
    // Checked after the loop, so it covers all three refusals: none of them may have sent an
    // event, not even for a dependency visited before the problem was found.
    EXPECT_TRUE(events.journal.empty());
    EXPECT_FALSE(root->hasQueuedInstalls());
}

TEST_F(InstallQueue, AnInstallAtTheCatalogueRevisionIsReturnedAndNotQueued)
{
    const KSPath folder = package("solo")->pathOnDisk();
    keelson::Dir(folder).create();
    // The folder with this file is what makes the package count as installed. Its 3 equals the
    // catalogue's revision, so there is nothing to update.
    writeFile(folder / ".revision", "3\n");
    pkg::InstallRef solo = package("solo")->install();
    ASSERT_TRUE(solo);
    EXPECT_EQ(solo->revision(), 3u);
    EXPECT_FALSE(solo->hasUpdate());
    // The path is formed from the package id; no such file was written here.
    EXPECT_EQ(solo->primarySetPath(), folder / "solo-set.xml");
    EXPECT_TRUE(events.journal.empty());

    writeFile(folder / ".revision", "2\n");
    // `root` already handed out a record at revision 3, so a second root is opened to take up the
    // rewritten file. With 2 on disk against 3 in the catalogue, install() now queues an update.
    pkg::RootRef again = openRoot();
    pkg::InstallRef older = again->getPackageById("cat.solo")->install();
    EXPECT_EQ(older->revision(), 2u);
    EXPECT_TRUE(older->hasUpdate() && older->isQueued());
}

TEST_F(InstallQueue, UninstallRemovesLinksButNotWhatTheyLeadTo)
{
    // Lies beside the package root but within the scratch folder, so uninstalling must not reach
    // it while the fixture still removes it.
    const KSPath outside = scratch() / "outside";
    keelson::Dir(outside).create();
    writeFile(outside / "keep", "mine");
    const KSPath folder = package("solo")->pathOnDisk();
    keelson::Dir(folder / "Models").create();
    writeFile(folder / ".revision", "3\n");
    // The link sits one level down, so the removal meets it while descending into "Models" and
    // must delete the link itself instead of following it.
    std::filesystem::create_directory_symlink(outside.utf8Str(), (folder / "Models" / "shared").utf8Str());

    pkg::InstallRef solo = package("solo")->existingInstall();
    ASSERT_TRUE(solo);
    EXPECT_TRUE(solo->uninstall());
    EXPECT_FALSE(folder.exists());
    EXPECT_EQ(readFile(outside / "keep"), "mine");
    // Unlike a cancel, an uninstall sends no installStatusChanged event.
    EXPECT_EQ(events.journal, Journal{"packageUninstalled cat.solo"});
    EXPECT_FALSE(package("solo")->existingInstall());
}

} // namespace
