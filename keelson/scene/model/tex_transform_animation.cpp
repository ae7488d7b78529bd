/*
 * Builds a texture matrix from a list of steps, each a movement with a current value, and rebuilds
 * it as the values change. createAnimationGroup reads the configuration once: appendStep pairs a
 * step with the expression that feeds it and hands both to the update callback, which sits on the
 * TexMat of the new group. At each update the callback refreshes the values while the condition
 * holds, then multiplies the steps into one matrix. The trapezoid step gets its matrix from
 * ksQuadToSquare and drops out of the product when that finds no map.
 */
#include "keelson/scene/model/tex_transform_animation.hpp"

#include "keelson/scene/model/animation_support.hpp"
#include "keelson/scene/model/animation_value.hpp"
#include "keelson/scene/model/transforms.hpp"
#include "keelson/structure/expression_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The negated maximum, as numeric_limits<double>::min() is the smallest positive normal number.
// These two fill in for a limit that is not given: with only a max of 5, the clip runs from
// kLowest to 5.
constexpr double kLowest = -std::numeric_limits<double>::max();
constexpr double kHighest = std::numeric_limits<double>::max();
constexpr double kPi = 3.141592653589793;

using Matrix3 = std::array<std::array<double, 3>, 3>;

// The map of the unit square onto the quadrilateral: (0, 0), (1, 0), (0, 1), (1, 1) go to
// q[0], q[1], q[2], q[3]. Heckbert's construction: affine when the quadrilateral is a
// parallelogram, else with the two projective terms that close its far corner.
bool squareToQuad(const std::array<std::array<double, 2>, 4>& q, Matrix3& s)
{
    const double dx1 = q[1][0] - q[3][0], dy1 = q[1][1] - q[3][1];
    const double dx2 = q[2][0] - q[3][0], dy2 = q[2][1] - q[3][1];
    const double sx = q[0][0] - q[1][0] - q[2][0] + q[3][0];
    const double sy = q[0][1] - q[1][1] - q[2][1] + q[3][1];
    double g = 0, h = 0;
    // sx and sy vanish for a parallelogram; g and h then stay 0 and the map is affine. A det of 0
    // means corners 1, 2 and 3 lie on one line. The affine path has no such test, so
    // ksQuadToSquare must check the finished matrix as well.
    if (sx != 0 || sy != 0) {
        const double det = dx1 * dy2 - dx2 * dy1;
        if (det == 0)
            return false;
        g = (sx * dy2 - dx2 * sy) / det;
        h = (dx1 * sy - sx * dy1) / det;
    }
    s = {{{q[1][0] - q[0][0] + g * q[1][0], q[2][0] - q[0][0] + h * q[2][0], q[0][0]},
          {q[1][1] - q[0][1] + g * q[1][1], q[2][1] - q[0][1] + h * q[2][1], q[0][1]},
          {g, h, 1.0}}};
    return true;
}

double maxAbs(const Matrix3& m)
{
    double largest = 0;
    for (const auto& row : m)
        for (double v : row)
            largest = std::max(largest, std::fabs(v));
    return largest;
}

} // namespace

