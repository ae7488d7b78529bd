/*
 * Checks waypoints both as objects and as property nodes. Most tests save a waypoint into a fresh
 * node, or fill a node by hand, and pass it to Waypt::createFromProperties, which picks the kind
 * from the type key and gives back null with a logged reason when the node cannot be read. The
 * first tests need no navigation data. Those on WayptKinds do, because navaid, runway and vectors
 * nodes name records that the reader has to look up again, so SetUp adds those records before each
 * test.
 */
#include "src/Navaids/route/waypt.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Navaids/route/tests/route_fixture.hpp"

#include "src/Airports/runways.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <sstream>

using namespace aerovane;
using navtest::LogCapture;

namespace {

// The returned reference owns the node. Callers keep it in a local for as long as they hand out
// get(), since the raw pointer does not keep the node alive.
KSSharedPtr<KSPropertyNode> node() { return KSSharedPtr<KSPropertyNode>(new KSPropertyNode); }

// The names of a node's children, in order.
std::string keysOf(const KSPropertyNode* n)
{
    // Joined by single spaces, so one comparison shows a wrong order as well as a missing or extra
    // key. A node without children gives an empty string.
    std::string keys;
    for (int i = 0; i < n->nChildren(); ++i)
        keys += (i ? " " : "") + std::string(n->getChild(i)->getName());
    return keys;
}

// Saves into a new node and reads it back with no owner. The result is null when the reader
// refuses the node, so callers assert it before use.
WayptRef roundTrip(const WayptRef& w)
{
    auto n = node();
    w->saveAsNode(n.get());
    return Waypt::createFromProperties(nullptr, n.get());
}

} // namespace

TEST(Waypt, RestrictionTextsBothWays)
{
    // Reading ignores case and takes an empty text as none; writing gives lower case, as "below"
    // shows further down.
    const struct {
        const char* text;
        RouteRestriction kind;
    } cases[] = {{"at", RouteRestriction::at},       {"AT", RouteRestriction::at},
                 {"Above", RouteRestriction::above}, {"below", RouteRestriction::below},
                 {"none", RouteRestriction::none},   {"", RouteRestriction::none},
                 {"MACH", RouteRestriction::mach}};
    for (const auto& c : cases)
        EXPECT_EQ(restrictFromString(c.text), c.kind) << c.text;
    // Unknown text throws here. When the same happens while a node is read, createFromProperties
    // turns it into a null result and a log message, as NodesThatCannotBeReadAreLeftOut shows.
    EXPECT_THROW(restrictFromString("between"), ks_io_exception);
    EXPECT_EQ(restrictToString(RouteRestriction::below), "below");
    // These kinds have no text form, so asking for one throws instead of giving a word that would
    // read back as another kind.
    for (RouteRestriction k : {RouteRestriction::delete_, RouteRestriction::computed, RouteRestriction::computedMach})
        EXPECT_THROW(restrictToString(k), ks_exception);
    EXPECT_TRUE(isMachRestrict(RouteRestriction::mach));
    EXPECT_TRUE(isMachRestrict(RouteRestriction::computedMach));
    EXPECT_FALSE(isMachRestrict(RouteRestriction::at));
}

