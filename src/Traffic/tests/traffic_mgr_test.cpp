#include "src/Traffic/traffic_mgr.hpp"
#include "src/Traffic/tests/traffic_fixture.hpp"

#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

using traffictest::kWednesdayNoon;

std::string aircraft(const std::string& registration, const std::string& home, const std::string& model = "m.xml")
{
    return "<aircraft><model>Aircraft/" + model + "</model><registration>" + registration +
           "</registration><home-port>" + home + "</home-port><actype>A320</actype>"
           "<flight><callsign>" + registration + "1</callsign><departure><port>" + home +
           "</port><time>12:30:00</time></departure><arrival><port>XBBB</port><time>13:30:00</time></arrival>"
           "<repeat>24Hr</repeat></flight></aircraft>";
}

class TrafficManager : public traffictest::TrafficTest
{
protected:
    void SetUp() override
    {
        TrafficTest::SetUp();
        dataRoot = tmp->path() / "data";
        avtest::writeFile(dataRoot / "AI" / "Aircraft" / "m.xml", "<PropertyList/>");
        globals->setDataRoot(dataRoot);
        avSetBool("/sim/traffic-manager/enabled", true);
        avSetBool("/sim/signals/fdm-initialized", true);
        avSetDouble("/sim/traffic-manager/proportion", 1);
        avSetString("/sim/presets/airport-id", "XAAA");
    }

    void writeDataFile(const std::string& body)
    {
        dataFile = tmp->path() / "traffic.xml";
        avtest::writeFile(dataFile, "<trafficlist>" + body + "</trafficlist>");
        avSetString("/sim/traffic-manager/datafile", dataFile.utf8Str());
    }

    KSPath dataRoot, dataFile;
};

} // namespace

// Switches the manager reads every frame are made with defaults when missing, and
// /sim/ai/enabled set false is true again after the next update.
TEST_F(TrafficManager, MissingSwitchesAreMadeAndAiStaysEnabled)
{
    globals->getPropRoot()->removeChildren("sim");
    AVTrafficManager mgr;
    EXPECT_NO_THROW(mgr.update(0.1));
    EXPECT_TRUE(globals->getPropRoot()->getNode("/sim/traffic-manager/enabled"));
    EXPECT_FALSE(avGetBool("/sim/traffic-manager/enabled", true));

    avSetBool("/sim/traffic-manager/enabled", true);
    avSetBool("/sim/ai/enabled", false);
    mgr.update(0.1);
    EXPECT_TRUE(avGetBool("/sim/ai/enabled", false));
}

// With real weather on and no report, traffic starts once more than 20 s of simulation time
// went by; a new station starts the wait again. A data file is read in init, on this
// thread, with heuristics off, and finished in the same update.
TEST_F(TrafficManager, WaitsForTheWeatherThenReadsTheDataFile)
{
    writeDataFile(aircraft("C-GAAA", "XAAA"));
    avSetBool("/sim/traffic-manager/heuristics", true);
    avSetBool("/environment/realwx/enabled", true);
    avSetBool("/environment/metar/valid", false);
    avSetString("/environment/metar/station-id", "CYVR");
    avSetBool("/sim/signals/fdm-initialized", false);  // the framework's own init passes nothing
    AVTrafficManager mgr;
    mgr.init();
    avSetBool("/sim/signals/fdm-initialized", true);
    int updates = 0;
    const auto until = [&](int n) {
        while (updates < n && !mgr.isInited()) {
            ++updates;
            if (updates == 10)
                avSetString("/environment/metar/station-id", "CYYJ");
            mgr.update(1.0);
        }
    };
    until(31);
    EXPECT_FALSE(mgr.isInited()) << "the new station at update 10 started the wait again";
    until(100);
    EXPECT_EQ(updates, 32);
    EXPECT_TRUE(mgr.isInited());
    EXPECT_FALSE(avGetBool("/sim/traffic-manager/heuristics", true));
    EXPECT_TRUE(avGetBool("/sim/traffic-manager/active", false));
    EXPECT_EQ(mgr.containers().scheduledAircraft.size(), 1u);
}

