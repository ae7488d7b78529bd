/*
 * Turns the key codes of an OSG keyboard event into a key name, a location on the keyboard and the
 * answers to whether the key is a modifier or printable. key() does the main work: it looks the
 * code up in a sorted table, falls back to the UTF-8 text of the code, and caches name and
 * location together. location() and isPrintable() go through key(), so they see the same result,
 * while the setters drop the cached name to force a new lookup. isModifier() works on the code
 * alone.
 */
#include "keelson/canvas/keyboard_event.hpp"

#include <osgGA/GUIEventAdapter>

#include <algorithm>
#include <iterator>

namespace keelson::canvas {

namespace {

// One row per named key; the test suite checks each code against the X11 keysym of the
// name in the second column.
const KeyTableRow kKeyRows[] = {
    {0xFF08, "BackSpace", "Backspace", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF09, "Tab", "Tab", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF0A, "Linefeed", "Linefeed", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF0B, "Clear", "Clear", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF0D, "Return", "Enter", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF13, "Pause", "Pause", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF14, "Scroll_Lock", "ScrollLock", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF15, "Sys_Req", "SystemRequest", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF1B, "Escape", "Escape", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFFF, "Delete", "Delete", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF50, "Home", "Home", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF51, "Left", "Left", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF52, "Up", "Up", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF53, "Right", "Right", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF54, "Down", "Down", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF55, "Page_Up", "PageUp", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF56, "Page_Down", "PageDown", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF57, "End", "End", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF58, "Begin", "Begin", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF60, "Select", "Select", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF61, "Print", "PrintScreen", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF62, "Execute", "Execute", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF63, "Insert", "Insert", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF65, "Undo", "Undo", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF66, "Redo", "Redo", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF67, "Menu", "ContextMenu", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF68, "Find", "Find", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF69, "Cancel", "Cancel", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF6A, "Help", "Help", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF6B, "Break", "Break", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF7E, "Mode_switch", "ModeChange", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFF7F, "Num_Lock", "NumLock", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFE03, "ISO_Level3_Shift", "AltGraph", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFE5, "Caps_Lock", "CapsLock", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFE6, "Shift_Lock", "ShiftLock", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFBE, "F1", "F1", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFBF, "F2", "F2", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFC0, "F3", "F3", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFC1, "F4", "F4", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFC2, "F5", "F5", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFC3, "F6", "F6", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFC4, "F7", "F7", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFC5, "F8", "F8", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFC6, "F9", "F9", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFC7, "F10", "F10", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFC8, "F11", "F11", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFC9, "F12", "F12", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFCA, "F13", "F13", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFCB, "F14", "F14", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFCC, "F15", "F15", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFCD, "F16", "F16", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFCE, "F17", "F17", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFCF, "F18", "F18", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFD0, "F19", "F19", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFD1, "F20", "F20", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFD2, "F21", "F21", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFD3, "F22", "F22", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFD4, "F23", "F23", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFD5, "F24", "F24", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFD6, "F25", "F25", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFD7, "F26", "F26", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFD8, "F27", "F27", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFD9, "F28", "F28", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFDA, "F29", "F29", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFDB, "F30", "F30", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFDC, "F31", "F31", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFDD, "F32", "F32", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFDE, "F33", "F33", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFDF, "F34", "F34", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFE0, "F35", "F35", KeyboardEvent::DOM_KEY_LOCATION_STANDARD},
    {0xFFE1, "Shift_L", "Shift", KeyboardEvent::DOM_KEY_LOCATION_LEFT},
    {0xFFE2, "Shift_R", "Shift", KeyboardEvent::DOM_KEY_LOCATION_RIGHT},
    {0xFFE3, "Control_L", "Control", KeyboardEvent::DOM_KEY_LOCATION_LEFT},
    {0xFFE4, "Control_R", "Control", KeyboardEvent::DOM_KEY_LOCATION_RIGHT},
    {0xFFE7, "Meta_L", "Meta", KeyboardEvent::DOM_KEY_LOCATION_LEFT},
    {0xFFE8, "Meta_R", "Meta", KeyboardEvent::DOM_KEY_LOCATION_RIGHT},
    {0xFFE9, "Alt_L", "Alt", KeyboardEvent::DOM_KEY_LOCATION_LEFT},
    {0xFFEA, "Alt_R", "Alt", KeyboardEvent::DOM_KEY_LOCATION_RIGHT},
    {0xFFEB, "Super_L", "Super", KeyboardEvent::DOM_KEY_LOCATION_LEFT},
    {0xFFEC, "Super_R", "Super", KeyboardEvent::DOM_KEY_LOCATION_RIGHT},
    {0xFFED, "Hyper_L", "Hyper", KeyboardEvent::DOM_KEY_LOCATION_LEFT},
    {0xFFEE, "Hyper_R", "Hyper", KeyboardEvent::DOM_KEY_LOCATION_RIGHT},
    {0xFF80, "KP_Space", " ", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF89, "KP_Tab", "Tab", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF8D, "KP_Enter", "Enter", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF91, "KP_F1", "F1", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF92, "KP_F2", "F2", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF93, "KP_F3", "F3", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF94, "KP_F4", "F4", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF95, "KP_Home", "Home", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF96, "KP_Left", "Left", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF97, "KP_Up", "Up", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF98, "KP_Right", "Right", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF99, "KP_Down", "Down", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF9A, "KP_Page_Up", "PageUp", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF9B, "KP_Page_Down", "PageDown", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF9C, "KP_End", "End", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF9D, "KP_Begin", "Begin", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF9E, "KP_Insert", "Insert", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFF9F, "KP_Delete", "Delete", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFAA, "KP_Multiply", "*", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFAB, "KP_Add", "+", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFAD, "KP_Subtract", "-", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFAF, "KP_Divide", "/", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFBD, "KP_Equal", "=", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFB0, "KP_0", "0", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFB1, "KP_1", "1", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFB2, "KP_2", "2", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFB3, "KP_3", "3", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFB4, "KP_4", "4", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFB5, "KP_5", "5", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFB6, "KP_6", "6", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFB7, "KP_7", "7", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFB8, "KP_8", "8", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFB9, "KP_9", "9", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFAC, "KP_Separator", "", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
    {0xFFAE, "KP_Decimal", "", KeyboardEvent::DOM_KEY_LOCATION_NUMPAD},
};

// Keypad Home to keypad Delete: a key whose unmodified code is one of these is on the keypad
// whatever Num Lock made of it.
constexpr uint32_t kKeypadNavFirst = 0xFF95;
// The eleven codes from first to last have no gap, so two comparisons are enough to test for them.
constexpr uint32_t kKeypadNavLast = 0xFF9F;

// Binary search by code; null when the code has no row. The row belongs to the static table, so
// the pointer stays good after the call.
const KeyTableRow* findKey(uint32_t code)
{
    const std::vector<KeyTableRow>& table = keyTable();
    auto it = std::lower_bound(table.begin(), table.end(), code,
                               [](const KeyTableRow& row, uint32_t c) { return row.code < c; });
    // lower_bound gives the first row whose code is not below the wanted one, which may be the
    // next larger code, so equality still has to be checked.
    return it != table.end() && it->code == code ? &*it : nullptr;
}

} // namespace

// The rows in the order findKey() needs, ascending by code. The sorted copy is made on the first
// call and shared by all later ones.
const std::vector<KeyTableRow>& keyTable()
{
    static const std::vector<KeyTableRow> table = [] {
        std::vector<KeyTableRow> rows(std::begin(kKeyRows), std::end(kKeyRows));
        // The source rows are grouped by kind of key, not by code: Delete (0xFFFF) stands before
        // Home (0xFF50). Searching them unsorted would miss keys.
        std::sort(rows.begin(), rows.end(), [](const KeyTableRow& a, const KeyTableRow& b) { return a.code < b.code; });
        return rows;
    }();
    return table;
}

// Encodes one code point as one to four bytes. The result is empty for a value that is no valid
// code point, which key() uses as its sign of failure. Zero is valid and gives a string of one
// null byte, not an empty one.
std::string encodeUtf8(uint32_t cp)
{
    std::string out;
    // UTF-8 has no form for the surrogate halves or for anything above 0x10FFFF. A negative key
    // from the adapter, cast to unsigned, ends up here too.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return out;
    if (cp <= 0x7F) {
        out += static_cast<char>(cp);
    } else if (cp <= 0x7FF) {
        // Two bytes carry 5 and 6 bits: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, which is C3 A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
        // Three bytes carry 4, 6 and 6 bits: 0x20AC splits into 2, 2 and 0x2C and becomes E2 82
        // AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Four bytes carry 3, 6, 6 and 6 bits: 0x1F600 splits into 0, 0x1F, 0x18 and 0 and becomes
        // F0 9F 98 80.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Keeps two codes for the key: the one the modifiers have acted on, which decides the name, and
// the unmodified one, which key() uses to recognise the keypad.
KeyboardEvent::KeyboardEvent(const osgGA::GUIEventAdapter& ea)
    : DeviceEvent(ea), _key(static_cast<uint32_t>(ea.getKey())), _keyCode(static_cast<uint32_t>(ea.getUnmodifiedKey()))
{
    // For other adapter event types the type stays as the base class left it.
    if (ea.getEventType() == osgGA::GUIEventAdapter::KEYDOWN)
        type = KEY_DOWN;
    else if (ea.getEventType() == osgGA::GUIEventAdapter::KEYUP)
        type = KEY_UP;
}

EventPtr KeyboardEvent::clone(int newType) const
{
    // The copy also takes over the cached name and location, which remain right because both key
    // codes are copied with them.
    KSSharedPtr<KeyboardEvent> copy(new KeyboardEvent(*this));
    copy->type = newType;
    return copy;
}

void KeyboardEvent::setKey(uint32_t key)
{
    _key = key;
    // An empty name marks the cache as out of date. Without this key() would go on returning the
    // name of the old key.
    _name.clear();
}

void KeyboardEvent::setKeyCode(uint32_t keyCode)
{
    _keyCode = keyCode;
    // The name does not depend on this code, but the location does, and key() works out both only
    // while the name is empty.
    _name.clear();
}

// The name of the key, worked out on the first call and kept until a setter clears it. The
// location is filled in along the way, although the method is const.
std::string KeyboardEvent::key() const
{
    if (!_name.empty())
        return _name;
    // Reset first, since an earlier key may have left another location behind and a code without a
    // row sets none.
    _location = DOM_KEY_LOCATION_STANDARD;
    if (const KeyTableRow* row = findKey(_key)) {
        _name = row->name;
        _location = row->location;
    }
    if (_name.empty()) {
        // A code without a named row is taken as a code point, so 0x61 gives "a". Codes that
        // cannot be encoded get the fixed name, so the result is never empty.
        _name = encodeUtf8(_key);
        if (_name.empty())
            _name = "Unidentified";
    }
    // Comes after the table lookup so that it wins over it. With Num Lock on, the keypad key for
    // Home may arrive as key 0x37 and unmodified code 0xFF95: the name is "7" and the location is
    // still the keypad.
    if (_keyCode >= kKeypadNavFirst && _keyCode <= kKeypadNavLast)
        _location = DOM_KEY_LOCATION_NUMPAD;
    return _name;
}

KeyboardEvent::DOMKeyLocation KeyboardEvent::location() const
{
    // Called for its side effect. After a setter _location still belongs to the old key until
    // key() has run again.
    key();
    return _location;
}

bool KeyboardEvent::isModifier() const
{
    // The range runs from Shift_L to Hyper_R and takes in Caps_Lock and Shift_Lock, which lie
    // between them. AltGraph has a code far outside it and is tested alone; Num_Lock and
    // Scroll_Lock do not count as modifiers.
    return (_key >= 0xFFE1 && _key <= 0xFFEE) || _key == 0xFE03;
}

// Decides by the name instead of the code: a key is printable when its name is exactly one UTF-8
// character and that character is no control code. This way the keypad plus, code 0xFFAB and name
// "+", counts as printable, while "Enter" does not.
bool KeyboardEvent::isPrintable() const
{
    const std::string name = key();
    if (name.empty())
        return false;
    // The first byte tells how many bytes the character should have and holds its highest bits.
    // The cast keeps bytes from 0x80 up from turning negative where char is signed.
    const auto lead = static_cast<unsigned char>(name[0]);
    size_t length;
    uint32_t cp;
    if (lead < 0x80) {
        length = 1;
        cp = lead;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        length = 4;
        cp = lead & 0x07;
    } else {
        // 0x80 to 0xBF can only continue a character, and 0xF8 and up start none.
        return false;
    }
    // A longer name is a word: "Enter" has 5 bytes where its first byte announces 1. A shorter one
    // is cut off, and the loop below would read past its end.
    if (length < name.size() || length > name.size())
        return false;
    // Each further byte adds six bits: for C3 A9 the start value 3 becomes 3 * 64 + 0x29 = 233.
    for (size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(name[i]) & 0x3F);
    // Leaves out the control codes 0 to 31 and 127 to 159. Space (32) and the no-break space (160)
    // count as printable.
    return (cp >= 32 && cp <= 126) || cp >= 160;
}

} // namespace keelson::canvas
