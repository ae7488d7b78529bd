// The aircraft list model over a scanned collection written here and a package root whose
// catalogue is written here too; installs download from a mirror of the test's own on
// 127.0.0.1 (the package tests' catalog_server.py).

// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/io/http_client.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"
#include "keelson/package/tests/catalog_server.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/props/props.hpp"
#include "src/Launcher/aircraft/package_ref.hpp"

#include "src/Launcher/aircraft/aircraft_item_model.hpp"

#include "src/Launcher/aircraft/favourite_aircraft.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

namespace {

namespace pkg = keelson::pkg;

// The file is closed, and so written out in full, when the function returns; the scan and tar read
// it after that. A failed open ends only this helper, and the test goes on as failed.
void writeFile(const QString& path, const QByteArray& body)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
}

// The text is placed between the tags as it is, so the caller passes well-formed XML with its
// special characters escaped already.
void writeSetFile(const QString& path, const QByteArray& sim)
{
    writeFile(path, "<PropertyList><sim>" + sim + "</sim></PropertyList>");
}

// Warnings seen while an object of this class lives.
class WarningLog {
public:
    // qInstallMessageHandler returns the handler it replaces, which is kept to pass messages on
    // and is put back at the end. The handler is a plain function, so it reaches the log through
    // static members; a second log alive at the same time would overwrite them.
    WarningLog() { s_log = this, s_previous = qInstallMessageHandler(&WarningLog::handle); }
    ~WarningLog() { qInstallMessageHandler(s_previous), s_log = nullptr; }
    bool contains(const QString& text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); });
    }
    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Only warnings are recorded, but each message goes on to the earlier handler, so the test
        // output still shows it.
        if (type == QtWarningMsg && s_log)
            s_log->lines.append(message);
        s_previous(type, context, message);
    }
    static inline WarningLog* s_log = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};

// Writes four set files that make two aircraft: kite with the variants B and C, and blank. The
// scan is left to the tests, because a model has to exist before it to be told of the rows, and
// some tests want no local rows at all.
class AircraftItemModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        QCoreApplication::setOrganizationName("AerovaneTest");
        QCoreApplication::setApplicationName("AircraftItemModelTest");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // Keeps the settings in a temporary folder, so the user's own favourites are neither read
        // nor changed.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        QSettings().clear();
        FavouriteAircraftData::instance()->load();
        collection = dir.path() + "/Aircraft";
        writeSetFile(collection + "/kite/kite-set.xml",
                     "<description>Kite</description><long-description>A kite</long-description>"
                     "<rating><FDM>1</FDM></rating>");
        // The only kite file with a cockpit rating, so that figure shows whether a row answers for
        // its active variant or for the principal.
        writeSetFile(collection + "/kite/kite-b-set.xml",
                     "<description>Kite B</description><variant-of>kite</variant-of>"
                     "<long-description>The B</long-description><rating><cockpit>4</cockpit></rating>");
        writeSetFile(collection + "/kite/kite-c-set.xml",
                     "<description>Kite C</description><variant-of>kite</variant-of>"
                     "<long-description>The C</long-description>");
        // Has no description on purpose: the title must then be made from the name of the set
        // file.
        writeSetFile(collection + "/blank/blank-set.xml", "<author>Nobody</author>");
    }
    // The cache is shared by the whole process; without this the rows of one test would show up in
    // the next.
    void TearDown() override { LocalAircraftCache::destroyInstance(); }

    // Scans `collection` and runs the events until the cache has handed everything over.
    void runScan()
    {
        LocalAircraftCache* cache = LocalAircraftCache::instance();
        cache->setAircraftPaths({collection});
        QEventLoop loop;
        // Connected before the start, so the end of the scan cannot be missed. Models made earlier
        // receive their rows while exec runs.
        QObject::connect(cache, &LocalAircraftCache::scanCompleted, &loop, &QEventLoop::quit);
        cache->startScan();
        loop.exec();
    }

    // A stored catalogue "cat" in <dir>/packages/cat holding `entries`.
    pkg::RootRef openRoot(const QByteArray& entries)
    {
        // Stored as a file that the root finds by itself, so catalogue tests need no server.
        writeFile(dir.path() + "/packages/cat/catalog.xml",
                  "<?xml version=\"1.0\"?>\n<PropertyList><id>cat</id><version>" VANESIM_VERSION "</version>" + entries
                      + "</PropertyList>\n");
        pkg::RootRef root(new pkg::Root(KSPath((dir.path() + "/packages").toStdString()), VANESIM_VERSION));
        root->setLocale("");
        return root;
    }

    QUrl local(const QString& name) const { return QUrl::fromLocalFile(collection + "/" + name); }

    int argc = 0;
    char** argv = nullptr;
    std::unique_ptr<QCoreApplication> app;
    QTemporaryDir dir, settingsDir;
    QString collection;
};