bool ksQuadToSquare(const std::array<std::array<double, 2>, 4>& q, Matrix3& h)
{
    // Refused up front: a NaN would pass the det == 0 test in squareToQuad, since it compares
    // unequal to everything.
    for (const auto& corner : q)
        if (!std::isfinite(corner[0]) || !std::isfinite(corner[1]))
            return false;
    Matrix3 s;
    if (!squareToQuad(q, s))
        return false;
    // The inverse through the adjugate; a determinant that vanishes against the size of the
    // entries means the square was flattened (corners on one line or on one another).
    Matrix3 adj;
    adj[0][0] = s[1][1] * s[2][2] - s[1][2] * s[2][1];
    adj[0][1] = s[0][2] * s[2][1] - s[0][1] * s[2][2];
    adj[0][2] = s[0][1] * s[1][2] - s[0][2] * s[1][1];
    adj[1][0] = s[1][2] * s[2][0] - s[1][0] * s[2][2];
    adj[1][1] = s[0][0] * s[2][2] - s[0][2] * s[2][0];
    adj[1][2] = s[0][2] * s[1][0] - s[0][0] * s[1][2];
    adj[2][0] = s[1][0] * s[2][1] - s[1][1] * s[2][0];
    adj[2][1] = s[0][1] * s[2][0] - s[0][0] * s[2][1];
    adj[2][2] = s[0][0] * s[1][1] - s[0][1] * s[1][0];
    const double det = s[0][0] * adj[0][0] + s[0][1] * adj[1][0] + s[0][2] * adj[2][0];
    // det is a sum of products of three entries, so it is measured against the cube of the largest
    // entry; scaling the whole matrix then does not change the outcome. With a largest entry of 2
    // the limit is 8e-12.
    const double scale = maxAbs(s);
    if (!std::isfinite(det) || std::fabs(det) <= 1e-12 * scale * scale * scale)
        return false;
    // A projective map stays the same under a common factor, so the adjugate serves as the inverse
    // without a division by det; dividing by adj[2][2] instead makes h[2][2] equal to 1. When
    // adj[2][2] vanishes, the point (0, 0) would go to infinity and no such scaling exists.
    const double norm = adj[2][2];
    if (std::fabs(norm) <= 1e-12 * maxAbs(adj))
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            h[r][c] = adj[r][c] / norm;
    return std::isfinite(maxAbs(h));
}

// ---- Steps ----------------------------------------------------------------------------------

void KSTexTransformAnimation::Translation::transform(osg::Matrix& matrix)
{
    matrix.preMultTranslate(osg::Vec3d(_axis.x() * _value, _axis.y() * _value, _axis.z() * _value));
}

void KSTexTransformAnimation::Rotation::transform(osg::Matrix& matrix)
{
    matrix.preMult(ksRotationAboutAxis(_value * kPi / 180, _center, _axis));
}

void KSTexTransformAnimation::Trapezoid::transform(osg::Matrix& matrix)
{
    const float v = static_cast<float>(_value);
    // The corners stand in the order ksQuadToSquare expects, two of them moved apart by v. For TOP
    // and v = 0.5 the edge at t = 0 runs from -0.5 to 1.5, and h becomes {0.5, -0.25, 0.25}, {0,
    // 0.5, 0}, {0, -0.5, 1}: the corner (1.5, 0) gives (1, 0, 1). A v of -0.5 brings both corners
    // of that edge to (0.5, 0), which has no map.
    std::array<std::array<float, 2>, 4> corners;
    switch (_side) {
    case RIGHT:
        corners = {{{0, 0}, {1, -v}, {0, 1}, {1, 1 + v}}};
        break;
    case BOTTOM:
        corners = {{{0, 0}, {1, 0}, {-v, 1}, {1 + v, 1}}};
        break;
    case LEFT:
        corners = {{{0, -v}, {1, 0}, {0, 1 + v}, {1, 1}}};
        break;
    case TOP:
    default:
        corners = {{{-v, 0}, {1 + v, 0}, {0, 1}, {1, 1}}};
        break;
    }
    std::array<std::array<double, 2>, 4> q;
    for (int i = 0; i < 4; ++i)
        q[i] = {corners[i][0], corners[i][1]};
    Matrix3 h;
    if (!ksQuadToSquare(q, h)) {
        // This runs at every update, so without the flag a value that stays degenerate would fill
        // the log.
        if (!_reported)
            KS_LOG(KS_IO, KS_DEV_ALERT,
                   "Texture trapezoid of value " << _value << " has no projective map; left unchanged in file: "
                                                 << _path);
        _reported = true;
        return;
    }
    _reported = false;
    // Row vectors: s and t are mapped projectively, r passes through, q takes the denominator.
    const osg::Matrix m(h[0][0], h[1][0], 0, h[2][0],
                        h[0][1], h[1][1], 0, h[2][1],
                        0, 0, 1, 0,
                        h[0][2], h[1][2], 0, h[2][2]);
    matrix.preMult(m);
}

