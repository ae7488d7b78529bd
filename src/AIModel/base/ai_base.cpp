/*
 * Keeps the state common to AI objects, such as position, attitude, speed and radar picture, and
 * shares it through the property tree. readFromScenario() fills it through the setters, bind()
 * ties it to the object's subtree, update() derives the figures that depend on position, and
 * unbind() cuts the ties. Height is held twice: distances use the geodetic position in metres,
 * while height differences and the air model use the altitude in feet, so code that changes one
 * must keep the other in step. The radar and refuelling checks read the user's side from a view
 * passed in by the caller.
 */
#include "src/AIModel/base/ai_base.hpp"

#include "src/AIModel/models/ai_model_data.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/Sound/av_fx.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/scene/model/placement.hpp"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMToFt = 3.2808398950131235;
constexpr double kFtToM = 0.3048;
constexpr double kMToNm = 0.0005399568034557235;
constexpr double kKtToFps = 1.6878098571011957;

// The last id handed out. Main thread only, like every AI object.
int lastId = 0;

int nextId()
{
    // Widened before the addition, because INT_MAX + 1 would overflow an int. After INT_MAX the
    // ids go on from INT_MIN upwards; from -2 the next step would be -1, so it jumps to 1.
    long long next = static_cast<long long>(lastId) + 1;
    if (next > INT_MAX)
        next = INT_MIN;
    // 0 means "no object" and -1 marks a removed one in the manager's subtrees.
    if (next == 0 || next == -1)
        next = 1;
    lastId = static_cast<int>(next);
    return lastId;
}

// Creates the node when it is absent. The result is null only while there is no default root, so
// callers that use it have to check.
KSPropertyNode* globalNode(const char* path)
{
    KSPropertyNode* root = keelson::PropertyHandleBase::getDefaultRoot();
    return root ? root->getNode(path, true) : nullptr;
}

} // namespace

// The replay time node is looked up once here and kept, so update() reads it without a path
// search. _props is not filled in here, which is why bind() and the destructor test it.
AVAIBase::AVAIBase(int kind, bool groundContact)
    : _kind(kind), _groundContact(groundContact), _id(nextId()), _replayTimeNode(globalNode("/sim/replay/time")),
      _aimodel(std::make_unique<KSModelPlacement>())
{
    // Creates the node in advance; the destructor later writes the path of a departing object into
    // it.
    globalNode("/ai/models/model-removed");
}

AVAIBase::~AVAIBase()
{
    removeModelFromScene();
    dropSoundEffects();
    // The path is announced only while the subtree still hangs in the tree; a node without a
    // parent has no place there to report.
    if (_props && _props->getParent())
        if (KSPropertyNode* removed = globalNode("/ai/models/model-removed"))
            removed->setStringValue(_props->getPath());
}

// Sets the last id used, not the next one: after setLastId(41) the next object gets 42.
void AVAIBase::setLastId(int last) { lastId = last; }

// Also resets the target altitude, so an object placed at a height has no leftover climb or
// descent to an earlier target. 1000 ft is stored as 1000 in both altitude fields and as 304.8 m
// in the position.
void AVAIBase::setAltitude(double ft)
{
    _altitude = _tgtAltitude = ft;
    _pos.setElevationM(ft * kFtToM);
}

void AVAIBase::setLatitude(double deg) { _pos.setLatitudeRad(deg * kDegToRad); }
void AVAIBase::setLongitude(double deg) { _pos.setLongitudeRad(deg * kDegToRad); }
double AVAIBase::getLatitude() const { return _pos.getLatitudeRad() * kRadToDeg; }
double AVAIBase::getLongitude() const { return _pos.getLongitudeRad() * kRadToDeg; }

KSVec3<double> AVAIBase::getCartesianPos() const { return KSGeodesy::geodToCart(_pos); }

