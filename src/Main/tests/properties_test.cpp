// The properties subsystem: time texts and fields, the writable GMT, position texts,
// magnetic heading and track, log settings and the freeze flag.

#include "src/Main/properties.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/saved_flight.hpp"
#include "src/Main/standins.hpp"
#include "test_support.hpp"

#include "keelson/scene/model/particles_manager.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <sstream>

namespace {

using avtest::LogCapture;

// Drives the properties subsystem through the property tree: a test prepares the clock or some
// nodes, binds the subsystem, then writes nodes and reads back what it answers. Texts are read
// straight after a write, while clock fields and magnetic angles are read after update(). The
// fixture owns the subsystem and unbinds it before the global state is torn down. It also puts
// back the log levels, because the log stream is shared by the whole process.
class PropertiesTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        classes = ksLogStream().getLogClasses();
        priority = ksLogStream().getLogPriority();
    }
    void TearDown() override
    {
        // Empty when a test never bound or has already released the subsystem. Unbinding has to
        // come before the base class tears down the globals, while the tied nodes can still be
        // reached.
        if (subsystem) {
            subsystem->unbind();
            subsystem.reset();
        }
        ksLogStream().setLogLevels(classes, priority);
        GlobalsTest::TearDown();
    }

    // The simulated clock at 2041-07-09 13:05:00 UTC.
    void setClock()
    {
        // The year counts from 1900 and the month from 0, so 141 and 6 mean July 2041. That is
        // past January 2038, so the seconds do not fit a signed 32-bit number.
        const time_t t = ksTimeGetGMT(141, 6, 9, 13, 5, 0);
        auto time = std::make_unique<KSTime>(KSGeod(), "", t);
        time->update(KSGeod(), t, 0);
        globals->setTimeOfDay(std::move(time));
    }

    void bind()
    {
        subsystem = new AVProperties();
        subsystem->bind();
    }

    KSSharedPtr<AVProperties> subsystem;
    uint32_t classes = 0;
    int32_t priority = 0;
};

TEST_F(PropertiesTest, TimeTextsAndFields)
{
    setClock();
    bind();
    EXPECT_EQ(avGetString("/sim/time/gmt"), "2041-07-09T13:05:00");
    EXPECT_EQ(avGetString("/sim/time/gmt-string"), "13:05:00");
    EXPECT_TRUE(avGetNode("/sim/time/gmt")->getAttribute(KSPropertyNode::ARCHIVE));
    subsystem->update(0.1);
    // 13 * 3600 + 5 * 60 = 47100.
    EXPECT_EQ(avGetInt("/sim/time/utc/day-seconds"), 47100);
    EXPECT_EQ(avGetInt("/sim/time/utc/year"), 2041);
    EXPECT_EQ(avGetInt("/sim/time/utc/month"), 7);
    EXPECT_EQ(avGetInt("/sim/time/utc/day"), 9);
    EXPECT_EQ(avGetInt("/sim/time/utc/weekday"), 2);  // a Tuesday
    // Comes from the machine's own clock, so just a lower bound can be checked.
    EXPECT_GE(avGetInt("/sim/time/real/year"), 2000);

    globals->addElapsedSimSeconds(12.5);
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/time/elapsed-sec"), 12.5);
    EXPECT_FALSE(avSetDouble("/sim/time/elapsed-sec", 1.0));
    EXPECT_FALSE(avSetString("/sim/time/gmt-string", "00:00:00"));
}

TEST_F(PropertiesTest, WritingTheGmtMovesTheClockThroughTheWarp)
{
    setClock();
    bind();
    EXPECT_TRUE(avSetString("/sim/time/gmt", "2041-07-09T14:05:00"));
    // One hour later than the clock gives a warp of 3600 seconds; the clock object itself is not
    // replaced.
    EXPECT_EQ(globals->getWarp(), 3600);

    LogCapture log(KS_WARN);
    // A date without a time is reported, and the warp from the first write stays.
    avSetString("/sim/time/gmt", "2041-07-09");
    EXPECT_TRUE(LogCapture::contains(log.take(), "not in YYYY-MM-DDTHH:MM:SS format; skipped"));
    EXPECT_EQ(globals->getWarp(), 3600);
}

TEST_F(PropertiesTest, WithoutATimeOfDayTheTextsAreEmptyAndWritesIgnored)
{
    bind();
    EXPECT_EQ(avGetString("/sim/time/gmt"), "");
    avSetString("/sim/time/gmt", "2041-07-09T14:05:00");
    EXPECT_EQ(globals->getWarp(), 0);
    // No clock would give hour 99, so finding it after update() shows that the fields are left
    // alone when there is no time of day.
    avSetInt("/sim/time/utc/hour", 99);
    subsystem->update(0.1);
    EXPECT_EQ(avGetInt("/sim/time/utc/hour"), 99);
}

