/*
 * Implements group nodes that choose between their children or scale them, and registers them for
 * .osg text. The condition node separates testing from using: the update traversal stores a result
 * in two atomics, which other traversals read. Both transforms supply a matrix and its inverse,
 * which must stay exact counterparts, because drawing uses one and mapping back into local
 * coordinates the other.
 */
#include "keelson/scene/model/model_nodes.hpp"

#include "keelson/scene/model/osg_text_io.hpp"

#include <osgDB/Input>
#include <osgDB/Output>
#include <osgDB/Registry>
#include <osgUtil/CullVisitor>

#include <algorithm>
#include <cmath>
#include <limits>

namespace keelson {

ConditionNode::ConditionNode()
{
    // Reached by every update traversal, which tests the condition.
    setNumChildrenRequiringUpdateTraversal(1);
}

// Atomics cannot be copied, so their values are loaded one by one. The copy starts with the last
// kept result instead of waiting for its own first update.
ConditionNode::ConditionNode(const ConditionNode& other, const osg::CopyOp& op)
    : osg::Group(other, op), _condition(other._condition), _held(other._held.load()), _tested(other._tested.load())
{
    // The group's copy constructor has already counted the children that need updates, so this
    // node's own need is added on top: two such children give 3. Setting plain 1 would lose them.
    setNumChildrenRequiringUpdateTraversal(getNumChildrenRequiringUpdateTraversal() + 1);
}

void ConditionNode::traverse(osg::NodeVisitor& nv)
{
    if (nv.getVisitorType() == osg::NodeVisitor::UPDATE_VISITOR) {
        // The result is stored before _tested is raised, so a thread that sees _tested true also
        // finds a tested result in _held.
        _held = holds();
        _tested = true;
    }
    if (nv.getTraversalMode() != osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN) {
        osg::Group::traverse(nv);
        return;
    }
    if (_children.empty())
        return;
    // With a single child and a false condition, nothing is visited. The update traversal comes
    // through here too, using the result it has just stored.
    if (_tested ? _held.load() : holds())
        _children[0]->accept(nv);
    else if (_children.size() >= 2)
        _children[1]->accept(nv);
}

} // namespace keelson

namespace {

// Takes sizes without sign, so a mirroring scale counts in full: (-2, 1, 0.5) gives 2.
double largest(const KSVec3<double>& v) { return std::max({std::fabs(v.x()), std::fabs(v.y()), std::fabs(v.z())}); }

} // namespace

KSScaleTransform::KSScaleTransform()
{
    setReferenceFrame(RELATIVE_RF);
    // Scaling changes the length of normals, which would make lit surfaces too bright or too dark;
    // OpenGL is asked to bring them back to unit length.
    getOrCreateStateSet()->setMode(GL_NORMALIZE, osg::StateAttribute::ON);
}

void KSScaleTransform::setScaleFactor(const KSVec3<double>& factor)
{
    const double d = largest(factor);
    // With a bound made for 1, a factor of 1.5 dirties it (1.5 > 1), 0.5 keeps it (1 is not above
    // 2.5) and 0.1 dirties it (1 > 0.5).
    if (d > _boundScale || _boundScale > 5 * d) {
        _boundScale = d;
        dirtyBound();
    }
    _scaleFactor = factor;
}

bool KSScaleTransform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    const KSVec3<double>& s = _scaleFactor;
    const KSVec3<double>& c = _center;
    osg::Matrix m;
    // The last row is the translation (1 - s) * c, which keeps the centre fixed. With s = 2 and c
    // = 3, a point at 5 goes to 10 - 3 = 7, twice as far from 3 as before.
    m.set(s.x(), 0, 0, 0, 0, s.y(), 0, 0, 0, 0, s.z(), 0, (1 - s.x()) * c.x(), (1 - s.y()) * c.y(),
          (1 - s.z()) * c.z(), 1);
    // Relative to the parent, the scale has to act on a point before the parent's matrix does,
    // hence preMult; an absolute frame ignores what was accumulated.
    if (_referenceFrame == RELATIVE_RF)
        matrix.preMult(m);
    else
        matrix = m;
    return true;
}

bool KSScaleTransform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const
{
    const KSVec3<double>& s = _scaleFactor;
    // The smallest normal double still has a finite reciprocal, so this test keeps the divisions
    // below from overflowing as well as from dividing by zero. On failure `matrix` is left
    // untouched.
    const double tiny = std::numeric_limits<double>::min();
    if (std::fabs(s.x()) < tiny || std::fabs(s.y()) < tiny || std::fabs(s.z()) < tiny)
        return false;
    const KSVec3<double>& c = _center;
    const double rx = 1 / s.x(), ry = 1 / s.y(), rz = 1 / s.z();
    osg::Matrix m;
    // The same form with 1 / s in place of s: for s = 2 and c = 3, the point 7 goes back to 3.5 +
    // 1.5 = 5.
    m.set(rx, 0, 0, 0, 0, ry, 0, 0, 0, 0, rz, 0, (1 - rx) * c.x(), (1 - ry) * c.y(), (1 - rz) * c.z(), 1);
    // An inverse undoes the parent's matrix first and this scale last, so it goes on the other
    // side than in computeLocalToWorldMatrix.
    if (_referenceFrame == RELATIVE_RF)
        matrix.postMult(m);
    else
        matrix = m;
    return true;
}

