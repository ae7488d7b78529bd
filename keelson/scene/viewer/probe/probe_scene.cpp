/*
 * Builds small test scenes and draws them through a compositor in a window, handing back the
 * pixels. Each scene hangs from the root that litRoot makes, whose sun, lighting modes and
 * material reach everything below it. The window has an order of use: open creates the context and
 * the viewer, attach builds the compositor, setScene gives the viewer its scene, and draw runs the
 * frames. The image is filled from inside the rendering, by a ReadBack that draw hangs on the last
 * pass that targets the window.
 */
#include "keelson/scene/viewer/probe/probe_scene.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/landdb/building_bin.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/probe/effect_report.hpp"
#include "keelson/scene/material/tree_geometry.hpp"
#include "keelson/scene/util/light.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"
#include "keelson/scene/viewer/compositor_pass.hpp"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/LightSource>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/ShapeDrawable>
#include <osgDB/Options>

#include <cmath>
#include <filesystem>

namespace keelson::compositor::probe {

namespace {

/// Copies what the camera drew into the image, after its last drawing.
class ReadBack : public osg::Camera::DrawCallback
{
public:
    explicit ReadBack(osg::Image* image) : _image(image) {}
    // Runs once the camera has drawn, with its context current. readPixels sizes the image to the
    // viewport and overwrites what an earlier frame left. Row 0 is the bottom of the picture, as
    // OpenGL delivers it, while windowPixel counts from the top.
    void operator()(osg::RenderInfo& info) const override
    {
        const osg::Viewport* viewport = info.getCurrentCamera()->getViewport();
        if (viewport)
            _image->readPixels(int(viewport->x()), int(viewport->y()), int(viewport->width()),
                               int(viewport->height()), GL_RGBA, GL_UNSIGNED_BYTE);
    }

private:
    osg::ref_ptr<osg::Image> _image;
};

// Makes light 0 a directional light shining from `towards`. The default (0.3, -0.8, 0.6) has a
// length of about 1.044 and becomes (0.287, -0.766, 0.575); its negative Y lights the side that
// the eye of lookAtBox sees.
osg::ref_ptr<osg::LightSource> makeSun(osg::Vec3f towards = osg::Vec3f(0.3f, -0.8f, 0.6f))
{
    osg::ref_ptr<osg::LightSource> sun = new osg::LightSource;
    sun->setName("sunLightSource");
    osg::Light* light = sun->getLight();
    light->setLightNum(0);
    towards.normalize();
    light->setPosition(osg::Vec4f(towards, 0.0f));
    light->setAmbient(osg::Vec4f(0.2f, 0.2f, 0.2f, 1.0f));
    light->setDiffuse(osg::Vec4f(1.0f, 1.0f, 1.0f, 1.0f));
    light->setSpecular(osg::Vec4f(0.0f, 0.0f, 0.0f, 1.0f));
    sun->setReferenceFrame(osg::LightSource::RELATIVE_RF);
    return sun;
}

osg::ref_ptr<osg::Material> makeMaterial()
{
    osg::ref_ptr<osg::Material> material = new osg::Material;
    material->setAmbient(osg::Material::FRONT_AND_BACK, kBoxColour);
    material->setDiffuse(osg::Material::FRONT_AND_BACK, kBoxColour);
    material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4f(0, 0, 0, 1));
    return material;
}

// The default sun is a temporary that lives until the call has finished; addChild takes the
// reference that keeps it afterwards.
osg::ref_ptr<osg::Group> litRoot(osg::LightSource* sun = makeSun().get())
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(sun);
    osg::StateSet* ss = root->getOrCreateStateSet();
    // The viewer supplies no light of its own, as open chooses NO_LIGHT, so the scene switches
    // lighting on. The light enabled next has to match the number set in makeSun.
    ss->setMode(GL_LIGHTING, osg::StateAttribute::ON);
    ss->setMode(GL_LIGHT0, osg::StateAttribute::ON);
    ss->setAttributeAndModes(makeMaterial().get(), osg::StateAttribute::ON);
    return root;
}

