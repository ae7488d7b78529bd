#pragma once
// The PUI dialogs and menus (plib's PUI, drawn with immediate OpenGL calls) over the scene:
// a pre-render camera draws every PUI widget into an RGBA texture of the window size divided
// by the GUI pixel ratio ("/sim/rendering/gui-pixel-ratio"), and a full-screen quad in the
// GUI camera lays that texture over the rendered scene. PUIEventHandler, at the front of the
// viewer's handlers, hands mouse, keyboard, scroll and resize events to PUI first, with the
// coordinates divided by the same ratio; what PUI takes is marked handled.
//
//   GUI camera
//     "PUI FBO camera"         pre-render, frame-buffer object, node mask 0x10
//       "PUIDrawableGeode"     the drawable that runs PUI's display
//     "PUI fullscreen Geode"   the textured quad in window pixels, render bin 1001
//
// The texture is drawn again only when what PUI shows may have changed: while only menu bars
// are shown (no dialog, no open menu), no event went to PUI, the window kept its size and the
// state of every shown widget is the same as at the last draw, the pass is left out and the
// quad lays the texture drawn last. Anything else (a dialog, whose live values may change at
// any time, or an open menu) draws it every frame.
//
// Threads: init, resize and the handler on the main thread; the drawable draws on the draw
// thread inside the camera's pre-render pass (it is dynamic, so the next update waits).

#include <osg/Camera>
#include <osg/Geometry>
#include <osg/Scissor>
#include <osg/Texture2D>
#include <osg/observer_ptr>
#include <osgGA/GUIEventHandler>
#include <osgViewer/View>

#include <array>
#include <cstddef>
#include <functional>

namespace aerovane {

class PUICamera;

/// A drawable that runs PUI's display (what the PUI camera draws into its texture).
osg::ref_ptr<osg::Drawable> createPUIDrawable();

/// Whether PUI has been started (its window functions installed); any thread.
bool puiStarted();

/// The GUI pixel ratio PUI's coordinates use (1 at start; refreshed on every resize).
double puiPixelRatio();

/// The mouse input's answer to "does the current mouse mode pass clicks through to the
/// dialogs?" (the input library installs it; without it clicks always reach PUI).
void setPuiClickPassThrough(std::function<bool()> passesClicks);

class PUIEventHandler : public osgGA::GUIEventHandler
{
public:
    explicit PUIEventHandler(PUICamera* camera) : _camera(camera) {}
    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& adapter) override;
    bool isDragging() const { return _dragging; }

private:
    PUICamera* _camera;
    bool _dragging = false;
};

class PUICamera : public osg::Camera
{
public:
    PUICamera();
    /// PUI's window callbacks, then PUI's own initialisation, once; needs a current GL
    /// context. The first PUI draw runs it when nothing ran it before.
    static void initPUI();
    /// Builds the camera, its texture and the full-screen quad under `guiCamera`, sizes them
    /// to the GUI camera's viewport and puts the event handler first in the viewer's list.
    void init(osg::Group* guiCamera, osgViewer::View* viewer);
    /// The window's size in pixels.
    void resize(int width, int height);
    /// Limits the pass and the composite to what PUI's visible widgets cover; both are
    /// skipped while none is visible, and the pass alone while the texture still holds what
    /// PUI shows. Run each update.
    void updateVisibleArea();
    /// Something PUI shows may have changed: the next update draws the texture again.
    void invalidate() { _changed = true; }
    /// The updates that had the pass draw PUI into the texture (the others reused it).
    unsigned redraws() const { return _redraws; }

    osg::Texture2D* texture() const { return _texture.get(); }
    osg::Geometry* fullScreenQuad() const { return _quad.get(); }
    PUIEventHandler* eventHandler() const { return _eventHandler.get(); }

protected:
    ~PUICamera() override;

private:
    /// The part of the texture (texels) that is drawn and laid over the window.
    void setArea(int x0, int y0, int x1, int y1);

    osg::ref_ptr<osg::Texture2D> _texture;
    osg::ref_ptr<osg::Geometry> _quad;
    osg::ref_ptr<PUIEventHandler> _eventHandler;
    osg::observer_ptr<osgViewer::View> _viewer;
    osg::ref_ptr<osg::Scissor> _scissor;
    int _windowWidth = 0, _windowHeight = 0;
    // The area the quad lies over (texels), with the sizes it was laid out for.
    std::array<int, 8> _laidArea = {-1, -1, -1, -1, -1, -1, -1, -1};
    // Whether the texture must be drawn at the next update, and the shown widgets' state
    // when it was drawn last.
    bool _changed = true;
    std::size_t _drawnState = 0;
    unsigned _redraws = 0;
};

} // namespace aerovane
