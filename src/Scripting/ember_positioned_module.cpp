/*
 * Gives scripts a hash named `positioned` with functions that search, sort and compare airports,
 * navaids, fixes and other positioned objects, and the ghost classes through which scripts read
 * what was found. A hook filled during static initialization leads to initEmberPositionedModule,
 * which registers the ghost classes first and then publishes the functions. Functions that take an
 * optional place start from the aircraft's position and let geodFromCallArgs replace it; that
 * reader moves an argument index past what it used, and the remaining arguments are read from
 * there. Objects go back to scripts through positionedGhost and ghostVector, and script vectors
 * come in through the PositionedList converter at the end.
 */
#include "src/Scripting/ember_positioned_module.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Airports/runways.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navlist.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/positioned.hpp"
#include "src/Navaids/route/procedure.hpp"
#include "src/Scripting/ember_bindings.hpp"

#include "keelson/ember/containers.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/magvar.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cmath>
#include <ctime>
#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

using ember::CallContext;
using ember::Ghost;

namespace {

// Nautical miles per metre, 1 / 1852, so a distance of 18520 m becomes 10.
constexpr double kMetresToNm = 0.0005399568034557235;

// The starting value for functions whose position argument is optional. Without the global state
// it is a default-constructed KSGeod, so callers can use the result without a check.
KSGeod aircraftPosition() { return theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod(); }

// Goes through the base class on purpose: creation then searches for the most derived registered
// class, so an airport in a mixed list comes out with the airport members and not just the common
// ones.
emRef positionedGhost(emContext* c, const PositionedRef& p) { return Ghost<AVPositioned>::create(c, p); }

// The vector gets its full size first and is then filled by index, so element i of the result
// belongs to element i of the list and the order of a sorted list is kept.
template <class List>
emRef ghostVector(emContext* c, const List& list)
{
    emRef v = emNewVector(c);
    emVec_setsize(c, v, int(list.size()));
    for (size_t i = 0; i < list.size(); ++i)
        emVec_set(v, int(i), positionedGhost(c, PositionedRef(list[i].get())));
    return v;
}

// Null entries are skipped, so unlike ghostVector the result can be shorter than the list and its
// indexes need not match.
template <class List>
emRef identVector(emContext* c, const List& list)
{
    emRef v = emNewVector(c);
    for (const auto& p : list)
        if (p)
            emVec_append(v, ember::toEmberString(c, p->ident()));
    return v;
}

// ---- Members ----

// The course of an ILS or localizer, kept in (0.5, 360.5); nil for other navaids.
emRef navaidCourse(AVNavRecord& nav, emContext*)
{
    if (nav.type() != AVPositioned::ILS && nav.type() != AVPositioned::LOCALIZER)
        return emNil();
    // For an ILS or localizer the multi-purpose value holds the course; for other types it has
    // another meaning, which is why they have returned by now.
    const double v = nav.multiuse();
    // Takes away whole turns, counted from 0.5 and not from 0, so that north reads as 360: 0 gives
    // floor(-0.5 / 360) = -1 and becomes 360, while 370 gives 1 and becomes 10.
    double w = v - 360.0 * std::floor((v - 0.5) / 360.0);
    // Written as a negated range test so that a NaN, for which both comparisons are false, also
    // ends up as 0.5 and does not reach the script.
    if (!(w > 0.5 && w < 360.5))
        w = 0.5;
    return emNum(w);
}

// The frequency as scripts know it: VHF navaids in hundredths of MHz, NDBs in kHz (the
// records keep hundredths of kHz).
emRef navaidFrequency(AVNavRecord& nav, emContext*)
{
    // An NDB record of 38500 gives 385, while a VHF record of 11030 is passed on as 11030, meaning
    // 110.30 MHz. The division is in floating point, so a fraction of a kHz is kept.
    return emNum(nav.type() == AVPositioned::NDB ? nav.frequency() / 100.0 : double(nav.frequency()));
}

// The magnetic variation at the navaid. A VOR keeps its own in the stored value; an ILS or
// localizer keeps its course there, so for these the variation is that of the station's
// position on the simulator's date.
emRef navaidMagvar(AVNavRecord& nav, emContext*)
{
    if (nav.type() != AVPositioned::ILS && nav.type() != AVPositioned::LOCALIZER)
        return emNum(nav.multiuse());
    // The fallback date is the computer's clock: seconds since 1970 divided into days, plus
    // 2440587.5, the Julian date of the Unix epoch. It stays in use when there is no global state
    // or no time object.
    double jd = static_cast<double>(std::time(nullptr)) / 86400.0 + 2440587.5;
    if (theGlobalState)
        if (const KSTime* time = theGlobalState->getTimeOfDay())
            jd = time->julianDate();
    // The factor is 180 / pi: the variation is computed in radians, and scripts get degrees.
    return emNum(ksGetMagVar(nav.geod(), jd) * 57.29577951308232);
}

// Builds a hash from ident to runway ghost. The hash is new on each read of the member, so a
// script that changes it does not change the airport.
emRef airportRunways(AVAirport& apt, emContext* c)
{
    // Read again on each call, so a change of the property takes effect at the next read. With the
    // default of 0, no runway of ordinary length is left out.
    const double minFt = avGetDouble("/sim/navdb/min-runway-length-ft", 0.0);
    // Collecting in a map first means one ghost per ident: if two runways share an ident, the
    // later index replaces the earlier one before a ghost is made.
    std::map<std::string, AVRunwayRef> byIdent;
    for (unsigned i = 0; i < apt.numRunways(); ++i) {
        AVRunwayRef rwy = apt.getRunwayByIndex(i);
        if (rwy && rwy->lengthFt() >= minFt)
            byIdent[rwy->ident()] = rwy;
    }
    emRef h = emNewHash(c);
    for (const auto& [ident, rwy] : byIdent)
        emHash_putSymbol(c, h, ident.c_str(), Ghost<AVRunway>::create(c, rwy));
    return h;
}

// Works like airportRunways, but without a length limit. Here too the later of two pads with the
// same ident wins.
emRef airportHelipads(AVAirport& apt, emContext* c)
{
    std::map<std::string, KSSharedPtr<AVHelipad>> byIdent;
    for (unsigned i = 0; i < apt.numHelipads(); ++i)
        if (KSSharedPtr<AVHelipad> pad = apt.getHelipadByIndex(i))
            byIdent[pad->ident()] = pad;
    emRef h = emNewHash(c);
    for (const auto& [ident, pad] : byIdent)
        emHash_putSymbol(c, h, ident.c_str(), positionedGhost(c, PositionedRef(pad.get())));
    return h;
}

// ---- Airport methods ----

emRef airportRunway(AVAirport& apt, const CallContext& cc)
{
    // Serves both the `runway` and the `helipad` method of the airport class. The ident is put in
    // upper case, so "09l" finds 09L.
    const std::string ident = keelson::strutils::uppercase(cc.requireArg<std::string>(0));
    // A runway has no registered kind below it: its ghost is made without the search for
    // the most derived class.
    if (apt.hasRunwayWithIdent(ident))
        return Ghost<AVRunway>::create(cc.c_ctx(), apt.getRunwayByIdent(ident));
    // Helipads are tried after runways, so an ident that both have gives the runway, whichever of
    // the two method names the script used.
    if (apt.hasHelipadWithIdent(ident))
        return positionedGhost(cc.c_ctx(), PositionedRef(apt.getHelipadByIdent(ident).get()));
    return emNil();
}

// The runway a procedure list is asked for: an ident the airport has (as it stands), a
// runway ghost, or none.
AVRunwayRef listRunway(AVAirport& apt, const CallContext& cc)
{
    // A null result tells the callers to list the procedures of the whole airport; an ident the
    // airport does not have has the same effect.
    if (cc.argc == 0)
        return {};
    std::string ident;
    try {
        // An argument that cannot be read as a string is no error yet: the exception is swallowed,
        // the ident stays empty, and the argument is then tried as a runway ghost.
        ident = cc.getArg<std::string>(0);
    } catch (const std::exception&) {
        ident.clear();
    }
    if (!ident.empty())
        return apt.hasRunwayWithIdent(ident) ? apt.getRunwayByIdent(ident) : AVRunwayRef();
    return Ghost<AVRunway>::fromEmberStrict(cc.c_ctx(), cc.args[0]);
}

// Returns idents, not ghosts; a script passes one to `getSid` to look the procedure up by name.
emRef airportSids(AVAirport& apt, const CallContext& cc)
{
    const AVRunwayRef rwy = listRunway(apt, cc);
    return rwy ? identVector(cc.c_ctx(), rwy->getSIDs()) : identVector(cc.c_ctx(), apt.getSIDs());
}

emRef airportStars(AVAirport& apt, const CallContext& cc)
{
    const AVRunwayRef rwy = listRunway(apt, cc);
    return rwy ? identVector(cc.c_ctx(), rwy->getSTARs()) : identVector(cc.c_ctx(), apt.getSTARs());
}

emRef airportApproaches(AVAirport& apt, const CallContext& cc)
{
    const AVRunwayRef rwy = listRunway(apt, cc);
    // The type is the second argument, so a script that wants one kind of approach has to fill the
    // first place too. Case does not matter.
    const std::string word = keelson::strutils::uppercase(cc.getArg<std::string>(1, ""));
    aerovane::ProcedureType type = aerovane::InvalidProcedure;
    if (word == "ILS")
        type = aerovane::ApproachILS;
    else if (word == "VOR")
        type = aerovane::ApproachVOR;
    else if (word == "NDB")
        type = aerovane::ApproachNDB;
    else if (word == "RNAV")
        type = aerovane::ApproachRNAV;
    // A missing or unlisted word is not refused here: InvalidProcedure goes on to getApproaches as
    // the type.
    return rwy ? identVector(cc.c_ctx(), rwy->getApproaches(type)) : identVector(cc.c_ctx(), apt.getApproaches(type));
}

emRef airportTower(AVAirport& apt, const CallContext& cc) { return cc.toEmber(apt.getTowerLocation()); }

// The kind of result depends on the argument: without one, a vector of station ghosts; with a
// known type name, a vector of plain frequencies in MHz.
emRef airportComms(AVAirport& apt, const CallContext& cc)
{
    const std::string word = cc.getArg<std::string>(0, "");
    const AVPositioned::Type type = word.empty() ? AVPositioned::INVALID : AVPositioned::typeFromName(word);
    emRef v = emNewVector(cc.c_ctx());
    if (type == AVPositioned::INVALID) {
        // The type is INVALID for a missing word and also for an unknown one. The test on the word
        // tells them apart: an unknown name gives an empty vector, not all stations.
        if (word.empty())
            for (const auto& station : apt.commStations())
                emVec_append(v, positionedGhost(cc.c_ctx(), PositionedRef(station.get())));
        return v;
    }
    for (const auto& station : apt.commStationsOfType(type))
        emVec_append(v, emNum(station->freqMHz()));
    return v;
}

// Both arguments are optional: a type, empty by default, and a flag that limits the list to
// available positions, off by default.
emRef airportParking(AVAirport& apt, const CallContext& cc)
{
    const std::string type = cc.getArg<std::string>(0, "");
    const bool onlyAvailable = cc.argc >= 2 && ember::fromEmberBool(cc.args[1]);
    emRef v = emNewVector(cc.c_ctx());
    // An airport without ground data has no dynamics: no parking positions.
    KSSharedPtr<AVAirportDynamics> dynamics = apt.getDynamics();
    if (!dynamics)
        return v;
    for (const AVParkingRef& park : dynamics->getParkings(onlyAvailable, type))
        emVec_append(v, positionedGhost(cc.c_ctx(), PositionedRef(park.get())));
    return v;
}

// Makes one script method from a member function pointer, so the SID, STAR and approach lookups
// share their code. The pointer is captured by value because the method outlives this call.
template <class Finder>
Ghost<AVAirport>::Method procedureFinder(Finder find)
{
    return [find](AVAirport& apt, const CallContext& cc) -> emRef {
        // The three finders may return different pointer types, hence `auto`. The script gets the
        // ident of the procedure found, or nil.
        const auto proc = (apt.*find)(cc.requireArg<std::string>(0));
        return proc ? cc.toEmber(proc->ident()) : emNil();
    };
}

// ---- Module functions ----

// A required number right after the position; its index in the error counts from there.
double rangeArg(const CallContext& cc, size_t at)
{
    if (at >= cc.argc)
        emRuntimeError(cc.c_ctx(), "Missing required arg #%d", 0);
    return cc.fromEmber<double>(cc.args[at]);
}

emRef m_airportinfo(const CallContext& cc)
{
    size_t at = 0;
    KSGeod pos = aircraftPosition();
    geodFromCallArgs(cc, at, pos);
    // The subtraction is unsigned but cannot wrap: geodFromCallArgs moves `at` past arguments that
    // exist, so it is at most argc.
    if (cc.argc - at > 1)
        emRuntimeError(cc.c_ctx(), "airportinfo() with invalid function arguments");
    std::string text = "airport";
    // A single remaining argument that is not a string is ignored, and the search is then for the
    // closest "airport".
    if (cc.argc - at == 1 && emIsString(cc.args[at]))
        text = cc.fromEmber<std::string>(cc.args[at]);
    AVAirport::TypeRunwayFilter filter;
    // The text is tried as a type first and as an ident second. A type gives the closest match
    // around `pos`; for an ident the position plays no part.
    PositionedRef found = filter.fromTypeString(text) ? PositionedRef(AVAirport::findClosest(pos, 10000.0, &filter).get())
                                                      : PositionedRef(AVAirport::findByIdent(text).get());
    return positionedGhost(cc.c_ctx(), found);
}

emRef m_findAirportsWithinRange(const CallContext& cc)
{
    size_t at = 0;
    KSGeod pos = aircraftPosition();
    geodFromCallArgs(cc, at, pos);
    // With the arguments (20, "airport") the reader finds no position, since 20 is not followed by
    // a number, so 20 is the range around the aircraft. With (47, 8, 20) the first two are the
    // position and `at` is 2.
    const double range = rangeArg(cc, at);
    AVAirport::TypeRunwayFilter filter;
    filter.fromTypeString(at + 1 < cc.argc ? cc.fromEmber<std::string>(cc.args[at + 1]) : std::string());
    auto found = AVPositioned::findWithinRange(pos, range, &filter);
    AVPositioned::sortByRange(found, pos);
    return ghostVector(cc.c_ctx(), found);
}

emRef m_findAirportsByICAO(const CallContext& cc)
{
    const std::string ident = cc.requireArg<std::string>(0);
    AVAirport::TypeRunwayFilter filter;
    filter.fromTypeString(cc.getArg<std::string>(1, ""));
    // The last argument asks for an exact match, as in m_findByIdent; false here lets a partial
    // ident match. The result is not sorted by distance.
    return ghostVector(cc.c_ctx(), AVPositioned::findAllWithIdent(ident, &filter, false));
}

emRef m_navinfo(const CallContext& cc)
{
    size_t at = 0;
    KSGeod pos = aircraftPosition();
    geodFromCallArgs(cc, at, pos);
    const std::string word = at < cc.argc ? cc.fromEmber<std::string>(cc.args[at]) : std::string();
    AVNavList::TypeFilter filter;
    std::string ident;
    // The first word after the position is a type if the filter knows it, and the ident may
    // follow. Otherwise the word itself is the ident, and a further argument is an error.
    if (filter.fromTypeString(word)) {
        ident = at + 1 < cc.argc ? cc.fromEmber<std::string>(cc.args[at + 1]) : std::string();
    } else {
        ident = word;
        if (cc.argc - at > 1)
            emRuntimeError(cc.c_ctx(), "navinfo() already got an ident");
    }
    // Through the positioned index rather than the navaid lists, which leave fixes out.
    auto found = AVPositioned::findAllWithIdent(ident, &filter, true);
    // The position does not limit the search; it sets the order, so element 0 is the match nearest
    // to the position.
    AVPositioned::sortByRange(found, pos);
    return ghostVector(cc.c_ctx(), found);
}

emRef m_findWithinRange(const CallContext& cc)
{
    size_t at = 0;
    KSGeod pos = aircraftPosition();
    geodFromCallArgs(cc, at, pos);
    const double range = rangeArg(cc, at);
    AVPositioned::TypeFilter filter(at + 1 < cc.argc ? cc.fromEmber<std::string>(cc.args[at + 1]) : std::string());
    auto found = AVPositioned::findWithinRange(pos, range, &filter);
    AVPositioned::sortByRange(found, pos);
    return ghostVector(cc.c_ctx(), found);
}

emRef m_findByIdent(const CallContext& cc)
{
    const std::string ident = cc.requireArg<std::string>(0);
    AVPositioned::TypeFilter filter(cc.getArg<std::string>(1, ""));
    const bool exact = cc.argc >= 3 && ember::fromEmberBool(cc.args[2]);
    return ghostVector(cc.c_ctx(), AVPositioned::findAllWithIdent(ident, &filter, exact));
}

emRef m_findByName(const CallContext& cc)
{
    const std::string name = cc.requireArg<std::string>(0);
    AVPositioned::TypeFilter filter(cc.getArg<std::string>(1, ""));
    return ghostVector(cc.c_ctx(), AVPositioned::findAllWithName(name, &filter, false));
}

emRef m_courseAndDistance(const CallContext& cc)
{
    size_t at = 0;
    KSGeod from = aircraftPosition(), to;
    // One position is required. With just one, the course runs from the aircraft to it; with two,
    // the first becomes the start and the second the target.
    if (!geodFromCallArgs(cc, at, to))
        emRuntimeError(cc.c_ctx(), "invalid arguments to courseAndDistance");
    KSGeod second;
    if (geodFromCallArgs(cc, at, second)) {
        from = to;
        to = second;
    }
    double course = 0, reverse = 0, distance = 0;
    // A failed solution and a result that is not finite both end in a script error, so scripts do
    // not have to check the two numbers for NaN.
    if (!KSGeodesy::inverse(from, to, course, reverse, distance) || !std::isfinite(course) || !std::isfinite(distance))
        emRuntimeError(cc.c_ctx(), "courseAndDistance: no solution");
    emRef v = emNewVector(cc.c_ctx());
    emVec_append(v, emNum(course));
    emVec_append(v, emNum(distance * kMetresToNm));
    return v;
}

emRef m_sortByRange(const CallContext& cc)
{
    // The converter copies the script's vector into a list of its own. Sorting therefore leaves
    // the script's vector as it was, and the result is a new one.
    PositionedList list = cc.requireArg<PositionedList>(0);
    // Null elements are refused before the sort, which needs the position of each object. The
    // error names the index, counted from 0.
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i])
            emRuntimeError(cc.c_ctx(), "sortByRange: element %d is nil", int(i));
    size_t at = 1;
    KSGeod pos = aircraftPosition();
    geodFromCallArgs(cc, at, pos);
    AVPositioned::sortByRange(list, pos);
    return ghostVector(cc.c_ctx(), list);
}

