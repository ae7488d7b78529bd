/*
 * Runs a solved aircraft model behind the flight interface. Each step copies the interface's
 * position into the model, iterates it and copies the result back, so the interface variables are
 * both the input and the output of the loop. init fetches the property nodes, reads and compiles
 * the description, seats or trims the aircraft and starts its engines; the other methods rely on
 * those nodes. _speedSetMode carries the kind of start speed from init to the first running step,
 * after which the model's own velocity counts. _refused, set when reading or compiling throws,
 * makes bind, reinit and update skip the model.
 */
#include "src/FDM/Zelsim/zelsim.hpp"

#include "src/FDM/Zelsim/airplane.hpp"
#include "src/FDM/Zelsim/atmosphere.hpp"
#include "src/FDM/Zelsim/av_ground.hpp"
#include "src/FDM/Zelsim/description.hpp"
#include "src/FDM/Zelsim/gear.hpp"
#include "src/FDM/Zelsim/glue.hpp"
#include "src/FDM/Zelsim/hook.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/prop_engine.hpp"
#include "src/FDM/Zelsim/thruster.hpp"
#include "src/FDM/Zelsim/trim.hpp"
#include "src/FDM/Zelsim/units.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/wing.hpp"
#include "src/FDM/fdm_shell.hpp"
#include "src/FDM/rest_on_gear.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

using namespace zelsim;

using namespace zelsim::units;

namespace {
void geodToCart(double lat, double lon, double altM, double out[3])
{
    // fromRadM takes the longitude first, the reverse of this helper's own order. Angles are in
    // radians and the altitude is in metres.
    const KSVec3<double> c = KSGeodesy::geodToCart(KSGeod::fromRadM(lon, lat, altM));
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
}
} // namespace

Zelsim::Zelsim(double dt) : _dt(float(dt))
{
    if (theGlobalState && theGlobalState->getPropRoot())
        setPropertyRoot(theGlobalState->getPropRoot());
    _fdm = std::make_unique<AVFDM>();
    // The model takes ownership of the ground callback, so the raw pointer is taken before the
    // move. It is kept because update must tell the ground the time of every step.
    auto ground = std::make_unique<AVGround>(this);
    _ground = ground.get();
    Model* model = _fdm->getAirplane()->getModel();
    model->setGroundCallback(std::move(ground));
    model->setInterval(_dt);
}

// Defined here rather than in the header because the unique_ptr member needs the complete AVFDM
// type to delete it, and the header only forward-declares it.
Zelsim::~Zelsim() = default;

// Checks the name twice: first on the path text alone, then on the resolved file. A name such as
// "a/../b" passes as "b.xml", while "../b" is refused. Either refusal is a ks_exception, which
// init turns into a refused aircraft.
KSPath Zelsim::descriptionPath(const std::string& aircraftDir, const std::string& aero)
{
    // The name comes from the aircraft's files: it may move about inside its folder but not
    // out of it.
    const KSPath dir = KSPath::fromUtf8(aircraftDir).lexicallyNormal();
    const KSPath joined = (KSPath::fromUtf8(aircraftDir) / (aero + ".xml")).lexicallyNormal();
    const KSPath relative = KSPath::fromUtf8(aero + ".xml").lexicallyNormal();
    // With no aircraft folder there is nothing to be within, so the name itself must be relative
    // and must not begin by climbing upwards.
    const bool inside = aircraftDir.empty()
                            ? !relative.isAbsolute() && relative.utf8Str().rfind("..", 0) != 0
                            : joined.isWithin(dir);
    if (aero.empty() || !inside)
        throw ks_exception("The Zelsim description '" + aero + "' lies outside the aircraft folder '" + aircraftDir +
                               "'",
                           "Zelsim");
    KSPath found;
    if (theGlobalState)
        found = theGlobalState->resolveAircraftPath(joined.utf8Str());
    // No provider knows the file, so the plain joined path is returned without checking that it
    // exists; a missing file is left for the reader to meet.
    if (found.isNull())
        return joined;
    // The first check compared text and cannot see symbolic links; realpath follows them, so a
    // link leading out of the folder is caught here. The test is skipped when the folder does not
    // exist as given, since there is then no real path to compare with.
    if (!aircraftDir.empty() && dir.exists() && !found.realpath().isWithin(dir.realpath()))
        throw ks_exception("The Zelsim description '" + aero + "' lies outside the aircraft folder '" + aircraftDir +
                               "'",
                           "Zelsim");
    return found;
}

