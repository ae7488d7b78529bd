#pragma once
// A node update callback that does its work at the first update traversal and then takes
// itself off the node; callbacks nested behind it stay and run as usual.
//
// Threads: the update traversal's (main) thread.

#include <osg/Node>
#include <osg/NodeCallback>
#include <osg/NodeVisitor>

namespace keelson {

class UpdateOnceCallback : public osg::NodeCallback
{
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        osg::ref_ptr<UpdateOnceCallback> keep(this);
        doUpdate(node, nv);
        osg::ref_ptr<osg::Callback> nested = getNestedCallback();
        node->removeUpdateCallback(this);
        if (nested)
            nested->run(node, nv);
        else
            nv->traverse(*node);
    }

protected:
    /// The one-time work.
    virtual void doUpdate(osg::Node* node, osg::NodeVisitor* nv) = 0;
};

} // namespace keelson
