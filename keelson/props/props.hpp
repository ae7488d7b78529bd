#pragma once
// The property tree: almost all state of the simulator lives in one tree of KSPropertyNodes.
//
// A node has a name and an index (which selects among siblings of one name), a parent link,
// an ordered list of children, a typed value with fixed conversions between the types, attribute
// bits, and optional change listeners. Any node is reached from any other by a slash-separated
// path such as "/controls/flight/elevator" or "engines/engine[1]/rpm".
//
// Hot paths: reading or writing a value through a held node of the matching type with the
// plain READ|WRITE attributes is one inline test of the node's state word and a load or
// store, with no allocation; asking a node that holds its own value for its type is one
// load. A readable tied node's get of its own type is the same test and a load of the
// accessor's variable when it reads one in place, else the accessor's one virtual call, all
// inline; a store to a writable, untraced tied node that no listener may hear is one masked
// test and a limited store in place (a bounded accessor) or the accessor's virtual call,
// inline too. A store that a listener may hear (the
// listeners are told), or one that converts, goes through the out-of-line setter. Child
// lookup compares a small array of (name hash, index) keys before touching any name; path
// resolution scans the path text once without copying it. Whether a listener may hear a
// node is kept in the node itself: the first listener of a node marks its subtree, the last
// one leaving works the subtree out again, so adding or removing the only listener of a node
// with a large subtree costs a walk of that subtree.
//
// Errors in property paths and node names are thrown as plain text (std::string), not as
// ks_exception; callers that must not fail catch that type.
//
// Threads: the tree (structure and values) belongs to the main thread and is not locked;
// a lookup by path writes its root's path cache, so it too is for that thread only, and
// adding or removing a listener writes the heard mark of the nodes below. Only the listener
// list of each node carries a (recursive) lock.

#include "keelson/props/props_types.hpp"
#include "keelson/props/raw.hpp"
#include "keelson/threads/referenced.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class KSPropertyNode;
class KSPropertyChangeListener;

namespace keelson::props {
/// How deep a tree may grow below its root: a node is made at most this many levels down.
/// Subtree operations (copy, compare, hash, write) recurse along the depth.
inline constexpr int kMaxNodeDepth = 1000;
/// How many aliases a chain may hold when a new link is made.
inline constexpr int kMaxAliasChain = 1000;
/// How many freed nodes' memory one thread keeps for its next nodes.
inline constexpr uint32_t kMaxReusedNodeBlocks = 4096;
/// Whether freed nodes' memory is kept for reuse (see KSPropertyNode::operator new); gives
/// the former setting. On by default, but off in builds with the address sanitizer, which
/// catches a use after free only in memory handed back to it.
bool setNodeMemoryReuse(bool on);
} // namespace keelson::props

/// An ordered list of node handles: the child list and every list of nodes the tree returns.
using PropertyList = std::vector<KSSharedPtr<KSPropertyNode>>;
using KSPropertyNode_ptr = KSSharedPtr<KSPropertyNode>;

/// What a node hands an interpolation to. The property interpolation subsystem implements it
/// and registers itself with KSPropertyNode::setInterpolationMgr; the tree itself knows
/// nothing of subsystems.
class KSPropertyInterpolationHook
{
public:
    virtual ~KSPropertyInterpolationHook() = default;
    virtual bool interpolate(KSPropertyNode* prop, const std::string& type, const KSPropertyNode& target,
                             double duration, const std::string& easing) = 0;
    virtual bool interpolate(KSPropertyNode* prop, const std::string& type, const PropertyList& targets,
                             const std::vector<double>& durations, const std::string& easing) = 0;
};

/// The lookup table of a long child list: (name hash, index) to the first child with that
/// key. Open addressing with linear probing in one flat array, so a lookup costs a multiply
/// and usually one cache line; removal shifts later entries back instead of leaving marks.
class KSPropertyChildTable
{
public:
    KSPropertyNode* find(uint64_t key) const
    {
        for (size_t i = home(key);; i = (i + 1) & _mask) {
            const Slot& slot = _slots[i];
            if (!slot.node || slot.key == key)
                return slot.node;
        }
    }
    /// Adds the pair unless the key is present: the first child with a key stays.
    void insert(uint64_t key, KSPropertyNode* node)
    {
        if ((_count + 1) * 4 > _slots.size() * 3)
            grow();
        size_t i = home(key);
        for (; _slots[i].node; i = (i + 1) & _mask)
            if (_slots[i].key == key)
                return;
        _slots[i] = {key, node};
        ++_count;
    }
    void erase(uint64_t key)
    {
        size_t i = home(key);
        for (; _slots[i].node; i = (i + 1) & _mask)
            if (_slots[i].key == key)
                break;
        if (!_slots[i].node)
            return;
        // Backward shift: move each later entry of the run into the hole when its home
        // position does not lie (cyclically) between the hole and its own place.
        for (size_t j = (i + 1) & _mask; _slots[j].node; j = (j + 1) & _mask) {
            const size_t h = home(_slots[j].key);
            if (((j - h) & _mask) >= ((j - i) & _mask)) {
                _slots[i] = _slots[j];
                i = j;
            }
        }
        _slots[i] = {};
        --_count;
    }

    /// What a search for a free index of one name learnt: every index in [low, next) has a
    /// child of that name. Adding children keeps that true; removing one of the name (or of
    /// its hash) forgets it. A few names are kept, for lists that mix a few kinds.
    struct FreeIndexHint {
        uint32_t hash = 0;
        int low = 0;
        int next = 0;
        std::string name;
    };
    /// The hint of `name` whose range reaches `minIndex` (low <= minIndex <= next), or null.
    FreeIndexHint* freeIndexHint(uint32_t hash, std::string_view name, int minIndex)
    {
        for (size_t i = 0; i < _hintCount; ++i) {
            FreeIndexHint& hint = _hints[i];
            if (hint.hash == hash && hint.low <= minIndex && minIndex <= hint.next && hint.name == name)
                return &hint;
        }
        return nullptr;
    }
    void rememberFreeIndex(uint32_t hash, std::string_view name, int low, int next)
    {
        for (size_t i = 0; i < _hintCount; ++i)
            if (_hints[i].hash == hash && _hints[i].name == name) {
                _hints[i].low = low;
                _hints[i].next = next;
                return;
            }
        FreeIndexHint& slot = _hintCount < _hints.size() ? _hints[_hintCount++] : _hints[_hintVictim++ % _hints.size()];
        slot.hash = hash;
        slot.low = low;
        slot.next = next;
        slot.name.assign(name.data(), name.size());
    }
    void forgetFreeIndex(uint32_t hash)
    {
        for (size_t i = 0; i < _hintCount;)
            if (_hints[i].hash == hash)
                std::swap(_hints[i], _hints[--_hintCount]);
            else
                ++i;
    }

private:
    std::array<FreeIndexHint, 4> _hints;
    size_t _hintCount = 0;
    size_t _hintVictim = 0;
    struct Slot {
        uint64_t key = 0;
        KSPropertyNode* node = nullptr;
    };
    size_t home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> _shift); }
    void grow()
    {
        std::vector<Slot> old(_slots.size() ? _slots.size() * 2 : 64);
        old.swap(_slots);
        _mask = _slots.size() - 1;
        _shift = 64;
        for (size_t n = _slots.size(); n > 1; n >>= 1)
            --_shift;
        _count = 0;
        for (const Slot& slot : old)
            if (slot.node)
                insert(slot.key, slot.node);
    }

    std::vector<Slot> _slots;
    size_t _mask = 0;
    int _shift = 64;
    size_t _count = 0;
};

