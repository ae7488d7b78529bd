// The launcher's package observer against catalogues served on 127.0.0.1 (the package
// tests' catalog_server.py): failed refreshes post "catalog-refresh-failed" every time, a
// catalogue replaced by one for this release is announced once, with the official
// catalogue's id or its own.

// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/io/http_client.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/root.hpp"
#include "keelson/package/tests/catalog_server.hpp"
#include "src/Main/av_props.hpp"

#include "src/Launcher/launcher_notifications.hpp"
#include "src/Launcher/launcher_package_delegate.hpp"
#include "src/Launcher/tests/launcher_test_support.hpp"

#include <QJSEngine>

#include <fstream>

#include <gtest/gtest.h>

namespace {

// Sets up the chain the delegate works in: the server answers the package root's requests, the
// delegate hears of the results, and its posts are read back from the notification controller.
// Each test makes its own delegate, which is destroyed before TearDown() takes the rest apart.
class LauncherPackageDelegateTest : public avtest::LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        // The folder has to exist before the server is started on it and before serve() writes
        // files into it.
        keelson::Dir(root / "www").create(0755);
        server = std::make_unique<kstest::CatalogServer>(std::string(VANESIM_SOURCE_DIR) + "/keelson/package/tests/catalog_server.py",
                                                         root / "www");
        ASSERT_TRUE(server->running());
        packages = new pkg::Root(root / "packages", VANESIM_VERSION);
        packages->setHTTPClient(&client);
        // The delegate is constructed with no reference to a package root, so the root is made
        // known through the globals before a test creates one.
        globals->setPackageRoot(packages);
        // This id decides which announcement a replaced catalogue gets: org.official takes the
        // official one, org.other the general one.
        avSetString("/sim/package-system/default-catalog/id", "org.official");
        jsEngine = std::make_unique<QJSEngine>();
        notifications = std::make_unique<LauncherNotificationsController>(nullptr, jsEngine.get());
    }
    void TearDown() override
    {
        // Taken down in reverse: the notifications hold values of the script engine, so they go
        // before it.
        notifications.reset();
        jsEngine.reset();
        // The root lets go of the HTTP client, which is a member of the fixture and is destroyed
        // later.
        packages->setHTTPClient(nullptr);
        globals->setPackageRoot(nullptr);
        packages.reset();
        server.reset();
        LauncherTest::TearDown();
    }
    void serve(const std::string& name, const std::string& body) { std::ofstream((root / "www" / name).utf8Str()) << body; }
    // Drives the HTTP client until no request is left. After 400 updates it gives up and records a
    // failure, so a request that never ends cannot hang the test.
    void pump()
    {
        for (int i = 0; i < 400 && client.hasActiveRequests(); ++i)
            client.update(50);
        EXPECT_FALSE(client.hasActiveRequests());
    }
    /// A catalogue for another release whose file names the one for this release.
    std::string oldCatalogue(const std::string& newId, const std::string& newFile) const
    {
        // The version 0.0.1 does not match this release, so the alternate-version entry applies;
        // it names this release and the address of the replacement.
        return "<?xml version=\"1.0\"?>\n<PropertyList><id>org.old</id><version>0.0.1</version><name>Old</name>"
               "<alternate-version><id>" + newId + "</id><version>" VANESIM_VERSION "</version><url>" + server->url("/" + newFile)
            + "</url></alternate-version></PropertyList>\n";
    }
    static std::string catalogue(const std::string& id, const std::string& name)
    {
        return "<?xml version=\"1.0\"?>\n<PropertyList><id>" + id + "</id><version>" VANESIM_VERSION "</version><name>" + name
            + "</name></PropertyList>\n";
    }
    /// The posted notifications: id, source file and the argument named `arg`, one a line.
    std::string posted(const char* arg) const
    {
        std::string text;
        QAbstractItemModel* model = notifications->active();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            // Roles 257 and 258 are the id and the source address. An argument the notification
            // lacks would read "undefined", so a wrong argument name shows in the comparison.
            text += model->data(index, 257).toString().toStdString() + " "
                + model->data(index, 258).toUrl().fileName().toStdString() + " "
                + notifications->argsForIndex(row).property(QString::fromLatin1(arg)).toString().toStdString() + "\n";
        }
        return text;
    }

    std::unique_ptr<kstest::CatalogServer> server;
    HTTP::Client client;
    pkg::RootRef packages;
    std::unique_ptr<QJSEngine> jsEngine;
    std::unique_ptr<LauncherNotificationsController> notifications;
};

