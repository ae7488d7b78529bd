/*
 * Turns a property tree into a set of rendering passes on a view and keeps their cameras and
 * shared uniforms up to date. A build registers the buffers and then the passes. Each accepted
 * pass makes its camera a slave of the view and gets cull visitors for its effect scheme; the
 * destructor takes those slaves out again. The update first settles the pass cameras and runs
 * their callbacks, and only then rewrites the uniforms from the view and projection matrices. The
 * helpers at the end resolve conditions and property references against one shared property root.
 */
#include "keelson/scene/viewer/compositor.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/props/condition.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/viewer/compositor_buffer.hpp"
#include "keelson/scene/viewer/compositor_pass.hpp"

#include <osg/NodeVisitor>
#include <osgViewer/Renderer>

#include <cmath>
#include <exception>

namespace keelson::compositor {

// The direction is read from the visitor itself, so this works only when the update visitor also
// implements LightDirectionSource. With any other visitor the uniform keeps its last value.
void LightDirectionCallback::operator()(osg::Uniform* uniform, osg::NodeVisitor* nv)
{
    if (!nv || nv->getVisitorType() != osg::NodeVisitor::UPDATE_VISITOR)
        return;
    const auto* source = dynamic_cast<const LightDirectionSource*>(nv);
    if (!source)
        return;
    const osg::Vec4f direction = source->getLightDirection();
    uniform->set(osg::Vec3f(direction.x(), direction.y(), direction.z()));
}

Compositor::Compositor(osg::View* view, osg::GraphicsContext* gc, osg::Viewport* viewport)
    : _view(view), _gc(gc), _viewport(viewport)
{
    const osg::Matrixf identity;
    // The order here must match the enumerators that index _uniforms. The update also relies on
    // the four current matrices being adjacent, and the four previous ones following the same
    // order.
    _uniforms = {
        new osg::Uniform("av_ViewportSize", osg::Vec2f()),
        new osg::Uniform("av_ViewMatrix", identity),
        new osg::Uniform("av_ViewMatrixInverse", identity),
        new osg::Uniform("av_ProjectionMatrix", identity),
        new osg::Uniform("av_ProjectionMatrixInverse", identity),
        new osg::Uniform("av_PrevViewMatrix", identity),
        new osg::Uniform("av_PrevViewMatrixInverse", identity),
        new osg::Uniform("av_PrevProjectionMatrix", identity),
        new osg::Uniform("av_PrevProjectionMatrixInverse", identity),
        new osg::Uniform("av_CameraPositionCart", osg::Vec3f()),
        new osg::Uniform("av_CameraPositionGeod", osg::Vec3f()),
        new osg::Uniform("av_NearFarPlanes", osg::Vec3f()),
        new osg::Uniform("av_Fcoef", 0.0f),
        new osg::Uniform("av_LightDirection", osg::Vec3f()),
    };
    _uniforms[LIGHT_DIRECTION]->setUpdateCallback(new LightDirectionCallback);
}

// The view may already be gone, in which case there is nothing to detach from.
Compositor::~Compositor()
{
    osg::View* view = _view.get();
    if (!view)
        return;
    for (const auto& pass : _passes) {
        if (!pass->camera)
            continue;
        // The index is looked up afresh for each camera because removing a slave shifts the ones
        // after it. A camera that is no longer a slave yields getNumSlaves(), which the test below
        // rejects.
        const unsigned int slave = view->findSlaveIndexForCamera(pass->camera.get());
        if (slave < view->getNumSlaves())
            view->removeSlave(slave);
    }
}

// Loads the tree from a data file and hands it to the other overload. A missing or unparsable file
// gives a null result, unlike a null root there, which gives a compositor without passes.
osg::ref_ptr<Compositor> Compositor::build(osg::View* view, osg::GraphicsContext* gc, osg::Viewport* viewport,
                                           const std::string& name, const osgDB::Options* options)
{
    const std::string file = name + ".xml";
    const std::string path = KSModelLib::findDataFile(file);
    if (path.empty()) {
        KS_LOG(KS_INPUT, KS_ALERT, "Compositor::build: Could not find file '" << file << "'");
        return nullptr;
    }
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    try {
        readProperties(KSPath::fromUtf8(path), root.get(), 0, true);
    } catch (const ks_exception& e) {
        KS_LOG(KS_INPUT, KS_ALERT,
               "Compositor::build: Failed to parse file '" << path << "'. " << e.getFormattedMessage());
        return nullptr;
    }
    return build(view, gc, viewport, root.get(), options);
}

osg::ref_ptr<Compositor> Compositor::build(osg::View* view, osg::GraphicsContext* gc, osg::Viewport* viewport,
                                           const KSPropertyNode* root, const osgDB::Options* options)
{
    osg::ref_ptr<Compositor> compositor = new Compositor(view, gc, viewport);
    if (!root)
        return compositor;
    compositor->_name = root->getStringValue("name", "");

    // All buffers first, so that any pass may name any buffer.
    for (const auto& element : root->getChildren("buffer")) {
        // Conditions are tested once, during the build. A property that changes later neither adds
        // nor removes a buffer or pass until the compositor is built again.
        if (!checkCondition(element.get()))
            continue;
        const std::string bufferName = element->getStringValue("name", "");
        if (bufferName.empty()) {
            KS_LOG(KS_INPUT, KS_ALERT, "Compositor::build: Buffer requires a name to be available to passes. Skipping...");
            continue;
        }
        osg::ref_ptr<Buffer> buffer = buildBuffer(compositor.get(), element.get(), options);
        if (buffer)
            compositor->addBuffer(bufferName, buffer.get());
    }
    // Passes are added in document order, which is also the order of their slave cameras and of
    // the loop in update().
    for (const auto& element : root->getChildren("pass")) {
        if (!checkCondition(element.get()))
            continue;
        osg::ref_ptr<Pass> pass = buildPass(compositor.get(), element.get(), options);
        if (pass)
            compositor->addPass(pass.get());
    }
    return compositor;
}

void Compositor::addPass(Pass* pass)
{
    osg::View* view = _view.get();
    if (!view) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "Compositor::addPass: Couldn't add camera as a slave to the view. View doesn't exist!");
        return;
    }
    if (!pass || !pass->camera)
        return;
    // Must come before the renderer is fetched, since adding the slave is what gives the camera
    // its renderer.
    view->addSlave(pass->camera.get(), pass->useMastersSceneData);

    // Every cull traversal of the camera (both scene views, both eyes) draws the techniques
    // of the pass's scheme.
    if (auto* renderer = dynamic_cast<osgViewer::Renderer*>(pass->camera->getRenderer())) {
        for (unsigned int i = 0; i < 2; ++i) {
            osgUtil::SceneView* sceneView = renderer->getSceneView(i);
            if (!sceneView)
                continue;
            osg::ref_ptr<EffectCullVisitor> visitor = new EffectCullVisitor(pass->effectScheme);
            // Taking over the old visitor's identifier lets data keyed by it still match after the
            // swap.
            if (osgUtil::CullVisitor* old = sceneView->getCullVisitor())
                visitor->setIdentifier(old->getIdentifier());
            sceneView->setCullVisitor(visitor.get());
            for (bool left : {true, false}) {
                osgUtil::CullVisitor* old = left ? sceneView->getCullVisitorLeft() : sceneView->getCullVisitorRight();
                // Each eye gets its own clone, so the two stereo traversals share no visitor
                // state. Its identifier comes from that eye's former visitor, not from the main
                // one.
                osg::ref_ptr<osgUtil::CullVisitor> eye = visitor->clone();
                if (old)
                    eye->setIdentifier(old->getIdentifier());
                if (left)
                    sceneView->setCullVisitorLeft(eye.get());
                else
                    sceneView->setCullVisitorRight(eye.get());
            }
        }
    }
    // Passes without a camera have returned above, and update() depends on that: it uses
    // pass->camera unchecked.
    _passes.emplace_back(pass);
}