/// A root's memory of the paths looked up from it: exact path text to the node it reached.
/// Two-way sets chosen by the path's hash; each entry holds the whole text, so a hit is
/// checked to the letter, and the set keeps its latest hit first. Every removal of a node
/// anywhere in the tree moves the epoch on, and only entries of the current epoch count: a
/// node found through an entry is still in the tree, hence alive. The table starts small
/// and doubles (up to kMaxSets) while lookups keep evicting one another.
class KSPropertyPathCache
{
public:
    KSPropertyNode* find(std::string_view path, uint32_t hash)
    {
        Entry* set = &_entries[2 * setOf(hash)];
        for (int way = 0; way < 2; ++way) {
            Entry& e = set[way];
            if (e.node && e.hash == hash && e.epoch == _epoch && e.path == path) {
                if (way == 1)
                    std::swap(set[0], set[1]);
                return set[0].node;
            }
        }
        return nullptr;
    }
    void store(std::string_view path, uint32_t hash, KSPropertyNode* node)
    {
        Entry* set = &_entries[2 * setOf(hash)];
        if (live(set[0]) && live(set[1]) && ++_evictions > _entries.size() && _entries.size() < 2 * kMaxSets) {
            grow();
            set = &_entries[2 * setOf(hash)];
        }
        // The newest goes first; what stood first moves second, what stood second goes.
        if (live(set[0]))
            std::swap(set[0], set[1]);
        Entry& e = set[0];
        e.hash = hash;
        e.epoch = _epoch;
        e.node = node;
        e.path.assign(path.data(), path.size());
    }
    /// A node left the tree: every entry may now name a node that is gone.
    void invalidate() { ++_epoch; }
    /// Moves on with every removal: a walk during which it moved (a listener removed a
    /// node) is not remembered.
    uint64_t epoch() const { return _epoch; }

private:
    static constexpr size_t kMinSets = 32, kMaxSets = 32768;
    struct Entry {
        uint32_t hash = 0;
        uint64_t epoch = 0;
        KSPropertyNode* node = nullptr;
        std::string path;
    };
    bool live(const Entry& e) const { return e.node && e.epoch == _epoch; }
    size_t setOf(uint32_t hash) const { return size_t((uint64_t(hash) * 0x9E3779B97F4A7C15ull) >> _shift); }
    void grow()
    {
        std::vector<Entry> old(_entries.size() * 2);
        old.swap(_entries);
        --_shift;
        _evictions = 0;
        for (Entry& e : old)
            if (live(e)) {
                Entry* set = &_entries[2 * setOf(e.hash)];
                set[live(set[0]) ? 1 : 0] = std::move(e);
            }
    }

    std::vector<Entry> _entries = std::vector<Entry>(2 * kMinSets);
    int _shift = 64 - 5;  // 64 minus log2 of the number of sets
    size_t _evictions = 0;
    uint64_t _epoch = 1;
};

class KSPropertyNode : public KSReferenced, public KSPropertyTypes
{
public:
    static constexpr int32_t DEFAULT_ATTRIBUTES = READ | WRITE;

    /// A root: empty name, index 0, no parent.
    KSPropertyNode();
    /// A node named `name` (a plain name, else the text "plain name expected instead of
    /// '<name>'" is thrown). The parent does not list it: the child operations do that.
    KSPropertyNode(std::string_view name, int index, KSPropertyNode* parent);
    /// A detached copy of one node: name, index, value (a tie is cloned, an alias shared),
    /// attributes; no parent, children or listeners.
    KSPropertyNode(const KSPropertyNode& other);
    KSPropertyNode& operator=(const KSPropertyNode&) = delete;
    virtual ~KSPropertyNode();

    /// Node memory. A thread keeps the memory of the nodes freed on it, up to a bound, for
    /// the next nodes made on it: reading a tree of thousands of nodes and freeing it again
    /// would otherwise take the allocator's slow path for most of them. Any node may be freed
    /// on any thread.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;

    // --- identity -------------------------------------------------------------------------
    const std::string& getNameString() const { return _name; }
    const char* getName() const { return _name.c_str(); }
    int getIndex() const { return _index; }
    KSPropertyNode* getParent() { return _parent; }
    const KSPropertyNode* getParent() const { return _parent; }
    int nChildren() const { return static_cast<int>(_children.size()); }
    KSPropertyNode* getRootNode();
    const KSPropertyNode* getRootNode() const;
    /// Place in the parent's child list; 0 without parent; the list length when not listed.
    int getPosition() const;
    /// The name with "[index]", the index left out when `simplify` is set and it is 0.
    std::string getDisplayName(bool simplify = false) const;
    /// The absolute path; empty for a root.
    std::string getPath(bool simplify = false) const;

    // --- paths ------------------------------------------------------------------------------
    KSPropertyNode* getNode(std::string_view path, bool create = false);
    /// As getNode(path, create), with the last non-empty component taking `index`.
    KSPropertyNode* getNode(std::string_view path, int index, bool create);
    const KSPropertyNode* getNode(std::string_view path) const;
    const KSPropertyNode* getNode(std::string_view path, int index) const;
    // Overloads for the usual literal arguments, so that getNode("a", true) picks the
    // path form and not a conversion.
    KSPropertyNode* getNode(const char* path, bool create = false) { return getNode(std::string_view(path), create); }
    KSPropertyNode* getNode(const std::string& path, bool create = false) { return getNode(std::string_view(path), create); }
    KSPropertyNode* getNode(const char* path, int index, bool create) { return getNode(std::string_view(path), index, create); }
    KSPropertyNode* getNode(const std::string& path, int index, bool create) { return getNode(std::string_view(path), index, create); }
    const KSPropertyNode* getNode(const char* path) const { return getNode(std::string_view(path)); }
    const KSPropertyNode* getNode(const std::string& path) const { return getNode(std::string_view(path)); }