// The offset is in metres along the body axes. It is turned to the local frame, then to earth
// axes, and added to the earth-centred position.
KSVec3<double> AVAIBase::getCartesianPosAt(const KSVec3<double>& offset) const
{
    // The local horizontal frame (north, east, down) at the object's position ...
    const double a = _pos.getLongitudeRad() / 2;
    // Half of the turn by -(90° + latitude) about the y axis, as quaternions take half angles. At
    // latitude 0 and longitude 0 the result is (0, -0.707, 0, 0.707), which carries north to the
    // earth's z axis and down to minus x, towards the centre.
    const double b = -M_PI / 4 - _pos.getLatitudeRad() / 2;
    const KSQuat<double> horizontal(-std::sin(a) * std::sin(b), std::cos(a) * std::sin(b),
                                    std::sin(a) * std::cos(b), std::cos(a) * std::cos(b));
    // ... turned to the body axes by heading, pitch and roll.
    constexpr double kDeg = 3.141592653589793 / 180;
    const KSQuat<double> body = KSQuat<double>::fromYawPitchRoll(_hdg * kDeg, _pitch * kDeg, _roll * kDeg);
    return getCartesianPos() + (horizontal * body).rotate(offset);
}

// The two failures differ: without a parent name the object merely gets false, while a name that
// matches nothing also marks it for removal.
bool AVAIBase::findParentNode()
{
    if (_parentName.empty()) {
        KS_LOG(KS_AI, KS_ALERT, "AIBase: " << _name << " parent not set ");
        return false;
    }
    if (KSPropertyNode* models = globalNode("/ai/models")) {
        // Runs from the last child to the first, so among models of the same name the one added
        // last in child order wins. Nodes without children are passed over, as they carry no name
        // to compare.
        for (int i = models->nChildren() - 1; i >= 0; --i) {
            KSPropertyNode* child = models->getChild(i);
            if (child->nChildren() == 0)
                continue;
            if (child->getStringValue("name", "") == _parentName) {
                _selectedParent = child;
                break;
            }
        }
    }
    // Tests the member, not the outcome of this search, so a parent found by an earlier call still
    // counts.
    if (_selectedParent)
        return true;
    KS_LOG(KS_AI, KS_ALERT, "AIBase: " << _name << " parent not found: dying ");
    markForRemoval(true);
    return false;
}

void AVAIBase::setFlightPlan(std::unique_ptr<AVAIFlightPlan> plan) { _fp = std::move(plan); }
// Having no plan counts as valid; only a plan that is present can fail.
bool AVAIBase::hasValidFlightPlan() const { return !_fp || _fp->isValidPlan(); }

// Static, since the answer is the same for all objects; bind() ties it as the nav-lights value.
// The threshold is just under a right angle, and without a property root the angle is taken as 0,
// so the sun is up.
bool AVAIBase::isSunDown()
{
    KSPropertyNode* root = keelson::PropertyHandleBase::getDefaultRoot();
    const float angle = root ? root->getFloatValue("/sim/time/sun-angle-rad", 0.0f) : 0.0f;
    return static_cast<double>(angle) > 1.57;
}

namespace {

/// A number of a scenario entry: 0 when the key is absent; false when its text is no finite
/// number (text, NaN, infinity).
bool entryNumber(const KSPropertyNode* entry, const char* key, double& out)
{
    out = 0;
    const KSPropertyNode* node = entry->getNode(key);
    if (!node)
        return true;
    const std::string text = node->getStringValue();
    char* end = nullptr;
    // strtod stops at the first character it cannot use, and the end pointer decides: "12 " passes
    // once the blanks are skipped, "12abc" fails at the "a", and empty text fails because nothing
    // was read. "nan" and "inf" do parse, so the finite test is needed as well. On failure the
    // output may hold a partial value and must not be used.
    out = std::strtod(text.c_str(), &end);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r'))
        ++end;
    return end != text.c_str() && end && *end == '\0' && std::isfinite(out);
}

} // namespace

