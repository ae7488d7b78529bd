// The catalogue list over a package root of the test's own, its catalogues served on
// 127.0.0.1 by the package tests' catalog_server.py: adds that succeed and fail, the move of
// the official catalogue to its built-in address, switching off and removing, refused
// addresses, and no credentials in the log or the crash-report breadcrumbs.

// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/debug/logstream.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/root.hpp"
#include "keelson/package/tests/catalog_server.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Network/http_client.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include "src/Launcher/aircraft/catalog_list_model.hpp"
#include "src/Launcher/aircraft/tests/test_application.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

// Qt warnings seen while an object of this class lives.
class WarningLog {
public:
    WarningLog() { s_log = this, s_previous = qInstallMessageHandler(&WarningLog::handle); }
    ~WarningLog() { qInstallMessageHandler(s_previous), s_log = nullptr; }
    QString all() const { return lines.join('\n'); }
    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg && s_log)
            s_log->lines.append(message);
        s_previous(type, context, message);
    }
    static inline WarningLog* s_log = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};

std::string catalogFile(const std::string& id, const std::string& name, const std::string& description = "A hangar")
{
    return "<?xml version=\"1.0\"?>\n<PropertyList><id>" + id + "</id><version>" VANESIM_VERSION "</version><name>" + name
        + "</name><description>" + description + "</description></PropertyList>\n";
}

class CatalogListModelTest : public avtest::GlobalsTest {
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        ASSERT_TRUE(avtest::ensureTestApplication());
        keelson::Dir(root / "www").create(0755);
        server = std::make_unique<kstest::CatalogServer>(PACKAGE_TEST_DIR "/catalog_server.py", root / "www");
        ASSERT_TRUE(server->running()) << "catalog_server.py did not start";
        packages = new pkg::Root(root / "packages", VANESIM_VERSION);
        packages->setHTTPClient(&client);
        globals->setPackageRoot(packages);
        // The official catalogue's addresses come from the "http" subsystem.
        globals->addSubsystem("http", new AVHTTPClient, KSSubsystemMgr::GENERAL);
    }
    void TearDown() override
    {
        packages->setHTTPClient(nullptr);
        globals->setPackageRoot(nullptr);
        packages.reset();
        server.reset();
        GlobalsTest::TearDown();
    }
    void serve(const std::string& name, const std::string& body) { std::ofstream((root / "www" / name).utf8Str()) << body; }
    QUrl url(const std::string& path) const { return QUrl(QString::fromStdString(server->url(path))); }
    // Runs the downloads to their end, then the events they left (the add's status signal).
    void pump()
    {
        for (int i = 0; i < 400 && client.hasActiveRequests(); ++i)
            client.update(50);
        EXPECT_FALSE(client.hasActiveRequests());
        QCoreApplication::processEvents();
    }
    std::vector<std::string> requests()
    {
        std::vector<std::string> seen = server->requests(client);
        server->requests(client); // the log's own request is not written down
        KSSharedPtr<HTTP::MemoryRequest> clear(new HTTP::MemoryRequest(server->url("/clear")));
        client.makeRequest(clear);
        client.waitFor(clear, 10000);
        return seen;
    }
    QStringList rowNames(const CatalogListModel& model) const
    {
        QStringList names;
        for (int i = 0; i < model.rowCount(); ++i)
            names << model.index(i).data(CatalogListModel::NameRole).toString();
        return names;
    }

    std::unique_ptr<kstest::CatalogServer> server;
    HTTP::Client client;
    pkg::RootRef packages;
};

