// What the model library brings to the program: the "aircraft-model" and "model-manager"
// subsystem types, which the start-up makes by name in the display group, and the panel hook
// of the model loader.
#include "src/Model/acmodel.hpp"
#include "src/Model/modelmgr.hpp"
#include "src/Model/panelnode.hpp"

#include "src/Main/startup_services.hpp"

#include "keelson/scene/model/model_lib.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<AVAircraftModel> registerAircraftModel(KSSubsystemMgr::DISPLAY);
KSSubsystemMgr::Registrant<AVModelMgr> registerModelMgr(KSSubsystemMgr::DISPLAY);
// Models loaded with 2D panels (the aircraft's own) get their <panel> elements as panel nodes;
// the renderer gets the main panel.
const bool panelHookInstalled = [] {
    KSModelLib::setPanelFunc(AVPanelNode::createModelPanel);
    avStartupServices().createMainPanel = []() -> osg::ref_ptr<osg::Node> { return AVPanelNode::createMainPanel(); };
    return true;
}();
} // namespace

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void av_link_model_registrations() {}