TEST_F(AircraftItemModelTest, LocalRowsAnswerForTheirActiveVariant)
{
    AircraftItemModel model;
    int inserted = 0, changed = 0, counts = 0;
    // The scan may hand over its rows in one signal or in several, so the rows are added up, not
    // the signals.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        inserted += last - first + 1;
    });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    QObject::connect(&model, &AircraftItemModel::installedAircraftCountChanged, [&] { ++counts; });
    runScan();
    // Four set files, yet two rows: the variants of kite share one.
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(inserted, 2);
    EXPECT_EQ(model.installedAircraftCount(), 2);

    const QModelIndex kite = model.indexOfAircraftURI(local("kite/kite-c-set.xml"));
    ASSERT_TRUE(kite.isValid());
    EXPECT_EQ(model.indexOfAircraftURI(local("kite/kite-set.xml")), kite);
    // The order of the scan is not fixed, so blank is whichever of the two rows kite does not
    // hold: 1 when kite is at 0, and 0 when it is at 1.
    const QModelIndex blank = model.index(1 - kite.row());
    EXPECT_EQ(blank.data(AircraftItemModel::TitleRole).toString(), "Missing description for: blank");
    EXPECT_EQ(blank.data(AircraftItemModel::AuthorsRole).toString(), "Nobody");

    const auto roles = model.roleNames();
    // Looks a role up by its name, as QML does, and gives -1 for a name the model does not
    // publish.
    const auto role = [&](const char* name) { return roles.key(name, -1); };
    EXPECT_EQ(role("title"), 0);
    EXPECT_EQ(role("favourite"), 276);
    // Role 0 is Qt::DisplayRole. The model publishes it as title, so the usual name display must
    // be gone.
    EXPECT_EQ(role("display"), -1);
    // The principal is not counted: two variants here, but three names from VariantNameRole on.
    EXPECT_EQ(kite.data(role("variantCount")).toInt(), 2);
    EXPECT_EQ(kite.data(role("packageStatus")).toInt(), int(LocalAircraftCache::PackageInstalled));
    EXPECT_EQ(kite.data(role("packageSizeBytes")).toInt(), 0);
    EXPECT_EQ(kite.data(role("downloadedBytes")).toInt(), 0);
    EXPECT_FALSE(kite.data(role("package")).isValid());
    // VariantNameRole plus n asks for the name of variant n, with the principal as 0. Beyond the
    // last, here at 3, the answer is an invalid value and not an empty text.
    EXPECT_EQ(kite.data(AircraftItemModel::VariantNameRole + 2).toString(), "Kite C");
    EXPECT_FALSE(kite.data(AircraftItemModel::VariantNameRole + 3).isValid());

    // A favourite is stored for the principal; setting it answers false all the same.
    changed = 0;
    EXPECT_FALSE(model.setData(kite, true, role("favourite")));
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(FavouriteAircraftData::instance()->isFavourite(local("kite/kite-set.xml")));
    EXPECT_FALSE(model.setData(kite, true, role("favourite")));  // already: nothing changes
    EXPECT_EQ(changed, 1);
    // A star put out elsewhere (the details page) shows here too.
    FavouriteAircraftData::instance()->setFavourite(local("kite/kite-set.xml"), false);
    EXPECT_EQ(changed, 2);
    EXPECT_FALSE(kite.data(role("favourite")).toBool());
    // Set again because each case below expects the favourite to hold, whichever variant is
    // active.
    FavouriteAircraftData::instance()->setFavourite(local("kite/kite-set.xml"), true);

    struct Case { unsigned variant; QString title, description; int ratingCockpit; QUrl uri; };
    // The order matters: each case must differ from the one before it, or its first setData would
    // send no signal and changed would stay 0. The values 3 and 0 both show the principal, yet
    // going from one to the other counts as a change.
    const Case cases[] = {
        {2, "Kite C", "The C", 0, local("kite/kite-c-set.xml")},
        {1, "Kite B", "The B", 4, local("kite/kite-b-set.xml")},
        {3, "Kite", "A kite", 0, local("kite/kite-set.xml")},  // out of range: the principal
        {0, "Kite", "A kite", 0, local("kite/kite-set.xml")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        changed = 0;
        // The answer is true with and without a change, so only the signal count tells the two
        // calls apart.
        EXPECT_TRUE(model.setData(kite, c.variant, role("activeVariant")));
        EXPECT_EQ(changed, 1);
        EXPECT_TRUE(model.setData(kite, c.variant, role("activeVariant")));  // unchanged: no signal
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(kite.data(role("title")).toString(), c.title);
        EXPECT_EQ(kite.data(role("description")).toString(), c.description);
        EXPECT_EQ(kite.data(role("ratingCockpit")).toInt(), c.ratingCockpit);
        EXPECT_EQ(kite.data(role("uri")).toUrl(), c.uri);
        EXPECT_TRUE(kite.data(role("favourite")).toBool());
        // The primary URI stays that of the principal whichever variant is active, which is why
        // favourites hold across variants.
        EXPECT_EQ(kite.data(AircraftItemModel::PrimaryUriRole).toUrl(), local("kite/kite-set.xml"));
    }
    model.selectVariantForAircraftURI(local("kite/kite-b-set.xml"));
    EXPECT_EQ(kite.data(role("activeVariant")).toUInt(), 1u);
    EXPECT_EQ(model.nameForAircraftURI(local("kite/kite-b-set.xml")), "Kite B");
    EXPECT_EQ(model.nameForAircraftURI(local("nowhere-set.xml")), "");

    // A model made now sees nothing until the cache's next hand-over, then all of it at once.
    AircraftItemModel late;
    EXPECT_EQ(late.rowCount(), 0);
    int lateInserts = 0;
    QObject::connect(&late, &QAbstractItemModel::rowsInserted, [&] { ++lateInserts; });
    // The second scan runs through the same cache, so the earlier model is emptied and filled
    // again along with the late one.
    runScan();
    EXPECT_EQ(late.rowCount(), 2);

    // Clearing the cache empties the block and tells the count.
    counts = 0;
    LocalAircraftCache::instance()->setAircraftPaths({});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(counts, 1);
    LocalAircraftCache::instance()->setAircraftPaths({collection});
    EXPECT_EQ(counts, 2);  // also with no rows to remove
}

