/*
 * Reads an aircraft description element by element, builds the flight model from it, then
 * exchanges values with the property tree on each step. startElement hands each tag to a parser
 * that converts units and adds an object to the airplane. The parsers share a cursor made of
 * _kind, _currObj, _wingSection and _currConfig, so a nested element such as a flap, an engine or
 * a control input acts on whatever was read last, and element order matters. Once the text is
 * read, endXML checks the propellers and init resolves the tree nodes. After that, iterate runs
 * the cycle: inputs in, model step, fuel bookkeeping, outputs back to the tree. A refused
 * description ends in fail, which logs and throws.
 */
#include "src/FDM/Zelsim/description.hpp"

#include "src/FDM/Zelsim/atmosphere.hpp"
#include "src/FDM/Zelsim/gear.hpp"
#include "src/FDM/Zelsim/hitch.hpp"
#include "src/FDM/Zelsim/hook.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/prop_engine.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/rotor.hpp"
#include "src/FDM/Zelsim/surface.hpp"
#include "src/FDM/Zelsim/thruster.hpp"
#include "src/FDM/Zelsim/units.hpp"
#include "src/FDM/Zelsim/wing.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelsim {

using namespace units;

namespace {

// The whole text, blanks around it aside, must be a number.
bool readDouble(const char* text, double& out)
{
    // strtod skips leading blanks itself and stops at the first character it cannot use. The rest
    // of the function only has to decide whether what is left counts as blank: "12 " passes, "12
    // kg" does not.
    char* end = nullptr;
    out = std::strtod(text, &end);
    // Nothing was converted: the text is empty, blank or does not start with a number. Without
    // this test an empty attribute would read as 0.
    if (end == text)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    return *end == '\0';
}

// More blade elements than this would make every force evaluation crawl.
constexpr int kMaxRotorSegments = 1000;

} // namespace

AVFDM::AVFDM() = default;

AVFDM::~AVFDM() = default;

// Must not return. oneOf and target end in a call to it without returning a value, and the parsers
// go on to use pointers that were tested just before it.
void AVFDM::fail(const std::string& message) const
{
    KS_LOG(KS_FLIGHT, KS_ALERT, message);
    throw ks_exception(message);
}

// _atts is set only while startElement runs its parser, so this and the readers built on it cannot
// be called from init or iterate. A null result is how the callers recognise an absent attribute.
const char* AVFDM::attr(const char* name) const { return _atts->getValue(name); }

// strtod also accepts "inf" and "nan", so parsing alone is not enough and the finite tests do the
// rest. The result stays a double for the callers that need one: inum tests it for a fraction and
// parseWinch keeps the full precision.
double AVFDM::number(const char* name, const char* text) const
{
    double v = 0;
    // The model computes in floats: what a float cannot hold is no more usable than a NaN.
    if (!readDouble(text, v) || !std::isfinite(v) || !std::isfinite(float(v)))
        fail("Zelsim aircraft description: <" + _element + ">: " + name + "=\"" + text + "\" is not a finite number");
    return v;
}

// Required attribute: its absence refuses the description. The narrowing cannot produce an
// infinity, because number has already refused values that do not fit a float.
float AVFDM::num(const char* name) const
{
    const char* v = attr(name);
    if (!v)
        fail(std::string("Missing '") + name + "' in Zelsim aircraft description");
    return float(number(name, v));
}

// Optional attribute. The default applies only when the attribute is absent; one that is present
// but unreadable is still refused, so a typing error does not quietly turn into the default.
float AVFDM::num(const char* name, float def) const
{
    const char* v = attr(name);
    return v ? float(number(name, v)) : def;
}

float AVFDM::positive(const char* name) const
{
    const float v = num(name);
    // Tested after narrowing to float, so a tiny value such as 1e-50, which becomes 0 as a float,
    // is refused too. num has already failed on an absent attribute, so attr cannot be null in the
    // message.
    if (!(v > 0))
        fail("Zelsim aircraft description: <" + _element + ">: " + name + "=\"" + attr(name) +
             "\" must be above 0");
    return v;
}

int AVFDM::inum(const char* name, int def) const
{
    const char* v = attr(name);
    if (!v)
        return def;
    const double d = number(name, v);
    // The bound of 1e9 keeps the cast to int in range, since a 32-bit int ends near 2.1e9. "3.0"
    // is accepted as 3, "3.5" and "2e9" are refused.
    if (d != std::trunc(d) || std::fabs(d) > 1e9)
        fail("Zelsim aircraft description: <" + _element + ">: " + name + "=\"" + v + "\" is not a whole number");
    return int(d);
}

// An absent attribute is false, so a caller that must tell absent from false has to ask has()
// first, as parseGear does for on-water.
bool AVFDM::boolean(const char* name) const
{
    const char* v = attr(name);
    if (!v)
        return false;
    if (std::strcmp(v, "true") == 0) {
        KS_LOG(KS_FLIGHT, KS_ALERT,
               "Warning: deprecated 'true' boolean in Zelsim configuration file.  Use numeric booleans "
               "(attribute=\"1\") instead");
        return true;
    }
    // Any nonzero leading integer is true. Text without one, such as "false" or "yes", converts to
    // 0 and so reads as false without a message.
    return std::strtol(v, nullptr, 10) != 0;
}

// Reads one quantity that may be given under several names, and returns kilograms. The first name
// present wins in the order legacy, pounds, kilograms; the others are then not looked at. The
// legacy name is taken as pounds, and a null legacy skips that step.
float AVFDM::oneOf(const char* element, const char* legacy, const char* lbs, const char* kg, const char* what,
                   bool mustBePositive) const
{
    auto read = [this, mustBePositive](const char* name) { return mustBePositive ? positive(name) : num(name); };
    if (legacy && has(legacy))
        return read(legacy) * LBS2KG;
    if (has(lbs))
        return read(lbs) * LBS2KG;
    if (has(kg))
        return read(kg);
    fail(std::string("Zelsim fatal: missing attribute, ") + element + " needs one of {" + what + "}");
}

void AVFDM::v3(const char* x, const char* y, const char* z, float out[3]) const
{
    out[0] = num(x);
    out[1] = num(y);
    out[2] = num(z);
}

// An unknown name leaves parseControl as a ks_exception that goes straight up, without passing
// through fail. Callers therefore get either a valid type or no return at all.
ControlMap::ControlType AVFDM::control() const
{
    const char* c = attr("control");
    if (!c)
        fail("Missing 'control' in Zelsim aircraft description");
    return ControlMap::parseControl(c);
}

// _currObj is an untyped pointer, so each cast is valid only if the parser stored exactly that
// type along with the matching _kind. This is why parsePropeller converts its PropEngine to
// Thruster* before storing it. A new kind needs a case here and the same care in its parser.
ControlMap::Target AVFDM::target() const
{
    switch (_kind) {
    case Kind::WING: return ControlMap::Target(static_cast<Wing*>(_currObj));
    case Kind::GEAR: return ControlMap::Target(static_cast<Gear*>(_currObj));
    case Kind::THRUSTER: return ControlMap::Target(static_cast<Thruster*>(_currObj));
    case Kind::HOOK: return ControlMap::Target(static_cast<Hook*>(_currObj));
    case Kind::LAUNCHBAR: return ControlMap::Target(static_cast<Launchbar*>(_currObj));
    case Kind::ROTOR: return ControlMap::Target(static_cast<Rotor*>(_currObj));
    case Kind::ROTORGEAR: return ControlMap::Target(static_cast<Rotorgear*>(_currObj));
    case Kind::HITCH: return ControlMap::Target(static_cast<Hitch*>(_currObj));
    case Kind::NONE: break;
    }
    fail("Zelsim aircraft description: <" + _element + "> before any object it could drive");
}

