// A start-position lookup over tables held in memory, for the tests of code that asks where
// airports and navaids are (start-up, weather, environment) without building a navigation
// cache. The program itself answers from the cache (src/Airports installs that lookup).
#pragma once

#include "src/Main/position_lookup.hpp"

#include "keelson/math/geodesy.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace avtest {

// Answers airport and navaid questions by scanning two public vectors from front to back, so a
// test can fill or change them directly. Lookups for a single entry return null when nothing fits,
// and where several entries share an ident or row id the first one wins. Results are pointers into
// the vectors, so they may go stale once a vector grows or is reassigned, and they die with the
// table. The static helpers build single entries, and sample() assembles them into a ready table
// on the heap.
class PositionTable : public AVPositionLookup
{
public:
    std::vector<AVAirportInfo> airports;
    std::vector<AVNavaidInfo> navaids;

    const AVAirportInfo* findAirportByIdent(const std::string& ident) const override
    {
        // The check for an empty ident keeps an airport that was never given one from matching a
        // blank request.
        for (const AVAirportInfo& a : airports)
            if (!ident.empty() && a.ident == ident)
                return &a;
        return nullptr;
    }
    std::vector<const AVNavaidInfo*> findNavaids(const std::string& ident, double frequency, int type) const override
    {
        // Navaid frequencies are stored as whole hundredths, so a request for 115.8 becomes 11580
        // and finds SFO in the sample. Rounding rather than truncating absorbs a product that
        // lands just below the whole number. A request that rounds to zero or less matches on type
        // and ident alone.
        const long wanted = std::lround(frequency * 100.0);
        std::vector<const AVNavaidInfo*> found;
        for (const AVNavaidInfo& n : navaids)
            if (n.type == type && n.ident == ident && (wanted <= 0 || n.frequency == wanted))
                found.push_back(&n);
        return found;
    }
    const AVNavaidInfo* findFirstWithIdent(const std::string& ident, int type) const override
    {
        for (const AVNavaidInfo& n : navaids)
            if (n.type == type && n.ident == ident)
                return &n;
        return nullptr;
    }
    const AVNavaidInfo* loadById(int64_t rowId) const override
    {
        for (const AVNavaidInfo& n : navaids)
            if (n.rowId == rowId)
                return &n;
        return nullptr;
    }
    const AVAirportInfo* findClosestAirport(const KSGeod& position, double cutoffNm,
                                            const AVAirportFilter* filter = nullptr) const override
    {
        // Stands in for a null filter, so the loop can call pass() without a test. Being static,
        // it is built once and shared by later calls.
        static const AVAirportFilter airportsOnly;
        const AVAirportFilter& f = filter ? *filter : airportsOnly;
        const AVAirportInfo* best = nullptr;
        // Starts at the cutoff and shrinks with each hit, so one comparison serves as both range
        // limit and search for the nearest. Because it is "<=", an airport exactly at the cutoff
        // counts, and of two equally distant ones the later wins.
        double bestNm = cutoffNm;
        for (const AVAirportInfo& a : airports) {
            // Filled in by the geodesic calculation; the courses go unused. An airport for which
            // that calculation fails is skipped.
            double course = 0, back = 0, metres = 0;
            if (!f.pass(a) || !KSGeodesy::inverse(position, a.reference, course, back, metres))
                continue;
            if (metres / 1852.0 <= bestNm) {
                best = &a;
                bestNm = metres / 1852.0;
            }
        }
        return best;
    }

    // Longitude comes before latitude, and lengths are in metres. Helipads are built with this
    // too.
    static AVRunwayInfo runway(const char* ident, double heading, double lon, double lat, double elevM,
                               double lengthM, double widthM)
    {
        AVRunwayInfo r;
        r.ident = ident;
        r.headingDeg = heading;
        r.start = KSGeod::fromDegM(lon, lat, elevM);
        r.lengthM = lengthM;
        r.widthM = widthM;
        return r;
    }
    static AVAirportInfo airport(const char* ident, const char* name, int type, double lon, double lat, double elevM)
    {
        AVAirportInfo a;
        a.ident = ident;
        a.name = name;
        a.type = type;
        a.reference = KSGeod::fromDegM(lon, lat, elevM);
        // The tower starts at the reference point; sample() moves it for KSFO and CYVR.
        a.tower = a.reference;
        return a;
    }

