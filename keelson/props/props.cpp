// Property nodes: names, paths, children and the announcement of changes to listeners.

#include "keelson/props/props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/props/store_journal.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <iterator>

namespace {

// What each character may be in a name: one table load per character on the path walk.
constexpr uint8_t kNameStart = 1, kNameChar = 2;
constexpr auto kNameClass = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        table[c] = uint8_t((letter ? kNameStart | kNameChar : 0) | (other ? kNameChar : 0));
    }
    return table;
}();

inline bool isNameStart(char c)
{
    return kNameClass[static_cast<unsigned char>(c)] & kNameStart;
}

inline bool isNameChar(char c)
{
    return kNameClass[static_cast<unsigned char>(c)] & kNameChar;
}

// Inlined where it is used: a node's constructor checks every name the property-list reader
// makes a node of, where a call per node showed in the reader's time.
[[gnu::always_inline]] inline bool isPlainName(std::string_view name)
{
    if (name.empty() || !isNameStart(name[0]))
        return false;
    return std::all_of(name.begin() + 1, name.end(), isNameChar);
}

/// Some lookups treat names as equal when their first 1024 characters agree.
bool sameName1024(std::string_view a, std::string_view b)
{
    constexpr size_t limit = 1024;
    return a.substr(0, limit) == b.substr(0, limit);
}

[[noreturn]] void throwBadCharacter(char c, const KSPropertyNode* reached, const char* rule)
{
    std::string text = "'";
    text += c;
    text += "' found in propertyname after '";
    text += reached->getPath(false);
    text += "'";
    text += rule;
    throw text;
}

KSPropertyInterpolationHook* interpolationMgr = nullptr;

// --- node memory -----------------------------------------------------------------------------
// Each thread keeps a list of the blocks of nodes freed on it; a node made on the thread
// takes the last one. Every block comes from the global operator new with the node's size,
// so one that is not reused goes back to the global operator delete whichever thread holds
// it. The list lives in a trivially destructible thread_local, usable to the thread's very
// end; a second one with a destructor empties it when the thread ends, and from then on
// the thread hands blocks straight back (nodes freed late at exit, static trees).

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReuseByDefault = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kReuseByDefault = false;
#else
constexpr bool kReuseByDefault = true;
#endif
#else
constexpr bool kReuseByDefault = true;
#endif

std::atomic<bool> reuseNodeMemory{kReuseByDefault};

struct FreeNodeBlock {
    FreeNodeBlock* next;
};

struct NodeBlockList {
    FreeNodeBlock* head = nullptr;
    uint32_t count = 0;
    bool watched = false;  // the closer below is registered for this thread
    bool closed = false;   // the thread is ending: no more blocks are kept
};

constinit thread_local NodeBlockList nodeBlocks;

void releaseNodeBlocks(NodeBlockList& list) noexcept
{
    while (FreeNodeBlock* block = list.head) {
        list.head = block->next;
        ::operator delete(static_cast<void*>(block));
    }
    list.count = 0;
}

struct NodeBlockCloser {
    ~NodeBlockCloser()
    {
        releaseNodeBlocks(nodeBlocks);
        nodeBlocks.closed = true;
    }
    void watch() noexcept {}
};

thread_local NodeBlockCloser nodeBlockCloser;

static_assert(sizeof(KSPropertyNode) >= sizeof(FreeNodeBlock));
static_assert(alignof(KSPropertyNode) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

} // namespace

bool keelson::props::setNodeMemoryReuse(bool on)
{
    const bool was = reuseNodeMemory.exchange(on);
    if (!on && !nodeBlocks.closed)
        releaseNodeBlocks(nodeBlocks);
    return was;
}

void* KSPropertyNode::operator new(size_t size)
{
    NodeBlockList& list = nodeBlocks;
    if (FreeNodeBlock* block = list.head; block && size == sizeof(KSPropertyNode)) {
        list.head = block->next;
        --list.count;
        return block;
    }
    return ::operator new(size);
}

