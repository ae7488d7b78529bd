/*
 * Small XML files written by the tests drive the reading and lookup rules of the performance
 * database, and a record with its default limits drives the step functions over one or two
 * seconds. The fixture wraps the given entries in the file's outer elements and reads them into a
 * fresh database, so a test states just its entries. Lookups return plain pointers into that
 * database, so it must outlive the comparisons. The last test runs init and shutdown on the
 * shipped data instead.
 */
#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/Main/tests/test_support.hpp"

using avtest::LogCapture;
using avtest::writeFile;

namespace {

class PerformanceDBTest : public avtest::GlobalsTest
{
protected:
    // A database read from a file of these entries.
    std::unique_ptr<PerformanceDB> read(const std::string& entries)
    {
        const KSPath file = root / "performancedb.xml";
        writeFile(file, "<PropertyList><performancedb>" + entries + "</performancedb></PropertyList>");
        auto db = std::make_unique<PerformanceDB>();
        // Reading by path leaves the data root out of it. The caller owns the database, and the
        // records it hands out die with it.
        db->readFile(file);
        return db;
    }
    static bool logged(const std::vector<avtest::LoggedMessage>& log, const std::string& text)
    {
        return LogCapture::contains(log, text);
    }
};

} // namespace

// Which record a type and class find: the type, its first matching alias, the class, the
// default record.
TEST_F(PerformanceDBTest, LookUpAndFileRules)
{
    // The capture must exist before the read, since the messages checked below are logged while
    // the file is parsed.
    LogCapture log(KS_WARN);
    // The order of entries matters. The base "light" stands before "light-float", and the prefix
    // C17 before the shorter C1, so C172 reaches "light" first. The empty match comes last because
    // it begins every type name and would hide any alias after it.
    auto db = read(R"(
        <aircraft><type>jet_transport</type></aircraft>
        <aircraft><type>light</type><climb-rate-fpm>770</climb-rate-fpm><climbrate-fpm>1</climbrate-fpm>
          <geometry><wing><span-ft>36</span-ft></wing><weight-lbs>2300</weight-lbs></geometry></aircraft>
        <aircraft><type>light-float</type><base>light</base><cruise-speed-kts>90</cruise-speed-kts></aircraft>
        <aircraft><base>nosuch</base><type>orphan</type><cruise-speed-kts>999</cruise-speed-kts></aircraft>
        <aircraft><cruise-speed-kts>480</cruise-speed-kts></aircraft>
        <aircraft><cruise-speed-kts>490</cruise-speed-kts></aircraft>
        <alias><alias>light</alias><match>C17</match><match>PA28</match></alias>
        <alias><alias>missing</alias><match>C1</match></alias>
        <alias><match>X</match></alias>
        <zeppelin/>
        <alias><alias>heavy_jet</alias><match></match></alias>
    )");
    const auto log1 = log.take();
    EXPECT_TRUE(logged(log1, "unknown base type nosuch")) << "the bad entry is reported";
    EXPECT_TRUE(logged(log1, "performance DB alias entry with no <alias> definition"));
    EXPECT_TRUE(logged(log1, "unrecognized performance DB entry:zeppelin"));

    const PerformanceRecord* light = db->findRecord("light", "");
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->climbRate(), 770) << "climb-rate-fpm wins over climbrate-fpm";
    const PerformanceRecord* derived = db->findRecord("light-float", "");
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived->wingSpan(), 36);
    EXPECT_EQ(derived->weight(), 2300);
    EXPECT_EQ(derived->climbRate(), 770);
    EXPECT_EQ(derived->cruiseSpeed(), 90);
    // With no record of its own, "orphan" falls through to the empty prefix and gets the 490 of
    // "heavy_jet".
    EXPECT_NE(db->findRecord("orphan", "")->cruiseSpeed(), 999) << "an entry with an unknown base is skipped";
    EXPECT_EQ(db->findRecord("heavy_jet", "")->cruiseSpeed(), 490) << "no type is heavy_jet; the later one wins";

    struct Case {
        const char* type;
        const char* cls;
        const PerformanceRecord* expected;
    };
    // Records are compared by address, so equal values in another record would not pass. B738
    // shows that an alias goes before the class: "jet_transport" has a record, yet "heavy_jet" is
    // found.
    const Case cases[] = {
        {"C172", "", light},                                   // alias
        {"C150", "light-float", derived},                      // first alias "missing": the class decides
        {"B738", "jet_transport", db->findRecord("heavy_jet", "")},  // the empty match matches all
        {"", "", db->findRecord("heavy_jet", "")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db->findRecord(c.type, c.cls), c.expected) << c.type << "/" << c.cls;
    EXPECT_EQ(db->matchAlias("C150"), "missing");
    EXPECT_TRUE(db->hasRecordForType("PA28-181"));
    // Matching stops at the first prefix: C150 meets C1 and gets "missing", which has no record,
    // although the empty prefix further down would lead to one.
    EXPECT_FALSE(db->hasRecordForType("C150"));
}