/// An untextured effect of the project's inheriting from `parent`.
osg::ref_ptr<Effect> untextured(const char* parent)
{
    KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
    tree->setStringValue("inherits-from", parent);
    tree->setBoolValue("parameters/textured", false);
    return makeEffect(tree.get(), true, nullptr);
}

// The drawable may come fresh from new: addDrawable takes the first reference to it. When no
// effect can be made the geode stays without one and keeps only the state inherited from the root.
osg::ref_ptr<EffectGeode> effectGeode(const char* name, const char* effect, osg::Drawable* drawable)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setName(name);
    geode->addDrawable(drawable);
    if (osg::ref_ptr<Effect> e = untextured(effect))
        geode->setEffect(e.get());
    return geode;
}

/// A geode of `drawable` drawn with an effect of the project's inheriting from `parent`,
/// whose texture parameter `parameter` names the image file `texture`. Texture names are
/// found in the data folder or the reading's folders, as a model's are.
osg::ref_ptr<EffectGeode> texturedGeode(const char* name, const char* parent, const char* parameter,
                                        const std::string& texture, osg::Drawable* drawable)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setName(name);
    geode->addDrawable(drawable);
    const std::filesystem::path file(texture);
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // The effect names the image by file name alone and this folder is where it is looked for:
    // pictures/sheet.png is split into pictures and sheet.png.
    options->getDatabasePathList().push_back(file.parent_path().string());
    KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
    tree->setStringValue("inherits-from", parent);
    tree->setStringValue(std::string("parameters/") + parameter + "/image", file.filename().string());
    if (osg::ref_ptr<Effect> effect = makeEffect(tree.get(), true, options.get()))
        geode->setEffect(effect.get());
    return geode;
}

/// A white point light of `range` metres at `at`, without ambient or specular light.
osg::ref_ptr<osg::MatrixTransform> makeLamp(const osg::Vec3f& at, float range)
{
    osg::ref_ptr<KSLight> lamp = new KSLight;
    lamp->setName("lamp");
    lamp->setType(KSLight::POINT);
    lamp->setRange(range);
    lamp->setAmbient(osg::Vec4f(0.0f, 0.0f, 0.0f, 1.0f));
    lamp->setDiffuse(osg::Vec4f(1.0f, 1.0f, 1.0f, 1.0f));
    lamp->setSpecular(osg::Vec4f(0.0f, 0.0f, 0.0f, 1.0f));
    osg::ref_ptr<osg::MatrixTransform> place = new osg::MatrixTransform(osg::Matrix::translate(at));
    place->addChild(lamp.get());
    return place;
}

// Covers X and Y from -10 to 10 at a height of -1, the height the objects of the other scenes are
// placed against.
osg::ref_ptr<EffectGeode> makeGround()
{
    osg::ref_ptr<osg::Geometry> ground = osg::createTexturedQuadGeometry(
        osg::Vec3(-10.0f, -10.0f, -1.0f), osg::Vec3(20.0f, 0.0f, 0.0f), osg::Vec3(0.0f, 20.0f, 0.0f));
    osg::ref_ptr<osg::Vec3Array> up = new osg::Vec3Array(1);
    (*up)[0].set(0.0f, 0.0f, 1.0f);
    ground->setNormalArray(up.get(), osg::Array::BIND_OVERALL);
    return effectGeode("ground", "Effects/terrain-default", ground.get());
}

} // namespace

// The box has an edge of 1 about z = 0.5, so it spans 0 to 1 and floats 1 above the ground,
// leaving a gap between caster and shadow.
osg::ref_ptr<osg::Group> makeShadowScene()
{
    osg::ref_ptr<osg::Group> root = litRoot(makeSun(kShadowSunTowards).get());
    root->addChild(makeGround().get());
    root->addChild(effectGeode("caster", "Effects/model-default",
                               new osg::ShapeDrawable(new osg::Box(osg::Vec3(0.0f, 0.0f, 0.5f), 1.0f)))
                       .get());
    return root;
}