    // --- children ---------------------------------------------------------------------------
    KSPropertyNode* getChild(int position) { return position >= 0 && position < nChildren() ? _children[position].get() : nullptr; }
    const KSPropertyNode* getChild(int position) const { return position >= 0 && position < nChildren() ? _children[position].get() : nullptr; }
    /// The first child with that name and index; made (and announced) when missing and
    /// `create` is set.
    KSPropertyNode* getChild(std::string_view name, int index = 0, bool create = false);
    KSPropertyNode* getChild(const char* name, int index = 0, bool create = false) { return getChild(std::string_view(name), index, create); }
    KSPropertyNode* getChild(const std::string& name, int index = 0, bool create = false) { return getChild(std::string_view(name), index, create); }
    const KSPropertyNode* getChild(std::string_view name, int index = 0) const;
    const KSPropertyNode* getChild(const char* name, int index = 0) const { return getChild(std::string_view(name), index); }
    const KSPropertyNode* getChild(const std::string& name, int index = 0) const { return getChild(std::string_view(name), index); }
    /// All children of that name, by ascending index.
    PropertyList getChildren(std::string_view name) const;
    class ChildrenNamed;
    /// The children getChildren(name) lists, in its order, walked in place without taking a
    /// handle of any (see ChildrenNamed: valid while this node's child list is unchanged).
    ChildrenNamed childrenNamed(std::string_view name) const;
    /// A new child; with `append` its index is one above the highest in use (but at least
    /// `minIndex`), else the smallest unused index from `minIndex`.
    KSPropertyNode* addChild(std::string_view name, int minIndex = 0, bool append = true);
    PropertyList addChildren(std::string_view name, size_t count, int minIndex = 0, bool append = true);
    KSPropertyNode_ptr removeChild(int position);
    KSPropertyNode_ptr removeChild(std::string_view name, int index = 0);
    KSPropertyNode_ptr removeChild(const char* name, int index = 0) { return removeChild(std::string_view(name), index); }
    KSPropertyNode_ptr removeChild(const std::string& name, int index = 0) { return removeChild(std::string_view(name), index); }
    bool removeChild(KSPropertyNode* node);
    PropertyList removeChildren(std::string_view name);
    void removeAllChildren();
    /// The child list itself, in creation order.
    const PropertyList& getChildrenList() const { return _children; }
    /// Room for `count` children in all: a caller about to make a known number of them (a
    /// copy of another node's) makes them without the lists growing step by step.
    void reserveChildren(size_t count)
    {
        _children.reserve(count);
        _childKeys.reserve(count);
    }

    // --- attributes -------------------------------------------------------------------------
    bool getAttribute(Attribute attr) const { return (_state.attr() & attr) != 0; }
    void setAttribute(Attribute attr, bool on) { _state.setAttr(on ? (_state.attr() | attr) : (_state.attr() & ~attr)); }
    int getAttributes() const { return _state.attr(); }
    void setAttributes(int attr) { _state.setAttr(attr); }

    // --- type and presence ------------------------------------------------------------------
    /// The effective type: aliases followed, EXTENDED reported as VEC3D or VEC4D. A node
    /// holding its own value answers inline from its state word, so a caller that checks
    /// the type before every read pays a load and a compare; only an alias or an extended
    /// value goes out of line.
    Type getType() const
    {
        const Type type = _state.type();
        if (type != ALIAS && type != EXTENDED) [[likely]]
            return type;
        return followedType();
    }
    /// The effective type of the node at `path`, UNSPECIFIED when there is none.
    Type getType(std::string_view path) const;
    bool hasValue() const { return _state.type() != NONE; }
    bool hasValue(std::string_view path) const;
    bool isTied() const { return _state.tied(); }
    bool isTied(std::string_view path) const;
    bool isAlias() const { return _state.type() == ALIAS; }
    /// Whether a get of `type` returns the node's own value as it stands, with nothing else
    /// to do: a readable, untraced, untied node of that type. The test the getters make
    /// first, for callers that take another road for every other node. A node whose parent
    /// went away (destroyed, or it dropped all its children) answers false, so a caller
    /// holding a node made under a parent learns in the same test that it still has one.
    bool plainRead(Type type) const { return _state.readType() == uint8_t(type); }
    /// Drops the value (tie, alias, text); the type becomes NONE. Listeners are not told.
    void clearValue();

    // --- getters (never fail: an unreadable or untyped node gives the default) ---------------
    bool getBoolValue() const { return heldRead<bool, &KSPropertyNode::readBool>(_local.b); }
    int getIntValue() const { return heldRead<int, &KSPropertyNode::readInt>(_local.i); }
    int64_t getLongValue() const { return heldRead<int64_t, &KSPropertyNode::readLong>(_local.l); }
    float getFloatValue() const { return heldRead<float, &KSPropertyNode::readFloat>(_local.f); }
    double getDoubleValue() const { return heldRead<double, &KSPropertyNode::readDouble>(_local.d); }
    /// Valid until the node renders a value again or is destroyed.
    const char* getStringValue() const;
    /// The text getStringValue() gives, with its length: a plain text node's own text read
    /// without a scan (all of it, should it hold a NUL character), any other node's rendered
    /// value. Valid as long as getStringValue()'s pointer.
    std::string_view getStringView() const
    {
        if (holdsOwnText())
            return _text;
        return getStringValue();
    }
    template <typename T>
    T getValue() const;
    /// Whether getStringView() gives the node's own text as it stands: a text node (STRING or
    /// UNSPECIFIED) with the default attributes, not tied.
    bool holdsOwnText() const
    {
        return _state.attr() == DEFAULT_ATTRIBUTES && !_state.tied() && (_state.type() == STRING || _state.type() == UNSPECIFIED);
    }
    /// A count that moves with every change of the node's own text and of its child list:
    /// each text stored in it, each clear of its value (a tie, an alias, a removal, a change
    /// of type), each child made or removed. While holdsOwnText() holds, an unmoved count
    /// means the text getStringView() gives and the children are those of when it was read,
    /// so a caller that remembers what a node gave compares one word instead of the text.
    /// Numbers stored in place and values read through a tie or an alias change without it:
    /// of a node that does not hold its own text it tells nothing but its children.
    uint64_t textChanges() const { return _textChanges; }

    bool getBoolValue(std::string_view path, bool defaultValue = false) const;
    int getIntValue(std::string_view path, int defaultValue = 0) const;
    int64_t getLongValue(std::string_view path, int64_t defaultValue = 0) const;
    float getFloatValue(std::string_view path, float defaultValue = 0.0f) const;
    double getDoubleValue(std::string_view path, double defaultValue = 0.0) const;
    const char* getStringValue(std::string_view path, const char* defaultValue = "") const;

    // --- setters (true when the value was stored; every store notifies) ----------------------
    bool setBoolValue(bool value) { return heldWrite<bool, &KSPropertyNode::writeBool>(value, _local.b); }
    bool setIntValue(int value) { return heldWrite<int, &KSPropertyNode::writeInt>(value, _local.i); }
    bool setLongValue(int64_t value) { return heldWrite<int64_t, &KSPropertyNode::writeLong>(value, _local.l); }
    bool setFloatValue(float value) { return heldWrite<float, &KSPropertyNode::writeFloat>(value, _local.f); }
    bool setDoubleValue(double value) { return heldWrite<double, &KSPropertyNode::writeDouble>(value, _local.d); }
    bool setStringValue(std::string_view value) { return fastWrite(STRING) ? storeString(value) : writeString(value); }
    bool setStringValue(const char* value) { return setStringValue(std::string_view(value ? value : "")); }
    bool setStringValue(const std::string& value) { return setStringValue(std::string_view(value)); }
    bool setUnspecifiedValue(std::string_view value);
    template <typename T>
    bool setValue(const T& value);

