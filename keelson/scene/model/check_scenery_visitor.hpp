#pragma once
// Whether the scenery around a position has been loaded: walks a branch once and answers
// whether, within a range of the position, any paged or proxy child is still missing. Every
// missing child met on the way is requested from the database pager, so repeating the check
// until it answers yes also drives the loading.
//
// Threads: main thread; the answer holds only for the moment of the traversal (the pager's
// threads add the children later).

#include <osg/FrameStamp>
#include <osg/Matrixd>
#include <osg/NodeVisitor>
#include <osg/Vec3>

namespace keelson {

class CheckSceneryVisitor : public osg::NodeVisitor
{
public:
    /// `position` in earth-centred coordinates, `range` in metres.
    CheckSceneryVisitor(osg::NodeVisitor::DatabaseRequestHandler* handler, const osg::Vec3& position, double range,
                        osg::FrameStamp* frameStamp);

    void apply(osg::Node& node) override;
    void apply(osg::PagedLOD& node) override;
    void apply(osg::ProxyNode& node) override;
    void apply(osg::Transform& node) override;

    bool isLoaded() const { return _loaded; }

private:
    /// Requests every named child i that is missing when `centre` is within range.
    template <class Node>
    void checkChildren(Node& node, const osg::Vec3& centre);

    osg::Vec3 _position;
    double _range;
    bool _loaded = true;
    osg::Matrixd _matrix;
};

} // namespace keelson