TEST(Waypt, FlagsAndMatching)
{
    BasicWaypt w(KSGeod::fromDeg(-3.5, 50.25), "HERE", nullptr);
    // A flag value of zero names no bit, and setting it is refused with a range exception instead
    // of passing as a call that does nothing.
    EXPECT_THROW(w.setFlag(0), ks_range_exception);
    w.setFlag(WayptFlag::overflight | WayptFlag::miss);
    w.setFlag(WayptFlag::overflight, false);
    EXPECT_FALSE(w.flag(WayptFlag::overflight));
    EXPECT_TRUE(w.flag(WayptFlag::miss));
    // Comparing the whole word shows that clearing overflight left miss alone, and that a plain
    // waypoint starts with no other bit set.
    EXPECT_EQ(w.flags(), uint16_t(WayptFlag::miss));

    // The two points lie just either side of the 100 m match distance, at 99.9 m and 100.001 m on
    // the same course.
    const KSGeod near = KSGeodesy::direct(w.position(), 30.0, 99.9);
    const KSGeod far = KSGeodesy::direct(w.position(), 30.0, 100.001);
    EXPECT_TRUE(w.matches(near));
    EXPECT_FALSE(w.matches(far));
    // Matching another waypoint needs the ident as well as the position: both of these stand at
    // the near point, and only the one named HERE matches.
    BasicWaypt same(near, "HERE", nullptr), other(near, "THERE", nullptr);
    EXPECT_TRUE(w.matches(&same));
    EXPECT_FALSE(w.matches(&other));
}

// Matching a position agrees with the geodesic distance under the match distance (100 m)
// wherever the two lie: along a meridian at the equator, where a degree of latitude is
// shortest, and at other latitudes, across the pole, along a parallel, just under and just
// over the distance; a position the geodesy cannot measure fails as the distance does.
TEST(Waypt, MatchingAPositionIsTheGeodesicDistanceUnderTheMatchDistance)
{
    // What matching a position should answer: the geodesic test, or a throw where it throws.
    enum Answer { no, yes, throws };
    // The reference answer, with the 100 m written out here so that a change of the match distance
    // in the code shows as a failure. A throw counts as an answer too, so the two lambdas can be
    // compared in every case.
    auto byDistance = [](const KSGeod& a, const KSGeod& b) {
        try {
            return KSGeodesy::distanceM(a, b) < 100.0 ? yes : no;
        } catch (const ks_exception&) {
            return throws;
        }
    };
    auto byMatch = [](const Waypt& w, const KSGeod& p) {
        try {
            return w.matches(p) ? yes : no;
        } catch (const ks_exception&) {
            return throws;
        }
    };
    const struct {
        // The origins put the awkward places within reach of a 100 m step. 179.9995 is about 56 m
        // from the antimeridian at the equator, 89.9995 about 56 m from the north pole and
        // -89.9999 about 11 m from the south pole, so some steps cross them.
        double lat, lon;
    } origins[] = {{0.0, 0.0}, {-0.0, 179.9995}, {45.0, 7.0}, {-60.0, -120.0}, {89.9995, 10.0}, {-89.9999, 0.0}};
    const double courses[] = {0.0, 180.0, 90.0, 10.0, 350.0, 135.0};
    // A degree of latitude grows from about 110.57 km at the equator to 111.69 km at the poles,
    // roughly 1 percent. A test in degrees with one fixed scale could therefore be wrong by up to
    // about a metre at 100 m, which is why the steps are closest between 99 and 101.
    const double distances[] = {0.0, 50.0, 99.0, 99.5, 99.9, 99.99, 100.01, 100.1, 100.6, 101.0, 110.0, 1000.0};
    int matched = 0, apart = 0;
    for (const auto& o : origins) {
        const BasicWaypt w(KSGeod::fromDeg(o.lon, o.lat), "HERE", nullptr);
        for (double course : courses) {
            for (double d : distances) {
                const KSGeod p = KSGeodesy::direct(w.position(), course, d);
                const Answer expected = byDistance(w.position(), p);
                EXPECT_EQ(byMatch(w, p), expected) << o.lat << " " << o.lon << " course " << course << " " << d << " m";
                matched += expected == yes;
                apart += expected == no;
            }
        }
    }
    // Guards against a loop that passes without testing much, for instance if both sides threw
    // everywhere. Six origins, six courses and six distances on each side of 100 m give 216 cases
    // of each answer when every point measures as it was placed.
    EXPECT_GT(matched, 100);
    EXPECT_GT(apart, 100);

    const BasicWaypt w(KSGeod::fromDeg(0.0, 0.0), "HERE", nullptr);
    const double nan = std::nan(""), inf = HUGE_VAL;
    // NaN and infinity in each coordinate, then latitudes beyond the poles. No fixed answer is
    // written down: matching must do what the distance does. Comparisons with NaN are false, so a
    // shortcut built on comparing coordinates has to keep these cases in step.
    const KSGeod unmeasurable[] = {KSGeod::fromDeg(nan, 1.0), KSGeod::fromDeg(1.0, nan), KSGeod::fromDeg(inf, 1.0),
                                   KSGeod::fromDeg(1.0, inf), KSGeod::fromDeg(0.0, 100.0), KSGeod::fromDeg(0.0, -95.0)};
    for (const KSGeod& p : unmeasurable)
        EXPECT_EQ(byMatch(w, p), byDistance(w.position(), p)) << p.getLatitudeDeg() << " " << p.getLongitudeDeg();
}

