#pragma once
// What a model file adds beside its geometry, submodels and animations: text on the model,
// light sources, and the effect entries material animations ask for. The model reader calls
// these once per model, on its loading thread.

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <osg/Group>
#include <osgDB/Options>

namespace keelson {

/// Adds the nodes of the model's `text` and `light` elements to `group`.
void appendModelElements(const KSPropertyNode& modelProps, KSPropertyNode* propRoot, const osgDB::Options* options,
                         const KSPath& modelFile, osg::Group& group);

/// The effect entry of a "material" animation (the base effect it inherits from).
KSSharedPtr<KSPropertyNode> makeMaterialEffectProperties(const KSPropertyNode& animation);

} // namespace keelson