void AVAIBase::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    KSPropertyNode* root = keelson::PropertyHandleBase::getDefaultRoot();
    // Looked up without creating it, so reading a scenario does not leave an empty default-model
    // node behind.
    const KSPropertyNode* defaultModel = root ? root->getNode("/sim/multiplay/default-model") : nullptr;
    const std::string fallback = defaultModel ? defaultModel->getStringValue() : "Models/Geometry/glider.ac";
    setModelPath(entry->getStringValue("model", fallback.c_str()));
    setFallbackModelIndex(entry->getIntValue("fallback-model-index", 0));
    // Positions and speeds from scenarios and peers: a value that is no finite number (or a
    // latitude off the earth) would spread through every geodesic the object takes part in,
    // so the entry is refused and the manager drops the object.
    _entryError.clear();
    // A limit of 0 means no range check. Only latitude has one, and it is inclusive: 90 is
    // accepted, 90.5 is refused.
    const struct {
        const char* key;
        void (AVAIBase::*set)(double);
        double limit;
    } numbers[] = {{"heading", &AVAIBase::setHeading, 0},     {"speed", &AVAIBase::setSpeed, 0},
                   {"altitude", &AVAIBase::setAltitude, 0},   {"longitude", &AVAIBase::setLongitude, 0},
                   {"latitude", &AVAIBase::setLatitude, 90}, {"roll", &AVAIBase::setRoll, 0},
                   {"pitch", &AVAIBase::setPitch, 0}};
    // An absent key yields 0 and still goes through its setter, so a missing heading sets 0 and
    // does not keep the former one.
    for (const auto& n : numbers) {
        double value = 0;
        if (!entryNumber(entry, n.key, value) || (n.limit > 0 && std::fabs(value) > n.limit)) {
            // Only the first bad key is recorded. The loop carries on, so the usable values after
            // it are still set.
            if (_entryError.empty())
                _entryError = std::string(n.key) + " \"" + entry->getStringValue(n.key, "") + "\" is not a usable number";
            continue;
        }
        (this->*n.set)(value);
    }
    // An absent order keeps the current one silently; an unknown word keeps it too, but with a
    // warning.
    const std::string order = entry->getStringValue("search-order", "");
    if (order == "DATA_ONLY")
        _searchOrder = DATA_ONLY;
    else if (order == "PREFER_AI")
        _searchOrder = PREFER_AI;
    else if (order == "PREFER_DATA")
        _searchOrder = PREFER_DATA;
    else if (!order.empty())
        KS_LOG(KS_AI, KS_WARN, "invalid model search order " << order
               << ". Use either DATA_ONLY, PREFER_AI or PREFER_DATA");
}

