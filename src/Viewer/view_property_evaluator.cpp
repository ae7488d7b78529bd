/*
 * Parses expressions into a shared graph of sequences and nodes, and reads numbers, flags and
 * texts from the properties they lead to. A read with no kept property goes from the text's
 * address to its SpecEntry and on to the outer node, which builds a path from its child sequence
 * and looks the property up; the result is then kept in the hot table or the Expression. Changes
 * travel the other way: valueChanged() empties both sets of kept properties and marks the node and
 * its parents, and the next getter call does the re-reading. Parent links are plain pointers,
 * valid until clear() drops the graph.
 */
#include "src/Viewer/view_property_evaluator.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <unordered_map>

namespace ViewPropertyEvaluator {

Debug debug;

namespace detail {
KSPropertyNode unresolvedNode;
// Constant-initialised, so the slots already point at unresolvedNode before any dynamic
// initialisation runs; a getter called from a static constructor finds an empty table, not null
// properties.
constinit HotTable hotTable;
} // namespace detail

// The list of expressions holding a property: an expression is on it exactly while its
// property is not the unresolved node.
struct ExpressionAccess {
    // Linked through the expressions themselves; a plain pointer, so nothing is destroyed at
    // exit, whatever order the expressions go in.
    static inline Expression* heldExpressions = nullptr;

    // Moves the expression on or off the list to match its new property. Going from one real
    // property to another replaces just the pointer, as the expression is already linked.
    static void keep(Expression& e, const KSPropertyNode* property)
    {
        if (!property || !property->getParent())
            property = &detail::unresolvedNode;
        // Taken before _property is overwritten: the old value is the sole record of whether the
        // expression is on the list.
        const bool held = e._property != &detail::unresolvedNode;
        e._property = property;
        if (property == &detail::unresolvedNode) {
            if (held)
                unlink(e);
        } else if (!held) {
            e._prev = nullptr;
            e._next = heldExpressions;
            if (heldExpressions)
                heldExpressions->_prev = &e;
            heldExpressions = &e;
        }
    }
    // The expression must be on the list. One that is not has a null _prev, so it would be taken
    // for the head and the list would be cut to its own null _next.
    static void unlink(Expression& e)
    {
        if (e._prev)
            e._prev->_next = e._next;
        else
            heldExpressions = e._next;
        if (e._next)
            e._next->_prev = e._prev;
        e._prev = e._next = nullptr;
    }
    static void dropAll()
    {
        for (Expression* e = heldExpressions; e;) {
            // Read before the links are cleared below, or the walk would stop after the first
            // expression.
            Expression* next = e->_next;
            e->_property = &detail::unresolvedNode;
            e->_prev = e->_next = nullptr;
            e = next;
        }
        heldExpressions = nullptr;
    }
    static const KSPropertyNode* property(const Expression& e) { return e._property; }
};

Expression::~Expression()
{
    // An expression holding the unresolved node is not on the list and must not be unlinked.
    if (_property != &detail::unresolvedNode)
        ExpressionAccess::unlink(*this);
}

namespace {

// Used slots of the hot table. Slots are never freed one by one, only all together in
// hotInvalidate(), so a probe can stop at the first empty one.
size_t hotCount = 0;

// Keeps the property an expression was read from for the inline getters; the root of the
// tree and a missing property are kept as none, so such an expression keeps taking the slow
// road.
void hotKeep(const char* spec, const KSPropertyNode* property)
{
    // A null address marks an empty slot, so it cannot serve as a key.
    if (!spec)
        return;
    if (!property || !property->getParent())
        property = &detail::unresolvedNode;
    detail::HotTable& table = detail::hotTable;
    for (size_t o = detail::hotHome(spec);; o = detail::hotNext(o)) {
        // The home is a byte offset while the arrays are indexed by element: with 8-byte pointers,
        // offset 24 is index 3.
        const size_t i = o / sizeof(void*);
        if (table.specs[i] == spec) {
            table.properties[i] = property;
            return;
        }
        if (!table.specs[i]) {
            // With 1024 slots the 512th expression still fits (512 * 2 = 1024) and the 513th is
            // turned away. The empty half also guarantees that every probe loop ends, here and in
            // slotProperty().
            if ((hotCount + 1) * 2 > detail::kHotSlots)
                return;
            table.specs[i] = spec;
            table.properties[i] = property;
            ++hotCount;
            return;
        }
    }
}

// Something an expression depends on changed: every expression resolves again on its next read.
void hotInvalidate()
{
    // Must come before the early return: expressions hold their properties apart from the table,
    // so some may need dropping while hotCount is 0.
    ExpressionAccess::dropAll();
    // One change climbs through many nodes and calls this at each step; after the first call the
    // table is empty and the rest skip the two fills.
    if (hotCount == 0)
        return;
    std::fill(std::begin(detail::hotTable.specs), std::end(detail::hotTable.specs), nullptr);
    std::fill(std::begin(detail::hotTable.properties), std::end(detail::hotTable.properties), &detail::unresolvedNode);
    hotCount = 0;
}

// The key's home in the table of parsed expressions.
size_t specIndex(const char* spec, size_t mask)
{
    // The multiplication spreads the low address bits upwards and the shift picks from the top 24
    // bits of the product, so neighbouring texts scatter. The mask must be a power of two less
    // one.
    const uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(spec)) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> 40) & mask;
}