void Zelsim::init()
{
    KSPropertyNode* root = propertyRoot();
    _crashed = root->getNode("sim/crashed", true);
    _pressureInhg = root->getNode("environment/pressure-inhg", true);
    _temperatureDegc = root->getNode("environment/temperature-degc", true);
    _densitySlugft3 = root->getNode("environment/density-slugft3", true);
    _gearAglM = root->getNode("position/gear-agl-m", true);
    _gearAglFt = root->getNode("position/gear-agl-ft", true);
    _pilotG = root->getNode("accelerations/pilot-g", true);
    _vtrueKts = root->getNode("fdm/zelsim/velocities/vtrue-kts", true);
    _speedSet = root->getNode("sim/presets/speed-set", true);

    common_init();

    Airplane* airplane = _fdm->getAirplane();
    Model* model = airplane->getModel();
    model->setCrashed(false);
    _crashed->setBoolValue(false);

    // Mode 0 takes the start velocity from the local north-east-down components, 1 from the body
    // components, 2 from calibrated airspeed and 3 from the Mach number. An empty value means body
    // components without a complaint; an unknown one means the same with an alert.
    const std::string speedSet = _speedSet->getStringValue();
    if (speedSet == "NED")
        _speedSetMode = 0;
    else if (speedSet == "UVW" || speedSet.empty())
        _speedSetMode = 1;
    else if (speedSet == "knots")
        _speedSetMode = 2;
    else if (speedSet == "mach")
        _speedSetMode = 3;
    else {
        _speedSetMode = 1;
        KS_LOG(KS_FLIGHT, KS_ALERT, "Unknown speed type " << speedSet);
    }

    // A provisional path, so that the error text has something to name if descriptionPath itself
    // throws; the resolved path replaces it afterwards.
    std::string path = avGetString("/sim/aircraft-dir") + "/" + avGetString("/sim/aero") + ".xml";
    try {
        const KSPath file = descriptionPath(avGetString("/sim/aircraft-dir"), avGetString("/sim/aero"));
        path = file.utf8Str();
        readXML(file, *_fdm);
        airplane->compile(false);
    } catch (const ks_exception& e) {
        // The aircraft is refused; the simulator goes on with the model standing still.
        KS_LOG(KS_FLIGHT, KS_ALERT, "Error reading Zelsim FDM: '" << path << "'\n" << e.getFormattedMessage());
        // The adapter still counts as initialised after a refusal. Returning here leaves the gear,
        // launch bar and hook nodes unset, which is why update must test _refused before it
        // reaches the copy methods.
        _refused = true;
        _refusal = e.getMessage();
        guiErrorMessage("Error reading Zelsim FDM: '" + path + "'", e);
        set_inited(true);
        return;
    } catch (const std::string& why) {
        // A property path the tree refuses, met where the reader did not look for one.
        const ks_exception e("Zelsim aircraft description: " + why);
        KS_LOG(KS_FLIGHT, KS_ALERT, "Error reading Zelsim FDM: '" << path << "'\n" << e.getFormattedMessage());
        _refused = true;
        _refusal = e.getMessage();
        guiErrorMessage("Error reading Zelsim FDM: '" + path + "'", e);
        set_inited(true);
        return;
    }
    report();
    _fdm->init();

    // These nodes exist only for an aircraft with a launch bar, and the copy methods use them
    // under the same condition. They must be fetched before the first copyToModel below, which
    // already reads the launch command.
    if (model->getLaunchbar()) {
        _catapultLaunchCmd = root->getNode("controls/gear/catapult-launch-cmd", true);
        _launchbarPosition = root->getNode("gear/launchbar/position-norm", true);
        _launchbarHoldbackPosition = root->getNode("gear/launchbar/holdback-position-norm", true);
        _launchbarState = root->getNode("gear/launchbar/state", true);
        _launchbarStrop = root->getNode("gear/launchbar/strop", true);
    }
    if (model->getHook())
        _tailhookPosition = root->getNode("gear/tailhook/position-norm", true);

    _gearProps.clear();
    for (int i = 0; i < airplane->numGear(); ++i) {
        KSPropertyNode* n = root->getNode("gear/gear", i, true);
        float pos[3];
        airplane->getGear(i)->getPosition(pos);
        // Metres to inches by way of feet: 1 m gives 3.2808 * 12, about 39.37 in.
        n->setDoubleValue("xoffset-in", pos[0] * M2FT * 12);
        n->setDoubleValue("yoffset-in", pos[1] * M2FT * 12);
        n->setDoubleValue("zoffset-in", pos[2] * M2FT * 12);
        auto child = [n](const char* name) { return KSPropertyNode_ptr(n->getNode(name, true)); };
        // The order must match the fields of GearProps. They all have the same type, so a swapped
        // pair would compile and publish values under the wrong names. Entry i belongs to gear i,
        // which copyFromModel relies on.
        _gearProps.push_back({child("has-brake"), child("wow"), child("compression-norm"), child("compression-m"),
                              child("caster-angle-deg"), child("rollspeed-ms"), child("ground-is-solid"),
                              child("ground-friction-factor")});
    }

    // Within 50 ft of the runway the gear ends up down, and higher up it ends up retracted. With
    // respect-external-gear-state set, the value found here is kept in both cases, so it has to be
    // read before the temporary false is written.
    const bool respect = root->getBoolValue("fdm/zelsim/respect-external-gear-state", false);
    if (get_Altitude() - get_Runway_altitude() < 50) {
        const bool gearDown = root->getBoolValue("controls/gear/gear-down", false);
        root->setBoolValue("controls/gear/gear-down", false);
        if (airplane->numGear() > 0) {
            float minZ = 1e10f;
            for (int i = 0; i < airplane->numGear(); ++i) {
                float pos[3];
                airplane->getGear(i)->getPosition(pos);
                minZ = std::min(minZ, pos[2]);
            }
            // Gear positions have z pointing up, so the lowest wheel has the smallest z. With that
            // wheel at -1.5 m and the runway at 100 ft, the aircraft is placed at about 104.9 ft.
            // Without any gear minZ would still be 1e10, hence the guard.
            set_Altitude(get_Runway_altitude() - minZ * M2FT);
        }
        root->setBoolValue("controls/gear/gear-down", respect ? gearDown : true);
    } else if (!respect)
        root->setBoolValue("controls/gear/gear-down", false);

    zelsim::State rest;
    model->setState(rest);
    // A full copy leaves _speedSetMode as it is, so the requested start speed is still in force
    // for the later copies during init and for the first running step.
    copyToModel(true);

    _fdm->getExternalInput(1000000);
    // Placed with its lowest wheel just touching and level, the aircraft would sink onto its
    // springs and pitch in its first moments: with its gear out it is seated on them before
    // time runs and before the engines start.
    if (get_Altitude() - get_Runway_altitude() < 50 && airplane->numGear() > 0)
        restOnGear();
    airplane->initEngines();
    // In the air the engines start at the speed the airflow and their controls give them:
    // a propeller stopped at flight speed would brake the aircraft backwards in one step.
    // A running start on the ground settles them the same way, at rest: turning at the
    // speed their controls hold, without the starter.
    const bool airborne = get_Altitude() - get_Runway_altitude() >= 50;
    const bool running = propertyRoot()->getBoolValue("sim/presets/running");
    if (airborne || running) {
        // The thrusters need the air's motion past the aircraft, so this is wind minus velocity,
        // turned into body axes: flying forward at 50 m/s in still air gives (-50, 0, 0).
        // copyFromModel subtracts the other way round. Wind and air are set before stabilize,
        // which settles the thruster in them.
        const zelsim::State* s = model->getState();
        float wind[3], body[3];
        airmassWind(ned(), wind);
        Math::sub3(wind, s->v, wind);
        Math::vmul33(s->orient, wind, body);
        for (int i = 0; i < airplane->numThrusters(); ++i) {
            Thruster* t = airplane->getThruster(i);
            t->setWind(body);
            t->setAir(model->getAir().pressure, model->getAir().temperature, model->getAir().density);
            t->stabilize();
            if (running)
                if (Engine* e = t->getEngine())
                    e->setRunning(true);
        }
        // Trimming comes after the engines have settled and replaces the model state when it
        // succeeds.
        if (airborne)
            trimAirStart();
        _fdm->setOutputProperties(0);
    }
    set_inited(true);
}