void AVFDM::startElement(const char* name, const XMLAttributes& atts)
{
    // Borrowed from the caller for the duration of this call and cleared after the parser returns.
    // _element is kept as a copy for the error messages.
    _atts = &atts;
    _element = name;
    const std::string n = name;
    if (n == "airplane") parseAirplane();
    else if (n == "approach" || n == "cruise") parseApproachCruise(name);
    else if (n == "solve-weight") parseSolveWeight();
    else if (n == "cockpit") parseCockpit();
    else if (n == "rotor") parseRotor();
    else if (n == "rotorgear") parseRotorgear();
    else if (n == "wing" || n == "hstab" || n == "vstab" || n == "mstab") parseWing(name);
    else if (n == "piston-engine") parsePistonEngine();
    else if (n == "turbine-engine") parseTurbineEngine();
    else if (n == "electric-engine") parseElectricEngine();
    else if (n == "propeller") parsePropeller();
    else if (n == "thruster") parseThruster();
    else if (n == "jet") parseJet();
    else if (n == "gear") parseGear();
    else if (n == "hook") parseHook();
    else if (n == "launchbar") parseLaunchbar();
    else if (n == "hitch") parseHitch();
    else if (n == "tow") parseTow();
    else if (n == "winch") parseWinch();
    else if (n == "fuselage") parseFuselage();
    else if (n == "tank") parseTank();
    else if (n == "ballast") parseBallast();
    else if (n == "weight") parseWeight();
    else if (n == "stall") parseStall();
    else if (n == "flap0" || n == "flap1" || n == "spoiler" || n == "slat") parseFlap(name);
    else if (n == "actionpt") parseActionPoint(false);
    else if (n == "dir") parseActionPoint(true);
    else if (n == "control-setting") parseControlSetting();
    else if (n == "control-input") parseControlInput();
    else if (n == "control-output") parseControlOutput();
    else if (n == "control-speed") parseControlSpeed();
    else
        fail("Unexpected tag '" + n + "' found in Zelsim aircraft description");
    _atts = nullptr;
}

// The check has to wait until the whole text is read, because a propeller may get its engine from
// a nested element that comes after parsePropeller has finished. Later code such as init still
// tests getEngine for null on its own.
void AVFDM::endXML()
{
    for (PropEngine* p : _propellers)
        if (!p->getEngine())
            fail("Zelsim aircraft description: a propeller has no engine (neither eng-power nor an engine element)");
}

// Has to be read before wings and fuselages: parseWing and parseFuselage ask the airplane for its
// version, and parseFuselage changes the geometry it builds according to the answer.
void AVFDM::parseAirplane()
{
    // The one mass here that must be above 0. The other callers of oneOf leave mustBePositive out
    // and accept any finite value.
    _airplane.setEmptyWeight(oneOf("airplane", "mass", "mass-lbs", "mass-kg", "mass-lbs, mass-kg", true));
    if (const char* v = attr("version"))
        _airplane.setVersion(v);
    if (!_airplane.isVersionOrNewer(Version::ZELSIM_VERSION_2018_1))
        KS_LOG(KS_FLIGHT, KS_DEV_ALERT, "This aircraft does not use the latest zelsim configuration version.");
    _airplane.setCgMax(num("cg-max", 0.3f));
    _airplane.setCgMin(num("cg-min", 0.25f));
    if (has("mtow-lbs"))
        _airplane.setMtow(num("mtow-lbs") * LBS2KG);
    else if (has("mtow-kg"))
        _airplane.setMtow(num("mtow-kg"));
    if (has("solver-mode"))
        _airplane.setSolverMode(inum("solver-mode", 1));
}

// Sets up one of the two flight conditions and leaves it in _currConfig, where solve-weight and
// control-setting elements pick it up. The plain "speed" and "alt" names are read as knots and
// feet, the same as "speed-kt" and "alt-ft". Without any altitude the condition is at 0 m.
void AVFDM::parseApproachCruise(const char* name)
{
    const bool approach = std::strcmp(name, "approach") == 0;
    float spd;
    if (has("speed"))
        spd = positive("speed") * KTS2MPS;
    else if (has("speed-kt"))
        spd = positive("speed-kt") * KTS2MPS;
    else if (has("speed-kmh"))
        spd = positive("speed-kmh") * KMH2MPS;
    else
        fail(std::string("Zelsim fatal: missing attribute, ") + name + " needs one of {speed-kt, speed-kmh}");
    float alt = 0;
    if (has("alt"))
        alt = num("alt") * FT2M;
    else if (has("alt-ft"))
        alt = num("alt-ft") * FT2M;
    else if (has("alt-m"))
        alt = num("alt-m");
    const float gla = num("glide-angle", 0) * DEG2RAD;
    // Only an approach takes an angle of attack from the text. An aoa on a cruise element is not
    // read, and 0 is passed.
    const float aoa = approach ? num("aoa", 0) * DEG2RAD : 0;
    const float fuel = num("fuel", approach ? 0.2f : 0.5f);
    _currConfig = approach ? Airplane::APPROACH : Airplane::CRUISE;
    _airplane.setupConfiguration(_currConfig, spd, alt, fuel, gla, aoa);
}

void AVFDM::parseSolveWeight()
{
    // A _currConfig of 0 means that no approach or cruise element has been read yet, so there is
    // no condition to attach the weight to.
    if (_currConfig == 0)
        fail("Zelsim aircraft description: <solve-weight> outside <approach> and <cruise>");
    // inum would quietly turn an absent idx into 0 and aim at the first weight, so presence is
    // checked first.
    if (!attr("idx"))
        fail("Missing 'idx' in Zelsim aircraft description");
    const int idx = inum("idx", 0);
    const float wgt = oneOf("solve-weight", "weight", "weight-lbs", "weight-kg", "weight-lbs, weight-kg");
    _airplane.addSolutionWeight(_currConfig, idx, wgt);
}

void AVFDM::parseCockpit()
{
    float v[3];
    v3("x", "y", "z", v);
    _airplane.setPilotPos(v);
}

// Adds one section to a wing. "wing" and "hstab" return to the same wing object each time, while
// "vstab" and "mstab" each add a new one. The section index goes into _wingSection, and following
// flap, stall and control elements use it together with _currObj.
void AVFDM::parseWing(const char* name)
{
    const std::string type = name;
    Wing* w;
    if (type == "wing")
        w = _airplane.getWing();
    else if (type == "hstab") {
        w = _airplane.getTail();
        if (has("incidence-max-deg"))
            w->setIncidenceMax(num("incidence-max-deg") * DEG2RAD);
        if (has("incidence-min-deg"))
            w->setIncidenceMin(num("incidence-min-deg") * DEG2RAD);
    } else
        w = _airplane.addVStab(type == "mstab");

    const float length = num("length");
    const float twist = num("twist", 0) * DEG2RAD;
    float base[3] = {0, 0, 0};
    float chord = 0, incidence = 0;
    // An appended section takes no position, chord or incidence from the text, so the zeros set
    // above go to addSection. Giving those attributes anyway is only worth a warning.
    if (!boolean("append")) {
        v3("x", "y", "z", base);
        chord = num("chord");
        incidence = num("incidence", 0) * DEG2RAD;
    } else if (has("x") || has("y") || has("z") || has("chord") || has("incidence"))
        KS_LOG(KS_FLIGHT, KS_WARN,
               "Zelsim warning: redundant attribute in wing definition \nwhen using <wing append=\"1\" ...> x, y, "
               "z, chord and incidence will be ignored. ");
    const float sweep = num("sweep", 0) * DEG2RAD;
    const float taper = num("taper", 1);
    // A vstab stands upright unless told otherwise. An mstab defaults to 0 like a wing, although
    // both come from addVStab.
    const float dihedral = num("dihedral", type == "vstab" ? 90 : 0) * DEG2RAD;
    const float camber = num("camber", 0);
    const float idrag = num("idrag", 1);
    if (!_airplane.isVersionOrNewer(Version::ZELSIM_VERSION_2017_2) && camber == 0)
        KS_LOG(KS_FLIGHT, KS_DEV_WARN, "ZELSIM warning: versions before 2017.2 are buggy for wings with camber=0");
    try {
        // addSection can refuse the geometry with a ks_exception. It is caught here so that the
        // message names the element before the description is refused.
        _wingSection =
            w->addSection(base, chord, length, taper, sweep, dihedral, twist, camber, 0.7f * idrag, incidence);
    } catch (const ks_exception& e) {
        fail("Zelsim aircraft description: <" + type + ">: " + e.getMessage());
    }
    float pdrag = num("pdrag", 1);
    // "effectiveness" is another name for the same factor and wins when both are given. A faulty
    // pdrag is still refused, because it is read first.
    if (has("effectiveness"))
        pdrag = num("effectiveness");
    w->setSectionDrag(_wingSection, pdrag);

    if (const char* flow = attr("flow")) {
        if (std::strcmp(flow, "TRANSONIC") == 0) {
            w->setTransonic(1);
            float mcrit = num("mcrit", 0.6f);
            // A critical Mach number outside (0, 1] is replaced with a warning instead of refusing
            // the aircraft: 1.2 becomes 0.6. Text that is not a number still fails in num.
            if (!(mcrit > 0 && mcrit <= 1)) {
                KS_LOG(KS_FLIGHT, KS_ALERT,
                       "Zelsim warning: invalid input for critical mach number. Defaulting to mcrit=0.6.");
                mcrit = 0.6f;
            }
            w->setCriticalMach(mcrit);
        }
    } else
        w->setTransonic(0);
    _kind = Kind::WING;
    _currObj = w;
}