// Without a default record nothing matches; an unreadable file is reported.
TEST_F(PerformanceDBTest, WithoutADefaultRecordNothingIsFound)
{
    LogCapture log(KS_WARN);
    auto db = read("<aircraft><type>light</type></aircraft>");
    EXPECT_EQ(db->defaultRecord(), nullptr);
    // The class is tried as a record name too, but this file has no "jet_transport", so every
    // fallback fails.
    EXPECT_EQ(db->findRecord("B738", "jet_transport"), nullptr);
    PerformanceDB broken;
    writeFile(root / "broken.xml", "<PropertyList><performancedb>");
    broken.readFile(root / "broken.xml");
    EXPECT_TRUE(logged(log.take(), "Error reading AI aircraft performance database: "));
}

// The steps toward targets within the record's limits.
TEST_F(PerformanceDBTest, StepsTowardTheTargets)
{
    PerformanceRecord r;  // the defaults
    AVAIAircraft a;
    a.setSpeed(100);
    struct SpeedCase {
        bool ground, brakes;
        double target, expected;
    };
    // From 100 kt in one second: +4 accelerating, -2 slowing in the air, -6 with full brakes, -3.2
    // (2.0 * 1.6) on the ground without them. A target of 101 is nearer than one step and is met
    // exactly, not overshot.
    for (const SpeedCase& c : {SpeedCase{false, false, 200, 104}, SpeedCase{false, false, 0, 98},
                               SpeedCase{true, true, 0, 94}, SpeedCase{true, false, 0, 96.8},
                               SpeedCase{false, false, 101, 101}}) {
        a.setOnGround(c.ground);
        EXPECT_NEAR(r.stepSpeed(a, c.target, 1.0, c.brakes), c.expected, 1e-9) << c.target << " " << c.ground;
    }
    a.setOnGround(false);
    EXPECT_NEAR(r.groundDeceleration(), 3.2, 1e-12);

    a.setRoll(-29);
    // A full step of 9 degrees would reach -38; the target of -45 is first cut to -30, and the
    // bank stops there.
    EXPECT_NEAR(r.stepBankAngle(a, -45, 1.0), -30, 1e-12) << "held within the maximum bank";
    a.setRoll(10);
    EXPECT_EQ(r.stepBankAngle(a, 10.2, 1.0), 10) << "within 0.2 degrees nothing changes";
    EXPECT_NEAR(r.stepBankAngle(a, 25, 1.0), 19, 1e-12) << "9 degrees per second";

    a.setPitch(0);
    EXPECT_NEAR(r.stepPitch(a, 10, 1.0), 5, 1e-12);
    EXPECT_NEAR(r.stepPitch(a, -10, 1.0), -1, 1e-12);
    a.setVerticalSpeedFPS(0);
    // The steps are a third of the default climb rate of 3000 and descent rate of 1500.
    EXPECT_NEAR(r.stepVerticalSpeed(a, 3000, 1.0), 1000, 1e-9);
    EXPECT_NEAR(r.stepVerticalSpeed(a, -3000, 1.0), -500, 1e-9);
    a.setAltitude(1000);
    a.setVerticalSpeedFPS(10);
    // 1000 ft plus 10 ft/s for 2 s; the target of 0 does not pull the altitude down.
    EXPECT_NEAR(r.stepAltitude(a, 0, 2.0), 1020, 1e-9);
    a.setOnGround(true);
    EXPECT_EQ(r.stepAltitude(a, 0, 2.0), 0);
}

// The shipped file has the default record, the light aircraft's and the three airliners',
// which the schedules' type designators reach through their aliases.
TEST_F(PerformanceDBTest, ShippedDatabase)
{
    globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    PerformanceDB db;
    db.init();
    ASSERT_NE(db.defaultRecord(), nullptr);
    EXPECT_EQ(db.defaultRecord()->cruiseSpeed(), 430);
    EXPECT_EQ(db.findRecord("petrel", "")->climbRate(), 770);
    // C172 is expected to have the same cruise speed and span as a record with untouched defaults.
    struct Case {
        const char* type;
        double cruise, spanFt;
    } cases[] = {{"DH8D", 360, 93.2}, {"AT76", 360, 93.2}, {"B738", 450, 117.5}, {"A320", 450, 117.5},
                 {"B77W", 490, 212.6}, {"A333", 490, 212.6}, {"C172", 430, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const PerformanceRecord* r = db.findRecord(c.type, "");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->cruiseSpeed(), c.cruise);
        EXPECT_EQ(r->wingSpan(), c.spanFt);
        EXPECT_LT(r->rotateSpeed(), r->takeoffSpeed());
        EXPECT_LT(r->touchdownSpeed(), r->approachSpeed());
    }
    db.shutdown();
    // Shutdown drops the records, so pointers found earlier must not be used from here on.
    EXPECT_EQ(db.defaultRecord(), nullptr);
}