void Compositor::addBuffer(const std::string& name, Buffer* buffer)
{
    // A second buffer of the same name replaces the first.
    _buffers[name] = buffer;
}

Buffer* Compositor::getBuffer(const std::string& name) const
{
    auto it = _buffers.find(name);
    return it == _buffers.end() ? nullptr : it->second.get();
}

// With duplicate names the pass added first wins.
Pass* Compositor::getPass(const std::string& name) const
{
    for (const auto& pass : _passes)
        if (pass->name == name)
            return pass.get();
    return nullptr;
}

void Compositor::update(const osg::Matrixd& viewMatrix, const osg::Matrixd& projectionMatrix)
{
    osg::View* view = _view.get();
    const osg::Camera* master = view ? view->getCamera() : nullptr;
    for (const auto& pass : _passes) {
        if (pass->inheritCullMask && master) {
            // The pass's own mask is only read, so bits return once the master enables them again.
            // For example, a pass mask 0x0F with a master mask 0x3C gives 0x0C.
            pass->camera->setCullMask(pass->cullMask & master->getCullMask());
            pass->camera->setCullMaskLeft(pass->cullMask & master->getCullMaskLeft());
            pass->camera->setCullMaskRight(pass->cullMask & master->getCullMaskRight());
        }
        if (pass->inheritClearColor && master)
            pass->camera->setClearColor(master->getClearColor());
        // Runs after the inherited settings, so a callback can override them. The uniforms still
        // hold the preceding update's values at this point.
        if (pass->updateCallback)
            pass->updateCallback->updatePass(*pass, viewMatrix, projectionMatrix);
    }

    const osg::Matrixd viewInverse = osg::Matrixd::inverse(viewMatrix);
    const osg::Matrixd projectionInverse = osg::Matrixd::inverse(projectionMatrix);
    // OSG multiplies row vectors from the left, so the view-space origin times the inverse view
    // matrix is the eye's world position.
    const osg::Vec4f eye = osg::Vec4f(0.0f, 0.0f, 0.0f, 1.0f) * osg::Matrixf(viewInverse);
    const KSGeod geod = KSGeodesy::cartToGeod(KSVec3<double>(eye.x(), eye.y(), eye.z()));

    double left = 0, right = 0, bottom = 0, top = 0, zNear = 0, zFar = 0;
    // getFrustum fails for a non-perspective matrix; the planes are then read as orthographic.
    const bool perspective = projectionMatrix.getFrustum(left, right, bottom, top, zNear, zFar);
    if (!perspective)
        projectionMatrix.getOrtho(left, right, bottom, top, zNear, zFar);

    // The previous frame's matrices before this frame's replace them.
    for (size_t i = 0; i < 4; ++i) {
        // On the first update the previous matrices become the identities set in the constructor.
        osg::Matrixf previous;
        _uniforms[VIEW_MATRIX + i]->get(previous);
        _uniforms[PREV_VIEW_MATRIX + i]->set(previous);
    }
    if (_viewport)
        _uniforms[VIEWPORT_SIZE]->set(osg::Vec2f(_viewport->width(), _viewport->height()));
    _uniforms[VIEW_MATRIX]->set(osg::Matrixf(viewMatrix));
    _uniforms[VIEW_MATRIX_INV]->set(osg::Matrixf(viewInverse));
    _uniforms[PROJECTION_MATRIX]->set(osg::Matrixf(projectionMatrix));
    _uniforms[PROJECTION_MATRIX_INV]->set(osg::Matrixf(projectionInverse));
    _uniforms[CAMERA_POSITION_CART]->set(osg::Vec3f(eye.x(), eye.y(), eye.z()));
    _uniforms[CAMERA_POSITION_GEOD]->set(osg::Vec3f(float(geod.getLongitudeRad()), float(geod.getLatitudeRad()),
                                                    float(geod.getElevationM())));
    // A projection without depth range (degenerate, or not a projection at all) leaves the
    // depth coefficients as they were rather than filling them with infinities.
    if (std::isfinite(zNear) && std::isfinite(zFar) && zFar > zNear && zFar > -1.0) {
        // For a perspective projection, y / (z * d + x) turns a depth d in 0..1 into a distance.
        // Near 1 and far 101 give (-101, -101, 100): d = 0 yields 1 and d = 1 yields 101.
        _uniforms[NEAR_FAR_PLANES]->set(osg::Vec3f(float(-zFar), float(-zNear * zFar), float(zFar - zNear)));
        // Multiplying log2(w + 1) by this maps distances 0..far to 0..2. A far plane of 1023 gives
        // 2 / 10 = 0.2.
        _uniforms[FCOEF]->set(float(2.0 / std::log2(zFar + 1.0)));
    }
}

