/*
 * Computes the vertical air speed a thermal gives at the user's aircraft. Reading the scenario
 * sets strength, size and top; init() then turns the top into the model's altitude and fetches the
 * wind nodes, so it must come after the reading. On each update, updateLift() combines the height
 * profile, the column's radius and its wind-blown centre into one speed. Until the ground has been
 * found it stops early with zero strength.
 */
#include "src/AIModel/objects/ai_thermal.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/props/property_handle.hpp"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFtPerNm = 6076.11549;
constexpr double kMToFt = 3.2808398950131235;

KSPropertyNode* globalNode(const char* path)
{
    KSPropertyNode* root = keelson::PropertyHandleBase::getDefaultRoot();
    return root ? root->getNode(path, true) : nullptr;
}

double valueOf(const KSPropertyNode_ptr& node) { return node ? node->getDoubleValue() : 0.0; }

} // namespace

AVAIThermal::AVAIThermal() : AVAIBase(otThermal, false) {}

AVAIThermal::~AVAIThermal() = default;

void AVAIThermal::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    AVAIBase::readFromScenario(entry);
    setName(entry->getStringValue("name", ""));
    _maxStrength = entry->getDoubleValue("strength-fps", 8);
    _diameterNm = entry->getDoubleValue("diameter-ft", 0) / kFtPerNm;
    _heightFt = entry->getDoubleValue("height-msl", 5000);
    // A negative strength is kept: it makes a sinking column, which updateLift() handles with a
    // formula of its own.
    if (!std::isfinite(_maxStrength)) {
        KS_LOG(KS_AI, KS_WARN, "AIThermal: " << getName() << " has no usable strength; taken as 0");
        _maxStrength = 0;
    }
    if (!std::isfinite(_diameterNm) || _diameterNm < 0) {
        KS_LOG(KS_AI, KS_WARN, "AIThermal: " << getName() << " has no usable diameter; taken as 0");
        _diameterNm = 0;
    }
    if (!std::isfinite(_heightFt))
        _heightFt = 5000;
}

bool AVAIThermal::init(SearchOrder order)
{
    // The thermal's position is its top, not its foot; updateLift() measures both the lean and the
    // height above ground from there.
    _tgtAltitude = _altitude = _heightFt;
    _pos.setElevationM(_heightFt * 0.3048);
    _boundaryFrom = globalNode("/environment/config/boundary/entry[0]/wind-from-heading-deg");
    _boundarySpeed = globalNode("/environment/config/boundary/entry[0]/wind-speed-kt");
    _aloftFrom = globalNode("/environment/config/aloft/entry[2]/wind-from-heading-deg");
    _aloftSpeed = globalNode("/environment/config/aloft/entry[2]/wind-speed-kt");
    return AVAIBase::init(order);
}

void AVAIThermal::bind()
{
    AVAIBase::bind();
    if (!getProps())
        return;
    auto& t = _tiedProperties;
    constexpr bool own = false;
    t.Tie("position/altitude-agl-ft", &_heightAglFt, own);
    t.Tie("alt-rel", &_altRel, own);
    t.Tie("time", &_stage, own);
    t.Tie("xx", &_stageTime, own);
    t.Tie("is-forming", &_forming, own);
    t.Tie("is-formed", &_formed, own);
    t.Tie("is-dying", &_dying, own);
    t.Tie("is-dead", &_dead, own);
}

void AVAIThermal::update(double dt)
{
    AVAIBase::update(dt);
    updateLift(dt);
    placeModel();
}

double AVAIThermal::liftProfile(double x)
{
    if (x <= 0)
        return 0;
    // The pieces join up: this one reaches 0.1 at x = 0.1, where the next starts at about the same
    // value. That one gives 0.4175 at x = 0.25 and 1 at the top, and the last falls through 0.5 at
    // 1.05 to 0 at 1.1.
    if (x <= 0.1)
        return 0.1 * std::pow(10 * x, 10);
    if (x <= 1)
        return 0.4175 - 0.5825 * std::cos(kPi * (1 - std::sqrt(x)) + kPi);
    if (x < 1.1)
        return (std::cos(-10 * kPi * x) + 1) / 2;
    return 0; // from 1.1 up, and for a value that is no number
}