// A parsed expression and whether its misuse was reported already (a malformed expression read every
// frame would otherwise fill the log).
struct SpecEntry {
    std::shared_ptr<Sequence> sequence;
    // The single parenthesised node a number or flag is read through; null for an expression of
    // another shape.
    Node* outer = nullptr;
    // One mark for each getter, so an expression misused both as a number and as a flag is logged
    // once for each.
    bool reportedDouble = false;
    bool reportedBool = false;
};

// The expression cache, keyed by the expression's address: open addressing over a flat array
// of addresses, with the entries beside it at the same index. An entry's address holds until
// the table is cleared.
class SpecTable
{
public:
    SpecTable() = default;
    SpecTable(const SpecTable&) = delete;
    SpecTable& operator=(const SpecTable&) = delete;
    SpecEntry* find(const char* key)
    {
        if (_keys.empty())
            return nullptr;
        // Ends because the table is mostly empty and entries are never removed singly: a key lies
        // before the first empty slot after its home, or is absent.
        for (size_t i = specIndex(key, _keys.size() - 1);; i = (i + 1) & (_keys.size() - 1)) {
            if (_keys[i] == key) [[likely]]
                return _entries[i].get();
            if (!_keys[i])
                return nullptr;
        }
    }
    // The key must not be in the table yet; a second insert would take another slot that find()
    // never reaches. The first insert grows the empty table to 512 slots, and the 65th doubles it,
    // since 65 * 8 = 520 is above 512.
    SpecEntry* insert(const char* key)
    {
        // Kept sparse (at most one slot in eight used), so a lookup nearly never probes twice.
        if ((_count + 1) * 8 > _keys.size())
            grow();
        // Looked up after any growth, as growing changes the mask and with it the key's home.
        const size_t i = freeSlot(key);
        _keys[i] = key;
        _entries[i] = std::make_unique<SpecEntry>();
        ++_count;
        return _entries[i].get();
    }
    void clear()
    {
        _keys.clear();
        _entries.clear();
        _count = 0;
    }
    size_t size() const { return _count; }
    /// Entries in address order.
    std::vector<std::pair<const char*, const SpecEntry*>> sorted() const
    {
        std::vector<std::pair<const char*, const SpecEntry*>> out;
        for (size_t i = 0; i < _keys.size(); ++i)
            if (_keys[i])
                out.emplace_back(_keys[i], _entries[i].get());
        // The texts are unrelated objects, for which a plain < on their addresses has no specified
        // result; std::less gives a total order.
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
        return out;
    }

private:
    size_t freeSlot(const char* key) const
    {
        size_t i = specIndex(key, _keys.size() - 1);
        while (_keys[i])
            i = (i + 1) & (_keys.size() - 1);
        return i;
    }
    // Doubles from 512, so the size stays a power of two as the mask needs. The entries are moved
    // by their owning pointers, which is why a SpecEntry's address survives growth.
    void grow()
    {
        std::vector<const char*> oldKeys = std::move(_keys);
        std::vector<std::unique_ptr<SpecEntry>> oldEntries = std::move(_entries);
        _keys = std::vector<const char*>(std::max<size_t>(512, oldKeys.size() * 2));
        _entries = std::vector<std::unique_ptr<SpecEntry>>(_keys.size());
        for (size_t j = 0; j < oldKeys.size(); ++j) {
            if (!oldKeys[j])
                continue;
            // Every key is placed anew: the wider mask may give it another home, and copying it to
            // its old index could hide it from find().
            const size_t i = freeSlot(oldKeys[j]);
            _keys[i] = oldKeys[j];
            _entries[i] = std::move(oldEntries[j]);
        }
    }
    std::vector<const char*> _keys;
    std::vector<std::unique_ptr<SpecEntry>> _entries;
    size_t _count = 0;
};