// Compares two lists by object identity and by count: old [A] against new [A, A] reports one A as
// added. Example: old [A, B, C] and new [B, D, A] call removed(C) and then added(D).
emRef m_diff(const CallContext& cc)
{
    PositionedList oldList = cc.requireArg<PositionedList>(0);
    PositionedList newList = cc.requireArg<PositionedList>(1);
    const auto added = cc.requireArg<PositionedCallback>(2);
    const auto removed = cc.getArg<PositionedCallback>(3, PositionedCallback());
    // Each old item takes the first equal item out of the new list, whose last item fills
    // the gap; the positions of each object in the new list are indexed (an object is rarely
    // in it twice), so the first one is found without a scan and the calls come in the order
    // of the plain search.
    std::unordered_map<AVPositioned*, std::vector<size_t>> at;
    at.reserve(newList.size());
    for (size_t i = 0; i < newList.size(); ++i)
        at[newList[i].get()].push_back(i);
    while (!oldList.empty()) {
        // A copy of the reference, not a reference into the list: the front element is overwritten
        // at the end of the loop body, after x has been used.
        const PositionedRef x = oldList.front();
        auto it = at.find(x.get());
        if (it != at.end() && !it->second.empty()) {
            std::vector<size_t>& positions = it->second;
            // The moves below can leave the indexes of an object out of order, so the smallest has
            // to be searched for.
            auto first = std::min_element(positions.begin(), positions.end());
            const size_t p = *first;
            positions.erase(first);
            const size_t last = newList.size() - 1;
            if (p != last) {
                // The last element moves to p, so its recorded index must change from `last` to p
                // before the pop. The find succeeds because each index still in newList is
                // recorded under its object; this also holds when the moved object is x itself, as
                // p was erased first.
                std::vector<size_t>& moved = at[newList[last].get()];
                *std::find(moved.begin(), moved.end(), last) = p;
                newList[p] = newList[last];
            }
            newList.pop_back();
        } else if (removed) {
            removed(x);
        }
        // Fills the front from the back, so after the first item the old list is worked through
        // from its end: [A, B, C] is taken as A, C, B. This sets the order of the `removed` calls.
        oldList.front() = oldList.back();
        oldList.pop_back();
    }
    // What is left in newList had no partner in the old list. The order can differ from the
    // script's vector, because elements were moved into gaps.
    if (added)
        for (const PositionedRef& y : newList)
            added(y);
    return emNil();
}