// Hands avFindRestOnGear a function from altitude and pitch to two accelerations and lets it
// search for the pair where both vanish. Roll and heading stay fixed throughout.
void Zelsim::restOnGear()
{
    Model* model = _fdm->getAirplane()->getModel();
    RigidBody* body = model->getBody();
    // The starting values are saved because each trial overwrites the interface's altitude and
    // angles.
    const double startAltitude = get_Altitude(), startPitch = get_Theta();
    const double roll = get_Phi(), heading = get_Psi();
    // The accelerations along the body's up axis and about its pitch axis standing still at an
    // altitude and pitch: zero where the gear carries the weight and balances its moment.
    auto place = [&](double altitudeFt, double pitch) {
        // The interface is written first because copyToModel takes the model's position and
        // attitude from it.
        set_Altitude(altitudeFt);
        set_Euler_Angles(roll, pitch, heading);
        zelsim::State still;
        model->setState(still);
        copyToModel(true);
    };
    auto accelerations = [&](double altitudeFt, double pitch, double& up, double& pitchAccel) {
        place(altitudeFt, pitch);
        body->reset();
        model->calcForces(model->getState());
        float a[3], alpha[3];
        body->getAccel(a);
        body->getAngularAccel(alpha);
        up = a[2];
        pitchAccel = alpha[1];
    };
    double altitude = startAltitude, pitch = startPitch;
    const bool found = avFindRestOnGear(accelerations, {1e-3, 1e-4, 1e-3, 40}, altitude, pitch);
    // An answer 5 ft or more, or 0.3 rad or more, from the start is not believed: a drop of 4 ft
    // with 0.1 rad of pitch is accepted, a drop of 6 ft is not. The negated form also rejects a
    // NaN, for which every comparison is false.
    if (!found || !(std::fabs(altitude - startAltitude) < 5 && std::fabs(pitch - startPitch) < 0.3)) {
        KS_LOG(KS_FLIGHT, KS_WARN, "Zelsim: no rest on the gear found; the aircraft stands on its lowest wheel");
        altitude = startAltitude;
        pitch = startPitch;
    }
    // The search leaves the aircraft wherever its last trial put it, so the chosen pose has to be
    // placed again, also when falling back to the start.
    place(altitude, pitch);
}