SpecTable specTable;
inline SpecTable& specs() { return specTable; }
// Parsed sequences by their text. The spec table goes by address instead, so two equal texts at
// different addresses have two SpecEntry objects sharing one sequence.
std::map<std::string, std::shared_ptr<Sequence>>& sequences()
{
    static std::map<std::string, std::shared_ptr<Sequence>> cache;
    return cache;
}
std::map<std::string, std::shared_ptr<Node>>& nodes()
{
    static std::map<std::string, std::shared_ptr<Node>> cache;
    return cache;
}

KSPropertyNode* rootOverride = nullptr;
// Null when no root is set and there is no global state yet; nodes then resolve to no property and
// reads give their defaults.
KSPropertyNode* propertyRoot()
{
    if (rootOverride)
        return rootOverride;
    return theGlobalState ? theGlobalState->getPropRoot() : nullptr;
}

std::function<std::time_t()>& clockFunction()
{
    static std::function<std::time_t()> clock;
    return clock;
}
std::time_t now() { return clockFunction() ? clockFunction()() : std::time(nullptr); }

// The end of a sequence starting at `p`: the end of the text or the first ')' that closes a
// parenthesis opened before it.
const char* sequenceEnd(const char* p)
{
    int depth = 0;
    for (; *p; ++p) {
        if (*p == '(')
            ++depth;
        else if (*p == ')') {
            if (depth == 0)
                return p;
            --depth;
        }
    }
    return p;
}

// The end of a node starting at `p` (not at the end and not at a ')').
const char* nodeEnd(const char* p)
{
    if (*p == '(') {
        int depth = 0;
        for (; *p; ++p) {
            if (*p == '(')
                ++depth;
            else if (*p == ')' && --depth == 0)
                return p + 1;
        }
        return p;  // unclosed: the node runs to the end of the text
    }
    while (*p && *p != '(' && *p != ')')
        ++p;
    return p;
}

template <class T>
void addParent(std::vector<T*>& parents, T* parent)
{
    // A text may hold the same node twice, as in "(/a)(/a)"; listing the parent once keeps
    // rescan() from climbing the same way again for each occurrence.
    if (parent && std::find(parents.begin(), parents.end(), parent) == parents.end())
        parents.push_back(parent);
}

std::shared_ptr<Sequence> parseSequence(const char* p, Node* parent);

