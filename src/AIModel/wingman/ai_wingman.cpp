#include "src/AIModel/wingman/ai_wingman.hpp"

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/random.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/scene/model/placement.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMToFt = 3.2808398950131235;
constexpr double kKtToFps = 1.6878098571011957;
constexpr double kFDegToRad = 0.01745329238474369;
constexpr double kFRadToDeg = 57.2957763671875;
constexpr double kPi = 3.14159265358979323846;
constexpr double kChaseStepSec = 0.1;
constexpr double kMaxChaseSteps = 100; // a step of ten seconds or more is not split finer

double wrap360(double deg)
{
    // Within a turn of the range, the remainder is one subtraction or none, exact as fmod's
    // (deg - 360 for deg in [360, 720) by Sterbenz's lemma); -360 itself is left to fmod,
    // whose remainder there is -0.
    if (deg >= 0) {
        if (deg < 360)
            return deg;
        if (deg < 720)
            return deg - 360;
    } else if (deg > -360) {
        return deg + 360;
    }
    if (!std::isfinite(deg))
        return 0;
    deg = std::fmod(deg, 360);
    return deg < 0 ? deg + 360 : deg;
}

double wrap180(double deg) { return wrap360(deg + 180) - 180; }

/// The sine and cosine of an angle under 0.01 rad from their series, to the last digit.
inline void smallSinCos(double d, double& sinD, double& cosD)
{
    const double d2 = d * d;
    sinD = d * (1 - d2 * (1.0 / 6) * (1 - d2 * (1.0 / 20) * (1 - d2 * (1.0 / 42))));
    cosD = 1 - d2 * 0.5 * (1 - d2 * (1.0 / 12) * (1 - d2 * (1.0 / 30)));
}

void sinesNear(double angle, double near, double sinNear, double cosNear, double& sinA, double& cosA);

/// The sine and cosine of a latitude (radians) near a formation's parent's: from the parent's,
/// worked out once for all its wingmen, turned by the small difference, whose own sine and
/// cosine their series give to the last digit within 0.01 rad (about 60 km).
void latitudeSines(double lat, double parentLat, double& sinLat, double& cosLat)
{
    static struct {
        double lat = NAN, sin = 0, cos = 1;
    } parent;
    if (parent.lat != parentLat)
        parent = {parentLat, std::sin(parentLat), std::cos(parentLat)};
    sinesNear(lat, parentLat, parent.sin, parent.cos, sinLat, cosLat);
}

/// The sine and cosine of an angle near another whose own are known: turned by the small
/// difference (under 0.01 rad), else worked out.
void sinesNear(double angle, double near, double sinNear, double cosNear, double& sinA, double& cosA)
{
    const double d = angle - near;
    if (!(std::fabs(d) < 0.01)) {
        sinA = std::sin(angle);
        cosA = std::cos(angle);
        return;
    }
    double sinD = 0, cosD = 1;
    smallSinCos(d, sinD, cosD);
    sinA = sinNear * cosD + cosNear * sinD;
    cosA = cosNear * cosD - sinNear * sinD;
}

/// The sine and cosine of half an angle in (-180, 180] degrees from its own.
void halfAngle(double cosX, double sinX, double& cosHalf, double& sinHalf)
{
    // The half angle's cosine is never negative; each form is taken where it keeps its digits.
    if (cosX >= 0) {
        cosHalf = std::sqrt((1 + cosX) / 2);
        sinHalf = sinX / (2 * cosHalf);
    } else {
        sinHalf = std::copysign(std::sqrt((1 - cosX) / 2), sinX);
        cosHalf = sinX / (2 * sinHalf);
    }
}

/// KSQuat::fromLonLat of a position from the sines and cosines of its latitude and longitude.
KSQuat<double> horizonOf(double sinLat, double cosLat, double sinLon, double cosLon)
{
    // a = lon / 2 and b = -(90 degrees + lat) / 2.
    double ca = 1, sa = 0, cb = 1, sb = 0;
    halfAngle(cosLon, sinLon, ca, sa);
    halfAngle(-sinLat, cosLat, cb, sb);
    sb = -sb;
    return KSQuat<double>(-sa * sb, ca * sb, sa * cb, cb * ca);
}

