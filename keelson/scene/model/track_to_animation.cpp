// The "locked-track" animation: its objects turn about a lock axis so that they keep
// pointing at another object of the model (the target). With a slave object it solves a
// two-segment arm: the objects form the root segment turning about the centre, the slave
// the tip segment turning about the slave joint so that its end reaches the target point,
// and with two degrees of freedom the slave also tilts out of the rotation plane.
//
//   <animation> <type>locked-track</type> <object-name>gear-strut</object-name>
//     <target-name>gear-link</target-name> <center><z-m>0.4</z-m></center>
//     <lock-axis><y>1</y></lock-axis> <track-axis><z>-1</z></track-axis> </animation>
//
// The rotation is worked out every frame from the scene graph's current transforms; under a
// false condition the objects take "disabled-rotation-deg" (and the slave
// "slave-disabled-rotation-deg"). Degenerate arms (a target on the pivot, a zero segment)
// turn by what can be computed and never give a matrix that is not a number.

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/transforms.hpp"

#include <osg/MatrixTransform>

#include <algorithm>
#include <cmath>

namespace {

using Vec = KSVec3<double>;

constexpr double kPi = 3.14159265358979323846;

/// The angle between sides a and b of a triangle whose third side is c; 0 for a side of
/// zero length.
double triangleAngle(double a, double b, double c)
{
    const double denominator = 2 * a * b;
    if (!(denominator > 0))
        return 0;
    const double q = (a * a + b * b - c * c) / denominator;
    if (q <= -1)
        return kPi;
    if (q >= 1)
        return 0;
    return std::acos(q);
}

/// arcsin of a ratio clamped to [-1, 1]; 0 for a zero or undefined denominator.
double safeAsin(double numerator, double denominator)
{
    if (!(std::fabs(denominator) > 0))
        return 0;
    return std::asin(std::clamp(numerator / denominator, -1.0, 1.0));
}

Vec normalisedOrZero(const Vec& v)
{
    const double length = v.length();
    return length > 0 ? v / length : Vec(0, 0, 0);
}

Vec toVec(const osg::Vec3d& v) { return {v.x(), v.y(), v.z()}; }
osg::Vec3d toOsg(const Vec& v) { return {v[0], v[1], v[2]}; }

class TrackToCallback : public osg::NodeCallback
{
public:
    TrackToCallback(osg::Node* target, const KSAnimation& animation, osg::MatrixTransform* slave, const std::string& prefix)
        : _target(target), _slave(slave)
    {
        setName("KSTrackToAnimation::UpdateCallback");
        const KSPropertyNode* config = animation.configNode();
        _slaveDof = slave ? config->getIntValue("slave-dof", 1) : 0;
        _condition = animation.conditionFromConfig();
        _disabled = animation.readOptionalExpression("disabled-rotation-deg");
        _slaveDisabled = animation.readOptionalExpression("slave-disabled-rotation-deg");
        const Vec zero(0, 0, 0);
        _C = animation.readVector("center", "-m", zero);
        _S = animation.readVector("slave-center", "-m", zero);
        _T = animation.readVector("target-center", "-m", zero);
        _L = animation.readVector("lock-axis", "", zero);
        Vec K = animation.readVector("track-axis", "", zero);

        const double lockLength = _L.length();
        if (lockLength > 0) {
            _L = _L / lockLength;
        } else {
            KS_LOG(KS_IO, KS_DEV_WARN, prefix << "invalid lock-axis");
            _L = Vec(0, 1, 0);
        }
        if (_S != zero) {
            _r = (_S - _C).length();
            _s = (_T - _S).length();
            const double d = (_T - _C).length();
            _rootAngle = triangleAngle(_r, d, _s);
            _slaveBaseAngle = triangleAngle(_r, _s, d) - kPi;
            K = _T - _C;
        }
        for (;;) {
            const double k = K.dot(_L);
            if (k != 0) {
                if (_slaveDof < 2)
                    KS_LOG(KS_IO, KS_DEV_WARN, prefix << "track-axis not perpendicular to lock-axis");
                K = K - _L * k;
            }
            const double length = K.length();
            if (length > 1e-12) {
                K = K / length;
                break;
            }
            KS_LOG(KS_IO, KS_DEV_WARN, prefix << "invalid track-axis");
            K = std::fabs(_L.x()) < 0.1 ? Vec(1, 0, 0) : Vec(0, 1, 0);
        }
        _K = K;
        _U = _L.cross(_K);
        _R = normalisedOrZero((_T - _S).cross(_L));
        _tiltBaseAngle = safeAsin((_T - _C).dot(_L), _s);
    }

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        auto* transform = static_cast<KSRotateTransform*>(node);
        if (_target.valid())
            resolvePaths(*transform);