TEST_F(AircraftItemModelTest, PackageRowsFollowTheLocalRowsAndAnswerAsTheCatalogueSays)
{
    // The entry of gull fills most fields and the entry of owl almost none, so a role can be seen
    // with a value and without one. The variant gull-x has an empty name.
    pkg::RootRef root = openRoot(
        "<package><id>gull</id><name>Gull</name><dir>Gull</dir><author>Ann</author>"
        "<description>  A   sea\n bird </description><tag>floats</tag><minimum-av-version>99.0</minimum-av-version>"
        "<rating><FDM>3</FDM><model>5</model></rating><file-size-bytes>3000000000</file-size-bytes>"
        "<variant><id>gull-sport</id><name>Gull Sport</name></variant>"
        "<variant><id>gull-heavy</id><name>Gull Heavy</name><description>Heavier</description></variant>"
        "<variant><id>gull-x</id><name></name></variant></package>"
        "<package><id>owl</id><name>Owl</name><dir>Owl</dir><tag>helicopter</tag><tag>needs-maintenance</tag></package>");
    AircraftItemModel model;
    runScan();
    int contents = 0;
    QObject::connect(&model, &AircraftItemModel::contentsChanged, [&] { ++contents; });
    model.setPackageRoot(root);
    // One signal for the whole root, although it brings two rows.
    EXPECT_EQ(contents, 1);
    ASSERT_EQ(model.rowCount(), 4);
    ASSERT_EQ(model.localRowCount(), 2);

    // The local aircraft hold rows 0 and 1, so the packages start at 2, in the order of the
    // catalogue.
    const QModelIndex gull = model.index(2), owl = model.index(3);
    const auto roles = model.roleNames();
    const auto at = [&](const QModelIndex& i, const char* name) { return i.data(roles.key(name, -1)); };
    EXPECT_EQ(at(gull, "title").toString(), "Gull");
    // Entry 3 is gull-x. The text that replaces its empty name is built from the id of the
    // package, not from that of the variant.
    EXPECT_EQ(gull.data(AircraftItemModel::VariantNameRole + 3).toString(), "Missing description for: gull");
    EXPECT_EQ(at(gull, "variantCount").toInt(), 3);
    EXPECT_EQ(gull.data(AircraftItemModel::VariantNameRole).toString(), "Gull");
    EXPECT_EQ(gull.data(AircraftItemModel::VariantNameRole + 2).toString(), "Gull Heavy");
    // Three variants and the package itself answer at the offsets 0 to 3, so 4 is the first
    // without a name.
    EXPECT_FALSE(gull.data(AircraftItemModel::VariantNameRole + 4).isValid());
    EXPECT_EQ(at(gull, "authors").toString(), "Ann");
    // A missing author gives an invalid value, which a view can tell from an empty text; the
    // required version of owl behaves alike.
    EXPECT_FALSE(at(owl, "authors").isValid());
    EXPECT_EQ(at(gull, "description").toString(), "A sea bird");
    EXPECT_EQ(at(gull, "packageStatus").toInt(), int(LocalAircraftCache::PackageNotInstalled));
    // The size is larger than a 32-bit int can hold (2147483647), so it must travel as a 64-bit
    // number.
    EXPECT_EQ(at(gull, "packageSizeBytes").toLongLong(), 3000000000LL);
    EXPECT_EQ(at(gull, "downloadedBytes").toULongLong(), 0u);
    EXPECT_EQ(gull.data(AircraftItemModel::InstallPercentRole).toInt(), 0);
    // Nothing is on the disk before an install, so there is no path to give.
    EXPECT_FALSE(gull.data(AircraftItemModel::SetFilePathRole).isValid());
    EXPECT_EQ(at(gull, "uri").toUrl(), QUrl("package:cat.gull"));
    EXPECT_EQ(at(gull, "package").toString(), "gull");
    EXPECT_TRUE(at(gull, "hasRatings").toBool());
    EXPECT_FALSE(at(owl, "hasRatings").toBool());
    EXPECT_EQ(at(gull, "ratingFDM").toInt(), 3);
    EXPECT_EQ(at(gull, "ratingSystems").toInt(), 0);
    EXPECT_EQ(at(gull, "ratingExterior").toInt(), 5);
    // The kind of aircraft comes from the catalogue tags: floats makes gull a seaplane, and
    // helicopter speaks for itself.
    EXPECT_TRUE(gull.data(AircraftItemModel::SeaplaneRole).toBool());
    EXPECT_TRUE(owl.data(AircraftItemModel::HelicopterRole).toBool());
    EXPECT_EQ(at(gull, "requiredAVVersion").toString(), "99.0");
    EXPECT_FALSE(at(owl, "requiredAVVersion").isValid());
    // Counts on VANESIM_VERSION being lower than the 99.0 that gull asks for. The status of owl
    // comes from its needs-maintenance tag instead.
    EXPECT_EQ(at(gull, "aircraftStatus").toInt(), int(LocalAircraftCache::AircraftNeedsNewerSimulator));
    EXPECT_EQ(at(owl, "aircraftStatus").toInt(), int(LocalAircraftCache::AircraftUnmaintained));
    // The role hands out the very package the root holds; a local row has none to give.
    EXPECT_EQ(gull.data(AircraftItemModel::PackageRefRole).value<pkg::PackageRef>(), root->getPackageById("cat.gull"));
    EXPECT_FALSE(model.index(0).data(AircraftItemModel::PackageRefRole).isValid());

    // The minimum version is compared over its first two parts.
    struct Version { const char* program; int status; };
    // Against 99.0, version 98.9.9 is too old, and 99.0.9 passes because its third part is not
    // looked at. Version 100.0 shows that the parts are compared as numbers: as text it would sort
    // before 99.0.
    for (const Version& v : {Version{"98.9.9", 2}, Version{"99.0.0", 0}, Version{"99.0.9", 0}, Version{"100.0", 0}})
        EXPECT_EQ(packageCompatibilityStatus(root->getPackageById("cat.gull"), v.program).toInt(), v.status) << v.program;

    // Variants by URI: the row's active variant, its name and its texts.
    const QUrl heavy("package:cat.gull-heavy");
    EXPECT_EQ(model.indexOfAircraftURI(heavy), gull);
    EXPECT_EQ(model.nameForAircraftURI(heavy), "Gull Heavy");
    // From here on title, description, URI and package id come from gull-heavy, while the primary
    // URI still names gull.
    model.selectVariantForAircraftURI(heavy);
    EXPECT_EQ(at(gull, "activeVariant").toUInt(), 2u);
    EXPECT_EQ(at(gull, "title").toString(), "Gull Heavy");
    EXPECT_EQ(at(gull, "description").toString(), "Heavier");
    EXPECT_EQ(at(gull, "uri").toUrl(), heavy);
    EXPECT_EQ(at(gull, "package").toString(), "gull-heavy");
    EXPECT_EQ(gull.data(AircraftItemModel::PrimaryUriRole).toUrl(), QUrl("package:cat.gull"));
    // An entry beyond the package's variants answers for the package, never throws.
    EXPECT_TRUE(model.setData(owl, 7u, roles.key("activeVariant")));
    EXPECT_EQ(at(owl, "uri").toUrl(), QUrl("package:cat.owl"));
    EXPECT_EQ(at(owl, "package").toString(), "owl");

    // Stale and foreign URIs: nothing found, and only a foreign scheme is worth a warning.
    WarningLog log;
    EXPECT_FALSE(model.indexOfAircraftURI(QUrl("package:cat.nothing")).isValid());
    EXPECT_FALSE(model.indexOfAircraftURI(QUrl("package:elsewhere.gull")).isValid());
    // An address without any scheme counts as unknown and not as foreign, so it is refused
    // quietly.
    EXPECT_FALSE(model.indexOfAircraftURI(QUrl("gull")).isValid());
    EXPECT_EQ(model.nameForAircraftURI(QUrl("package:cat.nothing")), "");
    // Checked before the https address is tried, whose expected warning goes into the same log.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
    EXPECT_FALSE(model.indexOfAircraftURI(QUrl("https://example.org/gull")).isValid());
    EXPECT_TRUE(log.contains("Unknown aircraft URI scheme"));

    // A new scan empties the local block at the front and the packages move up.
    int removed = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
        // Checked at each removal: the rows have to go from the front, where the local block lies,
        // or a view would drop packages instead.
        EXPECT_EQ(first, 0);
        removed += last - first + 1;
    });
    LocalAircraftCache::instance()->startScan();
    // The old rows are gone as soon as startScan returns, with no events run in between.
    EXPECT_EQ(removed, 2);
    // The row of gull moved from 2 to 0 and kept its active variant, so the choice belongs to the
    // entry and not to the row number.
    EXPECT_EQ(model.index(0).data(roles.key("uri")).toUrl(), heavy);
    // Ends the scan begun above, whose results this test does not wait for.
    LocalAircraftCache::instance()->abandonCurrentScan();

    model.setPackageRoot({});
    // No root means no packages, and the local rows left with the new scan, so the model is empty.
    EXPECT_EQ(model.rowCount(), 0);
}