int sideOf(double deg) { return deg < -2.2250738585072014e-308 ? -1 : (deg > 2.2250738585072014e-308 ? 1 : 0); }

} // namespace

AVAIWingman::AVAIWingman() : AVAIBallistic(otWingman) {}

AVAIWingman::~AVAIWingman() = default;

void AVAIWingman::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    AVAIBase::readFromScenario(entry);
    setAzimuth(entry->getDoubleValue("azimuth", 0));
    setElevation(entry->getDoubleValue("elevation", 0));
    setLife(entry->getDoubleValue("life", -1));
    setNoRoll(entry->getBoolValue("no-roll", false));
    setName(entry->getStringValue("name", "Wingman"));
    setParentName(entry->getStringValue("parent", ""));
    setSubID(entry->getIntValue("SubID", 0));
    setXoffset(entry->getDoubleValue("x-offset", 0));
    setYoffset(entry->getDoubleValue("y-offset", 0));
    setZoffset(entry->getDoubleValue("z-offset", 0));
    setPitchoffset(entry->getDoubleValue("pitch-offset", 0));
    setRolloffset(entry->getDoubleValue("roll-offset", 0));
    setYawoffset(entry->getDoubleValue("yaw-offset", 0));
    setGroundOffset(entry->getDoubleValue("ground-offset", 0));
    setFormate(entry->getBoolValue("formate", true));
    setMaxSpeed(entry->getDoubleValue("max-speed-kts", 300));
    _headingCoeff = entry->getDoubleValue("coefficients/heading", 5);
    _pitchCoeff = entry->getDoubleValue("coefficients/pitch", 5);
    _bankCoeff = entry->getDoubleValue("coefficients/bank", 4);
    _speedCoeff = entry->getDoubleValue("coefficients/speed", 2);
    // Offsets and coefficients that are no finite numbers, and coefficients below 0, would
    // spread through every step: they take their defaults.
    const struct {
        const char* key;
        double* value;
        double fallback;
    } numbers[] = {{"coefficients/heading", &_headingCoeff, 5}, {"coefficients/pitch", &_pitchCoeff, 5},
                   {"coefficients/bank", &_bankCoeff, 4},       {"coefficients/speed", &_speedCoeff, 2},
                   {"max-speed-kts", &_maxSpeed, 300}};
    for (const auto& n : numbers)
        if (!std::isfinite(*n.value) || *n.value < 0) {
            KS_LOG(KS_AI, KS_WARN, "AIWingman: " << getName() << ": " << n.key << " is not usable; taken as " << n.fallback);
            *n.value = n.fallback;
        }
    for (double off : {getXOffset(), getYOffset(), getZOffset()})
        if (!std::isfinite(off)) {
            KS_LOG(KS_AI, KS_WARN, "AIWingman: " << getName() << " has an offset that is no number; it flies at the parent");
            setXoffset(0);
            setYoffset(0);
            setZoffset(0);
            break;
        }
}

void AVAIWingman::setBreakAngle(double deg) { _breakAngle = wrap180(deg); }

void AVAIWingman::reinit()
{
    setTgtXoffset(getXOffset());
    setTgtYoffset(getYOffset());
    setTgtZoffset(getZOffset());
    _hdg = getAzimuth();
    _pitch = getElevationAngle();
    _invisible = false;
    _shown = false;
    if (!_parentName.empty() && findParentNode())
        bindParentNodes(getSelectedParent());
    if (KSPropertyNode* root = keelson::PropertyHandleBase::getDefaultRoot())
        _wow = root->getNode("/gear/gear[1]/wow", true);
    _wobbleTime += ksRandom() * 100;
    AVAIBallistic::reinit();
    setSmoothedSpeed(_speed);
    setSmoothedHeight(_altitude);
}

bool AVAIWingman::init(SearchOrder order)
{
    AVAIBallistic::init(order);
    reinit();
    return true;
}

