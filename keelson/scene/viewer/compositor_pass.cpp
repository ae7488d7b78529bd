/*
 * Builds the passes of a compositor and drives the scene cameras each frame. buildPass picks a
 * registered builder by type; the scene and quad builders first run the shared PassBuilder::build,
 * which makes the camera, its clear settings, texture bindings and render target, and then add
 * their own part. Passes find buffers and shadow passes by name in the compositor, so those have
 * to be added before the pass that uses them. Later SceneUpdateCallback sets the camera matrices
 * from the viewer's, and SceneCullCallback hands the lights found in the cull to clustered
 * shading.
 */
#include "keelson/scene/viewer/compositor_pass.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/vec4.hpp"
#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/util/light.hpp"
#include "keelson/scene/viewer/clustered_shading.hpp"
#include "keelson/scene/viewer/compositor.hpp"
#include "keelson/scene/viewer/compositor_buffer.hpp"
#include "keelson/scene/viewer/shadow_map_pass.hpp"

#include <osg/PolygonMode>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace keelson::compositor {

namespace {

/// Puts the compositor's per-frame uniforms on a pass camera's state. The compositor sets them
/// again each frame before the update, and with a draw thread the frame before may still be
/// drawing: dynamic state makes the viewer hold the next update until what lies under it has
/// been drawn, as with any state that changes between frames.
void addFrameUniforms(osg::StateSet* state, const std::vector<osg::Uniform*>& uniforms)
{
    state->setDataVariance(osg::Object::DYNAMIC);
    for (osg::Uniform* uniform : uniforms)
        state->addUniform(uniform);
}

// A missing child gives four zeros, so a pass clears to transparent black unless its element says
// otherwise.
osg::Vec4f readVec4(const KSPropertyNode* element, const char* key)
{
    const KSPropertyNode* child = element->getChild(key);
    if (!child)
        return {};
    const KSVec4<double> v = child->getValue<KSVec4<double>>();
    return {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
}

// Words are split at white space and unknown ones add no bit. A child with no known word therefore
// gives 0 and the camera clears nothing, while a missing child means colour and depth.
GLbitfield readClearMask(const KSPropertyNode* element)
{
    std::istringstream words(element->getStringValue("clear-mask", "color depth"));
    GLbitfield mask = 0;
    for (std::string word; words >> word;) {
        if (word == "color")
            mask |= GL_COLOR_BUFFER_BIT;
        else if (word == "depth")
            mask |= GL_DEPTH_BUFFER_BIT;
        else if (word == "stencil")
            mask |= GL_STENCIL_BUFFER_BIT;
    }
    return mask;
}

void addBindings(Compositor* compositor, Pass* pass, const KSPropertyNode* root)
{
    for (const auto& binding : root->getChildren("binding")) {
        if (!checkCondition(binding.get()))
            continue;
        // The try block lies inside the loop, so a bad binding costs only itself. An exception of
        // another type passes through to buildPass, which drops the whole pass.
        try {
            const std::string bufferName = binding->getStringValue("buffer", "");
            if (bufferName.empty())
                throw ks_exception("No buffer specified");
            Buffer* buffer = compositor->getBuffer(bufferName);
            if (!buffer)
                throw ks_exception("Unknown buffer '" + bufferName + "'");
            // Unit 0 is valid, so -1 stands for a missing child.
            const int unit = binding->getIntValue("unit", -1);
            if (unit < 0)
                throw ks_exception("No texture unit specified");
            // OVERRIDE lets the buffer win over a texture that state further down the graph sets
            // on the same unit, unless that state is PROTECTED.
            pass->camera->getOrCreateStateSet()->setTextureAttributeAndModes(
                unit, buffer->texture.get(), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
        } catch (const ks_exception& e) {
            KS_LOG(KS_INPUT, KS_ALERT, "PassBuilder::build: Skipping binding " << binding->getIndex() << " in pass "
                                                                               << pass->index << ": " << e.what());
        }
    }
}

/// The viewport of a render-to-texture pass from the attachments and the `viewport` rules.
void addAttachments(Compositor* compositor, Pass* pass, const KSPropertyNode* root)
{
    osg::Camera* camera = pass->camera.get();
    camera->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT);
    const KSPropertyNode* viewport = root->getChild("viewport");
    bool absolute = false;
    int useAttachment = 0;
    if (viewport) {
        absolute = viewport->getBoolValue("absolute", false);
        // An absolute viewport is taken as pixels and stays as it is here; the attachment loop
        // below skips its sizing step.
        if (absolute)
            camera->setViewport(viewport->getIntValue("x", 0), viewport->getIntValue("y", 0),
                                viewport->getIntValue("width", 0), viewport->getIntValue("height", 0));
        useAttachment = viewport->getIntValue("use-attachment", 0);
        // The number is compared with the element index of an attachment, not with its place among
        // those whose condition holds.
        if (!root->getChild("attachment", useAttachment)) {
            camera->setViewport(new osg::Viewport);
            KS_LOG(KS_INPUT, KS_WARN,
                   "PassBuilder::build: Can't use attachment " << useAttachment << " to resize the viewport");
        }
    }
    // The same four children are read again as fractions, for a viewport that follows an
    // attachment of fixed size. The defaults cover the whole attachment.
    const float vx = viewport ? viewport->getFloatValue("x", 0.0f) : 0.0f;
    const float vy = viewport ? viewport->getFloatValue("y", 0.0f) : 0.0f;
    const float vw = viewport ? viewport->getFloatValue("width", 1.0f) : 1.0f;
    const float vh = viewport ? viewport->getFloatValue("height", 1.0f) : 1.0f;
    const osg::Viewport* screen = compositor->getViewport();

    for (const auto& attachment : root->getChildren("attachment")) {
        if (!checkCondition(attachment.get()))
            continue;
        try {
            const std::string bufferName = attachment->getStringValue("buffer", "");
            if (bufferName.empty())
                throw ks_exception("No buffer specified");
            Buffer* buffer = compositor->getBuffer(bufferName);
            if (!buffer)
                throw ks_exception("Unknown buffer '" + bufferName + "'");
            // Stays the colour buffer when the child is missing or names no known component,
            // because findEnumProperty leaves the value alone then.
            osg::Camera::BufferComponent component = osg::Camera::COLOR_BUFFER;
            findEnumProperty(attachment.get(), "component", component, attachmentComponents());
            camera->attach(component, buffer->texture.get(), attachment->getIntValue("level", 0),
                           attachment->getIntValue("face", 0), attachment->getBoolValue("mipmap-generation", false),
                           attachment->getIntValue("multisample-samples", 0),
                           attachment->getIntValue("multisample-color-samples", 0));
            // Each usable attachment is attached, but only the chosen one may size the viewport;
            // otherwise the last in the list would win.
            if (absolute || attachment->getIndex() != useAttachment)
                continue;
            // A scale other than 0 marks a buffer sized from the screen. The scales are copied to
            // the pass so that its viewport can be worked out again for a new window size. With
            // both at 0.5 on a 1920 by 1080 viewport this sets 960 by 540.
            if (buffer->widthScale != 0.0f || buffer->heightScale != 0.0f) {
                pass->viewportWidthScale = buffer->widthScale;
                pass->viewportHeightScale = buffer->heightScale;
                const double w = screen ? screen->width() : 0.0;
                const double h = screen ? screen->height() : 0.0;
                camera->setViewport(0, 0, int(buffer->widthScale * w), int(buffer->heightScale * h));
            } else {
                // For a fixed size the fractions apply to the texture's own extent: a width of 0.5
                // on a texture 1024 wide gives 512 pixels.
                const int w = buffer->texture->getTextureWidth();
                const int h = buffer->texture->getTextureHeight();
                camera->setViewport(int(float(w) * vx), int(float(h) * vy), int(float(w) * vw), int(float(h) * vh));
            }
        } catch (const ks_exception& e) {
            KS_LOG(KS_INPUT, KS_ALERT, "PassBuilder::build: Skipping attachment " << attachment->getIndex()
                                                                                  << " in pass " << pass->index << ": "
                                                                                  << e.what());
        }
    }
}

/// The shared builder of every type, registered once per name before main.
template <class Builder>
struct PassBuilderRegistration {
    explicit PassBuilderRegistration(const std::string& type)
    {
        // Runs during static initialisation, so the map is filled before main. emplace keeps the
        // builder already there when a name is registered twice. One builder object serves all
        // passes of its type.
        getPassBuilderMap().emplace(type, KSSharedPtr<PassBuilder>(new Builder));
    }
};

} // namespace

// Answers null for text that does not start with a digit after white space, empty text included,
// and for values above 32 bits. The caller then leaves the pass out instead of drawing with a
// wrong mask.
std::optional<uint32_t> parseCullMask(const std::string& text)
{
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r')
        ++begin;
    // A sign would let "-1" through as all bits; a mask is never negative.
    if (*begin < '0' || *begin > '9')
        return std::nullopt;
    char* end = nullptr;
    // strtoull sets errno only on failure, so a value left by an earlier call would look like an
    // overflow here.
    errno = 0;
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is octal and gives 8, "10" is 10.
    const unsigned long long value = std::strtoull(begin, &end, 0);
    // ERANGE covers numbers too large for the 64-bit result; the last test covers those that fit
    // there but not in the mask, such as 0x100000000.
    if (end == begin || errno == ERANGE || value > 0xffffffffULL)
        return std::nullopt;
    return uint32_t(value);
}

osg::ref_ptr<Pass> PassBuilder::build(Compositor* compositor, const KSPropertyNode* root, const osgDB::Options*)
{
    osg::ref_ptr<Pass> pass = new Pass;
    pass->index = root->getIndex();
    pass->name = root->getStringValue("name", "");
    if (pass->name.empty())
        KS_LOG(KS_INPUT, KS_WARN,
               "PassBuilder::build: Pass " << pass->index << " has no name. It won't be addressable by name!");
    pass->type = root->getStringValue("type", "");
    pass->effectScheme = root->getStringValue("effect-scheme", "");

    // The default sets all bits, so a pass without a cull-mask child is not narrowed by its mask.
    const std::string maskText = root->getStringValue("cull-mask", "0xffffffff");
    const std::optional<uint32_t> mask = parseCullMask(maskText);
    if (!mask) {
        KS_LOG(KS_INPUT, KS_ALERT, "PassBuilder::build: Pass " << pass->index << " has a cull-mask '" << maskText
                                                               << "' that is not a 32-bit number. Skipping...");
        return nullptr;
    }

    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    pass->camera = camera;
    camera->setName(pass->name);
    camera->setGraphicsContext(compositor->getGraphicsContext());
    // The camera's matrices are used as they are set, without being multiplied by those of a
    // parent.
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    // Keeps OSG from rescaling the projection when the window is resized; the matrix comes from
    // the pass's own code.
    camera->setProjectionResizePolicy(osg::Camera::FIXED);
    // The element index decides the drawing order, whatever the order of building: pass 2 gets 20
    // and is drawn before pass 3 with 30. A pass that reads a buffer needs a higher index than the
    // one that fills it.
    camera->setRenderOrder(osg::Camera::POST_RENDER, 10 * pass->index);
    // Otherwise the cull would replace near and far with values fitted to the scene and undo what
    // the update callback set.
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setCullingMode(osg::CullSettings::VIEW_FRUSTUM_CULLING | osg::CullSettings::SMALL_FEATURE_CULLING);

    // The mask is kept in the pass as well as on the camera, so the pass's own value is still
    // known if the camera's is changed. The left and right masks are those used in stereo.
    pass->cullMask = *mask;
    camera->setCullMask(*mask);
    camera->setCullMaskLeft(*mask);
    camera->setCullMaskRight(*mask);

    camera->setClearColor(readVec4(root, "clear-color"));
    camera->setClearAccum(readVec4(root, "clear-accum"));
    camera->setClearDepth(root->getFloatValue("clear-depth", 1.0f));
    camera->setClearStencil(root->getIntValue("clear-stencil", 0));
    camera->setClearMask(readClearMask(root));

    addBindings(compositor, pass.get(), root);

    if (!root->getChild("attachment")) {
        camera->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER);
        camera->setDrawBuffer(GL_BACK);
        camera->setReadBuffer(GL_BACK);
        // The camera shares the compositor's viewport object instead of a copy, so a size change
        // made in that object reaches window passes by itself.
        camera->setViewport(compositor->getViewport());
        return pass;
    }
    addAttachments(compositor, pass.get(), root);
    return pass;
}

