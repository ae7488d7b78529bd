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
// Threads: appendLight on the loading thread, which touches no property; the listener is
// registered by the update traversal and called by whichever thread sets the property.

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"

#include <osg/Node>
#include <osg/MatrixTransform>
#include <osg/Switch>
#include <osg/Vec4>
#include <osg/observer_ptr>

#include <cstdint>

class KSLight : public osg::Node
{
public:
    enum Type : int32_t { POINT = 0, SPOT = 1 };

    KSLight() = default;
    KSLight(const KSLight& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY)
        : osg::Node(other, op), type(other.type), range(other.range), ambient(other.ambient),
          diffuse(other.diffuse), specular(other.specular), constantAttenuation(other.constantAttenuation),
          linearAttenuation(other.linearAttenuation), quadraticAttenuation(other.quadraticAttenuation),
          spotExponent(other.spotExponent), spotCutoff(other.spotCutoff)
    {
    }
    META_Node(keelson, KSLight)

    /// The subtree of one `light` element. The debug switch follows the debug property of
    /// the program's property root (or of `modelRoot` when the program has none).
    static osg::ref_ptr<osg::MatrixTransform> appendLight(const KSPropertyNode* configNode,
                                                          KSPropertyNode* modelRoot);

    Type type = POINT;
    float range = 0;
    osg::Vec4 ambient{0.05f, 0.05f, 0.05f, 1};
    osg::Vec4 diffuse{0.8f, 0.8f, 0.8f, 1};
    osg::Vec4 specular{0.05f, 0.05f, 0.05f, 1};
    float constantAttenuation = 1;
    float linearAttenuation = 0;
    float quadraticAttenuation = 0;
    float spotExponent = 0;
    float spotCutoff = 180;

protected:
    ~KSLight() override = default;
};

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
