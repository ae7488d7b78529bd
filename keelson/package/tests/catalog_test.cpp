// Catalogue folders of a root: which load, with which status, how ids are found, what is
// refused and what the root writes.

#include "keelson/package/tests/package_test_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using kstest::PackageFolder;
namespace pkg = keelson::pkg;

// Makes one package element whose id serves as its name too. Nothing is escaped, so extra can
// carry whole elements, and a test can pass an id or dir that ought to be refused.
std::string entry(const std::string& id, const std::string& dir, const std::string& extra = "")
{
    return "<package><id>" + id + "</id><name>" + id + "</name><dir>" + dir + "</dir>" + extra + "</package>\n";
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class CatalogFolders : public PackageFolder
{
};

TEST_F(CatalogFolders, StatusOfEachStoredCatalogueAgainstTheApplicationVersion)
{
    struct Case {
        const char* folder;
        const char* versions;
        bool disabledMarker;
        pkg::Status status;
    } cases[] = {
        {"wild-minor", "<version>1.2.*</version>", false, pkg::Success},
        {"wild-major", "<version>1.*</version>", false, pkg::Success},
        {"longer", "<version>1.2.7.4</version>", false, pkg::Success},
        {"second-pattern", "<version>0.9</version><version>1.2.*</version>", false, pkg::Success},
        {"shorter", "<version>1.2</version>", false, pkg::VersionMismatch},
        {"other-major", "<version>2.*</version>", false, pkg::VersionMismatch},
        {"no-version", "", false, pkg::VersionMismatch},
        {"disabled", "<version>1.2.*</version>", true, pkg::DisabledByUser},
    };
    for (const Case& c : cases) {
        const KSPath dir = writeCatalog(c.folder, std::string("<id>") + c.folder + "</id>" + c.versions + entry("p", "P"));
        // The marker has to be there before the root opens, since the status is set on loading.
        // This case's version fits, so the marker alone disables it.
        if (c.disabledMarker)
            writeFile(dir / "_disabled_", "1");
    }
    pkg::RootRef root = openRoot("1.2.7");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // Reaches disabled catalogues as well, so each case can be looked up the same way.
        pkg::CatalogRef catalog = root->getCatalogById(c.folder);
        ASSERT_TRUE(catalog);
        EXPECT_EQ(catalog->status(), c.status);
        const bool enabled = c.status == pkg::Success;
        EXPECT_EQ(catalog->isEnabled(), enabled);
        EXPECT_EQ(catalog->isEnabledByUser(), !c.disabledMarker);
        const pkg::CatalogList on = root->catalogs();
        // An enabled catalogue must be listed exactly once; a disabled one must not appear in this
        // list.
        EXPECT_EQ(std::count(on.begin(), on.end(), catalog), enabled ? 1 : 0);
    }
    // Every folder written is accounted for, and the ThumbnailCache folder that the root makes
    // beside them does not count as a catalogue.
    EXPECT_EQ(root->allCatalogs().size(), std::size(cases));
}

TEST_F(CatalogFolders, FoldersWithoutAReadableFileGiveNoCatalogue)
{
    keelson::Dir(rootPath() / "empty").create();
    keelson::Dir(rootPath() / "broken").create();
    // The root element is never closed, so the file does not parse.
    writeFile(rootPath() / "broken" / "catalog.xml", "<PropertyList><id>x</id>");
    // A stored catalogue came from a server: it may name no local file to read.
    writeFile(scratch() / "secret.xml", "<PropertyList><id>secret</id><version>1.*</version></PropertyList>");
    keelson::Dir(rootPath() / "including").create();
    writeFile(rootPath() / "including" / "catalog.xml",
              "<PropertyList include=\"" + (scratch() / "secret.xml").utf8Str() + "\"><version>1.*</version></PropertyList>");
    // Here the outer file has a good id and version of its own, so only the include on the inner
    // element can be the reason for refusing it.
    keelson::Dir(rootPath() / "including-below").create();
    writeFile(rootPath() / "including-below" / "catalog.xml",
              "<PropertyList><id>below</id><version>1.*</version><package include=\"" +
                  (scratch() / "secret.xml").utf8Str() + "\"/></PropertyList>");
    pkg::RootRef root = openRoot();
    // allCatalogs covers the disabled ones too: these folders give no catalogue at all, not a
    // disabled one.
    EXPECT_TRUE(root->allCatalogs().empty());
    EXPECT_TRUE((rootPath() / "ThumbnailCache").isDir());
}

