/*
 * Gives scripts the simulator's geodesy, terrain, airport and navaid queries. Many of the
 * functions read an optional leading position through geodFromArgs, fall back to the aircraft's,
 * run a search and wrap what it finds in ghosts. A ghost owns one counted reference to its object;
 * member reads go to the reader of its ghost type, and airport methods are found through the
 * shared airportPrototype hash. Order matters: initEmberPositioned makes that hash and fills the
 * globals, postinitEmberPositioned picks up geo.Coord once the script modules have loaded, and
 * shutdownEmberPositioned forgets both.
 */
#include "src/Scripting/ember_positioned.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/runways.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Navaids/navlist.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/positioned.hpp"
#include "src/Navaids/route/procedure.hpp"
#include "src/Scripting/ember_bindings.hpp"
#include "src/Scripting/ember_flight_plan.hpp"

#include "keelson/bucket/bucket.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/collector_hook.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/magvar.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cmath>
#include <ctime>
#include <exception>
#include <set>
#include <string>

namespace {

using keelson::geo::kDegToRad;
using keelson::geo::kRadToDeg;

// The reciprocal of kNmToMetres: 1852 m times this is 1 nm. Distances cross to scripts in nautical
// miles and to the geodesy solver in metres.
constexpr double kMetresToNm = 0.0005399568034557235;
constexpr double kNmToMetres = 1852.0;
constexpr double kFeetToMetres = 0.3048;

// The `Coord` class of the "geo" module; nil until the modules have loaded.
emRef geoCoordClass = emNil();

// Takes the length from the string instead of looking for a terminator, so a zero byte inside the
// text does not cut it short.
emRef newText(emContext* c, const std::string& text)
{
    return emStr_fromData(emNewString(c), text.data(), int(text.size()));
}

emRef member(emRef hash, const char* name) { return emHash_get(hash, name); }

// Numbers as they stand, numeric strings read, anything else 0.
double numberOf(emRef v)
{
    if (emIsNum(v))
        return v.u.num;
    double out = 0;
    if (emIsString(v) && emStr_tonum(v, &out))
        return out;
    return 0;
}

emRef numberVector(emContext* c, std::initializer_list<double> values)
{
    emRef v = emNewVector(c);
    // Sized once: no growth steps for these short results.
    emVec_setsize(c, v, int(values.size()));
    int i = 0;
    for (double x : values)
        emVec_set(v, i++, emNum(x));
    return v;
}

// The starting value for the optional position of the searches below. geodFromArgs writes its
// result only on success, so this value stands when the script names no place.
KSGeod aircraftPosition()
{
    return theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
}

double julianDate()
{
    if (theGlobalState)
        if (const KSTime* time = theGlobalState->getTimeOfDay())
            return time->julianDate();
    // Without a simulator clock the system clock is used: seconds since 1970 become days, and
    // 2440587.5 is the Julian date of that epoch. The half is there because Julian days begin at
    // noon. 86400 s gives 2440588.5.
    return static_cast<double>(std::time(nullptr)) / 86400.0 + 2440587.5;
}

// ---- Geodesy ----

emRef f_courseAndDistance(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod from, to;
    // The first position is read as the destination, because a single one means "from the aircraft
    // to there". If a second follows, the first moves over to become the start. With four numbers
    // the first call uses two, and the second reads on from index 2.
    const int first = geodFromArgs(args, 0, argc, to);
    if (!first)
        emRuntimeError(c, "invalid arguments to courseAndDistance");
    KSGeod second;
    if (geodFromArgs(args, first, argc, second)) {
        from = to;
        to = second;
    } else {
        from = aircraftPosition();
    }
    double course = 0, reverse = 0, distance = 0;
    // The solver answers false for input that is no position (NaN); nearly antipodal points
    // it may leave unsolved: then there is no course to give.
    if (!KSGeodesy::inverse(from, to, course, reverse, distance) || !std::isfinite(course)
        || !std::isfinite(distance))
        emRuntimeError(c, "courseAndDistance: no solution");
    // The reverse course is dropped. The distance turns from metres into nautical miles, so 18520
    // m comes out as 10.
    return numberVector(c, {course, distance * kMetresToNm});
}

emRef f_greatCircleMove(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod start = aircraftPosition();
    int at = 0;
    // A start is looked for only with three or more arguments, since two bare numbers would
    // otherwise pass as lat, lon. greatCircleMove(90, 10) moves 10 nm on course 90 from the
    // aircraft; with an airport ghost in front, at becomes 1; with lat, lon in front, it becomes
    // 2.
    if (argc >= 3)
        at = geodFromArgs(args, 0, argc, start);
    if (argc - at < 2)
        emRuntimeError(c, "isufficent arguments to greatCircleMove");
    if (!emIsNum(args[at]) || !emIsNum(args[at + 1]))
        emRuntimeError(c, "invalid arguments %d and %d to greatCircleMove", at, at + 1);
    KSGeod end;
    double reverse = 0;
    // The script's distance is in nautical miles and the solver wants metres, so 10 goes in as
    // 18520.
    if (!KSGeodesy::direct(start, args[at].u.num, args[at + 1].u.num * kNmToMetres, end, reverse))
        emRuntimeError(c, "greatCircleMove: no solution");
    emRef h = emNewHash(c);
    emHash_putSymbol(c, h, "lat", emNum(end.getLatitudeDeg()));
    emHash_putSymbol(c, h, "lon", emNum(end.getLongitudeDeg()));
    return h;
}

emRef f_formatLatLon(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod pos;
    const int n = geodFromArgs(args, 0, argc, pos);
    if (!n)
        emRuntimeError(c, "invalid arguments to formatLatLon, expect a geod or lat,lon");
    // The simulator's own setting is the default; a number after the position overrides it for
    // this call.
    int format = avGetInt("/sim/lon-lat-format", 0);
    if (n < argc && emIsNum(args[n])) {
        const double asked = args[n].u.num;
        // A negative or non-finite format is refused as one above the last is.
        if (!(asked > -1.0 && asked < 11.0))
            emRuntimeError(c, "invalid lat-lon format requested");
        // The open bounds above fit the truncation here: -0.5 becomes 0 and 10.9 becomes 10, so
        // the formatter gets a whole number from 0 to 10.
        format = int(asked);
    }
    return newText(c, keelson::strutils::formatGeodAsString(pos.getLatitudeDeg(), pos.getLongitudeDeg(), format, 0));
}

emRef f_parseStringAsLatLonValue(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 1 || !emIsString(args[0]))
        emRuntimeError(c, "Missing / bad argument to parseStringAsLatLonValue");
    double degrees = 0;
    // Text that cannot be read as an angle gives nil, which a script can test for; an argument
    // that is no string at all raises an error instead.
    if (!keelson::strutils::parseStringAsLatLonValue(std::string(emStr_data(args[0]), size_t(emStr_len(args[0]))),
                                                     degrees))
        return emNil();
    return emNum(degrees);
}

emRef f_carttogeod(emContext* c, emRef, int argc, emRef* args)
{
    if (argc != 3)
        emRuntimeError(c, "carttogeod() expects 3 arguments");
    KSGeod geod;
    // Arguments pass through numberOf, so a numeric string counts as its number and nil as 0. The
    // answer is in the order latitude, longitude (degrees), elevation (metres).
    KSGeodesy::cartToGeod(KSVec3<double>(numberOf(args[0]), numberOf(args[1]), numberOf(args[2])), geod);
    return numberVector(c, {geod.getLatitudeRad() * kRadToDeg, geod.getLongitudeRad() * kRadToDeg,
                            geod.getElevationM()});
}