// Returns metres per second. Calibrated airspeed and Mach are converted with the air at the start
// altitude; for the two velocity modes the speed is the length of the model's velocity minus the
// wind, so copyToModel must have run before.
float Zelsim::startAirspeed()
{
    // The speed the start asks for, true airspeed.
    const zelsim::State* s = _fdm->getAirplane()->getModel()->getState();
    float temp, pressure, density;
    // Mind the argument orders: environmentAir gives temperature before pressure, while
    // spdFromVCAS takes pressure before temperature.
    environmentAir(float(get_Altitude() * FT2M), temp, pressure, density);
    if (_speedSetMode == 2)
        return Atmosphere::spdFromVCAS(float(get_V_calibrated_kts()) / MPS2KTS, pressure, temp);
    if (_speedSetMode == 3)
        return Atmosphere::spdFromMach(float(get_Mach_number()), temp);
    float wind[3], rel[3];
    airmassWind(ned(), wind);
    Math::sub3(s->v, wind, rel);
    return Math::mag3(rel);
}

void Zelsim::trimAirStart()
{
    // An air start begins in balance: straight at the asked speed along the heading, level or
    // climbing or descending as asked, with the throttle and trims that hold it hands-off.
    Model* model = _fdm->getAirplane()->getModel();
    // A rotorcraft starts as its presets ask: the trim solves fixed-wing balances only.
    if (model->getRotorgear()->isInUse())
        return;
    // A copy, not a pointer: the solver works on this same model, and the failure path needs the
    // state from before.
    const zelsim::State untrimmed = *model->getState();
    Trim::Request r;
    r.lat = get_Latitude();
    r.lon = get_Longitude();
    r.altitude = get_Altitude() * FT2M;
    r.track = float(get_Psi());
    r.airspeed = startAirspeed();
    // Level unless the start asks for a glide slope or a climb.
    if (avHasNode("/sim/presets/glideslope-deg"))
        r.flightPath = float(get_Gamma_vert_rad());
    else if (r.airspeed > 0)
        r.flightPath = std::asin(std::clamp(float(get_Climb_Rate()) * FT2M / r.airspeed, -1.0f, 1.0f));
    airmassWind(ned(), r.wind);
    const Trim::Result t = Trim::solve(*_fdm, r);
    KSPropertyNode* root = propertyRoot();
    root->setBoolValue("fdm/trim/trimmed", t.ok);
    _trimFailure = t.failure;
    // A failed trim leaves _speedSetMode alone, so the first running step still applies a start
    // speed asked for in knots or Mach.
    if (!t.ok) {
        KS_LOG(KS_FLIGHT, KS_ALERT, "Zelsim trim failed: " << t.failure << "; the aircraft starts untrimmed");
        // Back to the start as its presets ask, the engines settled at its airflow again.
        _fdm->getAirplane()->evaluateState(untrimmed);
        return;
    }
    model->setState(t.state);
    // From here on the interface's body velocities carry the trimmed state.
    _speedSetMode = 1;
    root->setDoubleValue("fdm/trim/pitch-trim", t.elevator);
    root->setDoubleValue("fdm/trim/throttle", t.throttle);
    root->setDoubleValue("fdm/trim/aileron", t.aileron);
    root->setDoubleValue("fdm/trim/rudder", t.rudder);
    KS_LOG(KS_FLIGHT, KS_INFO, "Zelsim trim at " << r.airspeed * MPS2KTS << " kt true: " << t.summary());
    // The next copyToModel writes the interface's position into the model, so the interface must
    // first hold what the trim left there.
    copyFromModel();
}

