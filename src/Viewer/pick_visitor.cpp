#include "src/Viewer/pick_visitor.hpp"

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osgUtil/LineSegmentIntersector>

#include <typeinfo>

namespace aerovane {

void PickVisitor::clearStacks()
{
    _windowStack.clear();
    _projectionStack.clear();
    _viewStack.clear();
    _modelStack.clear();
    getNodePath().clear();
}

bool PickVisitor::walksChildren() const
{
    // What traverse() does for a plain group under either mode: each child in turn.
    return getTraversalMode() == TRAVERSE_ALL_CHILDREN || getTraversalMode() == TRAVERSE_ACTIVE_CHILDREN;
}

namespace {

/// The line of the segment a pick's intersector holds in the frame of the nodes it is
/// walking, for a quick answer to "is this bound plainly off the line".
class SegmentLine
{
public:
    explicit SegmentLine(const osgUtil::Intersector* intersector)
    {
        const auto* segment = dynamic_cast<const osgUtil::LineSegmentIntersector*>(intersector);
        if (!segment)
            return;
        _start = segment->getStart();
        _direction = segment->getEnd() - _start;
        _length2 = _direction.length2();
    }

    /// True only when the sphere lies off the whole line by far more than the rounding of
    /// any sphere test: the segment's own test of it would say no as well. False for an
    /// invalid sphere, which the segment's test takes as met, and for a segment of no length.
    bool plainlyMisses(const osg::BoundingSphere& sphere) const
    {
        if (!(_length2 > 0) || !sphere.valid())
            return false;
        const osg::Vec3d fromCentre = _start - osg::Vec3d(sphere.center());
        const double radius2 = double(sphere.radius()) * double(sphere.radius());
        // The squared distance of the centre from the line, times the direction's squared
        // length; the margin, a billionth of the sizes at play, dwarfs the error of both.
        const double off = (fromCentre ^ _direction).length2();
        const double margin = 1e-9 * (fromCentre.length2() + radius2);
        return off > (radius2 + margin) * _length2;
    }

private:
    osg::Vec3d _start, _direction;
    double _length2 = 0;
};

} // namespace

void PickVisitor::traverseChildren(osg::Group& group)
{
    const SegmentLine line(_intersectorStack.empty() ? nullptr : _intersectorStack.back().get());
    for (unsigned i = 0; i < group.getNumChildren(); ++i) {
        osg::Node* child = group.getChild(i);
        // A plain geode's accept checks its mask, enters the node path and applies this
        // visitor, whose first step asks the segment about the geode's bound; a geode the
        // segment misses ends there, having done nothing. Asked here first, most of a
        // scene's geodes are passed over without being entered, the plainly distant ones
        // by the line alone.
        if (typeid(*child) == typeid(osg::Geode)) {
            if (!validNodeMask(*child))
                continue;
            if (child->isCullingActive() && line.plainlyMisses(child->getBound()))
                continue;
            if (!enter(*child))
                continue;
        }
        child->accept(*this);
    }
}

void PickVisitor::apply(osg::Group& group)
{
    if (typeid(group) != typeid(osg::Group) || !walksChildren()) {
        osgUtil::IntersectionVisitor::apply(group);
        return;
    }
    if (!enter(group))
        return;
    traverseChildren(group);
    leave();
}

void PickVisitor::apply(osg::Transform& transform)
{
    if (typeid(transform) != typeid(osg::MatrixTransform) || !walksChildren()) {
        osgUtil::IntersectionVisitor::apply(transform);
        return;
    }
    if (!enter(transform))
        return;
    // As the library's visitor goes under a transform: the model matrix of its children,
    // and a clone of the segment in their frame.
    osg::ref_ptr<osg::RefMatrix> matrix =
        _modelStack.empty() ? new osg::RefMatrix() : new osg::RefMatrix(*_modelStack.back());
    transform.computeLocalToWorldMatrix(*matrix, this);
    pushModelMatrix(matrix.get());
    push_clone();
    traverseChildren(transform);
    pop_clone();
    popModelMatrix();
    leave();
}

} // namespace aerovane
