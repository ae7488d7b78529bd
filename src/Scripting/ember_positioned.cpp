#include "src/Scripting/ember_positioned.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Scripting/ember_bindings.hpp"

#include "keelson/bucket/bucket.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/magvar.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cmath>
#include <ctime>
#include <exception>
#include <string>

namespace {

using keelson::geo::kDegToRad;
using keelson::geo::kRadToDeg;

constexpr double kMetresToNm = 0.0005399568034557235;
constexpr double kNmToMetres = 1852.0;
constexpr double kFeetToMetres = 0.3048;

// The `Coord` class of the "geo" module; nil until the modules have loaded.
emRef geoCoordClass = emNil();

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
    for (double x : values)
        emVec_append(v, emNum(x));
    return v;
}

KSGeod aircraftPosition()
{
    return theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
}

double julianDate()
{
    if (theGlobalState)
        if (const KSTime* time = theGlobalState->getTimeOfDay())
            return time->julianDate();
    return static_cast<double>(std::time(nullptr)) / 86400.0 + 2440587.5;
}

// ---- Geodesy ----

emRef f_courseAndDistance(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod from, to;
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
    return numberVector(c, {course, distance * kMetresToNm});
}

emRef f_greatCircleMove(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod start = aircraftPosition();
    int at = 0;
    if (argc >= 3)
        at = geodFromArgs(args, 0, argc, start);
    if (argc - at < 2)
        emRuntimeError(c, "isufficent arguments to greatCircleMove");
    if (!emIsNum(args[at]) || !emIsNum(args[at + 1]))
        emRuntimeError(c, "invalid arguments %d and %d to greatCircleMove", at, at + 1);
    KSGeod end;
    double reverse = 0;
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
    int format = avGetInt("/sim/lon-lat-format", 0);
    if (n < argc && emIsNum(args[n])) {
        const double asked = args[n].u.num;
        // A negative or non-finite format is refused as one above the last is.
        if (!(asked > -1.0 && asked < 11.0))
            emRuntimeError(c, "invalid lat-lon format requested");
        format = int(asked);
    }
    return newText(c, keelson::strutils::formatGeodAsString(pos.getLatitudeDeg(), pos.getLongitudeDeg(), format, 0));
}

emRef f_parseStringAsLatLonValue(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 1 || !emIsString(args[0]))
        emRuntimeError(c, "Missing / bad argument to parseStringAsLatLonValue");
    double degrees = 0;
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
    KSGeodesy::cartToGeod(KSVec3<double>(numberOf(args[0]), numberOf(args[1]), numberOf(args[2])), geod);
    return numberVector(c, {geod.getLatitudeRad() * kRadToDeg, geod.getLongitudeRad() * kRadToDeg,
                            geod.getElevationM()});
}

emRef f_geodtocart(emContext* c, emRef, int argc, emRef* args)
{
    if (argc != 3)
        emRuntimeError(c, "geodtocart() expects 3 arguments");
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
    double heading = 0, pitch = 0, roll = 0;
    if (theGlobalState)
        theGlobalState->getAircraftOrientation(heading, pitch, roll);
    const KSGeod pos = aircraftPosition();
    const KSQuat<double> body = KSQuat<double>::fromYawPitchRoll(heading * kDegToRad, pitch * kDegToRad, roll * kDegToRad);
    const KSQuat<double> horizon = KSQuat<double>::fromLonLat(pos.getLongitudeRad(), pos.getLatitudeRad());
    KSVec3<double> cart;
    KSGeodesy::geodToCart(pos, cart);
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
    if (argc > 0 && !geodFromArgs(args, 0, argc, pos))
        emRuntimeError(c, "magvar() expects no arguments, a positioned hash or lat,lon pair");
    return emNum(ksGetMagVar(pos, julianDate()) * kRadToDeg);
}

KSBucket bucketOf(int argc, emRef* args)
{
    KSGeod pos = aircraftPosition();
    geodFromArgs(args, 0, argc, pos);
    return KSBucket(pos);
}

emRef f_tileIndex(emContext*, emRef, int argc, emRef* args) { return emNum(bucketOf(argc, args).index()); }

