/*
 * Runs the traffic parser on its own thread over a large generated tree, cancels it at a known
 * file and then parses the same tree to the end. The observer and a condition variable bring both
 * threads to the same point, so the expected counts are exact and do not depend on timing.
 */
#include "src/Traffic/traffic_files.hpp"
#include "src/Traffic/tests/traffic_fixture.hpp"

#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

constexpr int kFiles = 10000;

class ParseThread : public traffictest::TrafficTest
{
protected:
    void SetUp() override
    {
        TrafficTest::SetUp();
        dirs = {tmp->path() / "AI" / "Traffic"};
        avtest::writeFile(tmp->path() / "AI" / "Aircraft" / "m.xml", "<PropertyList/>");
        settings.aiFolders = {tmp->path() / "AI"};
        settings.clock = AVTrafficClock::at(traffictest::kWednesdayNoon);
        // 10,000 files in 100 folders, one aircraft and one flight each.
        for (int i = 0; i < kFiles; ++i) {
            const std::string n = std::to_string(i);
            // File 1234 becomes F12/t1234.xml with registration R1234, so no two files describe
            // the same aircraft.
            avtest::writeFile(dirs[0] / ("F" + std::to_string(i / 100)) / ("t" + n + ".xml"),
                              "<t><aircraft><model>Aircraft/m.xml</model><registration>R" + n +
                                  "</registration><flight><callsign>C" + n +
                                  "</callsign><departure><port>CYVR</port><time>10:00:00</time></departure>"
                                  "<arrival><port>CYYJ</port><time>10:30:00</time></arrival><repeat>24Hr</repeat>"
                                  "</flight></aircraft></t>");
        }
    }
    PathList dirs;
    AVTrafficParseSettings settings;
};

} // namespace

// Cancelled while it reads its 100th file, the thread stops after that file and never
// reports finished; a new parse reads everything once.
TEST_F(ParseThread, CancelStopsAfterTheCurrentFile)
{
    // Declared outside the block so that the results outlive the cancelled parser.
    AVTrafficContainers got;
    {
        ScheduleParseThread parser(got, settings);
        parser.setTrafficDirs(dirs);
        std::mutex m;
        std::condition_variable cv;
        bool reached = false;
        parser.setFileObserver([&](int files) {
            if (files != 100)
                return;
            {
                // The lock ends before waitForCancel(). Held any longer, it would keep the test
                // thread from waking and calling cancel(), and both would wait forever.
                std::lock_guard<std::mutex> lock(m);
                reached = true;
            }
            cv.notify_all();
            // Holds the parser at file 100; otherwise it could read more files before the cancel
            // arrives.
            parser.waitForCancel();
        });
        ASSERT_TRUE(parser.start());
        {
            std::unique_lock<std::mutex> lock(m);
            // The predicate also covers a notification sent before this wait began.
            cv.wait(lock, [&] { return reached; });
        }
        parser.cancel();
        parser.join();
        EXPECT_FALSE(parser.isFinished());
        EXPECT_EQ(parser.filesRead(), 100);
    }
    EXPECT_EQ(got.scheduledAircraft.size(), 100u);

    AVTrafficContainers all;
    ScheduleParseThread parser(all, settings);
    parser.setTrafficDirs(dirs);
    ASSERT_TRUE(parser.start());
    parser.join();
    EXPECT_TRUE(parser.isFinished());
    EXPECT_EQ(all.scheduledAircraft.size(), size_t(kFiles));
    EXPECT_EQ(all.flightCount(), size_t(kFiles));
    // Counts the keys of the pool, not the flights: flights without a key must not share one list.
    EXPECT_EQ(all.flights.size(), size_t(kFiles)) << "each file's keyless flight goes with its own aircraft";
}