// ---- Update ---------------------------------------------------------------------------------

KSTexTransformAnimation::UpdateCallback::UpdateCallback(KSCondition* condition) : _condition(condition)
{
    setName("KSTexTransformAnimation::UpdateCallback");
}

void KSTexTransformAnimation::UpdateCallback::appendTransform(Transform* step, KSExpression<double>* value)
{
    _steps.emplace_back(step, value);
}

void KSTexTransformAnimation::UpdateCallback::operator()(osg::StateAttribute* sa, osg::NodeVisitor*)
{
    auto* texMat = static_cast<osg::TexMat*>(sa);
    // While the condition fails, the values stay frozen but the matrix is still rebuilt from them,
    // so the texture holds its place and does not jump back. A step without an expression keeps
    // its starting value, and a NaN or infinite value is passed over in favour of the last finite
    // one.
    if (ksConditionHolds(_condition.get())) {
        for (auto& [step, value] : _steps) {
            if (!value)
                continue;
            const double v = value->getValue();
            if (std::isfinite(v))
                step->setValue(v);
        }
    }
    // Starts from the identity at every update: the steps hold absolute values, and building on
    // the old matrix would add them up.
    osg::Matrix matrix;
    for (auto& step : _steps)
        step.first->transform(matrix);
    texMat->setMatrix(matrix);
}

// ---- Reading --------------------------------------------------------------------------------

namespace {

KSSharedPtr<KSExpression<double>> readTexTransformValue(const KSPropertyNode& config, KSPropertyNode* modelRoot,
                                                        const std::string& unit, const std::string& path)
{
    KSExpression<double>* value = nullptr;
    const std::string property = config.getStringValue("property", "");
    if (!property.empty() && modelRoot)
        value = new KSPropertyExpression<double>(modelRoot->getNode(property, true));
    else
        value = new KSConstExpression<double>(0.0);

    const double bias = config.getDoubleValue("bias", 0);
    const double step = config.getDoubleValue("step", 0);
    const double scroll = config.getDoubleValue("scroll", 0);
    KSSharedPtr<KSExpression<double>> result;
    // With an interpolation table the value passes table, bias, step and scroll and is then
    // finished; factor, offset, min and max are read in the other branch alone. `unit` names the
    // keys of that branch, so a rotation reads offset-deg, min-deg and max-deg.
    if (KSSharedPtr<KSInterpTable> interpolation = ksReadInterpolation(config, path)) {
        value = new KSInterpTableExpression<double>(value, interpolation.get());
        if (bias != 0)
            value = new KSBiasExpression(value, bias);
        result = new KSStepExpression(value, step, scroll);
    } else {
        if (bias != 0)
            value = new KSBiasExpression(value, bias);
        value = new KSStepExpression(value, step, scroll);
        value = ksApplyOffsetFactor(&config, value, "factor", "offset" + unit);
        if (config.getChild("min" + unit) || config.getChild("max" + unit))
            value = new KSClipExpression<double>(value, config.getDoubleValue("min" + unit, kLowest),
                                                 config.getDoubleValue("max" + unit, kHighest));
        result = value;
    }
    // The returned pointer is made before `result` lets go, so the expression survives even when
    // simplify gives back the same object.
    return result->simplify();
}

// The unit axis; a zero or non-finite one is reported and leaves the step without motion.
KSVec3<double> readAxis(const KSPropertyNode& config, const std::string& path)
{
    const KSVec3<double> axis(config.getDoubleValue("axis/x", 0), config.getDoubleValue("axis/y", 0),
                              config.getDoubleValue("axis/z", 0));
    // The division leaves a pure direction: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8), and
    // an axis of (2, 0, 0) moves no further than (1, 0, 0).
    const double length = axis.length();
    if (!std::isfinite(length) || length <= std::numeric_limits<double>::min()) {
        KS_LOG(KS_IO, KS_DEV_ALERT, "A texture transform without a usable axis does not move in file: " << path);
        return {0, 0, 0};
    }
    return axis / length;
}

} // namespace

