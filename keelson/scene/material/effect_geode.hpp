#pragma once
// A scene-graph geode that carries the effect its drawables are drawn with. Receiving an
// effect installs the effect's initialise callback, whose first update attaches the property
// listeners of every effect built so far. The geode registers an .osg file-format wrapper
// named "keelson::EffectGeode", so scene graphs holding one can be written as .osg text: the
// geode's own fields, then "effect" and the effect object when it has one.
//
// Threads: like every scene-graph node, built on the loading thread and then owned by the
// scene graph.

#include "keelson/scene/material/effect.hpp"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/ref_ptr>

namespace keelson {

class EffectGeode : public osg::Geode
{
public:
    EffectGeode() = default;
    EffectGeode(const EffectGeode& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Node(keelson, EffectGeode);

    /// The drawables, as the technique's cull takes them.
    using DrawablesIterator = osg::NodeList::const_iterator;
    DrawablesIterator drawablesBegin() const { return _children.begin(); }
    DrawablesIterator drawablesEnd() const { return _children.end(); }

    /// The effect; null until set.
    Effect* getEffect() const { return _effect.get(); }
    void setEffect(Effect* effect);

    /// Generates the vertex attributes the effect asks for (tangents, binormals, normals from
    /// texture unit 0) into the geometry, each at its location unless an array is there
    /// already. Nothing without geometry or effect. Called by loaders after setEffect, before
    /// the geode joins the live scene.
    void runGenerators(osg::Geometry* geometry);

private:
    osg::ref_ptr<Effect> _effect;
};

} // namespace keelson