// The common keys stand in their order; bits that are not stored (hidden, dynamic, the
// procedure marks) do not come back; restrictions keep their values and kinds.
TEST(Waypt, CommonKeysInOrderAndBitsThatAreNotStored)
{
    WayptRef w(new BasicWaypt(KSGeod::fromDeg(8.5, 47.25), "PT1", nullptr));
    // Eleven flags go in and six come back, the ones that have a key of their own in the list
    // below. Airway is left unset, and no airway key is written for it.
    w->setFlag(WayptFlag::overflight | WayptFlag::departure | WayptFlag::arrival | WayptFlag::approach
               | WayptFlag::miss | WayptFlag::generated | WayptFlag::hidden | WayptFlag::dynamic
               | WayptFlag::approachStart | WayptFlag::transitionStart | WayptFlag::pseudo);
    w->setAltitude(12000, RouteRestriction::below);
    // The restriction kind carries the unit of the speed: with mach the stored 0.78 is a Mach
    // number and is read back through speedMach, not speedKts.
    w->setSpeed(0.78, RouteRestriction::mach);
    auto n = node();
    w->saveAsNode(n.get());
    // The common keys come first and those of the kind, here ident, lon and lat, follow.
    // Reordering the writes in saveAsNode fails this check even when every value survives.
    EXPECT_EQ(keysOf(n.get()), "type overflight departure arrival approach miss generated alt-restrict altitude-ft "
                               "speed-restrict speed ident lon lat");
    WayptRef back = Waypt::createFromProperties(nullptr, n.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->flags(), WayptFlag::overflight | WayptFlag::departure | WayptFlag::arrival | WayptFlag::approach
                                 | WayptFlag::miss | WayptFlag::generated);
    EXPECT_EQ(back->altitudeRestriction(), RouteRestriction::below);
    EXPECT_DOUBLE_EQ(back->altitudeFt(), 12000);
    EXPECT_EQ(back->speedRestriction(), RouteRestriction::mach);
    EXPECT_DOUBLE_EQ(back->speedMach(), 0.78);
}

TEST(Waypt, ReadingKeysThatArePresent)
{
    // Starts without position or ident and is filled in place by initFromProperties. The flags set
    // before the read show which keys overwrite and which leave things alone.
    BasicWaypt w(nullptr);
    w.setFlag(WayptFlag::overflight | WayptFlag::miss);
    auto n = node();
    n->setDoubleValue("lon", 1.0);
    n->setDoubleValue("lat", 2.0);
    n->setBoolValue("overflight", false); // present and false: cleared
    n->setStringValue("airway", "");      // present, whatever its value: the airway bit
    n->setStringValue("alt-restrict", "");
    n->setDoubleValue("altitude-ft", 3000);
    n->setStringValue("speed-restrict", "AT");
    n->setDoubleValue("speed", 250);
    // This node has neither type nor ident, and the read still succeeds: the type is only needed
    // to choose which kind to create.
    ASSERT_TRUE(w.initFromProperties(n.get()));
    EXPECT_FALSE(w.flag(WayptFlag::overflight));
    EXPECT_TRUE(w.flag(WayptFlag::miss)); // absent: left as it was
    EXPECT_TRUE(w.flag(WayptFlag::airway));
    // An empty restriction reads as none, yet the altitude beside it is still taken, so the value
    // and its kind are read independently.
    EXPECT_EQ(w.altitudeRestriction(), RouteRestriction::none);
    EXPECT_DOUBLE_EQ(w.altitudeFt(), 3000);
    EXPECT_EQ(w.speedRestriction(), RouteRestriction::at);
    EXPECT_DOUBLE_EQ(w.speedKts(), 250);
}