void Zelsim::reinit()
{
    if (_refused)
        return;
    _fdm->getExternalInput(1000);
    // Rebuilds the whole model state from the interface, attitude and velocity included, instead
    // of the position alone as in a running step.
    copyToModel(true);
}

void Zelsim::bind()
{
    // The base class binds first; a tie it made to one of these engine properties after the loop
    // would stay in place.
    AVInterface::bind();
    if (_refused)
        return;
    for (int i = 0; i < int(_fdm->getAirplane()->getModel()->getThrusters().size()); ++i) {
        char buf[96];
        for (const char* fmt : {"/engines/engine[%d]/fuel-flow-gph", "/engines/engine[%d]/rpm", "/engines/engine[%d]/mp-osi",
                                "/engines/engine[%d]/egt-degf", "/engines/engine[%d]/oil-temperature-degf"}) {
            std::snprintf(buf, sizeof buf, fmt, i);
            avUntie(buf);
        }
    }
}

void Zelsim::update(double dt)
{
    if (is_suspended())
        return;
    // Nothing moves, but the position is still written back each time, so the aircraft stays where
    // it was put.
    if (_refused) {
        update_position_geodetic(get_Latitude(), get_Longitude(), get_Altitude());
        return;
    }
    const int iterations = calc_iterations(dt);
    Model* model = _fdm->getAirplane()->getModel();
    if (!_crashed->getBoolValue() && !model->isCrashed()) {
        double pt[3];
        geodToCart(get_Latitude(), get_Longitude(), get_Altitude() * FT2M, pt);
        const KSVec3<double>& uvw = get_Velocities_Body();
        const float speed = std::sqrt(float(uvw[0] * uvw[0] + uvw[1] * uvw[1] + uvw[2] * uvw[2]));
        // Velocity is in ft/s and the radius in metres; 0.6096 is twice 0.3048, so the margin is
        // double the distance flown. At 200 ft/s for 0.1 s the aircraft covers 6.1 m, and the
        // cache reaches 12.2 m beyond the vehicle's own radius.
        const float radius = speed * float(dt) * 0.6096f + _fdm->getVehicleRadius();
        prepare_ground_cache_m(_simTime, _simTime + dt, pt, radius);

        // One ground cache serves all the steps, each with its own time: from 10 s with steps of
        // 1/120 s, the third one asks for the ground at about 10.017 s. Copying back inside the
        // loop matters because the next copyToModel starts from the interface's position.
        for (int i = 0; i < iterations; ++i) {
            _ground->setTimeOffset(_simTime + i * _dt);
            copyToModel(false);
            _fdm->iterate(_dt);
            copyFromModel();
        }
        _simTime += dt;
        _ground->setTimeOffset(_simTime);
    } else {
        // A crash found by the model is passed on to the property and the model's flag is cleared.
        // From then on the property alone keeps the steps from running, until it is cleared
        // elsewhere or init runs again.
        if (!_crashed->getBoolValue())
            _crashed->setBoolValue(true);
        model->setCrashed(false);
    }
}

