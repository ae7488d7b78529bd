#pragma once
// A node update callback that does its work at the first update traversal and then takes
// itself off the node; callbacks nested behind it stay and run as usual. Subclasses put the
// one-time work in doUpdate; the callback then continues the chain (the nested callback, or
// else the node's traversal) itself, so doUpdate need not.
//
// Threads: the update traversal's (main) thread.

#include <osg/Node>
#include <osg/NodeCallback>
#include <osg/NodeVisitor>

namespace keelson {

class UpdateOnceCallback : public osg::NodeCallback
{
public:
    UpdateOnceCallback() = default;
    UpdateOnceCallback(const UpdateOnceCallback& other, const osg::CopyOp& op) : osg::NodeCallback(other, op) {}
    META_Object(keelson, UpdateOnceCallback)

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
    /// The one-time work; none here.
    virtual void doUpdate(osg::Node*, osg::NodeVisitor*) {}
};

} // namespace keelson
