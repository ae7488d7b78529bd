/*
 * Turns pointer events into calls on the elements of a path. handleEvent() chooses the path and
 * the order of the derived events by type; handleMove() and handleClick() send copies under other
 * types, and everything ends in propagateAlong(), which calls the elements. The hover path, the
 * press and the last click with its count link one call to the next. Drags and clicks need an
 * earlier press, and leaving the canvas empties all the remembered paths.
 */
#include "keelson/canvas/event_dispatcher.hpp"

#include "keelson/canvas/elements/element.hpp"

#include <cmath>

namespace keelson::canvas {

namespace {

MouseEventPtr copyAs(const MouseEvent& event, int type)
{
    const EventPtr copy = event.clone(type);
    // The cast relies on clone() returning the class it was called on. The new pointer takes its
    // own reference before copy gives up the first.
    return MouseEventPtr(static_cast<MouseEvent*>(copy.get()));
}

} // namespace

void MouseRecord::set(const MouseEvent& event, const EventPath& p)
{
    path = p;
    time = event.getTime();
    button = event.getButton();
    pos = event.getScreenPos();
}

void MouseRecord::clear()
{
    // Button and position keep their old values; valid() looks only at the path and the time.
    path.clear();
    time = 0;
}

bool EventDispatcher::withinClickDistance(const osg::Vec2f& a, const osg::Vec2f& b)
{
    const osg::Vec2f d = a - b;
    return std::fabs(d.x()) < CLICK_DISTANCE && std::fabs(d.y()) < CLICK_DISTANCE;
}

bool EventDispatcher::handleEvent(const MouseEventPtr& event, const EventPath& path)
{
    switch (event->getType()) {
    case Event::MOUSE_DOWN:
        _last_mouse_down.set(*event, path);
        return propagateAlong(event, path);
    case Event::MOUSE_UP: {
        bool handled = false;
        // Drags leave the hover path alone, so a release away from the press brings it up to date
        // here, before mouseup is delivered.
        if (!samePath(path, _last_mouse_down.path))
            handled |= handleMove(event, path);
        handled |= propagateAlong(event, path);
        if (_last_mouse_down.valid()) {
            // Pressing one child of a group and releasing close by on its sibling gives a shared
            // path that ends at the group, so the group gets the click.
            if (withinClickDistance(event->getScreenPos(), _last_mouse_down.pos))
                handled |= handleClick(event, sharedPath(_last_mouse_down.path, path));
            _last_mouse_down.clear();
        }
        return handled;
    }
    case Event::DRAG:
    case Event::DRAG_START:
    case Event::DRAG_END:
        // Without a press there is no path to drag along; the path under the pointer is not used
        // for drags.
        if (!_last_mouse_down.valid())
            return false;
        event->button = _last_mouse_down.button;
        return propagateAlong(event, _last_mouse_down.path);
    case Event::WHEEL:
        return propagateAlong(event, path);
    case Event::MOUSE_MOVE: {
        bool handled = handleMove(event, path);
        handled |= propagateAlong(event, path);
        return handled;
    }
    case Event::MOUSE_LEAVE:
        handleMove(event, EventPath());
        _last_mouse_down.clear();
        _last_click.clear();
        return true;
    default:
        return false;
    }
}

bool EventDispatcher::propagateEvent(const EventPtr& event, const EventPath& path)
{
    return propagateAlong(event, dynamic_cast<MouseEvent*>(event.get()), path, path.size());
}

bool EventDispatcher::propagateAlong(const EventPtr& event, MouseEvent* mouse, const EventPath& path, size_t length)
{
    // Nothing to deliver to (a dblclick whose first click was forgotten on leaving).
    if (length == 0)
        return true;
    // The target is fixed for the whole walk, while current_target and local_pos are rewritten for
    // each element.
    event->target = path[length - 1].element;
    // A drag goes along the press path: bring its local positions to the current pointer.
    EventPath dragPath;
    const EventPath* walk = &path;
    if (mouse && event->getType() == Event::DRAG) {
        dragPath.assign(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length));
        osg::Vec2f pos = mouse->getClientPos();
        for (EventPathEntry& entry : dragPath)
            if (ElementPtr element = entry.element.lock()) {
                // Each conversion starts from the result of the one before, so the order must be
                // root to target. A removed element passes the position on unchanged.
                pos = element->toLocalPosition(pos);
                entry.local_pos = pos;
            }
        walk = &dragPath;
    }
    const bool bubbles = event->canBubble();
    for (size_t i = length; i-- > 0;) {
        const EventPathEntry& entry = (*walk)[i];
        ElementPtr element = entry.element.lock();
        if (element) {
            if (mouse)
                mouse->local_pos = entry.local_pos;
            event->current_target = entry.element;
            element->handleEvent(event);
            if (event->propagationStopped())
                break;
        }
        // Tested even when the element is gone, so an event that does not bubble never falls
        // through to an ancestor.
        if (!bubbles)
            break;
    }
    return true;
}