// A data file of an unknown kind loads nothing and leaves traffic inactive, with a message.
TEST_F(TrafficManager, AnUnknownDataFileKindIsInactive)
{
    writeDataFile(aircraft("C-GAAA", "XAAA"));
    const KSPath upper = tmp->path() / "traffic.XML";
    avtest::writeFile(upper, avtest::readFile(dataFile));
    avSetString("/sim/traffic-manager/datafile", upper.utf8Str());
    navtest::LogCapture log;
    AVTrafficManager mgr;
    mgr.update(0.1);
    EXPECT_TRUE(log.saw("Unknown data format"));
    EXPECT_FALSE(avGetBool("/sim/traffic-manager/active", true));
    EXPECT_FALSE(mgr.isInited());
    EXPECT_TRUE(mgr.containers().scheduledAircraft.empty());
}

// Traffic turned off while the folders are being parsed: the thread stops after its current
// file and nothing it read stays; turned on again, everything is read once.
TEST_F(TrafficManager, DisablingMidParseCancelsAndStartsAfresh)
{
    constexpr int kFiles = 10000;
    for (int i = 0; i < kFiles; ++i)
        avtest::writeFile(dataRoot / "AI" / "Traffic" / ("F" + std::to_string(i / 100)) / ("t" + std::to_string(i) + ".xml"),
                          "<t>" + aircraft("R" + std::to_string(i), "XAAA") + "</t>");
    AVTrafficManager mgr;
    std::mutex m;
    std::condition_variable cv;
    bool reached = false, hold = true;
    int stoppedAt = 0;
    mgr.setParseObserver([&](ScheduleParseThread& parser, int files) {
        if (files != 100 || !hold)
            return;
        {
            std::lock_guard<std::mutex> lock(m);
            reached = true;
        }
        cv.notify_all();
        parser.waitForCancel();
        stoppedAt = parser.filesRead();
    });
    mgr.update(0.1);
    ASSERT_TRUE(mgr.isDoingInit());
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return reached; });
    }
    avSetBool("/sim/traffic-manager/enabled", false);
    mgr.update(0.1);  // shuts down: cancels and joins the parse
    EXPECT_EQ(stoppedAt, 100);
    EXPECT_FALSE(mgr.isDoingInit());
    EXPECT_TRUE(mgr.containers().scheduledAircraft.empty());
    EXPECT_TRUE(mgr.containers().flights.empty());
    EXPECT_FALSE(avGetBool("/sim/traffic-manager/active", true));

    hold = false;
    avSetBool("/sim/traffic-manager/enabled", true);
    mgr.update(0.1);
    mgr.joinParseThread();
    mgr.update(0.1);
    ASSERT_TRUE(mgr.isInited());
    EXPECT_EQ(mgr.containers().scheduledAircraft.size(), size_t(kFiles));
    EXPECT_EQ(mgr.containers().flightCount(), size_t(kFiles));
}

