// zelsim-probe: builds bodies, wings, gear and engines of the Zelsim model from a few options
// and prints their forces and states, so the model's checks can be made from outside.
//
//   zelsim-probe wing --root-chord=C --taper=T --semispan=S [--sweep-deg=A] [--flap=A:B] [--spoiler=A:B]
//   zelsim-probe fall [--seconds=1] [--hz=120]       a body without surfaces falling from rest
//   zelsim-probe gear [--depth=0.1] [--initial-load=0] one gear below flat ground
//   zelsim-probe settle [--seconds=5]                  a three-gear body settling on flat ground
//   zelsim-probe jet [--thrust-lbf=1000] [--throttle=1] [--speed=0]
//   zelsim-probe piston [--power=150000] [--omega=270] [--shaft=200] [--starter=0]
//   zelsim-probe electric [--voltage=20] [--kv=50] [--rm=0.1] [--omega=1000] [--throttle=1]
//   zelsim-probe atmosphere [--altitude=0]
//   zelsim-probe airspeed --cas-kt=V [--altitude=0]
//   zelsim-probe solve FILE [--verbose=1]              reads, compiles and solves a description and
//                                                      prints the solution block, and every rotor's
//                                                      airfoil fit
//       [--trim-kt=V [--trim-alt-ft=H]]                then the balance of level flight at V kt
//                                                      calibrated and H ft in standard air, engines
//                                                      running, as an air start begins
//   zelsim-probe winch [--k=100000] [--length=60] [--distance=61]
//                                                      the rope force of a winch that far from the hitch
//   zelsim-probe control --type=NAME [--values=V,...] [--options=split,invert,square]
//                                                      mappings of one output, their left and right
//
// A refused description (an unknown control type, a degenerate wing) prints its message on
// standard error; the status is then 1. Bad options give the usage and status 2.

#include "src/FDM/Zelsim/atmosphere.hpp"
#include "src/FDM/Zelsim/airplane.hpp"
#include "src/FDM/Zelsim/control_map.hpp"
#include "src/FDM/Zelsim/description.hpp"
#include "src/FDM/Zelsim/gear.hpp"
#include "src/FDM/Zelsim/glue.hpp"
#include "src/FDM/Zelsim/hitch.hpp"
#include "src/FDM/Zelsim/hook.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/model.hpp"
#include "src/FDM/Zelsim/prop_engine.hpp"
#include "src/FDM/Zelsim/rotor.hpp"
#include "src/FDM/Zelsim/thruster.hpp"
#include "src/FDM/Zelsim/trim.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/wing.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/path.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zelsim;

namespace {

constexpr double kDeg = M_PI / 180;

// Kept apart from other exceptions so that main can answer bad options with the usage and status
// 2, and a refused description with status 1.
struct Usage : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

class Options
{
public:
    // Parsing starts at argv[2], because argv[0] is the program and argv[1] the command.
    Options(int argc, char** argv)
    {
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            const size_t eq = a.find('=');
            // rfind with position 0 tests only the start of the argument, so this asks for a
            // leading "--" and an "=" somewhere after it.
            if (a.rfind("--", 0) != 0 || eq == std::string::npos)
                throw Usage("expected --name=value, not '" + a + "'");
            // For "--taper=0.5" the "=" is at 7, so the name is the 5 characters from 2, "taper",
            // and the value is "0.5". An option given twice keeps its last value.
            _values[a.substr(2, eq - 2)] = a.substr(eq + 1);
        }
    }
    double number(const std::string& name, double fallback)
    {
        auto it = _values.find(name);
        if (it == _values.end())
            return fallback;
        // Marked as used only when the option was given; done() compares these marks with the
        // names on the command line.
        _used[name] = true;
        size_t end = 0;
        double v = 0;
        try {
            v = std::stod(it->second, &end);
        } catch (const std::exception&) {
            end = 0;
        }
        // stod stops at the first character it can't use, so "12abc" gives an end of 2 against a
        // size of 5 and is refused. "inf" and "nan" do convert, and isfinite turns them away.
        if (end != it->second.size() || !std::isfinite(v))
            throw Usage("--" + name + " needs a number, not '" + it->second + "'");
        return v;
    }
    double required(const std::string& name)
    {
        if (!_values.count(name))
            throw Usage("--" + name + " is needed");
        // The name is known to be present here, so the fallback of 0 is not used.
        return number(name, 0);
    }
    std::string text(const std::string& name, const std::string& fallback = {})
    {
        auto it = _values.find(name);
        if (it == _values.end())
            return fallback;
        _used[name] = true;
        return it->second;
    }
    /// Unknown options are an error, so that a misspelt one is not silently ignored.
    void done() const
    {
        // Works from the marks left by number() and text(), so a command must ask for all its
        // options before it calls done(). An option asked for later would be reported as unknown.
        for (const auto& [name, value] : _values)
            if (!_used.count(name))
                throw Usage("unknown option --" + name);
    }

private:
    std::map<std::string, std::string> _values;
    std::map<std::string, bool> _used;
};