osg::ref_ptr<osg::Group> makeCutOutScene(const std::string& texture)
{
    osg::ref_ptr<osg::Group> root = litRoot(makeSun(kShadowSunTowards).get());
    root->addChild(makeGround().get());
    osg::ref_ptr<osg::Geometry> sheet = osg::createTexturedQuadGeometry(
        osg::Vec3(-1.5f, -0.5f, 0.5f), osg::Vec3(3.0f, 0.0f, 0.0f), osg::Vec3(0.0f, 1.0f, 0.0f));
    osg::ref_ptr<osg::Vec3Array> up = new osg::Vec3Array(1);
    (*up)[0].set(0.0f, 0.0f, 1.0f);
    sheet->setNormalArray(up.get(), osg::Array::BIND_OVERALL);
    root->addChild(texturedGeode("cut-out", "Effects/model-default", "texture[0]", texture, sheet.get()).get());
    return root;
}

osg::ref_ptr<osg::Group> makeTreeScene(const std::string& texture)
{
    osg::ref_ptr<osg::Group> root = litRoot(makeSun(kTreeSunTowards).get());
    root->addChild(makeGround().get());
    osg::ref_ptr<osg::Geometry> trees = createTreeGeometry(2.0f, 3.0f, 1, VegetationFlags{});
    osg::ref_ptr<EffectGeode> geode = texturedGeode("tree", "Effects/tree", "texture", texture, trees.get());
    addTreeToLeafGeode(geode.get(), osg::Vec3f(0.0f, 0.0f, -1.0f), osg::Vec3f(0.0f, 0.0f, 1.0f));
    root->addChild(geode.get());
    return root;
}

osg::ref_ptr<osg::Group> makeBuildingScene()
{
    osg::ref_ptr<osg::Group> root = litRoot(makeSun(kTreeSunTowards).get());
    root->addChild(makeGround().get());
    const KSPath materials = ResourceManager::instance()->findPath("materials.xml");
    KSSharedPtr<KSPropertyNode> properties = new KSPropertyNode;
    KSSharedPtr<KSMaterialLib> library = new KSMaterialLib;
    // Without a material library there is no building and no lamp: the caller gets the lit ground
    // alone rather than null.
    if (materials.isNull() || !library->load(materials.dirPath(), materials, properties.get()))
        return root;
    // Starting at x = 1 with a width of 2, the building covers x from -1 to 1 and rests on the
    // ground at -1.
    KSBuildingBin bin(library->find("Urban", 0.0f, 0.0f), true);
    // The template runs from x = 0 to -width from its position.
    bin.addBuilding(osg::Vec3f(1.0f, 0.0f, -1.0f), 0.0f, KSBuildingBin::SMALL, 2.0f, 2.0f, 3.0f, 0.0f, 1, 0, 0, 0, 0);
    root->addChild(makeBuildingsTransform({&bin}, osg::Matrixd::identity(), nullptr).get());
    root->addChild(makeLamp(kWallLampAt, 1.5f).get());
    return root;
}

osg::ref_ptr<osg::Group> makeLampScene()
{
    osg::ref_ptr<osg::LightSource> sun = makeSun();
    // Only the diffuse part goes black. The ambient 0.2 set by makeSun stays, so the sun still
    // gives a faint even light.
    sun->getLight()->setDiffuse(osg::Vec4f(0.0f, 0.0f, 0.0f, 1.0f));
    osg::ref_ptr<osg::Group> root = litRoot(sun.get());
    root->addChild(makeGround().get());
    root->addChild(makeLamp(kLampAt, 3.0f).get());
    return root;
}

// Predicts where a world point in front of the eye lands, in pixels from the top left corner. It
// repeats the camera the window is constructed with, so the two projections must be changed
// together, and it does not follow setMatrices. The origin gives (0, 0) in device coordinates and
// thus (320, 240) in a 640 by 480 window.
osg::Vec2f windowPixel(const osg::Vec3f& world, int width, int height)
{
    const osg::Matrixd projection = osg::Matrixd::perspective(45.0, double(width) / double(height), 0.5, 100.0);
    const osg::Vec3d ndc = osg::Vec3d(world) * lookAtBox() * projection;
    return osg::Vec2f(float((ndc.x() + 1.0) * 0.5 * width), float((1.0 - ndc.y()) * 0.5 * height));
}