// Finds or makes the node for the text at `p`. For "((/a)/b)" the node's child is the sequence
// "(/a)/b", whose nodes are "(/a)" and "/b"; "(/a)" in turn has the child "/a".
std::shared_ptr<Node> parseNode(const char* p, Sequence* parent)
{
    if (!*p || *p == ')')
        return nullptr;
    const char* end = nodeEnd(p);
    const std::string key(p, end);
    // The recursion below adds to this same map, but references to std::map elements stay valid
    // through insertions.
    std::shared_ptr<Node>& slot = nodes()[key];
    if (!slot) {
        auto node = std::make_shared<Node>(key);
        slot = node;
        if (*p == '(')
            node->_child = parseSequence(p + 1, node.get());
    }
    std::shared_ptr<Node> node = slot;
    // Done for a cached node too: it now serves one more sequence, and a change must reach all of
    // them.
    addParent(node->_parents, parent);
    return node;
}

// Null for no text. At the top level the sequence stops at an unmatched ')', and what follows it
// is not parsed.
std::shared_ptr<Sequence> parseSequence(const char* p, Node* parent)
{
    if (!*p || *p == ')')
        return nullptr;
    const char* end = sequenceEnd(p);
    const std::string key(p, end);
    std::shared_ptr<Sequence> sequence;
    if (auto it = sequences().find(key); it != sequences().end()) {
        sequence = it->second;
    } else {
        sequence = std::make_shared<Sequence>();
        for (const char* q = p; q < end;) {
            std::shared_ptr<Node> node = parseNode(q, sequence.get());
            if (!node)
                break;
            // The node's text is exactly what nodeEnd() took from here, so its length leads to the
            // start of the next node.
            q += node->_text.size();
            sequence->_nodes.push_back(std::move(node));
        }
        sequences()[key] = sequence;
    }
    addParent(sequence->_parents, parent);
    return sequence;
}

std::string sequenceText(const Sequence& s)
{
    std::string text;
    for (const auto& n : s._nodes)
        text += n->_text;
    return text;
}

void dumpSequence(std::ostream& out, const Sequence& s, const std::string& indent, bool recursive);

void dumpNode(std::ostream& out, const Node& n, const std::string& indent, bool recursive)
{
    out << indent << "Node at " << &n << ":"
        << " _rescan=" << (n._rescan ? 1 : 0) << " _parents.size()=" << n._parents.size()
        << " _child=" << n._child.get() << " _value='" << n._value << "'"
        << " _ksnode=" << n._ksnode.get();
    if (n._ksnode)
        out << " (path=" << n._ksnode->getPath() << ", value=" << n._ksnode->getStringValue() << ")";
    out << " _begin.._end='" << n._text << "'\n";
    if (recursive && n._child)
        dumpSequence(out, *n._child, indent + "    ", true);
}

void dumpSequence(std::ostream& out, const Sequence& s, const std::string& indent, bool recursive)
{
    out << indent << "Sequence at " << &s << ":"
        << " _rescan=" << (s._rescan ? 1 : 0) << " _parents.size()=" << s._parents.size()
        << " _nodes.size()=" << s._nodes.size() << " _value='" << s._value << "'"
        << " spec='" << sequenceText(s) << "'\n";
    if (recursive)
        for (const auto& n : s._nodes)
            dumpNode(out, *n, indent + "    ", true);
}

SpecEntry* specEntry(const char* spec)
{
    if (SpecEntry* e = specs().find(spec))
        return e;
    SpecEntry* e = specs().insert(spec);
    e->sequence = parseSequence(spec, nullptr);
    // The plain pointer stays good because the entry owns the sequence and the sequence owns its
    // nodes. An expression such as "(/a)/b" has two nodes and leaves `outer` null.
    if (const Sequence* s = e->sequence.get(); s && s->_nodes.size() == 1 && s->_nodes[0]->parenthesised())
        e->outer = s->_nodes[0].get();
    // Checked first because the dump walks the whole tree and reads property values, wasted work
    // when the log would drop it.
    if (ksLogStream().wouldLog(KS_VIEW, KS_DEBUG)) {
        std::ostringstream text;
        text << "Created new sequence:\n";
        if (e->sequence)
            dumpSequence(text, *e->sequence, "    ", true);
        KS_LOG(KS_VIEW, KS_DEBUG, text.str());
    }
    return e;
}

