#include "keelson/scene/material/make_effect.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/pass_cache.hpp"
#include "keelson/scene/material/plain_leaves.hpp"
#include "keelson/scene/util/effect_keywords.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

namespace keelson {

namespace {

std::map<std::string, osg::ref_ptr<Effect>>& effectCache()
{
    static std::map<std::string, osg::ref_ptr<Effect>> cache;
    return cache;
}

// The names being loaded by name on this thread, outermost first: a name met again is an
// inheritance cycle. `cycleReported` keeps the callers up the chain from adding their own
// "can't find base effect" to the one alert of the cycle.
thread_local std::vector<std::string> loadingChain;
thread_local int requestDepth = 0;
thread_local bool cycleReported = false;

struct RequestScope
{
    RequestScope() { ++requestDepth; }
    ~RequestScope()
    {
        if (--requestDepth == 0)
            cycleReported = false;
    }
};

inline std::size_t hashCombine(std::size_t seed, std::size_t value)
{
    const uint64_t m = 0xc6a4a7935bd1e995ULL;
    uint64_t k = value;
    uint64_t h = seed;
    k *= m;
    k ^= k >> 47;
    k *= m;
    h ^= k;
    h *= m;
    h += 0xe6546b64;
    return std::size_t(h);
}

void nameByPosition(KSPropertyNode* parent, const char* childName)
{
    int position = 0;
    PropertyList list = parent->getChildren(childName);
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->getIndex() < b->getIndex(); });
    for (const auto& node : list) {
        if (!node->getChild("name"))
            node->setStringValue("name", std::to_string(position));
        ++position;
    }
}

/// The children of an effect tree's root that making it an effect reads, found in one pass
/// over the root's children (each the child of that name with index 0, as a child lookup
/// answers it).
struct TopLevel
{
    bool techniques = false;
    KSPropertyNode* name = nullptr;
    KSPropertyNode* inherits = nullptr;
    KSPropertyNode* generate = nullptr;
};

TopLevel scanTopLevel(KSPropertyNode* prop)
{
    TopLevel top;
    for (const auto& child : prop->getChildrenList()) {
        const std::string& name = child->getNameString();
        if (name == "technique")
            top.techniques = true;
        else if (child->getIndex() != 0)
            continue;
        else if (name == "name")
            top.name = child.get();
        else if (name == "inherits-from")
            top.inherits = child.get();
        else if (name == "generate")
            top.generate = child.get();
    }
    return top;
}

/// Names the techniques, passes and texture units that have none by their position, and the
/// effect "noname" when it has none; `top` (scanned before) learns the name made.
void writeDefaultNames(KSPropertyNode* prop, TopLevel& top)
{
    // Most trees made into effects (a material's, a model's) only set parameters.
    if (top.techniques) {
        nameByPosition(prop, "technique");
        for (const auto& technique : prop->getChildren("technique")) {
            nameByPosition(technique.get(), "pass");
            for (const auto& pass : technique->getChildren("pass"))
                nameByPosition(pass.get(), "texture-unit");
        }
    }
    // Child lookups, not paths: a path looked up from a root fills the root's path cache,
    // which every tree made into an effect would then carry.
    if (!top.name) {
        top.name = prop->getChild("name", 0, true);
        top.name->setStringValue("noname");
    }
}

std::vector<std::string> searchPaths(const osgDB::Options* options)
{
    std::vector<std::string> paths;
    if (options)
        paths.assign(options->getDatabasePathList().begin(), options->getDatabasePathList().end());
    return paths;
}

/// "Error building technique: <message> (at <element>)", and the file being read when there is one.
void logBuildError(const effect::BuilderException& e)
{
    std::string where;
    if (e.getOrigin() && *e.getOrigin())
        where = std::string(" (at ") + e.getOrigin() + ")";
    if (!loadingChain.empty())
        where += " in \"" + loadingChain.back() + ".eff\"";
    KS_LOG(KS_INPUT, KS_ALERT, "Error building technique: " << e.getMessage() << where);
}

} // namespace