// A node that cannot be read is left out with its reason; the others still load.
TEST(Waypt, NodesThatCannotBeReadAreLeftOut)
{
    LogCapture log;
    auto n = node();
    // Type names are matched with their case, unlike restriction texts: "Basic" is no known type
    // although "basic" is.
    n->setStringValue("type", "Basic");
    n->setDoubleValue("lon", 1.0);
    n->setDoubleValue("lat", 2.0);
    // createInstance throws for an unknown type, while createFromProperties below reports the same
    // failure as null and a log line. That is what lets a caller reading a list skip one bad node
    // and carry on.
    EXPECT_THROW(Waypt::createInstance(nullptr, "Basic"), ks_exception);
    EXPECT_FALSE(Waypt::createFromProperties(nullptr, n.get()));
    EXPECT_TRUE(log.saw("broken factory method for type:Basic"));

    auto untyped = node();
    untyped->setDoubleValue("lon", 1.0);
    EXPECT_FALSE(Waypt::createFromProperties(nullptr, untyped.get()));

    auto badRestriction = node();
    badRestriction->setStringValue("type", "basic");
    badRestriction->setDoubleValue("lon", 1.0);
    badRestriction->setDoubleValue("lat", 2.0);
    badRestriction->setStringValue("alt-restrict", "sideways");
    LogCapture second;
    EXPECT_FALSE(Waypt::createFromProperties(nullptr, badRestriction.get()));
    EXPECT_TRUE(second.saw("unknown restriction specification:sideways"));

    // The same node loads once its type is spelled right, so nothing else in it caused the refusal
    // above.
    n->setStringValue("type", "basic");
    EXPECT_TRUE(Waypt::createFromProperties(nullptr, n.get()));
}

class WayptKinds : public routetest::RouteTest
{
protected:
    void SetUp() override
    {
        // The override replaces the base SetUp, so the base version has to be called here, and
        // before the records are added.
        RouteTest::SetUp();
        navaid = vor("BRI", 50.25, -3.5);
        fixId = fix("ALPHA", 50.0, -3.0);
        // The airport comes with runways 09 and 27, which the tests look up, and without 18, which
        // they use as the unknown runway.
        apt = airport("EGTT", 51.0, -1.0);
    }
    // Record ids, not pointers: a test loads the record with cache->loadById, or compares the id
    // with guid().
    PositionedID navaid = 0, fixId = 0, apt = 0;
};