// Reads "A:B", such as "0.2:0.8", and refuses anything after the second number, even a space. The
// targets may already be overwritten when it returns false, so the callers throw instead of going
// on with them.
bool range(const std::string& text, float* a, float* b)
{
    std::istringstream in(text);
    char colon = 0;
    return bool(in >> *a >> colon >> *b) && colon == ':' && in.peek() == EOF;
}

// Angles are in degrees and the altitude is in metres above the ellipsoid. The result holds an
// earth-centred position and an orientation that is level with the nose north.
State restState(double latDeg, double lonDeg, double alt)
{
    State s;
    const double lat = latDeg * kDeg, lon = lonDeg * kDeg;
    // WGS 84 earth-centred point of the position.
    const double a = 6378137.0, e2 = 6.69437999014e-3;
    // Radius of curvature in the prime vertical, the distance along the normal from the surface to
    // the earth's axis. It is 6378137 m at the equator and about 6388838 m at 45 degrees.
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    s.pos[0] = (n + alt) * std::cos(lat) * std::cos(lon);
    s.pos[1] = (n + alt) * std::cos(lat) * std::sin(lon);
    // The factor 1 - e2 flattens the polar axis: at the pole n is about 6399594 m and the product
    // about 6356752 m, the polar radius.
    s.pos[2] = (n * (1 - e2) + alt) * std::sin(lat);
    float ned[9], e2o[9];
    Glue::calcNEDBase(lat, lon, ned);
    Glue::euler2orient(0, 0, 0, e2o);
    // Joins the rotation into the local north-east-down frame with the body's own rotation, which
    // has all three angles at zero.
    Math::mmul33(e2o, ned, s.orient);
    return s;
}

// Four equal point masses on two crossed arms put the centre of gravity at (0, 0, 0.2) and give
// inertia about all three axes. For 1000 kg that is 1125, 2000 and 3125 kg m2 about x, y and z;
// one single point would have none about its own centre.
void addBox(RigidBody* body, float mass)
{
    const float p[4][3] = {{2, 0, 0.2f}, {-2, 0, 0.2f}, {0, 1.5f, 0.2f}, {0, -1.5f, 0.2f}};
    for (const auto& q : p)
        body->addMass(mass / 4, q, true);
}

int wing(Options& o)
{
    const float chord = float(o.required("root-chord"));
    const float taper = float(o.number("taper", 1));
    const float semispan = float(o.required("semispan"));
    const float sweep = float(o.number("sweep-deg", 0) * kDeg);
    Version version;
    Wing w(&version, true);
    const float base[3] = {0, 0, 0};
    w.addSection(base, chord, semispan, taper, sweep);
    Wing::Control flap, spoiler;
    const std::string f = o.text("flap"), s = o.text("spoiler");
    // The commands share this order: read the options, call done(), then check and use the values.
    // A misspelt name is thus reported before any work starts.
    o.done();
    // An option left out keeps the Control as constructed, and that one is still handed to the
    // section below.
    if (!f.empty() && !range(f, &flap.start, &flap.end))
        throw Usage("--flap needs START:END");
    if (!s.empty() && !range(s, &spoiler.start, &spoiler.end))
        throw Usage("--spoiler needs START:END");
    w.setSectionControlSurface(0, Wing::FLAP0, flap);
    w.setSectionControlSurface(0, Wing::SPOILER, spoiler);
    // The section and its control surfaces are all in place before compile(); the figures printed
    // below are read from the compiled wing.
    w.compile();
    std::printf("MAC %.4f m at y = %.4f m (x = %.4f m)\n", w.getMACLength(), w.getMACy(), w.getMACx());
    std::printf("span %.4f m, area %.4f m2, aspect ratio %.4f\n", w.getSpan(), w.getArea(), w.getAspectRatio());
    std::printf("chunks");
    for (float b : w.chunkBounds(0))
        std::printf(" %g", b);
    std::printf("\nsurfaces %d\n", w.numSurfaces(0));
    return 0;
}