emRef f_geodtocart(emContext* c, emRef, int argc, emRef* args)
{
    if (argc != 3)
        emRuntimeError(c, "geodtocart() expects 3 arguments");
    // Scripts give latitude first but fromRadM wants longitude first, hence args[1] before
    // args[0]. This is the order carttogeod returns, so its three results can be passed straight
    // back in.
    const KSGeod geod = KSGeod::fromRadM(numberOf(args[1]) * kDegToRad, numberOf(args[0]) * kDegToRad,
                                         numberOf(args[2]));
    KSVec3<double> cart;
    KSGeodesy::geodToCart(geod, cart);
    return numberVector(c, {cart.x(), cart.y(), cart.z()});
}

emRef f_aircraftToCart(emContext* c, emRef, int argc, emRef* args)
{
    if (argc != 1)
        emRuntimeError(c, "hash{x,y,z} aircraftToCart(position: hash{x,y,z}) expects one argument");
    KSVec3<double> offset;
    if (!vec3FromHash(args[0], offset))
        emRuntimeError(c, "aircraftToCart expects argument(0) to be a hash containing x,y,z");
    // These stay 0 when there is no global state, which leaves the aircraft's axes lined up with
    // the local horizon.
    double heading = 0, pitch = 0, roll = 0;
    if (theGlobalState)
        theGlobalState->getAircraftOrientation(heading, pitch, roll);
    const KSGeod pos = aircraftPosition();
    const KSQuat<double> body = KSQuat<double>::fromYawPitchRoll(heading * kDegToRad, pitch * kDegToRad, roll * kDegToRad);
    const KSQuat<double> horizon = KSQuat<double>::fromLonLat(pos.getLongitudeRad(), pos.getLatitudeRad());
    KSVec3<double> cart;
    KSGeodesy::geodToCart(pos, cart);
    // The combined rotation turns the offset from the aircraft's axes into earth-centred ones, and
    // adding the aircraft's own earth-centred position makes a point of it. An offset of 0, 0, 0
    // therefore gives the aircraft's position.
    const KSVec3<double> out = (horizon * body).rotate(offset) + cart;
    emRef h = emNewHash(c);
    emHash_putSymbol(c, h, "x", emNum(out.x()));
    emHash_putSymbol(c, h, "y", emNum(out.y()));
    emHash_putSymbol(c, h, "z", emNum(out.z()));
    return h;
}

emRef f_magvar(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod pos = aircraftPosition();
    // No arguments at all means the aircraft's position, but arguments that hold no position are
    // an error and do not fall back to it.
    if (argc > 0 && !geodFromArgs(args, 0, argc, pos))
        emRuntimeError(c, "magvar() expects no arguments, a positioned hash or lat,lon pair");
    // The variation drifts over the years, so the model is asked for a date as well as a place. It
    // answers in radians and scripts get degrees.
    return emNum(ksGetMagVar(pos, julianDate()) * kRadToDeg);
}

KSBucket bucketOf(int argc, emRef* args)
{
    KSGeod pos = aircraftPosition();
    // The result is not looked at: with no arguments, or with ones that hold no position, pos
    // keeps the aircraft's position and the tile under the aircraft is answered.
    geodFromArgs(args, 0, argc, pos);
    return KSBucket(pos);
}

emRef f_tileIndex(emContext*, emRef, int argc, emRef* args) { return emNum(bucketOf(argc, args).index()); }

emRef f_tilePath(emContext* c, emRef, int argc, emRef* args) { return newText(c, bucketOf(argc, args).basePath()); }



// ---- Terrain ----

AVScenery* scenery() { return theGlobalState ? theGlobalState->getScenery() : nullptr; }

// The cast gives null for a null pointer and for a material of another class alike, so ground
// without a known material ends as nil in geodinfo's second slot while its elevation is still
// reported.
emRef materialHash(emContext* c, const keelson::BVHMaterial* material)
{
    const auto* mat = dynamic_cast<const KSMaterial*>(material);
    if (!mat)
        return emNil();
    emRef h = emNewHash(c);
    emRef names = emNewVector(c);
    for (const std::string& name : mat->get_names())
        emVec_append(names, newText(c, name));
    emHash_putSymbol(c, h, "names", names);
    emHash_putSymbol(c, h, "solid", emNum(mat->get_solid() ? 1 : 0));
    emHash_putSymbol(c, h, "friction_factor", emNum(mat->get_friction_factor()));
    emHash_putSymbol(c, h, "rolling_friction", emNum(mat->get_rolling_friction()));
    emHash_putSymbol(c, h, "load_resistance", emNum(mat->get_load_resistance()));
    emHash_putSymbol(c, h, "bumpiness", emNum(mat->get_bumpiness()));
    emHash_putSymbol(c, h, "light_coverage", emNum(mat->get_light_coverage()));
    return h;
}

emRef f_geodinfo(emContext* c, emRef, int argc, emRef* args)
{
    // Two numbers (or numeric strings) are needed: nil for both is no place to probe.
    if (argc < 2 || argc > 3 || !(emIsNum(args[0]) || emIsString(args[0])) || !(emIsNum(args[1]) || emIsString(args[1])))
        emRuntimeError(c, "geodinfo() expects 2 or 3 arguments: lat, lon [, maxalt]");
    // The third argument is the altitude in metres at which the probe is placed, 10000 when left
    // out. As before, the script's lat, lon are swapped for fromDegM.
    const KSGeod probe = KSGeod::fromDegM(numberOf(args[1]), numberOf(args[0]), argc == 3 ? numberOf(args[2]) : 10000.0);
    AVScenery* ground = scenery();
    if (!ground)
        return emNil();
    double elevation = 0;
    const keelson::BVHMaterial* material = nullptr;
    // No ground found is an ordinary answer, nil, and not an error. Otherwise the script gets a
    // vector of the elevation and the material hash.
    if (!ground->get_elevation_m(probe, elevation, &material))
        return emNil();
    emRef v = emNewVector(c);
    emVec_append(v, emNum(elevation));
    emVec_append(v, materialHash(c, material));
    return v;
}

emRef f_get_cart_ground_intersection(emContext* c, emRef, int argc, emRef* args)
{
    if (argc != 2)
        emRuntimeError(c, "geod_hash get_cart_ground_intersection(position: hash{x,y,z}, direction:hash{x,y,z}) expects 2 arguments");
    KSVec3<double> start, direction;
    if (!vec3FromHash(args[0], start))
        emRuntimeError(c, "geod_hash get_cart_ground_intersection(position:hash{x,y,z}, direction:hash{x,y,z}) expects argument(0) to be hash of position containing x,y,z");
    if (!vec3FromHash(args[1], direction))
        emRuntimeError(c, "geod_hash get_cart_ground_intersection(position: hash{x,y,z}, direction:hash{x,y,z}) expects argument(1) to be hash of direction containing x,y,z");
    AVScenery* ground = scenery();
    KSVec3<double> hit;
    // Missing scenery and a ray that meets no ground give the same nil, so a script cannot tell
    // the two apart.
    if (!ground || !ground->get_cart_ground_intersection(start, direction, hit))
        return emNil();
    KSGeod geod;
    KSGeodesy::cartToGeod(hit, geod);
    emRef h = emNewHash(c);
    emHash_putSymbol(c, h, "lat", emNum(geod.getLatitudeDeg()));
    emHash_putSymbol(c, h, "lon", emNum(geod.getLongitudeDeg()));
    emHash_putSymbol(c, h, "elevation", emNum(geod.getElevationM()));
    return h;
}

