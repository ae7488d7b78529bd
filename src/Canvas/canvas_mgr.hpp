#pragma once
// The subsystem "Canvas": the canvases under /canvas/by-index of the simulator. Beside the
// core manager's work it puts canvas textures on 3D models (placement types "object", the
// user aircraft, and "scenery-object", a model that carries a script module), builds the
// "object" placements again, and tries those that matched nothing once more, when the
// aircraft model is reloaded ("/sim/signals/model-reinit"),
// tells the 2D GUI the OpenGL name of a canvas texture, and serves the screenshot handler
// its canvases as images.
//
// Without a GUI camera at init (headless) no model placements are offered and every
// texture name is 0; the canvases still update.
//
// Threads: main thread.

#include "keelson/canvas/canvas_image_source.hpp"
#include "keelson/canvas/canvas_mgr.hpp"
#include "keelson/props/props_listener.hpp"

#include <osg/Camera>
#include <osg/observer_ptr>

#include <memory>

class CanvasMgr : public keelson::canvas::CanvasMgr, public keelson::canvas::CanvasImageSourceMgr
{
public:
    static const char* staticSubsystemClassId() { return "Canvas"; }

    CanvasMgr();
    ~CanvasMgr() override;

    void init() override;
    void shutdown() override;

    /// Every canvas drops its "object" placements and builds them on its next update.
    void handleModelReinit(KSPropertyNode* node);

    /// The GL name of the canvas texture in the GUI camera's context; 0 when there is none
    /// yet (no canvas, no texture, no GUI camera or context, texture not yet made there).
    unsigned getCanvasTexId(const keelson::canvas::CanvasPtr& canvas) const;

    using keelson::canvas::CanvasMgr::getCanvas;
    KSSharedPtr<keelson::canvas::CanvasImageSource> getCanvas(int index) const override;

    osg::Camera* guiCamera() const { return _gui_camera.get(); }

    /// The factories of "object" (the canvas texture on the user aircraft's objects the
    /// placement node selects) and "scenery-object" (on the model whose script module has
    /// the node's "module-id"; none without one).
    static keelson::canvas::Placements addObjectPlacement(KSPropertyNode* placement,
                                                          const keelson::canvas::CanvasPtr& canvas);
    static keelson::canvas::Placements addSceneryObjectPlacement(KSPropertyNode* placement,
                                                                 const keelson::canvas::CanvasPtr& canvas);

private:
    bool _factories_added = false;
    osg::observer_ptr<osg::Camera> _gui_camera;
    std::unique_ptr<KSPropertyChangeCallback<CanvasMgr>> _model_reinit;
};
