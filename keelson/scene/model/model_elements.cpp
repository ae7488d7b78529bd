/*
 * Builds one node per `text` and `light` child of a model's properties under the caller's group,
 * and passes material animations on for their effect entry.
 */
#include "keelson/scene/model/model_elements.hpp"

#include "keelson/scene/model/material_animation.hpp"
#include "keelson/scene/model/model_light.hpp"
#include "keelson/scene/model/model_text.hpp"

namespace keelson {

void appendModelElements(const KSPropertyNode& modelProps, KSPropertyNode* propRoot, const osgDB::Options*,
                         const KSPath&, osg::Group& group)
{
    // Texts go in before lights: with two texts and one light, a group holding n children gets
    // them at n, n+1 and n+2.
    for (const auto& text : modelProps.getChildren("text"))
        group.addChild(KSText::appendText(text.get(), propRoot).get());
    for (const auto& light : modelProps.getChildren("light"))
        group.addChild(ksAppendModelLight(light.get(), propRoot).get());
}

KSSharedPtr<KSPropertyNode> makeMaterialEffectProperties(const KSPropertyNode& animation)
{
    return KSMaterialAnimation::makeEffectProperties(animation);
}

} // namespace keelson
