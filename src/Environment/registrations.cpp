// The subsystem types of the environment, registered by name so that start-up and the
// "add-subsystem" command create them through the subsystem manager's registry.
#include "src/Environment/environment_mgr.hpp"
#include "src/Environment/ephemeris.hpp"
#include "src/Environment/magvar.hpp"
#include "src/Environment/precipitation_mgr.hpp"
#include "src/Environment/ridge_lift.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<AVEnvironmentMgr> registerEnvironment(KSSubsystemMgr::GENERAL);
// Precipitation needs the scenery (a subsystem) to place its effect and the sky (an object of
// the renderer) for the cloud layers.
KSSubsystemMgr::Registrant<AVPrecipitationMgr> registerPrecipitation(KSSubsystemMgr::GENERAL,
                                                                     {{"AVScenery", 0}, {"KSSky", 1}});
KSSubsystemMgr::Registrant<Ephemeris> registerEphemeris(KSSubsystemMgr::GENERAL);
KSSubsystemMgr::Registrant<AVMagVarManager> registerMagVar(KSSubsystemMgr::GENERAL);
KSSubsystemMgr::Registrant<AVRidgeLift> registerRidgeLift(KSSubsystemMgr::GENERAL);
} // namespace

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void av_link_environment_registrations() {}
