// The subsystem types of the clock, registered by name so that start-up creates "time"
// through the subsystem manager's registry.
#include "src/Time/time_manager.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<TimeManager> registerTimeManager(KSSubsystemMgr::INIT);
} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void av_link_time_registrations() {}