// Null means that the pass is to be left out, and the reason has been logged by then. Exceptions
// derived from std::exception do not leave this function, so a caller can go on with the next
// element.
osg::ref_ptr<Pass> buildPass(Compositor* compositor, const KSPropertyNode* root, const osgDB::Options* options)
{
    const std::string type = root->getStringValue("type", "");
    if (type.empty()) {
        KS_LOG(KS_INPUT, KS_ALERT, "buildPass: Unspecified pass type");
        return nullptr;
    }
    auto it = getPassBuilderMap().find(type);
    if (it == getPassBuilderMap().end() || !it->second) {
        KS_LOG(KS_INPUT, KS_ALERT, "buildPass: Unknown pass type '" << type << "'");
        return nullptr;
    }
    // One pass whose content cannot be used is left out; the others are still built.
    try {
        return it->second->build(compositor, root, options);
    } catch (const std::exception& e) {
        KS_LOG(KS_INPUT, KS_ALERT, "buildPass: Skipping pass " << root->getIndex() << ": " << e.what());
        return nullptr;
    }
}

// Gives a projection the near and far distances asked for and leaves x and y as they were, so an
// off-centre frustum keeps its shape.
osg::Matrixd clampProjectionMatrix(const osg::Matrixd& projection, double zNear, double zFar)
{
    // For positive distances this widens the range slightly, so that geometry lying exactly on a
    // limit is not clipped by rounding.
    zNear *= 0.999;
    zFar *= 1.001;
    osg::Matrixd m = projection;
    // A fourth column without x, y and z terms means that w does not depend on the point, as in an
    // orthographic projection. Depth is then linear and its two terms can be written directly.
    if (std::fabs(m(0, 3)) < 1e-6 && std::fabs(m(1, 3)) < 1e-6 && std::fabs(m(2, 3)) < 1e-6) {
        m(2, 2) = -2.0 / (zFar - zNear);
        m(3, 2) = -(zFar + zNear) / (zFar - zNear);
        return m;
    }
    // The depth after the divide that the old matrix gives at the new near and far distances; view
    // space looks down the negative z axis, hence the minus signs.
    const double tn = (m(3, 2) - m(2, 2) * zNear) / (m(3, 3) - m(2, 3) * zNear);
    const double tf = (m(3, 2) - m(2, 2) * zFar) / (m(3, 3) - m(2, 3) * zFar);
    const double ratio = std::fabs(2.0 / (tn - tf));
    const double centre = -(tn + tf) / 2.0;
    // Shifts and scales depth so that tn lands on -1 and tf on 1. Take a frustum from 1 to 3 cut
    // to 1 to 2, leaving out the margins: tn is -1 and tf 0.5, so ratio is 1.333 and centre 0.25;
    // -0.75 and 0.75 times 1.333 give -1 and 1.
    m.postMult(osg::Matrixd(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, ratio, 0, 0, 0, centre * ratio, 1));
    return m;
}