// Adds a server process and an HTTP client to the fixture, so that packages are downloaded and
// unpacked as in real use. The local collection is written too, but it stays out of the model as
// long as no scan runs.
class AircraftInstallTest : public AircraftItemModelTest {
protected:
    void SetUp() override
    {
        AircraftItemModelTest::SetUp();
        www = dir.path() + "/www";
        // The folder has to exist before the server is started on it.
        QDir().mkpath(www);
        server = std::make_unique<kstest::CatalogServer>(PACKAGE_TEST_DIR "/catalog_server.py",
                                                         KSPath(www.toStdString()));
        ASSERT_TRUE(server->running()) << "catalog_server.py did not start";
    }

    // An archive of <dir>/<name>-set.xml and a few megabytes of noise, served as
    // /<name>.tar.gz; its catalogue entry (with `md5` when given, else the archive's).
    QByteArray servedPackage(const QString& name, const QString& dirName, const QByteArray& md5 = {})
    {
        const QString source = dir.path() + "/src/" + dirName;
        writeSetFile(source + "/" + name + "-set.xml", "<description>" + name.toUtf8() + "</description>");
        // 3 << 20 is 3145728 bytes, filled as 786432 numbers of 32 bits. Random bytes hardly
        // compress, so the archive stays about this large and arrives in pieces, which the
        // progress checks need. The fixed seed makes the same bytes in each run.
        QByteArray noise(3 << 20, '\0');
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        writeFile(source + "/noise.bin", noise);
        const QString archive = www + "/" + name + ".tar.gz";
        // With -C the archive holds the package folder at its top and not the full path of the
        // temporary folder. Only this folder is packed, although other packages share src.
        auto tar = keelson::platform::ChildProcess::start(
            {"tar", "-czf", archive.toStdString(), "-C", (dir.path() + "/src").toStdString(), dirName.toStdString()});
        // The archive must be complete before its checksum and size are taken below.
        EXPECT_TRUE(tar && tar->wait() == 0);
        QFile file(archive);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // A sum passed by the caller goes into the catalogue unchecked, which lets a test serve a
        // package whose download must be refused.
        const QByteArray sum = md5.isEmpty() ? QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() : md5;
        return "<package><id>" + name.toUtf8() + "</id><name>" + name.toUtf8() + "</name><dir>" + dirName.toUtf8()
            + "</dir><revision>2</revision><md5>" + sum + "</md5><file-size-bytes>"
            + QByteArray::number(bytes.size()) + "</file-size-bytes><url>"
            + QByteArray::fromStdString(server->url("/" + name.toStdString() + ".tar.gz")) + "</url></package>";
    }