// ---- Ghosts ----

// The hash of airport methods, the "parents" of every airport ghost.
emRef airportPrototype = emNil();

constexpr double kFeetPerMetre = 3.2808398950131235;

// Undoes the reference makeGhost took. The object is deleted here only if no other owner is left,
// such as a cache or another ghost of the same object.
void releasePositioned(void* object)
{
    auto* p = static_cast<AVPositioned*>(object);
    if (KSReferenced::ksRefPut(p) == 0)
        delete p;
}

// Runs inside the collector: the reference is dropped later, on the main loop.
void positionedGhostDestroy(void* object) { ember::deferGhostDelete(releasePositioned, object); }

const char* airportGetMember(emContext* c, void* g, emRef key, emRef* out);
const char* navaidGetMember(emContext* c, void* g, emRef key, emRef* out);
const char* runwayGetMember(emContext* c, void* g, emRef key, emRef* out);
const char* fixGetMember(emContext* c, void* g, emRef key, emRef* out);

// The address of each of these records is the identity of its kind: later checks compare pointers,
// not the name text. Helipads and taxiways share the runway reader but have records of their own,
// so a runway test does not take them for runways.
emGhostType airportGhostType = {positionedGhostDestroy, "airport", airportGetMember, nullptr};
emGhostType navaidGhostType = {positionedGhostDestroy, "navaid", navaidGetMember, nullptr};
emGhostType runwayGhostType = {positionedGhostDestroy, "runway", runwayGetMember, nullptr};
emGhostType helipadGhostType = {positionedGhostDestroy, "helipad", runwayGetMember, nullptr};
emGhostType taxiwayGhostType = {positionedGhostDestroy, "taxiway", runwayGetMember, nullptr};
emGhostType fixGhostType = {positionedGhostDestroy, "fix", fixGetMember, nullptr};

// The one way here from a found object to a script value. Callers often pass the raw pointer of a
// temporary handle; the reference taken before the ghost is made keeps the object alive after that
// handle is gone. Null becomes nil, which is how a search that found nothing reaches the script.
emRef makeGhost(emContext* c, emGhostType* type, AVPositioned* object)
{
    if (!object)
        return emNil();
    KSReferenced::ksRefGet(object);
    return emNewGhost(c, type, object);
}

emRef ghostForPositionedObject(emContext* c, AVPositioned* p)
{
    if (!p)
        return emNil();
    // Picks the ghost record by the object's own type, and this choice is what makes the casts in
    // the member readers valid. A type added here must get a record whose reader casts to that
    // object's class.
    switch (p->type()) {
    case AVPositioned::AIRPORT:
    case AVPositioned::HELIPORT:
    case AVPositioned::SEAPORT: return makeGhost(c, &airportGhostType, p);
    case AVPositioned::RUNWAY: return makeGhost(c, &runwayGhostType, p);
    case AVPositioned::HELIPAD: return makeGhost(c, &helipadGhostType, p);
    case AVPositioned::TAXIWAY: return makeGhost(c, &taxiwayGhostType, p);
    case AVPositioned::FIX: return makeGhost(c, &fixGhostType, p);
    case AVPositioned::NDB:
    case AVPositioned::VOR:
    case AVPositioned::ILS:
    case AVPositioned::LOCALIZER:
    case AVPositioned::GLIDESLOPE:
    case AVPositioned::DME:
    case AVPositioned::TACAN: return makeGhost(c, &navaidGhostType, p);
    default:
        KS_LOG(KS_EMBER, KS_DEV_ALERT, "Type lacks Ember ghost mapping:" << AVPositioned::nameForType(p->type()));
        return emNil();
    }
}

// A result object as the navaid searches hand it out: fixes and navaids; anything else
// (an airport selected by its type name, say) is no navaid and is wrapped in its own kind.
emRef searchGhost(emContext* c, AVPositioned* p) { return ghostForPositionedObject(c, p); }

bool isPositionKind(emGhostType* t)
{
    return t == &airportGhostType || t == &navaidGhostType || t == &runwayGhostType || t == &taxiwayGhostType
           || t == &fixGhostType;
}

std::string keyText(emRef key)
{
    // A key that is no string becomes empty text, matches none of the names in the readers and is
    // answered as an unknown member.
    return emIsString(key) ? std::string(emStr_data(key), size_t(emStr_len(key))) : std::string();
}

// Converts to feet and back, so the value equals the input up to rounding: 100 m goes through
// 328.084 ft to 100 m again, perhaps off in the last digits. Compare such elevations with a
// tolerance.
double elevationRoundTrip(double metres) { return metres * kFeetPerMetre * kFeetToMetres; }

double wrap360(double v)
{
    if (!std::isfinite(v))
        return v;
    // fmod keeps the sign of its input, so negative results are lifted by a full turn: 370 becomes
    // 10, while -10 stays -10 and then becomes 350.
    v = std::fmod(v, 360.0);
    return v < 0 ? v + 360.0 : v;
}

const char* airportGetMember(emContext* c, void* g, emRef key, emRef* out)
{
    // makeGhost stored the object as an AVPositioned pointer, and the way back leads through
    // void*. Reading it as the derived class relies on that base lying at the object's start, here
    // and in the other readers.
    auto* apt = static_cast<AVAirport*>(g);
    const std::string k = keyText(key);
    if (k == "parents") {
        *out = emNewVector(c);
        // Airport ghosts own no methods. They name the prototype hash as their parent, and the
        // method lookup goes on there; the vector is made anew at each read, so a script changing
        // it does not affect other ghosts.
        emVec_append(*out, airportPrototype);
    } else if (k == "id") {
        *out = newText(c, apt->ident());
    } else if (k == "name") {
        *out = newText(c, apt->name());
    } else if (k == "lat") {
        *out = emNum(apt->latitude());
    } else if (k == "lon") {
        *out = emNum(apt->longitude());
    } else if (k == "elevation") {
        *out = emNum(elevationRoundTrip(apt->elevationM()));
    } else if (k == "has_metar") {
        *out = emNum(apt->hasMetar() ? 1 : 0);
    } else if (k == "runways") {
        *out = emNewHash(c);
        // The setting is in feet and runway lengths are in metres, hence the conversion in the
        // loop. With a minimum of 2000 a 600 m runway (1968.5 ft) is left out.
        const double minFt = avGetDouble("/sim/navdb/min-runway-length-ft", 0.0);
        for (unsigned i = 0; i < apt->numRunways(); ++i) {
            AVRunwayRef rwy = apt->getRunwayByIndex(i);
            if (!rwy || minFt > rwy->length() * kFeetPerMetre)
                continue;
            // Keyed by ident, so if two runways carried the same one, the later would replace the
            // earlier.
            emHash_set(*out, newText(c, rwy->ident()), makeGhost(c, &runwayGhostType, rwy.get()));
        }
    } else if (k == "helipads") {
        *out = emNewHash(c);
        for (unsigned i = 0; i < apt->numHelipads(); ++i)
            if (KSSharedPtr<AVHelipad> h = apt->getHelipadByIndex(i))
                emHash_set(*out, newText(c, h->ident()), makeGhost(c, &helipadGhostType, h.get()));
    } else if (k == "taxiways") {
        *out = emNewVector(c);
        for (unsigned i = 0; i < apt->numTaxiways(); ++i)
            emVec_append(*out, makeGhost(c, &taxiwayGhostType, apt->getTaxiwayByIndex(i).get()));
    } else {
        // A null return reports an unknown member; the empty string at the end reports that *out
        // has been set. The other readers keep the same contract.
        return nullptr;
    }
    return "";
}