void AVFDM::parseFlap(const char* name)
{
    // The cast of _currObj below is valid only for a wing. The surface goes to the section read
    // last, so flaps must follow their own wing element before another one begins.
    if (_kind != Kind::WING)
        fail(std::string("Zelsim aircraft description: <") + name + "> outside a wing");
    const std::string n = name;
    Wing::Control c;
    c.start = num("start");
    c.end = num("end");
    // A slat is described by an angle and the other surfaces by a lift factor. Each is required
    // for its own kind, and the other field is left as Wing::Control initialises it.
    if (n == "slat")
        c.aoa = num("aoa");
    else
        c.lift = num("lift");
    c.drag = num("drag");
    // startElement sends only four names here, so whatever is not flap0, flap1 or spoiler must be
    // a slat. A fifth surface needs its own test before that last branch.
    const Wing::ControlSurface type = n == "flap0" ? Wing::FLAP0
                                      : n == "flap1" ? Wing::FLAP1
                                      : n == "spoiler" ? Wing::SPOILER
                                                       : Wing::SLAT;
    static_cast<Wing*>(_currObj)->setSectionControlSurface(_wingSection, type, c);
}

void AVFDM::parseStall()
{
    if (_kind != Kind::WING)
        fail("Zelsim aircraft description: <stall> outside a wing");
    const float aoa = num("aoa") * DEG2RAD;
    const float width = num("width", 2) * DEG2RAD;
    const float peak = num("peak", 1.5f);
    static_cast<Wing*>(_currObj)->setSectionStall(_wingSection, aoa, width, peak);
}

// The element gives a place and a property path, not a mass. getExternalInput reads that property
// in pounds on each step and passes it to the airplane through the handle stored here.
void AVFDM::parseWeight()
{
    float v[3];
    v3("x", "y", "z", v);
    const char* prop = attr("mass-prop");
    if (!prop || !*prop)
        fail("Missing 'mass-prop' in Zelsim aircraft description");
    checkPath("mass-prop", prop);
    const float size = num("size", 0);
    _weights.push_back({prop, size, _airplane.addWeight(v, size)});
}

void AVFDM::parseBallast()
{
    float v[3];
    v3("x", "y", "z", v);
    const float mass = oneOf("ballast", "mass", "mass-lbs", "mass-kg", "mass-lbs, mass-kg");
    _airplane.addBallast(v, mass);
}

void AVFDM::parseTank()
{
    float v[3];
    v3("x", "y", "z", v);
    // The presence of "jet" picks the denser fuel, whatever its value. The density matters again
    // later: init derives the tank volume from it, and setOutputProperties uses that of tank 0 for
    // the fuel flow in gallons.
    const float density = (has("jet") ? 6.72f : 6.0f) * LBSGAL2KGM3;
    const float capacity = oneOf("tank", "capacity", "capacity-lbs", "capacity-kg", "capacity-lbs, capacity-kg");
    _airplane.addTank(v, capacity, density);
}

void AVFDM::parseFuselage()
{
    float a[3], b[3];
    v3("ax", "ay", "az", a);
    v3("bx", "by", "bz", b);
    const float taper = num("taper", 1);
    float mid = num("midpoint", 0.5f);
    // From this version on the midpoint counts from the opposite end, so 0.3 in the text is passed
    // on as 0.7. The default of 0.5 is the same either way.
    if (_airplane.isVersionOrNewer(Version::ZELSIM_VERSION_32))
        mid = 1 - mid;
    const float cx = num("cx", 1), cy = num("cy", 1), cz = num("cz", 1), idrag = num("idrag", 1);
    const float width = num("width");
    try {
        _airplane.addFuselage(a, b, width, taper, mid, cx, cy, cz, idrag);
    } catch (const ks_exception& e) {
        fail(std::string("Zelsim aircraft description: <fuselage>: ") + e.getMessage());
    }
}

void AVFDM::parseGear()
{
    // The gear stays in a unique_ptr while its attributes are read, since any of the reads can
    // throw. It is released to the airplane in the last statement, after its raw pointer has been
    // stored in _currObj.
    auto g = std::make_unique<Gear>();
    float v[3];
    v3("x", "y", "z", v);
    g->setPosition(v);
    // Must come before v is reused for the compression direction. _vehicle_radius grows to the
    // farthest point met so far; hooks and rotors add their own reach in the same way.
    _vehicle_radius = std::max(_vehicle_radius, Math::mag3(v));
    if (has("upx")) {
        v3("upx", "upy", "upz", v);
        Math::unit3(v, v);
    } else {
        v[0] = 0;
        v[1] = 0;
        v[2] = 1;
    }
    // v is a unit vector at this point, so compression sets the length of the stroke: up (0, 0, 2)
    // with compression 0.5 becomes (0, 0, 1) and then (0, 0, 0.5). Scaling before unit3 would lose
    // the length.
    Math::mul3(num("compression", 1), v, v);
    g->setCompression(v);
    g->setBrake(std::clamp(num("skid", 0), 0.0f, 1.0f));
    g->setInitialLoad(num("initial-load", 0));
    g->setStaticFriction(num("sfric", 0.8f));
    g->setDynamicFriction(num("dfric", 0.7f));
    g->setSpring(num("spring", 1));
    g->setDamping(num("damp", 1));
    // This and the next two settings are touched only when given, so the defaults inside Gear stay
    // in force otherwise.
    if (has("on-water"))
        g->setOnWater(boolean("on-water"));
    if (has("on-solid"))
        g->setOnSolid(boolean("on-solid"));
    if (has("ignored-by-solver"))
        g->setIgnoreWhileSolving(boolean("ignored-by-solver"));
    g->setSpringFactorNotPlaning(num("spring-factor-not-planing", 1));
    g->setSpeedPlaning(num("speed-planing", 0) * KTS2MPS);
    g->setReduceFrictionByExtension(num("reduce-friction-by-extension", 0));
    g->setStiction(has("stiction") && boolean("stiction"));
    g->setStictionAbsolute(has("stiction-abs") && boolean("stiction-abs"));
    _kind = Kind::GEAR;
    _currObj = g.get();
    _airplane.addGear(g.release());
}

void AVFDM::parseHook()
{
    // The model holds a single raw hook pointer and _hook owns the object. A second hook would
    // replace the owner and destroy the one that the model and control mappings point to.
    if (_hook)
        fail("Zelsim aircraft description: a second <hook>");
    auto h = std::make_unique<Hook>();
    float v[3];
    v3("x", "y", "z", v);
    h->setPosition(v);
    const float length = num("length", 1);
    h->setLength(length);
    // The hook can swing, so its whole length is added to the distance of the mount: a mount 5 m
    // out with a 1 m hook gives a radius of 6 m.
    _vehicle_radius = std::max(_vehicle_radius, Math::mag3(v) + length);
    h->setDownAngle(num("down-angle", 70) * DEG2RAD);
    h->setUpAngle(num("up-angle", 0) * DEG2RAD);
    _airplane.getModel()->setHook(h.get());
    _kind = Kind::HOOK;
    _currObj = h.get();
    // Moving the unique_ptr does not move the hook itself, so the pointers already given to the
    // model and to _currObj stay valid.
    _hook = std::move(h);
}

void AVFDM::parseLaunchbar()
{
    // One launch bar at most, for the same ownership reason as the hook: _launchbar owns it and
    // the model keeps a bare pointer.
    if (_launchbar)
        fail("Zelsim aircraft description: a second <launchbar>");
    auto l = std::make_unique<Launchbar>();
    float v[3];
    v3("x", "y", "z", v);
    l->setLaunchbarMount(v);
    // Each holdback coordinate falls back separately to that of the launch bar mount. Giving only
    // holdback-x shifts the point along x and keeps y and z.
    const float hb[3] = {num("holdback-x", v[0]), num("holdback-y", v[1]), num("holdback-z", v[2])};
    l->setHoldbackMount(hb);
    l->setLength(num("length", 1));
    l->setDownAngle(num("down-angle", 45) * DEG2RAD);
    l->setUpAngle(num("up-angle", -45) * DEG2RAD);
    l->setHoldbackLength(num("holdback-length", 2));
    _airplane.getModel()->setLaunchbar(l.get());
    _kind = Kind::LAUNCHBAR;
    _currObj = l.get();
    _launchbar = std::move(l);
}