osg::ref_ptr<osg::Geometry> createQuadGeometry(float left, float bottom, float width, float height, float scale)
{
    // The full-screen case uses one triangle with legs of length 2. Its long side passes through
    // (1, 1), so it covers the unit square without an inner diagonal edge, and the part outside is
    // clipped. Texture coordinates equal positions, so the visible part runs from 0 to 1.
    if (left == 0.0f && bottom == 0.0f && width == 1.0f && height == 1.0f && scale == 1.0f) {
        osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
        osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
        v->push_back({0, 2, 0});
        v->push_back({0, 0, 0});
        v->push_back({2, 0, 0});
        osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
        t->push_back({0, 2});
        t->push_back({0, 0});
        t->push_back({2, 0});
        osg::ref_ptr<osg::Vec4Array> c = new osg::Vec4Array(1);
        (*c)[0].set(1, 1, 1, 1);
        osg::ref_ptr<osg::Vec3Array> n = new osg::Vec3Array(1);
        (*n)[0].set(0, 0, 1);
        g->setVertexArray(v.get());
        g->setTexCoordArray(0, t.get());
        g->setColorArray(c.get(), osg::Array::BIND_OVERALL);
        g->setNormalArray(n.get(), osg::Array::BIND_OVERALL);
        g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
        return g;
    }
    // The scale is the texture coordinate at the far corner, not a size: 2 runs the coordinates
    // from 0 to 2 across the same rectangle.
    return osg::createTexturedQuadGeometry(osg::Vec3(left, bottom, 0), osg::Vec3(width, 0, 0), osg::Vec3(0, height, 0),
                                           0.0f, 0.0f, scale, scale);
}

