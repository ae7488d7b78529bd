#pragma once
// Canvas events: everything that reaches an element from outside (a button, a movement, a
// wheel step, a key, a script's own event) is one of these objects, and the process-wide
// registry maps event type names to small ids (1 to 16 built in, script types after them).
//
// Events are shared (KSSharedPtr). The target and current target are weak handles to
// elements, so a queued event never keeps a removed element alive.
//
// Threads: events are made and handled on the main thread. The registry is built safely on
// first use from any thread; later registrations happen on the main thread only.

#include "keelson/threads/referenced.hpp"
#include "keelson/threads/weak_referenced.hpp"

#include <string>

namespace keelson::canvas {

class Element;
using ElementWeakPtr = KSWeakPtr<Element>;

class Event : public KSReferenced
{
public:
    /// The built-in type ids.
    enum Type : int {
        UNKNOWN = 0,
        MOUSE_DOWN = 1,
        MOUSE_UP,
        CLICK,
        DBL_CLICK,
        DRAG,
        DRAG_START,
        DRAG_END,
        WHEEL,
        MOUSE_MOVE,
        MOUSE_OVER,
        MOUSE_OUT,
        MOUSE_ENTER,
        MOUSE_LEAVE,
        KEY_DOWN,
        KEY_UP,
        KEY_PRESS,
    };

    Event() = default;
    Event(const Event&) = default;
    Event& operator=(const Event&) = delete;
    virtual ~Event() = default;

    /// A new event of the same class with every field copied and the type replaced.
    virtual KSSharedPtr<Event> clone(int type) const = 0;
    /// Whether the event travels from its target up to the root.
    virtual bool canBubble() const { return true; }

    int getType() const { return type; }
    std::string getTypeString() const { return typeToStr(type); }
    ElementWeakPtr getTarget() const { return target; }
    ElementWeakPtr getCurrentTarget() const { return current_target; }
    double getTime() const { return time; }

    void stopPropagation() { propagation_stopped = true; }
    bool propagationStopped() const { return propagation_stopped; }
    void preventDefault() { default_prevented = true; }
    bool defaultPrevented() const { return default_prevented; }

    /// The id of `name`, registering it with the next free id when it is new.
    static int getOrCreateType(const std::string& name);
    /// The id of `name`, or 0; never registers.
    static int strToType(const std::string& name);
    /// The name of `id`, or "unknown".
    static std::string typeToStr(int id);

    int type = 0;
    ElementWeakPtr target;
    ElementWeakPtr current_target;
    double time = -1.0;
    bool propagation_stopped = false;
    bool default_prevented = false;
};

using EventPtr = KSSharedPtr<Event>;

} // namespace keelson::canvas
