#pragma once
// Leaves of effect trees compared without copies. Most leaves of an effect file are plain
// texts, which the derived-effect cache and the shared-pass cache compare in place.

#include "keelson/props/props.hpp"

namespace keelson::effect_leaves {

/// A node's own text, read without a copy: an untied string or unspecified value with the
/// default attributes (most leaves of an effect tree). Null for every other node.
inline const char* ownText(const KSPropertyNode& node)
{
    const auto type = node.getType();
    if ((type != KSPropertyNode::STRING && type != KSPropertyNode::UNSPECIFIED) ||
        node.getAttributes() != KSPropertyNode::DEFAULT_ATTRIBUTES || node.isTied())
        return nullptr;
    return node.getStringValue();
}

inline bool sameText(const char* a, const char* b)
{
    for (; *a == *b; ++a, ++b)
        if (!*a)
            return true;
    return false;
}

/// Two leaves equal as compareNodeValue() has it; plain texts compared in place.
inline bool sameLeaf(const KSPropertyNode& lhs, const KSPropertyNode& rhs)
{
    const char* left = ownText(lhs);
    const char* right = left ? ownText(rhs) : nullptr;
    if (left && right)
        return lhs.getType() == rhs.getType() && sameText(left, right);
    return compareNodeValue(lhs, rhs);
}

} // namespace keelson::effect_leaves
