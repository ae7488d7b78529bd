// Threat detection: the own state and its sensitivity row, which objects are intruders, the
// vertical and horizontal tau tests, and the tracker that keeps an advisory a few seconds
// after its geometry ends.
#include "src/Instrumentation/tcas/tcas.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180;
constexpr double kMetresToNm = 0.0005399568034557235;

// With no global state the clock reads 0, so the tracker can be used without one but its entries
// then never age.
double simTime() { return theGlobalState ? theGlobalState->getElapsedSimSeconds() : 0.0; }

} // namespace

// Rows must stay in ascending order of upperBound, because updateOwnState takes the first row that
// fits. The zero RA columns of the first row keep level 2 free of geometric RAs: horizontalRA
// would need a distance below 0 nm.
const TCAS::SensitivityRow TCAS::sensitivityTable[7] = {
    {1000, 2, 20, 0.30f, 850, 0, 0, 0},       {2350, 3, 25, 0.33f, 850, 15, 0.20f, 300},
    {5000, 4, 30, 0.48f, 850, 20, 0.35f, 300},  {10000, 5, 40, 0.75f, 850, 25, 0.55f, 350},
    {20000, 6, 45, 1.00f, 850, 30, 0.80f, 400}, {42000, 7, 48, 1.30f, 850, 35, 1.10f, 600},
    {0, 8, 48, 1.30f, 1200, 35, 1.10f, 700},
};

// ---- own state -----------------------------------------------------------------------------

void TCAS::ThreatEvaluator::init()
{
    latitude = avGetNode("/position/latitude-deg", true);
    longitude = avGetNode("/position/longitude-deg", true);
    altitude = avGetNode("/position/altitude-ft", true);
    altitudeAgl = avGetNode("/position/altitude-agl-ft", true);
    heading = avGetNode("/orientation/heading-deg", true);
    speed = avGetNode("/velocities/airspeed-kt", true);
    verticalSpeed = avGetNode("/velocities/vertical-speed-fps", true);
}

// Runs before the threat tests, which read tcas->own and row. The smoothing works per call, not
// per second, so changing the call rate changes how fast the row follows the height.
void TCAS::ThreatEvaluator::updateOwnState()
{
    OwnState& own = tcas->own;
    own.latitudeDeg = latitude->getDoubleValue();
    own.longitudeDeg = longitude->getDoubleValue();
    own.altitudeFt = altitude->getFloatValue();
    // A motion that is no number keeps the last one: every intruder's closure depends on it.
    auto keepFinite = [](float& field, const KSPropertyNode_ptr& node) {
        const float value = node->getFloatValue();
        if (std::isfinite(value))
            field = value;
    };
    keepFinite(own.headingDeg, heading);
    keepFinite(own.speedKt, speed);
    keepFinite(own.verticalFps, verticalSpeed);
    const float agl = altitudeAgl->getFloatValue();
    // Each call moves 30 % of the way to the new reading. Starting from 0 at a steady 6000 ft it
    // gives 1800, then 3060, and passes 5000 ft (level 5) on the sixth call. A non-finite reading
    // is skipped, since it would stay in the average for good.
    if (std::isfinite(agl))
        own.radarAltFt = float(own.radarAltFt * 0.7 + agl * 0.3);

    if (own.radarAltFt <= sensitivityTable[0].upperBound) {
        row = &sensitivityTable[0];
        return;
    }
    for (int i = 1; i < 7; ++i) {
        row = &sensitivityTable[i];
        // The bound belongs to its own row: 2350 ft selects level 3, 2350.1 ft level 4. The last
        // row's bound of 0 has to be tested apart, or no height would match it.
        if (row->upperBound == 0 || !(row->upperBound < own.radarAltFt))
            break;
    }
}

// ---- intruders --------------------------------------------------------------------------------

void TCAS::ThreatEvaluator::Held::refresh()
{
    auto child = [this](KSPropertyNode_ptr& n, const char* path) {
        if (!n)
            n = object->getNode(path);
    };
    child(valid, "valid");
    child(invisible, "controls/invisible");
    child(latitude, "position/latitude-deg");
    child(longitude, "position/longitude-deg");
    child(altitude, "position/altitude-ft");
    child(speed, "velocities/true-airspeed-kt");
    child(heading, "orientation/true-heading-deg");
    child(verticalSpeed, "velocities/vertical-speed-fps");
    child(callsign, "callsign");
    child(threatLevel, "tcas/threat-level");
}

// The seen flag limits the child lookups to one round per scan, however often the object is asked
// for. The returned reference survives later insertions into the map, but not the erasure in
// endScan.
TCAS::ThreatEvaluator::Held& TCAS::ThreatEvaluator::held(const KSPropertyNode* object)
{
    Held& h = heldObjects[object];
    if (!h.object)
        h.object = const_cast<KSPropertyNode*>(object);
    if (!h.seen) {
        h.refresh();
        h.seen = true;
    }
    return h;
}

