#pragma once
// An effect says how a piece of geometry is drawn: an ordered list of techniques, each with a
// scheme name, a validity predicate and an ordered list of passes, each pass a complete
// state set built element by element from the effect's property tree.
//
//   <PropertyList>
//     <parameters> <blend-source>src-alpha</blend-source> </parameters>
//     <technique n="0">
//       <predicate> <extension-supported>GL_ARB_shader_objects</extension-supported> </predicate>
//       <pass> <blend> <source><use>blend-source</use></source> ... </blend> </pass>
//     </technique>
//     <technique n="1"> <pass> <lighting>true</lighting> </pass> </technique>
//   </PropertyList>
//
// At cull time the first technique, in list order, that is valid on the graphics context and
// whose scheme equals the visitor's exactly is drawn (selectTechnique).
//
// Threads: building runs on the loading thread (main or a database pager thread) under the
// caller's lock; after building, techniques and passes are only read, by the cull threads,
// except the values bound to properties. A builder error throws
// keelson::effect::BuilderException out of buildTechniques; realizeEffect logs it instead.

#include "keelson/props/props.hpp"
#include "keelson/scene/material/pass.hpp"
#include "keelson/scene/material/technique.hpp"
#include "keelson/scene/util/update_once_callback.hpp"

#include <osg/Object>
#include <osg/Referenced>
#include <osg/RenderInfo>
#include <osgDB/Options>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace keelson {

class DeferredPropertyListener;
class DerivedEffectCache;

class Effect : public osg::Object
{
public:
    /// Vertex attributes an effect asks the geode to generate.
    enum Generator {
        NORMAL = 0,
        TANGENT = 1,
        BINORMAL = 2
    };

    Effect() = default;
    /// Techniques go through the copy operation; root and parameters are shared; the name
    /// gets " clone" appended.
    Effect(const Effect& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Object(keelson, Effect);

    std::vector<osg::ref_ptr<Technique>> techniques;

    /// The effect's whole property tree, and its child "parameters" (or null). Reading either
    /// completes a deferred merge first.
    const KSSharedPtr<KSPropertyNode>& getRoot() const
    {
        completeMerge();
        return _root;
    }
    const KSSharedPtr<KSPropertyNode>& getParameters() const
    {
        completeMerge();
        return _parameters;
    }
    /// Makes `tree` (filled already) the effect's tree; its child "parameters" becomes the
    /// parameters. Drops a deferred merge.
    void setRoot(KSSharedPtr<KSPropertyNode> tree);

    /// Builds the techniques from the tree once; a second call builds nothing. Always true; a
    /// builder exception passes through and leaves the effect unrealized. Completes a
    /// deferred merge first.
    bool buildTechniques(const osgDB::Options* options);

    /// An effect whose tree is `child` merged over `parentRoot`, made when first read
    /// (getRoot, getParameters, buildTechniques or completeMerge): most effects a loader asks
    /// for turn out equal to one it has, and are dropped unread. Neither tree may change
    /// meanwhile. A copy made before shares the merge: both get the same tree.
    void deferMerge(KSSharedPtr<KSPropertyNode> child, KSSharedPtr<KSPropertyNode> parentRoot);
    /// Makes the tree of a deferred merge; nothing for any other effect. Safe to call from
    /// several threads at once.
    void completeMerge() const
    {
        if (_merged.load(std::memory_order_acquire))
            return;
        mergeNow();
    }
    bool mergePending() const { return !_merged.load(std::memory_order_acquire); }
    bool isRealized() const { return _realized; }

    /// The first technique valid on the context of `info` whose scheme is `scheme`, or null.
    Technique* selectTechnique(osg::RenderInfo& info, const std::string& scheme);
    /// The first pass of the last technique, or null.
    osg::StateSet* getDefaultStateSet();

    /// The attribute location for a generator kind, or -1.
    int generatorLocation(int kind) const;
    void setGenerator(int kind, int location) { _generators[kind] = location; }
    const std::map<int, int>& generators() const { return _generators; }
    void setGenerators(const std::map<int, int>& generators) { _generators = generators; }

    /// The effects derived from this one as a parent (made empty on first use; copies start
    /// without). Guarded by the effect cache lock.
    DerivedEffectCache* getDerivedCache();
    /// Merges the fallback effects of the schemes in "Effects/schemes.xml" for which this
    /// effect has no technique into its root.
    void addSchemeFallbacks(const osgDB::Options* options);

    /// Hands a listener to the shared queue, which owns it from then on; null is ignored.
    static void queuePropertyListener(DeferredPropertyListener* listener);

    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(osg::State* state = nullptr) const override;

    /// Installed on an effect geode that receives an effect: its first update attaches every
    /// queued property listener.
    class InitializeCallback : public UpdateOnceCallback
    {
    protected:
        void doUpdate(osg::Node* node, osg::NodeVisitor* nv) override;
    };

protected:
    ~Effect() override;

private:
    friend class DerivedEffectCache;
    // A deferred merge: its two trees until it is made, then the tree it made. Shared by
    // the copies of the effect.
    struct PendingMerge {
        std::mutex lock;
        KSSharedPtr<KSPropertyNode> child, parentRoot, merged;
    };
    void mergeNow() const;

    // Written once more by a deferred merge's completion, hence mutable: readers see the
    // effect as if merged from the start.
    mutable KSSharedPtr<KSPropertyNode> _root;
    mutable KSSharedPtr<KSPropertyNode> _parameters;
    std::shared_ptr<PendingMerge> _pending;
    mutable std::atomic<bool> _merged{true};
    std::map<int, int> _generators;
    bool _realized = false;
    // Both are DerivedEffectCache objects (held as their base so this header needs no
    // definition of it). _derivedFrom is the parent's cache this effect was derived into:
    // the entry leaves it with the effect.
    osg::ref_ptr<osg::Referenced> _derivedCache;
    osg::ref_ptr<osg::Referenced> _derivedFrom;
};

/// Builds one technique element into `effect` (appended before its passes exist).
void readTechnique(Effect* effect, const KSPropertyNode* techniqueNode, const osgDB::Options* options);
/// Builds one pass element into `technique`, dispatching each child to its attribute builder.
void readPass(Effect* effect, Technique* technique, const KSPropertyNode* passNode, const osgDB::Options* options);

/// Builds the techniques and logs a builder error as "Error building technique: <message>"
/// (with the element's path); false then, and the effect stays unrealized.
bool realizeEffect(Effect* effect, const osgDB::Options* options);

/// Writes effect parameters describing `ss` under root/parameters: material, shade model,
/// cull face, two-sided lighting, blending and rendering hint.
bool stateSetToEffectParameters(KSPropertyNode* root, const osg::StateSet* ss);

/// The property root against which the effect system resolves property names (null before
/// the renderer exists and during a reset).
KSPropertyNode* getPropertyRoot();
void setPropertyRoot(KSPropertyNode* root);

} // namespace keelson
