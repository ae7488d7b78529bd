// What the input library brings to the program: the "input-event-hid" subsystem type,
// registered by name so that the input group and the "add-subsystem" command make it
// through the subsystem manager's registry.
#include "src/Input/hid_event_input.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<AVHIDEventInput> registerHID(KSSubsystemMgr::GENERAL);
} // namespace

// Named by the program's link options, so that the registration above is linked in.
extern "C" void av_link_input_registrations() {}