// An expression of the wrong shape for a number or flag, logged once.
void reportShape(const char* spec, bool& reported, const char* getter)
{
    if (reported)
        return;
    reported = true;
    KS_LOG(KS_VIEW, KS_ALERT,
           "bad sequence for " << getter << "() - must have outermost '(...)': '" << spec << "'; it reads as the default");
}

// Whether the property has a text value that is not empty; numbers always have one.
bool hasText(const KSPropertyNode* p, KSPropertyNode::Type type)
{
    switch (type) {
    case KSPropertyNode::INT:
    case KSPropertyNode::LONG:
    case KSPropertyNode::FLOAT:
    case KSPropertyNode::DOUBLE:
    case KSPropertyNode::BOOL: return true;
    // The remaining types count as having a value only if their text is not empty, so a getter
    // returns its default for an empty property and does not convert "" to a number or flag.
    default: return p->getStringValue()[0] != '\0';
    }
}

} // namespace

Node::~Node() = default;

void Node::listenTo(KSPropertyNode* property)
{
    _ksnode_listen = property;
    property->addChangeListener(this, false);
    // One entry for each listening node, so a property watched by two nodes is listed twice;
    // getNodeKSNode() takes out one entry when a node stops listening.
    debug.listens.push_back(_ksnode_listen);
}

KSPropertyNode* Node::getNodeKSNode(bool listen)
{
    // A node read as a number first and as a text later starts listening then: its text is
    // cached from now on.
    if (!_rescan || (_ksnode && _child && !_child->_rescan)) {
        _rescan = false;
        if (listen && _ksnode && !_ksnode_listen)
            listenTo(_ksnode.get());
        return _ksnode.get();
    }
    _rescan = false;
    KSPropertyNode* result = nullptr;
    // Reading the child as text makes the nodes inside it listen, so a later change of any
    // property that builds this path marks this node again.
    const std::string path = _child ? _child->getValue() : std::string();
    if (!path.empty()) {
        debug.statsAdd("propertypath_getNode");
        KSPropertyNode* root = propertyRoot();
        result = root ? root->getNode(path, true) : nullptr;
        if (!result) {
            debug.statsAdd("propertypath_getNode_failed");
            KS_LOG(KS_VIEW, KS_DEBUG, ": getNodeKSNode(): getNode() failed, path='" << path << "'");
        }
    }
    // The rebuilt path may lead to the same property; its listener then stays in place.
    if (result == _ksnode.get()) {
        if (listen && result && !_ksnode_listen)
            listenTo(result);
        return result;
    }
    // The old property must be let go before the new one is stored, or its changes would go on
    // marking a node that no longer depends on it.
    if (_ksnode_listen) {
        _ksnode_listen->removeChangeListener(this);
        auto it = std::find(debug.listens.begin(), debug.listens.end(), _ksnode_listen);
        if (it == debug.listens.end())
            KS_LOG(KS_VIEW, KS_ALERT, "Unable to find node in debug.listens");
        else
            debug.listens.erase(it);
        _ksnode_listen.reset();
    }
    if (_ksnode)
        _ksnode->removeChangeListener(this);
    _ksnode = result;
    if (result && listen)
        listenTo(result);
    return result;
}

const std::string& Node::getStringValue()
{
    // Both marks are needed: a read as a number clears _rescan alone, and _value would still be
    // out of date.
    if (!_rescan && !_valueRescan)
        return _value;
    _valueRescan = false;
    if (parenthesised()) {
        // Listens because the text is cached: without a listener, a change of the property would
        // never reach _value.
        KSPropertyNode* p = getNodeKSNode(true);
        if (p) {
            debug.statsAdd("property_getStringValue");
            _value = p->getStringValue();
        } else {
            _value.clear();
        }
    } else {
        // A literal never goes through getNodeKSNode(), so its mark is cleared here; left set, the
        // text would be copied again on each call.
        _rescan = false;
        _value = _text;
    }
    return _value;
}

