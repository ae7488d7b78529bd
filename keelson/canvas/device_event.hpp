#pragma once
// Events from an input device: the base of mouse and keyboard events, carrying the state of
// the modifier keys in the bit layout of osgGA's modifier key mask.
//
// Threads: main thread.

#include "keelson/canvas/event.hpp"

#include <cstdint>

namespace osgGA {
class GUIEventAdapter;
}

namespace keelson::canvas {

class DeviceEvent : public Event
{
public:
    DeviceEvent() = default;
    /// Time stamp and modifier mask of the adapter's event.
    explicit DeviceEvent(const osgGA::GUIEventAdapter& ea);

    int modifiers() const { return _modifiers; }
    bool shiftKey() const { return (_modifiers & 0x03) != 0; }
    bool ctrlKey() const { return (_modifiers & 0x0C) != 0; }
    bool altKey() const { return (_modifiers & 0x30) != 0; }
    bool metaKey() const { return (_modifiers & 0xC0) != 0; }

protected:
    int32_t _modifiers = 0;
};

} // namespace keelson::canvas
