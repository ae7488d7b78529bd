#pragma once
// What the renderer lays over the scene in the GUI camera: the PUI dialogs' camera, the
// main 2D panel (made by the panel library through the start-up services' createMainPanel,
// when it is linked) and, when /sim/gui/qml-root-path names a root QML file, the in-window
// Qt Quick layer (made by its own library through quickLayerMaker, when it is linked).
//
// Threads: main thread, while the renderer builds its scene.

#include <osg/Drawable>
#include <osg/observer_ptr>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>

#include <functional>

namespace aerovane {

class PUICamera;

/// The Qt Quick layer's library fills this in from a static object: `create` makes the layer
/// over the GUI camera's window and the view (null when it cannot), `resize` gives it the
/// window's size in pixels.
struct QuickLayerMaker {
    std::function<osg::ref_ptr<osg::Drawable>(osgViewer::GraphicsWindow* window, osgViewer::View* view)> create;
    std::function<void(osg::Drawable* layer, int width, int height)> resize;
};
QuickLayerMaker& quickLayerMaker();

struct GuiOverlays {
    PUICamera* pui = nullptr;
    osg::observer_ptr<osg::Drawable> quickLayer;
};

/// Adds them to the default camera group's GUI camera, the Qt Quick layer last (its event
/// handler then follows the PUI camera's); nothing without a GUI camera.
GuiOverlays addGuiOverlays(osgViewer::View* viewer);
/// The window's new size to the Qt Quick layer, when there is one.
void resizeQuickLayer(const GuiOverlays& overlays, int width, int height);

} // namespace aerovane
