/*
 * Checks positioned objects without opening a cache: objects are built directly, with ids chosen
 * by hand, and queried in memory. The early tests turn names into types and types into display
 * text. The filter tests build on that mapping, since a comma-separated spec becomes a list of
 * types, from which come a range, a bit mask and a pass answer that must agree. The last tests
 * cover the static group predicates and the cartesian position that goes with the geodetic one.
 * Where a warning is part of the result, a log capture is set up before the calls.
 */
#include "src/Navaids/positioned.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

using navtest::LogCapture;

TEST(PositionedTypes, NamesMapBothWays)
{
    // Several names may lead to one type, and letter case does not matter: "APT" and "arpt" both
    // give AIRPORT, "Ils" gives ILS.
    const struct {
        const char* name;
        AVPositioned::Type type;
    } accepted[] = {
        {"airport", AVPositioned::AIRPORT}, {"APT", AVPositioned::AIRPORT},    {"arpt", AVPositioned::AIRPORT},
        {"heliport", AVPositioned::HELIPORT}, {"seaport", AVPositioned::SEAPORT}, {"rwy", AVPositioned::RUNWAY},
        {"wpt", AVPositioned::WAYPOINT},    {"fix", AVPositioned::FIX},        {"NDB", AVPositioned::NDB},
        {"vor", AVPositioned::VOR},         {"VOR", AVPositioned::VOR},        {"Ils", AVPositioned::ILS},
        {"loc", AVPositioned::LOCALIZER},   {"gs", AVPositioned::GLIDESLOPE},  {"om", AVPositioned::OUTER_MARKER},
        {"middle-marker", AVPositioned::MIDDLE_MARKER}, {"im", AVPositioned::INNER_MARKER},
        {"dme", AVPositioned::DME},         {"tacan", AVPositioned::TACAN},    {"mobile-tacan", AVPositioned::MOBILE_TACAN},
        {"obstacle", AVPositioned::OBSTACLE}, {"gnd", AVPositioned::GROUND},   {"twr", AVPositioned::TOWER},
        {"atis", AVPositioned::ATIS},       {"awos", AVPositioned::AWOS},      {"departure", AVPositioned::APPROACH_DEPARTURE},
        {"clearance", AVPositioned::CLEARANCE}, {"unicom", AVPositioned::UNICOM}, {"parking", AVPositioned::PARKING_STAND},
        {"taxi-node", AVPositioned::TAXI_NODE}, {"country", AVPositioned::COUNTRY}, {"village", AVPositioned::VILLAGE},
    };
    for (const auto& entry : accepted)
        EXPECT_EQ(AVPositioned::typeFromName(entry.name), entry.type) << entry.name;

    // Raw codes reach values that have no display text. 20 to 22 and 28 lie between named types
    // and still give "unknown", as do -1 and codes from 37 on, one past village. The display text
    // is not always an accepted name: 14 shows as "glideslope", which the lookup in the next test
    // refuses.
    const struct {
        int code;
        const char* display;
    } shown[] = {{0, "unknown"},   {1, "airport"},  {10, "NDB"},          {14, "glideslope"}, {20, "unknown"},
                 {21, "unknown"},  {22, "unknown"}, {27, "approach-departure"}, {28, "unknown"},
                 {31, "parking stand"}, {36, "village"}, {37, "unknown"}, {-1, "unknown"}, {99, "unknown"}};
    for (const auto& entry : shown)
        EXPECT_STREQ(AVPositioned::nameForType(static_cast<AVPositioned::Type>(entry.code)), entry.display) << entry.code;
}

TEST(PositionedTypes, UnmatchedNamesAreLoggedAsGiven)
{
    LogCapture log;
    // The empty name, "any" and "ALL" give INVALID silently, while the two unmatched names after
    // them give INVALID with a warning.
    EXPECT_EQ(AVPositioned::typeFromName(""), AVPositioned::INVALID);
    EXPECT_EQ(AVPositioned::typeFromName("any"), AVPositioned::INVALID);
    EXPECT_EQ(AVPositioned::typeFromName("ALL"), AVPositioned::INVALID);
    // The trailing blank is part of the name: nothing is trimmed before matching, and the warning
    // repeats it.
    EXPECT_EQ(AVPositioned::typeFromName("VOR "), AVPositioned::INVALID);
    EXPECT_EQ(AVPositioned::typeFromName("glideslope"), AVPositioned::INVALID);
    std::vector<std::string> warnings;
    // Other log lines are dropped, so the comparison below fixes the number, order and exact text
    // of the warnings.
    for (const std::string& line : log.take())
        if (line.find("couldn't match") != std::string::npos)
            warnings.push_back(line);
    EXPECT_EQ(warnings, (std::vector<std::string>{"AVPositioned::typeFromName: couldn't match:VOR ",
                                                  "AVPositioned::typeFromName: couldn't match:glideslope"}));
}