void AVAIWingman::bind()
{
    AVAIBallistic::bind();
    KSPropertyNode* node = getProps();
    if (!node)
        return;
    auto& t = _tiedProperties;
    // The slaved switch is the ballistic object's; a wingman is never slaved.
    if (KSPropertyNode* slave = node->getNode("controls/slave-to-ac")) {
        slave->untie();
        t.erase(std::remove(t.begin(), t.end(), KSPropertyNode_ptr(slave)), t.end());
    }
    constexpr bool own = false;
    constexpr void (AVAIWingman::*noIntSetter)(int) = nullptr;
    constexpr void (AVAIWingman::*noDoubleSetter)(double) = nullptr;
    if (!node->getNode("orientation/pitch-deg") || !node->getNode("orientation/pitch-deg")->isTied()) {
        // What the ballistic binding ties only for slaved or forced objects.
        t.Tie("orientation/pitch-deg", &_pitch, own);
        t.Tie("orientation/roll-deg", &_roll, own);
        t.Tie("velocities/vertical-speed-fps", &_vs, own);
        t.Tie("velocities/true-airspeed-kt", &_speed, own);
    }
    t.Tie("id", static_cast<AVAIBase*>(this), &AVAIBase::getID, static_cast<void (AVAIBase::*)(int)>(nullptr), own);
    t.Tie("subID", &_subID, own);
    t.Tie("controls/break", this, &AVAIWingman::getBreak, &AVAIWingman::setBreak, own);
    t.Tie("controls/join", this, &AVAIWingman::getJoin, &AVAIWingman::setJoin, own);
    t.Tie("controls/formate-to-ac", this, &AVAIWingman::getFormate, &AVAIWingman::setFormate, own);
    t.Tie("controls/tgt-heading-deg", &_tgtHeading, own);
    t.Tie("controls/tgt-speed-kt", &_tgtSpeed, own);
    t.Tie("controls/break-deg-rel", this, &AVAIWingman::getBreakAngle, &AVAIWingman::setBreakAngle, own);
    t.Tie("controls/coefficients/heading", &_headingCoeff, own);
    t.Tie("controls/coefficients/pitch", &_pitchCoeff, own);
    t.Tie("controls/coefficients/bank", &_bankCoeff, own);
    t.Tie("controls/coefficients/speed", &_speedCoeff, own);
    t.Tie("orientation/true-heading-deg", &_hdg, own);
    t.Tie("submodels/serviceable", &_submodelsServiceable, own);
    t.Tie("load/rel-brg-to-user-deg", static_cast<AVAIBallistic*>(this), &AVAIBallistic::userRelativeBearingDeg,
          static_cast<void (AVAIBallistic::*)(double)>(nullptr), own);
    t.Tie("load/elev-to-user-deg", static_cast<AVAIBallistic*>(this), &AVAIBallistic::userElevationFromHitchDeg,
          static_cast<void (AVAIBallistic::*)(double)>(nullptr), own);
    t.Tie("velocities/speed-east-fps", &_eastFps, own);
    t.Tie("velocities/speed-north-fps", &_northFps, own);
    t.Tie("position/x-offset", static_cast<AVAIBallistic*>(this), &AVAIBallistic::getXOffset, &AVAIBallistic::setXoffset, own);
    t.Tie("position/y-offset", static_cast<AVAIBallistic*>(this), &AVAIBallistic::getYOffset, &AVAIBallistic::setYoffset, own);
    t.Tie("position/z-offset", static_cast<AVAIBallistic*>(this), &AVAIBallistic::getZOffset, &AVAIBallistic::setZoffset, own);
    t.Tie("position/tgt-x-offset", static_cast<AVAIBallistic*>(this), &AVAIBallistic::getTgtXOffset,
          &AVAIBallistic::setTgtXoffset, own);
    t.Tie("position/tgt-y-offset", static_cast<AVAIBallistic*>(this), &AVAIBallistic::getTgtYOffset,
          &AVAIBallistic::setTgtYoffset, own);
    t.Tie("position/tgt-z-offset", static_cast<AVAIBallistic*>(this), &AVAIBallistic::getTgtZOffset,
          &AVAIBallistic::setTgtZoffset, own);
    (void)noIntSetter;
    (void)noDoubleSetter;
}

