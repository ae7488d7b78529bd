#include "keelson/scene/material/make_effect.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/pass_cache.hpp"
#include "keelson/scene/material/plain_leaves.hpp"
#include "keelson/scene/material/taken_reference.hpp"
#include "keelson/scene/util/effect_keywords.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keelson {

namespace {

/// Effects by name; looked up by a name's text as well.
using EffectsByName = std::map<std::string, osg::ref_ptr<Effect>, std::less<>>;

EffectsByName& effectCache()
{
    static EffectsByName cache;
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

/// Names each `childName` child that has no "name" by its position among them (by index):
/// only the children's own lists grow, so the parent's is walked in place.
void nameByPosition(KSPropertyNode* parent, const char* childName)
{
    int position = 0;
    for (KSPropertyNode* node : parent->childrenNamed(childName)) {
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
        for (KSPropertyNode* technique : prop->childrenNamed("technique")) {
            nameByPosition(technique, "pass");
            for (KSPropertyNode* pass : technique->childrenNamed("pass"))
                nameByPosition(pass, "texture-unit");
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

/// A text's hash, 16 bytes a step: each step mixes two little-endian words of the text (the
/// last ones padded with zero bytes) into a seed made from the length, so a text of up to 16
/// bytes, most leaves of an effect tree, is hashed from one load of its bytes.
inline uint64_t textStep(uint64_t h, uint64_t low, uint64_t high)
{
    h = (h ^ low) * 0x9e3779b97f4a7c15ULL;
    h = ((h << 29) | (h >> 35)) ^ high;
    return h * 0xff51afd7ed558ccdULL;
}

inline uint64_t textSeed(std::size_t length) { return 0xcbf29ce484222325ULL ^ (uint64_t(length) * 0xc4ceb9fe1a85ec53ULL); }

inline std::size_t textFinish(uint64_t h) { return std::size_t(h ^ (h >> 32)); }

inline uint64_t littleEndianWord(const unsigned char* at)
{
    uint64_t word = 0;
    for (int byte = 7; byte >= 0; --byte)
        word = word << 8 | at[byte];
    return word;
}

/// The hash of the `length` bytes at `text`.
inline std::size_t textBytesHash(const char* text, std::size_t length)
{
    uint64_t h = textSeed(length);
    std::size_t at = 0;
    do {
        unsigned char piece[16] = {};
        std::memcpy(piece, text + at, std::min<std::size_t>(16, length - at));
        h = textStep(h, littleEndianWord(piece), littleEndianWord(piece + 8));
        at += 16;
    } while (at < length);
    return textFinish(h);
}

/// The hash of a text up to its first NUL.
inline std::size_t textHash(const char* text) { return textBytesHash(text, std::strlen(text)); }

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

/// A number's bits, both zeros alike as the trees' comparison has them; mixed by
/// hashCombine() where they are used.
inline std::size_t numberHash(double d)
{
    return d == 0.0 ? 0 : std::size_t(std::bit_cast<uint64_t>(d));
}

inline std::size_t numberHash(float f)
{
    return f == 0.0f ? 0 : std::size_t(std::bit_cast<uint32_t>(f));
}

/// The hash of a vector's components, each as numberHash() has it.
template <typename Vector>
std::size_t componentsHash(const Vector& v, int count)
{
    std::size_t h = 0;
    for (int i = 0; i < count; ++i)
        h = hashCombine(h, numberHash(v[i]));
    return h;
}

/// A leaf's hash: its type and value. Vectors count with their components: trees that
/// differ only in a colour (lights of one texture, say) then hash apart, and a lookup
/// compares them no further.
std::size_t leafHash(const KSPropertyNode& node)
{
    const auto type = node.getType();
    std::size_t value = 0;
    switch (type) {
    case KSPropertyNode::NONE: break;
    case KSPropertyNode::BOOL: value = node.getBoolValue() ? 1 : 0; break;
    case KSPropertyNode::INT: value = std::size_t(node.getIntValue()); break;
    case KSPropertyNode::LONG: value = std::size_t(node.getLongValue()); break;
    case KSPropertyNode::FLOAT: value = numberHash(node.getFloatValue()); break;
    case KSPropertyNode::DOUBLE: value = numberHash(node.getDoubleValue()); break;
    case KSPropertyNode::STRING:
    case KSPropertyNode::UNSPECIFIED: value = textHash(node.getStringValue()); break;
    case KSPropertyNode::VEC3D: value = componentsHash(node.getValue<KSVec3<double>>(), 3); break;
    case KSPropertyNode::VEC4D: value = componentsHash(node.getValue<KSVec4<double>>(), 4); break;
    default: break;  // the rest: the comparison tells them apart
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

/// The flat text of a key being made: a growing buffer, written through a cursor that a walk
/// keeps in a local (the bytes it stores could otherwise stand for any node field it reads)
/// and that points to room asked for ahead (most names and values are a few bytes long).
class FlatText
{
public:
    /// A cursor at the start.
    char* begin()
    {
        if (_text.empty())
            _text.resize(4096);
        return _text.data();
    }
    /// The cursor `at` with room for `bytes` more after it; valid until the next call.
    char* room(char* at, std::size_t bytes)
    {
        const std::size_t used = std::size_t(at - _text.data());
        if (used + bytes > _text.size())
            _text.resize(std::max(_text.size() * 2, used + bytes + 256));
        return _text.data() + used;
    }
    /// The end of the room: valid until the next call of room().
    char* limit() { return _text.data() + _text.size(); }
    std::string_view text(const char* end) const { return std::string_view(_text.data(), std::size_t(end - _text.data())); }

private:
    std::string _text;
};

/// How many siblings ahead a walk asks for a node. A child list of an effect tree is a
/// handful long: six covers most lists whole from their start, and keeps that many fetches in
/// flight along a longer one, where two left the walk waiting on each node in turn.
constexpr int kPrefetchAhead = 6;

/// How far past the node it reads a walk asks for memory. The file reader makes a tree's
/// nodes one after another in the order of the file, which is the walk's order, so they lie
/// in the heap nearly back to back in that order, and a model's trees one after another. The
/// sibling fetches above wait for each child list before they can ask for the nodes below it,
/// and the walk, about 15 ns a node, then caught up with them at every list it entered; asked
/// for this far ahead (some 55 nodes), the lines are on their way long before the walk gets
/// there, whatever the lists. A tree laid out otherwise only costs fetches nobody reads.
constexpr std::uintptr_t kHeapAhead = 16384;

/// Asks for the cache lines of the `bytes` from `at`. Always in line: a helper of nothing but
/// prefetches, once not inlined, was taken for one without effects and its calls dropped.
[[gnu::always_inline]] inline void prefetchLines(std::uintptr_t at, std::size_t bytes)
{
    for (std::size_t line = 0; line < bytes; line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(at + line));
}

/// Asks for the cache lines of a node a walk reads (its identity, children and text).
[[gnu::always_inline]] inline void prefetchNode(const KSPropertyNode* node)
{
    prefetchLines(reinterpret_cast<std::uintptr_t>(node), sizeof(KSPropertyNode));
}

/// Asks for a node's worth of memory kHeapAhead past `node`: not a node of the tree as far as
/// the walk knows, but most often the one the walk reads some 55 nodes later. A prefetch
/// never faults, wherever it points.
[[gnu::always_inline]] inline void prefetchHeapAhead(const KSPropertyNode* node)
{
    prefetchLines(reinterpret_cast<std::uintptr_t>(node) + kHeapAhead, sizeof(KSPropertyNode));
}

#if defined(__SSE2__) && defined(__GLIBCXX__)
// A std::string's bytes can be read 16 at a time from its start: a short one (under 16
// bytes) is held in the string's own 16-byte buffer, a longer one has room for its size and
// its closing NUL. Names and most texts of an effect tree are short, and are copied and
// hashed from one load instead of byte by byte.

/// 16 bytes of 0xff then 16 of zero: read from byte 16 - n, the mask of a text's first n bytes.
alignas(16) constexpr unsigned char kLeadingBytes[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

/// The bytes of a short text (`size` under 16) up to its first NUL, the rest zero, and their
/// number. `text` is a std::string's.
inline __m128i shortTextUpToNul(const char* text, std::size_t size, unsigned& length)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    // The first NUL of the text, or its end: the bytes after it are not the text's.
    unsigned nul = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    nul = (nul | (1u << size)) & ((2u << size) - 1);
    length = unsigned(__builtin_ctz(nul));
    return _mm_and_si128(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLeadingBytes + 16 - length)));
}
#endif

/// What a walk answers: the hash of the tree below, and where its text ends (null once a leaf
/// was not plain). Returned in two registers: a cursor whose address a walk handed on would be
/// written back to memory at every byte stored.
struct Walked
{
    std::size_t hash;
    char* out;
};

/// One walk of a key's tree: its hash, and the tree written in order into `flat` from `out`
/// while every leaf so far is plain text. Each child is its name, a NUL, its index and child
/// count (four bytes each), then, for a leaf, its type (one byte), text and a NUL: no two
/// trees in order write the same bytes.

Walked keyWalk(const KSPropertyNode& node, FlatText& flat, char* out)
{
    const PropertyList& list = node.getChildrenList();
    const KSPropertyNode_ptr* const items = list.data();
    const std::size_t count = list.size();
    std::size_t sum = count;
    char* limit = flat.limit();
    // Trees made into effects are read once, cold: each child's node is fetched while the
    // ones before it are walked.
    for (std::size_t i = 0; i < count && i < std::size_t(kPrefetchAhead); ++i)
        prefetchNode(items[i].get());
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kPrefetchAhead < count)
            prefetchNode(items[i + kPrefetchAhead].get());
        prefetchHeapAhead(items[i].get());
        // The next child's node was asked for a while ago: its own child list, where the
        // walk goes next when it has children, is asked for now.
        if (i + 1 < count)
            if (const KSPropertyNode_ptr* below = items[i + 1]->getChildrenList().data())
                __builtin_prefetch(below);
        const KSPropertyNode& child = *items[i];
        const std::string& name = child.getNameString();
        const std::size_t children = child.getChildrenList().size();
        const std::size_t named = nameHash(child);
        if (out) {
            // Room for the name written as 16 bytes, and for a short leaf: its type and its
            // text written as 16 bytes.
            const std::size_t bytes = name.size() + 9 + 16 + 18;
            if (std::size_t(limit - out) < bytes) {
                out = flat.room(out, bytes);
                limit = flat.limit();
            }
            const int32_t numbers[2] = {child.getIndex(), int32_t(children)};
#if defined(__SSE2__) && defined(__GLIBCXX__)
            if (name.size() < 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data())));
            else
#endif
                std::memcpy(out, name.data(), name.size());
            out += name.size();
            *out++ = '\0';
            std::memcpy(out, numbers, sizeof numbers);
            out += sizeof numbers;
        }
        std::size_t value;
        if (children) {
            const Walked below = keyWalk(child, flat, out);
            value = below.hash;
            out = below.out;
            limit = flat.limit();
        } else if (std::string_view text; ownTextView(child, text)) {
            // The text up to its first NUL, as getStringValue() gives it to the effect.
            const auto type = child.getType();
            std::size_t h;
#if defined(__SSE2__) && defined(__GLIBCXX__)
            if (text.size() < 16) {
                unsigned length;
                const __m128i bytes = shortTextUpToNul(text.data(), text.size(), length);
                h = textFinish(textStep(textSeed(length), uint64_t(_mm_cvtsi128_si64(bytes)),
                                        uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(bytes, bytes)))));
                if (out) {
                    // Room was asked for with the name; the zero after the text is its NUL.
                    *out++ = char(type);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
                    out += length + 1;
                }
            } else
#endif
            {
                const void* nul = std::memchr(text.data(), 0, text.size());
                const std::size_t length = nul ? std::size_t(static_cast<const char*>(nul) - text.data()) : text.size();
                h = textBytesHash(text.data(), length);
                if (out) {
                    out = flat.room(out, length + 2);
                    limit = flat.limit();
                    *out++ = char(type);
                    std::memcpy(out, text.data(), length);
                    out[length] = '\0';
                    out += length + 1;
                }
            }
            value = hashCombine(std::size_t(type), h);
        } else {
            value = leafHash(child);
            out = nullptr;
        }
        sum += hashCombine(named, value);
    }
    return {sum, out};
}

} // namespace