TEST_F(CatalogFolders, OfTwoFoldersWithOneIdTheFirstByNameStays)
{
    // Written in the reverse of the name order, so that the order of creation cannot be what makes
    // a-first win.
    writeCatalog("b-second", "<id>dup</id><name>second</name><version>1.*</version>");
    writeCatalog("a-first", "<id>dup</id><name>first</name><version>1.*</version>");
    // A third of the same id that fails its version check must not take the first one out.
    writeCatalog("c-third", "<id>dup</id><name>third</name><version>9.*</version>");
    pkg::RootRef root = openRoot();
    ASSERT_EQ(root->catalogs().size(), 1u);
    EXPECT_EQ(root->catalogs()[0]->name(), "first");
    // The folder is checked as well as the name, since the losing catalogue has the same id.
    EXPECT_EQ(root->getCatalogById("dup")->installRoot().file(), "a-first");
}

TEST_F(CatalogFolders, PackagesAreFoundByQualifiedAndPlainIds)
{
    // The catalogue id contains a dot, so finding its packages depends on splitting a qualified id
    // at the last dot. The variant gives the package a second id.
    writeCatalog("ab", "<id>a.b</id><version>1.*</version>" + entry("c", "C", "<variant><id>c-jet</id></variant>"));
    // The version does not fit, so this catalogue is disabled: "old.p" still finds its package,
    // but the plain "p" does not.
    writeCatalog("old", "<id>old</id><version>0.*</version>" + entry("p", "P"));
    pkg::RootRef root = openRoot();
    // "a.c" is split into catalogue "a" and package "c"; there is no catalogue "a", and "c" is not
    // then looked for elsewhere.
    struct Case {
        const char* id;
        const char* found; // qualified id, or "" for none
    } cases[] = {
        {"a.b.c", "a.b.c"}, {"c", "a.b.c"},     {"c-jet", "a.b.c"}, {"a.b.c-jet", "a.b.c"},
        {"old.p", "old.p"}, {"p", ""},          {"a.c", ""},        {"nope.c", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        pkg::PackageRef p = root->getPackageById(c.id);
        // A null package becomes an empty string, so that misses can stand in the same table.
        EXPECT_EQ(p ? p->qualifiedId() : std::string(), c.found);
    }
}

TEST_F(CatalogFolders, RemovedCatalogIdsSkipBlankLinesAndCarriageReturns)
{
    // The file is written before a root is opened, so the folder has to be made here.
    keelson::Dir(rootPath()).create();
    // Splits into seven lines. Three of them are empty or only white space and are skipped,
    // "second" loses its blank and carriage return, the repeated "first" is kept, and "last"
    // counts without a line end.
    writeFile(rootPath() / "RemovedCatalogs", "first\n\n   \r\nsecond \r\n\t\nfirst\nlast");
    pkg::RootRef root = openRoot();
    EXPECT_EQ(root->removedCatalogIds(), (std::vector<std::string>{"first", "second", "first", "last"}));
}

TEST_F(CatalogFolders, RefreshedFilesKeepPackageObjectsAndDropOrphans)
{
    writeCatalog("c", "<id>c</id><version>1.*</version>" + entry("stay", "S") + entry("go", "G"));
    pkg::RootRef root = openRoot();
    pkg::CatalogRef catalog = root->getCatalogById("c");
    pkg::PackageRef stay = catalog->getPackageById("stay");
    // The filter is in capitals while the later name is in lower case, so the match further down
    // also shows that case is ignored.
    KSPropertyNode_ptr byName(new KSPropertyNode);
    byName->setStringValue("name", "RENAMED");
    EXPECT_FALSE(stay->matches(byName.get()));

    KSPropertyNode_ptr next(new KSPropertyNode);
    next->setStringValue("id", "c");
    KSPropertyNode* p = next->addChild("package");
    p->setStringValue("id", "stay");
    p->setStringValue("name", "renamed");
    // Applies a new file's tree directly, with no download: "stay" is there under a new name and
    // "go" is missing.
    catalog->applyCatalogProperties(next.get());
    ASSERT_EQ(catalog->packages().size(), 1u);
    // Compares the references: the package held since before the refresh must be the same object,
    // now with the new data.
    EXPECT_EQ(catalog->packages()[0], stay);
    EXPECT_EQ(stay->name(), "renamed");
    EXPECT_TRUE(stay->matches(byName.get())); // searches see the new entry
    EXPECT_FALSE(catalog->getPackageById("go"));
}

TEST_F(CatalogFolders, EntriesOfOneIdMakeOnePackageAndEveryVariantFindsItsPackage)
{
    // The two "twin" entries differ in dir and variant, which shows whose data the package took.
    // "solo" stands between them to make the order visible.
    writeCatalog("c", "<id>c</id><version>1.*</version>" +
                          entry("twin", "First", "<variant><id>twin-old</id></variant>") + entry("solo", "S") +
                          entry("twin", "Second", "<variant><id>twin-new</id></variant>"));
    pkg::RootRef root = openRoot();
    pkg::CatalogRef catalog = root->getCatalogById("c");
    ASSERT_TRUE(catalog);
    // The later entry of an id is the package: its dir, its variants.
    ASSERT_EQ(catalog->packages().size(), 2u);
    pkg::PackageRef twin = catalog->getPackageById("twin");
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->dirName(), "Second");
    EXPECT_EQ(catalog->getPackageById("twin-new"), twin);
    EXPECT_FALSE(catalog->getPackageById("twin-old"));
    // With two packages in all, "solo" in second place means that "twin" kept the place of its
    // first entry though it took the data of the later one.
    EXPECT_EQ(catalog->getPackageById("solo"), catalog->packages()[1]);

    // A refresh that drops a variant no longer finds the package by it; one it adds does.
    KSPropertyNode_ptr next(new KSPropertyNode);
    // Starts from the stored file, so the variant id is the only thing that changes.
    readProperties(KSPath(catalog->installRoot() / "catalog.xml"), next.get());
    // Children are counted from 0, so index 2 is the third package element, the second "twin".
    next->getChild("package", 2)->getChild("variant")->setStringValue("id", "twin-newer");
    catalog->applyCatalogProperties(next.get());
    // Still the same object after the refresh, now found by the new variant id and no longer by
    // the old one.
    EXPECT_EQ(catalog->getPackageById("twin"), twin);
    EXPECT_EQ(catalog->getPackageById("twin-newer"), twin);
    EXPECT_FALSE(catalog->getPackageById("twin-new"));
    EXPECT_EQ(catalog->packages().size(), 2u);
}