const char* navaidGetMember(emContext* c, void* g, emRef key, emRef* out)
{
    auto* nav = static_cast<AVNavRecord*>(g);
    const std::string k = keyText(key);
    // The type decides how some fields are read. multiuse() is one stored number with two
    // meanings: for a VOR it is handed out as "magvar", for an ILS or localizer as "course", and
    // for other types both members are nil. An NDB frequency stored as 34500 is given as 345.
    const AVPositioned::Type type = nav->type();
    if (k == "id") {
        *out = newText(c, nav->ident());
    } else if (k == "name") {
        *out = newText(c, nav->name());
    } else if (k == "lat") {
        *out = emNum(nav->latitude());
    } else if (k == "lon") {
        *out = emNum(nav->longitude());
    } else if (k == "elevation") {
        *out = emNum(elevationRoundTrip(nav->elevationM()));
    } else if (k == "type") {
        *out = newText(c, AVPositioned::nameForType(type));
    } else if (k == "frequency") {
        // NDBs are stored in hundredths of kHz; scripts see kHz.
        *out = emNum(type == AVPositioned::NDB ? nav->frequency() / 100.0 : nav->frequency());
    } else if (k == "range_nm") {
        *out = emNum(nav->rangeNm());
    } else if (k == "magvar") {
        *out = type == AVPositioned::VOR ? emNum(wrap360(nav->multiuse())) : emNil();
    } else if (k == "colocated_dme") {
        *out = nav->hasDME() ? makeGhost(c, &navaidGhostType,
                                         AVPositioned::loadById<AVNavRecord>(nav->colocatedDME()).get())
                             : emNil();
    } else if (k == "dme") {
        *out = emNum(nav->hasDME() ? 1 : 0);
    } else if (k == "vortac") {
        *out = emNum(type == AVPositioned::VOR && nav->isVORTAC() ? 1 : 0);
    } else if (k == "course") {
        *out = (type == AVPositioned::ILS || type == AVPositioned::LOCALIZER) ? emNum(wrap360(nav->multiuse())) : emNil();
    } else if (k == "guid") {
        *out = emNum(double(nav->guid()));
    } else {
        return nullptr;
    }
    return "";
}

const char* runwayGetMember(emContext* c, void* g, emRef key, emRef* out)
{
    // Runways, helipads and taxiways all arrive here, so just their common base class may be
    // assumed until the type has been checked further down.
    auto* base = static_cast<AVRunwayBase*>(g);
    const std::string k = keyText(key);
    if (k == "id") {
        *out = newText(c, base->ident());
    } else if (k == "lat") {
        *out = emNum(base->latitude());
    } else if (k == "lon") {
        *out = emNum(base->longitude());
    } else if (k == "heading") {
        *out = emNum(base->heading());
    } else if (k == "length") {
        *out = emNum(base->length());
    } else if (k == "width") {
        *out = emNum(base->width());
    } else if (k == "surface") {
        *out = emNum(base->surfaceCode());
    } else if (base->type() != AVPositioned::RUNWAY) {
        // Must come before the cast to AVRunway: the members below exist for runways alone, and
        // asking a taxiway for "threshold" ends here as an unknown member.
        return nullptr;
    } else {
        auto* rwy = static_cast<AVRunway*>(base);
        if (k == "threshold") {
            *out = emNum(rwy->displacedThreshold());
        } else if (k == "stopway") {
            *out = emNum(rwy->stopway());
        } else if (k == "reciprocal") {
            *out = makeGhost(c, &runwayGhostType, rwy->reciprocalRunway().get());
        } else if (k == "ils_frequency_mhz") {
            // The stored frequency is in hundredths of MHz, so 11030 is given as 110.3. A runway
            // without an ILS gives nil here and for "ils".
            KSSharedPtr<AVNavRecord> ils = rwy->ils();
            *out = ils ? emNum(ils->frequency() / 100.0) : emNil();
        } else if (k == "ils") {
            *out = makeGhost(c, &navaidGhostType, rwy->ils().get());
        } else {
            return nullptr;
        }
    }
    return "";
}

const char* fixGetMember(emContext* c, void* g, emRef key, emRef* out)
{
    auto* fix = static_cast<AVPositioned*>(g);
    const std::string k = keyText(key);
    // A fix has no name apart from its ident, so both members give the same text.
    if (k == "id" || k == "name")
        *out = newText(c, fix->ident());
    else if (k == "lat")
        *out = emNum(fix->latitude());
    else if (k == "lon")
        *out = emNum(fix->longitude());
    else if (k == "type")
        *out = newText(c, "fix");
    else
        return nullptr;
    return "";
}

// ---- Searches ----

template <class List>
emRef ghostVector(emContext* c, const List& list)
{
    // Keeps one entry per object found. An object whose type has no ghost mapping is logged and
    // leaves a nil in the vector.
    emRef v = emNewVector(c);
    for (const auto& p : list)
        emVec_append(v, searchGhost(c, p.get()));
    return v;
}

template <class List>
emRef airportVector(emContext* c, const List& list)
{
    // Wraps each entry as an airport without looking at its type, so callers must pass a list that
    // an airport filter has already narrowed. Anything else would later be cast to AVAirport by
    // the member reader.
    emRef v = emNewVector(c);
    for (const auto& p : list)
        emVec_append(v, makeGhost(c, &airportGhostType, p.get()));
    return v;
}

// The caller must have checked that the value is a string; unlike keyText, this does not test it.
std::string textOf(emRef v) { return std::string(emStr_data(v), size_t(emStr_len(v))); }

// An optional type word after the required argument: absent gives "", a non-string the
// search's argument error.
bool optionalText(emRef* args, int at, int argc, std::string& out)
{
    // Leaves out as it was and reports success, so the caller sees its own empty string and knows
    // that no word was given.
    if (at >= argc)
        return true;
    if (!emIsString(args[at]))
        return false;
    out = textOf(args[at]);
    return true;
}

AVPositioned::Type typeFromWord(const std::string& word)
{
    return word.empty() ? AVPositioned::INVALID : AVPositioned::typeFromName(word);
}

// The objects of exactly that ident (any frequency) that the filter passes, nearest first;
// fixes stay in, as fix ghosts.
emRef identSearch(emContext* c, const KSGeod& pos, const std::string& ident, AVPositioned::Filter& filter)
{
    AVPositionedList found = AVPositioned::findAllWithIdent(ident, &filter, true);
    AVPositioned::sortByRange(found, pos);
    return ghostVector(c, found);
}

emRef f_airportinfo(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod pos = aircraftPosition();
    int at = 0;
    // Two leading numbers are a place, latitude first. Position ghosts and hashes are not read as
    // a place here, since geodFromArgs is not used.
    if (argc >= 2 && emIsNum(args[0]) && emIsNum(args[1])) {
        pos = KSGeod::fromDeg(args[1].u.num, args[0].u.num);
        at = 2;
    }
    AVAirport::TypeRunwayFilter filter;
    if (at == argc)
        return makeGhost(c, &airportGhostType, AVAirport::findClosest(pos, 10000.0, &filter).get());
    if (argc - at != 1 || !emIsString(args[at]))
        emRuntimeError(c, "airportinfo() with invalid function arguments");
    const std::string text = textOf(args[at]);
    // The text is tried as an airport type first and as an ident second. A type word asks for the
    // closest airport of that type; other text is looked up as an ident, and the position then
    // plays no part.
    if (filter.fromTypeString(text))
        return makeGhost(c, &airportGhostType, AVAirport::findClosest(pos, 10000.0, &filter).get());
    return makeGhost(c, &airportGhostType, AVAirport::findByIdent(text).get());
}

