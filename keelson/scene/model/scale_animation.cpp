/*
 * Turns the animation elements for scaling, flashing and billboards into transform nodes placed
 * under a parent group. Static objects at the end register a factory for each type, and
 * createAnimationGroup then builds the node, adds it to the parent and returns it as the group for
 * the objects. The scale type is pushed: expressions built at load time feed an update callback,
 * which stores a factor in its node. The other three are pulled: their nodes keep only settings
 * and work out a matrix whenever a visitor asks for one. The scaling pair share the matrix
 * helpers, the clamp and one normalising state set.
 */
#include "keelson/scene/model/scale_animation.hpp"

#include "keelson/scene/model/animation_support.hpp"
#include "keelson/scene/model/animation_value.hpp"
#include "keelson/scene/model/model_nodes.hpp"
#include "keelson/structure/expression_ops.hpp"

#include <osgDB/Output>
#include <osgDB/Registry>

#include <cfloat>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

// Stands for no upper bound on a scale axis.
constexpr double kHighest = std::numeric_limits<double>::max();
// The default minimum of the distance and flash scales. Being above zero, it keeps the scale
// invertible in computeWorldToLocalMatrix.
constexpr float kFloatEpsilon = FLT_EPSILON; // 1.1920929e-07

// s clamped to [lo, hi]; a NaN becomes lo.
double clamped(double s, double lo, double hi)
{
    // Written as a negated test because comparisons with NaN are false; s < lo would let a NaN
    // through.
    if (!(s >= lo))
        s = lo;
    // The upper bound is applied last, so it wins when the bounds cross: s 0 with lo 2 and hi 1
    // gives 1.
    if (s > hi)
        s = hi;
    return s;
}

// m becomes S m, with S the uniform scale by s about c (p goes to c + s (p - c)), written
// out: S's rows are s times the unit rows and the translation c (1 - s). Culls compute this
// for every such node and frame.
void preMultScaleAbout(osg::Matrix& m, double s, const osg::Vec3d& c)
{
    // With s = 2 and c = (1, 0, 0) the translation is (-1, 0, 0), so p = (3, 0, 0) goes to 2 * 3 -
    // 1 = 5, which is 1 + 2 * (3 - 1).
    const double t0 = c.x() * (1 - s), t1 = c.y() * (1 - s), t2 = c.z() * (1 - s);
    for (int col = 0; col < 4; ++col) {
        // Row 3 needs the old rows 0 to 2, so it must be computed before they are scaled below.
        m(3, col) += t0 * m(0, col) + t1 * m(1, col) + t2 * m(2, col);
        m(0, col) *= s;
        m(1, col) *= s;
        m(2, col) *= s;
    }
}

// m becomes m S.
void postMultScaleAbout(osg::Matrix& m, double s, const osg::Vec3d& c)
{
    // Called with 1 / s this undoes preMultScaleAbout with s. Column 3 is left alone, since S has
    // (0, 0, 0, 1) there; in an affine m it is 0 in rows 0 to 2, so the translation reaches row 3
    // only.
    const double t[3] = {c.x() * (1 - s), c.y() * (1 - s), c.z() * (1 - s)};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col)
            m(row, col) = m(row, col) * s + m(row, 3) * t[col];
}

osg::Vec3d toOsg(const KSVec3<double>& v) { return {v.x(), v.y(), v.z()}; }

// The node-visiting rule of scene-graph nodes, for the transforms whose class names are not
// plain identifiers.
template <typename Node>
void acceptNode(Node& node, osg::NodeVisitor& nv)
{
    // A node masked out for this visitor is skipped with all that is below it.
    if (nv.validNodeMask(node)) {
        // The node must be on the path before apply, because visitors build matrices from the node
        // path, and the pop must match the push or later siblings would get a wrong path.
        nv.pushOntoNodePath(&node);
        nv.apply(static_cast<osg::Transform&>(node));
        nv.popFromNodePath();
    }
}