void TCAS::ThreatEvaluator::beginScan()
{
    for (auto& [object, h] : heldObjects)
        h.seen = false;
}

void TCAS::ThreatEvaluator::endScan()
{
    for (auto it = heldObjects.begin(); it != heldObjects.end();)
        it = it->second.seen ? std::next(it) : heldObjects.erase(it);
}

bool TCAS::ThreatEvaluator::isTransponderTarget(const KSPropertyNode* intruder, float trueAirspeedKt) const
{
    const char* kind = intruder->getName();
    const bool multiplayer = std::strcmp(kind, "multiplayer") == 0;
    if (!multiplayer && std::strcmp(kind, "aircraft") != 0 && std::strcmp(kind, "swift") != 0)
        return false;
    // Written as a negation so that a NaN speed is refused along with speeds below 40 kt.
    if (!(trueAirspeedKt >= 40))
        return false;
    if (multiplayer && intruder->getBoolValue("controls/invisible", false))
        return false;
    return true;
}

// Positive tau is the number of seconds until both altitudes meet. With the intruder 900 ft above,
// level, and the own aircraft climbing at 30 fps, tau is 30 s: at level 5 a TA (below 40) but no
// RA (25).
void TCAS::ThreatEvaluator::checkVertical()
{
    IntruderState& in = tcas->intruder;
    in.verticalTA = in.verticalRA = false;
    const float closure = tcas->own.verticalFps - in.verticalFps;
    const float tau = std::fabs(closure) > 0.1f ? in.relativeAltitudeFt / closure : 0.0f;
    // With almost no vertical closure, or within 5 s after the altitudes crossed, tau says little,
    // so the present separation is compared with the altitude floors. Altitudes that crossed
    // longer ago set neither flag.
    if (std::fabs(closure) < 3 || (tau > -5 && tau < 0)) {
        if (std::fabs(in.relativeAltitudeFt) < row->raVertical)
            in.verticalTA = in.verticalRA = true;
        else if (std::fabs(in.relativeAltitudeFt) < row->taVertical)
            in.verticalTA = true;
    } else if (tau >= -5 && tau < row->taTau) {
        in.verticalTA = true;
        in.verticalRA = tau < row->raTau;
    }
    in.verticalTau = tau;
}

// Needs the verticalRA of checkVertical for the same intruder, so it must run second.
void TCAS::ThreatEvaluator::checkHorizontal(float bearingDeg, float distanceNm, float headingDeg, float speedKt)
{
    IntruderState& in = tcas->intruder;
    const OwnState& own = tcas->own;
    const double east = std::sin(headingDeg * kDegToRad) * speedKt - std::sin(own.headingDeg * kDegToRad) * own.speedKt;
    const double north = std::cos(headingDeg * kDegToRad) * speedKt - std::cos(own.headingDeg * kDegToRad) * own.speedKt;
    const double s = std::sqrt(east * east + north * north);
    // Distance covered in tau seconds at the relative speed s, whatever its direction. Two
    // aircraft head-on at 300 kt each give s = 600, so at level 5 the TA range is 6.67 nm and the
    // RA range 4.17 nm.
    double taRange = s * row->taTau / 3600, raRange = s * row->raTau / 3600;
    // Slow relative motion adds a share of the distance floor: at 40 kt and level 5 the TA range
    // is 0.44 + 0.45 = 0.89 nm.
    if (s < 100) {
        taRange += row->taDmod / 100.0 * (100 - s);
        raRange += row->raDmod / 100.0 * (100 - s);
    }
    // Stays -1 unless both RA tests pass; checkThreat relies on that sign.
    in.horizontalTau = -1;
    in.horizontalTA = distanceNm < std::max<double>(row->taDmod, taRange);
    in.horizontalRA = distanceNm < std::max<double>(row->raDmod, raRange);
    if (in.horizontalRA && in.verticalRA) {
        const double e = east / 3600, n = north / 3600;
        const double q = e * e + n * n;
        double tau = 0;
        // Time to the closest approach, negative once the aircraft separate. An intruder 4 nm
        // ahead closing at 600 kt gives 24 s. Below about 36 kt of relative speed the division is
        // avoided and tau stays 0.
        if (q > 0.0001)
            tau = -(std::cos(bearingDeg * kDegToRad) * distanceNm * n + std::sin(bearingDeg * kDegToRad) * distanceNm * e) / q;
        in.horizontalTau = float(std::min<double>(row->raTau, tau));
    }
}