emRef f_findAirportsWithinRange(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod pos = aircraftPosition();
    // b is the number of arguments the position took, and so the index of the range. (20) gives b
    // = 0 and (lat, lon, 20) gives b = 2. Two bare numbers are taken as a place, which leaves no
    // range and raises the error.
    const int b = geodFromArgs(args, 0, argc, pos);
    std::string word;
    if (b >= argc || !emIsNum(args[b]) || !optionalText(args, b + 1, argc, word))
        emRuntimeError(c, "findAirportsWithinRange expected range (in nm) as arg %d", b);
    AVAirport::TypeRunwayFilter filter;
    if (!word.empty())
        filter.fromTypeString(word);
    AVPositionedList found = AVPositioned::findWithinRange(pos, args[b].u.num, &filter);
    AVPositioned::sortByRange(found, pos);
    return airportVector(c, found);
}

emRef f_findAirportsByICAO(emContext* c, emRef, int argc, emRef* args)
{
    std::string word;
    if (argc < 1 || !emIsString(args[0]) || !optionalText(args, 1, argc, word))
        emRuntimeError(c, "findAirportsByICAO expects string as arg 0");
    AVAirport::TypeRunwayFilter filter;
    if (!word.empty())
        filter.fromTypeString(word);
    // Passes false where the other ident searches pass true for an exact match. The list keeps the
    // order of the search, since no position is taken to sort it by.
    return airportVector(c, AVPositioned::findAllWithIdent(textOf(args[0]), &filter, false));
}

emRef f_navinfo(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod pos = aircraftPosition();
    int at = 0;
    if (argc >= 2 && emIsNum(args[0]) && emIsNum(args[1])) {
        pos = KSGeod::fromDeg(args[1].u.num, args[0].u.num);
        at = 2;
    }
    AVNavList::TypeFilter filter;
    std::string ident;
    if (at < argc && emIsString(args[at])) {
        const std::string word = textOf(args[at]);
        // The first string may be a type word or an ident. If the filter does not know it as a
        // type it becomes the ident, and a second string is then one ident too many and raises the
        // error below.
        if (!filter.fromTypeString(word))
            ident = word;
        ++at;
    }
    if (at < argc && emIsString(args[at])) {
        if (!ident.empty())
            emRuntimeError(c, "navinfo() called with navaid id");
        ident = textOf(args[at]);
        ++at;
    }
    // Whatever the steps above did not consume ends up here, including an argument of the wrong
    // kind, such as a lone number in first place.
    if (at < argc)
        emRuntimeError(c, "navinfo() called with too many arguments");
    return identSearch(c, pos, ident, filter);
}

emRef f_findNavaidsWithinRange(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod pos = aircraftPosition();
    const int b = geodFromArgs(args, 0, argc, pos);
    std::string word;
    if (b >= argc || !emIsNum(args[b]) || !optionalText(args, b + 1, argc, word))
        emRuntimeError(c, "findNavaidsWithinRange expected range (in nm) as arg %d", b);
    AVNavList::TypeFilter filter(typeFromWord(word));
    AVPositionedList found = AVPositioned::findWithinRange(pos, args[b].u.num, &filter);
    AVPositioned::sortByRange(found, pos);
    return ghostVector(c, found);
}

// The error text is used as a format and must hold exactly one %d, which receives the index where
// the frequency was expected.
emRef ndbSearch(emContext* c, int argc, emRef* args, const char* error, bool all)
{
    KSGeod pos = aircraftPosition();
    const int b = geodFromArgs(args, 0, argc, pos);
    if (b >= argc || !emIsNum(args[b]))
        emRuntimeError(c, error, b);
    AVNavList::TypeFilter filter(AVPositioned::NDB);
    const AVNavRecordList found = AVNavList::findAllByFreq(args[b].u.num, pos, &filter);
    // An empty result is nil for the single and the plural function alike, so a script must test
    // findNDBsByFrequencyKHz for nil before walking it. The MHz counterpart returns an empty
    // vector instead.
    if (found.empty())
        return emNil();
    return all ? ghostVector(c, found) : searchGhost(c, found.front().get());
}

emRef f_findNDBByFrequencyKHz(emContext* c, emRef, int argc, emRef* args)
{
    return ndbSearch(c, argc, args, "findNDBByFrquency expectes frequency (in kHz) as arg %d", false);
}

emRef f_findNDBsByFrequencyKHz(emContext* c, emRef, int argc, emRef* args)
{
    return ndbSearch(c, argc, args, "findNDBsByFrquency expectes frequency (in kHz) as arg %d", true);
}

emRef mhzSearch(emContext* c, int argc, emRef* args, const char* error, const char* ndbError, bool all)
{
    KSGeod pos = aircraftPosition();
    const int b = geodFromArgs(args, 0, argc, pos);
    std::string word;
    if (b >= argc || !emIsNum(args[b]) || !optionalText(args, b + 1, argc, word))
        emRuntimeError(c, error, b);
    const AVPositioned::Type type = typeFromWord(word);
    // NDBs are searched in kHz, so asking for them with a MHz number is refused and the script is
    // pointed to the other function. The text goes through "%s" because it is a plain message, not
    // a format.
    if (type == AVPositioned::NDB)
        emRuntimeError(c, "%s", ndbError);
    AVNavList::TypeFilter filter(type);
    const AVNavRecordList found = AVNavList::findAllByFreq(args[b].u.num, pos, &filter);
    if (all)
        return ghostVector(c, found);
    // The single form gives the first entry in the order findAllByFreq returns, for which it was
    // handed the position.
    return found.empty() ? emNil() : searchGhost(c, found.front().get());
}

emRef f_findNavaidByFrequencyMHz(emContext* c, emRef, int argc, emRef* args)
{
    return mhzSearch(c, argc, args, "findNavaidByFrequency expectes frequency (in Mhz) as arg %d",
                     "Use findNDBByFrquency to seach NDBs", false);
}

emRef f_findNavaidsByFrequencyMHz(emContext* c, emRef, int argc, emRef* args)
{
    return mhzSearch(c, argc, args, "findNavaidsByFrequency expectes frequency (in Mhz) as arg %d",
                     "Use findNDBsByFrquency to seach NDBs", true);
}

emRef f_findNavaidsByID(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod pos = aircraftPosition();
    const int b = geodFromArgs(args, 0, argc, pos);
    std::string word;
    // The ident may stand first or after a position: ("ABC") gives b = 0 and (lat, lon, "ABC")
    // gives b = 2. A type word may follow it.
    if (b >= argc || !emIsString(args[b]) || !optionalText(args, b + 1, argc, word))
        emRuntimeError(c, "findNavaidsByIdent expectes ident string as arg %d", b);
    AVNavList::TypeFilter filter(typeFromWord(word));
    return identSearch(c, pos, textOf(args[b]), filter);
}

emRef f_findFixesByID(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod pos = aircraftPosition();
    const int b = geodFromArgs(args, 0, argc, pos);
    if (b >= argc || !emIsString(args[b]))
        emRuntimeError(c, "findFixesByIdent expectes ident string as arg %d", b);
    AVPositioned::TypeFilter filter(AVPositioned::FIX);
    AVPositionedList found = AVPositioned::findAllWithIdent(textOf(args[b]), &filter, true);
    AVPositioned::sortByRange(found, pos);
    return ghostVector(c, found);
}

