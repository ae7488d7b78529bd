#pragma once
// The view property evaluator: reads a value named by a fixed text, an expression, in which
// parenthesised parts stand for the values of other properties, nested to any depth.
//
//   "((/sim/view[(/sim/current-view/view-number-raw)]/config/root)/position/altitude-ft)"
//
// reads the altitude of whatever object the current view is attached to. An expression is parsed
// once and kept (keyed by the address of its text: expressions are texts of static lifetime given
// by the program); pieces of text shared between expressions are parsed and resolved once. Inner
// properties, whose text builds a path, are watched through change listeners, so paths are
// rebuilt and looked up again only after something they depend on changed: in steady state
// getDoubleValue costs one lookup by address and one property read.
//
// That steady path is inline at each call site: a fixed table by expression address keeps
// beside each address the property its number or flag was last read from. Any change the
// listeners hear (and clear()) empties that table, so the next read of every expression takes
// the full path once and keeps its property again. An Expression, the form for texts read
// every frame, keeps that property in itself and so skips the lookup by address: its steady
// read is one read of the property, dropped at the same moments as the table.
//
// An expression read as a number or a flag must be exactly one parenthesised part; anything else is
// logged once with its text and reads as the given default.
//
// Threads: main thread only (the views, the view manager and the property writes that
// notify the listeners all run there). Nothing here is locked.

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"

#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ViewPropertyEvaluator {

struct Sequence;

/// One piece of an expression: a literal text, or a parenthesised part standing for the property
/// whose path is the value of the enclosed sequence.
struct Node : public KSPropertyChangeListener {
    explicit Node(std::string text) : _text(std::move(text)) {}
    ~Node() override;

    void valueChanged(KSPropertyNode* node) override;

    /// The property a parenthesised node stands for (resolved again only after a change);
    /// with `listen` its text is cached and its changes are watched.
    KSPropertyNode* getNodeKSNode(bool listen);
    const std::string& getStringValue();
    void listenTo(KSPropertyNode* property);
    bool parenthesised() const { return !_text.empty() && _text[0] == '('; }

    std::string _text;  // the node's own text (kept, so a caller's buffer may go away)
    bool _rescan = true;
    // The cached text must be read again; kept apart from _rescan, which a read as a number
    // clears without reading the text.
    bool _valueRescan = true;
    std::string _value;
    std::vector<Sequence*> _parents;
    std::shared_ptr<Sequence> _child;
    KSPropertyNode_ptr _ksnode;
    KSPropertyNode_ptr _ksnode_listen;
};

/// Nodes one after the other; its value is their texts concatenated.
struct Sequence {
    const std::string& getValue();
    double getDoubleValue(double defaultValue);
    bool getBoolValue(bool defaultValue);

    std::vector<std::shared_ptr<Node>> _nodes;
    std::vector<Node*> _parents;
    bool _rescan = true;
    std::string _value;
};

/// Statistics of the work done and the listeners held, for the periodic report.
struct Debug {
    struct Stat {
        int64_t n = 0;
    };
    std::time_t statsStart = 0;
    std::map<std::string, std::shared_ptr<Stat>> stats;
    PropertyList listens;

    void statsAdd(const char* name);
    void statsReset();
    void statsPrint(std::ostream& out) const;
};
extern Debug debug;

namespace detail {

/// A node that is never in a tree: the property of a slot whose expression must be resolved
/// again. Having no value, it fails the steady road's test of a plain read, and having no
/// parent the slow road's test of a property still in the tree, so neither road needs a
/// test of its own for an empty slot.
extern KSPropertyNode unresolvedNode;

/// The steady table: each expression's address and, at the same index of a second array, the
/// property its number or flag was last read from (never the root of the tree). Fixed arrays,
/// so the inline getters find them at a fixed address and need no load to reach them; and two
/// arrays of words rather than one of pairs, so that the offset of an expression's slot in
/// either is its address masked and the steady road spends no instruction scaling it. It is a
/// cache beside the table of parsed expressions: an expression that finds no room here (the
/// table is kept at most half full) is simply read through the slow road. Open addressing by
/// the expression's address.
inline constexpr size_t kHotSlots = 1024;
struct HotTable {
    const char* specs[kHotSlots] = {};
    const KSPropertyNode* properties[kHotSlots];
    constexpr HotTable()
    {
        for (const KSPropertyNode*& p : properties)
            p = &unresolvedNode;
    }
};
extern HotTable hotTable;

/// The byte offset of the expression's slot in either array: its address in word units.
/// Expression texts lie at least eight bytes apart, so neighbours take neighbouring slots.
inline constexpr size_t kHotOffsetMask = (kHotSlots - 1) * sizeof(void*);
inline size_t hotHome(const char* spec) { return size_t(reinterpret_cast<uintptr_t>(spec)) & kHotOffsetMask; }
inline size_t hotNext(size_t offset) { return (offset + sizeof(void*)) & kHotOffsetMask; }

template <class T>
inline T hotAt(T const (&array)[kHotSlots], size_t offset)
{
    return *reinterpret_cast<T const*>(reinterpret_cast<const char*>(array) + offset);
}

/// The property the expression's slot holds: the one its number or flag was last read from,
/// while nothing it depends on changed since; else (also for an unknown or null expression)
/// the unresolved node, never null. The property may have been taken out of the tree since;
/// a plain read of it tells (see KSPropertyNode::plainRead), so the inline getters make no
/// test of their own for it.
inline const KSPropertyNode* slotProperty(const char* spec)
{
    for (size_t o = hotHome(spec);; o = hotNext(o)) {
        const char* key = hotAt(hotTable.specs, o);
        if (key == spec) [[likely]]
            return hotAt(hotTable.properties, o);
        if (!key)
            return &unresolvedNode;
    }
}

/// The expression's property when nothing it depends on changed since it was last read and
/// it is still in the tree; else null.
inline const KSPropertyNode* steadyProperty(const char* spec)
{
    const KSPropertyNode* p = slotProperty(spec);
    // A property whose branch was taken out of the tree is left without a parent: it no
    // longer stands where the expression points.
    return p->getParent() ? p : nullptr;
}

} // namespace detail

