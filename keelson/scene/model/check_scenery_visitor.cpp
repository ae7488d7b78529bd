#include "keelson/scene/model/check_scenery_visitor.hpp"

#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osg/Transform>

namespace keelson {

CheckSceneryVisitor::CheckSceneryVisitor(osg::NodeVisitor::DatabaseRequestHandler* handler, const osg::Vec3& position,
                                         double range, osg::FrameStamp* frameStamp)
    : osg::NodeVisitor(osg::NodeVisitor::NODE_VISITOR, osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN),
      _position(position), _range(range)
{
    setDatabaseRequestHandler(handler);
    setFrameStamp(frameStamp);
}

void CheckSceneryVisitor::apply(osg::Node& node) { traverse(node); }

template <class Node>
void CheckSceneryVisitor::checkChildren(Node& node, const osg::Vec3& centre)
{
    // Centre times matrix: the scene graph's row-vector convention; distance in floats.
    const osg::Vec3 world = centre * _matrix;
    if (!((world - _position).length() < _range))
        return;
    for (unsigned i = 0; i < node.getNumFileNames(); ++i) {
        if (node.getFileName(i).empty())
            continue;
        if (i < node.getNumChildren() && node.getChild(i))
            continue;
        if (osg::NodeVisitor::DatabaseRequestHandler* handler = getDatabaseRequestHandler()) {
            osg::NodePath path = getNodePath();
            handler->requestNodeFile(node.getFileName(i), path, 1.0f, getFrameStamp(), node.getDatabaseRequest(i),
                                     node.getDatabaseOptions());
        }
        _loaded = false;
    }
}

// The children are traversed as a plain level of detail and a plain group: the nodes' own
// traversals would request their missing files once more through the same handler.
void CheckSceneryVisitor::apply(osg::PagedLOD& node)
{
    checkChildren(node, node.getCenter());
    node.osg::LOD::traverse(*this);
}

void CheckSceneryVisitor::apply(osg::ProxyNode& node)
{
    checkChildren(node, node.getCenter());
    node.osg::Group::traverse(*this);
}

void CheckSceneryVisitor::apply(osg::Transform& node)
{
    const osg::Matrixd saved = _matrix;
    node.computeLocalToWorldMatrix(_matrix, this);
    traverse(node);
    _matrix = saved;
}

} // namespace keelson
