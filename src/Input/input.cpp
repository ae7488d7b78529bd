/*
 * Builds the input group from a fixed table. The constructor walks the table once, skips a device
 * whose switch property is true, and registers the others under their table names, then logs which
 * members the group ended up with.
 */
#include "src/Input/input.hpp"

#include "src/Input/hid_event_input.hpp"
#include "src/Input/joystick_input.hpp"
#include "src/Input/keyboard_input.hpp"
#include "src/Input/mouse_input.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

namespace {

struct InputDevice {
    const char* name;
    KSSubsystem* (*make)();
    const char* switchPath;
    const char* disabledMessage;
    ksDebugPriority priority;
};

// Gives every device class a factory of one common function type, so the table can hold it.
// Nothing is constructed until the pointer is called, so a switched-off device never runs its
// constructor.
template <class T>
KSSubsystem* make()
{
    return new T;
}

// Row order is registration order.
const InputDevice kDevices[] = {
    {"input-mouse", &make<AVMouseInput>, "/sim/input/no-mouse-input", "Mouse input disabled!", KS_ALERT},
    {"input-keyboard", &make<AVKeyboardInput>, "/sim/input/no-keyboard-input", "Keyboard input disabled!", KS_ALERT},
    {"input-joystick", &make<AVJoystickInput>, "/sim/input/no-joystick-input", "Joystick input disabled!", KS_ALERT},
    {"input-event-hid", &make<AVHIDEventInput>, "/sim/input/no-hid-input", "HID-based event input disabled", KS_WARN},
};

} // namespace

AVInput::AVInput()
{
    for (const InputDevice& member : kDevices) {
        if (avGetBool(member.switchPath, false)) {
            KS_LOG(KS_INPUT, member.priority, member.disabledMessage);
            continue;
        }
        set_subsystem(member.name, KSSharedPtr<KSSubsystem>(member.make()), 0);
    }
    // Each name brings its own leading blank, as does " none".
    std::string names;
    for (const std::string& name : member_names())
        names += " " + name;
    KS_LOG(KS_INPUT, KS_INFO, "Input devices:" << (names.empty() ? std::string(" none") : names));
}

AVInput::~AVInput() = default;