// Ties a property to a control of the object read last. The property is read back on each step in
// getExternalInput through the control map.
void AVFDM::parseControlInput()
{
    const ControlMap::ControlType c = control();
    const ControlMap::Target t = target();
    int opt = 0;
    // The options go by presence, so any value, even "0", sets the flag. They combine as bits:
    // split with square gives 0x01 | 0x04 = 0x05.
    if (has("split"))
        opt |= ControlMap::OPT_SPLIT;
    if (has("invert"))
        opt |= ControlMap::OPT_INVERT;
    if (has("square"))
        opt |= ControlMap::OPT_SQUARE;
    float src0, src1, dst0, dst1;
    // src0 decides for all four numbers. With it the other three are required; without it they are
    // ignored if present, and source and destination both take the full range of the control type.
    if (has("src0")) {
        src0 = num("src0");
        src1 = num("src1");
        dst0 = num("dst0");
        dst1 = num("dst1");
    } else {
        src0 = dst0 = ControlMap::rangeMin(c);
        src1 = dst1 = ControlMap::rangeMax(c);
    }
    // Without an input property the mapping would read from nowhere.
    const char* axis = attr("axis");
    if (!axis || !*axis)
        fail("Missing 'axis' in Zelsim aircraft description");
    checkPath("axis", axis);
    // The control map refuses a type that does not act on this kind of object, for example BRAKE
    // on a thruster. The catch puts the element name in front of its message.
    try {
        _airplane.addControlInput(axis, c, t, _wingSection, opt, src0, src1, dst0, dst1);
    } catch (const ks_exception& e) {
        fail(std::string("Zelsim aircraft description: <control-input>: ") + e.getMessage());
    }
}

void AVFDM::parseControlOutput()
{
    const ControlMap::ControlType c = control();
    const ControlMap::Target t = target();
    const char* prop = attr("prop");
    if (!prop || !*prop)
        fail("Missing 'prop' in Zelsim aircraft description");
    checkPath("prop", prop);
    ControlOutput o;
    try {
        o.handle = _airplane.getControlMap()->getOutputHandle(t, _wingSection, c);
    } catch (const ks_exception& e) {
        fail(std::string("Zelsim aircraft description: <control-output>: ") + e.getMessage());
    }
    // The node is resolved once here, so setOutputProperties can write to it on each step without
    // a lookup by path.
    o.prop = propertyRoot()->getNode(prop, true);
    o.control = c;
    const char* side = attr("side");
    // Anything other than "right", including no side at all, means the left value.
    o.left = !(side && std::strcmp(side, "right") == 0);
    // With both defaults the output range equals the control's own range, so setOutputProperties
    // writes the control value unscaled.
    o.min = num("min", ControlMap::rangeMin(c));
    o.max = num("max", ControlMap::rangeMax(c));
    _controlOutputs.push_back(o);
}

// The time belongs to the output, that is the object, section and control type, and not to a
// single input. Inputs that drive the same output therefore share it.
void AVFDM::parseControlSpeed()
{
    const ControlMap::ControlType c = control();
    const ControlMap::Target t = target();
    int handle;
    try {
        handle = _airplane.getControlMap()->getOutputHandle(t, _wingSection, c);
    } catch (const ks_exception& e) {
        fail(std::string("Zelsim aircraft description: <control-speed>: ") + e.getMessage());
    }
    _airplane.getControlMap()->setTransitionTime(handle, num("transition-time", 0));
}

// Fixes the value of a control property for the approach or cruise condition read last. It does
// not depend on _currObj.
void AVFDM::parseControlSetting()
{
    if (_currConfig == 0)
        fail("Zelsim aircraft description: <control-setting> outside <approach> and <cruise>");
    const char* axis = attr("axis");
    if (!axis || !*axis)
        fail("Missing 'axis' in Zelsim aircraft description");
    checkPath("axis", axis);
    _airplane.addControlSetting(_currConfig, axis, num("value", 0));
}

// All attributes are read before release, so a refusal midway frees the jet. After release the
// airplane is given the jet, and _thrusters and _currObj keep bare pointers to it.
void AVFDM::parseJet()
{
    auto j = std::make_unique<Jet>();
    float v[3];
    v3("x", "y", "z", v);
    j->setPosition(v);
    const float mass = oneOf("jet", "mass", "mass-lbs", "mass-kg", "mass-lbs, mass-kg");
    const float afterburner = num("afterburner", 0) * LBS2N;
    j->setMaxThrust(num("thrust") * LBS2N, afterburner);
    j->setVectorAngle(num("rotate", 0) * DEG2RAD);
    j->setReverseThrust(num("reverse", 0.2f));
    j->setRPMs(num("n1-idle", 55), num("n1-max", 102), num("n2-idle", 73), num("n2-max", 103));
    j->setTSFC(num("tsfc", 0.8f));
    j->setATSFC(num("atsfc", 0));
    if (has("egt"))
        j->setEGT(num("egt"));
    if (has("epr"))
        j->setEPR(num("epr"));
    if (has("exhaust-speed"))
        j->setExhaustSpeed(num("exhaust-speed") * KTS2MPS);
    if (has("spool-time"))
        j->setSpooling(num("spool-time"));
    Thruster* t = j.release();
    _airplane.addThruster(t, mass, v);
    char buf[64];
    // Jets and propellers share one counter in reading order, so a jet followed by a propeller
    // gives engine[0] and engine[1]. The number equals the position in _thrusters, which init and
    // setOutputProperties rely on to find the same node.
    std::snprintf(buf, sizeof buf, "/engines/engine[%d]", _nextEngine++);
    _thrusters.push_back({buf, t});
    _kind = Kind::THRUSTER;
    _currObj = t;
}

// Builds the propeller and its thruster, and an engine too if the older eng-power attribute is on
// this element. Otherwise the engine pointer is null until a nested engine element calls
// setEngine, and endXML refuses the description if none does.
void AVFDM::parsePropeller()
{
    Engine* legacy = nullptr;
    std::unique_ptr<PistonEngine> eng;
    if (has("eng-power")) {
        KS_LOG(KS_FLIGHT, KS_ALERT, "WARNING: Legacy engine definition in Zelsim configuration file.  Please fix.");
        eng = std::make_unique<PistonEngine>(num("eng-power") * HP2W, num("eng-rpm") * RPM2RAD);
        if (has("displacement"))
            eng->setDisplacement(num("displacement") * CIN2CM);
        if (has("compression"))
            eng->setCompression(num("compression"));
        // The default wastegate pressure of 1e6 inHg is far above any real manifold pressure.
        if (has("turbo-mul"))
            eng->setTurboParams(num("turbo-mul"), num("wastegate-mp", 1e6f) * INHG2PA);
    }
    float cg[3];
    v3("x", "y", "z", cg);
    const float mass = num("mass") * LBS2KG;
    const float moment = num("moment");
    const float radius = num("radius");
    const float speed = num("cruise-speed") * KTS2MPS;
    const float omega = num("cruise-rpm") * RPM2RAD;
    const float power = num("cruise-power") * HP2W;
    // The cruise numbers describe one design point, so the air density must be that of the cruise
    // altitude, in metres.
    const float rho = Atmosphere::getStdDensity(num("cruise-alt") * FT2M);

    auto prop = std::make_unique<Propeller>(radius, speed, omega, rho, power);
    prop->setStops(num("fine-stop", 0.25f), num("coarse-stop", 4.0f));
    if (has("takeoff-power")) {
        const float power0 = num("takeoff-power") * HP2W;
        prop->setTakeoff(num("takeoff-rpm") * RPM2RAD, power0);
    }
    if (has("manual-pitch"))
        prop->setManualPitch();
    // Ownership passes from the unique_ptr to the PropEngine on the next line. With no eng-power,
    // eng is empty and legacy stays null.
    legacy = eng.release();
    auto thruster = std::make_unique<PropEngine>(prop.release(), legacy, moment);
    if (has("max-rpm")) {
        // max-rpm is what makes the propeller a variable one here, and min-rpm is then required.
        const float max = num("max-rpm") * RPM2RAD;
        thruster->setVariableProp(num("min-rpm") * RPM2RAD, max);
    }
    if (boolean("contra"))
        thruster->setContraPair(true);
    thruster->setGearRatio(num("gear-ratio", 1));

    // The bare pointer must be taken before release empties the unique_ptr. It goes to _propellers
    // for the check in endXML and to _thrusters for the exchange on each step.
    PropEngine* pe = thruster.get();
    _airplane.addThruster(thruster.release(), mass, cg);
    _propellers.push_back(pe);
    char buf[64];
    std::snprintf(buf, sizeof buf, "/engines/engine[%d]", _nextEngine++);
    _thrusters.push_back({buf, pe});
    _kind = Kind::THRUSTER;
    // target and currentPropEngine cast _currObj back to Thruster*. Storing the PropEngine address
    // directly in a void* would make that cast invalid wherever the two addresses differ.
    _currObj = static_cast<Thruster*>(pe);
}