// The common members are set up on the base class, and the other classes add it as their base and
// name just what is their own. Yes/no members are given as the numbers 1 and 0.
void registerClasses()
{
    Ghost<AVPositioned>::init("Positioned")
        .member("id", &AVPositioned::ident)
        .member("ident", &AVPositioned::ident)
        .member("name", &AVPositioned::name)
        .member("type", Ghost<AVPositioned>::Getter([](AVPositioned& p, emContext* c) {
                    return ember::toEmberCString(c, AVPositioned::nameForType(p.type()));
                }))
        .member("lat", &AVPositioned::latitude)
        .member("lon", &AVPositioned::longitude)
        .member("elevation", &AVPositioned::elevationM);
    Ghost<AVRunway>::init("Runway").addBase<AVPositioned>();
    Ghost<AVParking>::init("Parking").addBase<AVPositioned>();
    Ghost<CommStation>::init("CommStation").addBase<AVPositioned>().member("frequency", &CommStation::freqMHz);
    Ghost<AVNavRecord>::init("Navaid")
        .addBase<AVPositioned>()
        .member("frequency", Ghost<AVNavRecord>::Getter(navaidFrequency))
        .member("range_nm", &AVNavRecord::rangeNm)
        .member("course", Ghost<AVNavRecord>::Getter(navaidCourse))
        .member("magvar", Ghost<AVNavRecord>::Getter(navaidMagvar))
        .member("dme", Ghost<AVNavRecord>::Getter([](AVNavRecord& n, emContext*) { return emNum(n.hasDME() ? 1 : 0); }))
        .member("vorac",
                Ghost<AVNavRecord>::Getter([](AVNavRecord& n, emContext*) { return emNum(n.isVORTAC() ? 1 : 0); }));
    Ghost<AVFix>::init("Fix").addBase<AVPositioned>();
    Ghost<AVAirport>::init("AVAirport")
        .addBase<AVPositioned>()
        .member("has_metar",
                Ghost<AVAirport>::Getter([](AVAirport& a, emContext*) { return emNum(a.hasMetar() ? 1 : 0); }))
        .member("runways", Ghost<AVAirport>::Getter(airportRunways))
        .member("helipads", Ghost<AVAirport>::Getter(airportHelipads))
        .member("taxiways", Ghost<AVAirport>::Getter([](AVAirport& a, emContext* c) { return ghostVector(c, a.getTaxiways()); }))
        .member("pavements",
                Ghost<AVAirport>::Getter([](AVAirport& a, emContext* c) { return ghostVector(c, a.getPavements()); }))
        .method("runway", airportRunway)
        .method("helipad", airportRunway)
        .method("tower", airportTower)
        .method("comms", airportComms)
        .method("sids", airportSids)
        .method("stars", airportStars)
        .method("getApproachList", airportApproaches)
        .method("parking", airportParking)
        .method("getSid", procedureFinder(&AVAirport::findSIDWithIdent))
        .method("getStar", procedureFinder(&AVAirport::findSTARWithIdent))
        .method("getIAP", procedureFinder(&AVAirport::findApproachWithIdent))
        .method("tostring", Ghost<AVAirport>::Method([](AVAirport& a, const CallContext& cc) {
                    return cc.toEmber("an airport " + a.ident());
                }));
}