// Returns a new expression without an owner; the caller must put it in a shared pointer at once.
// Without a property name or a model root the value is a constant 0, so a scale axis with x-offset
// 1.5 rests at 1.5, subject to its bounds.
KSExpression<double>* drivingValue(const KSAnimation& animation)
{
    const std::string property = animation.configNode()->getStringValue("property", "");
    if (!property.empty() && animation.modelRoot())
        return new KSPropertyExpression<double>(animation.modelRoot()->getNode(property, true));
    return new KSConstExpression<double>(0.0);
}

} // namespace

// Created on first use under the lock, so that loads on several threads end up with the same
// object. The static reference keeps it alive after the nodes using it are gone. As it is shared
// and marked STATIC, callers must not change it for one node.
osg::StateSet* getNormalizeStateSet()
{
    static std::mutex mutex;
    static osg::ref_ptr<osg::StateSet> stateSet;
    std::lock_guard<std::mutex> lock(mutex);
    if (!stateSet) {
        stateSet = new osg::StateSet;
        // A scaled model matrix also changes the length of the normals; without this mode the
        // lighting would vary with the scale.
        stateSet->setMode(GL_NORMALIZE, osg::StateAttribute::ON);
        stateSet->setDataVariance(osg::Object::STATIC);
    }
    return stateSet.get();
}

// ---- Scale ----------------------------------------------------------------------------------

KSScaleAnimation::UpdateCallback::UpdateCallback(KSCondition* condition, KSExpression<double>* x,
                                                 KSExpression<double>* y, KSExpression<double>* z)
    : _condition(condition), _x(x), _y(y), _z(z)
{
    setName("KSScaleAnimation::UpdateCallback");
}

// Works only on a KSScaleTransform, as the cast is unchecked; createAnimationGroup installs it on
// nothing else.
void KSScaleAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (ksConditionHolds(_condition.get())) {
        // All three axes are read before any is used, so one NaN or infinite axis holds back the
        // whole triple and the node never gets a mix of old and new factors.
        const KSVec3<double> scale(_x->getValue(), _y->getValue(), _z->getValue());
        if (std::isfinite(scale.x()) && std::isfinite(scale.y()) && std::isfinite(scale.z()))
            static_cast<KSScaleTransform*>(node)->setScaleFactor(scale);
    }
    // Outside the condition on purpose: the nodes below need their own updates even while this
    // scale is held.
    traverse(node, nv);
}

