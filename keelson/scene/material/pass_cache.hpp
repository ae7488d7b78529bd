#pragma once
// Passes made only of fixed-function elements (blend, depth, material, ...) whose values are
// plain or come from plain effect parameters are shared by value: an effect whose pass element
// equals, after its parameters are resolved, one already built takes that pass object. Effects
// that differ only in their other passes, textures or programs then draw through one state set
// (one state-graph node at cull time) and nothing is built twice. A pass bound to a property,
// or holding any element whose builder reads files, uniforms or the loader's options, is built
// for its effect alone. Entries only observe their passes: a pass goes with its last effect.
//
// Threads: readPass asks from the building thread (main or database pager); the cache has its
// own lock.

#include "keelson/props/props.hpp"
#include "keelson/scene/material/pass.hpp"

#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace keelson {

class Effect;

class PassCache
{
public:
    /// A pass element with the parameters its `use` children resolve against.
    struct Key
    {
        std::size_t hash = 0;
        KSSharedPtr<KSPropertyNode> element;
        KSSharedPtr<KSPropertyNode> parameters;
    };

    static PassCache& instance();

    /// The key of a pass element of `effect`; false when the pass must be built for the
    /// effect alone.
    static bool keyOf(const Effect* effect, const KSPropertyNode* passNode, Key& key);

    /// The live pass built from an equal element, or null.
    osg::ref_ptr<Pass> find(const Key& key);
    /// Keeps `pass` for later equal elements (unless a live one is there already).
    void insert(const Key& key, Pass* pass);
    /// Forgets every entry (the passes stay with their effects).
    void clear();
    /// Entries, dead ones included until the next sweep.
    std::size_t size() const;

private:
    struct Entry
    {
        Key key;
        osg::observer_ptr<Pass> pass;
    };
    void sweep();

    mutable std::mutex _lock;
    std::unordered_multimap<std::size_t, Entry> _entries;
    std::size_t _insertsSinceSweep = 0;
};

} // namespace keelson
