// The subsystem types of the clock, registered by name so that start-up creates "time"
// through the subsystem manager's registry.
#include "src/Time/light.hpp"
#include "src/Time/tide.hpp"
#include "src/Time/time_manager.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<TimeManager> registerTimeManager(KSSubsystemMgr::INIT);
KSSubsystemMgr::Registrant<AVLight> registerLighting(KSSubsystemMgr::DISPLAY);
KSSubsystemMgr::Registrant<AVTide> registerTides(KSSubsystemMgr::GENERAL);
} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void av_link_time_registrations() {}