TEST_F(LauncherPackageDelegateTest, EveryFailedRefreshIsPostedWithTheCataloguesAddress)
{
    // Made before the first catalogue is requested, so no result is missed.
    LauncherPackageDelegate delegate(nullptr);
    serve("garbage.xml", "no property list");
    // Refused addresses and missing or forbidden files post nothing; the root's closing
    // notice (no catalogue) neither.
    std::vector<pkg::CatalogRef> kept;
    for (const char* path : {"/code/404/c.xml", "/code/403/c.xml"})
        kept.push_back(pkg::Catalog::createWithUrl(packages.get(), server->url(path)));
    pump();
    EXPECT_EQ(posted("catalogUri"), "");

    // The address is requested with a query, but the expected text below has none: the
    // notification must show the address without it.
    pkg::CatalogRef failing = pkg::Catalog::createWithUrl(packages.get(), server->url("/code/500/c.xml") + "?key=hidden");
    pump();
    // The same catalogue fails a second time and must be posted again, which is why the expected
    // text holds its line twice.
    failing->refresh();
    pump();
    // The download itself succeeds here; the failure comes from content that is not a property
    // list, and it is reported in the same way as the server error.
    pkg::CatalogRef garbage = pkg::Catalog::createWithUrl(packages.get(), server->url("/garbage.xml"));
    pump();
    const std::string failed = "catalog-refresh-failed CatalogRefreshFailedNotification.qml " + server->url("/code/500/c.xml") + "\n";
    EXPECT_EQ(posted("catalogUri"),
              failed + failed + "catalog-refresh-failed CatalogRefreshFailedNotification.qml " + server->url("/garbage.xml") + "\n");
}

TEST_F(LauncherPackageDelegateTest, AReplacedCatalogueIsAnnouncedOnce)
{
    LauncherPackageDelegate delegate(nullptr);
    // The old file names org.official as its successor, and the successor is served under its own
    // name. The announcement takes its title, "Official Hangar", from the new file.
    serve("old-official.xml", oldCatalogue("org.official", "official.xml"));
    serve("official.xml", catalogue("org.official", "Official Hangar"));
    serve("old-other.xml", oldCatalogue("org.other", "other.xml"));
    serve("other.xml", catalogue("org.other", "Other Hangar"));

    pkg::CatalogRef old = pkg::Catalog::createWithUrl(packages.get(), server->url("/old-official.xml"));
    // Covers both downloads, the old catalogue and its replacement: the new id is already
    // registered when this returns.
    pump();
    ASSERT_TRUE(packages->getCatalogById("org.official"));
    // Later refreshes of the new catalogue are no news.
    packages->getCatalogById("org.official")->refresh();
    // The refresh succeeds, and the text below still holds a single line.
    pump();
    EXPECT_EQ(posted("newCatalogName"),
              "did-migrate-official-catalog-to-org.official DidMigrateOfficialCatalogNotification.qml Official Hangar\n");

    // The id org.other differs from the default catalogue's, so the second line has another id
    // prefix and another QML page. The first announcement stays above it.
    pkg::CatalogRef other = pkg::Catalog::createWithUrl(packages.get(), server->url("/old-other.xml"));
    pump();
    EXPECT_EQ(posted("newCatalogName"),
              "did-migrate-official-catalog-to-org.official DidMigrateOfficialCatalogNotification.qml Official Hangar\n"
              "did-migrate-catalog-to-org.other DidMigrateOtherCatalogNotification.qml Other Hangar\n");
}

} // namespace