void AVAIWingman::update(double dt)
{
    if (!(dt > 0) || !std::isfinite(dt))
        return;
    if (_formate) {
        holdFormation(dt);
        placeModelAt(trackedCart());
        aimBreakHeading();
    } else if (_break) {
        AVAIBase::update(dt);
        _tgtAltitude = _altitude;
        _tgtSpeed = _speed;
        _tgtRoll = _roll;
        _tgtPitch = _pitch;
        flyBreakTurn(dt);
        placeModel();
        _shown = false;
    } else {
        // The chase goes in steps of at most a tenth of a second: one long step of a slow
        // frame (or a fast clock) carries the wingman past the two metres it must come within
        // to join, frame after frame.
        const int steps = static_cast<int>(std::min(kMaxChaseSteps, std::ceil(dt / kChaseStepSec)));
        const double step = dt / steps;
        for (int i = 0; i < steps && !_formate; ++i)
            flyToFormation(step);
        placeModel();
        _shown = false;
    }
}

void AVAIWingman::placeModelAt(const KSVec3<double>& cart)
{
    // As placeModel, with the earth-centred point of the position already worked out.
    if (!_initialized || _invisible) {
        placeModel();
        _shown = false;
        return;
    }
    // Only the wingman and its base show or hide its model: it is shown once.
    if (!_shown) {
        _aimodel->setVisible(true);
        _shown = true;
    }
    const Horizon& h = trackedHorizon();
    _aimodel->setPosition(_pos, cart, horizonOf(h.sinLat, h.cosLat, h.sinLon, h.cosLon));
    // The attitude as KSQuat::fromYawPitchRoll of the angles in radians gives it.
    constexpr double kDegToRad = M_PI / 180.0;
    const double roll = _noRoll ? 0.0 : _roll;
    _halfHeading.follow(_hdg * kDegToRad / 2);
    _halfPitch.follow(_pitch * kDegToRad / 2);
    _halfRoll.follow(roll * kDegToRad / 2);
    const double cy = _halfHeading.cos, sy = _halfHeading.sin, cp = _halfPitch.cos, sp = _halfPitch.sin;
    const double cr = _halfRoll.cos, sr = _halfRoll.sin;
    _aimodel->setOrientation(roll, _pitch, _hdg,
                             KSQuat<double>(sr * cy * cp - cr * sy * sp, sr * sy * cp + cr * cy * sp,
                                            cr * sy * cp - sr * cy * sp, cr * cy * cp + sr * sy * sp));
    _aimodel->update();
}

void AVAIWingman::Turning::follow(double angleRad)
{
    // A turn of less than 0.01 rad takes the difference's sine and cosine from their series
    // (to the last digit there); every 64th frame, a jump or the first frame take the angle's.
    const double d = angleRad - rad;
    if (turns < 64 && std::fabs(d) < 0.01) {
        double sinD = 0, cosD = 1;
        smallSinCos(d, sinD, cosD);
        const double c = cos * cosD - sin * sinD;
        sin = sin * cosD + cos * sinD;
        cos = c;
        ++turns;
    } else {
        cos = std::cos(angleRad);
        sin = std::sin(angleRad);
        turns = 0;
    }
    rad = angleRad;
}

void AVAIWingman::aimBreakHeading() { _tgtHeading = wrap360(_hdg + _breakAngle); }

AVAIWingman::ParentState AVAIWingman::readParent()
{
    ParentState p;
    if (KSPropertyNode* parent = getParentNode()) {
        readParentPosition();
        p.pos = getParentPos();
        p.altitudeFt = parent->getDoubleValue("position/altitude-ft");
        p.heading = parent->getDoubleValue("orientation/true-heading-deg");
        p.pitch = parent->getDoubleValue("orientation/pitch-deg");
        p.roll = parent->getDoubleValue("orientation/roll-deg");
        p.speed = parent->getDoubleValue("velocities/true-airspeed-kt");
    } else {
        // The manager read the user's position as its update began.
        const AVAIManager* manager = getManager();
        p.pos = manager ? manager->radarView().userPos
                        : theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
        p.altitudeFt = p.pos.getElevationM() * kMToFt;
        p.heading = manager ? manager->getUserHeading() : 0;
        p.pitch = manager ? manager->getUserPitch() : 0;
        p.roll = manager ? manager->getUserRoll() : 0;
        p.speed = manager ? manager->getUserSpeed() : 0;
    }
    return p;
}

void AVAIWingman::setSpeedNow(double kt)
{
    _speed = _tgtSpeed = kt;
    setSmoothedSpeed(kt);
}

void AVAIWingman::speedToward(double kt, double dt)
{
    smoothSpeed(kt, dt, _speedCoeff);
    _speed = _tgtSpeed = getSmoothedSpeed();
}