emRef f_findByIdent(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 2 || !emIsString(args[0]) || !emIsString(args[1]))
        emRuntimeError(c, "finxByIdent: expects ident and type as first two args");
    KSGeod pos = aircraftPosition();
    // The optional position comes last here, after ident and type. It affects the order of the
    // results alone; if none can be read, they are sorted by distance from the aircraft.
    geodFromArgs(args, 2, argc, pos);
    AVPositioned::TypeFilter filter(textOf(args[1]));
    AVPositionedList found = AVPositioned::findAllWithIdent(textOf(args[0]), &filter, true);
    AVPositioned::sortByRange(found, pos);
    // Airports come back as airport ghosts.
    return ghostVector(c, found);
}

// A native failure (a library throwing) becomes a script error here instead of crossing
// the interpreter's frames.
template <emNativeFn F>
emRef guarded(emContext* c, emRef me, int argc, emRef* args)
{
    // The message is copied out of the handler because the exception object dies with it; the
    // script error is then raised after the handler has ended, from ordinary code.
    std::string failure;
    try {
        return F(c, me, argc, args);
    } catch (const emScriptError&) {
        // Errors the function raised itself with emRuntimeError pass through unchanged. Caught
        // first, they keep their own text and do not get the "Fatal error" prefix.
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    emRuntimeError(c, "Fatal error in Ember call: %s", failure.c_str());
}

// ---- Airport methods ----

AVAirport* airportOfMe(emContext* c, emRef me, const char* error)
{
    // A method is an ordinary function in the prototype hash, so a script can call it on any
    // value. Comparing the ghost record before the cast is what makes the cast valid. The pointer
    // returned is borrowed from the ghost: no reference is taken for the caller.
    if (!emIsGhost(me) || emGhost_type(me) != &airportGhostType || !emGhost_ptr(me))
        emRuntimeError(c, "%s", error);
    return static_cast<AVAirport*>(emGhost_ptr(me));
}

AVRunway* runwayArg(emRef v)
{
    // Helipad and taxiway ghosts have records of their own and give null here, so the result can
    // be used as a full AVRunway.
    return emIsGhost(v) && emGhost_type(v) == &runwayGhostType ? static_cast<AVRunway*>(emGhost_ptr(v)) : nullptr;
}

emRef f_airport_runway(emContext* c, emRef me, int argc, emRef* args)
{
    AVAirport* apt = airportOfMe(c, me, "airport.runway called on non-airport object");
    if (argc < 1 || !emIsString(args[0]))
        emRuntimeError(c, "airport.runway expects a runway ident argument");
    // Case does not matter here: "28l" finds "28L". The function is registered as both "runway"
    // and "helipad", and under either name runways are tried first, then helipads, then nil is
    // given.
    const std::string ident = keelson::strutils::uppercase(textOf(args[0]));
    if (apt->hasRunwayWithIdent(ident))
        return makeGhost(c, &runwayGhostType, apt->getRunwayByIdent(ident).get());
    if (apt->hasHelipadWithIdent(ident))
        return makeGhost(c, &helipadGhostType, apt->getHelipadByIdent(ident).get());
    return emNil();
}

emRef f_airport_runwaysWithoutReciprocals(emContext* c, emRef me, int, emRef*)
{
    AVAirport* apt = airportOfMe(c, me, "airport.runwaysWithoutReciprocals called on non-airport object");
    emRef v = emNewVector(c);
    for (const AVRunwayRef& rwy : apt->getRunwaysWithoutReciprocals())
        emVec_append(v, makeGhost(c, &runwayGhostType, apt->getRunwayByIdent(rwy->ident()).get()));
    return v;
}

emRef f_airport_tower(emContext* c, emRef me, int, emRef*)
{
    AVAirport* apt = airportOfMe(c, me, "airport.tower called on non-airport object");
    const KSGeod& tower = apt->getTowerLocation();
    emRef h = emNewHash(c);
    emHash_putSymbol(c, h, "lat", emNum(tower.getLatitudeDeg()));
    emHash_putSymbol(c, h, "lon", emNum(tower.getLongitudeDeg()));
    emHash_putSymbol(c, h, "elevation", emNum(tower.getElevationM()));
    return h;
}

emRef f_airport_comms(emContext* c, emRef me, int argc, emRef* args)
{
    AVAirport* apt = airportOfMe(c, me, "airport.comms called on non-airport object");
    emRef v = emNewVector(c);
    // The shape of the answer depends on the call: without arguments a vector of hashes with
    // frequency and ident, with a type name a vector of bare frequencies in MHz.
    if (argc == 0) {
        for (const auto& station : apt->commStations()) {
            emRef h = emNewHash(c);
            emHash_putSymbol(c, h, "frequency", emNum(station->freqMHz()));
            emHash_putSymbol(c, h, "ident", newText(c, station->ident()));
            emVec_append(v, h);
        }
        return v;
    }
    if (!emIsString(args[0]))
        emRuntimeError(c, "airport.comms argument must be a frequency type name");
    const AVPositioned::Type type = AVPositioned::typeFromName(textOf(args[0]));
    // An unknown type name is answered with the empty vector, the same as a known type of which
    // the airport has no station.
    if (type == AVPositioned::INVALID)
        return v;
    for (const auto& station : apt->commStationsOfType(type))
        emVec_append(v, emNum(station->freqMHz()));
    return v;
}

// The runway a procedure list is asked for: a runway ghost, or the text of one of the
// airport's runway idents as it stands; `missing` tells a text that names none.
AVRunwayRef listRunway(AVAirport* apt, emRef arg, bool& missing)
{
    // There are three outcomes: a runway; null with missing set, for a text that names no runway
    // of this airport; and null with missing clear, for an argument of any other kind, which the
    // callers take as "no runway asked for".
    missing = false;
    if (AVRunway* rwy = runwayArg(arg))
        return AVRunwayRef(rwy);
    if (emIsString(arg)) {
        const std::string ident = textOf(arg);
        if (!apt->hasRunwayWithIdent(ident)) {
            missing = true;
            return {};
        }
        return apt->getRunwayByIdent(ident);
    }
    return {};
}

template <class List>
emRef identVector(emContext* c, const List& list)
{
    emRef v = emNewVector(c);
    // Null entries are skipped, so the vector can be shorter than the list.
    for (const auto& p : list)
        if (p)
            emVec_append(v, newText(c, p->ident()));
    return v;
}

// The idents of the airport's departures (arrivals), or of those serving a runway.
template <class RunwayList, class AirportList>
emRef procedureIdents(emContext* c, emRef me, int argc, emRef* args, const char* error, RunwayList ofRunway,
                      AirportList ofAirport)
{
    AVAirport* apt = airportOfMe(c, me, error);
    bool missing = false;
    const AVRunwayRef rwy = argc > 0 ? listRunway(apt, args[0], missing) : AVRunwayRef();
    if (missing)
        return emNil();
    // The two member pointers let departures and arrivals share this code. sids() lists the whole
    // airport and sids("28L") what serves that runway, while an ident the airport does not have
    // has already returned nil above.
    return rwy ? identVector(c, ((*rwy).*ofRunway)()) : identVector(c, ((*apt).*ofAirport)());
}

emRef f_airport_sids(emContext* c, emRef me, int argc, emRef* args)
{
    return procedureIdents(c, me, argc, args, "airport.sids called on non-airport object", &AVRunway::getSIDs,
                           &AVAirport::getSIDs);
}

emRef f_airport_stars(emContext* c, emRef me, int argc, emRef* args)
{
    return procedureIdents(c, me, argc, args, "airport.stars called on non-airport object", &AVRunway::getSTARs,
                           &AVAirport::getSTARs);
}

emRef f_airport_getApproachList(emContext* c, emRef me, int argc, emRef* args)
{
    AVAirport* apt = airportOfMe(c, me, "airport.getApproachList called on non-airport object");
    // Stays in place when no type is given and also when the word is none of the four below, so an
    // unknown word lists the same approaches as no word at all.
    aerovane::ProcedureType type = aerovane::InvalidProcedure;
    if (argc > 1 && emIsString(args[1])) {
        const std::string word = keelson::strutils::uppercase(textOf(args[1]));
        if (word == "ILS")
            type = aerovane::ApproachILS;
        else if (word == "VOR")
            type = aerovane::ApproachVOR;
        else if (word == "NDB")
            type = aerovane::ApproachNDB;
        else if (word == "RNAV")
            type = aerovane::ApproachRNAV;
    }
    AVRunwayRef rwy;
    if (argc > 0) {
        // Tested before the runway forms, since a script may pass the arrival it is flying to
        // learn which approaches can follow. A procedure ghost of another type gives nil.
        if (aerovane::Procedure* proc = procedureGhost(args[0])) {
            if (proc->type() != aerovane::Star)
                return emNil();
            // Every runway the arrival serves; one entry per approach ident, sorted.
            std::set<std::string> idents;
            for (const AVRunwayRef& served : proc->runways())
                if (served)
                    for (const auto& app : served->getApproaches(aerovane::InvalidProcedure))
                        idents.insert(app->ident());
            emRef v = emNewVector(c);
            for (const std::string& ident : idents)
                emVec_append(v, newText(c, ident));
            return v;
        }
        bool missing = false;
        rwy = listRunway(apt, args[0], missing);
        if (missing)
            return emNil();
    }
    return rwy ? identVector(c, rwy->getApproaches(type)) : identVector(c, apt->getApproaches(type));
}

emRef f_airport_parking(emContext* c, emRef me, int argc, emRef* args)
{
    AVAirport* apt = airportOfMe(c, me, "airport.parking called on non-airport object");
    const std::string type = argc > 0 && emIsString(args[0]) ? textOf(args[0]) : std::string();
    // A number other than 0 in second place asks for free positions alone; nil or a string there
    // counts as not asked.
    const bool onlyAvailable = argc > 1 && emIsNum(args[1]) && args[1].u.num != 0;
    emRef v = emNewVector(c);
    // An airport without ground data has no dynamics: no parking positions.
    KSSharedPtr<AVAirportDynamics> dynamics = apt->getDynamics();
    if (!dynamics)
        return v;
    for (const AVParkingRef& park : dynamics->getParkings(onlyAvailable, type)) {
        emRef h = emNewHash(c);
        emHash_putSymbol(c, h, "name", newText(c, park->getName()));
        emHash_putSymbol(c, h, "lat", emNum(park->geod().getLatitudeDeg()));
        emHash_putSymbol(c, h, "lon", emNum(park->geod().getLongitudeDeg()));
        emHash_putSymbol(c, h, "elevation", emNum(park->geod().getElevationM()));
        emVec_append(v, h);
    }
    return v;
}

// A procedure of the airport by ident: `name` is the method's name in its error texts.
template <class Finder>
emRef procedureByIdent(emContext* c, emRef me, int argc, emRef* args, const std::string& name, Finder find)
{
    // The joined text is a temporary that lives until the end of this whole statement, so its
    // c_str() stays valid during the call. Do not split the pointer off into a variable of its
    // own.
    AVAirport* apt = airportOfMe(c, me, ("airport." + name + " called on non-airport object").c_str());
    // Exactly one argument is accepted; unlike in most methods here, an extra one is an error.
    if (argc != 1 || !emIsString(args[0]))
        emRuntimeError(c, "airport.%s passed invalid argument", name.c_str());
    return ghostForProcedure(c, ((*apt).*find)(textOf(args[0])).get());
}

emRef f_airport_getSid(emContext* c, emRef me, int argc, emRef* args)
{
    return procedureByIdent(c, me, argc, args, "getSid", &AVAirport::findSIDWithIdent);
}

emRef f_airport_getStar(emContext* c, emRef me, int argc, emRef* args)
{
    return procedureByIdent(c, me, argc, args, "getStar", &AVAirport::findSTARWithIdent);
}

emRef f_airport_getIAP(emContext* c, emRef me, int argc, emRef* args)
{
    return procedureByIdent(c, me, argc, args, "getIAP", &AVAirport::findApproachWithIdent);
}

emRef f_airport_findBestRunwayForPos(emContext* c, emRef me, int argc, emRef* args)
{
    AVAirport* apt = airportOfMe(c, me, "findBestRunway called on non-airport object");
    KSGeod pos;
    // A place is required: there is no falling back to the aircraft's position as in the searches.
    if (!geodFromArgs(args, 0, argc, pos))
        emRuntimeError(c, "findBestRunway must be passed a position");
    return makeGhost(c, &runwayGhostType, apt->findBestRunwayForPos(pos).get());
}

emRef f_airport_tostring(emContext* c, emRef me, int, emRef*)
{
    AVAirport* apt = airportOfMe(c, me, "airport.tostring called on non-airport object");
    return newText(c, "an airport " + apt->ident());
}

// The functions put into the globals, each wrapped in guarded so that a library exception becomes
// a script error. The row of nulls at the end stops the loop in initEmberPositioned and has to
// stay last.
const emCFuncEntry kFunctions[] = {
    {"carttogeod", guarded<f_carttogeod>},
    {"geodtocart", guarded<f_geodtocart>},
    {"geodinfo", guarded<f_geodinfo>},
    {"get_cart_ground_intersection", guarded<f_get_cart_ground_intersection>},
    {"formatLatLon", guarded<f_formatLatLon>},
    {"parseStringAsLatLonValue", guarded<f_parseStringAsLatLonValue>},
    {"aircraftToCart", guarded<f_aircraftToCart>},
    {"magvar", guarded<f_magvar>},
    {"courseAndDistance", guarded<f_courseAndDistance>},
    {"greatCircleMove", guarded<f_greatCircleMove>},
    {"tileIndex", guarded<f_tileIndex>},
    {"tilePath", guarded<f_tilePath>},
    {"airportinfo", guarded<f_airportinfo>},
    {"findAirportsWithinRange", guarded<f_findAirportsWithinRange>},
    {"findAirportsByICAO", guarded<f_findAirportsByICAO>},
    {"navinfo", guarded<f_navinfo>},
    {"findNavaidsWithinRange", guarded<f_findNavaidsWithinRange>},
    {"findNDBByFrequencyKHz", guarded<f_findNDBByFrequencyKHz>},
    {"findNDBsByFrequencyKHz", guarded<f_findNDBsByFrequencyKHz>},
    {"findNavaidByFrequencyMHz", guarded<f_findNavaidByFrequencyMHz>},
    {"findNavaidsByFrequencyMHz", guarded<f_findNavaidsByFrequencyMHz>},
    {"findNavaidsByID", guarded<f_findNavaidsByID>},
    {"findFixesByID", guarded<f_findFixesByID>},
    {"findByIdent", guarded<f_findByIdent>},
    {nullptr, nullptr},
};

// The navigation hooks are filled before the script system initialises.
struct HookFiller {
    HookFiller()
    {
        // The hooks pass the globals first and the context second, while the functions here take
        // them the other way round; the small lambdas swap them.
        AVEmberBindingHooks& hooks = avEmberBindingHooks();
        hooks.navigation = [](emRef globals, emContext* c) { initEmberPositioned(c, globals); };
        hooks.postInitNavigation = [](emRef globals, emContext* c) { postinitEmberPositioned(c, globals); };
        hooks.shutdownNavigation = [] { shutdownEmberPositioned(); };
    }
} hookFiller;

} // namespace

