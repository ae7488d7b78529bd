#pragma once
// A pointer event: positions in window, canvas and current-element coordinates, the
// movement or wheel step, and the buttons. "mouseenter" and "mouseleave" reach only their
// target; every other mouse event bubbles.
//
// Threads: main thread.

#include "keelson/canvas/device_event.hpp"

#include <osg/Vec2f>

namespace keelson::canvas {

class MouseEvent : public DeviceEvent
{
public:
    MouseEvent() = default;
    /// Buttons, time and modifiers of the adapter's event; `button` is the index of its
    /// changed button (1, 2, 4, 8 give 0, 1, 2, 3; zero or less gives 0). Type, positions
    /// and delta are left for the producer to set.
    explicit MouseEvent(const osgGA::GUIEventAdapter& ea);

    EventPtr clone(int type) const override;
    bool canBubble() const override;

    /// Every field back to a new event's, the target handles dropped: a producer that sends
    /// one event after another may refill an event no one else holds in place of making one.
    void reset();

    osg::Vec2f getScreenPos() const { return screen_pos; }
    osg::Vec2f getClientPos() const { return client_pos; }
    osg::Vec2f getLocalPos() const { return local_pos; }
    osg::Vec2f getDelta() const { return delta; }
    int getButton() const { return button; }
    int getButtonMask() const { return buttons; }
    int getCurrentClickCount() const { return click_count; }

    osg::Vec2f screen_pos{0, 0};
    osg::Vec2f client_pos{0, 0};
    osg::Vec2f local_pos{0, 0};
    osg::Vec2f delta{0, 0};
    int button = 0;
    int buttons = 0;
    int click_count = 0;
};

/// The index of a changed-button value: the number of halvings that leave it positive.
int buttonIndex(int changedButton);

} // namespace keelson::canvas