// The heuristics: a first start at XAAA scores the schedules based there 0.1 and serves them
// first; shutdown writes the cache (a header and a line per schedule); at the next start the
// counters (1, 1, 1) give score 1 and key 0.5, (2, 1, 0) score 0.5 and key 0.75, served first;
// duplicates keep the first record; a header one character off is ignored and rewritten; an id
// that is not letters and digits has no cache.
TEST_F(TrafficManager, HeuristicsCacheOrdersTheSchedules)
{
    avtest::writeFile(dataRoot / "AI" / "Traffic" / "P" / "t.xml",
                      "<t>" + aircraft("C-GOUT", "XBBB") + aircraft("C-GHOM", "XAAA") + "</t>");
    avSetBool("/sim/traffic-manager/heuristics", true);
    const KSPath cache = home / "ai" / "X" / "A" / "A" / "XAAA-cache.txt";
    EXPECT_EQ(AVTrafficManager::heuristicsCachePath("XAAA"), cache);
    for (const char* bad : {"../X", "A/B", "..", "X.Y", ""})
        EXPECT_TRUE(AVTrafficManager::heuristicsCachePath(bad).isNull()) << bad;

    const auto start = [](AVTrafficManager& mgr) {
        mgr.update(0.1);
        mgr.joinParseThread();
        mgr.update(0.1);
        ASSERT_TRUE(mgr.isInited());
    };
    const auto score = [](AVTrafficManager& mgr, const std::string& registration) {
        for (const auto& s : mgr.containers().scheduledAircraft)
            if (s->getRegistration() == registration)
                return s->getScore();
        return -1.0;
    };
    {
        AVTrafficManager mgr;
        start(mgr);
        EXPECT_DOUBLE_EQ(score(mgr, "C-GHOM"), 0.1);
        EXPECT_EQ(score(mgr, "C-GOUT"), 0);
        EXPECT_EQ(mgr.containers().scheduledAircraft.front()->getRegistration(), "C-GHOM");
    }
    const std::string text = avtest::readFile(cache);
    EXPECT_EQ(text.rfind(std::string(AVTrafficManager::kCacheHeader) + "\n", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_NE(text.find("C-GOUT 1 "), std::string::npos);
    EXPECT_NE(text.find("C-GHOM 1 "), std::string::npos);
    EXPECT_FALSE(KSPath(cache.utf8Str() + ".new").exists());

    avtest::writeFile(cache, std::string(AVTrafficManager::kCacheHeader) + "\nC-GHOM 1 1 1\nC-GOUT 2 1 0\nC-GOUT 9 9 1\n");
    {
        navtest::LogCapture log;
        AVTrafficManager mgr;
        start(mgr);
        EXPECT_TRUE(log.saw("found duplicate tailnumber C-GOUT"));
        const auto& list = mgr.containers().scheduledAircraft;
        EXPECT_EQ(list[0]->getRegistration(), "C-GOUT");
        EXPECT_DOUBLE_EQ(list[0]->getScore(), 0.5);
        EXPECT_DOUBLE_EQ(list[0]->heuristicKey(), 0.75);
        EXPECT_DOUBLE_EQ(list[1]->getScore(), 1);
        EXPECT_DOUBLE_EQ(list[1]->heuristicKey(), 0.5);
        // The round robin starts at the front: the first update after the start served it.
        EXPECT_EQ(list[0]->getRunCount(), 3u);
    }

    std::string header = AVTrafficManager::kCacheHeader;
    header[1] = 't';
    avtest::writeFile(cache, header + "\nC-GHOM 5 5 0\n");
    {
        navtest::LogCapture log;
        AVTrafficManager mgr;
        start(mgr);
        EXPECT_TRUE(log.saw("discarding outdated cachefile"));
        EXPECT_DOUBLE_EQ(score(mgr, "C-GHOM"), 0.1) << "counters from the set-up rule alone";
    }
    EXPECT_EQ(avtest::readFile(cache).rfind(std::string(AVTrafficManager::kCacheHeader) + "\n", 0), 0u)
        << "rewritten at shutdown";
}

// "/sim/tilepull/ai-data-update-now" while running: reset, everything dropped (the cache
// written) and parsed again, with the same counts.
TEST_F(TrafficManager, AnUpdateRequestParsesAgain)
{
    avtest::writeFile(dataRoot / "AI" / "Traffic" / "P" / "t.xml",
                      "<t>" + aircraft("C-GONE", "XAAA") + aircraft("C-GTWO", "XAAA") + "</t>");
    avSetBool("/sim/traffic-manager/heuristics", true);
    AVTrafficManager mgr;
    mgr.update(0.1);
    mgr.joinParseThread();
    mgr.update(0.1);
    ASSERT_TRUE(mgr.isInited());
    avSetBool("/sim/tilepull/ai-data-update-now", true);
    mgr.update(0.1);
    EXPECT_FALSE(avGetBool("/sim/tilepull/ai-data-update-now", true));
    EXPECT_FALSE(mgr.isInited());
    EXPECT_TRUE(mgr.isDoingInit()) << "a new parse started in the same frame";
    EXPECT_TRUE(AVTrafficManager::heuristicsCachePath("XAAA").exists());
    mgr.joinParseThread();
    mgr.update(0.1);
    ASSERT_TRUE(mgr.isInited());
    EXPECT_EQ(mgr.containers().scheduledAircraft.size(), 2u);
    EXPECT_EQ(mgr.containers().flightCount(), 2u);
}