// ---- Files the root and its catalogues write -------------------------------------------

TEST_F(CatalogFolders, DisableMarkerAndTimestampAreReplacedWholeAndFailuresReported)
{
    const KSPath dir = writeCatalog("c", "<id>c</id><version>1.*</version>");
    pkg::RootRef root = openRoot();
    pkg::CatalogRef catalog = root->getCatalogById("c");

    EXPECT_TRUE(catalog->setEnabledByUser(false));
    EXPECT_EQ(readFile(dir / "_disabled_"), "1");
    // Switching off at run time changes isEnabled but not the status; DisabledByUser is what a
    // catalogue gets when the marker is found on loading.
    EXPECT_EQ(catalog->status(), pkg::Success);
    EXPECT_FALSE(catalog->isEnabled());
    EXPECT_TRUE(catalog->setEnabledByUser(true));
    EXPECT_FALSE((dir / "_disabled_").exists());

    catalog->setRetrievalTime(1700000000);
    EXPECT_TRUE(catalog->writeTimestampFile());
    // The time is stored as decimal seconds followed by a line end.
    EXPECT_EQ(readFile(dir / ".timestamp"), "1700000000\n");

    // A folder where the file belongs: the write cannot land, and says so.
    keelson::Dir(dir / "_disabled_" / "in-the-way").create();
    // The file written above must go first, or no folder could be made under its name.
    KSPath(dir / ".timestamp").remove();
    keelson::Dir(dir / ".timestamp" / "in-the-way").create();
    EXPECT_FALSE(catalog->setEnabledByUser(false));
    EXPECT_FALSE(catalog->writeTimestampFile());
    // The failed write must not have cleared away what stood in its place.
    EXPECT_TRUE((dir / ".timestamp" / "in-the-way").isDir());
    // No temporary file may be left behind by a write that failed.
    EXPECT_FALSE((dir / "_disabled_.new").exists());
    EXPECT_FALSE((dir / ".timestamp.new").exists());
}