// The face must be 0 to 5, in GL's order +X, -X, +Y, -Y, +Z, -Z; it indexes the tables unchecked.
// The up vectors follow the orientation GL gives cube map faces, so changing one would turn or
// mirror that face when it is sampled.
void cubeMapFaceAxes(int face, osg::Vec3d& direction, osg::Vec3d& up)
{
    static const osg::Vec3d directions[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    static const osg::Vec3d ups[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};
    direction = directions[face];
    up = ups[face];
}

SceneCullCallback::SceneCullCallback(ClusteredShading* clusteredShading) : _clusteredShading(clusteredShading) {}

// Defaulted here, where ClusteredShading is a complete type.
SceneCullCallback::~SceneCullCallback() = default;

ClusteredShading* SceneCullCallback::getClusteredShading() const
{
    return _clusteredShading.get();
}

void SceneCullCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    // The traversal has to come first: it is what gathers the lights, and the light list read
    // below would otherwise lack those under this camera.
    traverse(node, nv);
    if (!_clusteredShading)
        return;
    // Only the effect cull visitor has a light list; for another visitor the subgraph is still
    // traversed and the light grid stays as it is.
    auto* visitor = dynamic_cast<EffectCullVisitor*>(nv);
    if (!visitor)
        return;
    const std::vector<osg::ref_ptr<KSLight>> lights = visitor->getLightList();
    _clusteredShading->updateLightGrid(lights);
}