    /// KSFO (two runway pairs), CYVR, EDDF (the three giving weather reports), a heliport, a
    /// seaport without runways, the VOR SFO, the NDB "PY" and the fix "ARCHI".
    static std::unique_ptr<PositionTable> sample()
    {
        auto table = std::make_unique<PositionTable>();
        AVAirportInfo ksfo = airport("KSFO", "San Francisco Intl", AVAirportInfo::Airport, -122.374843, 37.619002, 4);
        ksfo.tower = KSGeod::fromDegM(-122.3838, 37.6164, 4);
        ksfo.hasMetar = true;
        // Each end of a runway is an entry of its own with its own start point, and the headings
        // of a pair differ by 180 degrees: 297.9 for 28L, 117.9 for 10R.
        ksfo.runways = {
            runway("28L", 297.9, -122.357141, 37.611712, 3.4, 3618, 61),
            runway("10R", 117.9, -122.393378, 37.628739, 3.4, 3618, 61),
            runway("01R", 27.9, -122.381004, 37.606337, 3.4, 2637, 61),
            runway("19L", 207.9, -122.367056, 37.627257, 3.4, 2637, 61),
        };
        AVAirportInfo cyvr = airport("CYVR", "Vancouver Intl", AVAirportInfo::Airport, -123.1844, 49.1939, 4);
        cyvr.tower = KSGeod::fromDegM(-123.1800, 49.1960, 4);
        cyvr.hasMetar = true;
        cyvr.runways = {
            runway("08R", 100.47, -123.208000, 49.190102, 4, 3484, 61),
            runway("26L", 280.47, -123.161003, 49.184399, 4, 3484, 61),
            runway("08L", 99.29, -123.200996, 49.205002, 4, 3027, 61),
            runway("26R", 279.29, -123.160004, 49.200600, 4, 3027, 61),
        };
        AVAirportInfo eddf = airport("EDDF", "Frankfurt Main", AVAirportInfo::Airport, 8.570556, 50.033333, 111);
        eddf.hasMetar = true;
        eddf.runways = {
            runway("25C", 249.7, 8.586944, 50.032500, 111, 4000, 45),
            runway("07C", 69.7, 8.533611, 50.045278, 111, 4000, 45),
        };
        AVAirportInfo heli = airport("XHEL", "Test Heliport", AVAirportInfo::Heliport, 8.6, 50.1, 100);
        heli.helipads = {runway("H1", 90, 8.6002, 50.1001, 100, 20, 20)};
        AVAirportInfo sea = airport("XSEA", "Test Seaport", AVAirportInfo::Seaport, -122.4, 37.8, 0);
        // The list copies the airports, so changes to the local variables must come before this
        // line.
        table->airports = {ksfo, cyvr, eddf, heli, sea};
        auto navaid = [](int64_t rowId, int type, const char* ident, int frequency, double lon, double lat,
                         double elevM) {
            AVNavaidInfo n;
            n.rowId = rowId;
            n.type = type;
            n.ident = ident;
            n.frequency = frequency;
            n.position = KSGeod::fromDegM(lon, lat, elevM);
            return n;
        };
        table->navaids = {
            navaid(101, AVNavaidInfo::VOR, "SFO", 11580, -122.373889, 37.619444, 4),
            navaid(102, AVNavaidInfo::NDB, "PY", 362, -122.520, 37.570, 10),
            navaid(103, AVNavaidInfo::Fix, "ARCHI", 0, -122.4917, 37.4903, 0),
        };
        return table;
    }
};

} // namespace avtest