TEST_F(WayptKinds, PositionsIdentsAndHeadings)
{
    const AVPositionedRef bri = cache->loadById(navaid);
    const KSSharedPtr<AVAirport> egtt = AVAirport::findByIdent("EGTT");
    ASSERT_TRUE(bri && egtt);
    const KSSharedPtr<AVRunway> r09 = egtt->getRunwayByIdent("09");

    // Radial 90 and 10 nm, which is 18520 m. The latitude falls slightly from 50.25 because the
    // point lies on a geodesic that starts due east, not on the parallel.
    OffsetNavaidWaypoint offset(bri, nullptr, 90.0, 10.0);
    EXPECT_NEAR(offset.position().getLatitudeDeg(), 50.249709934, 1e-9);
    EXPECT_NEAR(offset.position().getLongitudeDeg(), -3.240338298, 1e-9);
    EXPECT_EQ(offset.ident(), "BRI");
    EXPECT_EQ(offset.source().get(), bri.get());

    // A navaid waypoint takes its elevation from its altitude at each call, 1000 ft being 304.8 m.
    // The offset waypoint keeps a solved position, so a new altitude only shows there after
    // computePosition.
    NavaidWaypoint onNavaid(bri, nullptr);
    onNavaid.setAltitude(1000, RouteRestriction::at);
    EXPECT_NEAR(onNavaid.position().getElevationM(), 304.8, 1e-9); // follows the altitude at once
    offset.setAltitude(1000, RouteRestriction::at);
    EXPECT_EQ(offset.position().getElevationM(), 0.0); // until the offset is solved again
    offset.computePosition();
    EXPECT_NEAR(offset.position().getElevationM(), 304.8, 1e-9);

    RunwayWaypt runway(r09, nullptr);
    EXPECT_EQ(runway.ident(), "EGTT-09");
    // The threshold and the runway's geod() are 300 m apart, so the two checks together show that
    // the waypoint stands on the threshold.
    EXPECT_LT(KSGeodesy::distanceM(runway.position(), r09->thresholdPosition()), 1e-3);
    EXPECT_NEAR(KSGeodesy::distanceM(runway.position(), r09->geod()), 300.0, 0.01);
    EXPECT_DOUBLE_EQ(runway.headingRadialDeg(), r09->heading());

    const struct {
        WayptRef w;
        std::string type, ident;
        double heading;
        bool dynamic;
    } cases[] = {
        {new BasicWaypt(KSGeod::fromDeg(-0.0833334, 51.5), "LON", nullptr), "basic", "LON", 0, false},
        {new Hold(KSGeod::fromDeg(-3.5, 50.25), "BRI", nullptr), "hold", "BRI", 0, false},
        {new HeadingToAltitude(nullptr, "H270", 270.0), "hdgToAlt", "H270", 270, true},
        {new DMEIntercept(nullptr, "D090", bri->geod(), 90.0, 12.0), "dmeIntercept", "D090", 90, true},
        {new RadialIntercept(nullptr, "R123", bri->geod(), 45.0, 123.0), "radialIntercept", "R123", 45, true},
        {new ATCVectors(nullptr, egtt), "vectors", "VECTORS-EGTT", 0, true},
        {new Discontinuity(nullptr), "discontinuity", "DISCONTINUITY", 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.w->type(), c.type);
        EXPECT_EQ(c.w->ident(), c.ident) << c.type;
        EXPECT_TRUE(c.w->hasIdent(c.ident)) << c.type;
        EXPECT_FALSE(c.w->hasIdent(c.ident + "X")) << c.type;
        // The ident has to match as a whole: for "LON" neither "LONX" nor "ON" is accepted.
        EXPECT_FALSE(c.w->hasIdent(c.ident.substr(1))) << c.type;
        EXPECT_DOUBLE_EQ(c.w->headingRadialDeg(), c.heading) << c.type;
        EXPECT_EQ(c.w->flag(WayptFlag::dynamic), c.dynamic) << c.type;
    }
    // Written in degrees and minutes. The longitude is 5.000004 minutes, a hair over five, so
    // neither truncation nor rounding can turn it into 00004W. The indices here follow the row
    // order above, so a new row belongs at the end.
    EXPECT_EQ(cases[0].w->icaoDescription(), "5130N00005W");
    EXPECT_TRUE(cases[6].w->flag(WayptFlag::generated));
    EXPECT_EQ(cases[2].w->magvarDeg(), 0.0);
    EXPECT_EQ(cases[6].w->magvarDeg(), 0.0);
    // Near Greenwich the variation is within a few degrees of zero; once computed it stays.
    const double magvar = onNavaid.magvarDeg();
    EXPECT_NEAR(magvar, 0.0, 5.0);
    // The new altitude moves the waypoint's elevation, but the variation must stay equal to the
    // last bit, which shows that it is not worked out again.
    onNavaid.setAltitude(30000, RouteRestriction::at);
    EXPECT_EQ(onNavaid.magvarDeg(), magvar);
}