TEST_F(CatalogListModelTest, AnAddGoesRefreshingThenOkAndTheRowsKeepTheirNameOrder)
{
    serve("b.xml", catalogFile("org.b", "Bravo", "  Two   lines\n of text "));
    serve("a.xml", catalogFile("org.a", "Alpha"));
    CatalogListModel model(nullptr, packages);
    QSignalSpy status(&model, &CatalogListModel::statusOfAddingCatalogChanged);
    QSignalSpy resets(&model, &CatalogListModel::catalogsChanged);

    model.addCatalogByUrl(url("/b.xml"));
    EXPECT_TRUE(model.isAddingCatalog());
    EXPECT_EQ(model.statusOfAddingCatalog(), CatalogListModel::Refreshing);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(status.count(), 0);
    {
        WarningLog warnings;
        model.addCatalogByUrl(url("/a.xml")); // refused: one add at a time
        EXPECT_TRUE(warnings.all().contains("already adding a catalog")) << warnings.all().toStdString();
    }
    pump();
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(model.statusOfAddingCatalog(), CatalogListModel::Ok);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(model.index(0).data(CatalogListModel::IsNewlyAddedRole).toBool());
    model.finalizeAddCatalog();
    EXPECT_FALSE(model.isAddingCatalog());
    EXPECT_EQ(model.statusOfAddingCatalog(), CatalogListModel::NoAddInProgress);

    const QModelIndex bravo = model.index(0);
    EXPECT_EQ(bravo.data(Qt::DisplayRole).toString(), "Bravo - Two lines of text");
    EXPECT_EQ(bravo.data(CatalogListModel::DescriptionRole).toString(), "  Two   lines\n of text ");
    EXPECT_EQ(bravo.data(CatalogListModel::UrlRole).toUrl(), url("/b.xml"));
    EXPECT_EQ(bravo.data(CatalogListModel::IdRole).toString(), "org.b");
    EXPECT_EQ(bravo.data(CatalogListModel::StatusRole).toUInt(), uint(CatalogListModel::Ok));
    EXPECT_TRUE(bravo.data(CatalogListModel::EnabledRole).toBool());
    EXPECT_FALSE(bravo.data(CatalogListModel::IsNewlyAddedRole).toBool());
    EXPECT_EQ(model.indexOf(url("/b.xml")), 0);

    model.addCatalogByUrl(url("/a.xml"));
    pump();
    model.finalizeAddCatalog();
    EXPECT_EQ(rowNames(model), (QStringList{"Alpha", "Bravo"}));
    // A re-sort that finds the same rows resets nothing.
    const int before = resets.count();
    model.resetData();
    EXPECT_EQ(resets.count(), before);

    // A refresh with a download running starts no second one.
    model.refreshCatalog(0);
    model.refreshCatalog(0);
    model.refreshCatalog(model.rowCount());
    model.removeCatalog(-1);
    pump();
    EXPECT_EQ(requests(), (std::vector<std::string>{"/b.xml", "/a.xml", "/a.xml"}));
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(CatalogListModelTest, FailedAddsShowTheirStatusAndLeaveNoRowOnceAbandoned)
{
    serve("garbage.xml", "\x89PNG this is no property list <<<");
    struct Case {
        const char* path;
        CatalogListModel::CatalogStatus status;
        const char* text;
    } const cases[] = {
        {"/code/404/c.xml", CatalogListModel::NotFoundOnServer,
         " - The catalog data was not found on the server at the expected location (URL)"},
        {"/code/403/c.xml", CatalogListModel::HTTPForbidden,
         " - The catalog server is blocking access from some reason (forbidden)"},
        {"/garbage.xml", CatalogListModel::InvalidData, " - disabled due to an internal error"},
        // A network failure leaves the catalogue usable, to be tried again: no row.
        {"/code/500/c.xml", CatalogListModel::NetworkError, nullptr},
    };
    CatalogListModel model(nullptr, packages);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        model.addCatalogByUrl(url(k.path));
        pump();
        EXPECT_TRUE(model.isAddingCatalog());
        EXPECT_EQ(model.statusOfAddingCatalog(), k.status);
        // A failed catalogue is a disabled row of the root, hidden from the page while added.
        ASSERT_EQ(model.rowCount(), k.text ? 1 : 0);
        if (k.text) {
            const QModelIndex row = model.index(0);
            EXPECT_TRUE(row.data(CatalogListModel::IsNewlyAddedRole).toBool());
            EXPECT_EQ(row.data(CatalogListModel::StatusRole).toUInt(), uint(k.status));
            EXPECT_EQ(row.data(Qt::DisplayRole).toString(), k.text);
            EXPECT_FALSE(model.flags(row) & Qt::ItemIsEnabled);
        }
        model.abandonAddCatalog();
        EXPECT_FALSE(model.isAddingCatalog());
        EXPECT_EQ(model.rowCount(), 0);
    }
    EXPECT_TRUE(packages->allCatalogs().empty());
}