std::recursive_mutex& effectCacheMutex()
{
    static std::recursive_mutex lock;
    return lock;
}

namespace {

using effect_leaves::ownText;
using effect_leaves::ownTextView;

/// FNV-1a over a text, its end found on the way.
inline std::size_t textHash(const char* text)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (; *text; ++text) {
        h ^= uint8_t(*text);
        h *= 0x100000001b3ULL;
    }
    return std::size_t(h);
}

} // namespace

bool DerivedEffectKey::operator==(const DerivedEffectKey& other) const
{
    if (paths != other.paths)
        return false;
    if (!unmerged || !other.unmerged)
        return !unmerged && !other.unmerged;
    const std::string_view text = flat();
    if (unmerged == other.unmerged || (!text.empty() && text == other.flat()))
        return true;
    // Equal trees with their children in another order, or leaves that are not plain text.
    return compare(*unmerged, *other.unmerged);
}

namespace {

/// A leaf's hash: its type and value.
std::size_t leafHash(const KSPropertyNode& node)
{
    const auto type = node.getType();
    std::size_t value = 0;
    switch (type) {
    case KSPropertyNode::NONE: break;
    case KSPropertyNode::BOOL: value = node.getBoolValue() ? 1 : 0; break;
    case KSPropertyNode::INT: value = std::size_t(node.getIntValue()); break;
    case KSPropertyNode::LONG: value = std::size_t(node.getLongValue()); break;
    case KSPropertyNode::FLOAT: {
        const float f = node.getFloatValue();
        value = f == 0.0f ? 0 : std::hash<float>()(f);
        break;
    }
    case KSPropertyNode::DOUBLE: {
        const double d = node.getDoubleValue();
        value = d == 0.0 ? 0 : std::hash<double>()(d);
        break;
    }
    case KSPropertyNode::STRING:
    case KSPropertyNode::UNSPECIFIED: value = textHash(node.getStringValue()); break;
    default: break;  // vectors and the rest: the comparison tells them apart
    }
    return hashCombine(std::size_t(type), value);
}

/// A child's name and index, cheaply: the equality check behind every hit reads the names in
/// full, and the values below a name spread the hash.
inline std::size_t nameHash(const KSPropertyNode& node)
{
    const std::string& name = node.getNameString();
    const std::size_t size = name.size();
    const std::size_t ends = size ? (std::size_t(uint8_t(name.front())) << 8 | uint8_t(name.back())) : 0;
    return (size << 16 | ends) * 0x9e3779b97f4a7c15ULL + std::size_t(node.getIndex());
}

/// The flat text of a key being made: a growing buffer, written through a local pointer to
/// room asked for ahead (most names and values are a few bytes long).
class FlatText
{
public:
    /// Room for `bytes` more; valid until the next call.
    char* room(std::size_t bytes)
    {
        if (_used + bytes > _text.size())
            _text.resize(std::max(_text.size() * 2, _used + bytes + 256));
        return _text.data() + _used;
    }
    void commit(const char* end) { _used = std::size_t(end - _text.data()); }
    void clear() { _used = 0; }
    std::string_view text() const { return std::string_view(_text.data(), _used); }

private:
    std::string _text;
    std::size_t _used = 0;
};

constexpr int kPrefetchAhead = 2;

/// Asks for the cache lines of a node a walk reads (its identity, children and text).
inline void prefetchNode(const KSPropertyNode* node)
{
    const char* at = reinterpret_cast<const char*>(node);
    for (std::size_t line = 0; line < sizeof(KSPropertyNode); line += 64)
        __builtin_prefetch(at + line);
}

/// One walk of a key's tree: answers the hash, and writes the tree in order into `flat` while
/// `plain` holds (every leaf so far plain text). Each child is its name, a NUL, its index and
/// child count (four bytes each), then, for a leaf, its type (one byte), text and a NUL: no
/// two trees in order write the same bytes.
std::size_t keyWalk(const KSPropertyNode& node, FlatText& flat, bool& plain)
{
    const int count = node.nChildren();
    std::size_t sum = std::size_t(count);
    const PropertyList& list = node.getChildrenList();
    // Trees made into effects are read once, cold: each child's node is fetched while the
    // ones before it are walked.
    for (int i = 0; i < count && i < kPrefetchAhead; ++i)
        prefetchNode(list[i].get());
    for (int i = 0; i < count; ++i) {
        if (i + kPrefetchAhead < count)
            prefetchNode(list[i + kPrefetchAhead].get());
        // The next child's node was asked for a while ago: its own child list, where the
        // walk goes next when it has children, is asked for now.
        if (i + 1 < count)
            if (const KSPropertyNode_ptr* below = list[i + 1]->getChildrenList().data())
                __builtin_prefetch(below);
        const KSPropertyNode& child = *list[i];
        const int children = child.nChildren();
        if (plain) {
            const std::string& name = child.getNameString();
            char* out = flat.room(name.size() + 9);
            for (const char c : name)
                *out++ = c;
            *out++ = '\0';
            const int32_t numbers[2] = {child.getIndex(), children};
            std::memcpy(out, numbers, sizeof numbers);
            flat.commit(out + sizeof numbers);
        }
        std::size_t value;
        if (children) {
            value = keyWalk(child, flat, plain);
        } else if (std::string_view text; ownTextView(child, text)) {
            // The text up to its first NUL, as getStringValue() gives it to the effect, read
            // with its length: room for all of it is asked for at once.
            const auto type = child.getType();
            uint64_t h = 0xcbf29ce484222325ULL;  // textHash(), the text copied on the way
            if (plain) {
                char* out = flat.room(text.size() + 2);
                *out++ = char(type);
                for (const char c : text) {
                    if (!c)
                        break;
                    *out++ = c;
                    h = (h ^ uint8_t(c)) * 0x100000001b3ULL;
                }
                *out++ = '\0';
                flat.commit(out);
            } else {
                for (const char c : text) {
                    if (!c)
                        break;
                    h = (h ^ uint8_t(c)) * 0x100000001b3ULL;
                }
            }
            value = hashCombine(std::size_t(type), std::size_t(h));
        } else {
            value = leafHash(child);
            plain = false;
        }
        sum += hashCombine(nameHash(child), value);
    }
    return sum;
}

} // namespace