// Every kind written and read back equals itself; restrictions keep their units.
TEST_F(WayptKinds, EveryKindRoundTrips)
{
    const AVPositionedRef bri = cache->loadById(navaid);
    const KSSharedPtr<AVAirport> egtt = AVAirport::findByIdent("EGTT");
    // Held as a Hold because the calls that follow set its radial, turn direction and leg. The
    // list below shares the same object, so these settings are tested in the loop as well.
    auto hold = KSSharedPtr<Hold>(new Hold(KSGeod::fromDeg(-3.5, 50.25), "BRI", nullptr));
    hold->setHoldRadial(275);
    hold->setLeftHanded();
    hold->setHoldDistance(4.5);
    const WayptRef kinds[] = {
        new BasicWaypt(KSGeod::fromDeg(-0.5, 51.5), "USR", nullptr),
        hold,
        new NavaidWaypoint(bri, nullptr),
        new OffsetNavaidWaypoint(bri, nullptr, 90.0, 10.0),
        new RunwayWaypt(egtt->getRunwayByIdent("27"), nullptr),
        new HeadingToAltitude(nullptr, "H270", 270.0),
        new DMEIntercept(nullptr, "D090", bri->geod(), 90.0, 12.0),
        new RadialIntercept(nullptr, "R123", bri->geod(), 45.0, 123.0),
        new ATCVectors(nullptr, egtt),
        new Discontinuity(nullptr),
    };
    // Index 0 is the basic waypoint and index 5 the heading-to-altitude one. Later lines also
    // count on 3 being the offset and 4 the runway, so a kind inserted in the middle would shift
    // them all.
    kinds[0]->setAltitude(5000, RouteRestriction::above);
    kinds[0]->setSpeed(250, RouteRestriction::at);
    kinds[5]->setAltitude(3000, RouteRestriction::at);
    for (const WayptRef& w : kinds) {
        const WayptRef back = roundTrip(w);
        ASSERT_TRUE(back) << w->type();
        EXPECT_EQ(back->type(), w->type());
        EXPECT_EQ(back->ident(), w->ident()) << w->type();
        EXPECT_LT(KSGeodesy::distanceM(back->position(), w->position()), 1e-6) << w->type();
        // The dynamic bit is not stored, so for kinds such as vectors it can only match if
        // creating the kind sets it again.
        EXPECT_EQ(back->flags(), w->flags()) << w->type();
        EXPECT_DOUBLE_EQ(back->headingRadialDeg(), w->headingRadialDeg()) << w->type();
        EXPECT_EQ(back->altitudeRestriction(), w->altitudeRestriction()) << w->type();
        EXPECT_DOUBLE_EQ(back->altitudeFt(), w->altitudeFt()) << w->type();
        EXPECT_EQ(back->speedRestriction(), w->speedRestriction()) << w->type();
        EXPECT_DOUBLE_EQ(back->speed(), w->speed()) << w->type();
        // Compared by address: the reader must arrive at the same record object, not at one that
        // merely looks alike.
        EXPECT_EQ(back->source().get(), w->source().get()) << w->type();
    }
    const WayptRef holdBack = roundTrip(hold);
    const auto* heldBack = dynamic_cast<const Hold*>(holdBack.get());
    ASSERT_TRUE(heldBack);
    EXPECT_TRUE(heldBack->isLeftHanded());
    EXPECT_TRUE(heldBack->isDistance());
    // One number serves for a time or a distance, and isDistance tells which, so both have to
    // survive the trip.
    EXPECT_DOUBLE_EQ(heldBack->timeOrDistance(), 4.5);
    EXPECT_DOUBLE_EQ(heldBack->inboundRadial(), 275);

    // With no flags or restrictions set, their keys are left out altogether and only the keys of
    // the kind remain.
    auto n = node();
    kinds[3]->saveAsNode(n.get());
    EXPECT_EQ(keysOf(n.get()), "type ident lon lat radial-deg distance-nm");
    auto r = node();
    kinds[4]->saveAsNode(r.get());
    // A runway is saved without a position and found again through its airport and runway name.
    // The ident key holds just "27", although the waypoint calls itself EGTT-27, because the
    // airport stands in icao.
    EXPECT_EQ(keysOf(r.get()), "type ident icao");
    EXPECT_EQ(std::string(r->getStringValue("ident")), "27");
}