void Node::valueChanged(KSPropertyNode* node)
{
    debug.statsAdd("valueChanged");
    KS_LOG(KS_VIEW, KS_DEBUG,
           "valueChanged():"
               << " node->_ksnode_listen->getPath()='" << (_ksnode_listen ? _ksnode_listen->getPath() : std::string())
               << "'" << " node->getPath()='" << node->getPath() << "'");
    // Reads nothing, only marks. If "/a" changes in "((/a)/b)", the marks go from "(/a)" to the
    // sequence "(/a)/b" and on to the outer node, which looks its path up again at its next read.
    rescan(this);
}

const std::string& Sequence::getValue()
{
    if (!_rescan)
        return _value;
    _rescan = false;
    _value.clear();
    // Nodes that were not marked return their cached text, so only the changed parts are read
    // again.
    for (const auto& n : _nodes)
        _value += n->getStringValue();
    return _value;
}

double Sequence::getDoubleValue(double defaultValue)
{
    if (_nodes.size() != 1 || !_nodes[0]->parenthesised())
        return defaultValue;
    // Does not listen: the number is read from the property on each call, so a change of its value
    // has nothing cached to invalidate.
    const KSPropertyNode* p = _nodes[0]->getNodeKSNode(false);
    if (p && p->getParent() && p->getType() != KSPropertyNode::BOOL && hasText(p, p->getType()))
        return p->getDoubleValue();
    return defaultValue;
}

bool Sequence::getBoolValue(bool defaultValue)
{
    if (_nodes.size() != 1 || !_nodes[0]->parenthesised())
        return defaultValue;
    const KSPropertyNode* p = _nodes[0]->getNodeKSNode(false);
    if (p && hasText(p, p->getType()))
        return p->getBoolValue();
    return defaultValue;
}

// Climbs to everything built on this node. It ends because a parent node's text is always longer
// than the text of the sequence it encloses.
void rescan(Node* node)
{
    hotInvalidate();
    node->_rescan = true;
    node->_valueRescan = true;
    for (Sequence* s : node->_parents)
        rescan(s);
}

void rescan(Sequence* sequence)
{
    hotInvalidate();
    sequence->_rescan = true;
    for (Node* n : sequence->_parents)
        rescan(n);
}

Sequence* getSequence(const char* spec) { return spec ? specEntry(spec)->sequence.get() : nullptr; }

// The steady path of the two getters: the expression's entry by address, its outer node's held
// property.
inline KSPropertyNode* outerProperty(SpecEntry* e)
{
    Node* n = e->outer;
    return n->_rescan ? n->getNodeKSNode(false) : n->_ksnode.get();
}

namespace {

// The first read of an expression, or the first after a change it depends on: resolves it
// and keeps its property for the steady reads.
// `resolved` is set to the property the expression now stands for (null for none).
double getDoubleValueFull(const char* spec, double defaultValue, const KSPropertyNode** resolved = nullptr)
{
    if (!spec)
        return defaultValue;
    SpecEntry* e = specs().find(spec);
    if (!e)
        e = specEntry(spec);
    // Nothing is kept for an expression of the wrong shape, so its reads keep coming this way; the
    // mark in the entry holds the log to one line.
    if (!e->outer) {
        reportShape(spec, e->reportedDouble, "getDoubleValue");
        return defaultValue;
    }
    const KSPropertyNode* p = outerProperty(e);
    // Kept before the type is checked: the slot serves the number and the flag getter alike, and
    // what one refuses the other may read.
    hotKeep(spec, p);
    if (resolved)
        *resolved = p;
    // The missing parent covers both the root and a property taken out of the tree.
    if (!p || !p->getParent())
        return defaultValue;
    const KSPropertyNode::Type type = p->getType();
    if (type == KSPropertyNode::BOOL || !hasText(p, type))
        return defaultValue;
    return p->getDoubleValue();
}

bool getBoolValueFull(const char* spec, bool defaultValue, const KSPropertyNode** resolved = nullptr)
{
    if (!spec)
        return defaultValue;
    SpecEntry* e = specs().find(spec);
    if (!e)
        e = specEntry(spec);
    if (!e->outer) {
        reportShape(spec, e->reportedBool, "getBoolValue");
        return defaultValue;
    }
    const KSPropertyNode* p = outerProperty(e);
    hotKeep(spec, p);
    if (resolved)
        *resolved = p;
    return p && hasText(p, p->getType()) ? p->getBoolValue() : defaultValue;
}

} // namespace

