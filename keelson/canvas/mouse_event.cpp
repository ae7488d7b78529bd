/*
 * Fills mouse events from adapter events, copies them under a new type and resets used ones.
 */
#include "keelson/canvas/mouse_event.hpp"

#include <osgGA/GUIEventAdapter>

namespace keelson::canvas {

DeviceEvent::DeviceEvent(const osgGA::GUIEventAdapter& ea) : _modifiers(ea.getModKeyMask())
{
    time = ea.getTime();
}

// Shifting right until zero finds the highest set bit: 4 goes to 2, 1, 0 and gives 2, and so does
// 6, by way of 3, 1, 0.
int buttonIndex(int changedButton)
{
    int index = 0;
    while ((changedButton >>= 1) > 0)
        ++index;
    return index;
}

MouseEvent::MouseEvent(const osgGA::GUIEventAdapter& ea) : DeviceEvent(ea)
{
    buttons = ea.getButtonMask();
    button = buttonIndex(ea.getButton());
}

EventPtr MouseEvent::clone(int newType) const
{
    KSSharedPtr<MouseEvent> copy(new MouseEvent(*this));
    copy->type = newType;
    return copy;
}

// Fields are cleared one by one, so a field added to the event needs its line here too.
void MouseEvent::reset()
{
    type = UNKNOWN;
    target.reset();
    current_target.reset();
    time = -1.0;
    propagation_stopped = false;
    default_prevented = false;
    _modifiers = 0;
    screen_pos.set(0, 0);
    client_pos.set(0, 0);
    local_pos.set(0, 0);
    delta.set(0, 0);
    button = 0;
    buttons = 0;
    click_count = 0;
}

bool MouseEvent::canBubble() const
{
    return type != MOUSE_ENTER && type != MOUSE_LEAVE;
}

} // namespace keelson::canvas