TEST_F(WayptKinds, NavaidFoundNearItsPositionOrByIdentAlone)
{
    const AVPositionedRef bri = cache->loadById(navaid);
    const struct {
        double offsetM;
        // The navaid is accepted up to 4 km from the node's position, and the two rows lie 1 m
        // either side of that. Beyond it the node still gives a waypoint, a basic one.
        bool asNavaid;
    } cases[] = {{3999.0, true}, {4001.0, false}};
    for (const auto& c : cases) {
        const KSGeod at = KSGeodesy::direct(bri->geod(), 0.0, c.offsetM);
        auto n = node();
        n->setStringValue("type", "navaid");
        n->setStringValue("ident", "BRI");
        n->setDoubleValue("lon", at.getLongitudeDeg());
        n->setDoubleValue("lat", at.getLatitudeDeg());
        LogCapture log;
        const WayptRef w = Waypt::createFromProperties(nullptr, n.get());
        ASSERT_TRUE(w) << c.offsetM;
        EXPECT_EQ(w->type(), c.asNavaid ? "navaid" : "basic") << c.offsetM;
        EXPECT_EQ(w->ident(), "BRI");
        if (!c.asNavaid) {
            EXPECT_TRUE(log.saw("Waypoint navaid for ident:BRI is too far from the specified lat/lon"));
            EXPECT_LT(KSGeodesy::distanceM(w->position(), at), 1e-3); // the fix at the node's position
        }
    }

    // Without lon and lat there is no distance to check and the ident alone decides. ALPHA is a
    // fix, so the "navaid" type is not limited to radio navaids.
    auto byIdent = node();
    byIdent->setStringValue("type", "navaid");
    byIdent->setStringValue("ident", "ALPHA");
    const WayptRef found = Waypt::createFromProperties(nullptr, byIdent.get());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source()->guid(), fixId);

    byIdent->setStringValue("ident", "NOSUCH");
    LogCapture log;
    // Neither a record nor a position is there to use, so the result is null, unlike the distant
    // navaid above, which became a basic waypoint.
    EXPECT_FALSE(Waypt::createFromProperties(nullptr, byIdent.get()));
    EXPECT_TRUE(log.saw("unknown navdaid ident:NOSUCH"));
}