struct HookFiller {
    // Runs during static initialization, so the hook is in place before the script system asks for
    // it. The lambda captures nothing and just forwards its two arguments.
    HookFiller()
    {
        avEmberBindingHooks().positioned = [](emRef globals, emContext* c) { initEmberPositionedModule(globals, c); };
    }
} hookFiller;

} // namespace

// On success `out` is set and `at` moves by one for a ghost or hash and by two for a pair of
// numbers. When it returns false both are untouched, and callers rely on this to keep their
// default position.
bool geodFromCallArgs(const CallContext& cc, size_t& at, KSGeod& out)
{
    if (at >= cc.argc)
        return false;
    const emRef v = cc.args[at];
    if (emIsGhost(v)) {
        const PositionedRef p = Ghost<AVPositioned>::fromEmberStrict(cc.c_ctx(), v);
        out = p->geod();
        ++at;
        return true;
    }
    if (emIsHash(v)) {
        const emRef lat = emHash_get(v, "lat"), lon = emHash_get(v, "lon");
        if (emIsNum(lat) && emIsNum(lon)) {
            // Scripts give latitude first, while fromDeg and fromRad take longitude first, so the
            // two are swapped here and in the cases below.
            out = KSGeod::fromDeg(lon.u.num, lat.u.num);
            ++at;
            return true;
        }
        // The keys with an underscore hold radians. They are tried after the degree keys, so a
        // hash with both pairs is read in degrees.
        const emRef rlat = emHash_get(v, "_lat"), rlon = emHash_get(v, "_lon");
        if (emIsNum(rlat) && emIsNum(rlon)) {
            out = KSGeod::fromRad(rlon.u.num, rlat.u.num);
            ++at;
            return true;
        }
        return false;
    }
    // A lone number is not a position. That leaves it for the caller, who may read it as a range.
    if (emIsNum(v) && at + 1 < cc.argc && emIsNum(cc.args[at + 1])) {
        out = KSGeod::fromDeg(cc.args[at + 1].u.num, v.u.num);
        at += 2;
        return true;
    }
    return false;
}

