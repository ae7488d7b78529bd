#pragma once
// Leaves of effect trees read without copies. Most leaves of an effect file are plain texts,
// which the derived-effect cache hashes and copies where they lie.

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

} // namespace keelson::effect_leaves
