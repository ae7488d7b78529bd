#include "src/Viewer/view.hpp"

#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/view_property_evaluator.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace aerovane {

namespace {

using Vec = KSVec3<double>;
using Quat = KSQuat<double>;
namespace VPE = ViewPropertyEvaluator;

constexpr double kPi = 3.141592653589793;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kFeetToMetres = 0.3048;
constexpr double kMetresToFeet = 3.2808398950131235;
// The field-of-view conversions are single-precision values of pi/180 and 180/pi.
constexpr double kFovDegToRad = 0.01745329238474369;
constexpr double kFovRadToDeg = 57.2957763671875;

// Camera axes to body axes: camera x to body y, camera y to body -z, camera z to body -x.
constexpr Quat kCameraToBody(-0.5, -0.5, 0.5, 0.5);

// The expressions the views read every frame: the model the current view rides on or looks
// at is the one named by its config/root.
#define VIEW_CONFIG "/sim/view[(/sim/current-view/view-number-raw)]/config"
#define VIEW_ROOT "(" VIEW_CONFIG "/root)"

const char kRoot[] = VIEW_ROOT;
VPE::Expression kModelLon{"(" VIEW_ROOT "/position/longitude-deg)"};
VPE::Expression kModelLat{"(" VIEW_ROOT "/position/latitude-deg)"};
VPE::Expression kModelAlt{"(" VIEW_ROOT "/position/altitude-ft)"};
VPE::Expression kModelHeading{"(" VIEW_ROOT "/orientation/true-heading-deg)"};
VPE::Expression kModelPitch{"(" VIEW_ROOT "/orientation/pitch-deg)"};
VPE::Expression kModelRoll{"(" VIEW_ROOT "/orientation/roll-deg)"};
VPE::Expression kEyeLon{"(" VIEW_ROOT "/(" VIEW_CONFIG "/eye-lon-deg-path))"};
VPE::Expression kEyeLat{"(" VIEW_ROOT "/(" VIEW_CONFIG "/eye-lat-deg-path))"};
VPE::Expression kEyeAlt{"(" VIEW_ROOT "/(" VIEW_CONFIG "/eye-alt-ft-path))"};
VPE::Expression kEyeHeading{"(" VIEW_ROOT "/(" VIEW_CONFIG "/eye-heading-deg-path))"};
VPE::Expression kEyePitch{"(" VIEW_ROOT "/(" VIEW_CONFIG "/eye-pitch-deg-path))"};
VPE::Expression kEyeRoll{"(" VIEW_ROOT "/(" VIEW_CONFIG "/eye-roll-deg-path))"};
VPE::Expression kEyeFixed{"(" VIEW_CONFIG "/eye-fixed)"};
VPE::Expression kFixedEyeLon{"(" VIEW_ROOT "(" VIEW_CONFIG "/eye-lon-deg-path))"};
VPE::Expression kFixedEyeLat{"(" VIEW_ROOT "(" VIEW_CONFIG "/eye-lat-deg-path))"};
VPE::Expression kFixedEyeAlt{"(" VIEW_ROOT "(" VIEW_CONFIG "/eye-alt-ft-path))"};
VPE::Expression kTargetLon{"(" VIEW_ROOT "(" VIEW_CONFIG "/target-lon-deg-path))"};
VPE::Expression kTargetLat{"(" VIEW_ROOT "(" VIEW_CONFIG "/target-lat-deg-path))"};
VPE::Expression kTargetAlt{"(" VIEW_ROOT "(" VIEW_CONFIG "/target-alt-ft-path))"};
VPE::Expression kLocalEyeOffset[3] = {VPE::Expression{"(" VIEW_CONFIG "/x-offset-m)"},
                                      VPE::Expression{"(" VIEW_CONFIG "/y-offset-m)"},
                                      VPE::Expression{"(" VIEW_CONFIG "/z-offset-m)"}};
VPE::Expression kLocalTargetOffset[3] = {VPE::Expression{"(" VIEW_CONFIG "/target-x-offset-m)"},
                                         VPE::Expression{"(" VIEW_CONFIG "/target-y-offset-m)"},
                                         VPE::Expression{"(" VIEW_CONFIG "/target-z-offset-m)"}};
VPE::Expression kRootEyeOffset[3] = {VPE::Expression{"(" VIEW_ROOT "/set" VIEW_CONFIG "/x-offset-m)"},
                                     VPE::Expression{"(" VIEW_ROOT "/set" VIEW_CONFIG "/y-offset-m)"},
                                     VPE::Expression{"(" VIEW_ROOT "/set" VIEW_CONFIG "/z-offset-m)"}};
VPE::Expression kRootTargetOffset[3] = {VPE::Expression{"(" VIEW_ROOT "/set" VIEW_CONFIG "/target-x-offset-m)"},
                                        VPE::Expression{"(" VIEW_ROOT "/set" VIEW_CONFIG "/target-y-offset-m)"},
                                        VPE::Expression{"(" VIEW_ROOT "/set" VIEW_CONFIG "/target-z-offset-m)"}};
VPE::Expression kChaseDistance{"(/sim/chase-distance-m)"};
VPE::Expression kRootChaseDistance{"(" VIEW_ROOT "/set/sim/chase-distance-m)"};

#undef VIEW_ROOT
#undef VIEW_CONFIG

double (*aspectSource)() = nullptr;
// The view whose eye attitude was damped last: a switch of views jumps to the new target.
const View* lastDampedView = nullptr;

double vpe(VPE::Expression& expression, double fallback) { return VPE::getDoubleValue(expression, fallback); }

Quat conj(const Quat& q) { return Quat(-q.x(), -q.y(), -q.z(), q.w()); }

Quat yawPitchRollDeg(double heading, double pitch, double roll)
{
    return Quat::fromYawPitchRoll(heading * kDegToRad, pitch * kDegToRad, roll * kDegToRad);
}

Quat localFrame(const KSGeod& at) { return Quat::fromLonLat(at.getLongitudeRad(), at.getLatitudeRad()); }

KSGeod geodFromDeg(double lonDeg, double latDeg, double altFt)
{
    return KSGeod::fromRadM(lonDeg * kDegToRad, latDeg * kDegToRad, altFt * kFeetToMetres);
}

Vec unitAxis(int i) { return Vec(i == 0 ? 1 : 0, i == 1 ? 1 : 0, i == 2 ? 1 : 0); }

Vec normalized(const Vec& v)
{
    const double n = v.length();
    return n > 0 ? v / n : v;
}

// A unit vector at right angles to v, taken from its component of largest magnitude.
Vec perpendicularUnit(const Vec& v)
{
    const double ax = std::fabs(v.x()), ay = std::fabs(v.y()), az = std::fabs(v.z());
    if (ax > ay && ax > az)
        return normalized(Vec(v.y() / v.x(), -1, 0));
    if (ay > ax && ay > az)
        return normalized(Vec(0, v.z() / v.y(), -1));
    if (az > ax && az > ay)
        return normalized(Vec(-1, 0, v.x() / v.z()));
    return Vec();
}

// The shortest rotation turning unit vector `from` onto unit vector `to`.
Quat shortestArc(const Vec& from, const Vec& to)
{
    const double c = from.dot(to);
    if (c > -0.5) {
        const double w = std::sqrt((1 + c) / 2);
        const Vec v = from.cross(to) / (2 * w);
        return Quat(v.x(), v.y(), v.z(), w);
    }
    // Nearly opposite: go through a vector at right angles to both.
    const Vec mid = perpendicularUnit(from);
    const auto half = [](const Vec& a, const Vec& b) {
        const double w = std::sqrt((1 + a.dot(b)) / 2);
        const Vec v = a.cross(b) / (2 * w);
        return Quat(v.x(), v.y(), v.z(), w);
    };
    return half(mid, to) * half(from, mid);
}

double normalizePeriodic360(double degrees)
{
    while (degrees < 0)
        degrees += 360;
    while (degrees > 360)
        degrees -= 360;
    return degrees;
}

bool finite(const Vec& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

std::string geodText(const KSGeod& g)
{
    std::ostringstream out;
    out.precision(12);
    out << "lon=" << g.getLongitudeDeg() << "deg, lat=" << g.getLatitudeDeg() << "deg, elev=" << g.getElevationM()
        << "m";
    return out.str();
}

} // namespace

// ---- damper ---------------------------------------------------------------------------------

ViewDamper::ViewDamper(double damping, double minimum, double maximum)
    : rangeMin(minimum), rangeMax(maximum), factor(std::pow(10.0, -damping))
{
}

void ViewDamper::update(double dt, const void* reference)
{
    if (reference != ref || dt > 1) {
        output = target;
        ref = reference;
        return;
    }
    while (dt > 0.01) {
        if (factor <= 0) {
            output = target;
            break;
        }
        if (rangeMax > rangeMin) {
            const double period = rangeMax - rangeMin;
            if (output - target > rangeMax)
                output -= period;
            else if (output - target < rangeMin)
                output += period;
        }
        output = (1 - factor) * output + factor * target;
        dt -= 0.01;
    }
}

// ---- two-axis rotation ------------------------------------------------------------------------

KSQuat<double> quatFromTwoAxes(const KSVec3<double>& a, int i, const KSVec3<double>& b, int j)
{
    const double tiny = std::numeric_limits<double>::min();
    const double la = a.length(), lb = b.length();
    if (!(la > tiny) || !(lb > tiny))
        return Quat();
    const Vec ua = a / la, ub = b / lb;
    const double ab = ua.dot(ub);
    if (std::fabs(std::fabs(ab) - 1) <= std::ldexp(1.0, -52))
        return Quat();
    const Vec axisI = unitAxis(i), axisJ = unitAxis(j);
    const Quat p = shortestArc(axisI, ua);
    const Vec m = normalized(ub - ua * ab);
    const Vec mBack = p.rotateBack(m);
    const double g = axisJ.dot(mBack);
    const double c = std::sqrt(std::max(0.0, 0.5 + 0.5 * g));
    double s = std::sqrt(std::max(0.0, 0.5 - 0.5 * g));
    if (axisI.dot(axisJ.cross(mBack)) < 0)
        s = -s;
    const Vec v = axisI * s;
    return p * Quat(v.x(), v.y(), v.z(), c);
}

// ---- creation -------------------------------------------------------------------------------

KSSharedPtr<View> View::create_from_config(KSPropertyNode* config, int index)
{
    KSSharedPtr<View> view(new View);
    KSPropertyNode* viewNode = config->getParent();
    KSPropertyNode* tree = config->getRootNode();
    view->_config = config;
    view->_index = index;
    view->_typeName = viewNode ? viewNode->getStringValue("type", "") : "";
    view->_name = viewNode ? viewNode->getStringValue("name", "") : "";
    view->_internal = viewNode && viewNode->getBoolValue("internal", false);
    view->_type = view->_typeName == "lookat" ? LOOKAT : FROM_POINT;

    view->_fromModel = config->getBoolValue("from-model", false);
    for (int axis = 0; axis < 3; ++axis) {
        static const char* const names[3] = {"x-offset-m", "y-offset-m", "z-offset-m"};
        const double v = config->getDoubleValue(names[axis], 0);
        view->_configOffset[axis] = std::isfinite(v) ? v : 0;
        if (!std::isfinite(v))
            KS_LOG(KS_VIEW, KS_ALERT, "View " << index << ": " << names[axis] << " is not a number; using 0");
    }
    view->_offset = view->_effectiveOffset = view->_configOffset;
    const auto angle = [&](const char* name) {
        const double v = config->getDoubleValue(name, 0);
        if (std::isfinite(v))
            return v;
        KS_LOG(KS_VIEW, KS_ALERT, "View " << index << ": " << name << " is not a number; using 0");
        return 0.0;
    };
    view->_headingOffset = view->_goalHeadingOffset = view->_configHeadingOffset = angle("heading-offset-deg");
    view->_pitchOffset = view->_goalPitchOffset = view->_configPitchOffset = angle("pitch-offset-deg");
    view->_rollOffset = view->_goalRollOffset = view->_configRollOffset = angle("roll-offset-deg");
    view->_configHeadingOffset = angle("default-heading-offset-deg");
    double fov = config->getDoubleValue("default-field-of-view-deg", 0);
    if (!(fov > 0) || !std::isfinite(fov))
        fov = 55;
    view->_fovConfigured = view->_fovUser = view->_fovEffective = fov;
    view->_nearPlane = config->getDoubleValue("ground-level-nearplane-m", 0);
    // A missing or unusable multiplier would make the field of view 0 or infinite.
    const double m = tree->getDoubleValue("/sim/current-view/aspect-ratio-multiplier", 1);
    view->_aspectRatioMultiplier = m > 0 && std::isfinite(m) ? m : 1;

    if (view->_type == LOOKAT) {
        view->_atModel = config->getBoolValue("at-model", false);
        static const char* const damping[3] = {"at-model-roll-damping", "at-model-pitch-damping",
                                               "at-model-heading-damping"};
        for (int c = 0; c < 3; ++c) {
            const double d = config->getDoubleValue(damping[c], 0);
            view->_dampFactor[c] = d > 0 ? std::pow(10.0, -d) : 0;
        }
        static const char* const target[3] = {"target-x-offset-m", "target-y-offset-m", "target-z-offset-m"};
        for (int axis = 0; axis < 3; ++axis) {
            const double v = config->getDoubleValue(target[axis], 0);
            view->_configTargetOffset[axis] = std::isfinite(v) ? v : 0;
        }
        view->_targetOffset = view->_configTargetOffset;
        view->_lookatAgl = config->getBoolValue("lookat-agl", false);
        view->_groundDamper = ViewDamper(config->getDoubleValue("lookat-agl-damping", 0), 0, 0);
        view->_modelPlaced = tree->getNode("/sim/fdm-initialized", true);
    }
    return view;
}

View::~View()
{
    _tiedProperties.Untie();
    if (lastDampedView == this)
        lastDampedView = nullptr;
}

// ---- binding --------------------------------------------------------------------------------

void View::bind()
{
    KSPropertyNode* tree = _config->getRootNode();
    KSPropertyNode* current = tree->getNode("/sim/current-view", true);
    // The expressions read the configuration of the bound view.
    current->setIntValue("view-number-raw", _index);
    recalc();
    _tiedProperties.setRoot(current);
    const auto archived = [](const KSPropertyNode_ptr& node) { node->setAttribute(KSPropertyNode::ARCHIVE, true); };
    TiedPropertyList& t = _tiedProperties;
    archived(t.Tie("heading-offset-deg", this, &View::getHeadingOffsetTied, &View::setHeadingOffsetTied, false));
    archived(t.Tie("goal-heading-offset-deg", this, &View::getGoalHeadingOffset, &View::setGoalHeadingOffset, false));
    archived(t.Tie("pitch-offset-deg", this, &View::getPitchOffset, &View::setPitchOffset, false));
    archived(t.Tie("goal-pitch-offset-deg", this, &View::getGoalPitchOffset, &View::setGoalPitchOffset, false));
    archived(t.Tie("roll-offset-deg", this, &View::getRollOffset, &View::setRollOffset, false));
    archived(t.Tie("goal-roll-offset-deg", this, &View::getGoalRollOffset, &View::setGoalRollOffset, false));
    archived(t.Tie("field-of-view", this, &View::getFov, &View::setFov, false));
    t.Tie("aspect-ratio-multiplier", this, &View::getAspectRatioMultiplier, &View::setAspectRatioMultiplier, false);
    archived(t.Tie("ground-level-nearplane-m", this, &View::getNearPlane, &View::setNearPlane, false));
    t.Tie("viewer-lon-deg", this, &View::getLonDeg);
    t.Tie("viewer-lat-deg", this, &View::getLatDeg);
    t.Tie("viewer-elev-ft", this, &View::getElevFt);
    static const char* const offsets[3] = {"x-offset-m", "y-offset-m", "z-offset-m"};
    static const char* const targets[3] = {"target-x-offset-m", "target-y-offset-m", "target-z-offset-m"};
    static const char* const carts[3] = {"viewer-x-m", "viewer-y-m", "viewer-z-m"};
    for (int axis = 0; axis < 3; ++axis) {
        t.Tie(offsets[axis], this, axis, &View::getOffset, &View::setOffset, false);
        t.Tie(targets[axis], this, axis, &View::getTargetOffset, &View::setTargetOffset, false);
    }
    static const char* const wxyz = "wxyz";
    for (int c = 0; c < 4; ++c) {
        const std::string s(1, wxyz[c]);
        t.Tie("debug/orientation-" + s, this, c, &View::getDebugOrientation);
        t.Tie("debug/orientation_offset-" + s, this, c, &View::getDebugOffsetOrientation);
        t.Tie("debug/frame-" + s, this, c, &View::getDebugFrame);
        t.Tie("raw-orientation", c, this, c, &View::getRawOrientation);
    }
    for (int axis = 0; axis < 3; ++axis)
        t.Tie(carts[axis], this, axis, &View::getCart);

    current->setStringValue("name", _name);
    current->setStringValue("type", _typeName);
    current->setBoolValue("internal", _internal);
    KSPropertyNode* config = current->getNode("config", true);
    config->setBoolValue("from-model", _fromModel);
    config->setDoubleValue("heading-offset-deg", _configHeadingOffset);
    config->setDoubleValue("pitch-offset-deg", _configPitchOffset);
    config->setDoubleValue("roll-offset-deg", _configRollOffset);
    config->setDoubleValue("default-field-of-view-deg", _fovConfigured);
}

void View::unbind() { _tiedProperties.Untie(); }

// ---- tied accessors ---------------------------------------------------------------------------

bool View::hold_heading() const
{
    return _atModel && _effectiveOffset.x() == 0 && _effectiveOffset.z() == 0;
}

void View::set_heading_offset(double degrees)
{
    if (!std::isfinite(degrees))
        return;
    _headingOffset = hold_heading() ? 0 : degrees;
    _dirty = true;
}

void View::setHeadingOffsetTied(double degrees)
{
    if (!std::isfinite(degrees))
        return;
    _dirty = true;
    if (hold_heading()) {
        _headingOffset = _goalHeadingOffset = 0;
        return;
    }
    _headingOffset = degrees;
    _goalHeadingOffset = normalizePeriodic360(degrees);
}

void View::setGoalHeadingOffset(double degrees)
{
    if (!std::isfinite(degrees))
        return;
    _dirty = true;
    _goalHeadingOffset = hold_heading() ? 0 : normalizePeriodic360(degrees);
}

void View::setPitchOffset(double degrees)
{
    if (!std::isfinite(degrees))
        return;
    _dirty = true;
    _pitchOffset = degrees;
    _goalPitchOffset = std::clamp(degrees, -89.999, 89.999);
}

void View::setGoalPitchOffset(double degrees)
{
    if (!std::isfinite(degrees))
        return;
    _dirty = true;
    _goalPitchOffset = std::clamp(degrees, -89.999, 89.999);
}

void View::setRollOffset(double degrees)
{
    if (!std::isfinite(degrees))
        return;
    _dirty = true;
    _rollOffset = _goalRollOffset = degrees;
}

void View::setGoalRollOffset(double degrees)
{
    if (!std::isfinite(degrees))
        return;
    _dirty = true;
    _goalRollOffset = degrees;
}

void View::setFov(double degrees)
{
    if (std::isfinite(degrees))
        _fovUser = degrees;
}

void View::setAspectRatioMultiplier(double m)
{
    if (std::isfinite(m))
        _aspectRatioMultiplier = m;
}

void View::setOffset(int axis, double m)
{
    if (!std::isfinite(m)) {
        KS_LOG(KS_VIEW, KS_ALERT, "View " << _index << ": eye offset is not a number; keeping " << _offset[axis]);
        return;
    }
    _offset[axis] = m;
    _dirty = true;
}

void View::setTargetOffset(int axis, double m)
{
    if (!std::isfinite(m)) {
        KS_LOG(KS_VIEW, KS_ALERT, "View " << _index << ": target offset is not a number; keeping "
                                           << _targetOffset[axis]);
        return;
    }
    _targetOffset[axis] = m;
    _dirty = true;
}

double View::getLonDeg() const { return _position.getLongitudeDeg(); }
double View::getLatDeg() const { return _position.getLatitudeDeg(); }
double View::getElevFt() const { return _position.getElevationM() * kMetresToFeet; }

namespace {
double component(const Quat& q, int c)
{
    switch (c) {
    case 0: return q.w();
    case 1: return q.x();
    case 2: return q.y();
    default: return q.z();
    }
}
} // namespace

double View::getDebugOrientation(int c) const { return component(_orientation * conj(kCameraToBody), c); }
double View::getDebugOffsetOrientation(int c) const { return component(_viewOffsetOrientation, c); }
double View::getDebugFrame(int c) const
{
    return component(_orientation * conj(kCameraToBody) * conj(_viewOffsetOrientation), c);
}
double View::getRawOrientation(int c) const { return component(_orientation, c); }

// ---- placement ------------------------------------------------------------------------------

const KSQuat<double>& View::eye_orientation()
{
    if (_dirty)
        recalc();
    return _orientation;
}

const KSVec3<double>& View::eye_position()
{
    if (_dirty)
        recalc();
    return _cartPosition;
}

bool View::root_present() const
{
    const std::string& root = ViewPropertyEvaluator::getStringValue(kRoot);
    return !root.empty() && root != "/";
}

KSVec3<double> View::resolve_offset(bool target, const KSVec3<double>* current) const
{
    const bool root = root_present();
    VPE::Expression* configured = target ? (root ? kRootTargetOffset : kLocalTargetOffset)
                                           : (root ? kRootEyeOffset : kLocalEyeOffset);
    Vec offset;
    for (int axis = 0; axis < 3; ++axis)
        offset[axis] = vpe(configured[axis], 0);
    if (!current)
        return offset;
    Vec local;
    for (int axis = 0; axis < 3; ++axis)
        local[axis] = vpe(kLocalEyeOffset[axis], 0);
    const Vec result = *current - local + offset;
    return finite(result) ? result : *current;
}

void View::recalc()
{
    if (_type == LOOKAT)
        place_look_at();
    else
        place_look_from();
    _dirty = false;
}

void View::place_look_from()
{
    double lon, lat, alt, heading, pitch, roll;
    if (_fromModel) {
        lon = vpe(kModelLon, 0), lat = vpe(kModelLat, 0), alt = vpe(kModelAlt, 0);
        heading = vpe(kModelHeading, 0), pitch = vpe(kModelPitch, 0), roll = vpe(kModelRoll, 0);
    } else {
        lon = vpe(kEyeLon, 0), lat = vpe(kEyeLat, 0), alt = vpe(kEyeAlt, 0);
        heading = vpe(kEyeHeading, 0), pitch = vpe(kEyePitch, 0), roll = vpe(kEyeRoll, 0);
    }
    _position = geodFromDeg(lon, lat, alt);
    _heading = heading;
    const Vec e = resolve_offset(false, &_offset);
    _fovEffective = _fovUser;
    const Quat attitude = yawPitchRollDeg(heading, pitch, roll);
    _viewOffsetOrientation = yawPitchRollDeg(-_headingOffset, _pitchOffset, _rollOffset);
    const Quat frame = localFrame(_position) * attitude;
    _cartPosition = Vec::fromGeod(_position) + (frame * kCameraToBody).rotate(e);
    _orientation = frame * _viewOffsetOrientation * kCameraToBody;
}

void View::place_look_at()
{
    if (_atModel) {
        _target = geodFromDeg(vpe(kModelLon, 0), vpe(kModelLat, 0), vpe(kModelAlt, 0));
        _targetHeading = vpe(kModelHeading, 0);
        _targetPitch = vpe(kModelPitch, 0);
        _targetRoll = vpe(kModelRoll, 0);
    }
    _heading = _targetHeading;
    _dampTarget = Vec(vpe(kEyeRoll, 0), vpe(kEyePitch, 0), vpe(kEyeHeading, 0));

    const Vec t = resolve_offset(true, nullptr);
    const Vec tBody(-t.z(), t.x(), -t.y());
    const Quat targetFrame = localFrame(_target) * yawPitchRollDeg(_targetHeading, _targetPitch, _targetRoll);
    _target = KSGeodesy::cartToGeod(Vec::fromGeod(_target) + targetFrame.rotate(tBody));

    _position = _target;
    if (VPE::getBoolValue(kEyeFixed, false))
        _position = geodFromDeg(vpe(kFixedEyeLon, _position.getLongitudeDeg()),
                                vpe(kFixedEyeLat, _position.getLatitudeDeg()),
                                vpe(kFixedEyeAlt, _position.getElevationM() * kMetresToFeet));
    _target = geodFromDeg(vpe(kTargetLon, _target.getLongitudeDeg()), vpe(kTargetLat, _target.getLatitudeDeg()),
                          vpe(kTargetAlt, _target.getElevationM() * kMetresToFeet));

    if (_lookatAgl)
        fit_target_above_ground();
    else
        _fovEffective = _fovUser;

    const Quat damped = yawPitchRollDeg(_dampOutput[2], _dampOutput[1], _dampOutput[0]);
    _viewOffsetOrientation = yawPitchRollDeg(180 - _headingOffset, _pitchOffset, _rollOffset);
    const Vec e = resolve_offset(false, &_offset);
    _effectiveOffset = e;
    const Vec eBody(-e.z(), e.x(), -e.y());
    const Quat frame = localFrame(_position) * damped;
    _cartPosition = Vec::fromGeod(_position) + (frame * _viewOffsetOrientation).rotate(eBody);
    const Vec dir = normalized(Vec::fromGeod(_target) - _cartPosition);
    const Vec up = frame.rotate(Vec(0, 0, -1));
    _orientation = quatFromTwoAxes(-dir, 2, up, 1);
}

void View::fit_target_above_ground()
{
    double ground = _lastGroundElevation;
    AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
    const KSGeod probe = KSGeod::fromRadM(_target.getLongitudeRad(), _target.getLatitudeRad(),
                                          _target.getElevationM() + 1);
    double elevation = 0;
    if (scenery && scenery->get_elevation_m(probe, elevation, nullptr)) {
        ground = _lastGroundElevation = elevation;
    } else {
        KS_LOG(KS_VIEW, KS_DEBUG, "get_elevation_m() failed. _target=" << geodText(_target) << "\n");
    }
    const double d = KSGeodesy::distanceM(_position, _target);
    if (d == 0 || !std::isfinite(d)) {
        _fovEffective = _fovUser;
        return;
    }
    double cd = root_present() ? vpe(kRootChaseDistance, -25) : vpe(kChaseDistance, -25);
    if (cd == 0)
        cd = -25;
    const double relTarget = _target.getElevationM() - _position.getElevationM();
    const double relGround = ground - _position.getElevationM() - 2;
    _groundDamper.setTarget(relGround);
    if (_groundDamper.get() > relTarget)
        _groundDamper.reset(relGround);
    const double ht = relTarget + 0.3 * std::fabs(cd);
    const double hg = ht - (_fovUser / _fovConfigured) * (ht - _groundDamper.get());
    // The picture reaches at least a degree above the eye's level: from a tower, tens of metres
    // above the field, the aircraft and the ground under it alone fill a frame without sky.
    constexpr double kHorizonMarginRad = 1.0 * 0.017453292519943295;
    const double at = std::max(std::atan(ht / d), kHorizonMarginRad), ag = std::atan(hg / d);
    _target = KSGeod::fromRadM(_target.getLongitudeRad(), _target.getLatitudeRad(),
                               _position.getElevationM() + d * std::tan((at + ag) / 2));
    _fovEffective = std::fabs(at - ag) / 3.1415 * 180;
    const double size = std::atan(0.9 * std::fabs(cd) * 0.5 / d) * 2 / 3.1415 * 180;
    const double rv = _fovEffective / vertical_fov();
    const double rh = size / horizontal_fov();
    const double ratio = std::max(rv, rh);
    if (ratio > 1)
        _fovEffective *= ratio;
    KS_LOG(KS_VIEW, KS_DEBUG,
           " fov_v_deg=" << _fovEffective << " _position=" << geodText(_position) << " _target=" << geodText(_target)
                         << " ground_altitude=" << ground << " relative_height_target_plus=" << ht
                         << " relative_height_ground=" << hg << " chase_distance_m=" << cd);
}

// ---- field of view ----------------------------------------------------------------------------

double View::aspect_ratio()
{
    if (aspectSource)
        return aspectSource();
    CameraGroup* group = CameraGroup::getDefault();
    return group ? group->getMasterAspectRatio() : 0;
}

void View::set_aspect_ratio_source(double (*source)()) { aspectSource = source; }

double View::horizontal_fov() const
{
    const double aspect = aspect_ratio();
    if (aspect < 1)
        return _fovEffective;
    return 2 * std::atan(std::tan(_fovEffective / 2 * kFovDegToRad) / (aspect * _aspectRatioMultiplier)) * kFovRadToDeg;
}

double View::vertical_fov() const
{
    const double aspect = aspect_ratio();
    if (aspect >= 1)
        return _fovEffective;
    return 2 * std::atan(std::tan(_fovEffective / 2 * kFovDegToRad) * aspect * _aspectRatioMultiplier) * kFovRadToDeg;
}

// ---- update ---------------------------------------------------------------------------------

void View::damp_eye_attitude(double dt)
{
    while (dt > 0.01) {
        for (int c = 0; c < 3; ++c) {
            const double f = _dampFactor[c];
            if (f <= 0) {
                _dampOutput[c] = _dampTarget[c];
                continue;
            }
            if (_dampOutput[c] - _dampTarget[c] > 180)
                _dampOutput[c] -= 360;
            else if (_dampOutput[c] - _dampTarget[c] < -180)
                _dampOutput[c] += 360;
            _dampOutput[c] = (1 - f) * _dampOutput[c] + f * _dampTarget[c];
        }
        dt -= 0.01;
    }
}

void View::update(double dt)
{
    recalc();
    if (_type == LOOKAT) {
        // The dampers start at rest on their targets when this view becomes the damped one
        // (a switch of views), after a step over a second, and when the aircraft is placed or
        // taken away (the flight model's start and reset). Until the aircraft is placed the
        // view follows a model not yet in place (heading 0, no height), and time stands
        // still: damped from there, the chase view would turn round to the aircraft's
        // heading for seconds after the first picture.
        const bool placed = _modelPlaced && _modelPlaced->getBoolValue();
        const bool restart = lastDampedView != this || dt > 1 || placed != _wasPlaced;
        _wasPlaced = placed;
        lastDampedView = this;
        if (restart) {
            _dampOutput = _dampTarget;
            _groundDamper.reset(_groundDamper.target);
        } else {
            damp_eye_attitude(dt);
            _groundDamper.update(dt, nullptr);
        }
    }

    const long steps = std::isfinite(dt) && dt > 0 ? long(dt * 1000) : 0;
    for (long i = 0; i < steps; ++i) {
        _dirty = true;
        if (std::fabs(_goalHeadingOffset - _headingOffset) < 1) {
            _headingOffset = hold_heading() ? 0 : _goalHeadingOffset;
            break;
        }
        const bool up = (_goalHeadingOffset > _headingOffset && _goalHeadingOffset - _headingOffset < 180)
                        || (_goalHeadingOffset <= _headingOffset && _headingOffset - _goalHeadingOffset >= 180);
        _headingOffset += up ? 0.5 : -0.5;
        if (_headingOffset > 360)
            _headingOffset -= 360;
        else if (_headingOffset < 0)
            _headingOffset += 360;
    }
    const auto stepTo = [steps, this](double& offset, double goal) {
        for (long i = 0; i < steps; ++i) {
            _dirty = true;
            if (std::fabs(goal - offset) < 1) {
                offset = goal;
                break;
            }
            offset += goal > offset ? 1.0 : -1.0;
            offset = std::clamp(offset, -90.0, 90.0);
        }
    };
    stepTo(_pitchOffset, _goalPitchOffset);
    stepTo(_rollOffset, _goalRollOffset);
    recalc();
}

void View::restore_configured()
{
    _offset = _effectiveOffset = _configOffset;
    _targetOffset = _configTargetOffset;
    _headingOffset = _configHeadingOffset;
    _pitchOffset = _configPitchOffset;
    _rollOffset = _configRollOffset;
    _fovEffective = _fovConfigured;
}

} // namespace aerovane
