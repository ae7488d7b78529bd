#include "keelson/scene/tsync/tilepull.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {
// Dependency kind 3: the renderer must exist before the scenery is synchronised.
KSSubsystemMgr::Registrant<KSTilepull> registerTilepull(KSSubsystemMgr::GENERAL, {{"AVRenderer", 3}});
} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_tilepull_registration() {}