// Sets the pass camera for this frame. A negative face follows the viewer's matrices; a cube map
// face keeps only the viewer's eye point and uses its own direction and projection. A near or far
// override is applied last, to either kind.
void SceneUpdateCallback::updatePass(Pass& pass, const osg::Matrixd& viewMatrix, const osg::Matrixd& projectionMatrix)
{
    osg::Camera* camera = pass.camera.get();
    if (_cubemapFace < 0) {
        camera->setViewMatrix(viewMatrix);
        camera->setProjectionMatrix(projectionMatrix);
    } else {
        // With row vectors, the origin of view space times the inverse view matrix is the eye in
        // world space.
        const osg::Vec4f eye4 = osg::Vec4f(0, 0, 0, 1) * osg::Matrixf(osg::Matrixd::inverse(viewMatrix));
        const osg::Vec3d eye(eye4.x(), eye4.y(), eye4.z());
        osg::Vec3d direction, up;
        cubeMapFaceAxes(_cubemapFace % 6, direction, up);
        // The up argument is a direction: the face's own, wherever the eye is.
        camera->setViewMatrixAsLookAt(eye, eye + direction, up);
        // Sides of 1 at a near distance of 1 give 90 degrees both ways, so six faces meet without
        // gap or overlap.
        camera->setProjectionMatrixAsFrustum(-1.0, 1.0, -1.0, 1.0, 1.0, 10000.0);
    }
    if (_zNear != 0.0f || _zFar != 0.0f) {
        double left, right, bottom, top, zNear, zFar;
        // getFrustum answers for perspective matrices and getOrtho for orthographic ones. They
        // supply the current limits, so that when just one is overridden the other is kept; if
        // neither can read the matrix, it stays unchanged.
        if (camera->getProjectionMatrix().getFrustum(left, right, bottom, top, zNear, zFar) ||
            camera->getProjectionMatrix().getOrtho(left, right, bottom, top, zNear, zFar)) {
            if (_zNear != 0.0f)
                zNear = _zNear;
            if (_zFar != 0.0f)
                zFar = _zFar;
            camera->setProjectionMatrix(clampProjectionMatrix(camera->getProjectionMatrix(), zNear, zFar));
        }
    }
}

osg::ref_ptr<Pass> ScenePassBuilder::build(Compositor* compositor, const KSPropertyNode* root,
                                           const osgDB::Options* options)
{
    osg::ref_ptr<Pass> pass = PassBuilder::build(compositor, root, options);
    if (!pass)
        return nullptr;
    pass->inheritCullMask = true;
    pass->inheritClearColor = root->getBoolValue("inherit-clear-color", false);
    osg::Camera* camera = pass->camera.get();
    camera->setAllowEventFocus(true);

    osg::ref_ptr<ClusteredShading> clustered;
    if (const KSPropertyNode* config = root->getChild("clustered-shading"))
        clustered = new ClusteredShading(camera, config);
    camera->setCullCallback(new SceneCullCallback(clustered.get()));

    const int face = root->getIntValue("cubemap-face", -1);
    // A negative number, the default included, means an ordinary view, so only values above 5 are
    // refused. The check also keeps the remainder in updatePass from turning 6 into face 0.
    if (face > 5) {
        KS_LOG(KS_INPUT, KS_ALERT, "ScenePassBuilder::build: Pass '" << pass->name << "' has cubemap-face " << face
                                                                      << ", not 0 to 5. Skipping...");
        return nullptr;
    }
    // A near or far of 0 means no override, so 0 cannot itself be asked for as a distance.
    pass->updateCallback =
        new SceneUpdateCallback(face, root->getFloatValue("z-near", 0.0f), root->getFloatValue("z-far", 0.0f));

    for (const auto& use : root->getChildren("use-shadow-pass")) {
        const std::string shadowName = use->getStringValue();
        if (shadowName.empty())
            continue;
        // Finds only passes already in the compositor, so a shadow pass has to be added before its
        // users. An unknown name is passed over without a log line, and the scene pass is built
        // without that shadow.
        Pass* shadow = compositor->getPass(shadowName);
        if (!shadow)
            continue;
        // A shadow pass is recognised by its cull callback and not by its type name, since the
        // callback holds the light matrix.
        auto* callback = dynamic_cast<ShadowMapCullCallback*>(shadow->camera->getCullCallback());
        if (!callback) {
            KS_LOG(KS_INPUT, KS_WARN,
                   "ScenePassBuilder::build: Pass '" << shadowName << "' is not a shadow pass; its light matrix is not used");
            continue;
        }
        // The uniform object itself is shared, so a new matrix set by the shadow pass is seen here
        // without copying. The callback also gets this state set as a receiver, which must
        // therefore be the camera's own.
        camera->getOrCreateStateSet()->addUniform(callback->getLightMatrixUniform());
        callback->addReceiver(camera->getOrCreateStateSet());
    }
    addFrameUniforms(camera->getOrCreateStateSet(), {compositor->getUniform(Compositor::FCOEF)});
    return pass;
}