osg::ref_ptr<osg::Group> makeBoxScene()
{
    osg::ref_ptr<osg::Group> root = litRoot();
    osg::ref_ptr<osg::Geode> box = new osg::Geode;
    box->setName("box");
    box->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(0, 0, 0), 2.0f)));
    root->addChild(box.get());
    return root;
}

osg::ref_ptr<osg::Group> makeMeshScene(int triangles)
{
    // A grid of n by n squares has 2 * n * n triangles, so the number asked for is rounded down:
    // 20000 gives n = 100 exactly, 1000 gives n = 22 and 968 triangles. The smallest sheet is one
    // square.
    const int n = std::max(1, int(std::sqrt(double(triangles) / 2.0)));
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    // A rippled sheet of 4 m facing the eye, so every triangle is drawn.
    for (int j = 0; j <= n; ++j) {
        // Both loops run to n inclusive, as n squares need n + 1 vertices a side. Vertex (i, j)
        // gets the index j * (n + 1) + i, which the triangles below rely on.
        for (int i = 0; i <= n; ++i) {
            const float x = -2.0f + 4.0f * float(i) / float(n);
            const float z = -2.0f + 4.0f * float(j) / float(n);
            const float y = 0.1f * std::sin(6.0f * x) * std::cos(6.0f * z);
            vertices->push_back(osg::Vec3(x, y, z));
            osg::Vec3 normal(-0.6f * std::cos(6.0f * x) * std::cos(6.0f * z), -1.0f,
                             0.6f * std::sin(6.0f * x) * std::sin(6.0f * z));
            normal.normalize();
            normals->push_back(normal);
        }
    }
    osg::ref_ptr<osg::DrawElementsUInt> indices = new osg::DrawElementsUInt(GL_TRIANGLES);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // The corners of one square: a and b on row j, c and d above them. For n = 2, i = 0, j
            // = 1 they are 3, 4, 6 and 7, giving triangles 3 4 7 and 3 7 6, both counter-clockwise
            // seen from the eye.
            const unsigned a = unsigned(j * (n + 1) + i);
            const unsigned b = a + 1;
            const unsigned c = a + unsigned(n + 1);
            const unsigned d = c + 1;
            for (unsigned index : {a, b, d, a, d, c})
                indices->push_back(index);
        }
    }
    osg::ref_ptr<osg::Geometry> mesh = new osg::Geometry;
    mesh->setUseDisplayList(false);
    mesh->setUseVertexBufferObjects(true);
    mesh->setVertexArray(vertices.get());
    mesh->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    mesh->addPrimitiveSet(indices.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(mesh.get());
    osg::ref_ptr<osg::Group> root = litRoot();
    root->addChild(geode.get());
    return root;
}

// The eye is on the negative Y side and above the origin, so +X points right in the picture and +Z
// up.
osg::Matrixd lookAtBox()
{
    return osg::Matrixd::lookAt(osg::Vec3d(0.0, -6.0, 2.0), osg::Vec3d(0.0, 0.0, 0.0), osg::Vec3d(0.0, 0.0, 1.0));
}

CompositorWindow::CompositorWindow(int width, int height)
    : _width(width), _height(height), _viewport(new osg::Viewport(0, 0, width, height)), _view(lookAtBox()),
      _projection(osg::Matrixd::perspective(45.0, double(width) / double(height), 0.5, 100.0))
{
}

// The compositor and the viewer go first and the context last, so that whatever they release from
// the graphics card still has its context.
CompositorWindow::~CompositorWindow()
{
    [[maybe_unused]] keelson::probe::GLDriverAllocations driver;
    _compositor = nullptr;
    _viewer.reset();
    _gc = nullptr;
}

