/*
 * Turns the tree bins of a tile into one forest transform. createForest reads the vegetation flags
 * once, then for each bin gets the tree effect through treeEffect, builds a quad tree grid with it
 * and hangs the grid's children under the transform. The effect cache is the state that calls
 * share; all else belongs to the call.
 */
#include "keelson/scene/landdb/tree_bin.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/landdb/keyed_effect_cache.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"


namespace keelson {

namespace {

// A function-local static is constructed by the first caller, and the language makes other threads
// wait until that is done.
KeyedEffectCache& treeEffectCache()
{
    static KeyedEffectCache cache;
    return cache;
}

} // namespace

TreeBin::TreeBin(const KSMaterial& material)
    : varieties(material.get_tree_varieties()), range(material.get_tree_range()),
      height(float(material.get_tree_height())), width(float(material.get_tree_width())),
      texture(material.get_tree_texture()), textureName(material.get_tree_texture_name()),
      effect(material.get_tree_effect())
{
}

VegetationFlags vegetationFlagsOf(const osgDB::Options* options)
{
    VegetationFlags flags;
    // The cast yields null both for null options and for options of another class, so both keep
    // the default flags.
    const auto* o = dynamic_cast<const KSReaderWriterOptions*>(options);
    if (const KSPropertyNode* props = o ? o->getPropertyRoot() : nullptr) {
        flags.shadows = props->getBoolValue("/sim/rendering/random-vegetation-shadows", false);
        flags.normals = props->getBoolValue("/sim/rendering/random-vegetation-normals", false);
    }
    return flags;
}

osg::ref_ptr<Effect> treeEffect(const std::string& effect, const std::string& texture, const std::string& imageName,
                                const osgDB::Options* options)
{
    // Image name and options are not in the key: they matter only to the request that runs the
    // builder.
    return treeEffectCache().get({effect, texture}, [&] {
        KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
        tree->setStringValue("inherits-from", effect);
        tree->getNode("parameters/texture/image", true)->setStringValue(imageName.empty() ? texture : imageName);
        osg::ref_ptr<Effect> made = makeEffect(tree.get(), true, options);
        if (!made)
            KS_LOG(KS_TERRAIN, KS_ALERT, "Unable to build the tree effect " << effect << " for " << texture);
        return made;
    });
}

osg::ref_ptr<osg::MatrixTransform> createForest(TreeBinList& bins, const osg::Matrixd& m,
                                                const osgDB::Options* options)
{
    const osg::Matrixd inverse = osg::Matrixd::inverse(m);
    osg::ref_ptr<osg::MatrixTransform> forest = new osg::MatrixTransform(m);
    const VegetationFlags flags = vegetationFlagsOf(options);
    for (std::unique_ptr<TreeBin>& bin : bins) {
        if (!bin)
            continue;
        // This reference keeps the effect alive while the factory, which is handed a plain
        // pointer, builds the leaves.
        osg::ref_ptr<Effect> effect = treeEffect(bin->effect, bin->texture, bin->textureName, options);
        QuadLeafGrid grid(3, TreeLeafFactory(float(bin->range), bin->varieties, bin->width, bin->height,
                                             effect.get(), flags));
        // With an identity transform the trees are already in the forest's frame, so the mapped
        // copy is saved.
        if (inverse.isIdentity()) {
            grid.build(bin->trees);
        } else {
            std::vector<TreePlacement> mapped;
            grid.build(transformTrees(bin->trees, mapped, inverse));
        }
        osg::Group* root = grid.rootGroup();
        // The forest takes its own references here, before the grid goes out of scope at the end
        // of the pass.
        for (unsigned i = 0; i < root->getNumChildren(); ++i)
            forest->addChild(root->getChild(i));
        // Frees this bin's trees before the next grid is built, which keeps the memory peak down.
        bin.reset();
    }
    bins.clear();
    QuadTreeCleaner cleaner;
    forest->accept(cleaner);
    return forest;
}

} // namespace keelson
