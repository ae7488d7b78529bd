#pragma once
// Light sources of a model: a `light` element becomes a placement transform holding a KSLight
// (which draws nothing; the effect cull visitor collects it for clustered shading) and a
// wireframe shape of the light's volume, shown while /sim/debug/show-light-volumes is true.
// A light sits at its transform's origin and shines along -z.
//
//   <light> <type>spot</type> <range-m>10</range-m> <spot-cutoff>30</spot-cutoff>
//     <position><x-m>-1.2</x-m></position> <direction><x>-1</x></direction> </light>
//
// The debug listener belongs to the light's debug switch: the switch's first update (on the
// main thread) registers it, and it leaves the property when the switch goes. A zero aim
// vector keeps the light's own direction (-z), with a warning.
//
// Threads: ksAppendModelLight on the loading thread, which touches no property; the listener is
// registered by the update traversal and called by whichever thread sets the property.

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/scene/util/light.hpp"

#include <osg/Node>
#include <osg/MatrixTransform>
#include <osg/Switch>
#include <osg/Vec4>
#include <osg/observer_ptr>

#include <cstdint>

/// The subtree of one `light` element. The debug switch follows the debug property of the
/// program's property root (or of `modelRoot` when the program has none).
osg::ref_ptr<osg::MatrixTransform> ksAppendModelLight(const KSPropertyNode* configNode, KSPropertyNode* modelRoot);

/// Shows the debug switch's shape while the property is true.
class KSLightDebugListener : public KSPropertyChangeListener
{
public:
    explicit KSLightDebugListener(osg::Switch* debugSwitch);
    ~KSLightDebugListener() override;
    void valueChanged(KSPropertyNode* node) override;

private:
    osg::observer_ptr<osg::Switch> _debugSwitch;  // the switch owns this listener
};