double detail::getDoubleValueSlow(const char* spec, double defaultValue)
{
    if (const KSPropertyNode* p = steadyProperty(spec)) {
        const unsigned type = unsigned(p->getType());
        // Numbers always have a text; texts, flags and the rest take the full path.
        if (type - KSPropertyNode::INT <= unsigned(KSPropertyNode::DOUBLE - KSPropertyNode::INT))
            return p->getDoubleValue();
    }
    return getDoubleValueFull(spec, defaultValue);
}

bool detail::getBoolValueSlow(const char* spec, bool defaultValue)
{
    if (const KSPropertyNode* p = steadyProperty(spec)) {
        const unsigned type = unsigned(p->getType());
        // The range starts at BOOL here, so flags and numbers are read directly; the number getter
        // starts at INT because it gives its default for a flag.
        if (type - KSPropertyNode::BOOL <= unsigned(KSPropertyNode::DOUBLE - KSPropertyNode::BOOL))
            return p->getBoolValue();
    }
    return getBoolValueFull(spec, defaultValue);
}

// An expression's reads off its own road: a held property of another kind (converted, tied,
// aliased, traced) or one taken out of the tree, and the first read after the property was
// dropped, which resolves the text and keeps what it found.
double detail::getDoubleValueSlow(Expression& expression, double defaultValue)
{
    const KSPropertyNode* p = ExpressionAccess::property(expression);
    if (p != &unresolvedNode && p->getParent()) {
        const unsigned type = unsigned(p->getType());
        if (type - KSPropertyNode::INT <= unsigned(KSPropertyNode::DOUBLE - KSPropertyNode::INT))
            return p->getDoubleValue();
    }
    // Stays null when the text is null or of the wrong shape, and keep() then leaves the
    // expression on the unresolved node.
    const KSPropertyNode* resolved = nullptr;
    const double value = getDoubleValueFull(expression.text(), defaultValue, &resolved);
    ExpressionAccess::keep(expression, resolved);
    return value;
}

bool detail::getBoolValueSlow(Expression& expression, bool defaultValue)
{
    const KSPropertyNode* p = ExpressionAccess::property(expression);
    if (p != &unresolvedNode && p->getParent()) {
        const unsigned type = unsigned(p->getType());
        if (type - KSPropertyNode::BOOL <= unsigned(KSPropertyNode::DOUBLE - KSPropertyNode::BOOL))
            return p->getBoolValue();
    }
    const KSPropertyNode* resolved = nullptr;
    const bool value = getBoolValueFull(expression.text(), defaultValue, &resolved);
    ExpressionAccess::keep(expression, resolved);
    return value;
}

const std::string& getStringValue(const char* spec)
{
    // Static, so the reference returned for a null expression or one without a sequence stays
    // valid after the call.
    static const std::string empty;
    Sequence* s = getSequence(spec);
    return s ? s->getValue() : empty;
}

void clear()
{
    // Comes first: the kept properties are plain pointers that hold no reference, and must be gone
    // before the nodes that own references to them. The root and the clock set by the caller are
    // left as they are.
    hotInvalidate();
    specs().clear();
    sequences().clear();
    nodes().clear();
    debug.statsStart = 0;
    debug.stats.clear();
    debug.listens.clear();
}