/// An expression read every frame, kept with the property it was last read from: its steady
/// read is one read of that property, with no lookup of the text. Each held property is
/// dropped (the expression goes back to the unresolved node) wherever the text-keyed steady
/// table is emptied, that is on every change an expression depends on and on clear(), so an
/// expression never reads a property its text no longer leads to. An expression that holds a
/// property is on a list the evaluator walks to drop them; its destructor takes it off, so an
/// expression may be made and destroyed at any time (main thread only, like the rest).
class Expression
{
public:
    explicit constexpr Expression(const char* text) : _text(text) {}
    ~Expression();
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;
    /// The text, of static lifetime like any expression's; its parse is shared with the getters by text.
    const char* text() const { return _text; }

private:
    friend double getDoubleValue(Expression& expression, double defaultValue);
    friend bool getBoolValue(Expression& expression, bool defaultValue);
    friend struct ExpressionAccess;
    const char* _text;
    // The property the last read resolved to, or the unresolved node; it is on the list
    // exactly while it holds a property.
    const KSPropertyNode* _property = &detail::unresolvedNode;
    Expression* _prev = nullptr;
    Expression* _next = nullptr;
};

namespace detail {

// The reads the inline getters leave out of line: a steady read of a property of another
// kind (converted, tied, aliased, traced), and the first read of an expression or the first
// after a change it depends on, which resolves it. One call, kept apart from the steady
// road of a property holding its own number or flag.
[[gnu::cold]] double getDoubleValueSlow(const char* spec, double defaultValue);
[[gnu::cold]] bool getBoolValueSlow(const char* spec, bool defaultValue);
[[gnu::cold]] double getDoubleValueSlow(Expression& expression, double defaultValue);
[[gnu::cold]] bool getBoolValueSlow(Expression& expression, bool defaultValue);

} // namespace detail

/// The number the expression names: its property's value when the property exists, is not
/// the root, is not a flag and has a text; else the default.
inline double getDoubleValue(const char* spec, double defaultValue = 0)
{
    // A plain read of a property kept with a parent says it still has that parent.
    const KSPropertyNode* p = detail::slotProperty(spec);
    if (p->plainRead(KSPropertyNode::DOUBLE)) [[likely]]
        return p->getDoubleValue();
    return detail::getDoubleValueSlow(spec, defaultValue);
}

/// The flag the expression names: its property's value when the property exists and has a
/// text; else the default.
inline bool getBoolValue(const char* spec, bool defaultValue = false)
{
    const KSPropertyNode* p = detail::slotProperty(spec);
    if (p->plainRead(KSPropertyNode::BOOL)) [[likely]]
        return p->getBoolValue();
    return detail::getBoolValueSlow(spec, defaultValue);
}
/// The same reads through an expression kept with its property: no lookup in steady state.
inline double getDoubleValue(Expression& expression, double defaultValue = 0)
{
    const KSPropertyNode* p = expression._property;
    if (p->plainRead(KSPropertyNode::DOUBLE)) [[likely]]
        return p->getDoubleValue();
    return detail::getDoubleValueSlow(expression, defaultValue);
}

inline bool getBoolValue(Expression& expression, bool defaultValue = false)
{
    const KSPropertyNode* p = expression._property;
    if (p->plainRead(KSPropertyNode::BOOL)) [[likely]]
        return p->getBoolValue();
    return detail::getBoolValueSlow(expression, defaultValue);
}

/// The expression's text value; valid until its sequence is rebuilt or the caches are cleared.
const std::string& getStringValue(const char* spec);
/// Drops every parsed expression, its listeners and the statistics.
void clear();

std::ostream& dumpAll(std::ostream& out);
std::ostream& dumpSpec(std::ostream& out, const char* spec);
void dump();

/// The expression's parsed sequence (made on first use); null for an expression with no sequence (empty
/// or starting with ')').
Sequence* getSequence(const char* spec);
void rescan(Node* node);
void rescan(Sequence* sequence);

/// The property root paths are resolved from: the global state's root unless one is set
/// here (null goes back to it).
void setPropertyRoot(KSPropertyNode* root);
/// The clock of the statistics, in whole seconds (null: the system clock).
void setClock(std::function<std::time_t()> clock);

} // namespace ViewPropertyEvaluator