    bool setBoolValue(std::string_view path, bool value);
    bool setIntValue(std::string_view path, int value);
    bool setLongValue(std::string_view path, int64_t value);
    bool setFloatValue(std::string_view path, float value);
    bool setDoubleValue(std::string_view path, double value);
    bool setStringValue(std::string_view path, std::string_view value);
    bool setUnspecifiedValue(std::string_view path, std::string_view value);

    // --- aliases ----------------------------------------------------------------------------
    bool alias(KSPropertyNode* target);
    /// Aliases the node at `path` (made when missing).
    bool alias(std::string_view path);
    bool alias(const char* path) { return alias(std::string_view(path)); }
    bool alias(const std::string& path) { return alias(std::string_view(path)); }
    bool unalias();
    KSPropertyNode* getAliasTarget() { return _state.type() == ALIAS ? _alias.get() : nullptr; }
    const KSPropertyNode* getAliasTarget() const { return _state.type() == ALIAS ? _alias.get() : nullptr; }

    // --- ties -------------------------------------------------------------------------------
    /// Ties the node to an accessor (a clone is kept). With `useDefault` the node's current
    /// value is written through the accessor. False for an alias or an already tied node.
    template <typename T>
    bool tie(const KSRawValue<T>& rawValue, bool useDefault = true);
    template <typename T>
    bool tie(std::string_view path, const KSRawValue<T>& rawValue, bool useDefault = true)
    {
        return getNode(path, true)->tie(rawValue, useDefault);
    }
    /// Ends a tie, keeping the value the accessor reported last as the node's own.
    bool untie();
    bool untie(std::string_view path);
    /// A count that moves each time a node of any tree gains or loses a tie or an alias (tie,
    /// untie, alias, unalias, and clearing or removing a tied or aliased node), and at no
    /// other time: plain stores, type changes of untied nodes and attribute changes leave it
    /// be. Code that keeps what a node's reads go to (an accessor's variable, an alias's
    /// target) compares it once per use and looks the nodes up again when it has moved.
    /// Any thread may read it; it moves on the thread that owns the tree.
    static uint64_t tieGeneration() { return s_tieGeneration.load(std::memory_order_relaxed); }

    // --- listeners --------------------------------------------------------------------------
    void addChangeListener(KSPropertyChangeListener* listener, bool initial = false);
    void removeChangeListener(KSPropertyChangeListener* listener);
    int nListeners() const;
    void fireValueChanged();
    /// Marks the node so that its next store (or announced change) is noted once in the
    /// store journal (store_journal.hpp); later stores are plain again until the mark is
    /// set anew. For readers that look at what was written on a tick of their own instead
    /// of hearing every store.
    void watchNextStore() { _state.setStoreWatched(true); }
    void fireChildAdded(KSPropertyNode* child) { fireChildAdded(this, child); }
    void fireChildRemoved(KSPropertyNode* child) { fireChildRemoved(this, child); }
    void fireChildAdded(KSPropertyNode* parent, KSPropertyNode* child);
    void fireChildRemoved(KSPropertyNode* parent, KSPropertyNode* child);
    void fireCreatedRecursive(bool fireSelf = false);
    void fireChildrenRemovedRecursive();
    /// Calls `callback` with each listener of this node (the dispatch primitive).
    template <typename F>
    void forEachListener(F&& callback);

    // --- interpolation ----------------------------------------------------------------------
    bool interpolate(const std::string& type, const KSPropertyNode& target, double duration = 0.6,
                     const std::string& easing = "swing");
    bool interpolate(const std::string& type, const PropertyList& targets, const std::vector<double>& durations,
                     const std::string& easing = "swing");
    static void setInterpolationMgr(KSPropertyInterpolationHook* mgr);
    static KSPropertyInterpolationHook* getInterpolationMgr();

    // --- stores (after conversion; used by the setters) ---------------------------------------
    bool storeBool(bool value);
    bool storeInt(int value);
    bool storeLong(int64_t value);
    bool storeFloat(float value);
    bool storeDouble(double value);
    bool storeString(std::string_view value);

    /// The node's value as text, rendered into the node's buffer (empty when unreadable).
    const char* formatValue() const;

    /// The raw accessor of a tied or extended node, else null (for the subtree copy).
    const KSRaw* getRawValue() const { return _raw.get(); }

private:
    /// Made with the first listener, freed when the last one goes outside a dispatch.
    struct ListenerBlock {
        std::recursive_mutex lock;
        int depth = 0;  // dispatches of this node now running
        int valueListeners = 0;  // registered listeners that hear value stores
        std::vector<KSPropertyChangeListener*> slots;  // null: removed during a dispatch
    };
    friend class KSPropertyChangeListener;
    friend struct KSPropertyNodeAccess;

    struct ChildKey {
        uint32_t hash;
        int32_t index;
        uint64_t packed() const { return (uint64_t(hash) << 32) | uint32_t(index); }
    };
    /// The child keys, parallel to the child list. The keys of up to kInline children stand
    /// in the node itself, so that a node with few children (most interior nodes: a colour's
    /// four, a glyph's three) makes one allocation, its child list, instead of two; a longer
    /// list keeps its keys in one block of their own, which grows as a vector does and stays
    /// when the list shrinks again. Its operations are those of a vector.
    class ChildKeys
    {
    public:
        static constexpr uint32_t kInline = 4;

        ChildKeys() = default;
        ChildKeys(const ChildKeys&) = delete;
        ChildKeys& operator=(const ChildKeys&) = delete;
        ~ChildKeys()
        {
            if (_data != _local)
                ::operator delete(_data);
        }

        const ChildKey* data() const { return _data; }
        ChildKey* data() { return _data; }
        size_t size() const { return _size; }
        bool empty() const { return _size == 0; }
        const ChildKey* begin() const { return _data; }
        ChildKey* begin() { return _data; }
        const ChildKey* end() const { return _data + _size; }
        ChildKey* end() { return _data + _size; }
        const ChildKey& operator[](size_t i) const { return _data[i]; }
        ChildKey& operator[](size_t i) { return _data[i]; }

        void reserve(size_t count)
        {
            if (count > _capacity)
                moveTo(count);
        }
        void push_back(ChildKey key)
        {
            if (_size == _capacity) [[unlikely]]
                moveTo(size_t(_capacity) * 2);
            _data[_size++] = key;
        }
        /// Removes [first, last), the later keys moving up.
        void erase(const ChildKey* first, const ChildKey* last)
        {
            const size_t from = size_t(first - _data), to = size_t(last - _data);
            std::memmove(_data + from, _data + to, (_size - to) * sizeof(ChildKey));
            _size -= uint32_t(to - from);
        }
        void erase(const ChildKey* at) { erase(at, at + 1); }
        void clear() { _size = 0; }
        void swap(ChildKeys& other) noexcept
        {
            if (this == &other)
                return;
            // A block changes hands; keys held in place are copied across.
            ChildKey held[kInline];
            std::memcpy(held, _local, sizeof(held));
            std::memcpy(_local, other._local, sizeof(held));
            std::memcpy(other._local, held, sizeof(held));
            std::swap(_data, other._data);
            if (_data == other._local)
                _data = _local;
            if (other._data == _local)
                other._data = other._local;
            std::swap(_size, other._size);
            std::swap(_capacity, other._capacity);
        }