DerivedEffectKey::DerivedEffectKey(KSSharedPtr<KSPropertyNode> tree, std::vector<std::string> searchPaths)
    : unmerged(std::move(tree)), paths(std::move(searchPaths))
{
    std::size_t seed = 0;
    if (unmerged) {
        std::size_t treeSeed;
        if (unmerged->nChildren() == 0) {
            treeSeed = leafHash(*unmerged);
        } else {
            thread_local FlatText scratch;
            scratch.clear();
            bool plain = true;
            treeSeed = keyWalk(*unmerged, scratch, plain);
            if (plain)
                _view = scratch.text();
        }
        seed = hashCombine(seed, treeSeed);
    }
    for (const auto& path : paths)
        seed = hashCombine(seed, std::hash<std::string>()(path));
    hash = seed;
}

void DerivedEffectKey::own()
{
    if (_owned)
        return;
    _flat.assign(_view.data(), _view.size());
    _view = {};
    _owned = true;
}

osg::ref_ptr<Effect> DerivedEffectCache::find(const DerivedEffectKey& key) const
{
    osg::ref_ptr<Effect> effect;
    auto it = _entries.find(key);
    if (it != _entries.end())
        it->second.lock(effect);
    return effect;
}

osg::ref_ptr<Effect> DerivedEffectCache::insert(const DerivedEffectKey& key, Effect* effect)
{
    DerivedEffectKey stored = key;
    stored.own();
    auto [it, inserted] = _entries.try_emplace(std::move(stored), effect);
    if (!inserted) {
        osg::ref_ptr<Effect> live;
        if (it->second.lock(live))
            return live;
        it->second = effect;
    }
    _keyOf[effect] = &it->first;
    effect->_derivedFrom = this;
    return effect;
}