TEST_F(CatalogFolders, RemovingACatalogue)
{
    const KSPath dir = writeCatalog("c", "<id>c</id><version>1.*</version>");
    pkg::RootRef root = openRoot();
    // This reference keeps the object alive after the removal, so that a late status can be
    // reported for it below.
    pkg::CatalogRef catalog = root->getCatalogById("c");

    // Neither call may write anything: an empty or unknown id returns before the list of removed
    // ids is touched, so the file does not exist yet.
    EXPECT_FALSE(root->removeCatalogById(""));
    EXPECT_FALSE(root->removeCatalogById("unknown"));
    EXPECT_FALSE((rootPath() / "RemovedCatalogs").exists());

    EXPECT_TRUE(root->removeCatalogById("c"));
    EXPECT_FALSE(dir.exists());
    EXPECT_EQ(readFile(rootPath() / "RemovedCatalogs"), "c\n");
    EXPECT_TRUE(root->allCatalogs().empty());

    // A download of the removed catalogue that ends later brings nothing back.
    root->catalogRefreshStatus(catalog, pkg::Refreshed);
    EXPECT_TRUE(root->allCatalogs().empty());
    EXPECT_FALSE(root->getCatalogById("c"));
}

// ---- Hostile catalogues ------------------------------------------------------------------

TEST_F(CatalogFolders, HostileNamesAreRefusedAtValidationAndNothingOutsideIsTouched)
{
    // A well-formed checksum of 32 hex digits, so that the archive cases can fail only because of
    // their path.
    const std::string sum = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"id-dots", "<id>..</id>" + entry("p", "P")},
        {"id-slash", "<id>a/b</id>" + entry("p", "P")},
        {"id-backslash", "<id>a\\b</id>" + entry("p", "P")},
        {"id-absolute", "<id>/tmp/x</id>" + entry("p", "P")},
        {"id-empty", "<id></id>" + entry("p", "P")},
        {"dir-dots", "<id>h</id>" + entry("p", "..")},
        {"dir-climbing", "<id>h</id>" + entry("p", "../../outside")},
        {"dir-slash", "<id>h</id>" + entry("p", "a/b")},
        {"dir-backslash", "<id>h</id>" + entry("p", "..\\outside")},
        {"dir-absolute", "<id>h</id>" + entry("p", "/tmp")},
        {"dir-drive", "<id>h</id>" + entry("p", "C:")},
        {"dir-empty", "<id>h</id>" + entry("p", "")},
        {"pkg-id-slash", "<id>h</id>" + entry("../p", "P")},
        {"md5-path", "<id>h</id>" + entry("p", "P", "<md5>../../../../outside/x</md5>")},
        {"md5-short", "<id>h</id>" + entry("p", "P", "<md5>0123</md5>")},
        {"md5-not-hex", "<id>h</id>" + entry("p", "P", "<md5>0123456789abcdef0123456789abcdez</md5>")},
        {"archive-climbing", "<id>h</id>" + entry("p", "P", "<md5>" + sum + "</md5><archive-path>a/../../b</archive-path>")},
        {"archive-absolute", "<id>h</id>" + entry("p", "P", "<md5>" + sum + "</md5><archive-path>/etc</archive-path>")},
        {"archive-empty-part", "<id>h</id>" + entry("p", "P", "<md5>" + sum + "</md5><archive-path>a//b</archive-path>")},
    };
    // Stands beside the root as the place that climbing names would reach; its one file must
    // survive unchanged.
    const KSPath outside = scratch() / "outside";
    keelson::Dir(outside).create();
    writeFile(outside / "keep", "mine");

    // Each body gets a version that fits, so the status can only come from validation.
    for (const Case& c : cases)
        writeCatalog(c.name, c.body + "<version>1.*</version>");
    pkg::RootRef root = openRoot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pkg::CatalogRef catalog;
        // Found by folder name, because the ids are bad or, like "h", shared by many cases.
        for (const pkg::CatalogRef& candidate : root->allCatalogs())
            if (candidate->installRoot().file() == c.name)
                catalog = candidate;
        ASSERT_TRUE(catalog);
        EXPECT_EQ(catalog->status(), pkg::ValidationFailure);
        EXPECT_FALSE(catalog->isEnabled());
        // Reached all the same through its qualified id: nothing may be created or removed.
        for (const pkg::PackageRef& p : catalog->packages()) {
            // Refusing by a null install and refusing by an exception are both accepted; what
            // counts is the state of the disk checked at the end.
            try {
                if (pkg::InstallRef ins = p->install())
                    ins->uninstall();
            } catch (const ks_exception&) {
            }
            // Has a try block of its own, so it runs even when the install above threw.
            try {
                p->markForInstall();
            } catch (const ks_exception&) {
            }
        }
    }
    // allCatalogs returns a copy, so removing while looping is fine. The case with an empty id
    // takes the branch of removeCatalog that works without one.
    for (const pkg::CatalogRef& c : root->allCatalogs())
        root->removeCatalog(c);
    EXPECT_EQ(readFile(outside / "keep"), "mine");
    // An id such as ".." must not have led the removal to the root folder itself or above it.
    EXPECT_TRUE(keelson::Dir(rootPath()).exists());
    // The scratch folder holds what it held plus the root and its own remains only.
    for (const auto& e : std::filesystem::recursive_directory_iterator(scratch().utf8Str())) {
        const std::string path = e.path().string();
        // rfind from position 0 tests for a prefix: each path must begin with the root's or the
        // outside folder's.
        EXPECT_TRUE(path.rfind(rootPath().utf8Str(), 0) == 0 || path.rfind(outside.utf8Str(), 0) == 0) << path;
    }
    // The empty braces stand for the end iterator, so this counts the entries: only "keep", with
    // nothing added.
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(outside.utf8Str()), {}), 1);
}