void KSPropertyNode::operator delete(void* block, size_t size) noexcept
{
    if (!block)
        return;
    NodeBlockList& list = nodeBlocks;
    if (size == sizeof(KSPropertyNode) && list.count < keelson::props::kMaxReusedNodeBlocks && !list.closed &&
        reuseNodeMemory.load(std::memory_order_relaxed)) {
        if (!list.watched) {
            nodeBlockCloser.watch();  // constructs the closer, so the thread's end empties the list
            list.watched = true;
        }
        auto* freed = static_cast<FreeNodeBlock*>(block);
        freed->next = list.head;
        list.head = freed;
        ++list.count;
        return;
    }
    ::operator delete(block);
}

void ksLogListenerException(const char* what)
{
    KS_LOG(KS_GENERAL, KS_ALERT, "Ignoring exception from property callback: " << what);
}

// --- construction --------------------------------------------------------------------------

KSPropertyNode::KSPropertyNode() : _nameHash(ksPropertyNameHash({})) {}

KSPropertyNode::KSPropertyNode(std::string_view name, int index, KSPropertyNode* parent)
    : _index(index), _parent(parent), _name(name), _nameHash(ksPropertyNameHash(name))
{
    if (!isPlainName(name))
        throw std::string("plain name expected instead of '") + std::string(name) + "'";
}

KSPropertyNode::~KSPropertyNode()
{
    for (auto& child : _children) {
        child->_parent = nullptr;
        child->_state.setDetached();
    }
    // Of clearing the value only what the members' own destruction would not do: a chain
    // of aliases is taken apart in a loop, and a tie's accessor goes before the listeners.
    releaseAlias();
    _raw.reset();
    if (_listeners) {
        for (KSPropertyChangeListener* listener : _listeners->slots)
            if (listener)
                listener->unregisterProperty(this);
        _listeners.reset();
    }
}

// --- identity ------------------------------------------------------------------------------

KSPropertyNode* KSPropertyNode::getRootNode()
{
    KSPropertyNode* node = this;
    while (node->_parent)
        node = node->_parent;
    return node;
}

const KSPropertyNode* KSPropertyNode::getRootNode() const
{
    return const_cast<KSPropertyNode*>(this)->getRootNode();
}

int KSPropertyNode::getPosition() const
{
    if (!_parent)
        return 0;
    const PropertyList& siblings = _parent->_children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return static_cast<int>(i);
    return static_cast<int>(siblings.size());
}

std::string KSPropertyNode::getDisplayName(bool simplify) const
{
    std::string text = _name;
    if (!simplify || _index != 0) {
        text += '[';
        text += std::to_string(_index);
        text += ']';
    }
    return text;
}

std::string KSPropertyNode::getPath(bool simplify) const
{
    // Collected from the node up, written from the top down; the topmost node adds nothing.
    const KSPropertyNode* chain[64];
    std::vector<const KSPropertyNode*> deep;
    size_t count = 0;
    for (const KSPropertyNode* node = this; node->_parent; node = node->_parent) {
        if (count < std::size(chain))
            chain[count] = node;
        else
            deep.push_back(node);
        ++count;
    }
    std::string path;
    for (size_t i = count; i-- > 0;) {
        const KSPropertyNode* node = i < std::size(chain) ? chain[i] : deep[i - std::size(chain)];
        path += '/';
        path += node->_name;
        if (!simplify || node->_index != 0) {
            path += '[';
            path += std::to_string(node->_index);
            path += ']';
        }
    }
    return path;
}

// --- paths ---------------------------------------------------------------------------------

namespace {

/// Reads the "[index]" that starts at `open` in the component that starts at `start`; gives
/// where the component ends (whatever follows the ']' up to the next '/' is not looked at).
size_t readIndex(std::string_view path, size_t start, size_t open, int& index)
{
    const size_t size = path.size();
    size_t i = open + 1;
    int64_t value = 0;
    for (; i < size && path[i] >= '0' && path[i] <= '9'; ++i) {
        value = value * 10 + (path[i] - '0');
        // Paths arrive from network clients: digits past the int range are an error.
        if (value > INT_MAX) {
            const size_t stop = std::min(path.find('/', start), size);
            throw std::string("index out of range in property path component '") +
                  std::string(path.substr(start, stop - start)) + "'";
        }
    }
    if (i >= size || path[i] != ']')
        throw std::string("unterminated index (looking for ']')");
    index = static_cast<int>(value);
    if (i + 1 >= size || path[i + 1] == '/')
        return i + 1;  // the usual case: the component ends with its ']'
    return std::min(path.find('/', i), size);
}

} // namespace