// Returns the propeller that an engine element belongs to. _kind is tested before the cast because
// _currObj may point to a wing or a gear. A thruster that is not a propeller gives null from
// getPropEngine and is refused as well.
PropEngine* AVFDM::currentPropEngine(const char* element) const
{
    PropEngine* pe = _kind == Kind::THRUSTER ? static_cast<Thruster*>(_currObj)->getPropEngine() : nullptr;
    if (!pe)
        fail(std::string("Zelsim aircraft description: <") + element + "> outside a <propeller>");
    return pe;
}

void AVFDM::parsePistonEngine()
{
    PropEngine* pe = currentPropEngine("piston-engine");
    const float power = num("eng-power") * HP2W;
    const float omega = num("eng-rpm") * RPM2RAD;
    auto eng = std::make_unique<PistonEngine>(power, omega);
    if (has("displacement"))
        eng->setDisplacement(num("displacement") * CIN2CM);
    if (has("compression"))
        eng->setCompression(num("compression"));
    if (has("min-throttle"))
        eng->setMinThrottle(num("min-throttle"));
    if (has("turbo-mul")) {
        // Turbo lag is read only together with turbo-mul; a turbo-lag given alone has no effect.
        eng->setTurboParams(num("turbo-mul"), num("wastegate-mp", 1e6f) * INHG2PA);
        eng->setTurboLag(num("turbo-lag", 2));
    }
    if (has("supercharger"))
        eng->setSupercharger(boolean("supercharger"));
    // The engine is handed over only after its last attribute has been read, so a refusal leaves
    // the propeller as it was.
    pe->setEngine(eng.release());
}

void AVFDM::parseTurbineEngine()
{
    PropEngine* pe = currentPropEngine("turbine-engine");
    const float power = num("eng-power") * HP2W;
    const float omega = num("eng-rpm") * RPM2RAD;
    const float alt = num("alt") * FT2M;
    const float flat = num("flat-rating") * HP2W;
    auto eng = std::make_unique<TurbineEngine>(power, omega, alt, flat);
    // n2-low-idle switches on the whole range: n2-high-idle and n2-max are then required. Without
    // it the engine keeps its own defaults.
    if (has("n2-low-idle")) {
        const float max = num("n2-max");
        const float high = num("n2-high-idle");
        eng->setN2Range(num("n2-low-idle"), high, max);
    }
    if (has("bsfc"))
        eng->setFuelConsumption(num("bsfc") * 1.6896591e-7f);
    pe->setEngine(eng.release());
}

void AVFDM::parseElectricEngine()
{
    PropEngine* pe = currentPropEngine("electric-engine");
    const float kv = num("Kv") * RPM2RAD;
    const float voltage = num("voltage");
    const float rm = num("Rm");
    // All three numbers are read before the new, so no parse failure can leave an engine without
    // an owner.
    pe->setEngine(new ElectricEngine(voltage, kv, rm));
}

// A plain source of thrust with no mass. It is not put in _thrusters and does not advance
// _nextEngine, so it gets no running, thrust or rpm outputs. It still counts in numThrusters,
// which the fuel loops go by.
void AVFDM::parseThruster()
{
    auto j = std::make_unique<SimpleJet>();
    float v[3];
    v3("x", "y", "z", v);
    j->setPosition(v);
    float d[3];
    v3("vx", "vy", "vz", d);
    Math::unit3(d, d);
    j->setDirection(d);
    j->setThrust(num("thrust") * LBS2N);
    Thruster* t = j.release();
    _airplane.addThruster(t, 0, v);
    _kind = Kind::THRUSTER;
    _currObj = t;
}

// Overrides where, or in which direction, the last thruster pushes. The position that was given to
// addThruster along with the mass is not changed here. A direction is scaled to unit length first,
// so (0, 0, 5) means the same as (0, 0, 1).
void AVFDM::parseActionPoint(bool direction)
{
    if (_kind != Kind::THRUSTER)
        fail(std::string("Zelsim aircraft description: <") + (direction ? "dir" : "actionpt") +
             "> outside a thruster");
    Thruster* t = static_cast<Thruster*>(_currObj);
    float v[3];
    v3("x", "y", "z", v);
    if (direction) {
        Math::unit3(v, v);
        t->setDirection(v);
    } else
        t->setPosition(v);
}

// Tests a path by creating its node, so a bad path is refused while reading instead of in the
// middle of a step. The tree can report trouble in two ways, by throwing a std::string or by
// returning null, and both end in fail. An accepted path leaves its node in the tree.
void AVFDM::checkPath(const char* what, const std::string& path) const
{
    KSPropertyNode* node = nullptr;
    try {
        node = propertyRoot()->getNode(path, true);
    } catch (const std::string& why) {
        fail(std::string("Zelsim aircraft description: <") + _element + "> " + what + " '" + path +
             "' is not a property path: " + why);
    }
    if (!node)
        fail(std::string("Zelsim aircraft description: <") + _element + "> " + what + " '" + path +
             "' is not a property path");
}