int fall(Options& o)
{
    const double seconds = o.number("seconds", 1);
    const double hz = o.number("hz", 120);
    o.done();
    // Written as negated ranges so that a NaN would fail too. The lower limit on hz keeps the step
    // 1/hz finite, and the upper limits bound the run to 36 million steps.
    if (!(seconds >= 0 && seconds <= 3600) || !(hz >= 1 && hz <= 10000))
        throw Usage("--seconds goes from 0 to 3600 and --hz from 1 to 10000");
    Model model;
    addBox(model.getBody(), 1000);
    model.setInterval(float(1 / hz));
    model.setState(restState(45, 10, 1000));
    // Rounded, not truncated: 0.29 s at 100 Hz multiplies out to slightly under 29 in floating
    // point, and truncation would lose a step.
    const long steps = std::lround(seconds * hz);
    for (long i = 0; i < steps; ++i)
        model.iterate();
    // The vertical is taken at the final position. Since the fall starts from rest, the speed
    // against it is the whole gain, and the minus sign makes a fall positive.
    float up[3];
    Glue::geodUp(model.getState()->pos, up);
    std::printf("speed gain %.4f m/s along the geodetic down after %ld steps of 1/%g s\n",
                -Math::dot3(model.getState()->v, up), steps, hz);
    return 0;
}

int gear(Options& o)
{
    const float depth = float(o.number("depth", 0.1));
    const float load = float(o.number("initial-load", 0));
    o.done();
    RigidBody body;
    const float p[3] = {0, 0, 0};
    body.addMass(1000, p, true);
    // The mass was added directly to a bare body, with no Model around it, so its derived values
    // are worked out here before the gear uses them.
    body.recalc();
    State s;
    Ground ground;
    Gear g;
    const float cmpr[3] = {0, 0, 1};
    g.setCompression(cmpr);
    g.setSpring(10000);
    g.setInitialLoad(load);
    // A plane with its normal along +z, lying depth metres above the origin. The gear is given no
    // position of its own, and a larger depth puts it further under the ground.
    const double plane[4] = {0, 0, 1, depth};
    const float vel[3] = {0, 0, 0};
    g.setGlobalGround(plane, vel, 0, 0, nullptr, 0);
    // Ground and body are both motionless, so the result shows the static load of the compressed
    // strut without any sliding or sinking.
    g.calcForce(&ground, &body, &s, vel, vel);
    float f[3], c[3];
    g.getForce(f, c);
    // Dividing the load by the spring constant of 10000 set above gives the spring input back, to
    // be compared with the compression fraction.
    std::printf("compression fraction %.4f, spring input %.4f, force %.2f %.2f %.2f N\n", g.getCompressFraction(),
                g.getWoW() / 10000, f[0], f[1], f[2]);
    return 0;
}

