#pragma once
// Reads of held nodes for hot paths (a system's frame, an autopilot's conditions), each
// answering exactly what the node's own getter answers, with the nodes met most often kept
// inline:
//
//   doubleOf    getDoubleValue(): a plain double node is tested for first (as the getter
//               does).
//   floatOf     getFloatValue(): a double node (an engine's rpm, written by the flight model
//               in double) is rounded here rather than through the general conversion.
//   boolOf      getBoolValue(): a flag or switch that nothing has set yet (a node without a
//               value, untraced) reads false without the general read.
//
// Every other node (tied, aliased, traced, unreadable, of another type) takes its getter.
//
// Threads: whatever thread may read the node.

#include "keelson/props/props.hpp"

namespace keelson {

[[gnu::always_inline]] inline double doubleOf(const KSPropertyNode* node)
{
    if (node->plainRead(KSPropertyNode::DOUBLE)) [[likely]]
        return node->getDoubleValue();
    return node->getDoubleValue();
}

[[gnu::always_inline]] inline float floatOf(const KSPropertyNode* node)
{
    if (node->plainRead(KSPropertyNode::FLOAT)) [[likely]]
        return node->getFloatValue();
    if (node->plainRead(KSPropertyNode::DOUBLE))
        return ksToFloat(node->getDoubleValue());
    return node->getFloatValue();
}

[[gnu::always_inline]] inline bool boolOf(const KSPropertyNode* node)
{
    if (node->plainRead(KSPropertyNode::BOOL)) [[likely]]
        return node->getBoolValue();
    if (!node->hasValue() && !node->getAttribute(KSPropertyNode::TRACE_READ))
        return false;
    return node->getBoolValue();
}

} // namespace keelson
