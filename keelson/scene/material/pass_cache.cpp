/*
 * Lets effects share one Pass object where their pass elements amount to the same fixed-function
 * state. The order of use is keyOf to make a key, find to look for a live pass, and insert for a
 * newly built one after a miss. The hash narrows the search and a tree comparison decides, both
 * reading through `use` children to the parameter values. Entries hold their pass weakly, so a
 * dead one lingers until it is overwritten, swept or cleared. One mutex guards the table; keys are
 * made without it.
 */
#include "keelson/scene/material/pass_cache.hpp"

#include "keelson/scene/material/effect.hpp"

#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>

namespace keelson {

namespace {

// The builders whose pass state follows from their element and resolved parameters alone.
bool fixedFunctionElement(const std::string& name)
{
    static const std::unordered_set<std::string> names{
        "alpha-test",    "alpha-to-coverage", "blend",      "color-mask",   "cull-face",
        "depth",         "rendering-hint",    "lighting",   "material",     "name",
        "point",         "vertex-program-point-size",       "polygon-mode", "polygon-offset",
        "render-bin",    "shade-model",       "stencil",    "vertex-program-two-side"};
    return names.count(name) != 0;
}

inline std::size_t mix(std::size_t seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

std::size_t leafHash(const KSPropertyNode& node)
{
    std::size_t value = 0;
    switch (node.getType()) {
    case KSPropertyNode::BOOL: value = node.getBoolValue() ? 1 : 0; break;
    case KSPropertyNode::INT: value = std::size_t(node.getIntValue()); break;
    case KSPropertyNode::LONG: value = std::size_t(node.getLongValue()); break;
    case KSPropertyNode::FLOAT:
    case KSPropertyNode::DOUBLE: {
        const double d = node.getDoubleValue();
        // 0.0 and -0.0 compare equal as doubles, so both are hashed as 0.
        value = d == 0.0 ? 0 : std::hash<double>()(d);
        break;
    }
    case KSPropertyNode::STRING:
    case KSPropertyNode::UNSPECIFIED: value = std::hash<std::string_view>()(node.getStringValue()); break;
    default: break;  // vectors and the rest are told apart by the comparison
    }
    return mix(std::size_t(node.getType()), value);
}

/// What a builder reads for `node`: the parameter its `use` child names, or the node itself
/// (as resolveEffectParameter answers). `found` is false for a missing parameter.
const KSPropertyNode* resolved(const KSPropertyNode* node, const KSPropertyNode* parameters, bool& viaUse)
{
    viaUse = false;
    if (node->nChildren() == 0 || !parameters)
        return node;
    const KSPropertyNode* use = node->getChild("use");
    if (!use)
        return node;
    viaUse = true;
    return parameters->getNode(std::string_view(use->getStringValue()));
}

/// Hashes a subtree in child order, resolving `use` children against `parameters` (null
/// inside a parameter). False when some value is bound to a property: a `use` inside a
/// resolved parameter.
bool hashTree(const KSPropertyNode* node, const KSPropertyNode* parameters, std::size_t& hash)
{
    bool viaUse = false;
    const KSPropertyNode* value = resolved(node, parameters, viaUse);
    if (!value) {
        // A missing parameter gets a marker in the hash, since equalTrees treats two missing ones
        // as equal and they must then hash alike.
        hash = mix(hash, 0x51ed27u);  // a missing parameter
        return true;
    }
    if (viaUse)
        parameters = nullptr;
    const int count = value->nChildren();
    if (count == 0) {
        // A literal and a `use` of an equal parameter of the same type hash alike: `lighting` true
        // and `lighting` naming a true parameter can share a pass.
        hash = mix(hash, leafHash(*value));
        return true;
    }
    hash = mix(hash, std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const KSPropertyNode* child = value->getChild(i);
        // A `use` met here sits inside a parameter, or there are no parameters at all. No fixed
        // value can be hashed for it, so the whole pass gets no key.
        if (!parameters && child->getNameString() == "use")
            return false;
        hash = mix(hash, std::hash<std::string_view>()(child->getNameString()));
        hash = mix(hash, std::size_t(child->getIndex()));
        if (!hashTree(child, parameters, hash))
            return false;
    }
    return true;
}

bool equalTrees(const KSPropertyNode* a, const KSPropertyNode* aParameters, const KSPropertyNode* b,
                const KSPropertyNode* bParameters)
{
    bool aViaUse = false, bViaUse = false;
    a = resolved(a, aParameters, aViaUse);
    b = resolved(b, bParameters, bViaUse);
    if (!a || !b)
        return !a && !b;
    if (aViaUse)
        aParameters = nullptr;
    if (bViaUse)
        bParameters = nullptr;
    const int count = a->nChildren();
    if (count != b->nChildren())
        return false;
    if (count == 0)
        return compareNodeValue(*a, *b);
    for (int i = 0; i < count; ++i) {
        const KSPropertyNode* ca = a->getChild(i);
        const KSPropertyNode* cb = b->getChild(i);
        // Children are compared by position, so the same children in another order count as
        // different. The cost is a missed sharing, not a wrong pass.
        if (ca->getIndex() != cb->getIndex() || ca->getNameString() != cb->getNameString())
            return false;
        if (!equalTrees(ca, aParameters, cb, bParameters))
            return false;
    }
    return true;
}

} // namespace

PassCache& PassCache::instance()
{
    static PassCache cache;
    return cache;
}

bool PassCache::keyOf(const Effect* effect, const KSPropertyNode* passNode, Key& key)
{
    const KSPropertyNode* parameters = effect ? effect->getParameters().get() : nullptr;
    std::size_t hash = 0;
    const int count = passNode->nChildren();
    for (int i = 0; i < count; ++i) {
        const KSPropertyNode* child = passNode->getChild(i);
        if (!fixedFunctionElement(child->getNameString()))
            return false;
        hash = mix(hash, std::hash<std::string_view>()(child->getNameString()));
        hash = mix(hash, std::size_t(child->getIndex()));
        if (!hashTree(child, parameters, hash))
            return false;
    }
    key.hash = hash;
    // The key refers to the nodes rather than copying them, and later lookups walk them again, so
    // they must keep the values they had when hashed.
    key.element = const_cast<KSPropertyNode*>(passNode);
    key.parameters = effect ? effect->getParameters() : KSSharedPtr<KSPropertyNode>();
    return true;
}

osg::ref_ptr<Pass> PassCache::find(const Key& key)
{
    std::lock_guard<std::mutex> guard(_lock);
    auto [first, last] = _entries.equal_range(key.hash);
    for (auto it = first; it != last; ++it) {
        osg::ref_ptr<Pass> live;
        // A successful lock takes a reference, so the pass cannot be deleted between this test and
        // the return. Dead entries are skipped here and left for insert or sweep.
        if (!it->second.pass.lock(live))
            continue;
        const Key& other = it->second.key;
        if (equalTrees(key.element.get(), key.parameters.get(), other.element.get(), other.parameters.get()))
            return live;
    }
    return nullptr;
}

void PassCache::insert(const Key& key, Pass* pass)
{
    std::lock_guard<std::mutex> guard(_lock);
    auto [first, last] = _entries.equal_range(key.hash);
    for (auto it = first; it != last; ++it) {
        osg::ref_ptr<Pass> live;
        // A dead entry with the same hash is reused in place, which neither grows the table nor
        // counts towards the sweep.
        if (!it->second.pass.lock(live)) {
            it->second = Entry{key, pass};
            return;
        }
        if (equalTrees(key.element.get(), key.parameters.get(), it->second.key.element.get(),
                       it->second.key.parameters.get()))
            return;
    }
    _entries.emplace(key.hash, Entry{key, pass});
    if (++_insertsSinceSweep >= 256)
        sweep();
}

// Must be called with _lock held; taking it here would deadlock, as std::mutex is not recursive.
// Running after 256 added entries spreads the cost of the full walk.
void PassCache::sweep()
{
    _insertsSinceSweep = 0;
    for (auto it = _entries.begin(); it != _entries.end();) {
        osg::ref_ptr<Pass> live;
        if (it->second.pass.lock(live))
            ++it;
        else
            it = _entries.erase(it);
    }
}

void PassCache::clear()
{
    // Declared before the guard, so it is destroyed after the lock is released: the old entries
    // are torn down without holding up other threads.
    std::unordered_multimap<std::size_t, Entry> dropped;
    std::lock_guard<std::mutex> guard(_lock);
    dropped.swap(_entries);
    _insertsSinceSweep = 0;
}

std::size_t PassCache::size() const
{
    std::lock_guard<std::mutex> guard(_lock);
    // Counts dead entries too, so it may exceed the number of live passes.
    return _entries.size();
}

} // namespace keelson
