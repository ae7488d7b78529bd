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
// the full path once and keeps its property again.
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
/// again. Having no parent, it fails the steady road's one test of a property still in the
/// tree, so that road needs no test of its own for an empty slot.
extern KSPropertyNode unresolvedNode;

/// One slot of the steady table: an expression's address and the property its number or flag
/// was last read from (never the root of the tree).
struct HotSlot {
    const char* spec = nullptr;
    const KSPropertyNode* property = &unresolvedNode;
};

/// The steady table: a fixed array, so the inline getters find it at a fixed address and
/// need no load to reach it. It is a cache beside the table of parsed expressions: an
/// expression that finds no room here (the table is kept at most half full) is simply
/// read through the slow road. Open addressing by the expression's address.
inline constexpr size_t kHotSlots = 1024;
inline constexpr size_t kHotOffsetMask = (kHotSlots - 1) * sizeof(HotSlot);
extern HotSlot hotSlots[kHotSlots];

/// The byte offset of the expression's home slot: its address in slot units. Expression texts
/// lie at least eight bytes apart, so neighbours take neighbouring slots.
inline size_t hotHome(const char* spec)
{
    static_assert(sizeof(HotSlot) == 16, "the offset below scales by sixteen");
    return (size_t(reinterpret_cast<uintptr_t>(spec)) << 1) & kHotOffsetMask;
}

inline const HotSlot& hotSlotAt(size_t offset)
{
    return *reinterpret_cast<const HotSlot*>(reinterpret_cast<const char*>(hotSlots) + offset);
}

/// The expression's property when nothing it depends on changed since it was last read and
/// it is still in the tree; else null (also for an unknown or null expression: an empty slot
/// holds none).
inline const KSPropertyNode* steadyProperty(const char* spec)
{
    for (size_t o = hotHome(spec);; o = (o + sizeof(HotSlot)) & kHotOffsetMask) {
        const HotSlot& s = hotSlotAt(o);
        if (s.spec == spec) [[likely]]
            // A property whose branch was taken out of the tree is left without a parent:
            // it no longer stands where the expression points.
            return s.property->getParent() ? s.property : nullptr;
        if (!s.spec)
            return nullptr;
    }
}

// The reads the inline getters leave out of line: a steady read of a property of another
// kind (converted, tied, aliased, traced), and the first read of an expression or the first
// after a change it depends on, which resolves it. One call, kept apart from the steady
// road of a property holding its own number or flag.
[[gnu::cold]] double getDoubleValueSlow(const char* spec, double defaultValue);
[[gnu::cold]] bool getBoolValueSlow(const char* spec, bool defaultValue);

} // namespace detail

/// The number the expression names: its property's value when the property exists, is not
/// the root, is not a flag and has a text; else the default.
inline double getDoubleValue(const char* spec, double defaultValue = 0)
{
    const KSPropertyNode* p = detail::steadyProperty(spec);
    if (p && p->plainRead(KSPropertyNode::DOUBLE)) [[likely]]
        return p->getDoubleValue();
    return detail::getDoubleValueSlow(spec, defaultValue);
}

/// The flag the expression names: its property's value when the property exists and has a
/// text; else the default.
inline bool getBoolValue(const char* spec, bool defaultValue = false)
{
    const KSPropertyNode* p = detail::steadyProperty(spec);
    if (p && p->plainRead(KSPropertyNode::BOOL)) [[likely]]
        return p->getBoolValue();
    return detail::getBoolValueSlow(spec, defaultValue);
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
