// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/props/props.hpp"

#include "src/Launcher/aircraft/local_aircraft_cache.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// Writes a set file whose sim element holds the given fragment. A failed ASSERT returns only from
// this helper, and the calling test goes on.
void write(const QString& path, const QByteArray& sim)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<PropertyList><sim>" + sim + "</sim></PropertyList>");
}

// Gives each test two collection folders: "one" with kite and its variant kite-b, "two" with gull.
// The cache is a singleton, so it is destroyed after each test to keep paths and items from
// leaking into the next.
class LocalAircraftCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        QCoreApplication::setOrganizationName("AerovaneTest");
        QCoreApplication::setApplicationName("LocalAircraftCacheTest");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        first = dir.path() + "/one";
        second = dir.path() + "/two";
        write(first + "/kite/kite-set.xml", "<description>Kite</description>");
        write(first + "/kite/kite-b-set.xml", "<description>Kite B</description><variant-of>kite</variant-of>");
        write(second + "/gull/gull-set.xml", "<description>Gull</description>");
    }
    // Also runs after a test that has already destroyed the cache itself, so a second call has to
    // be harmless. It comes before the fixture's members go, while the application and the folders
    // still exist.
    void TearDown() override { LocalAircraftCache::destroyInstance(); }

    // Runs the events until the cache announces the end of its scan.
    void runScan(LocalAircraftCache* cache)
    {
        // The connection is made before the scan starts. The signal has to arrive from the event
        // loop: a quit during startScan would come before exec and be lost.
        QEventLoop loop;
        QObject::connect(cache, &LocalAircraftCache::scanCompleted, &loop, &QEventLoop::quit);
        cache->startScan();
        loop.exec();
    }

    // QCoreApplication keeps a reference to argc, so both are declared before app and outlive it.
    int argc = 0;
    char** argv = nullptr;
    std::unique_ptr<QCoreApplication> app;
    QTemporaryDir dir, settingsDir;
    QString first, second;
};

TEST_F(LocalAircraftCacheTest, ScansFindsByUriAndRescansWhenTheFoldersChange)
{
    LocalAircraftCache* cache = LocalAircraftCache::instance();
    // The lambdas below hold these locals by reference and stay connected as long as the cache
    // lives, which is why the test destroys the cache before they go out of scope.
    int started = 0, completed = 0, clearedCount = 0, added = 0;
    QObject::connect(cache, &LocalAircraftCache::scanStarted, [&] { ++started; });
    QObject::connect(cache, &LocalAircraftCache::scanCompleted, [&] { ++completed; });
    QObject::connect(cache, &LocalAircraftCache::cleared, [&] { ++clearedCount; });
    QObject::connect(cache, &LocalAircraftCache::addedItems, [&](int n) { added += n; });

    cache->setAircraftPaths({first});
    EXPECT_EQ(clearedCount, 1);
    // Setting the same list again changes nothing, so no second cleared signal comes.
    cache->setAircraftPaths({first});
    EXPECT_EQ(clearedCount, 1);
    cache->startScan(); // abandoned by the next one, silently
    runScan(cache);
    EXPECT_EQ(started, 2);
    EXPECT_EQ(completed, 1);
    const int kite = cache->indexOfUri(QUrl::fromLocalFile(first + "/kite/kite-set.xml"));
    // Without this check, a kite that was not found would let the next comparison pass as -1
    // against -1.
    ASSERT_GE(kite, 0);
    // A variant has no index of its own: its URI leads to the primary aircraft's item, hence the
    // name "Kite" below.
    EXPECT_EQ(cache->indexOfUri(QUrl::fromLocalFile(first + "/kite/kite-b-set.xml")), kite);
    EXPECT_EQ(cache->itemForUri(QUrl::fromLocalFile(first + "/kite/kite-b-set.xml"))->name(), "Kite");
    EXPECT_EQ(cache->indexOfUri(QUrl::fromLocalFile(second + "/gull/gull-set.xml")), -1);
    EXPECT_EQ(cache->indexOfUri(QUrl("package:org.example.kite")), -1);
    EXPECT_EQ(added, cache->itemCount());

    cache->setAircraftPaths({first, second});
    // New paths empty the list at once, before any scan has run.
    EXPECT_EQ(cache->itemCount(), 0);
    runScan(cache);
    EXPECT_GE(cache->indexOfUri(QUrl::fromLocalFile(second + "/gull/gull-set.xml")), 0);

    // Closing while a scan runs stops and joins the thread.
    cache->startScan();
    LocalAircraftCache::destroyInstance();
}

TEST_F(LocalAircraftCacheTest, OneOffReadsAndFolderCheck)
{
    LocalAircraftCache* cache = LocalAircraftCache::instance();
    KSPropertyNode_ptr node = new KSPropertyNode;
    cache->startScan();
    // A direct read is turned away while a scan is under way; abandoning the scan lifts this at
    // once, with no events run in between.
    EXPECT_EQ(cache->readSetFileProperties(first + "/kite/kite-set.xml", node.get()), LocalAircraftCache::ReadRetryLater);
    cache->abandonCurrentScan();
    EXPECT_EQ(cache->readSetFileProperties(first + "/kite/kite-set.xml", node.get()), LocalAircraftCache::ReadOk);
    EXPECT_STREQ(node->getStringValue("sim/description"), "Kite");
    QFile broken(dir.path() + "/broken-set.xml");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<PropertyList>");
    broken.close();
    EXPECT_EQ(cache->readSetFileProperties(broken.fileName(), node.get()), LocalAircraftCache::ReadFailed);

    EXPECT_TRUE(LocalAircraftCache::looksLikeAircraftFolder(first));
    // The set files of "one" and "two" lie two levels below this folder, and broken-set.xml lies
    // directly in it; neither makes it a collection. A set file in a direct subfolder does, as
    // with one/kite.
    EXPECT_FALSE(LocalAircraftCache::looksLikeAircraftFolder(dir.path()));
    // A collection whose only aircraft lies beyond a dozen empty subfolders is still one.
    for (int i = 0; i < 14; ++i)
        QDir().mkpath(dir.path() + "/many/a" + QString::number(i));
    write(dir.path() + "/many/zz/zz-set.xml", "");
    EXPECT_TRUE(LocalAircraftCache::looksLikeAircraftFolder(dir.path() + "/many"));
}

} // namespace
