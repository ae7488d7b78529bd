#include "src/Viewer/gui_overlays.hpp"

#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/pui_camera.hpp"

#include "src/Main/startup_services.hpp"

namespace aerovane {

PUICamera* addGuiOverlays(osgViewer::View* viewer)
{
    osg::Camera* gui = getGUICamera(CameraGroup::getDefault());
    if (!gui)
        return nullptr;
    osg::ref_ptr<PUICamera> pui = new PUICamera;
    pui->init(gui, viewer);
    if (const auto& createMainPanel = avStartupServices().createMainPanel)
        if (osg::ref_ptr<osg::Node> panel = createMainPanel())
            gui->addChild(panel.get());
    return pui.get();
}

} // namespace aerovane