bool CompositorWindow::open()
{
    [[maybe_unused]] keelson::probe::GLDriverAllocations driver;
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->x = 0;
    traits->y = 0;
    traits->width = _width;
    traits->height = _height;
    traits->windowDecoration = false;
    traits->doubleBuffer = true;
    traits->red = traits->green = traits->blue = traits->alpha = 8;
    traits->depth = 24;
    traits->stencil = 8;
    _gc = osg::GraphicsContext::createGraphicsContext(traits.get());
    // _viewer stays null here, and attach, setScene, frame and draw each test it and do nothing.
    if (!_gc)
        return false;
    _viewer = std::make_unique<osgViewer::Viewer>();
    // Culling and drawing then run inside frame() on the calling thread, so draw can read the
    // image and change its callback without waiting.
    _viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    // The simulator's viewer leaves its threads where the scheduler puts them: so does this
    // one, rather than pin the calling thread to the first processor for good.
    _viewer->setUseConfigureAffinity(false);
    _viewer->setLightingMode(osg::View::NO_LIGHT);
    _viewer->setKeyEventSetsDone(0);
    osg::Camera* master = _viewer->getCamera();
    master->setViewport(_viewport.get());
    master->setClearColor(kSkyColour);
    // Otherwise OSG would pull the near and far planes in to the scene's bounds, and the
    // projection set in frame would not be the one drawn with.
    master->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    return true;
}

// Returns null before open. The window keeps the reference, so the pointer it hands out is good
// only until the next attach or the window's end.
Compositor* CompositorWindow::attach(const KSPropertyNode* root)
{
    if (!_viewer)
        return nullptr;
    [[maybe_unused]] keelson::probe::GLDriverAllocations driver;
    osg::ref_ptr<KSReaderWriterOptions> options = new KSReaderWriterOptions;
    options->setPropertyRoot(compositorPropertyRoot());
    _compositor = Compositor::build(_viewer.get(), _gc.get(), _viewport.get(), root, options.get());
    return _compositor.get();
}

void CompositorWindow::setScene(osg::Node* scene)
{
    if (_viewer)
        _viewer->setSceneData(scene);
}

void CompositorWindow::setMatrices(const osg::Matrixd& view, const osg::Matrixd& projection)
{
    _view = view;
    _projection = projection;
}

void CompositorWindow::frame()
{
    if (!_viewer)
        return;
    [[maybe_unused]] keelson::probe::GLDriverAllocations driver;
    if (!_viewer->isRealized())
        _viewer->realize();
    osg::Camera* master = _viewer->getCamera();
    master->setViewMatrix(_view);
    master->setProjectionMatrix(_projection);
    // The update has to come before the viewer's frame, which culls and draws with the matrices it
    // puts on the pass cameras.
    if (_compositor)
        _compositor->update(_view, _projection);
    _viewer->frame();
}

osg::ref_ptr<osg::Image> CompositorWindow::draw(int frames)
{
    if (!_viewer || !_compositor)
        return nullptr;
    // The last pass that draws to the window shows what the window shows.
    osg::Camera* last = nullptr;
    for (size_t i = 0; i < _compositor->getNumPasses(); ++i) {
        osg::Camera* camera = _compositor->getPass(i)->camera.get();
        if (camera->getRenderTargetImplementation() != osg::Camera::FRAME_BUFFER || camera->getNodeMask() == 0)
            continue;
        // At equal render order the later pass wins: orders 0, 1, 1 pick the third.
        if (!last || camera->getRenderOrderNum() >= last->getRenderOrderNum())
            last = camera;
    }
    if (!last)
        return nullptr;
    _image = new osg::Image;
    last->setFinalDrawCallback(new ReadBack(_image.get()));
    for (int i = 0; i < frames; ++i)
        frame();
    // Removed again so that later calls of frame() do not read pixels back.
    last->setFinalDrawCallback(nullptr);
    // Empty when nothing was read, as with a frame count of 0 or a camera without a viewport.
    if (!_image->data())
        return nullptr;
    return _image;
}

} // namespace keelson::compositor::probe
