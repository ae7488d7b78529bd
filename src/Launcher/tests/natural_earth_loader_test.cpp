// The launcher maps' line loader: shapefiles written by shapelib's shpcreate and shpadd (an
// independent writer) in a folder of the test's own, read on the loader's thread, handed to
// the spatial index of an open navigation cache in batches on the main thread; missing and
// broken files, and a loader destroyed while it works. The batches' pause is 0 here: the
// test drives Qt's events, it waits on no clock.

#include "src/Launcher/natural_earth_loader.hpp"

#include "src/Launcher/tests/launcher_test_support.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/process.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using aerovane::PolyLine;
using aerovane::PolyLineList;
using aerovane::launcher::NaturalEarthDataLoaderThread;

namespace {

class NaturalEarthLoaderTest : public avtest::LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        geodata = root / "Geodata";
        keelson::Dir(geodata).create(0755);
        cache.reset(NavDataCache::createInstance());
    }
    void TearDown() override
    {
        cache.reset();
        LauncherTest::TearDown();
    }

    // `count` shapes of shpcreate's kind ("arc" or "polygon"), each a few hundred metres
    // across, side by side east of 123 W on 49 N.
    void shapefile(const std::string& name, const std::string& kind, int count, double firstLon)
    {
        const std::string file = (geodata / name).utf8Str();
        const std::string stem = file.substr(0, file.size() - 4); // without ".shp"
        ASSERT_EQ(keelson::platform::runProgram({"shpcreate", stem, kind}), 0);
        for (int i = 0; i < count; ++i) {
            const std::string w = std::to_string(firstLon + i * 0.01), e = std::to_string(firstLon + i * 0.01 + 0.004);
            std::vector<std::string> args {"shpadd", stem, w, "49.0", e, "49.0"};
            if (kind == "polygon")
                args.insert(args.end(), {e, "49.003", w, "49.003", w, "49.0"});
            ASSERT_EQ(keelson::platform::runProgram(args), 0);
        }
    }

    // Starts a loader of the folder, joins its thread and drives the events until the loader
    // is gone (or `passes` rounds went by); the batches' sizes in order.
    std::vector<size_t> load(int passes = 100)
    {
        std::vector<size_t> batches;
        QPointer<NaturalEarthDataLoaderThread> loader = new NaturalEarthDataLoaderThread(
            geodata,
            [&](const PolyLineList& lines) {
                batches.push_back(lines.size());
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                PolyLine::addAllToOctree(lines);
            },
            0);
        loader->start();
        loader->wait();
        for (int i = 0; i < passes && loader; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_TRUE(loader.isNull()) << "the loader is still there after its batches";
        delete loader.data();
        return batches;
    }

    static size_t near(PolyLine::Type type)
    {
        return PolyLine::linesNear(KSGeod::fromDeg(-122.0, 49.0), 100.0, type).size();
    }

    KSPath geodata;
    std::unique_ptr<NavDataCache> cache;
};

TEST_F(NaturalEarthLoaderTest, TheFourLayersReachTheIndexInBatchesOnTheMainThread)
{
    shapefile("ne_10m_coastline.shp", "arc", 150, -123.0);
    shapefile("ne_10m_rivers_lake_centerlines.shp", "arc", 60, -122.0);
    shapefile("ne_10m_lakes.shp", "polygon", 30, -121.5);
    shapefile("ne_10m_urban_areas.shp", "polygon", 10, -121.2);
    avtest::LogCapture log(KS_INFO);
    EXPECT_EQ(load(), (std::vector<size_t> {100, 100, 50}));
    EXPECT_EQ(near(PolyLine::COASTLINE), 150u);
    EXPECT_EQ(near(PolyLine::RIVER), 60u);
    EXPECT_EQ(near(PolyLine::LAKE), 30u);
    EXPECT_EQ(near(PolyLine::URBAN), 10u);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "launcher: 250 map lines read from " + geodata.utf8Str()));
}

TEST_F(NaturalEarthLoaderTest, MissingAndBrokenFilesAreLoggedAndTheOthersStillLoad)
{
    // No file at all: one empty batch, no complaint.
    {
        avtest::LogCapture log(KS_WARN);
        EXPECT_EQ(load(), std::vector<size_t> {0});
        EXPECT_TRUE(log.take().empty());
    }
    // Bytes that are no shapefile, a file cut inside a record, a folder in a file's place;
    // the rivers beside them load.
    std::ofstream((geodata / "ne_10m_coastline.shp").utf8Str()) << "these bytes are not a shapefile\n";
    shapefile("ne_10m_rivers_lake_centerlines.shp", "arc", 3, -122.0);
    shapefile("ne_10m_lakes.shp", "polygon", 4, -121.5);
    const std::string lakes = (geodata / "ne_10m_lakes.shp").utf8Str();
    std::string bytes;
    {
        std::ifstream in(lakes, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 200u);
    std::ofstream(lakes, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 30);
    keelson::Dir(geodata / "ne_10m_urban_areas.shp").create(0755);

    avtest::LogCapture log(KS_WARN);
    EXPECT_EQ(load(), std::vector<size_t> {3});
    EXPECT_EQ(near(PolyLine::RIVER), 3u);
    EXPECT_EQ(near(PolyLine::LAKE), 0u);
    const auto messages = log.take();
    for (const char* file : {"ne_10m_coastline.shp", "ne_10m_lakes.shp", "ne_10m_urban_areas.shp"})
        EXPECT_TRUE(avtest::LogCapture::contains(messages, "launcher: map lines of " + (geodata / file).utf8Str() + " not read: "))
            << file;
    EXPECT_EQ(messages.size(), 3u);
}

TEST_F(NaturalEarthLoaderTest, ALoaderAbandonedOrDestroyedAtWorkHandsNothingOver)
{
    shapefile("ne_10m_coastline.shp", "arc", 20, -123.0);
    for (const bool joinFirst : {false, true}) {
        SCOPED_TRACE(joinFirst ? "abandoned once read" : "destroyed while reading");
        size_t handed = 0;
        auto loader = std::make_unique<NaturalEarthDataLoaderThread>(
            geodata, [&](const PolyLineList& lines) { handed += lines.size() + 1; }, 0);
        loader->start();
        if (joinFirst) {
            loader->wait();
            loader->abandon();
            QCoreApplication::processEvents();
        }
        loader.reset(); // stops the reading after the file under way and joins it
        QCoreApplication::processEvents();
        EXPECT_EQ(handed, 0u);
    }
}

} // namespace