// Returns kelvin, pascals and kg/m3 from the published Celsius, inches of mercury and slugs per
// cubic foot.
void Zelsim::environmentAir(float altitudeM, float& temperature, float& pressure, float& density) const
{
    temperature = _temperatureDegc->getFloatValue() + 273.15f;
    pressure = _pressureInhg->getFloatValue() * INHG2PA;
    density = _densitySlugft3->getFloatValue() * SLUG_FT3_2_KG_M3;
    // Before the environment has published its air (or with air that cannot be), the
    // standard atmosphere at the altitude stands in: no air at all would give no lift and
    // undefined airspeeds.
    if (!(temperature > 0 && pressure > 0 && density > 0) || !std::isfinite(temperature + pressure + density)) {
        const Air std = Atmosphere::calcStdAir(altitudeM);
        temperature = std.temperature;
        pressure = std.pressure;
        density = std.density;
    }
}

// Recomputed for the current position on every call. The pointer refers to the member array, so
// the next call overwrites what an earlier one returned.
const float* Zelsim::ned()
{
    Glue::calcNEDBase(get_Latitude(), get_Longitude(), _ned);
    return _ned;
}

void Zelsim::airmassWind(const float ned[9], float out[3]) const
{
    // The stored airmass velocity has the opposite sign to the wind used in this code: 10 ft/s
    // north in it comes out as 3.048 m/s towards the south. The transposed matrix leads from local
    // axes back to earth-centred ones, as the matrix is a pure rotation.
    const float air[3] = {-float(v_local_airmass_v[0]), -float(v_local_airmass_v[1]), -float(v_local_airmass_v[2])};
    Math::tmul33(ned, air, out);
    Math::mul3(FT2M, out, out);
}

// The position and the air are always copied. Attitude, velocity and rotation reach the model only
// in a full copy, so in a normal running step a change to the interface's angles or velocities has
// no effect on it.
void Zelsim::copyToModel(bool copyState)
{
    Model* model = _fdm->getAirplane()->getModel();
    float temp, pressure, density;
    environmentAir(get_Altitude() * FT2M, temp, pressure, density);

    const double lat = get_Latitude(), lon = get_Longitude();
    zelsim::State s;
    geodToCart(lat, lon, get_Altitude() * 0.3048, s.pos);

    float ned[9], body[9];
    Glue::calcNEDBase(lat, lon, ned);
    Glue::euler2orient(float(get_Phi()), float(get_Theta()), float(get_Psi()), body);
    // Rotates earth-centred axes to local and then to body axes; the rows of the result are the
    // body axes. copyFromModel undoes this product to get the angles back.
    Math::mmul33(body, ned, s.orient);

    bool full = copyState;
    switch (_speedSetMode) {
    case 0: {
        const float v[3] = {float(v_local_v[0]), float(v_local_v[1]), float(v_local_v[2])};
        Math::tmul33(ned, v, s.v);
        Math::mul3(FT2M, s.v, s.v);
        break;
    }
    case 1: {
        // The interface's body axes point right and down, the model's left and up, so y and z
        // change sign. The same flip comes back in copyFromModel.
        const float v[3] = {float(v_body_v[0]), -float(v_body_v[1]), -float(v_body_v[2])};
        Math::tmul33(s.orient, v, s.v);
        Math::mul3(FT2M, s.v, s.v);
        break;
    }
    case 2: {
        const float spd = Atmosphere::spdFromVCAS(float(get_V_calibrated_kts()) / MPS2KTS, pressure, temp);
        const float v[3] = {spd, 0, 0};
        Math::tmul33(s.orient, v, s.v);
        // Only a full copy carries a velocity, so the requested airspeed forces one even in a
        // running step. The speed is laid along the nose.
        full = true;
        break;
    }
    case 3: {
        const float spd = Atmosphere::spdFromMach(float(get_Mach_number()), temp);
        const float v[3] = {spd, 0, 0};
        Math::tmul33(s.orient, v, s.v);
        full = true;
        break;
    }
    default: Math::zero3(s.v);
    }
    // The first running step uses up the start speed; were the mode kept at 2 or 3, each later
    // step would reset the velocity and attitude.
    if (!copyState)
        _speedSetMode = 1;

    zelsim::State* current = model->getState();
    if (full)
        model->setState(s);
    else
        for (int i = 0; i < 3; ++i)
            current->pos[i] = s.pos[i];
    model->setAir(pressure, temp, density);

    float wind[3];
    airmassWind(ned, wind);
    model->setWind(wind);
    // Must follow the placement above, because it looks up the ground for the model's current
    // state.
    model->updateGround(model->getState());

    if (Launchbar* bar = model->getLaunchbar())
        bar->setLaunchCmd(_catapultLaunchCmd->getFloatValue() > 0);
}