void AVAIThermal::updateLift(double dt)
{
    // 1. The ground below, every 10 s; until it is found there is no height to measure from.
    _probeTimer += dt;
    if (_probeTimer >= 10) {
        double elevation = 0;
        if (queryGroundElevation(getLatitude(), getLongitude(), 20000, elevation) && std::isfinite(elevation)) {
            _groundElevM = elevation;
            _groundElevFt = elevation * kMToFt;
            _heightAglFt = _heightFt - _groundElevFt;
            // The timer restarts only after a hit, so a failed probe is repeated on the next
            // update rather than 10 s later.
            _probeTimer = 0;
            _probed = true;
        }
    }
    // Written as a negated test so that a NaN height stops here too, as does ground at or above
    // the thermal's top, before the division by this height.
    if (!_probed || !theGlobalState || !(_heightAglFt > 0)) {
        _strength = 0;
        return;
    }
    const KSGeod user = theGlobalState->getAircraftPosition();

    // 2. The user's height relative to the thermal's.
    const double userFt = std::max(1.0, user.getElevationM() * kMToFt);
    const double aboveGround = userFt - _groundElevFt;
    // With the top at 5000 ft, ground at 1000 ft and the user at 3000 ft this is 2000 / 4000 =
    // 0.5.
    const double a = aboveGround / _heightAglFt;
    _altRel = a;

    // 3. The life-cycle stage. The thermal stays formed: its stage fraction holds at 0.5.
    _stage = 0.5;
    const double t = _stage;
    _forming = t <= 0.2;
    _formed = t > 0.2 && t <= 0.8;
    _dying = t > 0.8 && t <= 1;
    _dead = t > 1;
    double s = 0;
    if (_forming) {
        _stageTime = t / 0.2;
        s = _stageTime > 0 ? liftProfile(a / _stageTime) * _stageTime : 0;
    } else if (_formed) {
        s = liftProfile(a);
    } else if (_dying) {
        _stageTime = (t - 0.8) / (1 - 0.8);
        s = liftProfile(a - _stageTime);
    }

    // 4. The column's radius at the user's height, nautical miles.
    const double R = _diameterNm / 2;
    double rUp = 0;
    if (a >= 0 && a < 1)
        rUp = (1 - 0.8) * R * a / _heightAglFt + 0.8 * R;
    else if (a >= 1 && a < 1.1)
        rUp = (std::cos(10 * kPi * a - 2 * kPi) + 1) * R / 2;
    // The outer tenth of the radius is a ring of sinking air, split at its middle: a radius of
    // 0.25 nm gives 0.225 and 0.2375. The sink peaks at a quarter of the lift, so a lift of 8 ft/s
    // goes with -2.
    const double rMin = 0.9 * rUp, rMid = (rMin + rUp) / 2;
    const double vUp = s * _maxStrength, vDown = -0.25 * s * _maxStrength;

    // 5. The column leans downwind; its centre at the user's height. The drift direction is
    // the circular mean of the two winds' directions (350 and 010 make north, not south).
    const double bB = valueOf(_boundaryFrom) * kPi / 180, bA = valueOf(_aloftFrom) * kPi / 180;
    // Compass bearings run clockwise from north; these angles run anticlockwise from east, so that
    // cosine is the east part and sine the north part. Adding pi below turns "from" into "toward":
    // two winds from 270 give a drift bearing of 90.
    const double mB = kPi / 2 - bB, mA = kPi / 2 - bA;
    const double theta = std::atan2(std::sin(mB) + std::sin(mA), std::cos(mB) + std::cos(mA)) + kPi;
    _driftBearingDeg = std::fmod(90 - theta * 180 / kPi + 720, 360);
    const double wB = valueOf(_boundarySpeed), wA = valueOf(_aloftSpeed);
    // Linear in the user's height above sea level: 10 kt in the boundary layer and 28 kt aloft
    // give 16 kt at 3000 ft.
    const double wind = wB + (wA - wB) * userFt / 9000;
    const double lean = std::tan(wind * 0.034906);
    // Feet along the drift direction, negative below the top: there the column's centre lies
    // upwind of the thermal's position, and at the top the two coincide.
    const double L = -lean * (_heightAglFt - aboveGround);
    KSGeod centre = KSGeod::fromDegM(getLongitude() + (_ftPerDegLon > 0 ? L * std::cos(theta) / _ftPerDegLon : 0),
                                     getLatitude() + (_ftPerDegLat > 0 ? L * std::sin(theta) / _ftPerDegLat : 0), 0);
    const double d = KSGeodesy::distanceNm(centre, user);

    // 6. The vertical air speed.
    double v = -1;
    // Outside the column the air sinks at 1 ft/s. For a lift of 8, the speed falls from 8 at the
    // centre towards 0 at rMin, reaches -2 at rMid and returns to -1 at rUp.
    if (_maxStrength >= 0) {
        if (d >= 0 && d < rMin)
            v = vUp * std::cos(kPi * d / (2 * rMin));
        else if (d > rMin && d <= rMid)
            v = vDown * std::cos(kPi * (d - rMid) / (2 * (rMid - rMin)));
        else if (d > rMid && d <= rUp)
            v = (vDown - 1) / 2 - ((vDown + 1) / 2) * std::cos(kPi * (d - rUp) / ((rUp - rMin) / 2));
    } else if (a <= 1.1 && R > 0) {
        // The first factor is vUp at the centre and -1 at distance R. The second is a parabola
        // over height: 0 at the ground, 1 near a = 0.55 and almost 0 again at 1.1.
        v = ((std::cos(kPi * d / R) + 1) * (vUp + 1) / 2 - 1) * (1 - (1 - 1.815 * a) * (1 - 1.815 * a));
    }
    // 7. Just above the top, outside the column: a gentle sink fading out.
    if (a > 1 && a < 1.1 && d > rUp)
        v = 10 * a - 11;
    // 8.
    _range = d;
    // From 1.1 up there is no lift or sink at any distance, and a result that is not finite
    // becomes 0 so that it cannot spread to readers of the strength.
    _strength = (a >= 1.1 || !std::isfinite(v)) ? 0 : v;
}