// Builds one expression per axis over a shared driving value: value times factor, plus offset,
// clipped. With the property at 5, x-factor 0.5, x-offset 1 and x-max 3, x is 5 * 0.5 + 1 = 3.5,
// clipped to 3.
KSScaleAnimation::KSScaleAnimation(KSModelLoadContext& context) : KSAnimation(context)
{
    const KSPropertyNode& config = *configNode();
    const std::string& path = context.path;
    _condition = conditionFromConfig();
    const double offset = ksReadFiniteDouble(config, "offset", 0, path);
    const double factor = ksReadFiniteDouble(config, "factor", 1, path);
    KSSharedPtr<KSExpression<double>> value = drivingValue(*this);

    const char* axes[] = {"x", "y", "z"};
    KSSharedPtr<KSExpression<double>>* targets[] = {&_x, &_y, &_z};
    // A table maps the value straight to the scale. The axes then share one expression, so the
    // scale is uniform and the per-axis factors, offsets and bounds take no part in the updates.
    if (KSSharedPtr<KSInterpTable> interpolation = ksReadInterpolation(config, path)) {
        KSSharedPtr<KSExpression<double>> table =
            new KSInterpTableExpression<double>(value.get(), interpolation.get());
        // simplify() may hand back another expression, so its result must be used in place of the
        // original.
        table = table->simplify();
        _x = _y = _z = table;
    } else {
        const bool personality = config.getBoolValue("use-personality", false);
        for (int i = 0; i < 3; ++i) {
            const std::string a = axes[i];
            KSExpression<double>* e = nullptr;
            if (personality) {
                e = new KSPersonalityScaleOffsetExpression(value.get(), &config, (a + "-factor").c_str(),
                                                           (a + "-offset").c_str(), factor, offset);
            } else {
                e = value.get();
                const double f = ksReadFiniteDouble(config, a + "-factor", 1, path);
                // A factor of 1 or an offset of 0 adds no step, which keeps the expression
                // evaluated at each update short.
                if (f != 1)
                    e = new KSScaleExpression<double>(e, f);
                const double o = ksReadFiniteDouble(config, a + "-offset", 0, path);
                if (o != 0)
                    e = new KSBiasExpression(e, o);
            }
            // The default lower bound of 0 stops a negative value from mirroring the objects; a
            // negative x-min allows it.
            const double lo = ksReadFiniteDouble(config, a + "-min", 0, path);
            const double hi = config.getDoubleValue(a + "-max", kHighest);
            // A NaN upper bound counts as none. An infinite one is kept as it is, which bounds
            // nothing either.
            e = new KSClipExpression<double>(e, lo, std::isnan(hi) ? kHighest : hi);
            // Gives the new chain an owner while simplify() runs and until the target holds the
            // result.
            KSSharedPtr<KSExpression<double>> held = e;
            *targets[i] = held->simplify();
        }
    }
    // The scale shown until the first update that sets a factor, and for as long as the condition
    // has not held. An x-starting-scale of 2 with x-factor 3 and x-offset 1 starts at 2 * 3 + 1 =
    // 7.
    double start[3];
    for (int i = 0; i < 3; ++i) {
        const std::string a = axes[i];
        start[i] = ksReadFiniteDouble(config, a + "-starting-scale", 1, path) *
                       ksReadFiniteDouble(config, a + "-factor", factor, path) +
                   ksReadFiniteDouble(config, a + "-offset", offset, path);
    }
    _startingScale = KSVec3<double>(start[0], start[1], start[2]);
    _center = KSVec3<double>(ksReadFiniteDouble(config, "center/x-m", 0, path),
                             ksReadFiniteDouble(config, "center/y-m", 0, path),
                             ksReadFiniteDouble(config, "center/z-m", 0, path));
}

osg::Group* KSScaleAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<KSScaleTransform> transform = new KSScaleTransform;
    transform->setName("scale animation");
    transform->setCenter(_center);
    transform->setScaleFactor(_startingScale);
    // The callback holds its own references to the condition and the expressions, so it does not
    // need this animation object to stay alive.
    transform->setUpdateCallback(new UpdateCallback(_condition.get(), _x.get(), _y.get(), _z.get()));
    // The parent's reference keeps the node alive once the local one ends, which is what makes the
    // returned raw pointer valid.
    parent.addChild(transform.get());
    return transform.get();
}

// ---- Distance scale -------------------------------------------------------------------------

KSDistScaleAnimation::Transform::Transform() = default;

// A copy shares the interpolation table with the original; the other settings are copied by value.
KSDistScaleAnimation::Transform::Transform(const Transform& other, const osg::CopyOp& op)
    : osg::Transform(other, op), _table(other._table), _center(other._center), _minScale(other._minScale),
      _maxScale(other._maxScale), _factor(other._factor), _offset(other._offset)
{
}

KSDistScaleAnimation::Transform::Transform(const KSPropertyNode& config, const std::string& path)
{
    setName(config.getStringValue("name", "dist scale animation"));
    setReferenceFrame(RELATIVE_RF);
    // This is the state set common to all these nodes, so state meant for one node must not be
    // written into it.
    setStateSet(getNormalizeStateSet());
    _factor = ksReadFiniteFloat(config, "factor", 1, path);
    _offset = ksReadFiniteFloat(config, "offset", 0, path);
    _minScale = ksReadFiniteFloat(config, "min", kFloatEpsilon, path);
    _maxScale = ksReadFiniteFloat(config, "max", FLT_MAX, path);
    _table = ksReadInterpolation(config, path);
    _center = KSVec3<double>(ksReadFiniteFloat(config, "center/x-m", 0, path),
                             ksReadFiniteFloat(config, "center/y-m", 0, path),
                             ksReadFiniteFloat(config, "center/z-m", 0, path));
}