int settle(Options& o)
{
    const double seconds = o.number("seconds", 5);
    o.done();
    if (!(seconds >= 0 && seconds <= 600))
        throw Usage("--seconds goes from 0 to 600");
    Model model;
    addBox(model.getBody(), 1000);
    model.setInterval(1.0f / 120);
    const State s = restState(0, 0, 0);
    double ground[3];
    float up[3];
    Glue::geodUp(s.pos, up);
    // The ground passes 1 m below the body's origin along the local vertical. The gear points at z
    // = -0.9 therefore start 0.1 m clear of it and the body drops onto its wheels.
    for (int i = 0; i < 3; ++i)
        ground[i] = s.pos[i] - up[i] * 1.0;
    model.setGroundCallback(std::make_unique<PlaneGround>(PlaneGround::through(ground)));
    // The model is given pointers to these, and the loads are read from this same array after the
    // run, so it must stay in place while the model iterates.
    Gear gears[3];
    // One gear 2 m ahead of the centre of gravity and two 0.8 m behind it. In level balance the
    // front one carries 0.8/2.8 of the weight: of 9800 N about 2800 N, with 3500 N on each of the
    // others.
    const float pos[3][3] = {{2, 0, -0.9f}, {-0.8f, 1.2f, -0.9f}, {-0.8f, -1.2f, -0.9f}};
    const float cmpr[3] = {0, 0, 0.5f};
    for (int i = 0; i < 3; ++i) {
        gears[i].setPosition(pos[i]);
        gears[i].setCompression(cmpr);
        gears[i].setSpring(40000);
        gears[i].setDamping(6000);
        gears[i].setBrake(1);
        model.addGear(&gears[i]);
    }
    model.setState(s);
    for (long i = 0; i < std::lround(seconds * 120); ++i) {
        // The ground is looked up for the current state before each step, so the gears work
        // against the plane at the body's present place.
        model.updateGround(model.getState());
        model.iterate();
    }
    float sum = 0;
    for (const Gear& g : gears) {
        std::printf("gear load %.2f N, compression %.4f\n", g.getWoW(), g.getCompressFraction());
        sum += g.getWoW();
    }
    // The reference is mass times a fixed 9.8 m/s2. The percentage is the difference of the summed
    // loads from it, and a run too short for the bouncing to die out shows up here.
    const float weight = model.getBody()->getTotalMass() * 9.8f;
    std::printf("loads %.2f N, m*g %.2f N (%.3f %%)\n", sum, weight, (sum - weight) / weight * 100);
    return 0;
}

int jet(Options& o)
{
    const float lbf = float(o.number("thrust-lbf", 1000));
    const float throttle = float(o.number("throttle", 1));
    const float speed = float(o.number("speed", 0));
    o.done();
    Jet j;
    // Pounds-force to newtons: the default of 1000 becomes 4448.22 N.
    j.setMaxThrust(lbf * 4.44822f, 0);
    j.setThrottle(throttle);
    // x points forward, so flying ahead at some speed is given as air moving backwards at that
    // speed.
    const float wind[3] = {-speed, 0, 0};
    j.setWind(wind);
    // 7200 steps of 1/120 s make one minute, which gives the spools time to run up before the
    // thrust and speeds are read.
    for (int i = 0; i < 60 * 120; ++i)
        j.integrate(1.0f / 120);
    float t[3];
    j.getThrust(t);
    std::printf("thrust %.2f N, N1 %.2f, N2 %.2f, EPR %.3f\n", t[0], j.getN1(), j.getN2(), j.getEPR());
    return 0;
}

int piston(Options& o)
{
    const float power = float(o.number("power", 150000));
    const float omega = float(o.number("omega", 270));
    const float shaft = float(o.number("shaft", 200));
    const bool starter = o.number("starter", 0) != 0;
    o.done();
    // Checked before construction, as both values describe the engine's rated point.
    if (!(power > 0 && omega > 0))
        throw Usage("--power and --omega must be above 0");
    PistonEngine e(power, omega);
    e.setMagnetos(3);
    e.setMixture(1);
    e.setThrottle(1);
    e.setStarter(starter);
    // One evaluation at a given shaft speed and sea level pressure; no time passes, and the shaft
    // is not accelerated by the torque found.
    e.calc(101325, 288.11f, shaft);
    // Power is torque times shaft speed in rad/s: 500 N m at 200 rad/s would print as 100000 W.
    std::printf("running %s, torque %.3f N m, power %.1f W, MP %.0f Pa\n", e.isRunning() ? "yes" : "no",
                e.getTorque(), e.getTorque() * shaft, e.getMP());
    return 0;
}