TEST(PositionedTypes, FiltersFromSpecs)
{
    const KSGeod here;
    AVPositioned vor(1, AVPositioned::VOR, "V", here), ndb(2, AVPositioned::NDB, "N", here),
        fix(3, AVPositioned::FIX, "F", here), heliport(4, AVPositioned::HELIPORT, "H", here),
        airport(5, AVPositioned::AIRPORT, "A", here), seaport(6, AVPositioned::SEAPORT, "S", here);

    // Types stay in the order written, while the range is sorted: "vor,ndb" lists 11 then 10, with
    // range 10 to 11 and bits 10 and 11 set. In "vor, ndb" the blank belongs to the second name,
    // which then matches nothing and is left out. An empty piece adds nothing. Bits 1 and 3
    // without 2 refuse a heliport although it lies inside the range 1 to 3. "any" or "all" leaves
    // the list empty, the range inverted (37 to 0) and the mask full, so everything passes.
    const struct {
        const char* spec;
        std::vector<AVPositioned::Type> types;
        int min, max;
        uint64_t mask;
        std::vector<AVPositioned*> passes, refuses;
    } cases[] = {
        {"vor,ndb", {AVPositioned::VOR, AVPositioned::NDB}, 10, 11, 3u << 10, {&vor, &ndb}, {&fix}},
        {"vor, ndb", {AVPositioned::VOR}, 11, 11, 1u << 11, {&vor}, {&ndb}},
        {"airport,,seaport", {AVPositioned::AIRPORT, AVPositioned::SEAPORT}, 1, 3, 0b1010, {&airport, &seaport},
         {&heliport}},
        {"any", {}, 37, 0, ~uint64_t(0), {&vor, &fix}, {}},
        {"nonsense,all", {}, 37, 0, ~uint64_t(0), {&vor}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        const AVPositioned::TypeFilter filter{std::string(c.spec)};
        EXPECT_EQ(filter.types(), c.types);
        EXPECT_EQ(filter.minType(), c.min);
        EXPECT_EQ(filter.maxType(), c.max);
        EXPECT_EQ(filter.typeMask(), c.mask);
        EXPECT_TRUE(filter.maskHoldsEveryType());
        for (AVPositioned* p : c.passes)
            EXPECT_TRUE(filter.pass(p)) << p->ident();
        for (AVPositioned* p : c.refuses)
            EXPECT_FALSE(filter.pass(p)) << p->ident();
    }

    // A wholly empty spec throws, unlike an empty piece between two commas.
    EXPECT_THROW(AVPositioned::TypeFilter{std::string()}, ks_format_exception);

    // The mask a search reads follows the types added after construction; a type beyond its
    // bits leaves it telling nothing, and the filter's own answers stand.
    AVPositioned::TypeFilter growing(AVPositioned::FIX);
    // Adding INVALID leaves no trace: the mask expected below has no bit 0.
    growing.addType(AVPositioned::INVALID);
    growing.addType(AVPositioned::VILLAGE);
    // The 64-bit one is needed because VILLAGE is 36, past the width of a 32-bit shift.
    EXPECT_EQ(growing.typeMask(), uint64_t(1) << AVPositioned::FIX | uint64_t(1) << AVPositioned::VILLAGE);
    EXPECT_TRUE(growing.maskHoldsEveryType());
    // The mask has bits 0 to 63, so 70 has no place in it. A caller must ask maskHoldsEveryType()
    // before relying on the mask to rule a type out.
    growing.addType(static_cast<AVPositioned::Type>(70));
    EXPECT_FALSE(growing.maskHoldsEveryType());
    EXPECT_TRUE(growing.pass(&fix));
    EXPECT_FALSE(growing.pass(&vor));

    LogCapture log;
    // INVALID alone leaves the filter with no types, and its minimum stays at TYPE_COUNT.
    // checkFilter refuses it and logs the warning looked for below.
    const AVPositioned::TypeFilter none(AVPositioned::INVALID);
    EXPECT_EQ(none.minType(), AVPositioned::TYPE_COUNT);
    EXPECT_FALSE(checkFilter(&none));
    const AVPositioned::TypeFilter some(std::vector<AVPositioned::Type>{AVPositioned::DME, AVPositioned::VOR});
    EXPECT_TRUE(checkFilter(&some));
    EXPECT_TRUE(log.saw("invalid positioned filter specified"));

    // A filter derived from the type filter answers by its own range, not by its base's types
    // (the plain type filter's range is read without the calls through its table).
    struct Ranged : AVPositioned::TypeFilter {
        // The base gets one type and the overrides report an unrelated range, so the two can
        // disagree.
        Ranged(AVPositioned::Type type, AVPositioned::Type low, AVPositioned::Type high)
            : TypeFilter(type), low(low), high(high)
        {
        }
        AVPositioned::Type minType() const override { return low; }
        AVPositioned::Type maxType() const override { return high; }
        AVPositioned::Type low, high;
    };
    // The range decides: one whose low end lies above its high end is refused, and equal ends are
    // a valid range of one type.
    const struct {
        Ranged filter;
        bool valid;
    } derived[] = {
        {{AVPositioned::VOR, AVPositioned::NDB, AVPositioned::FIX}, false}, // its types span, its range does not
        {{AVPositioned::INVALID, AVPositioned::FIX, AVPositioned::FIX}, true}, // the other way round
        {{AVPositioned::VOR, AVPositioned::VOR, AVPositioned::VOR}, true},
    };
    for (const auto& c : derived)
        EXPECT_EQ(checkFilter(&c.filter), c.valid) << c.filter.minType() << " " << c.filter.maxType();
}

TEST(PositionedTypes, GroupPredicates)
{
    const KSGeod here;
    // The rows include near misses: a HELIPAD is not a runway, an OUTER_MARKER is not a navaid,
    // and TACAN counts as a navaid where MOBILE_TACAN does not.
    const struct {
        AVPositioned::Type type;
        bool airport, navaid, runway;
    } cases[] = {
        {AVPositioned::AIRPORT, true, false, false},      {AVPositioned::SEAPORT, true, false, false},
        {AVPositioned::RUNWAY, false, false, true},       {AVPositioned::HELIPAD, false, false, false},
        {AVPositioned::NDB, false, true, false},          {AVPositioned::GLIDESLOPE, false, true, false},
        {AVPositioned::OUTER_MARKER, false, false, false}, {AVPositioned::DME, false, true, false},
        {AVPositioned::TACAN, false, true, false},        {AVPositioned::MOBILE_TACAN, false, false, false},
    };
    for (const auto& c : cases) {
        const AVPositioned p(1, c.type, "X", here);
        EXPECT_EQ(AVPositioned::isAirportType(&p), c.airport) << c.type;
        EXPECT_EQ(AVPositioned::isNavaidType(&p), c.navaid) << c.type;
        EXPECT_EQ(AVPositioned::isRunwayType(&p), c.runway) << c.type;
    }
    // Null belongs to no group, so the predicates must test the pointer before reading a type.
    EXPECT_FALSE(AVPositioned::isAirportType(nullptr));
    EXPECT_FALSE(AVPositioned::isNavaidType(nullptr));
    EXPECT_FALSE(AVPositioned::isRunwayType(nullptr));
}

// Reference values: GeographicLib's CartConvert (echo "LAT LON 0" | CartConvert -p 6).
TEST(PositionedPosition, CartesianAsCartConvertGivesIt)
{
    const struct {
        double lat, lon, elev;
        double x, y, z;
    } cases[] = {
        {0, 0, 0, 6378137.0, 0.0, 0.0},
        {90, 0, 0, 0.0, 0.0, 6356752.314245},
        {45, 45, 0, 3194419.145061, 3194419.145061, 4487348.408866},
        {-33.9, 151.2, 58, -4643988.213445, 2553054.125070, -3537277.697122},
    };
    for (const auto& c : cases) {
        // fromDegM takes longitude first, while the table lists latitude first.
        AVPositioned p(7, AVPositioned::FIX, "P", KSGeod::fromDegM(c.lon, c.lat, c.elev));
        // Lengths are in metres, so the tolerance is one millimetre.
        EXPECT_NEAR(p.cart().x(), c.x, 1e-3) << c.lat << " " << c.lon;
        EXPECT_NEAR(p.cart().y(), c.y, 1e-3) << c.lat << " " << c.lon;
        EXPECT_NEAR(p.cart().z(), c.z, 1e-3) << c.lat << " " << c.lon;
    }

    AVPositioned moved(8, AVPositioned::FIX, "M", KSGeod());
    // The cartesian position must follow the new geodetic one; the value expected is that of the
    // 45/45 row above.
    moved.setPosition(KSGeod::fromDeg(45, 45));
    EXPECT_NEAR(moved.cart().x(), 3194419.145061, 1e-3);
    moved.clearPosition();
    // Clearing leaves a zero cartesian vector, the earth's centre, which no surface position
    // gives.
    EXPECT_EQ(moved.cart().length(), 0.0);
    // This is 999 degrees in radians, outside the range of real longitudes and latitudes, so a
    // cleared position cannot be mistaken for 0/0.
    EXPECT_DOUBLE_EQ(moved.geod().getLongitudeRad(), 17.43583922742335);
    EXPECT_DOUBLE_EQ(moved.geod().getLatitudeRad(), 17.43583922742335);
    EXPECT_FALSE(AVPositioned::loadById<AVPositioned>(1)); // no cache: nothing to load
}