void KSDistScaleAnimation::Transform::accept(osg::NodeVisitor& nv) { acceptNode(*this, nv); }

// The eye point is in the coordinates the node itself is placed in, the same as the centre,
// because a cull asks for the matrix before pushing it. With factor 0.01 and offset 0, an eye 250
// away gives 2.5, or 2 if the maximum is 2. A table replaces factor and offset, but its result is
// still clamped.
double KSDistScaleAnimation::Transform::computeScaleFactor(osg::NodeVisitor* nv) const
{
    // osg::Transform computes its bound with a null visitor, so this case does occur; the bound is
    // then taken at scale 1.
    if (!nv)
        return 1;
    const osg::Vec3d eye(nv->getEyePoint());
    const double distance = (eye - toOsg(_center)).length();
    const double raw = _table ? _table->interpolate(distance) : distance * _factor + _offset;
    return clamped(raw, _minScale, _maxScale);
}

bool KSDistScaleAnimation::Transform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    preMultScaleAbout(matrix, computeScaleFactor(nv), toOsg(_center));
    return true;
}

bool KSDistScaleAnimation::Transform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    const double s = computeScaleFactor(nv);
    // Refuses zero and subnormal scales, whose reciprocal could overflow. The matrix is then
    // untouched and false tells the caller that there is no inverse.
    if (std::fabs(s) <= std::numeric_limits<double>::min())
        return false;
    postMultScaleAbout(matrix, 1 / s, toOsg(_center));
    return true;
}

osg::Group* KSDistScaleAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<Transform> transform = new Transform(*configNode(), _context.path);
    parent.addChild(transform.get());
    return transform.get();
}

// ---- Flash ----------------------------------------------------------------------------------

KSFlashAnimation::Transform::Transform() = default;

KSFlashAnimation::Transform::Transform(const Transform& other, const osg::CopyOp& op)
    : osg::Transform(other, op), _center(other._center), _axis(other._axis), _power(other._power),
      _factor(other._factor), _offset(other._offset), _minScale(other._minScale), _maxScale(other._maxScale),
      _twoSides(other._twoSides)
{
}

KSFlashAnimation::Transform::Transform(const KSPropertyNode& config, const std::string& path)
{
    setName(config.getStringValue("name", "flash animation"));
    setReferenceFrame(RELATIVE_RF);
    setStateSet(getNormalizeStateSet());
    // Each component has its own default, so z stays 1 unless it is given: x = 1 alone yields (1,
    // 0, 1), normalised to about (0.707, 0, 0.707).
    _axis = osg::Vec3(ksReadFiniteFloat(config, "axis/x", 0, path), ksReadFiniteFloat(config, "axis/y", 0, path),
                      ksReadFiniteFloat(config, "axis/z", 1, path));
    // A unit axis makes the dot product in computeScaleFactor a cosine. A zero axis makes it 0 for
    // every eye position, hence the constant minimum.
    if (_axis.length() > 0)
        _axis.normalize();
    else
        KS_LOG(KS_IO, KS_DEV_ALERT, "A flash animation with a zero axis stays at its minimum in file: " << path);
    _center = osg::Vec3(ksReadFiniteFloat(config, "center/x-m", 0, path),
                        ksReadFiniteFloat(config, "center/y-m", 0, path),
                        ksReadFiniteFloat(config, "center/z-m", 0, path));
    _offset = ksReadFiniteFloat(config, "offset", 0, path);
    _factor = ksReadFiniteFloat(config, "factor", 1, path);
    _power = ksReadFiniteFloat(config, "power", 1, path);
    _twoSides = config.getBoolValue("two-sides", false);
    _minScale = ksReadFiniteFloat(config, "min", kFloatEpsilon, path);
    _maxScale = ksReadFiniteFloat(config, "max", 1, path);
}