void AVAIWingman::holdFormation(double dt)
{
    smoothOffsets(dt, 25);
    const ParentState p = readParent();
    // The wingman's own point below follows from the offset point's along the vertical.
    const KSVec3<double> offsetCart = setOffsetPoint(p.pos, p.heading, p.pitch, p.roll);
    _speed = _tgtSpeed = p.speed;
    _wobbleTime += dt;
    _wobble.follow(_wobbleTime * 10 * kPi / 180);
    const double w = _wobble.sin;

    // Near the ground (or on it) the wingman keeps to the parent's altitude.
    const double agl = getManager() ? getManager()->getUserAltitudeAgl() : 1e10;
    const bool onGround = _wow && _wow->getDoubleValue() == 1;
    const double formationFt = getOffsetPos().getElevationM() * kMToFt + 3 * w;
    if (agl <= 10 || onGround)
        setSmoothedHeight(p.altitudeFt);
    else if (agl <= 150)
        smoothHeight(p.altitudeFt, dt, 1);
    else if (agl <= 250)
        smoothHeight(formationFt, dt, 0.75);
    else
        smoothHeight(formationFt, dt, 0.5);

    KSGeod pos = getOffsetPos();
    pos.setElevationM(getSmoothedHeight() * 0.3048);
    setGeodPos(pos);
    // The point at the smoothed height is the formation point moved along the vertical there;
    // the longitude's sine and cosine are those of the point's own direction.
    const double across = std::sqrt(offsetCart.x() * offsetCart.x() + offsetCart.y() * offsetCart.y());
    Horizon horizon;
    latitudeSines(pos.getLatitudeRad(), p.pos.getLatitudeRad(), horizon.sinLat, horizon.cosLat);
    const double perAcross = across > 0 ? 1 / across : 0;
    horizon.sinLon = across > 0 ? offsetCart.y() * perAcross : 0;
    horizon.cosLon = across > 0 ? offsetCart.x() * perAcross : 1;
    const double rise = pos.getElevationM() - getOffsetPos().getElevationM();
    const KSVec3<double> cart(offsetCart.x() + rise * horizon.cosLat * horizon.cosLon,
                              offsetCart.y() + rise * horizon.cosLat * horizon.sinLon,
                              offsetCart.z() + rise * horizon.sinLat);

    if (_speed >= 10 && !onGround) {
        smoothHeading(p.heading + 5 * w, dt, 0.9);
        smoothPitch(p.pitch + 2.5 * w + getPitchOffset(), dt, 0.9);
        const double roll = p.roll + 5 * w + getRollOffset();
        if (_roll >= -115 && _roll <= 115)
            smoothRoll(roll, dt, 0.5);
        else
            _roll = roll;
    } else {
        smoothHeading(p.heading, dt, 0.9);
        smoothPitch(p.pitch + getPitchOffset(), dt, 0.9);
        smoothRoll(p.roll + getRollOffset(), dt, 0.9);
    }
    trackMovement(dt, pos, cart, horizon);
}

bool AVAIWingman::headingInWindow(double parentHeading) const
{
    // Within 10 degrees of the parent's heading, through north where the window wraps.
    const double lo = wrap360(parentHeading - 10), hi = wrap360(parentHeading + 10), h = wrap360(_hdg);
    return lo <= hi ? (h >= lo && h <= hi) : (h >= lo || h <= hi);
}

double AVAIWingman::pitchAngleToPoint(const KSGeod& point) const
{
    const double d = length(KSGeodesy::geodToCart(point) - getCartesianPos());
    if (d < 1.1754943508222875e-38)
        return 0;
    return std::asin(std::clamp((point.getElevationM() - _pos.getElevationM()) / d, -1.0, 1.0)) * 180 / kPi;
}