osg::ref_ptr<Pass> QuadPassBuilder::build(Compositor* compositor, const KSPropertyNode* root,
                                          const osgDB::Options* options)
{
    osg::ref_ptr<Pass> pass = PassBuilder::build(compositor, root, options);
    if (!pass)
        return nullptr;
    pass->useMastersSceneData = false;
    osg::Camera* camera = pass->camera.get();
    camera->setAllowEventFocus(false);
    // The pass gets no update callback here, so these matrices stay fixed. The projection maps 0
    // to 1 onto the viewport, which makes the geometry values fractions of it.
    camera->setViewMatrix(osg::Matrixd::identity());
    camera->setProjectionMatrixAsOrtho2D(0.0, 1.0, 0.0, 1.0);

    float left = 0.0f, bottom = 0.0f, width = 1.0f, height = 1.0f, scale = 1.0f;
    if (const KSPropertyNode* geometry = root->getChild("geometry")) {
        left = geometry->getFloatValue("left", 0.0f);
        bottom = geometry->getFloatValue("bottom", 0.0f);
        width = geometry->getFloatValue("width", 1.0f);
        height = geometry->getFloatValue("height", 1.0f);
        scale = geometry->getFloatValue("scale", 1.0f);
    }

    osg::ref_ptr<EffectGeode> quad = new EffectGeode;
    camera->addChild(quad.get());
    // The quad is placed by the fixed projection and is meant to be drawn each time, so it is kept
    // out of the culling tests.
    quad->setCullingActive(false);
    const std::string effectName = root->getStringValue("effect", "");
    if (!effectName.empty()) {
        // When no effect comes back the quad stays in the pass, drawn with the state set below and
        // the camera's bindings.
        osg::ref_ptr<Effect> effect = makeEffect(effectName, true, options);
        if (effect)
            quad->setEffect(effect.get());
    }
    quad->addDrawable(createQuadGeometry(left, bottom, width, height, scale).get());

    osg::StateSet* ss = quad->getOrCreateStateSet();
    // PROTECTED holds this against an OVERRIDE from above: a wireframe mode set for the whole view
    // would otherwise draw the quad as lines.
    ss->setAttributeAndModes(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::FILL),
                             osg::StateAttribute::ON | osg::StateAttribute::PROTECTED);
    ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    // With the test off, GL neither compares nor writes depth, so earlier depth values do not hide
    // the quad.
    ss->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);

    std::vector<osg::Uniform*> uniforms;
    // Quads get the whole table, while scene passes take only FCOEF: with its own fixed matrices a
    // quad can learn the viewer's camera only through these uniforms.
    for (size_t i = 0; i < Compositor::TOTAL_UNIFORMS; ++i)
        uniforms.push_back(compositor->getUniform(i));
    addFrameUniforms(camera->getOrCreateStateSet(), uniforms);
    return pass;
}

namespace {
// The names are the values of a pass element's type child, compared exactly by buildPass.
const PassBuilderRegistration<ScenePassBuilder> theScenePass("scene");
const PassBuilderRegistration<QuadPassBuilder> theQuadPass("quad");
} // namespace

} // namespace keelson::compositor

// Named by the library's link options so the pass types register in every program.
extern "C" void ks_link_compositor_passes() {}