    private:
        /// Puts the keys into a block of their own with room for `count` (more than kInline).
        void moveTo(size_t count)
        {
            if (count > std::numeric_limits<uint32_t>::max())
                throw std::length_error("child list too long");
            auto* block = static_cast<ChildKey*>(::operator new(count * sizeof(ChildKey)));
            if (_size != 0)
                std::memcpy(block, _data, _size * sizeof(ChildKey));
            if (_data != _local)
                ::operator delete(_data);
            _data = block;
            _capacity = uint32_t(count);
        }

        ChildKey* _data = _local;  // _local, or the block of a longer list
        uint32_t _size = 0;
        uint32_t _capacity = kInline;
        ChildKey _local[kInline];
    };
    static constexpr size_t kChildIndexThreshold = 32;
    void indexChild(size_t position);

    static inline std::atomic<uint64_t> s_tieGeneration{0};

    /// What every get and set of a held node tests first, in one word: the type code, the
    /// tie, whether a listener may hear the node, the type a plain read takes from the local
    /// value, and the attribute bits. Every change goes through the setters, which keep the
    /// read type in step with the rest.
    class State
    {
    public:
        State() = default;
        State(uint8_t type, bool tied, int32_t attr, bool inPlace = false)
            : _type(type), _tied(tied), _flags(tied && inPlace ? kInPlace : 0), _attr(attr)
        {
            sync();
        }

        Type type() const { return Type(_type); }
        bool tied() const { return _tied != 0; }
        /// Tied to an accessor that reads a variable in place (see KSRawDirect).
        bool readsInPlace() const { return _flags & kInPlace; }
        int32_t attr() const { return _attr; }
        /// This node or one on its parent chain may have listeners. True for every node
        /// below one with listeners (and below an unlisted one); false only where no store
        /// could reach a listener, so a store on a quiet node skips the walk up.
        bool heard() const { return _flags & kHeard; }
        /// Removed from its parent's child list while still reporting that parent: a
        /// listener added above it later could not mark it, so it counts as heard for good.
        bool unlisted() const { return _flags & kUnlisted; }
        /// The next store is to be noted in the store journal (see watchNextStore).
        bool storeWatched() const { return _flags & kStoreWatched; }
        /// Made under a parent that went away since (destroyed, or it dropped all its
        /// children): the node stands in no tree any more, and never will again.
        bool detached() const { return _flags & kDetached; }
        /// A store must tell someone: a listener or the store journal.
        bool announced() const { return _flags & (kHeard | kStoreWatched); }
        /// What a read may do without the slow path: the node's type when it is readable,
        /// untraced and not detached (the local value holds it), with kTiedRead added when
        /// it is tied (its accessor holds it) and kInPlace as well when the accessor reads a
        /// variable in place, else NONE (which no getter asks for). A detached node reads
        /// its value as before, through the slow path.
        uint8_t readType() const { return _readType; }
        static constexpr uint8_t kTiedRead = 0x80;
        static constexpr uint8_t kReadInPlace = 0x40;

        void setType(Type type)
        {
            if ((_type == ALIAS) != (type == ALIAS))
                tieMoved();
            _type = uint8_t(type);
            sync();
        }
        void setTied(bool on, bool inPlace = false)
        {
            if (tied() != on)
                tieMoved();
            _tied = on ? 1 : 0;
            _flags = on && inPlace ? (_flags | kInPlace) : (_flags & ~kInPlace);
            sync();
        }
        void setAttr(int32_t attr) { _attr = attr; sync(); }
        void setHeard(bool on) { _flags = on ? (_flags | kHeard) : (_flags & ~kHeard); }
        void setUnlisted(bool on) { _flags = on ? (_flags | kUnlisted) : (_flags & ~kUnlisted); }
        void setStoreWatched(bool on) { _flags = on ? (_flags | kStoreWatched) : (_flags & ~kStoreWatched); }
        void setDetached()
        {
            _flags |= kDetached;
            sync();
        }

        uint64_t word() const { return std::bit_cast<uint64_t>(*this); }
        /// The word of a quiet, listed, untied node of `type` with the default attributes:
        /// the one state in which a store is the store alone.
        static constexpr uint64_t plainWord(Type type)
        {
            State plain;
            plain._type = plain._readType = uint8_t(type);
            return std::bit_cast<uint64_t>(plain);
        }
        /// The bits a tied store tests, and (tiedWriteWord) their values for a tied node of
        /// `type` whose store may go straight to the accessor: writable, untraced, and
        /// nobody (listener or journal) to tell.
        static constexpr uint64_t tiedWriteMask()
        {
            State mask;
            mask._type = 0xff;
            mask._tied = 0xff;
            mask._flags = kHeard | kStoreWatched;
            mask._attr = WRITE | TRACE_WRITE;
            return std::bit_cast<uint64_t>(mask);
        }
        static constexpr uint64_t tiedWriteWord(Type type)
        {
            State tied;
            tied._type = uint8_t(type);
            tied._tied = 1;
            tied._attr = WRITE;
            return std::bit_cast<uint64_t>(tied);
        }

    private:
        static constexpr uint8_t kHeard = 1, kUnlisted = 2, kStoreWatched = 4, kInPlace = 8, kDetached = 16;

        static void tieMoved() { s_tieGeneration.fetch_add(1, std::memory_order_relaxed); }
        void sync()
        {
            const bool plainRead = (_attr & (READ | TRACE_READ)) == READ && !(_flags & kDetached);
            const uint8_t tie = _tied ? uint8_t(kTiedRead | (_flags & kInPlace ? kReadInPlace : 0)) : uint8_t(0);
            _readType = plainRead ? uint8_t(_type | tie) : uint8_t(NONE);
        }

