#pragma once
// Effects by name and from property trees, and their sharing.
//
// By name: "Effects/model-default" is read from "Effects/model-default.eff" (found through
// the resource manager; absolute names are refused) and kept in the effect cache for the
// life of the cache. From a tree: a tree without "inherits-from" becomes a new effect whose
// root is the tree itself; a tree with it is merged over its parent, and structurally equal
// trees asking for the same parent with the same search paths share one derived effect for
// as long as somebody holds it (the parent's derived-effect cache only names it; the entry
// leaves with the effect).
//
// Threads: makeEffect runs on the main thread and on database pager threads. The caches and
// technique building are guarded by effectCacheMutex(), which is re-entrant because building
// techniques may ask for effects by name (scheme fallbacks). Files are found, read and merged
// without it.

#include "keelson/props/props.hpp"
#include "keelson/scene/material/effect.hpp"

#include <osg/Referenced>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class KSPropertyNode;

namespace keelson {

/// The lock of the effect cache, of every derived-effect cache and of technique building.
std::recursive_mutex& effectCacheMutex();

/// The shared effect "<name>.eff", or null when there is none (logged). A hit builds the
/// techniques of an effect first loaded as a parent when realizeTechniques asks for them.
osg::ref_ptr<Effect> makeEffect(const std::string& name, bool realizeTechniques, const osgDB::Options* options);
/// An effect built from a property tree ("inherits-from", "parameters", "generate"), or null.
/// The tree gets default names written into it, and must not change afterwards: it is the
/// key of the shared effect, and a tree inheriting from a parent is merged over it only when
/// the effect's tree is first read or its techniques built (Effect::deferMerge).
osg::ref_ptr<Effect> makeEffect(KSPropertyNode* tree, bool realizeTechniques, const osgDB::Options* options);

/// Copies the values, attributes and children of `from` into `to`, as copyProperties() does,
/// for a `to` outside the tree of `from` (a tree being built).
void copyEffectTree(const KSPropertyNode* from, KSPropertyNode* to);

/// Fills `result` with `child` merged over `parent`: children matched by name and index, the
/// child's leaves win, a leaf of the child replaces the parent's whole subtree.
void mergeEffectProperties(KSPropertyNode* result, const KSPropertyNode* child, const KSPropertyNode* parent);

/// Forgets every effect cached by name, every cached uniform, the shared passes and the
/// scheme list.
void clearEffectCache();

/// Drops the scheme list read from "Effects/schemes.xml"; the next fallback reads it again.
void forgetSchemeList();

/// The key of a derived effect: the child's own (unmerged) tree and the loader's search paths.
/// Two keys are equal when their paths are and their trees are equal as compare() has it
/// (children matched by name and index in any order). Made in one walk of the tree: its
/// hash, and, when every leaf is plain text, the tree in order as one text, so that a lookup
/// of an equal tree compares two texts instead of walking two trees.
struct DerivedEffectKey
{
    /// A key made for a lookup reads `tree` without holding it: the caller keeps it alive
    /// while the key is used. A stored key holds its tree (own()).
    DerivedEffectKey(const KSPropertyNode* tree, std::vector<std::string> searchPaths);

    const KSPropertyNode* unmerged = nullptr;
    std::vector<std::string> paths;
    std::size_t hash = 0;

    /// The tree in order as one text; empty when it has no children or a leaf that is not
    /// plain text. A key made for a lookup reads it in the buffer of the thread that made it,
    /// valid until that thread makes the next key; a stored key holds its own (own()).
    std::string_view flat() const { return _owned ? std::string_view(_flat) : _view; }
    /// Makes the key hold its tree and its text, as a stored key must.
    void own();

    bool operator==(const DerivedEffectKey& other) const;

private:
    KSSharedPtr<const KSPropertyNode> _held;
    std::string _flat;
    std::string_view _view;
    bool _owned = false;
};

struct DerivedEffectKeyHash
{
    std::size_t operator()(const DerivedEffectKey& key) const { return key.hash; }
};

/// The effects derived from one parent, observed (never kept alive). An entry leaves when its
/// effect is destroyed. All calls under effectCacheMutex().
class DerivedEffectCache : public osg::Referenced
{
public:
    /// The live effect for `key`, or null.
    osg::ref_ptr<Effect> find(const DerivedEffectKey& key) const;
    /// find() into `effect`: true when found (a handle passed by value costs two more
    /// reference counts).
    bool find(const DerivedEffectKey& key, osg::ref_ptr<Effect>& effect) const;
    /// Inserts `effect` unless a live one is there already; answers the one in the cache.
    /// The key is taken by value: a lookup key moved in keeps its search paths without a
    /// copy, and is made to hold its tree and text here.
    osg::ref_ptr<Effect> insert(DerivedEffectKey key, Effect* effect);
    std::size_t size() const { return _entries.size(); }

private:
    friend class Effect;
    /// Called by a dying effect derived into this cache.
    void forget(const Effect* effect);

    /// `effect` into `held` when it is alive (true); false, `held` empty, for one on its way
    /// out. Under effectCacheMutex().
    static bool holdIfLive(Effect* effect, osg::ref_ptr<Effect>& held);

    // The entries name their effects without holding them. An effect's destructor takes its
    // entry out under effectCacheMutex(), so while that lock is held every effect named here
    // is alive, or its last reference is gone and its destructor waits for the lock (its
    // count is 0 then). A hit thus takes its reference straight from the count, without an
    // observer's lock and the handle it would make and drop.
    std::unordered_map<DerivedEffectKey, Effect*, DerivedEffectKeyHash> _entries;
    std::unordered_map<const Effect*, const DerivedEffectKey*> _keyOf;
};

} // namespace keelson