int electric(Options& o)
{
    const float v = float(o.number("voltage", 20)), kv = float(o.number("kv", 50)), rm = float(o.number("rm", 0.1));
    // The default follows the other options: 20 V times 50 gives 1000 rad/s, and --voltage=24
    // alone moves it to 1200.
    const float omega = float(o.number("omega", v * kv));
    const float throttle = float(o.number("throttle", 1));
    o.done();
    if (!(v > 0 && kv > 0 && rm > 0))
        throw Usage("--voltage, --kv and --rm must be above 0");
    ElectricEngine e(v, kv, rm);
    e.setThrottle(throttle);
    e.calc(101325, 288.11f, omega);
    std::printf("no-load speed %.2f rad/s, torque %.4f N m at %.2f rad/s\n", e.getOmega0(), e.getTorque(), omega);
    return 0;
}

int atmosphere(Options& o)
{
    const float h = float(o.number("altitude", 0));
    o.done();
    const Air a = Atmosphere::calcStdAir(h);
    std::printf("%.1f m: %.3f K, %.1f Pa, %.6f kg/m3\n", h, a.temperature, a.pressure, a.density);
    return 0;
}

int airspeed(Options& o)
{
    const float cas = float(o.required("cas-kt"));
    const float h = float(o.number("altitude", 0));
    o.done();
    const Air a = Atmosphere::calcStdAir(h);
    // The conversion works in m/s, with 1.9438444 knots to one m/s: 100 kt enters as about 51.44.
    // The true speed depends on the air at the altitude, so that is computed first.
    const float tas = Atmosphere::spdFromVCAS(cas / 1.9438444f, a);
    std::printf("%.2f kt calibrated at %.1f m: %.4f m/s, %.2f kt true, Mach %.4f\n", cas, h, tas, tas * 1.9438444f,
                Atmosphere::calcMach(tas, a));
    return 0;
}

int control(Options& o)
{
    // The location stands in for a place in a description file, so that a refused type can name
    // the command line as its source.
    const ControlMap::ControlType type = ControlMap::parseControl(o.text("type"), ks_location("command line"));
    const std::string values = o.text("values", "0");
    const std::string opts = o.text("options");
    o.done();
    int options = 0;
    std::istringstream optIn(opts);
    // Splits at commas and joins the words as bits, so "split,invert" sets both. Empty pieces are
    // skipped.
    for (std::string w; std::getline(optIn, w, ',');) {
        if (w == "split")
            options |= ControlMap::OPT_SPLIT;
        else if (w == "invert")
            options |= ControlMap::OPT_INVERT;
        else if (w == "square")
            options |= ControlMap::OPT_SQUARE;
        else if (!w.empty())
            throw Usage("unknown mapping option '" + w + "'");
    }

    // The control acts on a stand-in object of the kind it needs.
    SimpleJet jet;
    Gear gearObj;
    Version version;
    // A minimal wing, 1 by 1, compiled so that wing controls have a finished section 0 to act on.
    Wing wingObj(&version, true);
    const float base[3] = {0, 0, 0};
    wingObj.addSection(base, 1, 1);
    wingObj.compile();
    Hook hook;
    Launchbar bar;
    Rotor rotor;
    Rotorgear rotorgear;
    Hitch hitch("probe");
    // Preset so that the pointer is valid before the switch picks the object whose kind fits the
    // control.
    ControlMap::Target target = &jet;
    switch (ControlMap::targetKind(type)) {
    case ControlMap::Target::THRUSTER: target = &jet; break;
    case ControlMap::Target::GEAR: target = &gearObj; break;
    case ControlMap::Target::WING: target = &wingObj; break;
    case ControlMap::Target::HOOK: target = &hook; break;
    case ControlMap::Target::LAUNCHBAR: target = &bar; break;
    case ControlMap::Target::ROTOR: target = &rotor; break;
    case ControlMap::Target::ROTORGEAR: target = &rotorgear; break;
    case ControlMap::Target::HITCH: target = &hitch; break;
    }

    ControlMap map;
    std::vector<float> inputs;
    std::istringstream in(values);
    for (std::string v; std::getline(in, v, ',');) {
        size_t end = 0;
        float x = 0;
        try {
            x = std::stof(v, &end);
        } catch (const std::exception&) {
            end = 0;
        }
        if (end != v.size() || !std::isfinite(x))
            throw Usage("--values needs numbers, not '" + v + "'");
        inputs.push_back(x);
        // Each value gets an input property of its own, while all of them drive the same control
        // on the same target: two values make input[0] and input[1]. Source and destination ranges
        // are equal, so the range mapping itself does not rescale a value.
        map.addMapping("/probe/input[" + std::to_string(inputs.size() - 1) + "]", type, target, 0, options,
                       ControlMap::rangeMin(type), ControlMap::rangeMax(type), ControlMap::rangeMin(type),
                       ControlMap::rangeMax(type));
    }
    map.reset();
    // The property names are all different and were added in the order of the values, which is
    // what lets one index serve both lists.
    for (int i = 0; i < map.numProperties(); ++i)
        map.setInput(map.getProperty(i).handle, inputs[i]);
    map.applyControls(1e6f);
    std::printf("%s: left %g, right %g\n", ControlMap::getControlName(type).c_str(), map.getOutputLeft(0),
                map.getOutputRight(0));
    // The jet is the target of a throttle control, so this shows the value as it arrived at the
    // object, next to the outputs of the map.
    if (type == ControlMap::THROTTLE)
        std::printf("thruster throttle %g\n", jet.getThrottle());
    return 0;
}

