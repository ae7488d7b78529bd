/*
 * Builds custom events from a type name or id and copies them under another type.
 */
#include "keelson/canvas/custom_event.hpp"

namespace keelson::canvas {

CustomEvent::CustomEvent(const std::string& typeName, bool bubbles_, const StringMap& detail_)
    : CustomEvent(getOrCreateType(typeName), bubbles_, detail_)
{
}

CustomEvent::CustomEvent(int typeId, bool bubbles_, const StringMap& detail_) : detail(detail_), bubbles(bubbles_)
{
    type = typeId;
}

EventPtr CustomEvent::clone(int newType) const
{
    // The copy constructor keeps detail and bubbles; only the type is replaced.
    KSSharedPtr<CustomEvent> copy(new CustomEvent(*this));
    copy->type = newType;
    return copy;
}

} // namespace keelson::canvas
