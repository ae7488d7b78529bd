// Flight plan files and route strings as a user hands them over. The first byte chooses the
// form: a plan file by path (".txt", ".gpx" or ".xml", the rest of the input its contents), a
// version 2 plan from a stream, or an ICAO route string; the rest is the input. A navigation
// cache of the scratch home holds a few fixes, navaids, an airport and a low airway the inputs
// can name. The plan the input is read into holds two legs first: a load or a route string
// that fails must leave them as they were, and a plan that was read must save.

#include "fuzz/globals_support.hpp"

#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route/flightplan.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "keelson/math/geodesy.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace aerovane;

NavDataCache& cache()
{
    static NavDataCache* made = [] {
        fuzz::globalState();
        NavDataCache* c = NavDataCache::createInstance();
        NavDataCache::Transaction t(c);
        c->insertFix("ABC", KSGeod::fromDeg(-3.0, 50.0));
        c->insertFix("MID", KSGeod::fromDeg(-2.0, 50.0));
        c->insertFix("DEF", KSGeod::fromDeg(-1.0, 50.0));
        c->insertNavaid(AVPositioned::VOR, "GHI", "GHI VOR", KSGeod::fromDeg(-2.0, 51.0), 11500, 130, 0.0, 0, 0);
        const PositionedID apt = c->insertAirport(AVPositioned::AIRPORT, "EGKK", "Test Field");
        const KSGeod west = KSGeod::fromDegM(-3.0, 49.5, 50.0);
        const KSGeod east = KSGeodesy::direct(west, 90.0, 3000.0);
        c->updatePosition(apt, west);
        double course = 0, reverse = 0, length = 0;
        KSGeodesy::inverse(west, east, course, reverse, length);
        const PositionedID r09 = c->insertRunway(AVPositioned::RUNWAY, "09", west, apt, course, length, 45, 0, 0, 1);
        const PositionedID r27 = c->insertRunway(AVPositioned::RUNWAY, "27", east, apt, reverse, length, 45, 0, 0, 1);
        c->setRunwayReciprocal(r09, r27);
        c->setRunwayReciprocal(r27, r09);
        t.commit();
        const std::string airways = "I\n640\nABC 50 -3 MID 50 -2 1 0 0 X\nMID 50 -2 DEF 50 -1 1 0 0 X\n99\n";
        Airway::load(KSPath::fromUtf8(fuzz::writeScratchFile(
            "awy.dat", reinterpret_cast<const uint8_t*>(airways.data()), airways.size())));
        return c;
    }();
    return *made;
}

std::string legIdents(const FlightPlan& plan)
{
    std::string out;
    plan.forEachLeg([&](FlightPlan::Leg* leg) { out += leg->waypoint()->ident() + " "; });
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    cache();
    FlightPlanRef plan(new FlightPlan);
    plan->insertWayptsAtIndex({new BasicWaypt(KSGeod::fromDeg(-1, 50), "KEEP1", plan.get()),
                               new BasicWaypt(KSGeod::fromDeg(-2, 50), "KEEP2", plan.get())},
                              -1);
    const std::string before = legIdents(*plan);
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    bool read = false;
    switch (data[0] % 5) {
    case 0:
    case 1:
    case 2: {
        static const char* const names[] = {"plan.txt", "plan.gpx", "plan.xml"};
        const std::string path =
            fuzz::writeScratchFile(names[data[0] % 5], reinterpret_cast<const uint8_t*>(body.data()), body.size());
        read = plan->load(KSPath::fromUtf8(path));
        break;
    }
    case 3: {
        std::istringstream in(body);
        read = plan->load(in);
        break;
    }
    default:
        read = plan->parseICAORouteString(body);
        if (read)
            plan->activate();
        break;
    }
    if (!read && legIdents(*plan) != before) {
        std::fprintf(stderr, "a failed read changed the plan's legs\n");
        std::abort();
    }
    if (read) {
        std::ostringstream out;
        if (!plan->save(out)) {
            std::fprintf(stderr, "a plan that was read does not save\n");
            std::abort();
        }
        (void)plan->asICAORoute();
    }
    return 0;
}