    // Runs the client until no download is left; it waits on the sockets, not on a clock.
    void pump()
    {
        // The count bounds the wait: a transfer that hangs ends in the failed check below after
        // 400 rounds instead of blocking the test run.
        for (int i = 0; i < 400 && client.hasActiveRequests(); ++i)
            client.update(50);
        EXPECT_FALSE(client.hasActiveRequests());
    }

    QString www;
    std::unique_ptr<kstest::CatalogServer> server;
    HTTP::Client client;
};

TEST_F(AircraftInstallTest, InstallRowsShowProgressAndTheirResult)
{
    // The sum given for tern has the length of an MD5 sum but is not that of its archive, so swift
    // can be installed while tern must fail after its download.
    pkg::RootRef root = openRoot(servedPackage("swift", "Swift") + servedPackage("tern", "Tern", QByteArray(32, '0')));
    root->setHTTPClient(&client);
    AircraftItemModel model;
    // No scan has run, so the two packages are the only rows and start at 0.
    model.setPackageRoot(root);
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex swift = model.index(0), tern = model.index(1);

    struct Seen { int status; int percent; quint64 bytes; };
    std::vector<Seen> seen;
    // The values are read inside the signal, so each entry is what a view would show at that
    // moment. Signals for the row of tern are left out, as its download would mix with that of
    // swift.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& first, const QModelIndex&) {
        if (first == swift)
            seen.push_back({swift.data(AircraftItemModel::PackageStatusRole).toInt(),
                            swift.data(AircraftItemModel::InstallPercentRole).toInt(),
                            swift.data(AircraftItemModel::DownloadedBytesRole).toULongLong()});
    });
    QStringList results;
    // Called without a role, data answers for Qt::DisplayRole, which is the title and so the
    // package name here.
    QObject::connect(&model, &AircraftItemModel::aircraftInstallCompleted,
                     [&](const QModelIndex& i) { results << "completed " + i.data().toString(); });
    QObject::connect(&model, &AircraftItemModel::aircraftInstallFailed,
                     [&](const QModelIndex& i, const QString& why) { results << "failed " + i.data().toString() + ": " + why; });
    int counts = 0;
    QObject::connect(&model, &AircraftItemModel::installedAircraftCountChanged, [&] { ++counts; });

    root->getPackageById("cat.swift")->install();
    root->getPackageById("cat.tern")->install();
    // Read before the client has run at all: the second package waits as queued behind the first.
    EXPECT_EQ(tern.data(AircraftItemModel::PackageStatusRole).toInt(), int(LocalAircraftCache::PackageQueued));
    pump();

    EXPECT_EQ(results, (QStringList{"completed swift", "failed tern: Invalid package checksum"}));
    // The signal does not promise a different number: it comes twice, although the count ends at
    // 1.
    EXPECT_EQ(counts, 2);
    // The row showed the download growing, then the installed aircraft.
    int downloading = 0, partial = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].status != int(LocalAircraftCache::PackageDownloading))
            continue;
        ++downloading;
        // The comparison adds 1 for a figure strictly between 0 and 100, so an entry at either end
        // does not count as partial.
        partial += seen[i].percent > 0 && seen[i].percent < 100;
        // Compares only two downloading entries in a row. The first one has nothing before it to
        // grow from, and the fall to 0 bytes once installed does not count as going backwards.
        if (i > 0 && seen[i - 1].status == seen[i].status) {
            EXPECT_GE(seen[i].percent, seen[i - 1].percent);
            EXPECT_GE(seen[i].bytes, seen[i - 1].bytes);
        }
    }
    // More than two signals and at least one partial figure show that progress came in steps and
    // not as a single jump at the end.
    EXPECT_GT(downloading, 2);
    EXPECT_GT(partial, 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().status, int(LocalAircraftCache::PackageInstalled));
    // The byte count belongs to a running download, so it is back at 0 once the aircraft is
    // installed.
    EXPECT_EQ(seen.back().bytes, 0u);
    const QString setFile = swift.data(AircraftItemModel::SetFilePathRole).toString();
    EXPECT_TRUE(setFile.endsWith("/Swift/swift-set.xml")) << setFile.toStdString();
    // The path must lead to a file that was really unpacked, not just to one with the expected
    // name.
    EXPECT_TRUE(QFileInfo::exists(setFile));
    // A failed first install keeps its record at revision 0, below the catalogue's.
    EXPECT_EQ(tern.data(AircraftItemModel::PackageStatusRole).toInt(), int(LocalAircraftCache::PackageUpdateAvailable));
    EXPECT_EQ(model.installedAircraftCount(), 1);
    // Detaches the client, which belongs to the fixture, before the root and the model of this
    // test are destroyed.
    root->setHTTPClient(nullptr);
}

} // namespace
