// Subtrees as values: structural equality, a hash consistent with it, copying values as
// text, and stream output of a node's value.

#include "keelson/props/props.hpp"

#include <boost/functional/hash.hpp>

#include <algorithm>
#include <cstring>
#include <ostream>

// Compares, hashes, copies and prints property subtrees by walking their children recursively. A
// node without children counts by its type and value, while one with children counts only by those
// children, and equality and hash both keep to this rule. Sibling order matters to neither: the
// comparison looks up a child by name and index when positions differ, and the hash sorts children
// first. A change to what one of them takes into account must be made in the other, or equal trees
// could hash differently.
bool compareNodeValue(const KSPropertyNode& lhs, const KSPropertyNode& rhs)
{
    const KSPropertyNode::Type type = lhs.getType();
    // Types are matched before values, with no conversion: an INT 1 and a LONG 1 are unequal, and
    // so are a STRING and an UNSPECIFIED holding the same text.
    if (type != rhs.getType())
        return false;
    switch (type) {
    case KSPropertyNode::NONE: return true;
    case KSPropertyNode::BOOL: return lhs.getBoolValue() == rhs.getBoolValue();
    case KSPropertyNode::INT: return lhs.getIntValue() == rhs.getIntValue();
    case KSPropertyNode::LONG: return lhs.getLongValue() == rhs.getLongValue();
    case KSPropertyNode::FLOAT: return lhs.getFloatValue() == rhs.getFloatValue();
    case KSPropertyNode::DOUBLE: return lhs.getDoubleValue() == rhs.getDoubleValue();
    case KSPropertyNode::STRING:
    case KSPropertyNode::UNSPECIFIED: {
        // Plain texts (untied, default attributes: most leaves of a tree) are compared where
        // they lie. Others may be made by their reads into a buffer of their node: keep a copy
        // of the first.
        const auto plain = [](const KSPropertyNode& node) {
            return !node.isTied() && node.getAttributes() == KSPropertyNode::DEFAULT_ATTRIBUTES;
        };
        if (plain(lhs) && plain(rhs))
            return std::strcmp(lhs.getStringValue(), rhs.getStringValue()) == 0;
        const std::string left = lhs.getStringValue();
        return left == rhs.getStringValue();
    }
    case KSPropertyNode::VEC3D: return lhs.getValue<KSVec3<double>>() == rhs.getValue<KSVec3<double>>();
    case KSPropertyNode::VEC4D: return lhs.getValue<KSVec4<double>>() == rhs.getValue<KSVec4<double>>();
    default: return false;
    }
}

bool compare(const KSPropertyNode& lhs, const KSPropertyNode& rhs)
{
    // Besides saving the walk, this makes a node equal to itself even when a leaf holds a NaN,
    // which compares unequal by value.
    if (&lhs == &rhs)
        return true;
    const int count = lhs.nChildren();
    // With equal counts, and name and index unique among siblings, finding a partner for each left
    // child also proves that the right side has no extra ones.
    if (count != rhs.nChildren())
        return false;
    if (count == 0)
        return compareNodeValue(lhs, rhs);
    for (int i = 0; i < count; ++i) {
        const KSPropertyNode* left = lhs.getChild(i);
        const KSPropertyNode* right = rhs.getChild(i);
        // Trees built in the same order match by position and need no lookup. For a, b against b,
        // a the names differ at position 0, so a is looked up by name and index.
        if (right->getIndex() != left->getIndex() || right->getNameString() != left->getNameString()) {
            right = rhs.getChild(left->getNameString(), left->getIndex());
            if (!right)
                return false;
        }
        if (!compare(*left, *right))
            return false;
    }
    return true;
}

namespace {

// The type is not mixed in, so a BOOL true, an INT 1 and a LONG 1 all give 1. Such collisions are
// allowed, since the comparison still tells the nodes apart.
size_t leafHash(const KSPropertyNode& node)
{
    switch (node.getType()) {
    case KSPropertyNode::BOOL: return node.getBoolValue() ? 1 : 0;
    case KSPropertyNode::INT: return static_cast<size_t>(node.getIntValue());
    case KSPropertyNode::LONG: return static_cast<size_t>(node.getLongValue());
    case KSPropertyNode::FLOAT: return boost::hash<float>()(node.getFloatValue());
    case KSPropertyNode::DOUBLE: return boost::hash<double>()(node.getDoubleValue());
    case KSPropertyNode::STRING:
    case KSPropertyNode::UNSPECIFIED: {
        const char* text = node.getStringValue();
        return boost::hash_range(text, text + std::strlen(text));
    }
    case KSPropertyNode::VEC3D: {
        const KSVec3<double> v = node.getValue<KSVec3<double>>();
        return boost::hash_range(v.data(), v.data() + 3);
    }
    case KSPropertyNode::VEC4D: {
        const KSVec4<double> v = node.getValue<KSVec4<double>>();
        return boost::hash_range(v.data(), v.data() + 4);
    }
    default: return 0;
    }
}

} // namespace