emRef f_tilePath(emContext* c, emRef, int argc, emRef* args) { return newText(c, bucketOf(argc, args).basePath()); }

// A native failure (a library throwing) becomes a script error here instead of crossing
// the interpreter's frames.
template <emNativeFn F>
emRef guarded(emContext* c, emRef me, int argc, emRef* args)
{
    std::string failure;
    try {
        return F(c, me, argc, args);
    } catch (const emScriptError&) {
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    emRuntimeError(c, "Fatal error in Ember call: %s", failure.c_str());
}

const emCFuncEntry kFunctions[] = {
    {"carttogeod", guarded<f_carttogeod>},
    {"geodtocart", guarded<f_geodtocart>},
    {"formatLatLon", guarded<f_formatLatLon>},
    {"parseStringAsLatLonValue", guarded<f_parseStringAsLatLonValue>},
    {"aircraftToCart", guarded<f_aircraftToCart>},
    {"magvar", guarded<f_magvar>},
    {"courseAndDistance", guarded<f_courseAndDistance>},
    {"greatCircleMove", guarded<f_greatCircleMove>},
    {"tileIndex", guarded<f_tileIndex>},
    {"tilePath", guarded<f_tilePath>},
    {nullptr, nullptr},
};

// The navigation hooks are filled before the script system initialises.
struct HookFiller {
    HookFiller()
    {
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
    const emRef x = member(value, "x"), y = member(value, "y"), z = member(value, "z");
    if (!emIsNum(x) || !emIsNum(y) || !emIsNum(z))
        return false;
    out = KSVec3<double>(x.u.num, y.u.num, z.u.num);
    return true;
}

bool geodFromHash(emRef value, KSGeod& out)
{
    if (!emIsHash(value))
        return false;
    const emRef lat = member(value, "lat"), lon = member(value, "lon");
    if (emIsNum(lat) && emIsNum(lon)) {
        out = KSGeod::fromDeg(lon.u.num, lat.u.num);
        return true;
    }
    const emRef parents = member(value, "parents");
    if (!emIsVector(parents) || emIsNil(geoCoordClass))
        return false;
    const emRef first = emVec_size(parents) > 0 ? emVec_get(parents, 0) : emNil();
    if (!emEqual(first, geoCoordClass))
        return false;
    const emRef rlat = member(value, "_lat"), rlon = member(value, "_lon"), alt = member(value, "_alt");
    if (!emIsNum(rlat) || !emIsNum(rlon))
        return false;
    if (emIsNil(alt)) {
        out = KSGeod::fromRad(rlon.u.num, rlat.u.num);
        return true;
    }
    if (!emIsNum(alt))
        return false;
    out = KSGeod::fromRadM(rlon.u.num, rlat.u.num, alt.u.num * kFeetToMetres);
    return true;
}

int geodFromArgs(emRef* args, int offset, int argc, KSGeod& out)
{
    if (offset >= argc)
        return 0;
    if (geodFromHash(args[offset], out))
        return 1;
    if (argc - offset >= 2 && emIsNum(args[offset]) && emIsNum(args[offset + 1])) {
        out = KSGeod::fromDeg(args[offset + 1].u.num, args[offset].u.num);
        return 2;
    }
    return 0;
}

emRef initEmberPositioned(emContext* c, emRef globals)
{
    for (const emCFuncEntry* row = kFunctions; row->name; ++row)
        emHash_putSymbol(c, globals, row->name, emNewFunc(c, emNewCCode(c, row->fn)));
    return emNil();
}

void postinitEmberPositioned(emContext*, emRef globals)
{
    const emRef geo = member(globals, "geo");
    if (emIsNil(geo) || !emIsHash(geo)) {
        geoCoordClass = emNil();
        KS_LOG(KS_GENERAL, KS_WARN, "postinitEmberPositioned: geo.emb not loaded");
        return;
    }
    geoCoordClass = member(geo, "Coord");
}

void shutdownEmberPositioned() { geoCoordClass = emNil(); }

// Named by the library's link options, so the hooks above are filled in every program.
extern "C" void av_link_ember_positioned() {}