TEST_F(WayptKinds, KindsMissingTheirKeysAreLeftOutWithTheReason)
{
    const struct {
        const char* type;
        const char* message;
    } cases[] = {
        {"navaid", "missing navaid ident"},
        {"offset-navaid", "missing radial/offset distance creating offset waypoint"},
        {"runway", "missing ICAO/ident on runway waypoint"},
        {"hdgToAlt", "Missing heading property creating HdgToAlt waypoint"},
        {"dmeIntercept", "Missing lat/lom properties creating DMEIntc waypoint"},
        {"radialIntercept", "Missing lat/lom properties creating RadialIntercept waypoint"},
        {"vectors", "vectors waypoint without an ICAO airport ident"},
        {"via", "Missingairway/to properties on Via wp"},
    };
    // Each node holds nothing but its type, so the message seen names the first thing that kind
    // found missing.
    for (const auto& c : cases) {
        auto n = node();
        n->setStringValue("type", c.type);
        LogCapture log;
        EXPECT_FALSE(Waypt::createFromProperties(nullptr, n.get())) << c.type;
        EXPECT_TRUE(log.saw(c.message)) << c.type;
    }

    const struct {
        const char* icao;
        const char* ident;
        // The airport is looked up before the runway: the first row fails on the airport, the
        // second finds EGTT and fails on runway 18.
        const char* message;
    } runways[] = {{"XXXX", "09", "Unknown airport:XXXX"}, {"EGTT", "18", "Unknown runway 18 at EGTT"}};
    for (const auto& c : runways) {
        auto n = node();
        n->setStringValue("type", "runway");
        n->setStringValue("icao", c.icao);
        n->setStringValue("ident", c.ident);
        LogCapture log;
        EXPECT_FALSE(Waypt::createFromProperties(nullptr, n.get()));
        EXPECT_TRUE(log.saw(c.message)) << c.message;
    }

    auto vectors = node();
    vectors->setStringValue("type", "vectors");
    vectors->setStringValue("icao", "ZZZZ");
    EXPECT_FALSE(Waypt::createFromProperties(nullptr, vectors.get()));

    // A hold with only the basic keys is left-handed, radial 0, leg 0 s; a discontinuity
    // reads nothing of its node.
    auto hold = node();
    hold->setStringValue("type", "hold");
    hold->setDoubleValue("lon", 1);
    hold->setDoubleValue("lat", 2);
    // The cast pointer comes from a temporary reference that lives to the end of this statement,
    // by which time the Hold reference has taken its own share. Kept as a raw pointer it would
    // dangle. A null result or another kind becomes null and fails the assertion below.
    const auto read = KSSharedPtr<Hold>(dynamic_cast<Hold*>(Waypt::createFromProperties(nullptr, hold.get()).get()));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isLeftHanded());
    EXPECT_FALSE(read->isDistance());
    EXPECT_EQ(read->inboundRadial(), 0.0);
    // A new Hold is not left-handed, so the left turn seen above came from reading a node that
    // lacks the key.
    EXPECT_TRUE(Hold(nullptr).isLeftHanded() == false);

    auto gap = node();
    gap->setStringValue("type", "discontinuity");
    gap->setBoolValue("overflight", true);
    const WayptRef d = Waypt::createFromProperties(nullptr, gap.get());
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->flag(WayptFlag::overflight));
    // Both bits come from creating the discontinuity, none from the node, whose overflight key was
    // true.
    EXPECT_EQ(d->flags(), WayptFlag::dynamic | WayptFlag::generated);
}

// Written as a property-list file and read back, a list of every kind gives the same list.
TEST_F(WayptKinds, ThroughAPropertyListFile)
{
    const KSSharedPtr<AVAirport> egtt = AVAirport::findByIdent("EGTT");
    auto root = node();
    // Three ways of being located: by its own coordinates, by airport and runway name, and by
    // airport alone.
    const WayptRef written[] = {new BasicWaypt(KSGeod::fromDeg(-0.5, 51.5), "USR", nullptr),
                                new RunwayWaypt(egtt->getRunwayByIdent("09"), nullptr),
                                new ATCVectors(nullptr, egtt)};
    for (int i = 0; i < 3; ++i)
        written[i]->saveAsNode(root->getChild("wp", i, true));
    std::stringstream file;
    writeProperties(file, root.get(), true);
    // Reads into an empty node, so whatever is found there came through the written text and not
    // from root.
    auto read = node();
    readProperties(file, read.get());
    for (int i = 0; i < 3; ++i) {
        const WayptRef back = Waypt::createFromProperties(nullptr, read->getChild("wp", i));
        ASSERT_TRUE(back);
        // The runway's EGTT-09 is put together again from the icao and ident keys, so equal idents
        // show that both came through the text.
        EXPECT_EQ(back->ident(), written[i]->ident());
    }
}