        uint8_t _type = NONE;
        uint8_t _tied = 0;  // 0 or 1
        uint8_t _flags = 0;
        uint8_t _readType = NONE;
        int32_t _attr = DEFAULT_ATTRIBUTES;
    };
    /// A readable, untraced, untied node of the type reads its local value inline (only the
    /// read and read-trace bits change what a read does; archive flags and the like do not);
    /// such a node when tied reads its accessor inline too: the variable itself when the
    /// accessor reads one in place, else in one virtual call. Everything
    /// else (conversion, alias, attributes, trace) goes out of line to `Slow`.
    /// The local value is tested first. Since a variable read in place has its address and
    /// factor copied into the node, the second compare costs that read nothing measurable
    /// (it waits on the variable's load anyway), while testing it first cost a held read of a
    /// plain node over 10k nodes about 8 %.
    template <typename T, T (KSPropertyNode::*Slow)() const>
    T heldRead(const T& local) const
    {
        constexpr uint8_t kind = uint8_t(KSPropertyTraits<T>::type);
        const uint8_t readType = _state.readType();
        if (readType == kind) [[likely]]
            return local;
        if (readType == (kind | State::kTiedRead | State::kReadInPlace)) [[likely]] {
            // The accessor's variable and factor, copied into the node when it was tied.
            const T* source = static_cast<const T*>(_local.source);
            if constexpr (std::is_floating_point_v<T>)
                return *source * T(_directScale);
            else
                return *source;
        }
        if (readType == (kind | State::kTiedRead))
            return rawAs<T>()->getValue();
        return (this->*Slow)();
    }
    /// The store every setter tries first: a plain node takes the value in place; a tied one
    /// of the type that may be written, traces nothing and has nobody to tell stores it in
    /// place when its accessor is bounded, else hands it to the accessor in one virtual call.
    /// Everything else goes out of line to `Write`.
    template <typename T, bool (KSPropertyNode::*Write)(T)>
    bool heldWrite(T value, T& local)
    {
        constexpr Type kind = KSPropertyTraits<T>::type;
        if (plainWrite(kind)) [[likely]] {
            local = value;
            return true;
        }
        if ((_state.word() & State::tiedWriteMask()) == State::tiedWriteWord(kind)) {
            KSRawValue<T>* raw = rawAs<T>();
            if (raw->boundedTarget()) {
                raw->storeBounded(value);
                return true;
            }
            return raw->setValue(value);
        }
        return (this->*Write)(value);
    }
    /// The plain store: the type asked for, default attributes, not tied, and no listener
    /// to tell. The value is stored in place and nothing else happens.
    bool plainWrite(Type t) const { return _state.word() == State::plainWord(t); }
    bool fastWrite(Type t) const { return _state.attr() == DEFAULT_ATTRIBUTES && _state.type() == t; }
    /// Keep State::heard (a value listener may hear a store) and _childrenHeard (a listener
    /// may hear a child come or go): set through the listed subtree when this node gains
    /// its first listener of the kind, worked out again below it when its last one goes.
    void markHeard(bool values);
    void updateHeard();
    bool hasValueListeners() const { return _listeners && _listeners->valueListeners > 0; }
    /// Hands the node to the store journal and clears its mark.
    void noteStore();
    template <typename T>
    const KSRawValue<T>* rawAs() const { return static_cast<const KSRawValue<T>*>(_raw.get()); }
    template <typename T>
    KSRawValue<T>* rawAs() { return static_cast<KSRawValue<T>*>(_raw.get()); }
    KSRawExtended* extended() const { return static_cast<KSRawExtended*>(_raw.get()); }
    /// The type of an alias's chain end, or the one an extended value's accessor reports.
    Type followedType() const;
    /// The code the extended accessor reports, or NONE.
    Type extendedType() const { return _state.type() == EXTENDED && _raw ? _raw->getType() : NONE; }

    bool readBool() const;
    int readInt() const;
    int64_t readLong() const;
    float readFloat() const;
    double readDouble() const;
    bool writeBool(bool value);
    bool writeInt(int value);
    bool writeLong(int64_t value);
    bool writeFloat(float value);
    bool writeDouble(double value);
    bool writeString(std::string_view value);
    template <typename V>
    V getVector() const;
    template <typename V>
    bool setVector(const V& value);
    bool prepareWrite(Type kind);
    /// The node this alias's chain ends at, read through each link; null when a link may
    /// not be read.
    const KSPropertyNode* aliasReadTarget() const;
    /// Stores through this alias's chain with `store` (given the node it ends at).
    template <typename Store>
    bool writeThroughAlias(Store&& store);
    void releaseAlias();
    class TraceGuard;
    void traceRead() const;
    void traceWrite() const;

    KSPropertyNode* findNode(std::string_view path, bool create, int index);
    KSPropertyNode* walkPath(std::string_view path, bool create, int index);
    void invalidatePathCache();
    KSPropertyNode* findChild(std::string_view name, uint32_t hash, int index) const;
    int findChildPosition(std::string_view name, uint32_t hash, int index) const;
    KSPropertyNode* makeChild(std::string_view name, int index);
    KSPropertyNode_ptr removeChildAt(int position);
    int firstUnusedIndex(std::string_view name, int minIndex) const;
    int highestIndex(std::string_view name) const;

    template <typename F>
    static void fireUp(KSPropertyNode* start, F&& dispatch);
    void endDispatch(std::unique_lock<std::recursive_mutex>& lock);

    // The fields every get, set and announcement touches come first, so that they share
    // the node's first cache line: the state word and the local value (together in one
    // 16-byte-aligned piece, after the table pointer, the count and the index, so a held
    // node's get or set touches one line wherever the allocator put the node), the factor
    // of a variable read in place (whose address the local value holds then: a held read of
    // it is two loads from the node and the variable's, none through the accessor), the
    // accessor, and the parent link and listener list that a store's announcement walks.
    // The next lines hold what a path lookup reads: the name, the child keys (a short list's
    // in place) and the child list.
    int32_t _index = 0;
    State _state;
    union {
        bool b;
        int32_t i;
        int64_t l;
        float f;
        double d;
        const void* source;  // tied to an accessor that reads a variable in place: the variable
    } _local{};
    double _directScale = 1.0;  // and its factor (KSRawValue::directScale)
    KSPropertyNode* _parent = nullptr;
    std::unique_ptr<ListenerBlock> _listeners;
    std::unique_ptr<KSRaw> _raw;       // accessor of a tied or extended value

    std::string _name;
    /// For long child lists: (name hash, index) to the first child with that key, so a
    /// lookup does not scan. Made when the list grows past kChildIndexThreshold.
    std::unique_ptr<KSPropertyChildTable> _childIndex;
    /// Made on a root by its first path lookup: see KSPropertyPathCache.
    std::unique_ptr<KSPropertyPathCache> _pathCache;
    ChildKeys _childKeys;  // parallel to _children: the keys a lookup scans

    PropertyList _children;
    uint32_t _nameHash = 0;
    /// A listener on this node or above hears children added and removed (a superset of
    /// State::heard, which only listeners of value stores set). Read by announcements only.
    bool _childrenHeard = false;
    uint64_t _textChanges = 0;         // see textChanges()
    KSSharedPtr<KSPropertyNode> _alias;
    std::string _text;                 // local STRING or UNSPECIFIED value
    mutable std::string _buffer;       // text of the last value rendered by formatValue
    /// A node removed from its parent keeps reporting that parent; this handle keeps the
    /// former parent alive for as long as the removed node can still reach it.
    KSSharedPtr<KSPropertyNode> _formerParent;
};