// Returns the exit status itself, so that callers can write "return usage(...)". With an empty
// reason only the usage is printed.
int usage(const std::string& why)
{
    if (!why.empty())
        std::cerr << "zelsim-probe: " << why << "\n";
    std::cerr << "usage: zelsim-probe wing|fall|gear|settle|jet|piston|electric|atmosphere|airspeed|control|winch|solve "
                 "[--name=value ...]\n";
    return 2;
}

// The balance of level flight of a solved description at a calibrated speed and an altitude
// in standard air, heading north over the equator, every engine running.
int trim(AVFDM& fdm, float knots, float feet)
{
    fdm.init();
    Airplane* a = fdm.getAirplane();
    KSPropertyNode* root = propertyRoot();
    for (int i = 0; i < a->numThrusters(); ++i) {
        // The true asks for the node to be created when it is absent, since no simulator has
        // filled the property tree here.
        KSPropertyNode* e = root->getNode("controls/engines/engine", i, true);
        e->setIntValue("magnetos", 3);
        e->setDoubleValue("mixture", 1);
    }
    const float altitude = feet * 0.3048f;
    const Air air = Atmosphere::calcStdAir(altitude);
    Model* m = a->getModel();
    // Air, wind and engine controls are all set before the external input is read and the engines
    // are started, so that the engines start in the conditions of the trim.
    m->setAir(air.pressure, air.temperature, air.density);
    const float still[3] = {0, 0, 0};
    m->setWind(still);
    fdm.getExternalInput();
    a->initEngines();
    Trim::Request r;
    r.altitude = altitude;
    // The request takes true airspeed in m/s, so the calibrated knots are converted with the
    // pressure and temperature at the altitude. 3000 ft, the default of solve, is 914.4 m.
    r.airspeed = Atmosphere::spdFromVCAS(knots / 1.9438444f, air.pressure, air.temperature);
    const Trim::Result t = Trim::solve(fdm, r);
    if (!t.ok) {
        std::printf("Zelsim trim failed at %g kt, %g ft: %s\n", knots, feet, t.failure.c_str());
        return 1;
    }
    std::printf("Zelsim trim at %g kt (%.1f kt true), %g ft: %s\n", knots, r.airspeed * 1.9438444, feet,
                t.summary().c_str());
    return 0;
}