osg::BoundingSphere KSScaleTransform::computeBound() const
{
    osg::BoundingSphere sphere = osg::Group::computeBound();
    // Remembers which scale this sphere was made for; setScaleFactor compares new factors with it.
    _boundScale = largest(_scaleFactor);
    sphere.radius() *= float(_boundScale);
    return sphere;
}

namespace {

// The eye-centred scale of a cull traversal: p goes to e + f (p - e).
osg::Matrix eyeScale(osg::NodeVisitor* nv, double factor, bool& culling)
{
    // A null visitor fails the cast as well and counts as not culling.
    auto* cv = dynamic_cast<osgUtil::CullVisitor*>(nv);
    culling = cv != nullptr;
    if (!cv)
        return {};
    const osg::Vec3 eye = cv->getEyeLocal();
    // With a factor of 0.9 and the eye at x = 10, a point at x = 20 goes to 18 + 10 * 0.1 = 19, a
    // tenth nearer to the eye.
    const double t = 1 - factor;
    osg::Matrix m;
    m.set(factor, 0, 0, 0, 0, factor, 0, 0, 0, 0, factor, 0, eye.x() * t, eye.y() * t, eye.z() * t, 1);
    return m;
}

} // namespace

bool KSOffsetTransform::computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    bool culling = false;
    const osg::Matrix m = eyeScale(nv, _scaleFactor, culling);
    if (culling)
        matrix.preMult(m);
    return true;
}

bool KSOffsetTransform::computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const
{
    bool culling = false;
    // The reciprocal factor about the same eye point undoes the scale: 19 goes back to 10 + 9 /
    // 0.9 = 20.
    const osg::Matrix m = eyeScale(nv, _recipScaleFactor, culling);
    if (culling)
        matrix.postMult(m);
    return true;
}

// ---- .osg text ---------------------------------------------------------------------------

namespace {

// A read function answers whether it took fields off the input: answering yes without
// taking any would keep the reader looping on the same field.
bool readNothing(osg::Object&, osgDB::Input&) { return false; }

bool writeCondition(const osg::Object& object, osgDB::Output& fw)
{
    const auto& node = static_cast<const keelson::ConditionNode&>(object);
    fw.indent() << "expression " << (node.getCondition() ? "yes\n" : "no\n");
    return true;
}

bool readScale(osg::Object& object, osgDB::Input& fr)
{
    auto& t = static_cast<KSScaleTransform&>(object);
    double v[3];
    bool present = false;
    if (!ksReadOsgNumbers(fr, "center", 3, v, present))
        return false;
    // Kept aside because the next read reuses `present`; a node that gives just one of the two
    // fields still counts as progress.
    const bool advanced = present;
    if (present)
        t.setCenter(KSVec3<double>(v[0], v[1], v[2]));
    if (!ksReadOsgNumbers(fr, "scaleFactor", 3, v, present))
        return false;
    if (present)
        t.setScaleFactor(KSVec3<double>(v[0], v[1], v[2]));
    return advanced || present;
}

bool writeScale(const osg::Object& object, osgDB::Output& fw)
{
    const auto& t = static_cast<const KSScaleTransform&>(object);
    ksWriteOsgVec3(fw, "center", t.getCenter(), 15);
    ksWriteOsgVec3(fw, "scaleFactor", t.getScaleFactor());
    return true;
}

bool readOffset(osg::Object& object, osgDB::Input& fr)
{
    auto& t = static_cast<KSOffsetTransform&>(object);
    double v = 1;
    bool present = false;
    if (!ksReadOsgNumbers(fr, "scaleFactor", 1, &v, present))
        return false;
    // Going through the setter renews the reciprocal as well, which computeWorldToLocalMatrix
    // depends on.
    if (present)
        t.setScaleFactor(v);
    return present;
}

bool writeOffset(const osg::Object& object, osgDB::Output& fw)
{
    fw.indent() << "scaleFactor " << static_cast<const KSOffsetTransform&>(object).getScaleFactor() << std::endl;
    return true;
}

// The last string lists the wrappers that handle a node's fields, in order. `Group` comes after
// the node's own name, so the children follow its own fields in the text.
osgDB::RegisterDotOsgWrapperProxy conditionProxy(new keelson::ConditionNode, "keelson::ConditionNode",
                                                 "Object Node keelson::ConditionNode Group", &readNothing,
                                                 &writeCondition);
osgDB::RegisterDotOsgWrapperProxy scaleProxy(new KSScaleTransform, "KSScaleTransform",
                                             "Object Node Transform KSScaleTransform Group", &readScale, &writeScale);
osgDB::RegisterDotOsgWrapperProxy offsetProxy(new KSOffsetTransform, "KSOffsetTransform",
                                              "Object Node Transform KSOffsetTransform Group", &readOffset,
                                              &writeOffset);

} // namespace

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void ks_link_model_nodes() {}
