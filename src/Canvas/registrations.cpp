// Registers the subsystems "Canvas" and "CanvasGUI" and gives the start-up the canvas host adapter, which
// it installs right before it makes the canvas subsystems.

#include "src/Canvas/canvas_mgr.hpp"
#include "src/Canvas/canvas_system_adapter.hpp"
#include "src/Canvas/gui_mgr.hpp"

#include "src/Main/subsystem_creation.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

namespace {

void installAdapter()
{
    keelson::canvas::Canvas::setSystemAdapter(std::make_shared<canvas::AVCanvasSystemAdapter>());
}

struct Registration {
    Registration() { avSetCanvasAdapterInstaller(installAdapter); }
};
const Registration registration;
KSSubsystemMgr::Registrant<CanvasMgr> registerCanvas(KSSubsystemMgr::DISPLAY);
KSSubsystemMgr::Registrant<GUIMgr> registerCanvasGUI(KSSubsystemMgr::DISPLAY, {{"viewer", 0}, {"AVRenderer", 3}});

} // namespace

extern "C" void av_link_canvas_registrations() {}
