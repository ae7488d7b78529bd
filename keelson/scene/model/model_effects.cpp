#include "keelson/scene/model/model_effects.hpp"

#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/scene/util/splicing_visitor.hpp"

#include <osg/Geode>
#include <osg/Geometry>

#include <map>
#include <string>

namespace keelson {

const KSPropertyNode* defaultModelEffect()
{
    static const KSSharedPtr<KSPropertyNode> node = [] {
        KSSharedPtr<KSPropertyNode> made = new KSPropertyNode;
        made->setStringValue("inherits-from", "Effects/model-default");
        return made;
    }();
    return node.get();
}

namespace {

void copyUserData(const osg::Node& from, osg::Node& to)
{
    if (const KSSceneUserData* data = KSSceneUserData::getSceneUserData(&from))
        to.setUserData(new KSSceneUserData(*data, osg::CopyOp::SHALLOW_COPY));
}

class MakeEffectVisitor : public SplicingVisitor
{
public:
    using EffectMap = std::map<std::string, KSSharedPtr<KSPropertyNode>>;

    MakeEffectVisitor(EffectMap map, const KSPropertyNode* parent, const KSReaderWriterOptions* options)
        : _effectMap(std::move(map)), _parent(parent), _options(options)
    {
    }

    using SplicingVisitor::apply;

    void apply(osg::Group& group) override
    {
        const KSPropertyNode* saved = _parent;
        if (!group.getName().empty()) {
            auto found = _effectMap.find(group.getName());
            if (found != _effectMap.end())
                _parent = found->second.get();
        }
        SplicingVisitor::apply(group);
        if (osg::Node* made = replacementOf(group); made && made != &group)
            copyUserData(group, *made);
        _parent = saved;
    }

    void apply(osg::Geode& geode) override
    {
        if (osg::Node* done = replacementOf(geode)) {
            pushNode(done);
            return;
        }
        const osg::StateSet* state = geode.getStateSet();
        if (!state) {
            pushNode(&geode);
            return;
        }
        KSSharedPtr<KSPropertyNode> own = new KSPropertyNode;
        stateSetToEffectParameters(own.get(), state);
        KSSharedPtr<KSPropertyNode> merged = new KSPropertyNode;
        mergeEffectProperties(merged.get(), own.get(), _parent);
        osg::ref_ptr<Effect> effect = makeEffect(merged.get(), true, _options.get());
        if (!effect) {
            // The builder has logged why; the geode keeps its fixed state.
            pushNode(&geode);
            return;
        }
        if (auto* effectGeode = dynamic_cast<EffectGeode*>(&geode)) {
            effectGeode->setEffect(effect.get());
            pushResult(&geode, &geode);
            return;
        }
        osg::ref_ptr<EffectGeode> made = new EffectGeode;
        made->setEffect(effect.get());
        copyUserData(geode, *made);
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            osg::Drawable* drawable = geode.getDrawable(i);
            made->addDrawable(drawable);
            if (osg::Geometry* geometry = drawable->asGeometry())
                made->runGenerators(geometry);
        }
        pushResult(&geode, made.get());
    }

private:
    EffectMap _effectMap;
    const KSPropertyNode* _parent;
    osg::ref_ptr<const KSReaderWriterOptions> _options;
};

} // namespace

osg::ref_ptr<osg::Node> instantiateEffects(osg::Node* model, const std::vector<KSSharedPtr<KSPropertyNode>>& effects,
                                           const KSReaderWriterOptions* options)
{
    if (!model)
        return nullptr;
    MakeEffectVisitor::EffectMap map;
    const KSPropertyNode* defaultEntry = nullptr;
    for (const KSSharedPtr<KSPropertyNode>& entry : effects) {
        if (!entry)
            continue;
        const std::vector<KSSharedPtr<KSPropertyNode>> names = entry->getChildren("object-name");
        if (const KSPropertyNode* flag = entry->getChild("default"); flag && flag->getBoolValue())
            defaultEntry = entry.get();
        for (const auto& name : names)
            map.emplace(name->getStringValue(), entry);
        entry->removeChild("default", 0);
        entry->removeChildren("object-name");
    }
    MakeEffectVisitor visitor(std::move(map), defaultEntry ? defaultEntry : defaultModelEffect(), options);
    model->accept(visitor);
    return visitor.getResult();
}

} // namespace keelson