// Works on the shared tcas->intruder, whose fields keep the previous object's values after an
// early return. The own state and the tracker's clock must be updated before the scan.
int TCAS::ThreatEvaluator::checkThreat(int mode, const KSPropertyNode* node)
{
    IntruderState& in = tcas->intruder;
    const Configuration& conf = tcas->conf;
    const OwnState& own = tcas->own;
    in.callsign.clear();
    in.tracked = false;
    in.RASense = 0;

    Held& h = held(node);
    auto number = [](const KSPropertyNode_ptr& n) { return n ? n->getDoubleValue() : 0.0; };
    const float speedKt = float(number(h.speed));
    if ((h.valid && !h.valid->getBoolValue()) || !isTransponderTarget(node, speedKt))
        return -1;
    const float altitudeFt = float(number(h.altitude));
    in.relativeAltitudeFt = altitudeFt - own.altitudeFt;
    // The negation also puts a NaN altitude, own or intruder's, out of range.
    if (!(std::fabs(in.relativeAltitudeFt) <= conf.verticalRange))
        return 0;

    const double lat = number(h.latitude), lon = number(h.longitude);
    double course = 0, reverse = 0, metres = 0;
    // An intruder whose geodesic cannot be computed (no finite position) is no threat.
    if (!KSGeodesy::inverse(KSGeod::fromDeg(own.longitudeDeg, own.latitudeDeg), KSGeod::fromDeg(lon, lat), course,
                            reverse, metres) ||
        !std::isfinite(metres))
        return 0;
    const float distanceNm = float(metres * kMetresToNm);
    const float headingDeg = float(number(h.heading));
    in.verticalFps = float(number(h.verticalSpeed));
    if (!(distanceNm <= conf.lateralRange) || distanceNm < 0)
        return 0;

    int result = distanceNm < conf.proximateLateralRange && std::fabs(in.relativeAltitudeFt) < conf.proximateVerticalRange ? 1 : 0;
    if (mode <= 1)
        return result;
    // Without a motion to project there is no closure to test: proximity only.
    if (!std::isfinite(speedKt) || !std::isfinite(headingDeg) || !std::isfinite(in.verticalFps))
        return result;
    // Both conditions must hold: at 200 ft and 120 kt the advisory tests still run.
    if (own.radarAltFt < 360 && own.speedKt < 40)
        return result;

    bool haveCallsign = false;
    if (tcas->tracker.hasIntruders) {
        in.callsign = h.callsign ? h.callsign->getStringValue() : "";
        haveCallsign = true;
        in.tracked = tcas->tracker.isTracked(in.callsign);
    }
    checkVertical();
    // A tracked intruder goes on even when its geometry has ended, so that its held level can be
    // applied below.
    if (!in.verticalTA && !in.tracked)
        return result;
    checkHorizontal(float(course), distanceNm, headingDeg, speedKt);
    if (!in.tracked) {
        if (!in.horizontalTA)
            return result;
        // A first TA waits until the object has a nonzero published level. Since horizontalTau is
        // -1 short of an RA, an intruder last published as 0 is returned as proximate in this scan
        // and can become a TA in the next.
        if ((in.horizontalTau < 0 || in.verticalTau < 0) && (!h.threatLevel || h.threatLevel->getIntValue() == 0))
            return result;
    }
    int level = result;
    if (in.horizontalTA && in.verticalTA)
        level = 2;
    if (in.horizontalRA && in.verticalRA)
        level = 3;
    if (!haveCallsign)
        in.callsign = h.callsign ? h.callsign->getStringValue() : "";
    // Added before the held level is read, so a rise counts at once. If the geometry now gives 1
    // but an RA was stamped 3 s ago, level becomes 3. The resolution logic may still lower it by
    // mode or height.
    tcas->tracker.add(in.callsign, level);
    if (in.tracked)
        level = std::max(level, tcas->tracker.getThreatLevel(in.callsign));
    return tcas->resolution.resolve(mode, level, distanceNm, altitudeFt, headingDeg, speedKt);
}

// ---- tracker ----------------------------------------------------------------------------------

void TCAS::IntruderTracker::add(const std::string& callsign, int level)
{
    auto it = hasIntruders ? intruders.find(callsign) : intruders.end();
    if (it == intruders.end()) {
        it = intruders.emplace(callsign, Entry{}).first;
        newIntruder = true;
    }
    Entry& e = it->second;
    if (level > e.threatLevel)
        e.threatLevel = level;
    if (level >= 2)
        e.TATime = currentTime;
    if (level >= 3)
        e.RATime = currentTime;
    hasIntruders = true;
}

// An RA stamps both times, so once its geometry ends it is held as 3 for 7 s, then as 2 until 10 s
// have passed, then erased.
void TCAS::IntruderTracker::update()
{
    currentTime = simTime();
    newIntruder = false;
    for (auto it = intruders.begin(); it != intruders.end();) {
        Entry& e = it->second;
        if (currentTime - e.TATime > 10) {
            it = intruders.erase(it);
            continue;
        }
        if (e.threatLevel == 3 && currentTime - e.RATime > 7)
            e.threatLevel = 2;
        ++it;
    }
    hasIntruders = !intruders.empty();
}

bool TCAS::IntruderTracker::isTracked(const std::string& callsign) const
{
    return hasIntruders && intruders.count(callsign) != 0;
}

int TCAS::IntruderTracker::getThreatLevel(const std::string& callsign) const
{
    auto it = intruders.find(callsign);
    return it == intruders.end() ? 0 : it->second.threatLevel;
}
