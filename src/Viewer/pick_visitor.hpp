#pragma once
// The intersection visitor of the camera group's picks.
//
// A pick walks the viewer's whole scene for one segment, and most of a scene's nodes lie
// off the segment: the library's visitor enters each such leaf (its accept, its place on the
// node path, its apply) only to find that the segment misses its bound. In the plain groups
// and matrix transforms it walks itself, this one asks about a plain geode's bound before
// entering it, passing over at once a geode plainly off the segment's line and leaving the
// closer ones to the segment's own test, and enters only the geodes the segment may meet:
// the intersections, their order and their node paths are those of the library's visitor.
// Nodes of any other class (switches, level-of-detail nodes, cameras, nodes with a
// traversal of their own) are walked by the library's code as before.
//
// Used from one thread at a time, like any node visitor.

#include <osgUtil/IntersectionVisitor>

namespace aerovane {

class PickVisitor : public osgUtil::IntersectionVisitor
{
public:
    using osgUtil::IntersectionVisitor::apply;
    void apply(osg::Group& group) override;
    void apply(osg::Transform& transform) override;

    /// Empties the matrix stacks and the node path, so that a traversal left unbalanced
    /// cannot leak into the next pick.
    void clearStacks();

private:
    bool walksChildren() const;
    /// The children of a plain group or matrix transform, in order, each plain geode only
    /// when the segment may meet its bound.
    void traverseChildren(osg::Group& group);
};

} // namespace aerovane