void DerivedEffectCache::forget(const Effect* effect)
{
    auto at = _keyOf.find(effect);
    if (at == _keyOf.end())
        return;
    auto it = _entries.find(*at->second);
    _keyOf.erase(at);
    osg::ref_ptr<Effect> live;
    // The entry may already observe a newer effect with the same key.
    if (it != _entries.end() && !it->second.lock(live))
        _entries.erase(it);
}

void copyEffectTree(const KSPropertyNode* from, KSPropertyNode* to)
{
    // Plain texts, most of an effect tree, are stored straight from their node.
    if (const char* text = ownText(*from)) {
        if (from->getType() == KSPropertyNode::STRING)
            to->setStringValue(std::string_view(text));
        else
            to->setUnspecifiedValue(std::string_view(text));
    } else if (!copyPropertyValue(from, to)) {
        return;
    }
    to->setAttributes(from->getAttributes());
    if (from->nChildren())
        to->reserveChildren(size_t(to->nChildren() + from->nChildren()));
    for (const auto& child : from->getChildrenList())
        copyEffectTree(child.get(), to->getChild(child->getNameString(), child->getIndex(), true));
}

void mergeEffectProperties(KSPropertyNode* result, const KSPropertyNode* child, const KSPropertyNode* parent)
{
    if (child->nChildren() == 0) {
        copyEffectTree(child, result);
        return;
    }
    result->setAttributes(parent->getAttributes());
    // At most every child of both: the few the child changes are counted twice.
    result->reserveChildren(size_t(result->nChildren() + parent->nChildren() + child->nChildren()));
    std::vector<const KSPropertyNode*> rest;
    rest.reserve(child->nChildren());
    for (int i = 0; i < child->nChildren(); ++i)
        rest.push_back(child->getChild(i));
    for (int i = 0; i < parent->nChildren(); ++i) {
        const KSPropertyNode* p = parent->getChild(i);
        KSPropertyNode* r = result->getChild(p->getNameString(), p->getIndex(), true);
        auto match = std::find_if(rest.begin(), rest.end(), [p](const KSPropertyNode* c) {
            return c->getIndex() == p->getIndex() && c->getNameString() == p->getNameString();
        });
        if (match != rest.end()) {
            mergeEffectProperties(r, *match, p);
            rest.erase(match);
        } else {
            copyEffectTree(p, r);
        }
    }
    for (const KSPropertyNode* c : rest)
        copyEffectTree(c, result->getChild(c->getNameString(), c->getIndex(), true));
}

