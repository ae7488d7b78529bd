/*
 * Adds the overlays to the GUI camera in a fixed order, leaving out those whose maker or setting
 * is absent, and returns handles through which a later resize can reach the Qt Quick layer.
 */
#include "src/Viewer/gui_overlays.hpp"

#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/pui_camera.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/startup_services.hpp"

#include <osg/Geode>

namespace aerovane {

QuickLayerMaker& quickLayerMaker()
{
    // Built on the first call, so a static object elsewhere can fill it in whatever the order of
    // static initialisation.
    static QuickLayerMaker maker;
    return maker;
}

GuiOverlays addGuiOverlays(osgViewer::View* viewer)
{
    GuiOverlays overlays;
    osg::Camera* gui = getGUICamera(CameraGroup::getDefault());
    if (!gui)
        return overlays;
    osg::ref_ptr<PUICamera> pui = new PUICamera;
    pui->init(gui, viewer);
    overlays.pui = pui.get();
    if (const auto& createMainPanel = avStartupServices().createMainPanel)
        if (osg::ref_ptr<osg::Node> panel = createMainPanel())
            gui->addChild(panel.get());
    if (avGetString("/sim/gui/qml-root-path", "").empty() || !quickLayerMaker().create)
        return overlays;
    auto* window = dynamic_cast<osgViewer::GraphicsWindow*>(gui->getGraphicsContext());
    if (osg::ref_ptr<osg::Drawable> layer = quickLayerMaker().create(window, viewer)) {
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->setName("Qt Quick layer");
        geode->setCullingActive(false);
        geode->addDrawable(layer.get());
        gui->addChild(geode.get());
        overlays.quickLayer = layer.get();
    }
    return overlays;
}

void resizeQuickLayer(const GuiOverlays& overlays, int width, int height)
{
    osg::ref_ptr<osg::Drawable> layer;
    // The handle does not own the layer: the lock fails once it is deleted, and otherwise keeps it
    // alive through the call.
    if (overlays.quickLayer.lock(layer) && quickLayerMaker().resize)
        quickLayerMaker().resize(layer.get(), width, height);
}

} // namespace aerovane