// The name is the one boost::hash looks for through argument-dependent lookup, so renaming it
// would cut nodes off from boost's hashed containers.
size_t hash_value(const KSPropertyNode& node)
{
    if (node.nChildren() == 0)
        return leafHash(node);
    std::vector<const KSPropertyNode*> children;
    children.reserve(node.nChildren());
    for (const auto& child : node.getChildrenList())
        children.push_back(child.get());
    // hash_combine depends on order, so children are put into one fixed order first: b[0], a[1],
    // a[0] is hashed as a[0], a[1], b[0].
    std::sort(children.begin(), children.end(), [](const KSPropertyNode* a, const KSPropertyNode* b) {
        const int order = a->getNameString().compare(b->getNameString());
        return order != 0 ? order < 0 : a->getIndex() < b->getIndex();
    });
    size_t seed = 0;
    for (const KSPropertyNode* child : children) {
        boost::hash_combine(seed, boost::hash<std::string>()(child->getNameString()));
        boost::hash_combine(seed, boost::hash<int>()(child->getIndex()));
        boost::hash_combine(seed, hash_value(*child));
    }
    return seed;
}

void copyValuesAsText(const KSPropertyNode* from, KSPropertyNode* to)
{
    // Reached only for the node a caller passes in, as the loop below recurses only into nodes
    // with children.
    if (from->nChildren() == 0) {
        const std::string text = from->getStringValue();
        to->setStringValue(text);
        return;
    }
    for (const auto& source : from->getChildrenList()) {
        KSPropertyNode* dest = to->getChild(source->getNameString(), 0);
        if (!dest)
            dest = to->addChild(source->getNameString(), 0, true);
        // A source with children passes on only what lies below it; its own value is not copied.
        // Children of the destination that have no counterpart in the source stay as they are.
        if (source->nChildren() > 0) {
            copyValuesAsText(source.get(), dest);
        } else {
            const std::string text = source->getStringValue();
            dest->setStringValue(text);
        }
    }
}

namespace {

// The value of a node that is not an alias.
std::ostream& printValue(std::ostream& stream, const KSPropertyNode& node)
{
    switch (node.getType()) {
    case KSPropertyNode::BOOL: return stream << (node.getBoolValue() ? "true" : "false");
    case KSPropertyNode::INT: return stream << node.getIntValue();
    case KSPropertyNode::LONG: return stream << node.getLongValue();
    case KSPropertyNode::FLOAT: return stream << node.getFloatValue();
    case KSPropertyNode::DOUBLE: return stream << node.getDoubleValue();
    case KSPropertyNode::VEC3D:
    case KSPropertyNode::VEC4D: {
        // The cast is unchecked: it relies on a vector node's raw value being a KSRawExtended.
        // Without a raw value nothing is printed.
        const auto* raw = static_cast<const KSRawExtended*>(node.getRawValue());
        return raw ? raw->printOn(stream) : stream;
    }
    case KSPropertyNode::STRING:
    case KSPropertyNode::UNSPECIFIED: return stream << node.getStringValue();
    default: return stream;
    }
}

} // namespace

std::ostream& operator<<(std::ostream& stream, const KSPropertyNode& node)
{
    // An alias shows the value its chain ends at; each link must be readable. The chain is
    // walked in a loop, however long it is.
    const KSPropertyNode* shown = &node;
    // For a chain a, b, c ending at an INT 7, READ is checked on all three before 7 is printed; if
    // b is unreadable, nothing is written.
    for (;;) {
        if (!shown->getAttribute(KSPropertyNode::READ))
            return stream;
        if (!shown->isAlias())
            return printValue(stream, *shown);
        shown = shown->getAliasTarget();
    }
}