void AVAIWingman::flyToFormation(double dt)
{
    smoothOffsets(dt, 25);
    const ParentState p = readParent();
    setOffsetPoint(p.pos, p.heading, p.pitch, p.roll);
    _speed = _tgtSpeed = p.speed;
    const KSGeod& point = getOffsetPos();
    const double dc = length(KSGeodesy::geodToCart(point) - getCartesianPos());
    const double de = point.getElevationM() - _pos.getElevationM();
    const bool inWindow = headingInWindow(p.heading);
    if (dc <= 2 && std::fabs(de) <= 2 && inWindow) {
        setSmoothedHeight(point.getElevationM() * kMToFt);
        _formate = true;
        _join = false;
        KS_LOG(KS_AI, KS_ALERT, getName() << " joined " << " RANGE " << dc << " SPEED " << _speed);
        return;
    }
    double course = 0, back = 0, dg = 0;
    KSGeodesy::inverse(_pos, point, course, back, dg);
    if (!std::isfinite(course))
        course = _hdg;
    const double rho = wrap180(course - _hdg);
    const double reciprocal = wrap360(course - 180);
    const double gamma = pitchAngleToPoint(point);
    const int side = sideOf(rho);

    if (dg <= 1000) {
        if (!inWindow) {
            speedToward(p.speed, dt);
            smoothHeading(reciprocal, dt, _headingCoeff);
        } else if ((rho <= -175 || rho >= 175) && dg <= 10) {
            setSpeedNow(p.speed - 0.05 * dg);
            smoothHeading(reciprocal, dt, _headingCoeff);
            smoothPitch(gamma, dt, _pitchCoeff);
        } else {
            setSpeedNow(p.speed + 0.5 * dg);
            smoothHeading(course, dt, 1.5);
            smoothPitch(gamma, dt, _pitchCoeff);
        }
    } else if (dg <= 2000) {
        speedToward(p.speed + 50, dt);
        smoothHeading(course, dt, _headingCoeff);
        smoothPitch(gamma, dt, _pitchCoeff);
    } else {
        speedToward(_maxSpeed - 10, dt);
        smoothHeading(course, dt, _headingCoeff);
        smoothPitch(gamma, dt, _pitchCoeff);
    }
    integrateMotion(dt);
    smoothRoll(std::fabs(course - _hdg) >= 10 ? 45 * side : 0, dt, _bankCoeff);
}

void AVAIWingman::flyBreakTurn(double dt)
{
    integrateMotion(dt);
    const int side = sideOf(wrap180(_tgtHeading - _hdg));
    smoothHeading(_tgtHeading, dt, _headingCoeff);
    smoothPitch(0, dt, _pitchCoeff);
    smoothRoll(std::fabs(_tgtHeading - _hdg) >= 10 ? 45 * side : 0, dt, _bankCoeff);
}

void AVAIWingman::integrateMotion(double dt)
{
    // Never slower than 100 kt, unless the maximum is lower.
    _speed = std::min(std::max(_speed, 100.0), _maxSpeed);
    const double v = _speed * kKtToFps;
    double vs = 0, hs = 0;
    if (_speed != 0) {
        vs = std::sin(_pitch * kFDegToRad) * v;
        hs = std::cos(_pitch * kFDegToRad) * v;
    }
    const double hd = _hdg / kFRadToDeg;
    const double north = std::cos(hd) * hs, east = std::sin(hd) * hs;
    hs = std::sqrt(north * north + east * east);
    if (hs <= 1e-5)
        hs = 0;
    if (std::fabs(vs) <= 1e-5)
        vs = 0;
    const double lat = _pos.getLatitudeRad();
    const double ftPerDegLat = 366468.96 - 3717.12 * std::cos(lat);
    const double ftPerDegLon = 365228.16 * std::cos(lat);
    const AVAIManager* manager = getManager();
    const double windNorth = manager ? manager->getWindFromNorth() : 0, windEast = manager ? manager->getWindFromEast() : 0;
    KSGeod pos = _pos;
    pos.setLatitudeDeg(pos.getLatitudeDeg() + (north - windNorth) / ftPerDegLat * dt);
    if (ftPerDegLon > 1)
        pos.setLongitudeDeg(pos.getLongitudeDeg() + (east - windEast) / ftPerDegLon * dt);
    pos.setElevationM((pos.getElevationM() * kMToFt + vs * dt) * 0.3048);
    setGeodPos(pos);
    _vs = vs;
    _hs = hs;
    _northFps = north;
    _eastFps = east;
    _speed = (vs != 0 || hs != 0) ? std::sqrt(vs * vs + hs * hs) / kKtToFps : 0;
    _pitch = std::atan2(vs, hs) * kFRadToDeg;
    _hdg = wrap360(std::atan2(east, north) * kFRadToDeg);
}