void KSFlashAnimation::Transform::accept(osg::NodeVisitor& nv) { acceptNode(*this, nv); }

double KSFlashAnimation::Transform::computeScaleFactor(osg::NodeVisitor* nv) const
{
    if (!nv)
        return 1;
    osg::Vec3 v = nv->getEyePoint() - _center;
    // With the eye exactly at the centre v stays zero, so c is 0 and the result is the clamped 0.
    if (v.length() > 0)
        v.normalize();
    double c = static_cast<double>(v * _axis);
    if (_twoSides && c < 0)
        c = -c;
    // The test keeps negative bases out of pow, which returns NaN for them with a fractional
    // power. The offset is not added in the other case.
    const double raw = c > 0 ? std::pow(c, _power) * _factor + _offset : 0.0;
    return clamped(raw, _minScale, _maxScale);
}

bool KSFlashAnimation::Transform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    preMultScaleAbout(matrix, computeScaleFactor(nv), osg::Vec3d(_center));
    return true;
}

bool KSFlashAnimation::Transform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    const double s = computeScaleFactor(nv);
    if (std::fabs(s) <= std::numeric_limits<double>::min())
        return false;
    postMultScaleAbout(matrix, 1 / s, osg::Vec3d(_center));
    return true;
}

// The bound is cached and serves every view, so it cannot follow the eye and uses the largest
// scale instead. It starts from the group's bound, not the transform's, and keeps the sphere's
// centre: radius 2 with max 3 becomes 6.
osg::BoundingSphere KSFlashAnimation::Transform::computeBound() const
{
    osg::BoundingSphere sphere = osg::Group::computeBound();
    sphere.radius() *= static_cast<float>(_maxScale);
    return sphere;
}

osg::Group* KSFlashAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<Transform> transform = new Transform(*configNode(), _context.path);
    parent.addChild(transform.get());
    return transform.get();
}

// ---- Billboard ------------------------------------------------------------------------------

KSBillboardAnimation::Transform::Transform(const Transform& other, const osg::CopyOp& op)
    : osg::Transform(other, op), _spherical(other._spherical)
{
}

// No normalising state set is needed here, as the matrix rows are made unit length.
KSBillboardAnimation::Transform::Transform(const KSPropertyNode& config)
{
    setName(config.getStringValue("name", "billboard animation"));
    setReferenceFrame(RELATIVE_RF);
    _spherical = config.getBoolValue("spherical", true);
}

void KSBillboardAnimation::Transform::accept(osg::NodeVisitor& nv) { acceptNode(*this, nv); }

// Overwrites the upper 3x3 part and keeps row 3, so the origin stays in place while rotation and
// scale from above are dropped. The rows mean directions on the screen only when the matrix leads
// to eye space, as in a cull.
bool KSBillboardAnimation::Transform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    osg::Vec3 rows[3];
    if (_spherical) {
        // In eye space local x points right, local y away from the viewer and local z up.
        rows[0] = osg::Vec3(1, 0, 0);
        rows[1] = osg::Vec3(0, 0, -1);
        rows[2] = osg::Vec3(0, 1, 0);
    } else {
        // Keeps the local z axis as it appears in eye space and turns the other two about it; it
        // must be read before the loop below overwrites it. For z = (0, 1, 0), x is (1, 0, 0) and
        // y is (0, 0, -1), the same rows as in the spherical case.
        const osg::Vec3 z(matrix(2, 0), matrix(2, 1), matrix(2, 2));
        const osg::Vec3 x = osg::Vec3(0, 0, -1) ^ z;
        const osg::Vec3 y = z ^ x;
        rows[0] = x;
        rows[1] = y;
        rows[2] = z;
        for (osg::Vec3& r : rows)
            if (r.length() > 0)
                r.normalize();
    }
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            matrix(row, col) = rows[row][col];
    return true;
}

osg::Group* KSBillboardAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<Transform> transform = new Transform(*configNode());
    parent.addChild(transform.get());
    return transform.get();
}

// ---- .osg text and registration ---------------------------------------------------------------