KSPropertyNode* KSPropertyNode::findNode(std::string_view path, bool create, int index)
{
    // Paths looked up from a root (absolute ones from anywhere in its tree) go through the
    // root's cache first; the walk below resolves what it does not hold.
    KSPropertyNode* root = nullptr;
    if (index < 0 && !path.empty())
        root = path[0] == '/' ? getRootNode() : (_parent ? nullptr : this);
    if (!root) {
        // A child's plain name (most lookups below a root: "factor", "x-m") is the one
        // component the walk would find, with index 0.
        if (index < 0 && isPlainName(path)) {
            KSPropertyNode* child = findChild(path, ksPropertyNameHash(path), 0);
            return child || !create ? child : makeChild(path, 0);
        }
        return walkPath(path, create, index);
    }
    if (!root->_pathCache)
        root->_pathCache = std::make_unique<KSPropertyPathCache>();
    const uint32_t hash = ksPropertyNameHash(path);
    if (KSPropertyNode* hit = root->_pathCache->find(path, hash))
        return hit;
    const uint64_t epoch = root->_pathCache->epoch();
    KSPropertyNode* found = walkPath(path, create, index);
    if (found && root->_pathCache->epoch() == epoch)
        root->_pathCache->store(path, hash, found);
    return found;
}

void KSPropertyNode::invalidatePathCache()
{
    KSPropertyNode* root = getRootNode();
    if (root->_pathCache)
        root->_pathCache->invalidate();
}

KSPropertyNode* KSPropertyNode::walkPath(std::string_view path, bool create, int index)
{
    // One pass over the text: each component's name is classified character by character up
    // to its end ('/', '[' or the end of the path), then hashed once and looked up.
    KSPropertyNode* node = this;
    const size_t size = path.size();
    const char* text = path.data();
    if (size && text[0] == '/')
        node = getRootNode();
    size_t pos = 0;
    while (pos < size) {
        const char first = text[pos];
        if (first == '/') {
            ++pos;
            continue;
        }
        if (first == '.') {
            size_t end = path.find('/', pos);
            if (end == std::string_view::npos)
                end = size;
            const std::string_view component = path.substr(pos, end - pos);
            pos = end;
            if (component.size() == 1)
                continue;
            if (component == "..") {
                if (!node->_parent)
                    throw std::string("attempt to move past root with '..'");
                node = node->_parent;
                continue;
            }
            throw std::string("illegal character after . or ..");
        }
        if (!isNameStart(first))
            throwBadCharacter(first, node, "\nname must begin with alpha or '_'");

        size_t end = pos + 1;
        while (end < size && isNameChar(text[end]))
            ++end;
        const std::string_view name = path.substr(pos, end - pos);
        // A given index replaces any suffix of the last component, which is then not read.
        bool givenIndex = false;
        if (index >= 0) {
            const size_t stop = std::min(path.find('/', pos), size);
            givenIndex = path.find_first_not_of('/', stop) == std::string_view::npos;
        }
        int childIndex = givenIndex ? index : 0;
        if (end < size && text[end] != '/') {
            if (text[end] != '[')
                throwBadCharacter(text[end], node, "\nname may contain only ._- and alphanumeric characters");
            end = givenIndex ? std::min(path.find('/', end), size) : readIndex(path, pos, end, childIndex);
        }
        pos = end;

        const size_t after = size - (name.data() + name.size() - text);
        KSPropertyNode* child = node->findChild(name, ksPropertyNameHash(name, after), childIndex);
        if (!child) {
            if (!create)
                return nullptr;
            child = node->makeChild(name, childIndex);
        }
        node = child;
    }
    return node;
}

KSPropertyNode* KSPropertyNode::getNode(std::string_view path, bool create)
{
    return findNode(path, create, -1);
}

KSPropertyNode* KSPropertyNode::getNode(std::string_view path, int index, bool create)
{
    return findNode(path, create, index);
}