void Zelsim::copyFromModel()
{
    Airplane* airplane = _fdm->getAirplane();
    Model* model = airplane->getModel();
    zelsim::State* s = model->getState();

    const KSGeod geod = KSGeodesy::cartToGeod(KSVec3<double>(s->pos[0], s->pos[1], s->pos[2]));
    const double lat = geod.getLatitudeRad(), lon = geod.getLongitudeRad(), alt = geod.getElevationM();
    update_geodetic_position(lat, lon, alt * M2FT);

    const double elev = get_ground_elevation_m(lat, lon, alt);
    runway_altitude = elev * M2FT_D;
    altitude_agl = (alt - elev) * M2FT_D;

    _gearAglM->setFloatValue(model->getAgl());
    _gearAglFt->setFloatValue(model->getAgl() * M2FT);

    float ned[9];
    Glue::calcNEDBase(lat, lon, ned);
    float n[3];
    Math::vmul33(ned, s->v, n);
    v_local_v = {n[0] * M2FT, n[1] * M2FT, n[2] * M2FT};
    v_ground_speed = std::sqrt(v_local_v[0] * v_local_v[0] + v_local_v[1] * v_local_v[1]);
    // The third local component points down, so climbing gives a positive rate only after the sign
    // change; v_local_rel_ground_v flips it likewise.
    climb_rate = -n[2] * M2FT;
    v_local_rel_ground_v = {n[0] * M2FT, n[1] * M2FT, -n[2] * M2FT};

    float b[3];
    Math::vmul33(s->orient, s->v, b);
    v_body_v = {b[0] * M2FT, -b[1] * M2FT, -b[2] * M2FT};

    float wind[3], rel[3];
    airmassWind(ned, wind);
    Math::sub3(s->v, wind, rel);
    // The vector is both input and output, which relies on vmul33 reading all of it before it
    // writes.
    Math::vmul33(s->orient, rel, rel);
    v_rel_wind = Math::mag3(rel) * M2FT;

    float temp, pressure, density;
    environmentAir(float(alt), temp, pressure, density);
    // Equivalent and calibrated airspeed use only the flow along the nose, as Mach and true
    // airspeed use its full length. With rel at (80, 60, 0) m/s the first two work from 80 and the
    // others from 100, about 194 kt true.
    v_equiv_kts = Atmosphere::calcVEAS(rel[0], density) * MPS2KTS;
    v_calibrated_kts = Atmosphere::calcVCAS(rel[0], pressure, temp) * MPS2KTS;
    mach_number = Atmosphere::calcMach(Math::mag3(rel), temp);
    v_true_kts = Math::mag3(rel) * MPS2KTS;
    _vtrueKts->setDoubleValue(v_true_kts);

    float a[3];
    Math::vmul33(ned, s->acc, a);
    v_dot_local_v = {a[0] * M2FT, a[1] * M2FT, a[2] * M2FT};
    Math::vmul33(s->orient, s->acc, a);
    v_dot_body_v = {a[0] * M2FT, -a[1] * M2FT, -a[2] * M2FT};
    a_cg_body_v = v_dot_body_v;

    float q[3];
    airplane->getPilotAccel(q);
    a_pilot_body_v = {q[0] * M2FT, q[1] * M2FT, q[2] * M2FT};
    // The pilot acceleration points down through the seat in negative z, so -9.8 m/s2 reads as 1
    // g. The factor 0.10204082 below is the same division by 9.8.
    _pilotG->setFloatValue(-q[2] / 9.8f);
    n_cg_body_v = {q[0] * 0.10204082f, -q[1] * 0.10204082f, -q[2] * 0.10204082f};

    float al, be;
    Glue::calcAlphaBeta(*s, wind, &al, &be);
    alpha = al;
    beta = -be;

    float nedT[9], m[9];
    // The orientation is body times ned, so multiplying by the transpose of ned cancels it and
    // leaves the rotation from local to body axes, from which the angles follow.
    Math::trans33(ned, nedT);
    Math::mmul33(s->orient, nedT, m);
    float roll, pitch, heading;
    Glue::matToEuler(m, &roll, &pitch, &heading);
    // Keeps the heading from 0 up to but not including a full turn: -0.1 becomes about 6.183. A
    // tiny negative such as -1e-9 rounds to the full turn itself in float, which is why the second
    // test is not an else.
    if (heading < 0)
        heading += 6.2831855f;
    if (heading >= 6.2831855f)
        heading = 0;
    euler_angles_v = {roll, pitch, heading};

    // The rows of the orientation are the body axes, so each dot product gives the rotation about
    // one of them.
    omega_body_v = {Math::dot3(s->orient, s->rot), -Math::dot3(s->orient + 3, s->rot),
                    -Math::dot3(s->orient + 6, s->rot)};
    float rr, pr, hr;
    Glue::calcEulerRates(*s, &rr, &pr, &hr);
    euler_rates_v = {rr, pr, hr};

    // The second bound keeps the loop within the nodes that init created.
    for (int i = 0; i < airplane->numGear() && i < int(_gearProps.size()); ++i) {
        Gear* g = airplane->getGear(i);
        const GearProps& p = _gearProps[i];
        p.hasBrake->setBoolValue(g->getBrake() != 0);
        p.wow->setBoolValue(g->getCompressFraction() != 0);
        p.compressionNorm->setFloatValue(g->getCompressFraction());
        p.compressionM->setFloatValue(g->getCompressDist());
        p.casterAngleDeg->setFloatValue(g->getCasterAngle() * RAD2DEG);
        p.rollspeedMs->setFloatValue(g->getRollSpeed());
        p.groundIsSolid->setBoolValue(g->getGroundIsSolid());
        p.groundFrictionFactor->setFloatValue(g->getGroundFrictionFactor());
    }
    if (Hook* h = model->getHook())
        _tailhookPosition->setFloatValue(h->getHookPos());
    if (Launchbar* l = model->getLaunchbar()) {
        _launchbarPosition->setFloatValue(l->getLaunchbarPos());
        _launchbarHoldbackPosition->setFloatValue(l->getHoldbackPos());
        _launchbarState->setStringValue(l->getState());
        _launchbarStrop->setBoolValue(l->getStrop());
    }
}

void Zelsim::report()
{
    Airplane* a = _fdm->getAirplane();
    for (const std::string& line : a->reportLines())
        KS_LOG(KS_FLIGHT, KS_INFO, line);
    // A failure message from the solver is shown to the user but does not refuse the aircraft,
    // unlike an exception during reading or compiling.
    if (a->getFailureMsg())
        KS_LOG(KS_FLIGHT, KS_POPUP,
               "Zelsim flight dynamics problem:" << a->getFailureMsg() << "\nThe aircraft may not fly correctly");
}

namespace {
struct Registration {
    Registration()
    {
        // Runs while static objects are being constructed, before main, so avRegisterFlightModel
        // must not depend on anything set up later.
        avRegisterFlightModel("zelsim", [](const AVFlightModelArgs& a) -> AVInterface* { return new Zelsim(a.dt); });
    }
} registration;
} // namespace

// Keeps this object file (and so the registration) in every program that links the library.
extern "C" void ks_link_fdm_zelsim_models() {}