bool vec3FromHash(emRef value, KSVec3<double>& out)
{
    if (!emIsHash(value))
        return false;
    // All three must be real numbers: a numeric string is refused, unlike in numberOf. On failure
    // out keeps its old value.
    const emRef x = member(value, "x"), y = member(value, "y"), z = member(value, "z");
    if (!emIsNum(x) || !emIsNum(y) || !emIsNum(z))
        return false;
    out = KSVec3<double>(x.u.num, y.u.num, z.u.num);
    return true;
}

// Knows two shapes. A plain hash has "lat" and "lon" in degrees; a geo.Coord object has "_lat" and
// "_lon" in radians and "_alt" in feet. out is written only when true is returned, which callers
// rely on to keep their default position.
bool geodFromHash(emRef value, KSGeod& out)
{
    if (!emIsHash(value))
        return false;
    const emRef lat = member(value, "lat"), lon = member(value, "lon");
    // The plain form wins if both are present, and no altitude is read from it, even if the hash
    // has an "elevation".
    if (emIsNum(lat) && emIsNum(lon)) {
        out = KSGeod::fromDeg(lon.u.num, lat.u.num);
        return true;
    }
    const emRef parents = member(value, "parents");
    // Until postinitEmberPositioned has found the class, and again after shutdown, Coord objects
    // are not recognised and count as no position.
    if (!emIsVector(parents) || emIsNil(geoCoordClass))
        return false;
    const emRef first = emVec_size(parents) > 0 ? emVec_get(parents, 0) : emNil();
    // Just the first parent is compared, so an object of a class derived from Coord, with that
    // class as its first parent, is not taken as a position.
    if (!emEqual(first, geoCoordClass))
        return false;
    const emRef rlat = member(value, "_lat"), rlon = member(value, "_lon"), alt = member(value, "_alt");
    if (!emIsNum(rlat) || !emIsNum(rlon))
        return false;
    // A Coord without an altitude is accepted as a place alone, but one whose altitude is set to
    // something other than a number is refused altogether.
    if (emIsNil(alt)) {
        out = KSGeod::fromRad(rlon.u.num, rlat.u.num);
        return true;
    }
    if (!emIsNum(alt))
        return false;
    // The altitude is held in feet: 1000 becomes 304.8 m.
    out = KSGeod::fromRadM(rlon.u.num, rlat.u.num, alt.u.num * kFeetToMetres);
    return true;
}