TEST_F(CatalogFolders, ACatalogueIdThatWouldLeaveTheRootNamesNoFolder)
{
    pkg::RootRef root = openRoot();
    for (const char* id : {"../escape", "/tmp/escape", "..", ""}) {
        SCOPED_TRACE(id);
        // A catalogue not loaded from any folder takes its folder from its id, so a bad id has to
        // leave it without one.
        pkg::CatalogRef fresh(new pkg::Catalog(root.get()));
        KSPropertyNode_ptr file(new KSPropertyNode);
        file->setStringValue("id", id);
        fresh->applyCatalogProperties(file.get());
        EXPECT_TRUE(fresh->installRoot().isNull());
        EXPECT_FALSE(fresh->allPackagesValid());
        // With no folder there is nowhere to write, which is a failure, while removing a folder
        // that does not exist counts as done.
        EXPECT_FALSE(fresh->writeTimestampFile());
        EXPECT_TRUE(fresh->removeInstallRoot());
    }
    // Where "../escape" would have ended up, one level above the root.
    EXPECT_FALSE((scratch() / "escape").exists());
    EXPECT_FALSE(KSPath("/tmp/escape").exists());
    // The counterpart: an id with a dot inside it is fine, and its folder is created when the
    // properties are applied.
    pkg::CatalogRef good(new pkg::Catalog(root.get()));
    KSPropertyNode_ptr file(new KSPropertyNode);
    file->setStringValue("id", "org.example");
    good->applyCatalogProperties(file.get());
    EXPECT_EQ(good->installRoot(), rootPath() / "org.example");
    EXPECT_TRUE(good->installRoot().isDir());
}

TEST_F(CatalogFolders, DeclaredSizesBeyondFourGibibytesStayWhole)
{
    // 3221225472 fits into 32 bits only without a sign; read as signed it would be negative.
    // 6000000000 is beyond 4294967296, and cut to 32 bits it would come out as 1705032704.
    writeCatalog("c", "<id>c</id><version>1.*</version>" +
                          entry("big", "B", "<file-size-bytes>3221225472</file-size-bytes>") +
                          entry("huge", "H", "<file-size-bytes>6000000000</file-size-bytes>"));
    pkg::RootRef root = openRoot();
    EXPECT_EQ(root->getPackageById("c.big")->fileSizeBytes(), 3221225472u);
    EXPECT_EQ(root->getPackageById("c.huge")->fileSizeBytes(), 6000000000u);
}

} // namespace
