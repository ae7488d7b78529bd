#pragma once
// Tree bins and the forests made of them. The tile-details scatter collects the trees of
// each kind (one material's tree texture, size and range) of a tile in a TreeBin;
// createForest turns a list of bins into one transform holding, per bin, a quad tree of
// level-of-detail leaves (QuadLeafGrid) whose ten tree geodes fade out one after the other
// between the bin's range and twice that range. Empty geodes are removed at the end.
//
// The tree effect of a bin is built from its effect name and texture ("inherits-from" the
// effect, parameters/texture/image the texture) and shared process-wide by bins with the
// same effect and texture, for as long as some forest uses it.
//
// Threads: createForest runs on the pager's threads, several tiles at once; the effect
// cache has its own lock, the vegetation flags are read from the caller's options for each
// build and handed down, never shared.

#include "keelson/scene/material/tree_leaf_grid.hpp"

#include <osg/Matrixd>
#include <osg/MatrixTransform>
#include <osgDB/Options>

#include <memory>
#include <string>
#include <vector>

class KSMaterial;

namespace keelson {

struct TreeBin
{
    using Tree = TreePlacement;

    TreeBin() = default;
    /// The tree parameters of a material ("tree-varieties", "tree-range-m", "tree-height-m",
    /// "tree-width-m", "tree-texture", "tree-effect"), without trees.
    explicit TreeBin(const KSMaterial& material);

    int32_t varieties = 1;
    double range = 0;      ///< metres
    float height = 0;      ///< metres
    float width = 0;       ///< metres
    std::string texture;   ///< the texture file the trees are drawn with
    std::string textureName;  ///< its resource name, as the effect is given it (texture when empty)
    std::string effect = "Effects/tree";
    std::vector<Tree> trees;
};

using TreeBinList = std::vector<std::unique_ptr<TreeBin>>;

/// The forest of a list of bins under a transform with `m`, the trees mapped into its frame
/// by the inverse of `m`. The list ends empty (the bins are freed).
osg::ref_ptr<osg::MatrixTransform> createForest(TreeBinList& bins, const osg::Matrixd& m,
                                                const osgDB::Options* options);

/// The vegetation flags of a loader's properties ("/sim/rendering/random-vegetation-shadows"
/// and "-normals"), both off without options or properties.
VegetationFlags vegetationFlagsOf(const osgDB::Options* options);

/// The shared tree effect of an effect name and texture, built on first request.
osg::ref_ptr<Effect> treeEffect(const std::string& effect, const std::string& texture, const std::string& imageName,
                                const osgDB::Options* options);

} // namespace keelson
