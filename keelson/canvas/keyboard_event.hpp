#pragma once
// A key press or release: the key's symbol code with and without modifiers (a Unicode code
// point for a character key, else an X11 keysym as osgGA delivers them), the auto-repeat
// flag, and the key's name and location, computed once on first read.
//
// Threads: main thread; the key table is built once on first use from any thread.

#include "keelson/canvas/device_event.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace keelson::canvas {

class KeyboardEvent : public DeviceEvent
{
public:
    /// Where a key is on the keyboard.
    enum DOMKeyLocation : uint8_t {
        DOM_KEY_LOCATION_STANDARD = 0,
        DOM_KEY_LOCATION_LEFT = 1,
        DOM_KEY_LOCATION_RIGHT = 2,
        DOM_KEY_LOCATION_NUMPAD = 3,
    };

    KeyboardEvent() = default;
    /// Key, unmodified key, time and modifiers of the adapter's event; type "keydown" or
    /// "keyup" for key events, 0 otherwise.
    explicit KeyboardEvent(const osgGA::GUIEventAdapter& ea);

    EventPtr clone(int type) const override;

    void setKey(uint32_t key);
    void setKeyCode(uint32_t keyCode);
    void setRepeat(bool repeat) { _repeat = repeat; }

    /// The key's name: its table name, else its UTF-8 text, else "Unidentified".
    std::string key() const;
    DOMKeyLocation location() const;
    uint32_t charCode() const { return _key; }
    uint32_t keyCode() const { return _keyCode; }
    bool repeat() const { return _repeat; }

    bool isModifier() const;
    /// Whether the name is one printable character.
    bool isPrintable() const;

private:
    uint32_t _key = 0;
    uint32_t _keyCode = 0;
    bool _repeat = false;
    mutable std::string _name;
    mutable DOMKeyLocation _location = DOM_KEY_LOCATION_STANDARD;
};

/// One row of the key table: the symbol code, its X11 keysym name, the key's name and place.
struct KeyTableRow {
    uint32_t code;
    const char* keysym;
    const char* name;
    KeyboardEvent::DOMKeyLocation location;
};

/// The key table sorted by code.
const std::vector<KeyTableRow>& keyTable();

/// UTF-8 text of a code point; empty for surrogates and values past U+10FFFF.
std::string encodeUtf8(uint32_t codePoint);

} // namespace keelson::canvas