/// Name hash used by the child keys. It takes eight characters per step (a path lookup
/// hashes every component it walks), mixing each word with one multiply. `readableAfter`:
/// how many bytes after the name may be read (they do not change the hash); with eight or
/// more the last, short word is read in one load.
inline uint32_t ksPropertyNameHash(std::string_view name, size_t readableAfter = 0)
{
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    size_t n = name.size();
    auto load = [](const unsigned char* at) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);  // the same hash on every machine
        return word;
    };
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n >= 8; n -= 8, p += 8) {
        h = (h ^ load(p)) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    if (n != 0) {
        uint64_t word = 0;
        if (readableAfter >= 8 - n) {
            word = load(p) & ((uint64_t(1) << (8 * n)) - 1);
        } else if (name.size() >= 8) {
            word = load(p + n - 8) >> (8 * (8 - n));  // the name's last eight bytes
        } else {
            for (size_t i = 0; i < n; ++i)
                word |= uint64_t(p[i]) << (8 * i);
        }
        h = (h ^ word) * 0xc4ceb9fe1a85ec53ull;
    }
    h ^= h >> 29;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

/// The children of one name that getChildren(name) lists, in its order (by ascending index,
/// equal indices in the order they were made), for a caller that only reads them: the range
/// walks the child list in place, so no handle is taken and nothing is allocated when the
/// children of that name stand in index order, as children made by the file reader and by
/// addChild do; else it keeps one list of plain pointers, sorted as getChildren sorts.
///
/// Valid, with every node it gives, while the parent's child list is unchanged: no child
/// made or removed under that parent (by the caller, a listener or anything the caller
/// calls in between) and the parent alive. Changes below the children, and values, may
/// come and go. A caller that changes the list while walking it, or keeps the children,
/// takes getChildren(name). Iterators belong to their range, which is neither copied nor
/// moved; the thread rules are those of the tree.
class KSPropertyNode::ChildrenNamed
{
public:
    class iterator
    {
    public:
        // A forward iterator whose reference is the node pointer itself.
        using iterator_concept = std::forward_iterator_tag;
        using iterator_category = std::input_iterator_tag;
        using value_type = KSPropertyNode*;
        using difference_type = std::ptrdiff_t;
        using pointer = KSPropertyNode* const*;
        using reference = KSPropertyNode*;

        iterator() = default;
        KSPropertyNode* operator*() const { return _range->at(_position); }
        iterator& operator++()
        {
            _position = _range->next(_position + 1);
            return *this;
        }
        iterator operator++(int)
        {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const { return _position == other._position; }

    private:
        friend class ChildrenNamed;
        iterator(const ChildrenNamed* range, size_t position) : _range(range), _position(position) {}
        const ChildrenNamed* _range = nullptr;
        size_t _position = 0;
    };

    ChildrenNamed(const KSPropertyNode& parent, std::string_view name);
    ChildrenNamed(const ChildrenNamed&) = delete;
    ChildrenNamed& operator=(const ChildrenNamed&) = delete;

    iterator begin() const { return {this, _begin}; }
    iterator end() const { return {this, _end}; }
    bool empty() const { return _begin == _end; }
    /// How many there are (a walk of the range).
    size_t size() const
    {
        size_t n = 0;
        for (iterator i = begin(); i != end(); ++i)
            ++n;
        return n;
    }

private:
    /// In place: the child at that place in the parent's list; else the sorted list's entry.
    KSPropertyNode* at(size_t position) const
    {
        return _inPlace ? _parent->_children[position].get() : _sorted[position];
    }
    /// The first place from `position` on that holds one of the range's children, or the end.
    size_t next(size_t position) const
    {
        if (!_inPlace)
            return position;
        const ChildKey* keys = _parent->_childKeys.data();
        for (; position < _end; ++position) {
            if (keys[position].hash != _hash)
                continue;
            const std::string& own = _parent->_children[position]->_name;
            if (own.size() == _name.size() && sameBytes(own.data(), _name.data(), _name.size()))
                return position;
        }
        return _end;
    }
    /// Lists the children in getChildren's order, when the list cannot be walked in place.
    void collectSorted();
    /// Whether the `n` bytes at `a` and `b` agree: a candidate's name is compared inline, a
    /// word at a time (the last word overlapping the one before), as names are short.
    static bool sameBytes(const char* a, const char* b, size_t n)
    {
        auto word = [](const char* at) {
            uint64_t w;
            std::memcpy(&w, at, 8);
            return w;
        };
        auto half = [](const char* at) {
            uint32_t w;
            std::memcpy(&w, at, 4);
            return w;
        };
        if (n >= 8) {
            if (word(a) != word(b))
                return false;
            for (size_t i = 8; i + 8 < n; i += 8)
                if (word(a + i) != word(b + i))
                    return false;
            return word(a + n - 8) == word(b + n - 8);
        }
        if (n >= 4)
            return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
        return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
    }

    const KSPropertyNode* _parent;
    std::string_view _name;
    uint32_t _hash = 0;
    bool _inPlace = false;
    size_t _begin = 0;
    size_t _end = 0;  // in place: one past the last child whose key has the name's hash
    std::vector<KSPropertyNode*> _sorted;
};

inline KSPropertyNode::ChildrenNamed::ChildrenNamed(const KSPropertyNode& parent, std::string_view name)
    : _parent(&parent), _name(name)
{
    // One pass over the keys finds where the candidates (the keys with the name's hash) lie
    // and whether they stand in index order; if they do, the children of the name do too.
    // Below 1024 characters names match only when equal, so the hash picks the candidates.
    if (name.size() < 1024) {
        _hash = ksPropertyNameHash(name);
        const ChildKey* keys = parent._childKeys.data();
        const size_t count = parent._childKeys.size();
        size_t i = 0;
        while (i < count && keys[i].hash != _hash)
            ++i;
        const size_t first = i;
        size_t last = i;
        int32_t previous = std::numeric_limits<int32_t>::min();
        bool outOfOrder = false;
        for (; i < count; ++i) {
            if (keys[i].hash != _hash)
                continue;
            outOfOrder |= keys[i].index < previous;
            previous = keys[i].index;
            last = i + 1;
        }
        if (!outOfOrder) {
            _inPlace = true;
            _end = last;
            _begin = first < last ? next(first) : last;
            return;
        }
    }
    collectSorted();
}

inline KSPropertyNode::ChildrenNamed KSPropertyNode::childrenNamed(std::string_view name) const
{
    return ChildrenNamed(*this, name);
}

/// Name of a type code as written in property-list files ("double", "vec3d", ...).
const char* getTypeName(KSPropertyNode::Type type);

// --- subtree operations --------------------------------------------------------------------
/// Deep structural equality: same children (by name and index, in any order) and equal leaf
/// values; the values of interior nodes are not compared.
bool compare(const KSPropertyNode& lhs, const KSPropertyNode& rhs);
bool compareNodeValue(const KSPropertyNode& lhs, const KSPropertyNode& rhs);
/// A hash consistent with compare.
size_t hash_value(const KSPropertyNode& node);
/// Copies the values of a subtree as text into another.
void copyValuesAsText(const KSPropertyNode* from, KSPropertyNode* to);
/// Writes the node's value with the stream's own number formatting.
std::ostream& operator<<(std::ostream& stream, const KSPropertyNode& node);

// --- template definitions --------------------------------------------------------------------

template <> inline bool KSPropertyNode::getValue<bool>() const { return getBoolValue(); }
template <> inline int KSPropertyNode::getValue<int>() const { return getIntValue(); }
template <> inline int64_t KSPropertyNode::getValue<int64_t>() const { return getLongValue(); }
template <> inline float KSPropertyNode::getValue<float>() const { return getFloatValue(); }
template <> inline double KSPropertyNode::getValue<double>() const { return getDoubleValue(); }
template <> inline const char* KSPropertyNode::getValue<const char*>() const { return getStringValue(); }
template <> inline std::string KSPropertyNode::getValue<std::string>() const { return getStringValue(); }
template <> KSVec3<double> KSPropertyNode::getValue<KSVec3<double>>() const;
template <> KSVec4<double> KSPropertyNode::getValue<KSVec4<double>>() const;

template <> inline bool KSPropertyNode::setValue<bool>(const bool& v) { return setBoolValue(v); }
template <> inline bool KSPropertyNode::setValue<int>(const int& v) { return setIntValue(v); }
template <> inline bool KSPropertyNode::setValue<int64_t>(const int64_t& v) { return setLongValue(v); }
template <> inline bool KSPropertyNode::setValue<float>(const float& v) { return setFloatValue(v); }
template <> inline bool KSPropertyNode::setValue<double>(const double& v) { return setDoubleValue(v); }
template <> inline bool KSPropertyNode::setValue<const char*>(const char* const& v) { return setStringValue(v); }
template <> inline bool KSPropertyNode::setValue<std::string>(const std::string& v) { return setStringValue(v); }
template <> bool KSPropertyNode::setValue<KSVec3<double>>(const KSVec3<double>& v);
template <> bool KSPropertyNode::setValue<KSVec4<double>>(const KSVec4<double>& v);

template <typename T>
bool KSPropertyNode::tie(const KSRawValue<T>& rawValue, bool useDefault)
{
    if (_state.type() == ALIAS || _state.tied())
        return false;
    constexpr Type kind = KSPropertyTraits<T>::type;
    const bool hadValue = useDefault && _state.type() != NONE;
    std::string oldText;
    T oldValue = ksPropertyDefault<T>();
    if (hadValue) {
        if constexpr (kind == STRING)
            oldText = getStringValue();
        else
            oldValue = getValue<T>();
    }
    clearValue();
    _state.setType(kind);
    if constexpr (std::is_arithmetic_v<T>) {
        _state.setTied(true, rawValue.directSource() != nullptr);
        _local.source = rawValue.directSource();
        _directScale = double(rawValue.directScale());
    } else {
        _state.setTied(true);
    }
    _raw = rawValue.clone();
    if (hadValue) {
        const int saved = _state.attr();
        _state.setAttr(_state.attr() | WRITE);
        if constexpr (kind == STRING)
            setStringValue(oldText);
        else
            setValue<T>(oldValue);
        _state.setAttr(saved);
    }
    return true;
}

// Stores: the value goes to the accessor of a tied node (which may refuse it) or into the
// local value; then every listener from this node up to the root is told.
#define KS_PROPERTY_STORE(NAME, T, FIELD)                                                  \
    inline bool KSPropertyNode::NAME(T value)                                              \
    {                                                                                      \
        if (_state.tied()) {                                                                 \
            if (!rawAs<T>()->setValue(value))                                              \
                return false;                                                              \
        } else {                                                                           \
            _local.FIELD = value;                                                          \
        }                                                                                  \
        if (_state.announced())                                                            \
            fireValueChanged();                                                            \
        return true;                                                                       \
    }
KS_PROPERTY_STORE(storeBool, bool, b)
KS_PROPERTY_STORE(storeInt, int, i)
KS_PROPERTY_STORE(storeLong, int64_t, l)
KS_PROPERTY_STORE(storeFloat, float, f)
KS_PROPERTY_STORE(storeDouble, double, d)
#undef KS_PROPERTY_STORE

/// Keeps a node alive across a listener dispatch, even when a listener drops the last
/// handle of the node it is told about. A node nobody counts (one on the stack) is left alone.
class KSPropertyNodePin
{
public:
    KSPropertyNodePin() = default;
    explicit KSPropertyNodePin(KSPropertyNode* node) noexcept
    {
        if (node && KSReferenced::ksRefCount(node) > 0) {
            KSReferenced::ksRefGet(node);
            _node = node;
        }
    }
    KSPropertyNodePin(const KSPropertyNodePin&) = delete;
    KSPropertyNodePin& operator=(const KSPropertyNodePin&) = delete;
    KSPropertyNodePin& operator=(KSPropertyNodePin&& other) noexcept
    {
        KSPropertyNode* old = std::exchange(_node, std::exchange(other._node, nullptr));
        drop(old);
        return *this;
    }
    ~KSPropertyNodePin() { release(); }
    void release() noexcept { drop(std::exchange(_node, nullptr)); }
    /// Whether this pin holds the only count of its node.
    bool isLast() const noexcept { return _node && KSReferenced::ksRefCount(_node) == 1; }

private:
    static void drop(KSPropertyNode* node) noexcept
    {
        if (node && KSReferenced::ksRefPut(node) == 0)
            delete node;
    }
    KSPropertyNode* _node = nullptr;
};

void ksLogListenerException(const char* what);

template <typename F>
void KSPropertyNode::forEachListener(F&& callback)
{
    if (!_listeners)
        return;
    ListenerBlock* block = _listeners.get();
    std::unique_lock<std::recursive_mutex> lock(block->lock);
    ++block->depth;
    // Ends the dispatch also when a listener throws something we let through.
    struct Finish {
        KSPropertyNode* node;
        std::unique_lock<std::recursive_mutex>& lock;
        ~Finish() { node->endDispatch(lock); }
    } finish{this, lock};
    // Counted again at each step: a listener added during the dispatch is called in it.
    for (size_t i = 0; i < block->slots.size(); ++i) {
        KSPropertyChangeListener* listener = block->slots[i];
        if (!listener)
            continue;
        try {
            callback(listener);
        } catch (const std::exception& e) {
            ksLogListenerException(e.what());
        } catch (const std::string& pathError) {
            // A bad property path inside a listener must not end the store that told it.
            ksLogListenerException(pathError.c_str());
        }
    }
}

template <typename F>
void KSPropertyNode::fireUp(KSPropertyNode* node, F&& dispatch)
{
    KSPropertyNodePin current;
    while (node) {
        if (!node->_listeners) {
            node = node->_parent;
            continue;
        }
        KSPropertyNodePin here(node);
        dispatch(node);
        KSPropertyNode* parent = node->_parent;  // live or null: a dying parent clears it
        if (here.isLast()) {
            // Releasing the node deletes it, and with it perhaps the former parent it
            // keeps alive: hold the parent first.
            KSPropertyNodePin up(parent);
            here.release();
            current = std::move(up);
        }
        node = parent;
    }
}