void Debug::statsAdd(const char* name)
{
    const std::time_t t = now();
    if (statsStart == 0)
        statsStart = t;
    std::shared_ptr<Stat>& stat = stats[name];
    if (!stat)
        stat = std::make_shared<Stat>();
    ++stat->n;

    static std::time_t lastReport = t;
    // Tested only when something is counted, so no report comes while the evaluator is idle. With
    // the last report at 100, a call at 110 does nothing and one at 111 reports.
    if (t - lastReport > 10) {
        lastReport = t;
        if (ksLogStream().wouldLog(KS_VIEW, KS_DEBUG)) {
            std::ostringstream text;
            statsPrint(text);
            KS_LOG(KS_VIEW, KS_DEBUG, text.str());
        }
        // Runs whether or not the report was logged, so the counts cover the time since the last
        // interval ended.
        statsReset();
        if (ksLogStream().wouldLog(KS_VIEW, KS_BULK)) {
            std::ostringstream text;
            dumpAll(text);
            KS_LOG(KS_VIEW, KS_BULK, text.str());
        }
    }
}

void Debug::statsReset()
{
    // The names stay with a count of 0, so the next report still lists work that did not happen.
    for (auto& [name, stat] : stats)
        stat->n = 0;
    statsStart = now();
}

void Debug::statsPrint(std::ostream& out) const
{
    // The clock counts whole seconds, so a report within the starting second would divide by zero;
    // it is taken as one second, and 30 counts read as 30 a second.
    std::time_t dt = now() - statsStart;
    if (dt == 0)
        dt = 1;
    out << "ViewPropertyEvaluator stats: dt=" << dt << "\n";
    for (const auto& [name, stat] : stats)
        out << "    : n=" << stat->n << " n/sec=" << double(stat->n) / double(dt) << ": " << name << "\n";
}

std::ostream& dumpAll(std::ostream& out)
{
    out << "ViewPropertyEvaluator\n";
    out << "    Number of specs: " << specs().size() << ":\n";
    size_t i = 0;
    const auto all = specs().sorted();
    // Prints these sequences in full depth; the two lists further down print one line for each
    // item, as their parts appear there as items themselves.
    for (const auto& [spec, entry] : all) {
        out << "        " << ++i << "/" << all.size() << ": spec: " << spec << "\n";
        if (entry->sequence)
            dumpSequence(out, *entry->sequence, "        ", true);
    }
    out << "    Number of sequences: " << sequences().size() << "\n";
    i = 0;
    for (const auto& [text, s] : sequences()) {
        out << "        " << ++i << "/" << sequences().size() << ": spec='" << text << "'" << ": ";
        dumpSequence(out, *s, "", false);
    }
    out << "    Number of nodes: " << nodes().size() << "\n";
    i = 0;
    for (const auto& [text, n] : nodes()) {
        out << "        " << ++i << "/" << nodes().size() << ": spec='" << text << "'" << ": ";
        dumpNode(out, *n, "", false);
    }
    out << "    Number of listens: " << debug.listens.size() << "\n";
    i = 0;
    for (const auto& p : debug.listens)
        out << "        " << ++i << "/" << debug.listens.size() << ": " << p->getPath() << "\n";
    return out;
}

std::ostream& dumpSpec(std::ostream& out, const char* spec)
{
    out << "ViewPropertyEvaluator\n";
    // Parses the expression if it is new and keeps it in the caches, so its text must have static
    // lifetime here too.
    if (Sequence* s = getSequence(spec)) {
        out << "    " << ": spec: '" << spec << "'\n";
        dumpSequence(out, *s, "        ", true);
    }
    return out;
}

void dump() { dumpAll(std::cerr) << "\n"; }

// Affects later lookups only: nodes already resolved keep their property until a change marks them
// or clear() is called. No reference is taken, so the root must stay alive while it is set.
void setPropertyRoot(KSPropertyNode* root) { rootOverride = root; }
void setClock(std::function<std::time_t()> clock) { clockFunction() = std::move(clock); }

} // namespace ViewPropertyEvaluator
