#include "keelson/canvas/mouse_event.hpp"

#include <osgGA/GUIEventAdapter>

namespace keelson::canvas {

DeviceEvent::DeviceEvent(const osgGA::GUIEventAdapter& ea) : _modifiers(ea.getModKeyMask())
{
    time = ea.getTime();
}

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

bool MouseEvent::canBubble() const
{
    return type != MOUSE_ENTER && type != MOUSE_LEAVE;
}

} // namespace keelson::canvas
