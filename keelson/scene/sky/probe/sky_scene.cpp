#include "keelson/scene/sky/probe/sky_scene.hpp"

#include "keelson/math/star_catalog.hpp"
#include "keelson/scene/util/texture.hpp"
#include "keelson/scene/util/pbuffer_context.hpp"

#include <osg/CullFace>
#include <osg/GraphicsContext>

#include <cmath>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The GL driver keeps a few blocks for the life of the process (and is unloaded before the
// leak check can name it): what it allocates while the view is opened and drawn is not ours.
#define KS_GL_DRIVER_ALLOCATIONS __lsan::ScopedDisabler ks_lsan_disabler_
#else
#define KS_GL_DRIVER_ALLOCATIONS
#endif

namespace {

constexpr double kDegToRad = 0.017453292519943295;

} // namespace

SkyProbeScene::SkyProbeScene(const SkyProbeSettings& settings) : _settings(settings)
{
    const std::string textures = settings.dataDir + "/Textures/Sky";
    _sky = new KSSky;
    _sky->set_texture_path(KSPath(textures));
    for (int i = 0; i < 5; ++i)
        _sky->add_cloud_layer(new KSCloudLayer(KSPath(textures)));

    StarCatalog stars(settings.dataDir + "/Astro");
    _bodies.stars = stars.getStars();
    // The sun stands toward the south at the chosen angle; the moon below the horizon.
    const double a = settings.sunAngleDeg * kDegToRad;
    _bodies.sun_ra = 0.0;
    _bodies.sun_dec = -a;
    _bodies.moon_ra = osg::PI;
    _bodies.moon_dec = 0.0;

    osg::ref_ptr<osgDB::Options> options = KSMakeFolderOptions(textures);
    _sky->build(80000.0, 80000.0, 232.5, 180.8, _bodies, nullptr, options.get());

    _root = new osg::Group;
    _root->addChild(_sky->getPreRoot());
    _root->addChild(_sky->getCloudRoot());

    _colors.sky_color = settings.skyColor;
    _colors.adj_sky_color = settings.skyColor;
    _colors.fog_color = settings.fogColor;
    _colors.cloud_color = settings.cloudColor;
    _colors.sun_angle = a;
    _colors.moon_angle = osg::PI;
    const KSVec3<double> eye = KSVec3<double>::fromGeod(KSGeod::fromRadM(0.0, 0.0, settings.altitudeM));
    _state.pos = eye;
    _state.altitude = settings.altitudeM;
    _state.sun_angle = a;
    update(0.0);
}

void SkyProbeScene::update(double dt)
{
    _sky->set_visibility(float(_settings.visibilityM));
    _sky->modify_vis(float(_settings.altitudeM), 0.0f);
    _sky->reposition(_state, _bodies, dt);
    _sky->repaint(_colors, _bodies);
}

bool SkyProbeScene::openView()
{
    KS_GL_DRIVER_ALLOCATIONS;
    osg::ref_ptr<osg::GraphicsContext> gc = ksCreatePbufferContext(width(), height(), 24);
    if (!gc)
        return false;

    _viewer = std::make_unique<osgViewer::Viewer>();
    _viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    osg::Camera* master = _viewer->getCamera();
    master->setGraphicsContext(gc.get());
    master->setViewport(0, 0, width(), height());
    master->setClearColor(osg::Vec4(0, 0, 0, 1));
    master->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    master->setProjectionMatrixAsPerspective(90.0, 1.0, 1.0, 200000.0);
    master->setViewMatrix(osg::Matrix::identity());

    // At longitude 0, latitude 0 up is +x, east +y, north +z.
    const osg::Vec3d eye(_state.pos.x(), _state.pos.y(), _state.pos.z());
    const osg::Vec3d up(1, 0, 0);
    const osg::Vec3d directions[4] = {{0, 0, -1}, {0, -1, 0}, {0, 0, 1}, {0, 1, 0}};  // S, W, N, E
    const int s = _settings.panelSize;
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    for (int i = 0; i < 5; ++i) {
        osg::ref_ptr<osg::Camera> camera = new osg::Camera;
        camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
        camera->setRenderOrder(osg::Camera::NESTED_RENDER);
        camera->setClearMask(0);
        camera->setViewport(i * s, 0, s, s);
        camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        camera->setProjectionMatrixAsPerspective(90.0, 1.0, 1.0, 200000.0);
        if (i < 4) {
            // Looking 40 degrees above the horizon: the panel shows elevations -5 to 85.
            const osg::Vec3d dir = directions[i] * std::cos(40.0 * kDegToRad) + up * std::sin(40.0 * kDegToRad);
            const osg::Vec3d camUp = up * std::cos(40.0 * kDegToRad) - directions[i] * std::sin(40.0 * kDegToRad);
            camera->setViewMatrixAsLookAt(eye, eye + dir, camUp);
        } else {
            camera->setViewMatrixAsLookAt(eye, eye + up, osg::Vec3d(0, 0, 1));
        }
        camera->addChild(_root.get());
        scene->addChild(camera.get());
    }
    _viewer->setSceneData(scene.get());
    // Drawn into a frame-buffer object that reads back into the image: the pbuffer itself is
    // never shown, so the software driver has nothing to put on the X server.
    _image = new osg::Image;
    _image->allocateImage(width(), height(), 1, GL_RGB, GL_UNSIGNED_BYTE);
    master->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT);
    master->attach(osg::Camera::COLOR_BUFFER, _image.get());
    master->attach(osg::Camera::DEPTH_BUFFER, GL_DEPTH_COMPONENT24);
    _viewer->realize();
    return _viewer->isRealized();
}

osg::ref_ptr<osg::Image> SkyProbeScene::drawFrame()
{
    if (!_viewer)
        return nullptr;
    KS_GL_DRIVER_ALLOCATIONS;
    _viewer->frame();
    if (!_image->data())
        return nullptr;
    osg::ref_ptr<osg::Image> copy = new osg::Image(*_image, osg::CopyOp::DEEP_COPY_ALL);
    return copy;
}