// Needs _props to be set and does nothing without it. The ties refer to this object and its
// fields, so they must be cut before the object goes away.
void AVAIBase::bind()
{
    if (!_props)
        return;
    _tiedProperties.setRoot(_props.get());
    // Every tie writes the object's own value into the node: a subtree reused from an object
    // that has gone must not hand this one the old object's position and attitude.
    constexpr bool own = false;
    auto& t = _tiedProperties;
    // Typed null pointers, because the Tie templates deduce the setter's type and a bare nullptr
    // would give them none. These properties can be read but not set through the tree.
    constexpr void (AVAIBase::*noIntSetter)(int) = nullptr;
    constexpr void (AVAIBase::*noDoubleSetter)(double) = nullptr;
    constexpr void (AVAIBase::*noTextSetter)(const char*) = nullptr;
    constexpr void (*noBoolSetter)(bool) = nullptr;
    t.Tie("id", this, &AVAIBase::getID, noIntSetter, own);
    t.Tie("velocities/true-airspeed-kt", &_speed, own);
    t.Tie("velocities/vertical-speed-fps", &_vs, own);
    t.Tie("position/altitude-ft", this, &AVAIBase::getAltitude, &AVAIBase::setAltitude, own);
    t.Tie("position/latitude-deg", this, &AVAIBase::getLatitude, &AVAIBase::setLatitude, own);
    t.Tie("position/longitude-deg", this, &AVAIBase::getLongitude, &AVAIBase::setLongitude, own);
    t.Tie("position/global-x", this, &AVAIBase::getGlobalX, noDoubleSetter, own);
    t.Tie("position/global-y", this, &AVAIBase::getGlobalY, noDoubleSetter, own);
    t.Tie("position/global-z", this, &AVAIBase::getGlobalZ, noDoubleSetter, own);
    t.Tie("callsign", this, &AVAIBase::getCallsign, noTextSetter, own);
    t.Tie("sim/multiplay/callsign", this, &AVAIBase::getCallsign, noTextSetter, own);
    t.Tie("orientation/pitch-deg", &_pitch, own);
    t.Tie("orientation/roll-deg", &_roll, own);
    t.Tie("orientation/true-heading-deg", &_hdg, own);
    t.Tie("radar/in-range", &_inRange, own);
    t.Tie("radar/bearing-deg", &_bearing, own);
    t.Tie("radar/elevation-deg", &_elevation, own);
    t.Tie("radar/range-nm", &_range, own);
    t.Tie("radar/h-offset", &_hOffset, own);
    t.Tie("radar/v-offset", &_vOffset, own);
    t.Tie("radar/x-shift", &_xShift, own);
    t.Tie("radar/y-shift", &_yShift, own);
    t.Tie("radar/rotation", &_rotation, own);
    t.Tie("radar/ht-diff-ft", &_htDiff, own);
    t.Tie("subID", &_subID, own);
    t.Tie("controls/lighting/nav-lights", &AVAIBase::isSunDown, noBoolSetter, own);

    _props->setBoolValue("controls/lighting/beacon", true);
    _props->setBoolValue("controls/lighting/strobe", true);
    _props->setBoolValue("controls/glide-path", true);
    _props->setStringValue("controls/flight/lateral-mode", "roll");
    // The targets are copies taken at bind time, not ties: a later change of heading or altitude
    // does not move them.
    _props->setDoubleValue("controls/flight/target-hdg", _hdg);
    _props->setDoubleValue("controls/flight/target-roll", _roll);
    _props->setStringValue("controls/flight/vertical-mode", "alt");
    // The alias makes both names share one value. The vertical mode is written first, so that its
    // node exists when the alias looks it up.
    _props->getNode("controls/flight/longitude-mode", true)->alias(_props->getNode("controls/flight/vertical-mode"));
    _props->setDoubleValue("controls/flight/target-alt", _altitude);
    _props->setDoubleValue("controls/flight/target-pitch", _pitch);
    _props->setDoubleValue("controls/flight/target-spd", _speed);
    _props->setBoolValue("sim/sound/avionics/enabled", false);
    _props->setDoubleValue("sim/sound/avionics/volume", 0.0);
    _props->setBoolValue("sim/sound/avionics/external-view", false);
    _props->setBoolValue("sim/current-view/internal", false);
}

void AVAIBase::unbind()
{
    _tiedProperties.Untie();
    dropSoundEffects();
    if (KSPropertyNode* radar = globalNode("/sim/controls/radar"))
        radar->setBoolValue(true);
}

// A replay time above 0 freezes the object here. The order matters further down: the feet per
// degree must be current before the sound velocity is computed from them.
void AVAIBase::update(double)
{
    if (_replayTimeNode && _replayTimeNode->getDoubleValue() > 0)
        return;
    if (_kind == 8)
        return;
    if (_kind == 4)
        computeAtmosphere();
    const double lat = _pos.getLatitudeRad();
    // Feet per degree at this latitude, growing towards the poles for latitude and shrinking with
    // the cosine for longitude. At 45° they are about 363841 and 258255.
    _ftPerDegLat = 366468.96 - 3717.12 * std::cos(lat);
    _ftPerDegLon = 365228.16 * std::cos(lat);
    takeOverModelData();
    loadInterior();
    if (_fx) {
        _fx->set_position(_pos);
        _fx->set_orientation(KSQuat<double>::fromYawPitchRoll(_hdg * kDegToRad, _pitch * kDegToRad, _roll * kDegToRad));
        _fx->set_velocity(getSoundVelocityMps());
    }
}