void AVFDM::parseRotor()
{
    auto r = std::make_unique<Rotor>();
    float v[3];
    v3("x", "y", "z", v);
    r->setBase(v);
    // Taken now because v is overwritten by the axis next. It is needed at the end for the vehicle
    // radius.
    const float hubDistance = Math::mag3(v);
    v3("nx", "ny", "nz", v);
    if (!(Math::mag3(v) > 0))
        fail("Zelsim aircraft description: <rotor>: the rotor axis (nx, ny, nz) must not be zero");
    r->setNormal(v);
    v3("fx", "fy", "fz", v);
    if (!(Math::mag3(v) > 0))
        fail("Zelsim aircraft description: <rotor>: the forward direction (fx, fy, fz) must not be zero");
    r->setForward(v);

    r->setMaxCyclicail(num("maxcyclicail", 7.6f));
    r->setMaxCyclicele(num("maxcyclicele", 4.94f));
    r->setMinCyclicail(num("mincyclicail", -7.6f));
    r->setMinCyclicele(num("mincyclicele", -4.94f));
    r->setMaxCollective(num("maxcollective", 15.8f));
    r->setMinCollective(num("mincollective", -0.2f));
    const float diameter = num("diameter", 10.2f);
    r->setDiameter(diameter);
    r->setWeightPerBlade(num("weightperblade", 44));
    const float blades = num("numblades", 4);
    r->setNumberOfBlades(blades);
    r->setRelBladeCenter(num("relbladecenter", 0.7f));
    r->setDynamic(num("dynamic", 0.7f));
    r->setDelta3(num("delta3", 0));
    r->setDelta(num("delta", 0));
    r->setTranslift(num("translift", 0.05f));
    r->setC2(num("dragfactor", 1));
    r->setStepspersecond(num("stepspersecond", 120));
    r->setPhi(num("phi0", 0) * DEG2RAD);
    const float rpm = num("rpm", 424);
    r->setRotorRPM(rpm);
    r->setRelLenHinge(num("rellenflaphinge", 0.07f));
    r->setAlpha0(num("flap0", -5) * DEG2RAD);
    r->setAlphamin(num("flapmin", -15) * DEG2RAD);
    r->setAlphamax(num("flapmax", 15) * DEG2RAD);
    r->setAlpha0factor(num("flap0factor", 1));
    r->setTeeterdamp(num("teeterdamp", 0.0001f));
    r->setMaxteeterdamp(num("maxteeterdamp", 1000));
    r->setRelLenTeeterHinge(num("rellenteeterhinge", 0.01f));
    r->setBalance(num("balance", 1));
    r->setMinTiltYaw(num("mintiltyaw", 0));
    r->setMinTiltPitch(num("mintiltpitch", 0));
    r->setMinTiltRoll(num("mintiltroll", 0));
    r->setMaxTiltYaw(num("maxtiltyaw", 0));
    r->setMaxTiltPitch(num("maxtiltpitch", 0));
    r->setMaxTiltRoll(num("maxtiltroll", 0));
    r->setTiltCenterX(num("tiltcenterx", 0));
    r->setTiltCenterY(num("tiltcentery", 0));
    r->setTiltCenterZ(num("tiltcenterz", 0));
    r->setDownwashFactor(num("downwashfactor", 1));
    if (boolean("ccw"))
        r->setCcw(true);
    if (boolean("sharedflaphinge"))
        r->setSharedFlapHinge(true);
    if (const char* name = attr("name")) {
        // The name becomes a part of the rotor's output paths.
        if (!isPlainPropertyName(name))
            fail(std::string("Zelsim aircraft description: <rotor>: name '") + name +
                 "' must be a plain property name");
        r->setName(name);
    }
    static const char* const kOutputs[7] = {"alphaout0", "alphaout1", "alphaout2", "alphaout3",
                                            "coneout",   "yawout",    "rollout"};
    for (int i = 0; i < 7; ++i)
        if (const char* out = attr(kOutputs[i])) {
            // An empty path is allowed and skips the check. setRotorOutputs passes over outputs
            // whose name is empty.
            if (*out)
                checkPath(kOutputs[i], out);
            r->setAlphaoutput(i, out);
        }
    r->setPitchA(num("pitch-a", 10));
    r->setPitchB(num("pitch-b", 10));
    r->setForceAtPitchA(num("forceatpitch-a", 3000));
    r->setPowerAtPitch0(num("poweratpitch-0", 300));
    r->setPowerAtPitchB(num("poweratpitch-b", 3000));
    if (boolean("notorque"))
        r->setNotorque(true);

    // Pairs an attribute name with the parameter name Rotor uses. Only attributes that are present
    // are applied, so Rotor's own defaults hold for the rest; a new parameter needs just another
    // row.
    static const char* const kParams[][2] = {
        {"translift-ve", "translift_ve"},
        {"translift-maxfactor", "translift_maxfactor"},
        {"ground-effect-constant", "ground_effect_constant"},
        {"vortex-state-lift-factor", "vortex_state_lift_factor"},
        {"vortex-state-c1", "vortex_state_c1"},
        {"vortex-state-c2", "vortex_state_c2"},
        {"vortex-state_c3", "vortex_state_c3"},
        {"vortex-state-e1", "vortex_state_e1"},
        {"vortex-state-e2", "vortex_state_e2"},
        {"twist", "twist"},
        {"number-of-segments", "number_of_segments"},
        {"number-of-parts", "number_of_parts"},
        {"rel-len-where-incidence-is-measured", "rel_len_where_incidence_is_measured"},
        {"chord", "chord"},
        {"taper", "taper"},
        {"airfoil-incidence-no-lift", "airfoil_incidence_no_lift"},
        {"rel-len-blade-start", "rel_len_blade_start"},
        {"incidence-stall-zero-speed", "incidence_stall_zero_speed"},
        {"incidence-stall-half-sonic-speed", "incidence_stall_half_sonic_speed"},
        {"lift-factor-stall", "lift_factor_stall"},
        {"stall-change-over", "stall_change_over"},
        {"drag-factor-stall", "drag_factor_stall"},
        {"airfoil-lift-coefficient", "airfoil_lift_coefficient"},
        {"airfoil-drag-coefficient0", "airfoil_drag_coefficient0"},
        {"airfoil-drag-coefficient1", "airfoil_drag_coefficient1"},
        {"cyclic-factor", "cyclic_factor"},
        {"rotor-correction-factor", "rotor_correction_factor"},
    };
    for (const auto& p : kParams)
        if (has(p[0]))
            r->setParameter(p[1], num(p[0]));

    // What would leave the ring without elements, speed or size, or make each force
    // evaluation crawl, is refused here.
    const int segments = r->numberOfSegments();
    // Read back from the rotor after the table has been applied, so the limit covers a default as
    // well as a given value. All these checks come before attachRotor, and a refused rotor never
    // reaches the model.
    if (segments < 1 || segments > kMaxRotorSegments)
        fail("Zelsim aircraft description: <rotor>: number-of-segments must be between 1 and " +
             std::to_string(kMaxRotorSegments) + " (got " + std::to_string(segments) + ")");
    if (!(rpm > 0) || !std::isfinite(rpm))
        fail("Zelsim aircraft description: <rotor>: rpm must be a number above 0");
    if (!(diameter > 0) || !std::isfinite(diameter))
        fail("Zelsim aircraft description: <rotor>: diameter must be a number above 0");
    if (r->numberOfBlades() < 1)
        fail("Zelsim aircraft description: <rotor>: numblades must be at least 1");

    // The ground under the blade tips must be known for strikes.
    _vehicle_radius = std::max(_vehicle_radius, hubDistance + diameter / 2);
    // attachRotor takes the unique_ptr and leaves r empty, so the pointer for _currObj has to be
    // saved first.
    Rotor* rotor = r.get();
    _airplane.getModel()->getRotorgear()->attachRotor(std::move(r));
    _kind = Kind::ROTOR;
    _currObj = rotor;
}

// Creates nothing: the rotor gear belongs to the model and is the same one that parseRotor
// attaches rotors to. The element only adjusts it, marks it as used and makes it the target of the
// controls that follow.
void AVFDM::parseRotorgear()
{
    Rotorgear* g = _airplane.getModel()->getRotorgear();
    static const char* const kParams[][2] = {
        {"max-power-engine", "max_power_engine"},
        {"engine-prop-factor", "engine_prop_factor"},
        {"zelsimdragfactor", "zelsimdragfactor"},
        {"zelsimliftfactor", "zelsimliftfactor"},
        {"max-power-rotor-brake", "max_power_rotor_brake"},
        {"rotorgear-friction", "rotorgear_friction"},
        {"engine-accel-limit", "engine_accel_limit"},
    };
    for (const auto& p : kParams)
        if (has(p[0]))
            g->setParameter(p[1], num(p[0]));
    g->setInUse();
    _kind = Kind::ROTORGEAR;
    _currObj = g;
}

void AVFDM::parseHitch()
{
    const char* name = attr("name");
    if (!name)
        fail("Missing 'name' in Zelsim aircraft description");
    if (!isPlainPropertyName(name))
        fail(std::string("Zelsim aircraft description: <hitch>: name '") + name + "' must be a plain property name");
    // Two hitches cannot share one node.
    for (const auto& other : _airplane.getModel()->getHitches())
        if (other->name() == name)
            fail(std::string("Zelsim aircraft description: <hitch>: a second hitch named '") + name + "'");
    auto h = std::make_unique<Hitch>(name);
    float v[3];
    v3("x", "y", "z", v);
    h->setPosition(v);
    if (has("force-is-calculated-by-other"))
        h->setForceIsCalculatedByOther(boolean("force-is-calculated-by-other"));
    // The model takes ownership and returns the pointer that nested tow and winch elements will
    // reach through _currObj.
    Hitch* hitch = _airplane.getModel()->addHitch(std::move(h));
    _kind = Kind::HITCH;
    _currObj = hitch;
}

// Gives tow and winch elements their hitch. The _kind test guards the cast, and the element name
// is passed in for the message.
Hitch* AVFDM::currentHitch(const char* element) const
{
    if (_kind != Kind::HITCH)
        fail(std::string("Zelsim aircraft description: <") + element + "> outside a <hitch>");
    return static_cast<Hitch*>(_currObj);
}

void AVFDM::parseTow()
{
    Hitch* h = currentHitch("tow");
    if (has("length"))
        h->setTowLength(num("length"));
    if (has("elastic-constant")) {
        const float k = num("elastic-constant");
        // The constant must be strictly above 0, so 0 and negative values are refused.
        if (!(k > 0) || !std::isfinite(k))
            fail("Zelsim aircraft description: <tow>: elastic-constant must be a number above 0");
        h->setTowElasticConstant(k);
    }
    if (has("break-force"))
        h->setTowBreakForce(num("break-force"));
    if (has("weight-per-meter"))
        h->setTowWeightPerM(num("weight-per-meter"));
    if (has("mp-auto-connect-period"))
        h->setMpAutoConnectPeriod(num("mp-auto-connect-period"));
}

