#pragma once
// Leaves of effect trees read without copies. Most leaves of an effect file are plain texts,
// which the derived-effect cache hashes and copies where they lie.

#include "keelson/props/props.hpp"

#include <string_view>

namespace keelson::effect_leaves {

/// True for an untied string or unspecified value with the default attributes: a node whose
/// text is its own and read as it is held.
inline bool holdsOwnText(const KSPropertyNode& node)
{
    const auto type = node.getType();
    return (type == KSPropertyNode::STRING || type == KSPropertyNode::UNSPECIFIED) &&
           node.getAttributes() == KSPropertyNode::DEFAULT_ATTRIBUTES && !node.isTied();
}

/// A node's own text, read without a copy: an untied string or unspecified value with the
/// default attributes (most leaves of an effect tree). Null for every other node.
inline const char* ownText(const KSPropertyNode& node)
{
    return holdsOwnText(node) ? node.getStringValue() : nullptr;
}

/// ownText() with the text's length: true for a plain text leaf, whose own text is then in
/// `text` (read inline, without a scan for its end).
inline bool ownTextView(const KSPropertyNode& node, std::string_view& text)
{
    if (!holdsOwnText(node))
        return false;
    text = node.getStringView();
    return true;
}

} // namespace keelson::effect_leaves
