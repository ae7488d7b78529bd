/*
 * Position and angle setters only store numbers and mark whether the forms handed in by a caller
 * (earth-centred point, horizon, attitude) still belong to them; update() takes each such form or
 * works it out, then writes the transform. Visibility, velocities and reference time skip that
 * step and reach the scene nodes at once. The switch and the transform are made together and
 * dropped together by clear(), so later calls that write to them test for null first.
 */
#include "keelson/scene/model/placement.hpp"

#include "keelson/scene/model/scene_user_data.hpp"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kDegToRad = M_PI / 180.0;

// Heading, pitch and roll (radians) of a rotation made by fromYawPitchRoll.
void eulerRad(const KSQuat<double>& q, double& heading, double& pitch, double& roll)
{
    const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
    roll = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y));
    // Rounding can push this sine just past 1 near a pitch of 90 degrees, where asin would give
    // NaN.
    const double s = std::clamp(2 * (w * y - z * x), -1.0, 1.0);
    pitch = std::asin(s);
    heading = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));
}
} // namespace

KSModelPlacement::KSModelPlacement() : _selector(new osg::Switch), _transform(new osg::PositionAttitudeTransform)
{
    _selector->addChild(_transform.get());
}

KSModelPlacement::~KSModelPlacement() = default;

void KSModelPlacement::init(osg::Node* model)
{
    if (!_transform)
        return;
    _transform->removeChildren(0, _transform->getNumChildren());
    if (model)
        _transform->addChild(model);
    // Child 0 is the transform added in the constructor, so a placement hidden earlier shows its
    // new model.
    _selector->setValue(0, true);
}

void KSModelPlacement::add(osg::Node* model)
{
    if (model && _transform)
        _transform->addChild(model);
}

void KSModelPlacement::update()
{
    if (!_transform)
        return;
    const KSVec3<double> cart = _hasCart ? _cart : KSVec3<double>::fromGeod(_position);
    _transform->setPosition(osg::Vec3d(cart[0], cart[1], cart[2]));
    _transform->dirtyBound();

    const KSQuat<double> horizon =
        _hasHorizon ? _horizon : KSQuat<double>::fromLonLat(_position.getLongitudeRad(), _position.getLatitudeRad());
    const KSQuat<double> attitude =
        _hasAttitude ? _attitude
                     : KSQuat<double>::fromYawPitchRoll(_heading * kDegToRad, _pitch * kDegToRad, _roll * kDegToRad);
    const KSQuat<double> flip(0, 1, 0, 0);
    // The order matters, as quaternion products do not commute: the horizon frame at the position,
    // the model's attitude within it, then a fixed half turn.
    const KSQuat<double> q = horizon * attitude * flip;
    _transform->setAttitude(osg::Quat(q.x(), q.y(), q.z(), q.w()));
    _transform->dirtyBound();
}

osg::Node* KSModelPlacement::getSceneGraph() { return _selector.get(); }

namespace {
// The switch's first value as osg::Switch::getValue(0) gives it, read in place: placements
// ask every frame.
bool shown(const osg::Switch& selector)
{
    const osg::Switch::ValueList& values = selector.getValueList();
    return !values.empty() && values[0];
}
} // namespace

bool KSModelPlacement::getVisible() const { return _selector && shown(*_selector); }

void KSModelPlacement::setVisible(bool visible)
{
    // Switching dirties the bounds above; placements set their visibility every frame.
    if (_selector && shown(*_selector) != visible)
        _selector->setValue(0, visible);
}

void KSModelPlacement::setOrientation(double roll, double pitch, double heading)
{
    _roll = roll;
    _pitch = pitch;
    _heading = heading;
    _hasAttitude = false;
}

void KSModelPlacement::setOrientation(double roll, double pitch, double heading, const KSQuat<double>& attitude)
{
    // This call clears _hasAttitude, so the flag may be set only after it.
    setOrientation(roll, pitch, heading);
    _attitude = attitude;
    _hasAttitude = true;
}

void KSModelPlacement::setOrientation(const KSQuat<double>& orientation)
{
    double heading = 0, pitch = 0, roll = 0;
    eulerRad(orientation, heading, pitch, roll);
    // The rotation itself is not kept: update() builds it again from these angles. Heading comes
    // from atan2, so 270 degrees is stored as -90.
    _heading = heading / kDegToRad;
    _pitch = pitch / kDegToRad;
    _roll = roll / kDegToRad;
    _hasAttitude = false;
}

void KSModelPlacement::setBodyLinearVelocity(const KSVec3<double>& velocity)
{
    if (!_transform)
        return;
    // Negating x and z is what a half turn about y does to a vector: (1, 2, 3) is stored as (-1,
    // 2, -3).
    KSSceneUserData::getOrCreateSceneUserData(_transform.get())->getOrCreateVelocity()->linear =
        KSVec3<double>(-velocity[0], velocity[1], -velocity[2]);
}

void KSModelPlacement::setBodyAngularVelocity(const KSVec3<double>& velocity)
{
    if (!_transform)
        return;
    KSSceneUserData::getOrCreateSceneUserData(_transform.get())->getOrCreateVelocity()->angular =
        KSVec3<double>(-velocity[0], velocity[1], -velocity[2]);
}

void KSModelPlacement::setReferenceTime(double time)
{
    if (_transform)
        KSSceneUserData::getOrCreateSceneUserData(_transform.get())->getOrCreateVelocity()->referenceTime = time;
}

void KSModelPlacement::clear()
{
    // Only the references held here go; a parent still holding the branch keeps it alive. init()
    // does not build a new one afterwards.
    _selector = nullptr;
    _transform = nullptr;
}