        double b = 0, a = 0, t = 0;
        if (!_condition || _condition->test()) {
            const osg::Matrixd toOwn =
                osg::computeLocalToWorld(_targetPath, true) * osg::computeWorldToLocal(_ownPath, true);
            const Vec P = toVec(toOsg(_T) * toOwn);
            const Vec D = P - _C;
            const double l = D.dot(_L);
            const Vec Dp = D - _L * l;
            b = std::atan2(Dp.dot(_U), Dp.dot(_K)) - _rootAngle;
            a = -_slaveBaseAngle;
            if (_r > 0) {
                const double q = Dp.length();
                double B = -1;
                if (_s + _r > q) {
                    b += triangleAngle(_r, q, _s);
                    if (_slave)
                        a += triangleAngle(_r, _s, q) - kPi;
                    if (_slaveDof >= 2)
                        B = _s;
                } else if (_slaveDof >= 2) {
                    B = (P - (_C + normalisedOrZero(P - _C) * _r)).length();
                }
                if (B > 0)
                    t = safeAsin(l, B) - _tiltBaseAngle;
            }
        } else {
            b = _disabled ? _disabled->getValue() * kPi / 180 : 0;
            a = _slaveDisabled ? _slaveDisabled->getValue() * kPi / 180 : 0;
        }
        if (!std::isfinite(b))
            b = 0;
        transform->setAngleRad(b);
        transform->dirtyBound();
        if (_slave) {
            osg::Matrixd m = ksRotationAboutAxis(std::isfinite(a) ? a : 0, _S, _L);
            if (t != 0 && std::isfinite(t))
                m.preMult(ksRotationAboutAxis(t, _S, _R));
            _slave->setMatrix(m);
        }
        traverse(node, nv);
    }

private:
    void resolvePaths(KSRotateTransform& transform)
    {
        osg::NodePath own;
        if (transform.getNumParents() > 0) {
            const osg::NodePathList paths = transform.getParent(0)->getParentalNodePaths();
            if (!paths.empty())
                own = paths.front();
        }
        osg::NodePath target;
        const osg::NodePathList targetPaths = _target->getParentalNodePaths();
        if (!targetPaths.empty())
            target = targetPaths.front();
        std::size_t common = 0;
        while (common < own.size() && common < target.size() && own[common] == target[common])
            ++common;
        _ownPath.assign(own.begin() + long(common), own.end());
        _targetPath.assign(target.begin() + long(common), target.end());
        _target = nullptr;
        transform.setCenter(_C);
        transform.setAxis(_L);
    }

    osg::observer_ptr<osg::Node> _target;
    osg::MatrixTransform* _slave;  // held by the model, which holds this callback
    osg::NodePath _ownPath, _targetPath;
    Vec _C, _S, _T, _L, _K, _U, _R;
    double _r = 0, _s = 0;
    double _rootAngle = 0, _slaveBaseAngle = 0, _tiltBaseAngle = 0;
    int _slaveDof = 0;
    KSSharedPtr<KSCondition> _condition;
    KSSharedPtr<KSExpression<double>> _disabled, _slaveDisabled;
};

class KSTrackToAnimation : public KSAnimation
{
public:
    explicit KSTrackToAnimation(KSModelLoadContext& context) : KSAnimation(context)
    {
        _prefix = "KSTrackToAnimation(" + std::string(configNode()->getStringValue("object-name", "")) + "): ";
        const std::string targetName = configNode()->getStringValue("target-name", "");
        if (!targetName.empty()) {
            FindGroupVisitor find(targetName);
            context.modelNode->accept(find);
            _target = find.getGroup();
        }
        if (!_target)
            KS_LOG(KS_IO, KS_DEV_ALERT, _prefix << "target not found: '" << targetName << "'");
        const std::string slaveName = configNode()->getStringValue("slave-name", "");
        if (!slaveName.empty()) {
            FindGroupVisitor find(slaveName);
            context.modelNode->accept(find);
            _slave = find.getGroup();
        }
    }

    // The slave object gets a transform of its own wherever it is.
    bool reshapesModel() const override { return true; }

    osg::Group* createAnimationGroup(osg::Group& parent) override
    {
        if (!_target)
            return nullptr;
        osg::ref_ptr<osg::MatrixTransform> slaveTransform;
        if (_slave && _slave->getNumParents() > 0) {
            slaveTransform = new osg::MatrixTransform;
            slaveTransform->setName("locked-track slave animation");
            osg::ref_ptr<osg::Group> slaveParent = _slave->getParent(0);
            slaveTransform->addChild(_slave.get());
            slaveParent->removeChild(_slave.get());
            slaveParent->addChild(slaveTransform.get());
            _slave = nullptr;  // moved once, whatever the number of groups
        }
        osg::ref_ptr<KSRotateTransform> transform = new KSRotateTransform;
        transform->setName("locked-track animation");
        transform->setUpdateCallback(new TrackToCallback(_target.get(), *this, slaveTransform.get(), _prefix));
        parent.addChild(transform.get());
        return transform.get();
    }

private:
    std::string _prefix;
    osg::ref_ptr<osg::Group> _target;
    osg::ref_ptr<osg::Group> _slave;
};

struct Registration {
    Registration()
    {
        KSAnimation::registerType("locked-track", [](KSModelLoadContext& c) { return new KSTrackToAnimation(c); });
    }
} theRegistration;

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_track_to_animation() {}