DerivedEffectKey::DerivedEffectKey(const KSPropertyNode* tree, std::vector<std::string> searchPaths)
    : unmerged(tree), paths(std::move(searchPaths))
{
    std::size_t seed = 0;
    if (unmerged) {
        std::size_t treeSeed;
        if (unmerged->nChildren() == 0) {
            treeSeed = leafHash(*unmerged);
        } else {
            thread_local FlatText scratch;
            const Walked walked = keyWalk(*unmerged, scratch, scratch.begin());
            treeSeed = walked.hash;
            if (walked.out)
                _view = scratch.text(walked.out);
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
    _held = unmerged;
    _flat.assign(_view.data(), _view.size());
    _view = {};
    _owned = true;
}

osg::ref_ptr<Effect> DerivedEffectCache::find(const DerivedEffectKey& key) const
{
    osg::ref_ptr<Effect> effect;
    find(key, effect);
    return effect;
}

bool DerivedEffectCache::holdIfLive(Effect* effect, osg::ref_ptr<Effect>& held)
{
    held = nullptr;
    // One on its way out keeps its count at 0, and its destructor goes on once the lock is
    // free.
    Effect* live = takeIfLive(effect);
    if (!live)
        return false;
    adoptReference(held, live);
    return true;
}

bool DerivedEffectCache::find(const DerivedEffectKey& key, osg::ref_ptr<Effect>& effect) const
{
    auto it = _entries.find(key);
    if (it != _entries.end())
        return holdIfLive(it->second, effect);
    effect = nullptr;
    return false;
}

osg::ref_ptr<Effect> DerivedEffectCache::insert(DerivedEffectKey key, Effect* effect)
{
    key.own();
    auto [it, inserted] = _entries.try_emplace(std::move(key), effect);
    if (!inserted) {
        osg::ref_ptr<Effect> live;
        if (holdIfLive(it->second, live))
            return live;
        // The entry's effect is on its way out: the entry and its key pass to the new one,
        // and the old one's destructor finds nothing of its own left to take out (the key it
        // would look up leaves with whichever effect holds the entry last).
        _keyOf.erase(it->second);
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
    // The entry may already name a newer effect with the same key, which takes it out itself.
    if (it != _entries.end() && it->second == effect)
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

/// The effect of a tree into `result` (null when there is none): the caller's handle is the
/// one the effect is passed in, without copies.
void effectFromTree(KSPropertyNode* prop, bool realizeTechniques, const osgDB::Options* options, osg::ref_ptr<Effect>& result)
{
    if (!prop)
        return;
    RequestScope scope;
    TopLevel top = scanTopLevel(prop);
    writeDefaultNames(prop, top);

    const KSPropertyNode* inherits = top.inherits;
    if (!inherits) {
        result = new Effect;
        result->setName(top.name->getStringValue());
        result->setRoot(prop);
    } else {
        DerivedEffectKey key{prop, searchPaths(options)};
        // Read after the key: its walk may render the values of leaves that are not plain.
        const std::string_view parentName = inherits->getStringValue();
        osg::ref_ptr<Effect> parent;
        {
            // Most parents are cached by name already: the parent and the derived effect are
            // then looked up under one lock, the parent held by the cache meanwhile.
            std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
            auto it = effectCache().find(parentName);
            if (it != effectCache().end()) {
                Effect* cached = it->second.get();
                if (cached->getDerivedCache()->find(key, result))
                    result->setGenerators(cached->generators());
                else
                    parent = cached;
            }
        }
        if (!result) {
            if (!parent) {
                // Loading the parent may make keys of its own on this thread, over the text
                // this key reads.
                key.own();
                parent = makeEffect(std::string(parentName), false, options);
                if (!parent) {
                    if (!cycleReported)
                        KS_LOG(KS_INPUT, KS_ALERT, "can't find base effect " << parentName);
                    return;
                }
            }
            osg::ref_ptr<Effect> made = new Effect;
            made->setName(top.name->getStringValue());
            made->deferMerge(prop, parent->getRoot());
            std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
            result = parent->getDerivedCache()->insert(std::move(key), made.get());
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
            result = nullptr;
        }
    }
}

} // namespace

osg::ref_ptr<Effect> makeEffect(KSPropertyNode* prop, bool realizeTechniques, const osgDB::Options* options)
{
    osg::ref_ptr<Effect> effect;
    effectFromTree(prop, realizeTechniques, options, effect);
    return effect;
}

void clearEffectCache()
{
    KS_LOG(KS_INPUT, KS_DEBUG, "clearEffectCache called");
    EffectsByName dropped;
    {
        std::lock_guard<std::recursive_mutex> guard(effectCacheMutex());
        dropped.swap(effectCache());
        UniformCache::instance()->clear();
        PassCache::instance().clear();
        forgetSchemeList();
    }
}

} // namespace keelson