osg::ref_ptr<Effect> makeEffect(const std::string& name, bool realizeTechniques, const osgDB::Options* options)
{
    RequestScope scope;
    {
        std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
        auto it = effectCache().find(name);
        if (it != effectCache().end()) {
            osg::ref_ptr<Effect> cached = it->second;
            // An effect first loaded as a parent has no techniques yet: build them when the
            // caller draws with it.
            if (realizeTechniques && !cached->isRealized()) {
                try {
                    cached->buildTechniques(options);
                } catch (const effect::BuilderException& e) {
                    loadingChain.push_back(name);
                    logBuildError(e);
                    loadingChain.pop_back();
                    return nullptr;
                }
            }
            return cached;
        }
    }

    const std::string fileName = name + ".eff";
    if (name.empty() || name.front() == '/' || name.find(":\\") != std::string::npos) {
        KS_LOG(KS_INPUT, KS_ALERT, "refusing effect name \"" << name << "\": names are relative to the data folders");
        return nullptr;
    }
    if (std::find(loadingChain.begin(), loadingChain.end(), name) != loadingChain.end()) {
        std::string chain;
        for (const auto& link : loadingChain)
            chain += link + " -> ";
        if (!cycleReported)
            KS_LOG(KS_INPUT, KS_ALERT, "effect inheritance cycle: " << chain << name);
        cycleReported = true;
        return nullptr;
    }
    const KSPath path = ResourceManager::instance()->findPath(fileName);
    if (path.isNull()) {
        KS_LOG(KS_INPUT, KS_ALERT, "can't find \"" << fileName << "\"");
        return nullptr;
    }
    KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
    try {
        readProperties(path, tree.get(), 0, true);
    } catch (const ks_exception& e) {
        KS_LOG(KS_INPUT, KS_ALERT, "error reading \"" << path.utf8Str() << "\": " << e.getFormattedMessage());
        return nullptr;
    }
    osg::ref_ptr<Effect> effect;
    {
        loadingChain.push_back(name);
        struct Pop { ~Pop() { loadingChain.pop_back(); } } pop;
        effect = makeEffect(tree.get(), realizeTechniques, options);
    }
    if (!effect)
        return nullptr;

    std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
    auto [it, inserted] = effectCache().try_emplace(name, effect);
    return it->second;
}

namespace {

osg::ref_ptr<Effect> effectFromTree(KSPropertyNode* prop, bool realizeTechniques, const osgDB::Options* options)
{
    if (!prop)
        return nullptr;
    RequestScope scope;
    TopLevel top = scanTopLevel(prop);
    writeDefaultNames(prop, top);
    const std::string effectName = top.name->getStringValue();

    osg::ref_ptr<Effect> result;
    const KSPropertyNode* inherits = top.inherits;
    if (!inherits) {
        result = new Effect;
        result->setName(effectName);
        result->setRoot(prop);
    } else {
        const std::string parentName = inherits->getStringValue();
        osg::ref_ptr<Effect> parent = makeEffect(parentName, false, options);
        if (!parent) {
            if (!cycleReported)
                KS_LOG(KS_INPUT, KS_ALERT, "can't find base effect " << parentName);
            return nullptr;
        }
        DerivedEffectKey key{prop, searchPaths(options)};
        {
            std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
            result = parent->getDerivedCache()->find(key);
            if (result)
                result->setGenerators(parent->generators());
        }
        if (!result) {
            osg::ref_ptr<Effect> made = new Effect;
            made->setName(effectName);
            made->deferMerge(prop, parent->getRoot());
            std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
            result = parent->getDerivedCache()->insert(key, made.get());
            result->setGenerators(parent->generators());
        }
    }

    if (const KSPropertyNode* generate = top.generate) {
        std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
        result->setGenerators({});
        static const char* const kinds[] = {"normal", "tangent", "binormal"};
        for (int kind = 0; kind < 3; ++kind)
            if (const KSPropertyNode* location = generate->getChild(kinds[kind]))
                result->setGenerator(kind, location->getIntValue());
    }

    if (realizeTechniques) {
        std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
        try {
            result->buildTechniques(options);
        } catch (const effect::BuilderException& e) {
            logBuildError(e);
            return nullptr;
        }
    }
    return result;
}

} // namespace

osg::ref_ptr<Effect> makeEffect(KSPropertyNode* prop, bool realizeTechniques, const osgDB::Options* options)
{
    return effectFromTree(prop, realizeTechniques, options);
}

void clearEffectCache()
{
    KS_LOG(KS_INPUT, KS_DEBUG, "clearEffectCache called");
    std::map<std::string, osg::ref_ptr<Effect>> dropped;
    {
        std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
        dropped.swap(effectCache());
        UniformCache::instance()->clear();
        PassCache::instance().clear();
        forgetSchemeList();
    }
}

} // namespace keelson