// Returns the squared distance to the user in square feet, or 0 with the radar off, so 0 need not
// mean that the two are close. With the radar off no radar field is touched.
double AVAIBase::updateRadarValues(const AVAIRadarView& view)
{
    if (!view.radarOn)
        return 0;
    const double d = length(getCartesianPos() - KSGeodesy::geodToCart(view.userPos));
    const double dft = d * kMToFt;
    // A tenth is added to the set range: at 10 nm, objects within 20372 m count as in range.
    // Beyond it the remaining fields keep their last values unless radar debugging is on.
    _inRange = view.radarRangeNm * 1852 * 1.1 > d;
    if (!_inRange && !view.radarDebug)
        return dft * dft;

    _range = d * kMToNm;
    _bearing = KSGeodesy::courseDeg(view.userPos, _pos);
    // Folded into -180 up to but not including 180: bearing 10 with heading 350 gives -340, then
    // 20, which is to the right.
    _hOffset = _bearing - view.userHeading;
    while (_hOffset >= 180)
        _hOffset -= 360;
    while (_hOffset < -180)
        _hOffset += 360;
    _htDiff = _altitude - view.userPos.getElevationM() * kMToFt;
    // Single-precision angle factors, as radar displays have always drawn them.
    _elevation = std::atan2(_htDiff, dft) * 57.2957763671875;
    _vOffset = _elevation - view.userPitch;
    // On the display y points ahead and x to the right: 10 nm away at 30° gives y 8.66 and x 5.
    _yShift = std::cos(_hOffset * 0.01745329238474369) * _range;
    _xShift = std::sin(_hOffset * 0.01745329238474369) * _range;
    // Unlike the horizontal offset, this is folded into 0 up to but not including 360.
    _rotation = _hdg - view.userHeading;
    while (_rotation >= 360)
        _rotation -= 360;
    while (_rotation < 0)
        _rotation += 360;
    return dft * dft;
}

// Works out its own distance and course, so it does not depend on updateRadarValues() having run
// or on the radar being on.
bool AVAIBase::inRefuelContact(const AVAIRadarView& view) const
{
    const double dft = length(getCartesianPos() - KSGeodesy::geodToCart(view.userPos)) * kMToFt;
    // 62500 is 250 ft squared. Written as a negated "less than", so a distance that is not a
    // number also means no contact.
    if (!(dft * dft < 62500))
        return false;
    // Ahead and above by more than a hair (a hundredth of a foot): a tanker abeam or level
    // is neither, whatever the rounding and the meridians' convergence over the few hundred
    // feet between the two make of the course.
    constexpr double kHairFt = 1e-2;
    // The part of the distance along the user's heading: 200 ft away at 60° off the nose is 100 ft
    // ahead, and anything behind comes out negative.
    const double aheadFt = std::cos((KSGeodesy::courseDeg(view.userPos, _pos) - view.userHeading) * kDegToRad) * dft;
    const double aboveFt = _altitude - view.userPos.getElevationM() * kMToFt;
    return aheadFt > kHairFt && aboveFt > kHairFt;
}

void AVAIBase::computeAtmosphere()
{
    const double h = _altitude;
    double t, p;
    // The troposphere ends below 36152 ft; the isothermal layer starts there, so the tropopause
    // itself is at the layer's -70 degrees.
    if (h < 36152) {
        // Temperature is in Fahrenheit, and adding 459.7 makes it absolute. At sea level this
        // gives 59 degrees, a density near 0.002377 and a speed of sound near 1116 ft/s.
        t = 59 - 0.00356 * h;
        p = 2116 * std::pow((t + 459.7) / 518.6, 5.256);
    } else if (h < 82345) {
        t = -70;
        p = 473.1 * std::pow(2.71828183, 1.73 - 0.000048 * h);
    } else {
        t = 0.00164 * h - 205.05;
        p = 51.97 * std::pow((t + 459.7) / 389.98, -11.388);
    }
    _temperature = t;
    _pressure = p;
    _rho = p / (1718 * (t + 459.7));
    _soundSpeed = std::sqrt(2402.4 * (t + 459.7));
    // The speed is kept in knots; Mach compares feet per second with feet per second.
    _mach = _speed * kKtToFps / _soundSpeed;
}

// Degrees per second times feet per degree gives feet per second, then metres. At 45° a northward
// rate of 0.001 degrees per second is about 364 ft/s, or 111 m/s.
KSVec3<double> AVAIBase::getSoundVelocityMps() const
{
    return KSVec3<double>(_speedNorthDegSec * _ftPerDegLat * kFtToM, _speedEastDegSec * _ftPerDegLon * kFtToM,
                          _vs * kFtToM);
}