TEST_F(PropertiesTest, MagneticHeadingAndTrack)
{
    bind();
    // Magnetic is true minus variation, brought into the range from 0 up to but not including 360.
    // In the first row 10 - 20 = -10 becomes 350; in the last, 359.5 + 0.5 = 360 becomes 0 and -30
    // + 0.5 = -29.5 becomes 330.5.
    struct {
        double heading, track, variation, magHeading, magTrack;
    } cases[] = {
        {10, 10, 20, 350, 350},
        {20, 370, 20, 0, 350},
        {0, 370, 0, 0, 10},
        {359.5, -30, -0.5, 0, 330.5},
    };
    for (const auto& c : cases) {
        avSetDouble("/orientation/heading-deg", c.heading);
        avSetDouble("/orientation/track-deg", c.track);
        avSetDouble("/environment/magnetic-variation-deg", c.variation);
        subsystem->update(0.0);
        EXPECT_DOUBLE_EQ(avGetDouble("/orientation/heading-magnetic-deg"), c.magHeading) << c.heading;
        EXPECT_DOUBLE_EQ(avGetDouble("/orientation/track-magnetic-deg"), c.magTrack) << c.track;
    }
}

TEST_F(PropertiesTest, PositionTexts)
{
    bind();
    avSetDouble("/position/latitude-deg", -33.5);
    avSetDouble("/position/longitude-deg", 151.25);
    EXPECT_EQ(avGetString("/position/latitude-string"), "33.500000S");
    EXPECT_EQ(avGetString("/position/longitude-string"), "151.250000E");
    // The format is looked up when the text is read: the next read already has a sign instead of a
    // hemisphere letter, with no update() between.
    avSetInt("/sim/lon-lat-format", 3);
    EXPECT_EQ(avGetString("/position/latitude-string"), "-33.500000");
    EXPECT_FALSE(avSetString("/position/latitude-string", "0"));
}

TEST_F(PropertiesTest, LogSettingsAndFreeze)
{
    // Set before bind(), which has to take over a value already in the tree. The comma list comes
    // back joined by "|".
    avSetString("/sim/logging/classes", "ai,gui");
    bind();
    EXPECT_EQ(avGetString("/sim/logging/classes"), "ai|gui");
    avSetString("/sim/logging/priority", "debug");
    EXPECT_EQ(ksLogStream().getLogPriority(), KS_DEBUG);
    EXPECT_EQ(avGetString("/sim/logging/priority"), "debug");

    EXPECT_TRUE(avSetBool("/sim/freeze/master", true));
    EXPECT_TRUE(avGetBool("/sim/freeze/master"));
    EXPECT_TRUE(keelson::ParticlesGlobalManager::instance()->isFrozen());
    // The particle manager is a singleton that outlives the test, so it must be left unfrozen for
    // the tests that follow.
    avSetBool("/sim/freeze/master", false);
    EXPECT_FALSE(keelson::ParticlesGlobalManager::instance()->isFrozen());
}

TEST_F(PropertiesTest, UnbindUntiesEverything)
{
    setClock();
    bind();
    subsystem->unbind();
    EXPECT_FALSE(avGetNode("/sim/time/gmt")->isTied());
    EXPECT_EQ(avGetString("/sim/time/gmt"), "2041-07-09T13:05:00");  // the last value stays
    // With the pointer empty, TearDown() does not unbind a second time.
    subsystem.reset();
}

TEST_F(PropertiesTest, SavedFlightRecordsAndRestoresTheTimeOfDay)
{
    setClock();
    bind();
    std::ostringstream out;
    ASSERT_TRUE(avSaveFlight(out));
    EXPECT_NE(out.str().find("2041-07-09T13:05:00"), std::string::npos);

    std::string text = out.str();
    // Both times have eight characters. If the saved text lacked the time, find() would give npos
    // and replace() would throw, failing the test here.
    text.replace(text.find("13:05:00"), 8, "15:35:00");
    std::istringstream in(text);
    ASSERT_TRUE(avLoadFlight(in));
    // From 13:05 to 15:35 is two and a half hours, 9000 seconds. Loading thus writes through the
    // tied node, which stays tied, and reaches the clock as a direct write would.
    EXPECT_EQ(globals->getWarp(), 2 * 3600 + 30 * 60);
    EXPECT_TRUE(avGetNode("/sim/time/gmt")->isTied());
}

TEST_F(PropertiesTest, RegisteredAsPropertiesInTheGeneralGroup)
{
    EXPECT_EQ(KSSubsystemMgr::defaultGroupFor("properties"), KSSubsystemMgr::GENERAL);
    KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("properties");
    // A failed create() gives a null pointer, and the cast of null is null, so this covers both an
    // unknown name and a wrong class.
    EXPECT_NE(dynamic_cast<AVProperties*>(made.get()), nullptr);
}

} // namespace