void KSTexTransformAnimation::appendStep(UpdateCallback& callback, const std::string& type,
                                         const KSPropertyNode& config)
{
    KSSharedPtr<Transform> step;
    KSSharedPtr<KSExpression<double>> value;
    if (type == "textranslate") {
        step = new Translation(readAxis(config, _context.path));
        // The starting position shows until an update finds the condition true and a finite value;
        // that value then replaces it and is not added to it.
        step->setValue(config.getDoubleValue("starting-position", 0));
        value = readTexTransformValue(config, modelRoot(), "", _context.path);
    } else if (type == "texrotate") {
        const KSVec3<double> center(config.getDoubleValue("center/x", 0), config.getDoubleValue("center/y", 0),
                                    config.getDoubleValue("center/z", 0));
        step = new Rotation(readAxis(config, _context.path), center);
        step->setValue(config.getDoubleValue("starting-position-deg", 0));
        value = readTexTransformValue(config, modelRoot(), "-deg", _context.path);
    } else {
        // createAnimationGroup passes one of three type names, so what is left here is the
        // trapezoid. A side that is empty or unknown becomes top.
        const std::string side = config.getStringValue("side", "");
        const Trapezoid::Side s = side == "right" ? Trapezoid::RIGHT
                                  : side == "bottom" ? Trapezoid::BOTTOM
                                  : side == "left"   ? Trapezoid::LEFT
                                                     : Trapezoid::TOP;
        step = new Trapezoid(s, _context.path);
        step->setValue(config.getDoubleValue("starting-position", 0));
        value = readTexTransformValue(config, modelRoot(), "", _context.path);
    }
    if (!std::isfinite(step->getValue()))
        step->setValue(0);
    callback.appendTransform(step.get(), value.get());
}

osg::Group* KSTexTransformAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("texture transform group");
    osg::StateSet* stateSet = group->getOrCreateStateSet();
    stateSet->setDataVariance(osg::Object::STATIC);
    osg::ref_ptr<osg::TexMat> texMat = new osg::TexMat;
    osg::ref_ptr<UpdateCallback> callback = new UpdateCallback(conditionFromConfig().get());

    const std::string type = typeName();
    if (type == "textranslate" || type == "texrotate" || type == "textrapezoid") {
        appendStep(*callback, type, *configNode());
    } else if (type == "texmultiple") {
        // Steps are appended in the order of the children, and that order decides the product. A
        // child with an unknown subtype is dropped while the others stay.
        for (const auto& child : configNode()->getChildren("transform")) {
            const std::string subtype = child->getStringValue("subtype", "");
            if (subtype == "textranslate" || subtype == "texrotate" || subtype == "textrapezoid")
                appendStep(*callback, subtype, *child);
            else
                KS_LOG(KS_IO, KS_DEV_ALERT, "Ignoring unknown texture transform subtype in file: " << _context.path);
        }
    } else {
        KS_LOG(KS_IO, KS_DEV_ALERT, "Ignoring unknown texture transform type in file: " << _context.path);
    }
    texMat->setUpdateCallback(callback.get());
    stateSet->setTextureAttribute(0, texMat.get());
    // An unknown type gets the group too, with a matrix that stays the identity. The parent's
    // reference keeps the group alive once the local pointer is gone, so a bare pointer can be
    // returned.
    parent.addChild(group.get());
    return group.get();
}

namespace {

struct Registration {
    // Runs while static objects are initialised, so registerType must already be usable at that
    // stage.
    Registration()
    {
        for (const char* type : {"textranslate", "texrotate", "textrapezoid", "texmultiple"})
            KSAnimation::registerType(type, [](KSModelLoadContext& c) { return new KSTexTransformAnimation(c); });
    }
} theRegistration;

} // namespace

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void ks_link_tex_transform_animation() {}
