// Every component kind is creatable by its element name through the subsystem registry
// (the add-subsystem command among others). The factories make unconfigured components.

#include "src/Autopilot/logic.hpp"
#include "src/Autopilot/pid_controller.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {

KSSubsystemMgr::Registrant<AVXMLAutopilot::PIDController> registerPID(KSSubsystemMgr::GENERAL);
KSSubsystemMgr::Registrant<AVXMLAutopilot::Logic> registerLogic(KSSubsystemMgr::GENERAL);
KSSubsystemMgr::Registrant<AVXMLAutopilot::FlipFlop> registerFlipFlop(KSSubsystemMgr::GENERAL);

} // namespace

// Named by the library's link options so that the registrations stay in every program.
extern "C" void av_link_autopilot_registrations() {}
