#pragma once
// An event scripts make under a type name of their own, with string details and a choice
// of whether it bubbles.
//
// Threads: main thread.

#include "keelson/canvas/event.hpp"

#include <map>
#include <string>

namespace keelson::canvas {

class CustomEvent : public Event
{
public:
    using StringMap = std::map<std::string, std::string>;

    /// The type is the registry's id of `typeName`, registered when new.
    explicit CustomEvent(const std::string& typeName, bool bubbles = false, const StringMap& detail = {});
    explicit CustomEvent(int typeId, bool bubbles = false, const StringMap& detail = {});

    EventPtr clone(int type) const override;
    bool canBubble() const override { return bubbles; }

    const StringMap& getDetail() const { return detail; }
    void setDetail(const StringMap& d)
    {
        if (&d != &detail)
            detail = d;
    }

    StringMap detail;
    bool bubbles = false;
};

} // namespace keelson::canvas
