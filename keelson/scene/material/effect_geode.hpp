#pragma once
// A scene-graph geode that carries the effect (the rendering technique and its state) its
// drawables are drawn with. The geode registers an .osg file-format wrapper named
// "keelson::EffectGeode", so scene graphs holding one can be written as .osg text: the
// geode's own fields, then "effect" and the effect object when it has one.
//
// Threads: like every scene-graph node, built on the loading thread and then owned by the
// scene graph.

#include <osg/Geode>
#include <osg/ref_ptr>

namespace keelson {

class EffectGeode : public osg::Geode
{
public:
    EffectGeode() = default;
    EffectGeode(const EffectGeode& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Node(keelson, EffectGeode);

    /// The effect; null until set.
    osg::Object* getEffect() const { return _effect.get(); }
    void setEffect(osg::Object* effect) { _effect = effect; }

private:
    osg::ref_ptr<osg::Object> _effect;
};

} // namespace keelson
