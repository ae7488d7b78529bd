// What the model library brings to the program: the "aircraft-model" and "model-manager"
// subsystem types, which the start-up makes by name in the display group.
#include "src/Model/acmodel.hpp"
#include "src/Model/modelmgr.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<AVAircraftModel> registerAircraftModel(KSSubsystemMgr::DISPLAY);
KSSubsystemMgr::Registrant<AVModelMgr> registerModelMgr(KSSubsystemMgr::DISPLAY);
} // namespace

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void av_link_model_registrations() {}
