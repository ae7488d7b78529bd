#include "keelson/scene/material/effect_cull_visitor.hpp"

#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/util/light.hpp"

namespace keelson {

EffectCullVisitor::EffectCullVisitor(const std::string& scheme) : _scheme(scheme) {}

EffectCullVisitor::EffectCullVisitor(const EffectCullVisitor& rhs)
    : osg::Object(rhs), osgUtil::CullVisitor(rhs), _scheme(rhs._scheme)
{
}

EffectCullVisitor::~EffectCullVisitor() = default;

void EffectCullVisitor::apply(osg::Node& node)
{
    if (auto* light = dynamic_cast<KSLight*>(&node)) {
        _lights.emplace_back(light);
        return;
    }
    osgUtil::CullVisitor::apply(node);
}

void EffectCullVisitor::apply(osg::Geode& node)
{
    if (isCulled(node))
        return;
    auto* geode = dynamic_cast<EffectGeode*>(&node);
    Effect* effect = geode ? geode->getEffect() : nullptr;
    if (!effect) {
        osgUtil::CullVisitor::apply(node);
        return;
    }
    Technique* technique = effect->selectTechnique(getRenderInfo(), _scheme);
    if (!technique)
        return;
    osg::StateSet* ss = geode->getStateSet();
    if (ss)
        pushStateSet(ss);
    const bool cullingActive = geode->isCullingActive();
    const auto end = geode->drawablesEnd();
    for (auto position = geode->drawablesBegin(); position != end;)
        position = technique->cullDrawableBatch(position, end, this, cullingActive);
    if (ss)
        popStateSet();
}

void EffectCullVisitor::reset()
{
    _lights.clear();
    osgUtil::CullVisitor::reset();
}

} // namespace keelson