namespace ember {
emRef Converter<PositionedList>::to(emContext* c, const PositionedList& list) { return ghostVector(c, list); }

// Throws for a value that is not a vector, and converts the elements one by one in order, so the
// list has the same length and indexes as the script's vector.
PositionedList Converter<PositionedList>::from(emContext* c, emRef v)
{
    if (!emIsVector(v))
        throw bad_ember_cast("Not a vector");
    PositionedList out;
    out.reserve(size_t(emVec_size(v)));
    for (int i = 0; i < emVec_size(v); ++i)
        out.push_back(Ghost<AVPositioned>::fromEmberStrict(c, emVec_get(v, i)));
    return out;
}
} // namespace ember

emRef initEmberPositionedModule(emRef globals, emContext* c)
{
    // Comes before the functions are published, so the classes exist by the time a script can call
    // something that makes a ghost.
    registerClasses();
    emRef module = emNewHash(c);
    // The names here are what scripts write after `positioned.`; changing one breaks the scripts
    // that use it.
    const std::pair<const char*, ember::NativeCallable> functions[] = {
        {"airportinfo", m_airportinfo},
        {"findAirportsWithinRange", m_findAirportsWithinRange},
        {"findAirportsByICAO", m_findAirportsByICAO},
        {"navinfo", m_navinfo},
        {"findWithinRange", m_findWithinRange},
        {"findByIdent", m_findByIdent},
        {"findByName", m_findByName},
        {"courseAndDistance", m_courseAndDistance},
        {"sortByRange", m_sortByRange},
        {"diff", m_diff},
    };
    for (const auto& [name, fn] : functions)
        emHash_putSymbol(c, module, name, ember::toEmberCallable(c, fn));
    emHash_putSymbol(c, globals, "positioned", module);
    return emNil();
}

// Named by the library's link options, so the hook above is filled in every program.
extern "C" void av_link_ember_positioned_module() {}