void AVFDM::parseWinch()
{
    Hitch* h = currentHitch("winch");
    // Unlike v3, this lets each coordinate be absent and count as 0. It also skips the narrowing
    // to float, so the position keeps double precision.
    auto d = [this](const char* name) {
        const char* v = attr(name);
        return v ? number(name, v) : 0.0;
    };
    const double pos[3] = {d("x"), d("y"), d("z")};
    h->setWinchPosition(pos);
    if (has("max-speed"))
        h->setWinchMaxSpeed(num("max-speed"));
    if (has("power"))
        h->setWinchPower(num("power") * 1000);
    if (has("max-force"))
        h->setWinchMaxForce(num("max-force"));
    if (has("initial-tow-length"))
        h->setWinchInitialTowLength(num("initial-tow-length"));
    if (has("max-tow-length"))
        h->setWinchMaxTowLength(num("max-tow-length"));
    if (has("min-tow-length"))
        h->setWinchMinTowLength(num("min-tow-length"));
}

// ---- Per-step exchange with the property tree ----

void AVFDM::init()
{
    // The turbulence field takes a while to build; a description that is refused while it is
    // read never needs it.
    if (!_turb)
        _turb = std::make_unique<Turbulence>(10, 0);
    Surface::resetIDgen();
    KSPropertyNode* root = propertyRoot();
    // These and the nodes below are looked up once and kept, so a step writes through pointers.
    // getExternalInput and setOutputProperties test _turbMagN and _gwN to see whether init has
    // run.
    _turbMagN = root->getNode("environment/turbulence/magnitude-norm", true);
    _turbRateN = root->getNode("environment/turbulence/rate-hz", true);
    _zelsimN = root->getNode("fdm/zelsim", true);
    _gwN = _zelsimN->getNode("gross-weight-lbs", true);
    // Both paths now lead to one value, so setOutputProperties writes the weight only once.
    root->getNode("zelsim", true)->getNode("gross-weight-lbs", true)->alias(_gwN.get());

    _zelsimN->setIntValue("config-version", _airplane.getVersion());
    _zelsimN->getNode("model", true)->setFloatValue("cg-x-min", _airplane.getCGHardLimitXMin());
    _zelsimN->getNode("model", true)->setFloatValue("cg-x-max", _airplane.getCGHardLimitXMax());

    auto node = [this](const char* path) { return KSPropertyNode_ptr(_zelsimN->getNode(path, true)); };
    _cgxN = node("cg-x-m");
    _cgxmacN = node("cg-x-mac");
    _cgyN = node("cg-y-m");
    _cgzN = node("cg-z-m");
    _vxN = node("velocities/v-x");
    _vyN = node("velocities/v-y");
    _vzN = node("velocities/v-z");
    _vrxN = node("velocities/vrot-x");
    _vryN = node("velocities/vrot-y");
    _vrzN = node("velocities/vrot-z");
    _axN = node("accelerations/a-x");
    _ayN = node("accelerations/a-y");
    _azN = node("accelerations/a-z");
    _arxN = node("accelerations/arot-x");
    _aryN = node("accelerations/arot-y");
    _arzN = node("accelerations/arot-z");

    // Looked up without creating it, so null means that nobody asked for a fuel fraction, and the
    // tanks are then set to full. This comes before getTankFill is read for the level nodes below.
    KSPropertyNode* fuelFraction = root->getNode("sim/fuel-fraction");
    _airplane.setFuelFraction(fuelFraction ? fuelFraction->getFloatValue() : 1.0f);
    _airplane.getModel()->getBody()->recalc();

    // Emptied first, here and for the fuel and tank lists, so that a second init rebuilds them
    // instead of appending duplicates that would shift the indices.
    _engineN.clear();
    for (size_t i = 0; i < _thrusters.size(); ++i) {
        KSPropertyNode* e = root->getNode("engines/engine", int(i), true);
        auto child = [e](const char* name) { return KSPropertyNode_ptr(e->getNode(name, true)); };
        EngineNodes n;
        Thruster* t = _thrusters[i].eng;
        n.running = child("running");
        n.cranking = child("cranking");
        n.propThrust = child("prop-thrust");
        n.thrustLbs = child("thrust-lbs");
        n.fuelFlowGph = child("fuel-flow-gph");
        // Only the nodes that suit the kind of engine are created; the others stay null.
        // setOutputProperties must therefore test for the same kinds before it writes.
        if (PropEngine* p = t->getPropEngine()) {
            n.rpm = child("rpm");
            n.torqueFtlb = child("torque-ftlb");
            n.powerHp = child("power-hp");
            Engine* eng = p->getEngine();
            if (eng && eng->getPistonEngine()) {
                n.mpOsi = child("mp-osi");
                n.mpInhg = child("mp-inhg");
                n.egtDegf = child("egt-degf");
                n.oilTempDegf = child("oil-temperature-degf");
                n.boostGaugeInhg = child("boost-gauge-inhg");
            } else if (eng && eng->getTurbineEngine())
                n.n2 = child("n2");
        }
        if (t->getJet()) {
            n.n1 = child("n1");
            n.n2 = child("n2");
            n.epr = child("epr");
            n.egtDegf = child("egt-degf");
        }
        _engineN.push_back(n);
    }

    _fuelN.clear();
    // Runs over every thruster of the airplane, plain ones included, because iterate uses the same
    // index for getThruster and _fuelN.
    for (int i = 0; i < _airplane.numThrusters(); ++i) {
        KSPropertyNode* e = root->getNode("engines/engine", i, true);
        _fuelN.push_back({e->getNode("out-of-fuel", true), e->getNode("fuel-consumed-lbs", true)});
    }

    _tankLevelN.clear();
    for (int i = 0; i < _airplane.numTanks(); ++i) {
        KSPropertyNode* t = root->getNode("consumables/fuel/tank", i, true);
        KSPropertyNode* level = t->getNode("level-lbs", true);
        // From here on the tree holds the fuel level: iterate copies level-lbs back into the tank
        // on each step, so an outside change to the node takes effect.
        level->setDoubleValue(double(_airplane.getTankFill(i)) * KG2LBS);
        const double density = _airplane.getTankDensity(i);
        t->setDoubleValue("density-ppg", density * 0.0083454055711627);
        // The capacity is a mass, so dividing it by the density gives a volume, which is then
        // scaled to US gallons.
        t->setDoubleValue("capacity-gal_us", _airplane.getTankCapacity(i) * 264.17203 / density);
        _tankLevelN.push_back(level);
    }

    // The gear handle starts down unless a user of the model has set the flag to say that it
    // manages the gear itself.
    if (!root->getBoolValue("fdm/zelsim/respect-external-gear-state", false))
        root->setBoolValue("controls/gear/gear-down", true);

    // The model gets a bare pointer; _turb keeps ownership and has to outlive the model's use of
    // it.
    _airplane.getModel()->setTurbulence(_turb.get());
}

void AVFDM::getExternalInput(float dt)
{
    KSPropertyNode* root = propertyRoot();
    if (_turbMagN && _turb) {
        _turb->setMagnitude(_turbMagN->getFloatValue());
        _turb->update(dt, _turbRateN->getFloatValue());
    }

    ControlMap* cm = _airplane.getControlMap();
    // Clears what the previous step collected. Without it the inputs set below would be added to
    // old ones, since several inputs may drive one control.
    cm->reset();
    for (int i = 0; i < cm->numProperties(); ++i) {
        const ControlMap::PropHandle& p = cm->getProperty(i);
        // An input without a node counts as 0, so the mapping still takes part in the step.
        cm->setInput(p.handle, p.node ? p.node->getFloatValue() : 0.0f);
    }
    cm->applyControls(dt);

    for (const WeightRec& w : _weights)
        _airplane.setWeight(w.handle, root->getFloatValue(w.prop, 0) * LBS2KG);

    for (const EngRec& e : _thrusters)
        if (PropEngine* p = e.eng->getPropEngine())
            p->setOmega(root->getFloatValue(e.prefix + "/rpm", 500) * RPM2RAD);
}

