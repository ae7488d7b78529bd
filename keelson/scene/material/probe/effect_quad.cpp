/*
 * Puts one quad under an EffectGeode and renders it offscreen with a single-threaded viewer into a
 * frame-buffer object that is read back into an image. The scene exists from construction, so an
 * effect can be set on the geode before or after open(). open() makes the context and the viewer
 * and puts an effect cull visitor on the camera's scene views. draw() needs that viewer, returns
 * null without it, and otherwise hands out a copy of the image that later frames overwrite.
 */
#include "keelson/scene/material/probe/effect_quad.hpp"

#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/material/probe/effect_report.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"
#include "keelson/scene/util/pbuffer_context.hpp"

#include <osg/Geometry>
#include <osgViewer/Renderer>

namespace keelson::probe {

namespace {

osg::ref_ptr<osg::Geometry> quadGeometry()
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
    // Counter-clockwise as seen from +z, where the viewer is, so with default winding the quad is
    // front-facing and survives back-face culling.
    const float corners[4][2] = {{-0.8f, -0.8f}, {0.8f, -0.8f}, {0.8f, 0.8f}, {-0.8f, 0.8f}};
    for (const auto& c : corners) {
        v->push_back(osg::Vec3(c[0], c[1], 0.0f));
        // The sign of each corner picks the texture edge: (-0.8, 0.8) gets (0, 1).
        t->push_back(osg::Vec2(c[0] > 0 ? 1.0f : 0.0f, c[1] > 0 ? 1.0f : 0.0f));
    }
    osg::ref_ptr<osg::Vec3Array> n = new osg::Vec3Array(1);
    (*n)[0].set(0, 0, 1);
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(1);
    (*colours)[0].set(1, 1, 1, 1);
    g->setVertexArray(v.get());
    g->setNormalArray(n.get(), osg::Array::BIND_OVERALL);
    g->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    g->setTexCoordArray(0, t.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    return g;
}

} // namespace

EffectQuadView::EffectQuadView(int width, int height, const std::string& scheme, const osg::Vec4f& clearColour)
    : _width(width), _height(height), _scheme(scheme), _clear(clearColour), _root(new osg::Group),
      _geode(new EffectGeode)
{
    _geode->addDrawable(quadGeometry().get());
    _geode->getOrCreateStateSet()->setTextureAttributeAndModes(
        0, StateAttributeFactory::instance()->getWhiteTexture(), osg::StateAttribute::ON);
    _root->addChild(_geode.get());
}

EffectQuadView::~EffectQuadView()
{
    // The viewer is reset here, not left to member destruction, so that the GL teardown runs while
    // this guard still lives.
    GLDriverAllocations driver;
    _viewer.reset();
}

bool EffectQuadView::open()
{
    GLDriverAllocations driver;
    osg::ref_ptr<osg::GraphicsContext> gc = ksCreatePbufferContext(_width, _height, 24);
    if (!gc)
        return false;

    _viewer = std::make_unique<osgViewer::Viewer>();
    // Culling and drawing then run inside frame() on the calling thread, so the image is filled
    // when frame() returns.
    _viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    // The sun: a white directional light from in front of the quad.
    _viewer->setLightingMode(osg::View::HEADLIGHT);
    osg::Camera* camera = _viewer->getCamera();
    camera->setGraphicsContext(gc.get());
    camera->setViewport(0, 0, _width, _height);
    camera->setClearColor(_clear);
    // Otherwise the near and far planes would be recomputed from the scene's bounds. With the
    // fixed range of -10 to 10 the quad at z = 0 has a depth of 0.5.
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setProjectionMatrixAsOrtho(-1.0, 1.0, -1.0, 1.0, -10.0, 10.0);
    camera->setViewMatrix(osg::Matrix::identity());
    _viewer->setSceneData(_root.get());
    // Drawn into a frame-buffer object read back into the image: nothing goes to the X server.
    _image = new osg::Image;
    // The format must stay four unsigned bytes per pixel, because pixel() reads it that way.
    _image->allocateImage(_width, _height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    camera->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT);
    camera->attach(osg::Camera::COLOR_BUFFER, _image.get());
    camera->attach(osg::Camera::DEPTH_BUFFER, GL_DEPTH_COMPONENT24);

    // Both scene views of the camera cull with the effect visitor, each eye with a clone.
    auto* renderer = dynamic_cast<osgViewer::Renderer*>(camera->getRenderer());
    if (!renderer)
        return false;
    // Either scene view may serve a frame, so a plain visitor left on one would draw some frames
    // without the effect.
    for (unsigned int i = 0; i < 2; ++i) {
        osgUtil::SceneView* view = renderer->getSceneView(i);
        if (!view)
            continue;
        osg::ref_ptr<EffectCullVisitor> visitor = new EffectCullVisitor(_scheme);
        view->setCullVisitor(visitor.get());
        view->setCullVisitorLeft(visitor->clone());
        view->setCullVisitorRight(visitor->clone());
    }
    _viewer->realize();
    return _viewer->isRealized();
}

osg::ref_ptr<osg::Image> EffectQuadView::draw(int frames)
{
    if (!_viewer)
        return nullptr;
    GLDriverAllocations driver;
    for (int i = 0; i < frames; ++i)
        _viewer->frame();
    if (!_image->data())
        return nullptr;
    // The copy is deep because the next frame writes into _image again.
    return new osg::Image(*_image, osg::CopyOp::DEEP_COPY_ALL);
}

osg::Vec4f EffectQuadView::pixel(const osg::Image& image, int x, int y)
{
    // x and y must lie inside the image, with y counted from the bottom row; a byte of 51 becomes
    // 0.2.
    const unsigned char* p = image.data(x, y);
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

} // namespace keelson::probe