TEST_F(CatalogListModelTest, TheOfficialCatalogueMovesOnceToItsBuiltInAddress)
{
    serve("official.xml", catalogFile("org.official", "Official"));
    avSetString("/sim/package-system/default-catalog/id", "org.official");
    avSetString("/sim/package-system/default-catalog/url", server->url("/code/404/official.xml"));
    avSetString("/sim/package-system/default-catalog/fallback-url", server->url("/official.xml"));
    CatalogListModel model(nullptr, packages);
    EXPECT_TRUE(model.hasDefaultCatalogUrl());
    model.installDefaultCatalog(true);
    EXPECT_TRUE(model.isAddingCatalog());
    pump();
    EXPECT_EQ(requests(), (std::vector<std::string>{"/code/404/official.xml", "/official.xml"}));
    EXPECT_EQ(model.statusOfAddingCatalog(), CatalogListModel::Ok);
    model.finalizeAddCatalog();
    EXPECT_EQ(rowNames(model), QStringList{"Official"});
    EXPECT_TRUE(dynamic_cast<AVHTTPClient*>(globals->getSubsystem("http"))->hasDefaultCatalog());
    model.removeCatalog(0);

    // With the built-in address configured, "not found" stands: no further request.
    avSetString("/sim/package-system/default-catalog/fallback-url", server->url("/code/404/official.xml"));
    model.installDefaultCatalog(false);
    EXPECT_FALSE(model.isAddingCatalog());
    pump();
    EXPECT_EQ(requests(), std::vector<std::string>{"/code/404/official.xml"});
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0).data(CatalogListModel::StatusRole).toUInt(), uint(CatalogListModel::NotFoundOnServer));
    // Its file never arrived, so it has no id: it is removed all the same.
    model.removeCatalog(0);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(CatalogListModelTest, SwitchingOffAndRemovingTouchOnlyThatCatalogue)
{
    for (const std::string id : {"org.one", "org.two"}) {
        const KSPath folder = root / "packages" / id;
        keelson::Dir(folder / "Aircraft" / "Glider").create(0755);
        std::ofstream((folder / "catalog.xml").utf8Str()) << catalogFile(id, id == "org.one" ? "One" : "Two");
        std::ofstream((folder / "Aircraft" / "Glider" / "glider-set.xml").utf8Str()) << "<PropertyList/>\n";
    }
    std::ofstream((root / "packages" / "notes.txt").utf8Str()) << "mine\n";
    packages = new pkg::Root(root / "packages", VANESIM_VERSION);
    packages->setHTTPClient(&client);
    CatalogListModel model(nullptr, packages);
    ASSERT_EQ(rowNames(model), (QStringList{"One", "Two"}));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex one = model.index(0);
    EXPECT_TRUE(model.setData(one, true, CatalogListModel::EnabledRole)); // unchanged: nobody hears
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(model.setData(one, "x", CatalogListModel::NameRole));
    EXPECT_TRUE(model.setData(one, false, CatalogListModel::EnabledRole));
    model.resetData();
    const int row = model.indexOf(model.index(0).data(CatalogListModel::UrlRole).toUrl());
    ASSERT_EQ(row, 0);
    EXPECT_EQ(model.index(0).data(Qt::DisplayRole).toString(), "One - disabled due to an internal error");
    EXPECT_EQ(model.index(0).data(CatalogListModel::StatusRole).toUInt(), uint(CatalogListModel::Ok));
    EXPECT_FALSE(model.index(0).data(CatalogListModel::EnabledRole).toBool());
    EXPECT_TRUE(QFile::exists(QString::fromStdString((root / "packages" / "org.one" / "_disabled_").utf8Str())));

    model.removeCatalog(0);
    EXPECT_EQ(rowNames(model), QStringList{"Two"});
    EXPECT_FALSE(QDir(QString::fromStdString((root / "packages" / "org.one").utf8Str())).exists());
    EXPECT_TRUE(QFile::exists(QString::fromStdString((root / "packages" / "org.two" / "Aircraft" / "Glider" / "glider-set.xml").utf8Str())));
    EXPECT_TRUE(QFile::exists(QString::fromStdString((root / "packages" / "notes.txt").utf8Str())));
    EXPECT_EQ(avtest::readFile(root / "packages" / "RemovedCatalogs"), "org.one\n");
    packages->setHTTPClient(nullptr);
}