// Reads, compiles and solves a description; prints the solution block, and the failure.
int solve(int argc, char** argv)
{
    if (argc < 3)
        throw Usage("solve needs a description file");
    // Options starts reading at index 2, where the file name stands. Leaving that name out moves
    // "--verbose=1" from index 3 to 2; the file must therefore come directly after the command.
    std::vector<char*> rest{argv[0], argv[1]};
    for (int i = 3; i < argc; ++i)
        rest.push_back(argv[i]);
    Options o(int(rest.size()), rest.data());
    const bool verbose = o.number("verbose", 0) != 0;
    // Zero, the default, means that no trim is wanted.
    const double trimKt = o.number("trim-kt", 0);
    const double trimFt = o.number("trim-alt-ft", 3000);
    o.done();
    if (trimKt < 0 || !std::isfinite(trimKt) || !std::isfinite(trimFt))
        throw Usage("--trim-kt needs a speed above 0 and --trim-alt-ft a number");
    AVFDM fdm;
    readXML(KSPath::fromUtf8(argv[2]), fdm);
    Airplane* a = fdm.getAirplane();
    a->compile(verbose);
    // The report and the rotor fits are printed before the failure is looked at, so a description
    // that did not solve still shows how far it got.
    for (const std::string& line : a->reportLines())
        std::printf("%s\n", line.c_str());
    for (const auto& r : a->getModel()->getRotorgear()->rotors())
        std::printf("%s", r->coefficientReport().c_str());
    if (a->getFailureMsg()) {
        std::printf("Zelsim flight dynamics problem:%s\nThe aircraft may not fly correctly\n", a->getFailureMsg());
        return 1;
    }
    // Reached only with a solved airplane; trim() then decides the exit status.
    return trimKt > 0 ? trim(fdm, float(trimKt), float(trimFt)) : 0;
}

// A hitch on a body at rest with the winch straight ahead at a distance.
int winch(Options& o)
{
    const float k = float(o.number("k", 100000));
    const float length = float(o.number("length", 60));
    const float distance = float(o.number("distance", 61));
    o.done();
    if (!(k > 0) || !(length > 0) || !(distance >= 0))
        throw Usage("--k and --length need values above 0, --distance one of at least 0");
    State s = restState(0, 0, 0);
    Hitch h("probe");
    const float origin[3] = {0, 0, 0};
    h.setPosition(origin);
    h.setTowLength(length);
    h.setTowElasticConstant(k);
    // A limit far above any force expected here, so that the rope stretches instead of breaking.
    h.setTowBreakForce(1e30f);
    const float ahead[3] = {distance, 0, 0};
    double far[3];
    // The winch position is an earth-centred point, so the point ahead on the body's x axis is
    // turned into one with the position and orientation of the state.
    s.posLocalToGlobal(ahead, far);
    h.setWinchPosition(far);
    h.setOpen(false);
    h.computeForce(nullptr, nullptr, &s);
    std::printf("Rope of %g m stretched to %g m (elastic constant %g N): %.1f N\n", length, distance, k,
                h.actualForce());
    return 0;
}

int run(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    // Handled before Options is built: the constructor would refuse the file name, which is not of
    // the form --name=value.
    if (command == "solve")
        return solve(argc, argv);
    Options o(argc, argv);
    if (command == "wing")
        return wing(o);
    if (command == "fall")
        return fall(o);
    if (command == "gear")
        return gear(o);
    if (command == "settle")
        return settle(o);
    if (command == "jet")
        return jet(o);
    if (command == "piston")
        return piston(o);
    if (command == "electric")
        return electric(o);
    if (command == "atmosphere")
        return atmosphere(o);
    if (command == "airspeed")
        return airspeed(o);
    if (command == "control")
        return control(o);
    if (command == "winch")
        return winch(o);
    // Having no command at all counts as a usage error too, but prints no reason.
    return usage(command.empty() ? "" : "unknown command '" + command + "'");
}

} // namespace

int main(int argc, char** argv)
{
    try {
        // Usage must be caught ahead of std::exception, from which it derives; otherwise bad
        // options would end with status 1 and no usage text.
        return run(argc, argv);
    } catch (const Usage& e) {
        return usage(e.what());
    } catch (const ks_exception& e) {
        std::cerr << "zelsim-probe: " << e.getFormattedMessage() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "zelsim-probe: " << e.what() << std::endl;
        return 1;
    }
}
