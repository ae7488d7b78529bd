#pragma once
// Effects for the geodes of a loaded model. The effect entries of a model file name the
// objects they apply to ("object-name") and may mark one entry as the model's default
// ("default"); every geode of the model becomes an effect geode whose effect is its own
// state (material colours, shade model, cull face, blending, rendering hint) merged over the
// entry of the nearest named group above it, or over the default.
//
// The graph is spliced, not edited: groups are copied only where a child changed, so a
// model shared through the scene graph's cache stays as it was loaded.
//
// Threads: runs on the thread that loads the model (the main thread or a pager thread).

#include "keelson/props/props.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/Node>
#include <osg/ref_ptr>

#include <vector>

namespace keelson {

/// The effect description used when a model names no default of its own
/// ("inherits-from" = "Effects/model-default"); only read.
const KSPropertyNode* defaultModelEffect();

/// The model with its geodes turned into effect geodes (see above); the root to use in place
/// of `model`. The entries lose their "default" and "object-name" children.
osg::ref_ptr<osg::Node> instantiateEffects(osg::Node* model, const std::vector<KSSharedPtr<KSPropertyNode>>& effects,
                                           const KSReaderWriterOptions* options);

} // namespace keelson
