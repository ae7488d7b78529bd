#pragma once
// Delivers a canvas's pointer events along their paths and makes the events that follow
// from what it has seen: mouseover/mouseout and mouseenter/mouseleave when the path under
// the pointer changes, click and dblclick from press and release pairs, and drag events
// sent to the elements that took the press. Events go to the target first, then to every
// live ancestor while they bubble; there is no capture phase.
//
// One dispatcher per canvas. It keeps the hover path, the press and the last click
// between calls.
//
// Threads: main thread; all pointer input of a canvas from one thread at a time.

#include "keelson/canvas/event_visitor.hpp"
#include "keelson/canvas/mouse_event.hpp"

#include <cstddef>
#include <cstdint>

namespace keelson::canvas {

using MouseEventPtr = KSSharedPtr<MouseEvent>;

/// A remembered press or click.
struct MouseRecord {
    EventPath path;
    double time = 0;
    int32_t button = 0;
    osg::Vec2f pos{0, 0};

    bool valid() const { return !path.empty() && time > 0; }
    void set(const MouseEvent& event, const EventPath& p);
    void clear();
};

class EventDispatcher
{
public:
    /// Clicks continue a sequence within this many seconds of the last one.
    static constexpr double MULTI_CLICK_TIMEOUT = 0.4;
    /// Releases and clicks count only closer than this (pixels, in x and in y).
    static constexpr float CLICK_DISTANCE = 8.0f;

    /// False for types that do not come from outside; true once delivered along a path.
    bool handleEvent(const MouseEventPtr& event, const EventPath& path);
    /// Target first, then ancestors while the event bubbles. An empty path delivers
    /// nothing. Always true.
    bool propagateEvent(const EventPtr& event, const EventPath& path);

    /// The path two events share: b when both end at the same element, else the longest
    /// common beginning (entries taken from b).
    static EventPath sharedPath(const EventPath& a, const EventPath& b);

    const EventPath& hoverPath() const { return _current_path; }
    uint64_t clickCount() const { return _current_click_count; }

protected:
    bool handleClick(const MouseEventPtr& event, const EventPath& path);
    bool handleMove(const MouseEventPtr& event, const EventPath& path);
    /// propagateEvent() along the first `length` entries of `path`; `mouse` is the event
    /// as a mouse event, or null.
    bool propagateAlong(const EventPtr& event, MouseEvent* mouse, const EventPath& path, size_t length);
    bool propagateAlong(const MouseEventPtr& event, const EventPath& path, size_t length)
    {
        return propagateAlong(EventPtr(event), event.get(), path, length);
    }
    bool propagateAlong(const MouseEventPtr& event, const EventPath& path)
    {
        return propagateAlong(event, path, path.size());
    }
    static bool withinClickDistance(const osg::Vec2f& a, const osg::Vec2f& b);

    EventPath _current_path;
    uint64_t _current_click_count = 0;
    MouseRecord _last_mouse_down;
    MouseRecord _last_click;
};

} // namespace keelson::canvas
