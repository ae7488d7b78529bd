#pragma once
// Update callbacks that rewrite rendering state every frame from properties, from the
// "lighting" subsystem or from the update visitor: fog on or off, fog, hints, light model,
// wireframe, light sources and the scenery switch. Each holds the property it follows from
// construction on.
//
// Threads: main thread, in the viewer's update traversal.

#include "keelson/props/props.hpp"

#include <osg/NodeCallback>
#include <osg/StateAttributeCallback>
#include <osg/StateSet>

class AVFogEnableUpdateCallback : public osg::StateSet::Callback
{
public:
    AVFogEnableUpdateCallback();
    void operator()(osg::StateSet* stateSet, osg::NodeVisitor* nv) override;

private:
    KSPropertyNode_ptr _fogEnabled;
};

/// Fog EXP2 with the update visitor's colour and density.
class AVFogUpdateCallback : public osg::StateAttributeCallback
{
public:
    void operator()(osg::StateAttribute* sa, osg::NodeVisitor* nv) override;
};

class AVHintUpdateCallback : public osg::StateAttributeCallback
{
public:
    explicit AVHintUpdateCallback(const char* property);
    void operator()(osg::StateAttribute* sa, osg::NodeVisitor* nv) override;

private:
    KSPropertyNode_ptr _mode;
};

class AVLightModelUpdateCallback : public osg::StateAttributeCallback
{
public:
    AVLightModelUpdateCallback();
    void operator()(osg::StateAttribute* sa, osg::NodeVisitor* nv) override;

private:
    KSPropertyNode_ptr _specular;
};

class AVWireFrameModeUpdateCallback : public osg::StateAttributeCallback
{
public:
    AVWireFrameModeUpdateCallback();
    void operator()(osg::StateAttribute* sa, osg::NodeVisitor* nv) override;

private:
    KSPropertyNode_ptr _wireframe;
};

/// Gives a light source the light of the frame from the "lighting" subsystem: the scene's
/// ambient, diffuse and specular colours, or for the sun's own light a plain white diffuse
/// light; in both cases a directional light from the sun. Without the subsystem the light
/// keeps its colours and the subtree is not traversed.
class AVLightSourceUpdateCallback : public osg::NodeCallback
{
public:
    explicit AVLightSourceUpdateCallback(bool sun = false) : _sun(sun) {}
    AVLightSourceUpdateCallback(const AVLightSourceUpdateCallback& other, const osg::CopyOp& op)
        : osg::Object(other, op), osg::Callback(other, op), osg::NodeCallback(other, op), _sun(other._sun)
    {
    }
    META_Object(aerovane, AVLightSourceUpdateCallback);

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
    bool isSun() const { return _sun; }

private:
    bool _sun;
};

/// Shows the scenery (child 0 of the switch) once the splash has faded; a hidden scenery is
/// neither updated nor drawn.
class AVScenerySwitchCallback : public osg::NodeCallback
{
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
    static bool scenery_enabled;
};