namespace {

bool writeDistScale(const osg::Object& object, osgDB::Output& fw)
{
    const auto& t = static_cast<const KSDistScaleAnimation::Transform&>(object);
    const KSVec3<double>& c = t.getCenter();
    // The centre is held in doubles and gets 15 digits. The earlier precision is put back because
    // the same stream goes on to write the rest of the scene.
    const std::streamsize previous = fw.precision(15);
    fw.indent() << "center [ " << c.x() << ", " << c.y() << ", " << c.z() << " ]" << std::endl;
    fw.precision(previous);
    fw.indent() << "min_v " << t.getMinScale() << std::endl;
    fw.indent() << "max_v " << t.getMaxScale() << std::endl;
    fw.indent() << "factor " << t.getFactor() << std::endl;
    fw.indent() << "offset " << t.getOffset() << std::endl;
    return true;
}

bool writeFlash(const osg::Object& object, osgDB::Output& fw)
{
    const auto& t = static_cast<const KSFlashAnimation::Transform&>(object);
    fw.indent() << "center " << t.getCenter()[0] << " " << t.getCenter()[1] << " " << t.getCenter()[2] << " "
                << std::endl;
    fw.indent() << "axis " << t.getAxis()[0] << " " << t.getAxis()[1] << " " << t.getAxis()[2] << " " << std::endl;
    fw.indent() << "power " << t.getPower() << " " << std::endl;
    fw.indent() << "min_v " << t.getMinScale() << std::endl;
    fw.indent() << "max_v " << t.getMaxScale() << std::endl;
    fw.indent() << "factor " << t.getFactor() << std::endl;
    fw.indent() << "offset " << t.getOffset() << std::endl;
    fw.indent() << "twosides " << (t.getTwoSides() ? "true" : "false") << std::endl;
    return true;
}

// Writes a bare true or false with no keyword before it, unlike the other two writers.
bool writeBillboard(const osg::Object& object, osgDB::Output& fw)
{
    const auto& t = static_cast<const KSBillboardAnimation::Transform&>(object);
    fw.indent() << (t.getSpherical() ? "true" : "false") << std::endl;
    return true;
}

// The class name given here must equal the node's className(), by which the writer finds the
// wrapper. The longer string lists the wrappers run in turn, so the fields of the base classes are
// written too. The null argument is the read function.
osgDB::RegisterDotOsgWrapperProxy distScaleProxy(new KSDistScaleAnimation::Transform,
                                                 "KSDistScaleAnimation::Transform",
                                                 "Object Node Transform KSDistScaleAnimation::Transform Group",
                                                 nullptr, &writeDistScale);
osgDB::RegisterDotOsgWrapperProxy flashProxy(new KSFlashAnimation::Transform, "KSFlashAnimation::Transform",
                                             "Object Node Transform KSFlashAnimation::Transform Group", nullptr,
                                             &writeFlash);
osgDB::RegisterDotOsgWrapperProxy billboardProxy(new KSBillboardAnimation::Transform,
                                                 "KSBillboardAnimation::Transform",
                                                 "Object Node Transform KSBillboardAnimation::Transform Group",
                                                 nullptr, &writeBillboard);

// Runs while static objects are initialised, so the types are known before any model is loaded.
// The order relative to globals in other source files is not fixed, so nothing here may depend on
// them. A new animation type in this file needs its own line, with the name used in the element's
// type.
struct Registration {
    Registration()
    {
        KSAnimation::registerType("scale", [](KSModelLoadContext& c) { return new KSScaleAnimation(c); });
        KSAnimation::registerType("dist-scale", [](KSModelLoadContext& c) { return new KSDistScaleAnimation(c); });
        KSAnimation::registerType("flash", [](KSModelLoadContext& c) { return new KSFlashAnimation(c); });
        KSAnimation::registerType("billboard", [](KSModelLoadContext& c) { return new KSBillboardAnimation(c); });
    }
} theRegistration;

} // namespace

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void ks_link_scale_animation() {}