// One step. Inputs must be in place before runIteration, and outputs are written last so that they
// show the new state. The fuel state is set after the model has run, so an engine that runs dry is
// cut from the next step on.
void AVFDM::iterate(float dt)
{
    getExternalInput(dt);
    _airplane.runIteration();

    // The engines burn what the tanks hold: once every tank is empty they starve, whatever
    // out-of-fuel says (an airplane without tanks keeps its engines fed).
    bool tanksHoldFuel = _tankLevelN.empty();
    for (const KSPropertyNode_ptr& level : _tankLevelN)
        if (level->getDoubleValue() > 0)
            tanksHoldFuel = true;
    // The second bound covers thrusters for which init has made no nodes, as when init has not
    // run.
    for (int i = 0; i < _airplane.numThrusters() && i < int(_fuelN.size()); ++i) {
        Thruster* t = _airplane.getThruster(i);
        t->setFuelState(tanksHoldFuel && !_fuelN[i].outOfFuel->getBoolValue());
        // Adds to a running total in pounds instead of replacing it: 0.1 kg/s over 0.5 s adds 0.05
        // kg, about 0.11 lb. The fill of the tanks is not reduced here; it follows the level nodes
        // below.
        _fuelN[i].fuelConsumedLbs->setDoubleValue(_fuelN[i].fuelConsumedLbs->getDoubleValue() +
                                                  double(t->getFuelFlow()) * dt * KG2LBS);
    }
    // The fills must all be set before loadTanks, which brings the new fuel masses into the model.
    for (int i = 0; i < _airplane.numTanks() && i < int(_tankLevelN.size()); ++i)
        _airplane.setTankFill(i, _tankLevelN[i]->getFloatValue() * LBS2KG);
    _airplane.loadTanks();
    setOutputProperties(dt);
}

void AVFDM::setOutputProperties(float dt)
{
    if (!_gwN)
        return; // init has not run
    RigidBody* body = _airplane.getModel()->getBody();
    _gwN->setFloatValue(body->getTotalMass() * KG2LBS);
    float cg[3];
    body->getCG(cg);
    _cgxN->setFloatValue(cg[0]);
    _cgyN->setFloatValue(cg[1]);
    _cgzN->setFloatValue(cg[2]);
    _cgxmacN->setFloatValue(_airplane.getCGMAC());

    State* s = _airplane.getModel()->getState();
    float v[3];
    // Multiplies a state vector by the orientation matrix and writes the three components. The
    // buffer v is reused by all four calls, which works because each result is written out before
    // the next call.
    auto put = [](const float* o, const float* in, float* out, KSPropertyNode* x, KSPropertyNode* y,
                  KSPropertyNode* z) {
        Math::vmul33(o, in, out);
        x->setFloatValue(out[0]);
        y->setFloatValue(out[1]);
        z->setFloatValue(out[2]);
    };
    put(s->orient, s->v, v, _vxN.get(), _vyN.get(), _vzN.get());
    put(s->orient, s->rot, v, _vrxN.get(), _vryN.get(), _vrzN.get());
    put(s->orient, s->acc, v, _axN.get(), _ayN.get(), _azN.get());
    put(s->orient, s->racc, v, _arxN.get(), _aryN.get(), _arzN.get());

    ControlMap* cm = _airplane.getControlMap();
    for (const ControlOutput& o : _controlOutputs) {
        const float val = o.left ? cm->getOutputLeft(o.handle) : cm->getOutputRight(o.handle);
        const float rmin = ControlMap::rangeMin(o.control), rmax = ControlMap::rangeMax(o.control);
        // Rescales from the control's range to the range of the output. For a control from -1 to 1
        // at 0.5 with min 0 and max 100, frac is 1.5 / 2 = 0.75 and 75 is written.
        const float frac = (val - rmin) / (rmax - rmin);
        o.prop->setFloatValue(o.min + (o.max - o.min) * frac);
    }

    setRotorOutputs();

    // All engines are reported with the density of the first tank. The 1.0 keeps the division
    // below valid for an airplane without tanks, whose flow figure is then not a true volume.
    const float fuelDensity = _airplane.numTanks() > 0 ? _airplane.getTankDensity(0) : 1.0f;
    KSPropertyNode* root = propertyRoot();
    for (size_t i = 0; i < _thrusters.size() && i < _engineN.size(); ++i) {
        Thruster* t = _thrusters[i].eng;
        const EngineNodes& n = _engineN[i];
        n.running->setBoolValue(t->isRunning());
        n.cranking->setBoolValue(t->isCranking());
        float tmp[3];
        t->getThrust(tmp);
        const double lbs = Math::mag3(tmp) * 0.22496150464427714;
        n.propThrust->setFloatValue(float(lbs));
        n.thrustLbs->setFloatValue(float(lbs));
        n.fuelFlowGph->setFloatValue(t->getFuelFlow() / fuelDensity * 3600 * 264.17203f);
        if (PropEngine* p = t->getPropEngine()) {
            n.rpm->setFloatValue(p->getOmega() * 9.549296f);
            Engine* eng = p->getEngine();
            n.torqueFtlb->setFloatValue(eng ? eng->getTorque() * 0.7375624f : 0.0f);
            // The shaft power the engine gives the propeller, 745.7 W to the horsepower.
            n.powerHp->setFloatValue(eng ? eng->getTorque() * p->getOmega() / 745.69987f : 0.0f);
            // The engine kind is tested again together with the node, because the nodes were
            // chosen in init from the engine present then.
            if (eng && eng->getPistonEngine() && n.mpOsi) {
                PistonEngine* pe = eng->getPistonEngine();
                n.mpOsi->setFloatValue(pe->getMP() * 0.0002952998f);
                n.mpInhg->setFloatValue(pe->getMP() * 0.0002952998f);
                n.egtDegf->setFloatValue(pe->getEGT() * 1.8f - 459.4f);
                n.oilTempDegf->setFloatValue(pe->getOilTemp() * 1.8f - 459.4f);
                n.boostGaugeInhg->setFloatValue(pe->getBoostPressure() * 0.0002952998f);
            } else if (eng && eng->getTurbineEngine() && n.n2)
                n.n2->setFloatValue(eng->getTurbineEngine()->getN2());
        }
        if (Jet* j = t->getJet()) {
            n.n1->setFloatValue(j->getN1());
            n.n2->setFloatValue(j->getN2());
            n.epr->setFloatValue(j->getEPR());
            n.egtDegf->setFloatValue(j->getEGT() * 1.8f - 459.4f);
            const float level = j->getN2Norm();
            KSPropertyNode* e = root->getNode("engines/engine", int(i), true);
            // Moves a gauge a fraction k of the way to the engine level on each step. The gauge's
            // last value is kept in the tree itself. With c = 0, level = 1 and dt = 0.1, oil
            // pressure moves by 0.1 / 3, about 0.033, and oil temperature by only about 0.0033.
            // The clamp also bounds the overshoot that a very long step would cause.
            auto gauge = [&](const char* name, float k) {
                const float c = e->getFloatValue(name, 0);
                e->setFloatValue(name, std::clamp(c + (level - c) * k, 0.0f, 1.0f));
            };
            gauge("oilp-norm", dt / 3);
            gauge("oilt-norm", dt / 30);
            // Capped at 1 so that a step longer than a second lands on the level instead of
            // passing it.
            gauge("itt-norm", std::min(dt, 1.0f));
        }
    }
}

} // namespace zelsim

namespace zelsim {

// Writes the rotor values under names that the rotors themselves supply, so the paths are looked
// up on each step instead of being kept by init. With no rotor attached nothing is written, not
// even the outputs of the rotor gear.
void AVFDM::setRotorOutputs()
{
    KSPropertyNode* root = propertyRoot();
    Rotorgear* gear = _airplane.getModel()->getRotorgear();
    std::string name;
    float value = 0;
    for (const auto& rp : gear->rotors()) {
        Rotor& r = *rp;
        // setOutputs works as an iterator: it is started with 0, fills name and value, and returns
        // the index to pass next. A return of 0 ends the loop before name and value are used
        // again.
        for (int i = r.setOutputs(0, name, value); i != 0; i = r.setOutputs(i, name, value))
            if (!name.empty())
                root->setFloatValue(name, value);
        for (int i = gear->setOutputs(0, name, value); i != 0; i = gear->setOutputs(i, name, value))
            root->setFloatValue(name, value);
        const int n = r.partCount();
        // Fewer than four parts cannot give four different quarter positions: with 3 the index
        // below would be 0, 0, 1, 2. The outputs written above are not affected.
        if (n < 4)
            continue;
        for (int q = 0; q < 4; ++q) {
            // Picks four parts spread evenly over the list. The multiplication comes before the
            // integer division, so 10 parts give 0, 2, 5 and 7, and the index stays below n.
            const Rotorpart* p = r.part(q * n / 4);
            for (int k = 0; k < 2; ++k)
                if (!p->outputName(k).empty())
                    root->setFloatValue(p->outputName(k), p->outputValue(k));
        }
    }
}

} // namespace zelsim
