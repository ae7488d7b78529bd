// What the scenery's library brings to the program: the "scenery" subsystem type, and the
// scenery pager as the viewer's database pager.
#include "src/Main/standins.hpp"
#include "src/Scenery/scenery.hpp"
#include "src/Scenery/scenery_pager.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {
// The renderer and the sky must exist before the scenery is made (dependency kind 3).
KSSubsystemMgr::Registrant<aerovane::AVScenery> registerScenery(KSSubsystemMgr::DISPLAY,
                                                               {{"AVRenderer", 3}, {"KSSky", 3}});

const bool pagerInstalled = [] {
    avSetViewerPagerSource([]() -> osgDB::DatabasePager* { return avSceneryPager(); }, avReleaseSceneryPager);
    return true;
}();
} // namespace

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void av_link_scenery_registrations() {}
