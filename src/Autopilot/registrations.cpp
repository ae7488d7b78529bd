// Every component kind is creatable by its element name through the subsystem registry
// (the add-subsystem command among others); the factories make unconfigured components.
// The start-up code makes the autopilot groups through the maker installed here.

#include "src/Autopilot/autopilot_group.hpp"
#include "src/Autopilot/digital_filter.hpp"
#include "src/Autopilot/logic.hpp"
#include "src/Autopilot/pi_controller.hpp"
#include "src/Autopilot/pid_controller.hpp"
#include "src/Autopilot/route_mgr.hpp"

#include "src/Main/subsystem_creation.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {

KSSubsystemMgr::Registrant<AVXMLAutopilot::PIDController> registerPID(KSSubsystemMgr::GENERAL);
KSSubsystemMgr::Registrant<AVXMLAutopilot::Logic> registerLogic(KSSubsystemMgr::GENERAL);
KSSubsystemMgr::Registrant<AVXMLAutopilot::FlipFlop> registerFlipFlop(KSSubsystemMgr::GENERAL);
KSSubsystemMgr::Registrant<AVXMLAutopilot::DigitalFilter> registerFilter(KSSubsystemMgr::GENERAL);
KSSubsystemMgr::Registrant<AVXMLAutopilot::PISimpleController> registerPI(KSSubsystemMgr::GENERAL);
KSSubsystemMgr::Registrant<AVXMLAutopilot::Predictor> registerPredictor(KSSubsystemMgr::GENERAL);
// The route manager: made by name at start-up in place of the factory's placeholder.
KSSubsystemMgr::Registrant<AVRouteMgr> registerRouteMgr(KSSubsystemMgr::GENERAL, {{"gui", 0}});

// The simulator's two autopilot groups are made here.
struct GroupMaker
{
    GroupMaker()
    {
        avSetAutopilotGroupMaker([](const std::string& elementName) -> KSSharedPtr<KSSubsystem> {
            return AVXMLAutopilotGroup::createInstance(elementName);
        });
    }
} installGroupMaker;

} // namespace

// Named by the library's link options so that the registrations stay in every program.
extern "C" void av_link_autopilot_registrations() {}
