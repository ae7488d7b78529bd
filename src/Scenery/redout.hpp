#pragma once
// The redout overlay: a full-screen quad in front of the scene whose colour and opacity
// follow "/sim/rendering/redout" (children "alpha", "red", "green", "blue"), so that the
// whole view can be tinted with one colour. The renderer places the switch in its scene; the
// switch hides the overlay's camera whenever alpha is 0 or less, so the overlay costs
// nothing while unused.
//
// Threads: the callback runs in the viewer's update traversal on the main thread.

#include "keelson/props/props.hpp"

#include <osg/Array>
#include <osg/NodeCallback>
#include <osg/Switch>

/// A new switch holding the overlay's camera, driven by an AVRedoutCallback.
osg::ref_ptr<osg::Switch> avBuildRedoutSwitch();

class AVRedoutCallback : public osg::NodeCallback
{
public:
    /// Keeps the overlay's colour array; takes "/sim/rendering/redout" (created if absent).
    explicit AVRedoutCallback(osg::Vec4Array* colours);
    /// Shows the overlay exactly when alpha > 0 and then writes its colour; does not go on
    /// into the switch's children.
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;

private:
    osg::ref_ptr<osg::Vec4Array> _colours;
    KSPropertyNode_ptr _redoutNode;
};