TEST_F(CatalogListModelTest, OnlyWebAddressesAreTakenAndTheirSecretsStayOutOfLogsAndReports)
{
    ASSERT_TRUE(avStartCrashReporting(home));
    serve("c.xml", catalogFile("org.c", "Charlie"));
    CatalogListModel model(nullptr, packages);
    QSignalSpy status(&model, &CatalogListModel::statusOfAddingCatalogChanged);
    WarningLog warnings;
    for (const char* refused : {"file:///etc/passwd", "ftp://127.0.0.1/c.xml", "javascript:alert(1)", "http://", ""}) {
        SCOPED_TRACE(refused);
        model.addCatalogByUrl(QUrl(QString::fromUtf8(refused)));
        EXPECT_FALSE(model.isAddingCatalog());
        EXPECT_EQ(model.statusOfAddingCatalog(), CatalogListModel::NoAddInProgress);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(status.count(), 5); // the page hears that nothing is being added
    EXPECT_EQ(requests(), std::vector<std::string>{});

    const std::string port = std::to_string(server->port());
    for (const std::string path : {"/c.xml", "/code/404/c.xml", "/code/500/c.xml"}) {
        model.addCatalogByUrl(QUrl(QString::fromStdString("http://ann:secret@127.0.0.1:" + port + path + "?token=hidden")));
        pump();
        if (model.statusOfAddingCatalog() == CatalogListModel::Ok)
            model.finalizeAddCatalog();
        else
            model.abandonAddCatalog();
    }
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0).data(CatalogListModel::DisplayUrlRole).toString(),
              QString::fromStdString("http://ann@127.0.0.1:" + port + "/c.xml"));

    // Warnings reach the breadcrumbs through the log thread, in order: once a last one of
    // ours is there, so are the core's.
    KS_LOG(KS_GENERAL, KS_WARN, "catalog test: downloads done");
    std::string crumbs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (crumbs.find("catalog test: downloads done") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        crumbs.clear();
        for (const AVCrashBreadcrumb& crumb : crashReportBreadcrumbs())
            crumbs += crumb.message + "\n";
    }
    shutdownCrashReporting();
    EXPECT_NE(crumbs.find("CatalogListModel: Adding catalog http://127.0.0.1:" + port + "/code/404/c.xml\n"), std::string::npos)
        << crumbs;
    EXPECT_NE(crumbs.find("CatalogListModel: finalziing add of:org.c"), std::string::npos) << crumbs;
    // The core's warnings about the failed downloads became breadcrumbs as well.
    EXPECT_NE(crumbs.find("catalog download failure:http://127.0.0.1:" + port + "/code/500/c.xml"), std::string::npos) << crumbs;
    for (const char* secret : {"secret", "hidden", "ann"}) {
        EXPECT_EQ(crumbs.find(secret), std::string::npos) << crumbs;
        EXPECT_FALSE(warnings.all().contains(secret)) << warnings.all().toStdString();
    }
}

} // namespace
