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
// Loaded models are copied before use (copyModel): each use gets its own nodes and scene
// user data while geometry, state and textures stay shared with the cached model. The
// texture-path visitor swaps a texture whose image file also lies in one of the model's
// own texture folders for one read from there, so a livery folder replaces the default
// images; the state sets it changes are copies, the cached model keeps its textures.
//
// Threads: runs on the thread that loads the model (the main thread or a pager thread).

#include "keelson/props/props.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include "keelson/scene/util/visitor_bases.hpp"

#include <osg/Node>
#include <osg/StateSet>
#include <osg/Texture2D>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <vector>

namespace keelson {

/// The effect description used when a model names no default of its own
/// ("inherits-from" = "Effects/model-default"); only read.
const KSPropertyNode* defaultModelEffect();

/// The model with its geodes turned into effect geodes (see above); the root to use in place
/// of `model`. The entries lose their "default" and "object-name" children.
osg::ref_ptr<osg::Node> instantiateEffects(osg::Node* model, const std::vector<KSSharedPtr<KSPropertyNode>>& effects,
                                           const KSReaderWriterOptions* options);

/// The model with the effect of the terrain material the options name ("materialName",
/// looked up for the options' location) as the default of every geode; the model effect
/// when the options carry no material library, or, with an alert, when it does not know
/// the material.
osg::ref_ptr<osg::Node> instantiateMaterialEffects(osg::Node* model, const KSReaderWriterOptions* options);

/// A copy of the node's graph: new nodes, callbacks and user data; drawables, state sets,
/// textures, images, arrays and primitives shared. Null for null.
osg::ref_ptr<osg::Node> copyModel(const osg::Node* node);

/// Swaps textures for same-named images found in a list of folders (see above).
class TextureUpdateVisitor : public NodeAndDrawableVisitor
{
public:
    explicit TextureUpdateVisitor(const osgDB::FilePathList& paths);

    using NodeAndDrawableVisitor::apply;
    void apply(osg::Node& node) override;
    void apply(osg::Drawable& drawable) override;

    /// A copy of the texture with the image of the same simple file name found in the
    /// folders; null when it is no 2D texture, has no file name, is found nowhere else than
    /// where it came from, or the image found does not read.
    osg::ref_ptr<osg::Texture2D> textureReplace(int unit, const osg::StateAttribute* attribute) const;
    /// A copy of the state set holding the replaced textures; null when nothing was replaced.
    osg::ref_ptr<osg::StateSet> cloneStateSet(const osg::StateSet* state) const;

private:
    osgDB::FilePathList _paths;
};

/// Gives every node that carries scene user data a copy of its own without a velocity, so a
/// copied model's placement never moves the model it was copied from.
class UserDataCopyVisitor : public osg::NodeVisitor
{
public:
    UserDataCopyVisitor();
    using osg::NodeVisitor::apply;
    void apply(osg::Node& node) override;
};

/// Installs instantiateEffects and instantiateMaterialEffects as the model registry's
/// effect steps, for models whose loader options ask for effects. A program calls it once
/// at start, before models load, when its effects can be found (their data folder set).
bool installModelEffectInstantiators();

} // namespace keelson