bool EventDispatcher::handleMove(const MouseEventPtr& event, const EventPath& path)
{
    if (samePath(path, _current_path))
        return false;
    bool handled = false;
    // The path left, as it was before this move: a listener on the way may move the pointer
    // of this canvas again. The paths left and entered are its and the new path's beginnings.
    const EventPath old = _current_path;
    if (!old.empty()) {
        handled |= propagateAlong(copyAs(*event, Event::MOUSE_OUT), old);
        size_t leaving = old.size();
        // Leaves run from the deepest element up and stop at the first one that the new path has
        // at the same depth. Moving from (canvas, root, group, text) to (canvas, root, image)
        // sends mouseleave with lengths 4 and 3, to text and then group.
        for (size_t i = old.size() - 1; i > 0; --i) {
            if (i < path.size() && sameElement(old[i].element, path[i].element))
                break;
            handled |= propagateAlong(copyAs(*event, Event::MOUSE_LEAVE), old, leaving--);
        }
    }
    if (!path.empty()) {
        handled |= propagateAlong(copyAs(*event, Event::MOUSE_OVER), path);
        // Enters run the other way, outermost first. In the same move only index 2 differs, so
        // image gets the one mouseenter, with length 3.
        for (size_t i = 0; i < path.size(); ++i) {
            if (i < old.size() && sameElement(old[i].element, path[i].element))
                continue;
            handled |= propagateAlong(copyAs(*event, Event::MOUSE_ENTER), path, i + 1);
        }
    }
    _current_path = path;
    return handled;
}

bool EventDispatcher::handleClick(const MouseEventPtr& event, const EventPath& path)
{
    MouseEventPtr click = copyAs(*event, Event::CLICK);
    if (event->getTime() > _last_click.time + MULTI_CLICK_TIMEOUT) {
        _current_click_count = 1;
    } else {
        // Quick clicks count 1, 2, 3 and then 1 again. One that is too far off or made with
        // another button starts over at 1.
        _current_click_count = _current_click_count % 3 + 1;
        if (_current_click_count > 1 &&
            (!withinClickDistance(event->getScreenPos(), _last_click.pos) || event->getButton() != _last_click.button))
            _current_click_count = 1;
    }
    click->click_count = static_cast<int>(_current_click_count);
    MouseEventPtr dblclick;
    // Copied before the click is delivered, so a listener that stops the click does not stop the
    // dblclick.
    if (_current_click_count == 2)
        dblclick = copyAs(*click, Event::DBL_CLICK);
    bool handled = propagateAlong(click, path);
    if (dblclick)
        handled |= propagateAlong(dblclick, sharedPath(_last_click.path, path));
    // Stored last, because the dblclick path above needs the path of the previous click.
    _last_click.set(*event, path);
    return handled;
}

EventPath EventDispatcher::sharedPath(const EventPath& a, const EventPath& b)
{
    if (a.empty() || b.empty())
        return {};
    // When the targets agree, differences among the ancestors do not matter.
    if (sameElement(a.back().element, b.back().element))
        return b;
    EventPath common;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (!sameElement(a[i].element, b[i].element))
            break;
        common.push_back(b[i]);
    }
    return common;
}

} // namespace keelson::canvas