const KSPropertyNode* KSPropertyNode::getNode(std::string_view path) const
{
    return const_cast<KSPropertyNode*>(this)->findNode(path, false, -1);
}

const KSPropertyNode* KSPropertyNode::getNode(std::string_view path, int index) const
{
    return const_cast<KSPropertyNode*>(this)->findNode(path, false, index);
}

// --- children ------------------------------------------------------------------------------

int KSPropertyNode::findChildPosition(std::string_view name, uint32_t hash, int index) const
{
    const ChildKey* keys = _childKeys.data();
    const size_t count = _childKeys.size();
    for (size_t i = 0; i < count; ++i) {
        if (keys[i].index != index || keys[i].hash != hash)
            continue;
        const std::string& own = _children[i]->_name;
        if (own.size() == name.size() && std::memcmp(own.data(), name.data(), name.size()) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

KSPropertyNode* KSPropertyNode::findChild(std::string_view name, uint32_t hash, int index) const
{
    if (_childIndex) {
        KSPropertyNode* first = _childIndex->find(ChildKey{hash, index}.packed());
        if (!first)
            return nullptr;
        if (first->_name == name)
            return first;
        // Two names with one hash: the map holds the first; scan for the other.
    }
    const int pos = findChildPosition(name, hash, index);
    return pos < 0 ? nullptr : _children[pos].get();
}

void KSPropertyNode::indexChild(size_t position)
{
    if (!_childIndex) {
        if (_children.size() <= kChildIndexThreshold)
            return;
        _childIndex = std::make_unique<KSPropertyChildTable>();
        for (size_t i = 0; i < _children.size(); ++i)
            _childIndex->insert(_childKeys[i].packed(), _children[i].get());  // the first stays
        return;
    }
    _childIndex->insert(_childKeys[position].packed(), _children[position].get());
}

KSPropertyNode* KSPropertyNode::makeChild(std::string_view name, int index)
{
    int depth = 1;
    for (const KSPropertyNode* node = this; node->_parent && depth <= keelson::props::kMaxNodeDepth;
         node = node->_parent)
        ++depth;
    if (depth > keelson::props::kMaxNodeDepth)
        throw std::string("property tree deeper than ") + std::to_string(keelson::props::kMaxNodeDepth) +
            " levels: cannot make '" + std::string(name) + "' there";
    // The handle moves into the list: one atomic step per new node.
    KSPropertyNode_ptr owned(new KSPropertyNode(name, index, this));
    KSPropertyNode* child = owned.get();
    child->_state.setHeard(_state.heard());
    child->_childrenHeard = _childrenHeard;
    _children.push_back(std::move(owned));
    _childKeys.push_back({child->_nameHash, index});
    ++_textChanges;
    indexChild(_children.size() - 1);
    fireChildAdded(this, child);
    return child;
}

KSPropertyNode* KSPropertyNode::getChild(std::string_view name, int index, bool create)
{
    if (KSPropertyNode* child = findChild(name, ksPropertyNameHash(name), index))
        return child;
    return create ? makeChild(name, index) : nullptr;
}

const KSPropertyNode* KSPropertyNode::getChild(std::string_view name, int index) const
{
    return findChild(name, ksPropertyNameHash(name), index);
}

PropertyList KSPropertyNode::getChildren(std::string_view name) const
{
    PropertyList result;
    if (name.size() < 1024) {
        // Below the limit names agree in their first 1024 characters only when they are
        // equal, so the child keys' hashes pick the candidates: one pass counts them, so
        // that the list is allocated once, the other checks their names.
        const uint32_t hash = ksPropertyNameHash(name);
        const ChildKey* keys = _childKeys.data();
        const size_t count = _childKeys.size();
        size_t candidates = 0;
        for (size_t i = 0; i < count; ++i)
            candidates += keys[i].hash == hash;
        result.reserve(candidates);
        for (size_t i = 0; i < count && candidates != 0; ++i)
            if (keys[i].hash == hash) {
                --candidates;
                if (_children[i]->_name == name)
                    result.push_back(_children[i]);
            }
    } else {
        for (const auto& child : _children)
            if (sameName1024(child->_name, name))
                result.push_back(child);
    }
    // Children of one name are nearly always made in index order: then there is nothing to
    // sort, and the sort's buffer and moves are saved.
    const auto byIndex = [](const auto& a, const auto& b) { return a->_index < b->_index; };
    if (!std::is_sorted(result.begin(), result.end(), byIndex))
        std::stable_sort(result.begin(), result.end(), byIndex);
    return result;
}

void KSPropertyNode::ChildrenNamed::collectSorted()
{
    for (const auto& child : _parent->_children)
        if (sameName1024(child->_name, _name))
            _sorted.push_back(child.get());
    std::stable_sort(_sorted.begin(), _sorted.end(),
                     [](const KSPropertyNode* a, const KSPropertyNode* b) { return a->_index < b->_index; });
    _inPlace = false;
    _begin = 0;
    _end = _sorted.size();
}

int KSPropertyNode::highestIndex(std::string_view name) const
{
    int highest = -1;
    if (name.size() < 1024) {
        // As getChildren: below the limit only equal names agree, so the child keys (index
        // and hash side by side, without touching the children) pick the candidates. The
        // highest candidate is nearly always of the name itself: then no other name is
        // compared, and a list grown one appended child at a time costs one pass over its
        // keys per child. Only when another name of the same hash holds the top are the
        // candidates' names compared.
        const uint32_t hash = ksPropertyNameHash(name);
        const ChildKey* keys = _childKeys.data();
        const size_t count = _childKeys.size();
        size_t top = count;
        for (size_t i = 0; i < count; ++i)
            if (keys[i].hash == hash && keys[i].index > highest) {
                highest = keys[i].index;
                top = i;
            }
        if (top == count || _children[top]->_name == name)
            return highest;
        highest = -1;
        for (size_t i = 0; i < count; ++i)
            if (keys[i].index > highest && keys[i].hash == hash && _children[i]->_name == name)
                highest = keys[i].index;
        return highest;
    }
    for (const auto& child : _children)
        if (child->_index > highest && sameName1024(child->_name, name))
            highest = child->_index;
    return highest;
}

int KSPropertyNode::firstUnusedIndex(std::string_view name, int minIndex) const
{
    const uint32_t hash = ksPropertyNameHash(name);
    int64_t candidate = minIndex;
    // A long list remembers how far the indices of a name are known to be taken, so adding
    // the n-th child of one name looks at the next index or two instead of every sibling.
    KSPropertyChildTable::FreeIndexHint* hint = _childIndex ? _childIndex->freeIndexHint(hash, name, minIndex) : nullptr;
    if (hint) {
        candidate = hint->next;
        while (candidate < INT_MAX && findChild(name, hash, static_cast<int>(candidate)))
            ++candidate;
        if (candidate < INT_MAX)
            hint->next = static_cast<int>(candidate);
    } else {
        // The first free index lies at most `count` past minIndex, where `count` bounds the
        // number of same-named children at or above it: mark those below that bound.
        const ChildKey* keys = _childKeys.data();
        const size_t n = _childKeys.size();
        size_t count = 0;
        for (size_t i = 0; i < n; ++i)
            count += keys[i].index >= minIndex && keys[i].hash == hash;
        std::vector<bool> taken(count + 1);
        for (size_t i = 0; i < n && count != 0; ++i)
            if (keys[i].index >= minIndex && keys[i].hash == hash) {
                --count;
                const int64_t offset = int64_t(keys[i].index) - minIndex;
                if (offset < int64_t(taken.size()) && _children[i]->_name == name)
                    taken[static_cast<size_t>(offset)] = true;
            }
        size_t offset = 0;
        while (offset < taken.size() && taken[offset])
            ++offset;
        candidate = int64_t(minIndex) + int64_t(offset);
    }
    if (candidate >= INT_MAX) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Too many nodes: " << name);
        return -1;
    }
    if (_childIndex && !hint)
        _childIndex->rememberFreeIndex(hash, name, minIndex, static_cast<int>(candidate));
    return static_cast<int>(candidate);
}

KSPropertyNode* KSPropertyNode::addChild(std::string_view name, int minIndex, bool append)
{
    int index;
    if (append) {
        const int64_t next = std::max<int64_t>(int64_t(highestIndex(name)) + 1, minIndex);
        if (next >= INT_MAX) {
            KS_LOG(KS_GENERAL, KS_ALERT, "Too many nodes: " << name);
            index = -1;
        } else {
            index = static_cast<int>(next);
        }
    } else {
        index = firstUnusedIndex(name, minIndex);
    }
    KSPropertyNode* child = makeChild(name, index);
    // Made: the next search of this name starts past it without looking it up again.
    if (!append && index >= 0 && index < INT_MAX - 1 && _childIndex)
        if (KSPropertyChildTable::FreeIndexHint* hint = _childIndex->freeIndexHint(child->_nameHash, name, index);
            hint && hint->next == index)
            hint->next = index + 1;
    return child;
}

PropertyList KSPropertyNode::addChildren(std::string_view name, size_t count, int minIndex, bool append)
{
    PropertyList result;
    std::vector<int> used;
    int64_t candidate = minIndex;
    if (append) {
        candidate = std::max<int64_t>(int64_t(highestIndex(name)) + 1, minIndex);
    } else {
        for (const auto& child : _children)
            if (child->_index >= minIndex && child->_name == name)
                used.push_back(child->_index);
        std::sort(used.begin(), used.end());
    }
    for (; candidate < INT_MAX && result.size() < count; ++candidate) {
        const int index = static_cast<int>(candidate);
        if (std::binary_search(used.begin(), used.end(), index))
            continue;
        result.push_back(makeChild(name, index));
    }
    return result;
}

KSPropertyNode_ptr KSPropertyNode::removeChildAt(int position)
{
    invalidatePathCache();
    KSPropertyNode_ptr child = _children[position];
    child->setAttribute(REMOVED, true);
    // Still reporting this parent, but out of reach of a later listener's marking above.
    child->_state.setUnlisted(true);
    child->markHeard(true);
    child->clearValue();
    if (KSReferenced::ksRefCount(this) > 0)
        child->_formerParent = this;
    fireChildRemoved(this, child.get());
    // Listeners may have changed the list meanwhile: erase the child where it is now.
    for (size_t i = 0; i < _children.size(); ++i) {
        if (_children[i] == child) {
            const ChildKey key = _childKeys[i];
            _children.erase(_children.begin() + i);
            _childKeys.erase(_childKeys.begin() + i);
            ++_textChanges;
            if (_childIndex) {
                _childIndex->forgetFreeIndex(key.hash);  // its index is free again
                if (_childIndex->find(key.packed()) == child.get()) {
                    _childIndex->erase(key.packed());
                    // Another child with the same key (two names of one hash, or an
                    // exhausted index) takes over.
                    for (size_t j = 0; j < _children.size(); ++j)
                        if (_childKeys[j].packed() == key.packed()) {
                            _childIndex->insert(key.packed(), _children[j].get());
                            break;
                        }
                }
            }
            break;
        }
    }
    return child;
}

KSPropertyNode_ptr KSPropertyNode::removeChild(int position)
{
    if (position < 0 || position >= nChildren())
        return {};
    return removeChildAt(position);
}

KSPropertyNode_ptr KSPropertyNode::removeChild(std::string_view name, int index)
{
    const KSPropertyNode* child = findChild(name, ksPropertyNameHash(name), index);
    if (!child)
        return {};
    for (size_t i = 0; i < _children.size(); ++i)
        if (_children[i].get() == child)
            return removeChildAt(static_cast<int>(i));
    return {};
}

bool KSPropertyNode::removeChild(KSPropertyNode* node)
{
    if (!node || node->_parent != this)
        return false;
    for (size_t i = 0; i < _children.size(); ++i)
        if (_children[i].get() == node) {
            removeChildAt(static_cast<int>(i));
            return true;
        }
    return false;
}

PropertyList KSPropertyNode::removeChildren(std::string_view name)
{
    PropertyList removed;
    for (int i = nChildren() - 1; i >= 0; --i) {
        if (i >= nChildren())
            continue;
        if (sameName1024(_children[i]->_name, name))
            removed.push_back(removeChildAt(i));
    }
    std::stable_sort(removed.begin(), removed.end(),
                     [](const auto& a, const auto& b) { return a->_index < b->_index; });
    return removed;
}

void KSPropertyNode::removeAllChildren()
{
    if (!_children.empty())
        invalidatePathCache();
    for (size_t i = 0; i < _children.size(); ++i) {
        KSPropertyNode_ptr child = _children[i];
        child->_parent = nullptr;
        child->_state.setDetached();
        child->setAttribute(REMOVED, true);
        child->clearValue();
        fireChildRemoved(this, child.get());
    }
    _children.clear();
    _childKeys.clear();
    _childIndex.reset();
    ++_textChanges;
}

// --- listeners -----------------------------------------------------------------------------

void KSPropertyNode::addChangeListener(KSPropertyChangeListener* listener, bool initial)
{
    if (!_listeners)
        _listeners = std::make_unique<ListenerBlock>();
    ListenerBlock* block = _listeners.get();
    std::lock_guard<std::recursive_mutex> lock(block->lock);
    auto slot = std::find(block->slots.begin(), block->slots.end(), nullptr);
    if (slot != block->slots.end())
        *slot = listener;
    else
        block->slots.push_back(listener);
    const bool values = listener->hearsValues();
    if (values)
        ++block->valueListeners;
    markHeard(values);
    listener->registerProperty(this);
    if (initial)
        listener->valueChanged(this);
}

void KSPropertyNode::removeChangeListener(KSPropertyChangeListener* listener)
{
    if (!_listeners)
        return;
    ListenerBlock* block = _listeners.get();
    std::unique_lock<std::recursive_mutex> lock(block->lock);
    auto slot = std::find(block->slots.begin(), block->slots.end(), listener);
    if (slot == block->slots.end())
        return;
    if (block->depth > 0)
        *slot = nullptr;  // the running dispatch walks these slots; it compacts at its end
    else
        block->slots.erase(slot);
    const bool lastOfValues = listener->hearsValues() && --block->valueListeners == 0;
    listener->unregisterProperty(this);
    if (block->depth == 0 && block->slots.empty()) {
        lock.unlock();
        _listeners.reset();
        updateHeard();
    } else if (lastOfValues) {
        updateHeard();
    }
}

int KSPropertyNode::nListeners() const
{
    if (!_listeners)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(_listeners->lock);
    return static_cast<int>(std::count_if(_listeners->slots.begin(), _listeners->slots.end(),
                                          [](auto* l) { return l != nullptr; }));
}

void KSPropertyNode::endDispatch(std::unique_lock<std::recursive_mutex>& lock)
{
    ListenerBlock* block = _listeners.get();
    if (--block->depth > 0)
        return;
    std::erase(block->slots, nullptr);
    if (block->slots.empty()) {
        lock.unlock();
        _listeners.reset();
        updateHeard();
    }
}

void KSPropertyNode::markHeard(bool values)
{
    // A marked node's listed subtree is marked already: the walk stops there.
    auto marked = [values](const KSPropertyNode* node) {
        return node->_childrenHeard && (!values || node->_state.heard());
    };
    if (marked(this))
        return;
    std::vector<KSPropertyNode*> pending{this};
    while (!pending.empty()) {
        KSPropertyNode* node = pending.back();
        pending.pop_back();
        if (marked(node))
            continue;
        node->_childrenHeard = true;
        if (values)
            node->_state.setHeard(true);
        for (const auto& child : node->_children)
            pending.push_back(child.get());
    }
}

void KSPropertyNode::updateHeard()
{
    // Only nodes that turn quiet pass the question on: below one that stays heard (or was
    // quiet already) nothing changes.
    std::vector<KSPropertyNode*> pending{this};
    while (!pending.empty()) {
        KSPropertyNode* node = pending.back();
        pending.pop_back();
        const KSPropertyNode* parent = node->_parent;
        const bool unlisted = node->_state.unlisted();
        const bool heard = node->hasValueListeners() || unlisted || (parent && parent->_state.heard());
        const bool childrenHeard = node->_listeners || unlisted || (parent && parent->_childrenHeard);
        const bool quieter = (node->_state.heard() && !heard) || (node->_childrenHeard && !childrenHeard);
        if (!quieter)
            continue;
        node->_state.setHeard(node->_state.heard() && heard);
        node->_childrenHeard = node->_childrenHeard && childrenHeard;
        for (const auto& child : node->_children)
            pending.push_back(child.get());
    }
}

void KSPropertyNode::noteStore()
{
    _state.setStoreWatched(false);
    KSPropertyStoreJournal::note(this);
}

void KSPropertyNode::fireValueChanged()
{
    if (_state.storeWatched())
        noteStore();
    if (!_state.heard())
        return;
    KSPropertyNode* first = this;
    while (first && !first->_listeners)
        first = first->_parent;
    if (!first)
        return;
    KSPropertyNodePin self(this);
    fireUp(first, [this](KSPropertyNode* node) {
        node->forEachListener([this](KSPropertyChangeListener* l) {
            if (l->hearsValues())
                l->valueChanged(this);
        });
    });
}

void KSPropertyNode::fireChildAdded(KSPropertyNode* parent, KSPropertyNode* child)
{
    if (!_childrenHeard)
        return;
    KSPropertyNodePin keepParent(parent), keepChild(child);
    fireUp(this, [parent, child](KSPropertyNode* node) {
        node->forEachListener([parent, child](KSPropertyChangeListener* l) { l->childAdded(parent, child); });
    });
}

void KSPropertyNode::fireChildRemoved(KSPropertyNode* parent, KSPropertyNode* child)
{
    if (!_childrenHeard)
        return;
    KSPropertyNodePin keepParent(parent), keepChild(child);
    fireUp(this, [parent, child](KSPropertyNode* node) {
        node->forEachListener([parent, child](KSPropertyChangeListener* l) { l->childRemoved(parent, child); });
    });
}

void KSPropertyNode::fireCreatedRecursive(bool fireSelf)
{
    if (fireSelf && _parent)
        _parent->fireChildAdded(this);
    if (_children.empty()) {
        if (getType() != NONE)
            fireValueChanged();
        return;
    }
    const PropertyList children = _children;
    for (const auto& child : children)
        child->fireCreatedRecursive(true);
}

void KSPropertyNode::fireChildrenRemovedRecursive()
{
    const PropertyList children = _children;
    for (const auto& child : children) {
        fireChildRemoved(this, child.get());
        child->fireChildrenRemovedRecursive();
    }
}

KSPropertyChangeListener::~KSPropertyChangeListener()
{
    while (!_properties.empty()) {
        const size_t before = _properties.size();
        _properties.back()->removeChangeListener(this);
        if (_properties.size() == before)
            _properties.pop_back();  // the node no longer lists us; forget it anyway
    }
}

void KSPropertyChangeListener::registerProperty(KSPropertyNode* node)
{
    _properties.push_back(node);
}

void KSPropertyChangeListener::unregisterProperty(KSPropertyNode* node)
{
    // From the back: a listener that lets go of many nodes does so latest first, and each
    // removal is then found and erased at the end.
    auto it = std::find(_properties.rbegin(), _properties.rend(), node);
    if (it != _properties.rend())
        _properties.erase(std::next(it).base());
}

// --- interpolation -------------------------------------------------------------------------

void KSPropertyNode::setInterpolationMgr(KSPropertyInterpolationHook* mgr)
{
    interpolationMgr = mgr;
}

KSPropertyInterpolationHook* KSPropertyNode::getInterpolationMgr()
{
    return interpolationMgr;
}

bool KSPropertyNode::interpolate(const std::string& type, const KSPropertyNode& target, double duration,
                                 const std::string& easing)
{
    if (interpolationMgr)
        return interpolationMgr->interpolate(this, type, target, duration, easing);
    KS_LOG(KS_GENERAL, KS_WARN, "No property interpolator available");
    const std::string value = target.getStringValue();
    setUnspecifiedValue(value);
    return false;
}

bool KSPropertyNode::interpolate(const std::string& type, const PropertyList& targets,
                                 const std::vector<double>& durations, const std::string& easing)
{
    if (interpolationMgr)
        return interpolationMgr->interpolate(this, type, targets, durations, easing);
    KS_LOG(KS_GENERAL, KS_WARN, "No property interpolator available");
    if (!targets.empty() && targets.back()) {
        const std::string value = targets.back()->getStringValue();
        setUnspecifiedValue(value);
    }
    return false;
}
