// What the input library brings to the program: the input group and its four device
// types, registered by name so that start-up and the "add-subsystem" command make them
// through the subsystem manager's registry.
#include "src/Input/hid_event_input.hpp"
#include "src/Input/input.hpp"
#include "src/Input/joystick_input.hpp"
#include "src/Input/keyboard_input.hpp"
#include "src/Input/mouse_input.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<AVInput> registerInput(KSSubsystemMgr::GENERAL);
KSSubsystemMgr::Registrant<AVMouseInput> registerMouse(KSSubsystemMgr::GENERAL);
KSSubsystemMgr::Registrant<AVKeyboardInput> registerKeyboard(KSSubsystemMgr::GENERAL, {{"ember", 0}});
KSSubsystemMgr::Registrant<AVJoystickInput> registerJoystick(KSSubsystemMgr::GENERAL, {{"ember", 0}});
KSSubsystemMgr::Registrant<AVHIDEventInput> registerHID(KSSubsystemMgr::GENERAL);
} // namespace

// Named by the program's link options, so that the registration above is linked in.
extern "C" void av_link_input_registrations() {}
