// What the environment's library brings to the program: its subsystem types, registered by
// name so that start-up and the "add-subsystem" command create them through the subsystem
// manager's registry; the weather presets the start-up options apply; and the scenery as
// the ground that ridge lift and the terrain sampler ask for.
#include "src/Environment/elevation_query.hpp"
#include "src/Environment/environment_mgr.hpp"
#include "src/Environment/ephemeris.hpp"
#include "src/Environment/magvar.hpp"
#include "src/Environment/precipitation_mgr.hpp"
#include "src/Environment/presets.hpp"
#include "src/Environment/ridge_lift.hpp"
#include "src/Main/option_services.hpp"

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

const bool presetsInstalled = [] {
    using namespace Environment::Presets;
    AVWeatherPresets& presets = avWeatherPresets();
    presets.ceiling = [](double elevationFt, double thicknessFt) { Ceiling::instance()->apply(elevationFt, thicknessFt); };
    presets.turbulence = [](double magnitude) { Turbulence::instance()->apply(magnitude); };
    presets.visibility = [](double metres) { Visibility::instance()->apply(metres); };
    presets.wind = [](double minDeg, double maxDeg, double kt) { Wind::instance()->apply(minDeg, maxDeg, kt); };
    return true;
}();

const bool groundInstalled = [] {
    avUseSceneryElevation();
    return true;
}();
} // namespace

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void av_link_environment_registrations() {}
