/*
 * Connects the canvas core to the aircraft model, the scenery models and the GUI camera. init
 * registers static placement factories under two type names; they take a placement node and a
 * canvas and hand the canvas's texture and cull callback on to AVODGauge. The GUI camera decides
 * whether the factories are offered, and its context is where texture names are looked up.
 * _factories_added carries that decision from init to shutdown.
 */
#include "src/Canvas/canvas_mgr.hpp"

#include "src/Cockpit/od_gauge.hpp"
#include "src/Main/av_props.hpp"
#include "src/Scripting/ember_model_data.hpp"
#include "src/Viewer/camera_group.hpp"

#include <osg/GraphicsContext>
#include <osg/State>
#include <osg/Texture2D>

CanvasMgr::CanvasMgr()
    : keelson::canvas::CanvasMgr(avGetNode("/canvas/by-index", true)),
      _model_reinit(std::make_unique<KSPropertyChangeCallback<CanvasMgr>>(
          this, &CanvasMgr::handleModelReinit, avGetNode("/sim/signals/model-reinit", true)))
{
}

CanvasMgr::~CanvasMgr() = default;

void CanvasMgr::init()
{
    // Registration comes before the core init, so the factories are in place for whatever
    // placements that call builds.
    _gui_camera = aerovane::getGUICamera(aerovane::CameraGroup::getDefault());
    if (_gui_camera.valid()) {
        keelson::canvas::Canvas::addPlacementFactory("object", &CanvasMgr::addObjectPlacement);
        keelson::canvas::Canvas::addPlacementFactory("scenery-object", &CanvasMgr::addSceneryObjectPlacement);
        _factories_added = true;
    }
    keelson::canvas::CanvasMgr::init();
}

void CanvasMgr::shutdown()
{
    keelson::canvas::CanvasMgr::shutdown();
    // Only what init added: another manager's factories (a test's, a probe's) stay.
    if (_factories_added) {
        keelson::canvas::Canvas::removePlacementFactory("object");
        keelson::canvas::Canvas::removePlacementFactory("scenery-object");
        _factories_added = false;
    }
    _gui_camera = nullptr;
}

void CanvasMgr::handleModelReinit(KSPropertyNode*)
{
    for (size_t i = 0; i < _elements.size(); ++i)
        if (keelson::canvas::CanvasPtr canvas = keelson::canvas::CanvasMgr::getCanvas(i)) {
            canvas->reloadPlacements("object");
            // The new model may hold what the one before lacked.
            canvas->retryEmptyPlacements("object");
        }
}

unsigned CanvasMgr::getCanvasTexId(const keelson::canvas::CanvasPtr& canvas) const
{
    if (!canvas)
        return 0;
    osg::Texture2D* texture = canvas->getTexture();
    // Locking turns the weak observer into a counted reference, so the camera cannot go away
    // during the lookup.
    osg::ref_ptr<osg::Camera> camera;
    if (!texture || !_gui_camera.lock(camera))
        return 0;
    osg::GraphicsContext* context = camera->getGraphicsContext();
    if (!context || !context->getState())
        return 0;
    // A texture has a separate object per context, so the context ID selects the one that belongs
    // to the GUI camera.
    osg::Texture::TextureObject* object = texture->getTextureObject(context->getState()->getContextID());
    return object ? object->id() : 0;
}

KSSharedPtr<keelson::canvas::CanvasImageSource> CanvasMgr::getCanvas(int index) const
{
    // Checked before the cast: -1 as size_t would become the largest index.
    if (index < 0)
        return {};
    return keelson::canvas::CanvasMgr::getCanvas(static_cast<size_t>(index));
}

keelson::canvas::Placements CanvasMgr::addObjectPlacement(KSPropertyNode* placement,
                                                          const keelson::canvas::CanvasPtr& canvas)
{
    if (!canvas)
        return {};
    // The canvas goes along as a weak pointer as well, so that link does not itself keep the
    // canvas alive.
    return AVODGauge::replaceAircraftTexture(placement, canvas->getTexture(), canvas->getCullCallback().get(),
                                             keelson::canvas::CanvasWeakPtr(canvas));
}

keelson::canvas::Placements CanvasMgr::addSceneryObjectPlacement(KSPropertyNode* placement,
                                                                 const keelson::canvas::CanvasPtr& canvas)
{
    // A missing module-id reads as -1 and stops here, before the cast to unsigned would turn it
    // into a huge ID.
    const int moduleId = placement->getIntValue("module-id", -1);
    if (moduleId < 0 || !canvas)
        return {};
    // The cast gives null for a null result as well as for module data that does not belong to a
    // scene model.
    auto* model = dynamic_cast<AVEmberSceneModelData*>(AVEmberModelData::getByModuleId(static_cast<unsigned>(moduleId)));
    if (!model || !model->getNode())
        return {};
    return AVODGauge::replaceTexture(model->getNode(), placement, canvas->getTexture(),
                                     canvas->getCullCallback().get(), keelson::canvas::CanvasWeakPtr(canvas));
}