// Returns how many arguments the position took, 0, 1 or 2, and callers go on reading from there. 0
// leaves out untouched. Ghosts are tried first, then waypoints, hashes and finally a pair of
// numbers.
int geodFromArgs(emRef* args, int offset, int argc, KSGeod& out)
{
    if (offset >= argc)
        return 0;
    if (emIsGhost(args[offset]) && isPositionKind(emGhost_type(args[offset]))) {
        out = static_cast<AVPositioned*>(emGhost_ptr(args[offset]))->geod();
        return 1;
    }
    if (aerovane::Waypt* w = wayptGhost(args[offset])) {
        out = w->position();
        return 1;
    }
    if (geodFromHash(args[offset], out))
        return 1;
    // Both must be real numbers, latitude first: (37.6, -122.4) becomes fromDeg(-122.4, 37.6) and
    // counts as 2. A lone number is left for the caller, for instance as a range.
    if (argc - offset >= 2 && emIsNum(args[offset]) && emIsNum(args[offset + 1])) {
        out = KSGeod::fromDeg(args[offset + 1].u.num, args[offset].u.num);
        return 2;
    }
    return 0;
}

emRef initEmberPositioned(emContext* c, emRef globals)
{
    airportPrototype = emNewHash(c);
    // The prototype is held in a C++ variable the collector does not look into, so it is saved
    // explicitly; otherwise it could be freed while airport ghosts still hand it out as their
    // parent.
    emSave(airportPrototype);
    const std::pair<const char*, emNativeFn> methods[] = {
        {"runway", guarded<f_airport_runway>},
        {"runwaysWithoutReciprocals", guarded<f_airport_runwaysWithoutReciprocals>},
        {"helipad", guarded<f_airport_runway>},
        {"tower", guarded<f_airport_tower>},
        {"comms", guarded<f_airport_comms>},
        {"sids", guarded<f_airport_sids>},
        {"stars", guarded<f_airport_stars>},
        {"getApproachList", guarded<f_airport_getApproachList>},
        {"parking", guarded<f_airport_parking>},
        {"getSid", guarded<f_airport_getSid>},
        {"getStar", guarded<f_airport_getStar>},
    };
    for (const auto& [name, fn] : methods)
        emHash_putSymbol(c, airportPrototype, name, emNewFunc(c, emNewCCode(c, fn)));
    // One function object under both names.
    const emRef iap = emNewFunc(c, emNewCCode(c, guarded<f_airport_getIAP>));
    emHash_putSymbol(c, airportPrototype, "getIAP", iap);
    emHash_putSymbol(c, airportPrototype, "getApproach", iap);
    emHash_putSymbol(c, airportPrototype, "findBestRunwayForPos",
                     emNewFunc(c, emNewCCode(c, guarded<f_airport_findBestRunwayForPos>)));
    emHash_putSymbol(c, airportPrototype, "tostring", emNewFunc(c, emNewCCode(c, guarded<f_airport_tostring>)));
    // Runs up to the row whose name is null, and replaces any global that already has one of these
    // names.
    for (const emCFuncEntry* row = kFunctions; row->name; ++row)
        emHash_putSymbol(c, globals, row->name, emNewFunc(c, emNewCCode(c, row->fn)));
    return emNil();
}

void postinitEmberPositioned(emContext*, emRef globals)
{
    const emRef geo = member(globals, "geo");
    // Without the geo module the class is cleared and a warning logged; the functions go on
    // working with ghosts, plain hashes and pairs of numbers.
    if (emIsNil(geo) || !emIsHash(geo)) {
        geoCoordClass = emNil();
        KS_LOG(KS_GENERAL, KS_WARN, "postinitEmberPositioned: geo.emb not loaded");
        return;
    }
    // Has to run after the script modules have loaded, because Coord is defined by one of them and
    // not by native code.
    geoCoordClass = member(geo, "Coord");
}

void shutdownEmberPositioned()
{
    // Both values belong to the script system that is going away. With the class back at nil,
    // geodFromHash stops comparing against it until a new start has set it again.
    geoCoordClass = emNil();
    airportPrototype = emNil();
}

emRef ghostForPositioned(emContext* c, AVPositioned* object) { return ghostForPositionedObject(c, object); }

// The pointer is borrowed: no reference is taken, so a caller that wants to keep the object beyond
// the life of the ghost must take one of its own.
AVPositioned* positionedGhost(emRef value)
{
    if (!emIsGhost(value))
        return nullptr;
    emGhostType* t = emGhost_type(value);
    if (t == &airportGhostType || t == &navaidGhostType || t == &runwayGhostType || t == &fixGhostType)
        return static_cast<AVPositioned*>(emGhost_ptr(value));
    return nullptr;
}

// Named by the library's link options, so the hooks above are filled in every program.
extern "C" void av_link_ember_positioned() {}