void Compositor::resized()
{
    if (!_viewport)
        return;
    for (const auto& pass : _passes) {
        osg::Camera* camera = pass->camera.get();
        if (!camera || !camera->isRenderToTextureCamera())
            continue;
        // A zero in either scale marks a camera whose size does not follow the viewport.
        if (pass->viewportWidthScale == 0.0f || pass->viewportHeightScale == 0.0f)
            continue;
        // The casts truncate: a scale of 0.5 on 1081 pixels gives 540.
        camera->resize(int(pass->viewportWidthScale * float(_viewport->width())),
                       int(pass->viewportHeightScale * float(_viewport->height())));
    }
}

// Never returns null. Without a global root, callers get one shared empty tree, which the static
// reference keeps alive.
KSPropertyNode* compositorPropertyRoot()
{
    if (KSPropertyNode* root = getPropertyRoot())
        return root;
    static KSSharedPtr<KSPropertyNode> empty = new KSPropertyNode;
    return empty.get();
}

// An element without a condition, or a null element, passes. A condition that reads as null counts
// as false.
bool checkCondition(const KSPropertyNode* element)
{
    const KSPropertyNode* condition = element ? element->getChild("condition") : nullptr;
    if (!condition)
        return true;
    try {
        KSSharedPtr<KSCondition> test = ksReadCondition(compositorPropertyRoot(), condition);
        return test && test->test();
    } catch (const std::exception& e) {
        // A condition that cannot be read keeps its element out rather than in.
        KS_LOG(KS_INPUT, KS_ALERT, "Compositor: condition at " << condition->getPath() << " cannot be read: " << e.what());
        return false;
    }
}

// A child may hold its value directly or name another node through a "property" child, whose text
// is a path from the property root. In the second case the result lies outside the element's own
// tree, so callers see that node's current value.
const KSPropertyNode* getPropertyChild(const KSPropertyNode* element, const std::string& name)
{
    const KSPropertyNode* child = element ? element->getChild(name) : nullptr;
    if (!child)
        return nullptr;
    if (child->nChildren() > 0) {
        if (const KSPropertyNode* property = child->getChild("property"))
            return static_cast<const KSPropertyNode*>(compositorPropertyRoot())->getNode(property->getStringValue());
    }
    return child;
}

} // namespace keelson::compositor
