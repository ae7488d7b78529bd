/*
 * Turns the camera-group property tree into camera entries, each pairing a window with a
 * compositor, then drives them per frame and answers mouse picks. buildCameraGroup converts the
 * older property layout, and buildGroup walks the children in order, filling _cameras; that order
 * matters, because a relative camera reads its parent's entry both when built and on each update.
 * update derives a view and projection per entry, mostly from the master camera, and stores them
 * untiled, which is what picking later inverts. Picking keeps its tools per thread, while the
 * default group is one shared reference for the process.
 */
#include "src/Viewer/camera_group.hpp"

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/pick_visitor.hpp"

#include "src/Main/globals.hpp"
#include "keelson/props/props_io.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/Depth>
#include <osgUtil/IntersectionVisitor>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace aerovane {

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Built on first call, so it is ready for callers that run during static initialization. The
// reference held here keeps the default group alive until setDefault replaces it.
osg::ref_ptr<CameraGroup>& defaultGroup()
{
    static osg::ref_ptr<CameraGroup> group;
    return group;
}

KSPropertyNode* root() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

/// The segment and visitor of a pick, kept from one pick to the next on each thread: a pick
/// traverses the whole scene for one segment, and a visitor made afresh each time grew its
/// matrix stacks and node path from nothing again, allocation by allocation.
struct PickTools {
    using Visitor = PickVisitor;
    osg::ref_ptr<osgUtil::LineSegmentIntersector> picker =
        new osgUtil::LineSegmentIntersector(osgUtil::Intersector::MODEL, osg::Vec3d(), osg::Vec3d());
    osg::ref_ptr<Visitor> visitor = new Visitor;
    bool busy = false;

    /// The last camera's matrices and their inverses: picks come in runs under one camera
    /// in one frame, and each would invert the same two matrices again.
    struct Inverses {
        // The exact inputs the two inverses were made from; they are the cache key. valid stays
        // false until the first pick, so the zeroed viewport is never taken for a match.
        osg::Matrixd projection, view;
        double viewport[4] = {0, 0, 0, 0};
        osg::Matrixd inverseWindowProjection, inverseView;
        bool valid = false;
    } last;

    // The reference points into this cache and holds until the next call with another camera, so
    // callers finish with it before that.
    const Inverses& inverses(const CameraInfo& entry, const osg::Viewport& vp)
    {
        const double viewport[4] = {vp.x(), vp.y(), vp.width(), vp.height()};
        // Compared bit for bit: the same bits give the same inverses, and a value that
        // compares equal to anything (not a number) never passes for the one before.
        const auto same = [](const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; };
        if (!last.valid || !same(last.projection.ptr(), entry.projMatrix.ptr(), sizeof(double) * 16)
            || !same(last.view.ptr(), entry.viewMatrix.ptr(), sizeof(double) * 16)
            || !same(last.viewport, viewport, sizeof viewport)) {
            last.projection = entry.projMatrix;
            last.view = entry.viewMatrix;
            std::copy(viewport, viewport + 4, last.viewport);
            // OSG multiplies row vectors from the left: view space times projection times window
            // matrix gives window coordinates, so this inverse leads from the window back to view
            // space. The view is undone by a second matrix, after the division by w.
            last.inverseWindowProjection = osg::Matrixd::inverse(entry.projMatrix * vp.computeWindowMatrix());
            last.inverseView = osg::Matrixd::inverse(entry.viewMatrix);
            last.valid = true;
        }
        return last;
    }
};

PickTools& pickTools()
{
    thread_local PickTools tools;
    return tools;
}

const CameraInfo* guiEntry(const CameraGroup& group)
{
    for (const auto& c : group.cameras())
        if (c->flags & CameraGroup::GUI_CAMERA)
            return c.get();
    return nullptr;
}

} // namespace

// ---- listener ---------------------------------------------------------------------------

CameraGroupListener::CameraGroupListener(CameraGroup* group, KSPropertyNode* groupNode)
    : _group(group), _groupNode(groupNode)
{
    const struct {
        const char* name;
        double value;
    } defaults[] = {{"znear", double(0.1f)}, {"zfar", 120000.0}, {"near-field", 100.0}};
    for (const auto& d : defaults) {
        // A value already in the tree wins over the default. A missing one is written before the
        // listener is attached, so the write itself does not reach valueChanged.
        KSPropertyNode* child = _groupNode->getChild(d.name, 0, false);
        if (!child) {
            child = _groupNode->getChild(d.name, 0, true);
            child->setDoubleValue(d.value);
        }
        child->addChangeListener(this, true);
    }
}

CameraGroupListener::~CameraGroupListener()
{
    for (const char* name : {"znear", "zfar", "near-field"})
        if (KSPropertyNode* child = _groupNode->getChild(name, 0, false))
            child->removeChangeListener(this);
}

void CameraGroupListener::valueChanged(KSPropertyNode* node)
{
    const std::string name = node->getName();
    const float value = node->getFloatValue();
    if (name == "znear")
        _group->setZNear(value);
    else if (name == "zfar")
        _group->setZFar(value);
    else if (name == "near-field")
        _group->setNearField(value);
}

// ---- building ---------------------------------------------------------------------------

CameraGroup::CameraGroup(osgViewer::Viewer* viewer) : _viewer(viewer) {}

// The entries' pipelines take their cameras out of the viewer as they go.
CameraGroup::~CameraGroup() { _listener.reset(); }

void GUIUpdateCallback::updatePass(keelson::compositor::Pass& pass, const osg::Matrixd& viewMatrix,
                                   const osg::Matrixd& projectionMatrix)
{
    pass.camera->setViewMatrix(viewMatrix);
    pass.camera->setProjectionMatrix(projectionMatrix);
}

CameraGroup* CameraGroup::getDefault() { return defaultGroup().get(); }
void CameraGroup::setDefault(CameraGroup* group) { defaultGroup() = group; }

void CameraGroup::buildCameraGroup(osgViewer::Viewer* viewer)
{
    KSPropertyNode* rendering = root()->getNode("/sim/rendering", true);
    KSPropertyNode* groupNode = rendering->getNode("camera-group", true);
    if (groupNode->getChildren("camera").empty()) {
        // The older form: windows and cameras directly under /sim/rendering.
        for (const char* kind : {"window", "camera"})
            for (const auto& child : rendering->getChildren(kind))
                copyProperties(child.get(), groupNode->getChild(kind, child->getIndex(), true));
        // The master is the first camera without shear. If each one is sheared, a camera is
        // appended at the index equal to their count, so cameras 0 and 1 are joined by camera 2.
        KSPropertyNode* master = nullptr;
        for (const auto& camera : groupNode->getChildren("camera"))
            if (camera->getDoubleValue("shear-x", 0) == 0 && camera->getDoubleValue("shear-y", 0) == 0) {
                master = camera.get();
                break;
            }
        if (!master) {
            master = groupNode->getChild("camera", int(groupNode->getChildren("camera").size()), true);
            master->setStringValue("window/name", WindowBuilder::getDefaultWindowName());
        }
        if (const KSPropertyNode* name = master->getNode("window/name"))
            groupNode->setStringValue("gui/window/name", name->getStringValue());
    }
    setDefault(buildGroup(viewer, groupNode).get());
}

osg::ref_ptr<CameraGroup> CameraGroup::buildGroup(osgViewer::Viewer* viewer, KSPropertyNode* groupNode)
{
    osg::ref_ptr<CameraGroup> group = new CameraGroup(viewer);
    group->_listener = std::make_unique<CameraGroupListener>(group.get(), groupNode);
    // Children are built in tree order, and a relative camera finds its parent only among those
    // built before it. A camera that returns null is left out; the rest still go in.
    for (int i = 0; i < groupNode->nChildren(); ++i) {
        KSPropertyNode* child = groupNode->getChild(i);
        const std::string name = child->getName();
        if (name == "camera")
            group->buildCamera(child);
        else if (name == "window")
            WindowBuilder::getWindowBuilder()->buildWindow(child);
        else if (name == "gui")
            group->buildGUICamera(child);
    }
    // A GUI camera alone does not count. The fallback node has just a window name, so it gets zero
    // view offset and shear and follows the master camera unchanged.
    bool scene = false;
    for (const auto& c : group->_cameras)
        scene = scene || !(c->flags & GUI_CAMERA);
    if (!scene) {
        KS_LOG(KS_VIEW, KS_ALERT, "CameraGroup: no camera could be built from the configuration: using the default window");
        KSPropertyNode_ptr fallback(new KSPropertyNode);
        fallback->setStringValue("window/name", WindowBuilder::getDefaultWindowName());
        group->buildCamera(fallback.get());
    }
    return group;
}

void CameraGroup::addEntry(CameraInfo* info, keelson::compositor::Compositor* compositor)
{
    info->compositor = compositor;
    // The first pass's camera stands for the whole entry; it is null for a compositor without
    // passes. For the GUI this is the camera that holds its layers.
    keelson::compositor::Pass* first = compositor->getPass(size_t(0));
    info->camera = first ? first->camera.get() : nullptr;
    _cameras.push_back(info);
}

// Returns null when the window or the named parent camera is missing, but throws when the
// compositor cannot be built. _cameras owns the entry, so the returned pointer lives as long as it
// stays in the group.
CameraInfo* CameraGroup::buildCamera(KSPropertyNode* cameraNode)
{
    WindowBuilder* builder = WindowBuilder::getWindowBuilder();
    KSPropertyNode* windowNode = cameraNode->getNode("window");
    GraphicsWindow* window = builder ? builder->buildWindow(windowNode ? windowNode : cameraNode) : nullptr;
    if (!window) {
        KS_LOG(KS_VIEW, KS_ALERT,
               "CameraGroup::buildCamera: no window for camera '" << cameraNode->getStringValue("name", "")
                                                                  << "': camera skipped");
        return nullptr;
    }

    osg::Matrixd viewOffset;
    unsigned flags = PICKABLE;
    if (const KSPropertyNode* view = cameraNode->getNode("view")) {
        const double heading = view->getDoubleValue("heading-deg", 0) * kDegToRad;
        const double pitch = view->getDoubleValue("pitch-deg", 0) * kDegToRad;
        const double roll = view->getDoubleValue("roll-deg", 0) * kDegToRad;
        const osg::Vec3d position(view->getDoubleValue("x", 0), view->getDoubleValue("y", 0),
                                  view->getDoubleValue("z", 0));
        // A view matrix is the inverse of the camera's placement, hence the negated values: move
        // the position to the origin first, then undo heading, pitch and roll in that order.
        viewOffset = osg::Matrixd::translate(-position)
                     * osg::Matrixd::rotate(-heading, osg::Vec3d(0, 1, 0), -pitch, osg::Vec3d(1, 0, 0), -roll,
                                            osg::Vec3d(0, 0, 1));
        if (view->getBoolValue("absolute", false))
            flags |= ABSOLUTE_VIEW;
    } else {
        // Here the angle is not negated, so the sign runs the other way: 90 turns +x to -z,
        // straight ahead, and the camera looks right, while 90 in a view node looks left.
        viewOffset = osg::Matrixd::rotate(cameraNode->getDoubleValue("heading-deg", 0) * kDegToRad, osg::Vec3d(0, 1, 0));
    }

    KSPropertyNode* viewportNode = cameraNode->getNode("viewport", true);
    // Bezels are divided by these sizes, so both must be in the same unit; without
    // physical-dimensions the sizes are the viewport's, or 1024 by 768.
    double physicalWidth = viewportNode->getDoubleValue("width", 1024);
    double physicalHeight = viewportNode->getDoubleValue("height", 768);
    double bezelTop = 0, bezelBottom = 0, bezelLeft = 0, bezelRight = 0;
    if (const KSPropertyNode* physical = cameraNode->getNode("physical-dimensions")) {
        physicalWidth = physical->getDoubleValue("width", physicalWidth);
        physicalHeight = physical->getDoubleValue("height", physicalHeight);
        if (const KSPropertyNode* bezel = physical->getNode("bezel")) {
            bezelTop = bezel->getDoubleValue("top", 0);
            bezelBottom = bezel->getDoubleValue("bottom", 0);
            bezelLeft = bezel->getDoubleValue("left", 0);
            bezelRight = bezel->getDoubleValue("right", 0);
        }
    }

    osg::Matrixd projOffset;
    const CameraInfo* parent = nullptr;
    osg::Vec2d parentRef[2], thisRef[2];
    const KSPropertyNode* node = nullptr;
    // The first kind found decides the projection, so a perspective node hides an ortho one in the
    // same camera. Without a kind, the camera follows the master's projection.
    if ((node = cameraNode->getNode("perspective"))) {
        const double fovy = node->getDoubleValue("fovy-deg", 55);
        const double aspect = node->getDoubleValue("aspect-ratio", 1);
        const double zNear = node->getDoubleValue("near", 0);
        const double zFar = node->getDoubleValue("far", zNear + 20000);
        const double offsetX = node->getDoubleValue("offset-x", 0);
        const double offsetY = node->getDoubleValue("offset-y", 0);
        const double t = std::tan(fovy * 0.5 * kDegToRad);
        // t times near is half the height of the near plane. With fovy-deg 90, aspect-ratio 2,
        // near 1 and offset-x 0.5, t is 1 and the plane runs from -1.5 to 2.5 across and -1 to 1
        // up.
        projOffset.makeFrustum(offsetX - t * aspect * zNear, offsetX + t * aspect * zNear, offsetY - t * zNear,
                               offsetY + t * zNear, zNear, zFar);
        flags |= ABSOLUTE_PROJECTION;
        if (node->getBoolValue("fixed-near-far", true))
            flags |= FIXED_NEAR_FAR;
    } else if ((node = cameraNode->getNode("frustum")) || (node = cameraNode->getNode("ortho"))) {
        const double top = node->getDoubleValue("top", 0), bottom = node->getDoubleValue("bottom", 0);
        const double left = node->getDoubleValue("left", 0), right = node->getDoubleValue("right", 0);
        const double zNear = node->getDoubleValue("near", 0);
        const double zFar = node->getDoubleValue("far", zNear + 20000);
        if (node->getName() == std::string("frustum")) {
            projOffset.makeFrustum(left, right, bottom, top, zNear, zFar);
            flags |= ABSOLUTE_PROJECTION;
        } else {
            projOffset.makeOrtho(left, right, bottom, top, zNear, zFar);
            flags |= ABSOLUTE_PROJECTION | ORTHOGRAPHIC;
        }
        if (node->getBoolValue("fixed-near-far", true))
            flags |= FIXED_NEAR_FAR;
    } else if ((node = cameraNode->getNode("master-perspective"))) {
        // The near plane is put at the screen itself, so its edges are the physical half sizes.
        // Width 1024 gives a default distance of 409.6 and half width 512, a horizontal angle of 2
        // * atan(1.25), about 103 degrees before zoom.
        const double d = node->getDoubleValue("eye-distance", 0.4 * physicalWidth);
        const double xOffset = node->getDoubleValue("x-offset", 0);
        const double yOffset = node->getDoubleValue("y-offset", 0);
        projOffset.makeFrustum(-0.5 * physicalWidth - xOffset, 0.5 * physicalWidth - xOffset,
                               -0.5 * physicalHeight - yOffset, 0.5 * physicalHeight - yOffset, d, d * 1000);
        flags |= ABSOLUTE_PROJECTION | MASTER_ZOOM;
    } else if ((node = cameraNode->getNode("right-of-perspective")) || (node = cameraNode->getNode("left-of-perspective"))
               || (node = cameraNode->getNode("above-perspective")) || (node = cameraNode->getNode("below-perspective"))
               || (node = cameraNode->getNode("reference-points-perspective"))) {
        const std::string parentName = node->getStringValue("parent-camera", "");
        // No break, so among cameras of the same name the last one built is the parent.
        for (const auto& c : _cameras)
            if (c->name == parentName)
                parent = c.get();
        if (!parent) {
            KS_LOG(KS_VIEW, KS_ALERT, "CameraGroup::buildCamera: failed to find parent camera for relative camera!");
            return nullptr;
        }
        const CameraInfo& P = *parent;
        const std::string kind = node->getName();
        if (kind == "right-of-perspective") {
            // References are in normalized coordinates, where the image edge is 1 and half the
            // width is one unit. A parent 500 wide with a 25 wide right bezel gives px 1.1; the
            // same bezel on this camera's left gives tx -1.1. Both name the line where the two
            // frames touch.
            const double px = 1 + 2 * P.bezelWidthRight / P.physicalWidth;
            const double tx = -(1 + 2 * bezelLeft / physicalWidth);
            parentRef[0] = {px, -1}, parentRef[1] = {px, 1};
            thisRef[0] = {tx, -1}, thisRef[1] = {tx, 1};
        } else if (kind == "left-of-perspective") {
            const double px = -(1 + 2 * P.bezelWidthLeft / P.physicalWidth);
            const double tx = 1 + 2 * bezelRight / physicalWidth;
            parentRef[0] = {px, -1}, parentRef[1] = {px, 1};
            thisRef[0] = {tx, -1}, thisRef[1] = {tx, 1};
        } else if (kind == "above-perspective") {
            const double py = 1 + 2 * P.bezelHeightTop / P.physicalHeight;
            const double ty = -(1 + 2 * bezelBottom / physicalHeight);
            parentRef[0] = {-1, py}, parentRef[1] = {1, py};
            thisRef[0] = {-1, ty}, thisRef[1] = {1, ty};
        } else if (kind == "below-perspective") {
            const double py = -(1 + 2 * P.bezelHeightBottom / P.physicalHeight);
            const double ty = 1 + 2 * bezelTop / physicalHeight;
            parentRef[0] = {-1, py}, parentRef[1] = {1, py};
            thisRef[0] = {-1, ty}, thisRef[1] = {1, ty};
        } else {
            KSPropertyNode* mutableNode = cameraNode->getNode(kind, true);
            // Points are measured from the image centre in physical units: x 250 on a width of 500
            // becomes 1. A missing point is created and reads as 0, 0.
            for (int i = 0; i < 2; ++i) {
                KSPropertyNode* pp = mutableNode->getNode("parent/point", i, true);
                KSPropertyNode* tp = mutableNode->getNode("this/point", i, true);
                parentRef[i] = {2 * pp->getDoubleValue("x", 0) / P.physicalWidth,
                                2 * pp->getDoubleValue("y", 0) / P.physicalHeight};
                thisRef[i] = {2 * tp->getDoubleValue("x", 0) / physicalWidth,
                              2 * tp->getDoubleValue("y", 0) / physicalHeight};
            }
        }
        // A starting shape only; relativeProjection scales and shifts it on each update to fit the
        // reference points.
        projOffset.makePerspective(45, physicalWidth / physicalHeight, 1, 20000);
        flags |= ABSOLUTE_PROJECTION | MASTER_ZOOM;
    } else {
        // Applied after the master projection, this shifts the finished image in normalized
        // coordinates, where a window is 2 wide. A shear-x of 2 therefore shows the slice one
        // whole window to the right.
        projOffset = osg::Matrixd::translate(-cameraNode->getDoubleValue("shear-x", 0),
                                             -cameraNode->getDoubleValue("shear-y", 0), 0);
    }

    osg::ref_ptr<CameraInfo> info = new CameraInfo(flags, cameraNode->getStringValue("name", ""));
    info->physicalWidth = physicalWidth;
    info->physicalHeight = physicalHeight;
    info->bezelHeightTop = bezelTop;
    info->bezelHeightBottom = bezelBottom;
    info->bezelWidthLeft = bezelLeft;
    info->bezelWidthRight = bezelRight;
    info->relativeCameraParent = parent;
    for (int i = 0; i < 2; ++i) {
        info->parentReference[i] = parentRef[i];
        info->thisReference[i] = thisRef[i];
    }
    info->viewOffset = viewOffset;
    info->projOffset = projOffset;
    info->window = window;

    const osg::GraphicsContext::Traits* traits = window->gc->getTraits();
    osg::ref_ptr<osg::Viewport> viewport =
        new osg::Viewport(viewportNode->getIntValue("x", 0), viewportNode->getIntValue("y", 0),
                          viewportNode->getIntValue("width", traits->width),
                          viewportNode->getIntValue("height", traits->height));
    KSPropertyNode* props = root();
    const std::string path = cameraNode->getStringValue(
        "compositor", props ? props->getStringValue("/sim/rendering/default-compositor", "Compositor/default")
                            : "Compositor/default");
    osg::ref_ptr<keelson::KSReaderWriterOptions> options =
        keelson::KSReaderWriterOptions::fromPath(theGlobalState ? theGlobalState->getDataRoot() : KSPath());
    options->setPropertyRoot(props);
    osg::ref_ptr<keelson::compositor::Compositor> compositor =
        keelson::compositor::Compositor::build(_viewer.get(), window->gc.get(), viewport.get(), path, options.get());
    if (!compositor)
        throw ks_exception("Failed to create Compositor in path '" + path + "'");
    // A camera with this node does not follow the master view: update then uses viewOffset alone.
    if (cameraNode->getNode("panoramic-spherical"))
        info->flags |= ABSOLUTE_VIEW;
    addEntry(info.get(), compositor.get());
    return info.get();
}

CameraInfo* CameraGroup::buildGUICamera(KSPropertyNode* guiNode, GraphicsWindow* window)
{
    if (!window && guiNode) {
        KSPropertyNode* windowNode = guiNode->getNode("window");
        if (windowNode && WindowBuilder::getWindowBuilder())
            window = WindowBuilder::getWindowBuilder()->buildWindow(windowNode);
    }
    if (!window) {
        KS_LOG(KS_VIEW, KS_WARN, "CameraGroup::buildGUICamera: failed to build a window");
        return nullptr;
    }
    const osg::GraphicsContext::Traits* traits = window->gc->getTraits();
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    camera->setName("GUICamera");
    camera->setAllowEventFocus(false);
    camera->setGraphicsContext(window->gc.get());
    camera->setViewport(0, 0, traits->width, traits->height);
    // Nothing is cleared, so the GUI is drawn over the scene already in the buffer.
    camera->setClearMask(0);
    // The near/far, culling and clear settings made here are taken out of inheritance, or the
    // master camera's values would overwrite them.
    camera->setInheritanceMask(osg::CullSettings::ALL_VARIABLES & ~(osg::CullSettings::COMPUTE_NEAR_FAR_MODE
                                                                    | osg::CullSettings::CULLING_MODE
                                                                    | osg::CullSettings::CLEAR_MASK));
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setCullingMode(osg::CullSettings::NO_CULLING);
    camera->setProjectionResizePolicy(osg::Camera::FIXED);
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    // Draws in traversal order, so later layers cover earlier ones, and overrides the render bins
    // that layers ask for.
    camera->getOrCreateStateSet()->setRenderBinDetails(0, "PreOrderBin", osg::StateSet::OVERRIDE_RENDERBIN_DETAILS);
    camera->setRenderOrder(osg::Camera::POST_RENDER, 10000);
    camera->setStats(nullptr);
    const GLenum buffer = traits->doubleBuffer ? GL_BACK : GL_FRONT;
    camera->setDrawBuffer(buffer);
    camera->setReadBuffer(buffer);

    osg::ref_ptr<keelson::compositor::Pass> pass = new keelson::compositor::Pass;
    pass->name = "gui";
    pass->camera = camera;
    pass->useMastersSceneData = false;
    pass->updateCallback = new GUIUpdateCallback;
    osg::ref_ptr<keelson::compositor::Compositor> compositor =
        new keelson::compositor::Compositor(_viewer.get(), window->gc.get(), camera->getViewport());
    // Must come before addEntry, which takes the entry's camera from pass 0.
    compositor->addPass(pass.get());

    osg::ref_ptr<CameraInfo> info = new CameraInfo(GUI_CAMERA | PICKABLE, "GUI camera");
    info->window = window;
    addEntry(info.get(), compositor.get());
    return info.get();
}

// ---- per frame --------------------------------------------------------------------------

osg::Matrixd CameraGroup::relativeProjection(const osg::Matrixd& projOffset, const osg::Matrixd& view,
                                             const CameraInfo& entry, const osg::Matrixd& parentView,
                                             const osg::Matrixd& parentProj)
{
    const osg::Matrixd m = osg::Matrixd::inverse(parentProj * parentView) * view * projOffset;
    const auto transform = [](const osg::Vec2d& p, const osg::Matrixd& mat) {
        const osg::Vec3f v = osg::Vec3f(float(p.x()), float(p.y()), 0.0f) * mat;
        return osg::Vec2d(v.x(), v.y());
    };
    const osg::Vec2d a = transform(entry.parentReference[0], m);
    const osg::Vec2d b = transform(entry.parentReference[1], m);
    // The scale makes the parent's two points, once transformed, as far apart as this camera's
    // own: 2 wanted and 0.5 found gives 4. The shift below then puts the first point on its
    // reference; the second is matched by distance alone.
    const double scale = (entry.thisReference[0] - entry.thisReference[1]).length() / (a - b).length();
    const osg::Vec2d c = transform(entry.parentReference[0], m * osg::Matrixd::scale(scale, scale, 1));
    return projOffset * osg::Matrixd::scale(scale, scale, 1)
           * osg::Matrixd::translate(entry.thisReference[0].x() - c.x(), entry.thisReference[0].y() - c.y(), 0);
}

void CameraGroup::update(const osg::Vec3d& position, const osg::Quat& orientation)
{
    if (!_viewer)
        return;
    const osg::Matrixd masterView = osg::Matrixd::translate(-position) * osg::Matrixd::rotate(orientation.inverse());
    osg::Camera* master = _viewer->getCamera();
    master->setViewMatrix(masterView);
    master->dirtyBound();
    const osg::Matrixd masterProj = master->getProjectionMatrix();

    const KSPropertyNode* r = root();
    const double fov = r ? r->getDoubleValue("/sim/current-view/field-of-view", 55) : 55;
    // 1 at the reference field of view of 55 degrees (half of it is 0.47997 radians) and larger
    // when narrower: 27.5 degrees gives about 2.13. The floor of 1 degree keeps the divisor above
    // zero.
    const double zoom = std::tan(0.4799655405804515) / std::tan(std::max(1.0, fov) * 0.5 * double(0.01745329238474369f));

    // Build order puts a parent ahead of the cameras relative to it, so their projections use the
    // parent's matrices of this frame.
    for (const auto& entry : _cameras) {
        osg::Matrixd view, proj;
        if (entry->flags & GUI_CAMERA) {
            const osg::GraphicsContext::Traits* t = entry->window->gc->getTraits();
            // One unit per window pixel from the lower left corner, under the identity view that a
            // new matrix starts with.
            proj = osg::Matrixd::ortho2D(0, t->width, 0, t->height);
        } else {
            view = (entry->flags & ABSOLUTE_VIEW) ? entry->viewOffset : masterView * entry->viewOffset;
            if (!(entry->flags & ABSOLUTE_PROJECTION))
                proj = masterProj * entry->projOffset;
            else if (!(entry->flags & MASTER_ZOOM))
                proj = entry->projOffset;
            else if (!entry->relativeCameraParent)
                proj = entry->projOffset * osg::Matrixd::scale(zoom, zoom, 1);
            else
                proj = relativeProjection(entry->projOffset, view, *entry, entry->relativeCameraParent->viewMatrix,
                                          entry->relativeCameraParent->projMatrix);
        }
        entry->viewMatrix = view;
        entry->projMatrix = proj;
        entry->compositor->update(view, proj * _tileProjection);
    }
}

void CameraGroup::setTileProjection(const osg::Matrixd& tile)
{
    // Kept for later updates and applied at once to the matrices of the last update, without
    // moving the cameras.
    _tileProjection = tile;
    // Picks keep the window's own projection (projMatrix); only what is drawn is tiled.
    for (const auto& entry : _cameras)
        entry->compositor->update(entry->viewMatrix, entry->projMatrix * _tileProjection);
}

void CameraGroup::setCameraParameters(float vfov, float aspectRatio)
{
    if (vfov == 0 || aspectRatio == 0 || !_viewer)
        return;
    // aspectRatio is height over width, as from getMasterAspectRatio, while OSG wants width over
    // height: 0.75 becomes 1.333. The far plane is the larger of the two limits.
    _viewer->getCamera()->setProjectionMatrixAsPerspective(vfov, 1.0f / aspectRatio, _zNear, std::max(_zFar, _sceneFar));
}

double CameraGroup::getMasterAspectRatio() const
{
    // Zero, here and for a window without width, is a value that setCameraParameters ignores.
    if (_cameras.empty())
        return 0;
    const osg::GraphicsContext::Traits* t = _cameras.front()->window->gc->getTraits();
    return t && t->width ? double(t->height) / double(t->width) : 0;
}

void CameraGroup::resized()
{
    for (const auto& entry : _cameras)
        entry->compositor->resized();
}

// False leaves the caller's set alone; true replaces it with this camera's hits. Coordinates are
// window pixels with y upward.
bool CameraGroup::computeIntersections(const CameraInfo& entry, double x, double y,
                                       osgUtil::LineSegmentIntersector::Intersections& intersections) const
{
    if (!(entry.flags & PICKABLE) || !_viewer)
        return false;
    const osg::Viewport* vp = entry.compositor->getViewport();
    // Pixel centres sit on whole numbers, so a viewport of width 1024 at 0 accepts -0.5 to 1023.5.
    if (!vp || x < vp->x() - 0.5 || x > vp->x() + vp->width() - 0.5 || y < vp->y() - 0.5
        || y > vp->y() + vp->height() - 0.5)
        return false;
    // The GUI's layers hang under its own camera, in the window coordinates the segment is
    // already in; the scene hangs under the master camera. A camera with nothing under it
    // has nothing to hit (the GUI's before it shows a layer).
    const bool gui = (entry.flags & GUI_CAMERA) && entry.camera;
    osg::Camera* top = gui ? entry.camera.get() : _viewer->getCamera();
    if (!top || top->getNumChildren() == 0)
        return false;
    // A pick made while another runs on this thread (from a callback of the traversal) gets
    // tools of its own.
    PickTools& kept = pickTools();
    std::optional<PickTools> own;
    PickTools& tools = kept.busy ? own.emplace() : kept;
    const PickTools::Inverses& inverses = tools.inverses(entry, *vp);
    // Window depth 0 is the near plane and 1 the far plane, so the segment spans the whole view
    // depth under the pixel. The division by w is needed for perspective projections.
    osg::Vec4d start = osg::Vec4d(x, y, 0, 1) * inverses.inverseWindowProjection;
    osg::Vec4d end = osg::Vec4d(x, y, 1, 1) * inverses.inverseWindowProjection;
    start /= start.w();
    end /= end.w();
    const osg::Vec3d s = osg::Vec3d(start.x(), start.y(), start.z()) * inverses.inverseView;
    const osg::Vec3d e = osg::Vec3d(end.x(), end.y(), end.z()) * inverses.inverseView;
    // Clears the flag however the function is left, an exception from the traversal included;
    // otherwise each later pick on this thread would build its own tools.
    struct Busy {
        bool& flag;
        ~Busy() { flag = false; }
    } busy{tools.busy};
    tools.busy = true;
    osgUtil::LineSegmentIntersector& picker = *tools.picker;
    picker.reset();
    picker.setStart(s);
    picker.setEnd(e);
    PickTools::Visitor& visitor = *tools.visitor;
    visitor.clearStacks();
    visitor.setIntersector(&picker);
    // Nodes whose mask has no bit in common with 0x40 are skipped along with their children.
    visitor.setTraversalMask(0x40);
    // The GUI's children are traversed directly, so the camera's own matrices and node mask play
    // no part and the segment stays in window coordinates. The scene goes through accept, from the
    // master camera down.
    if (gui)
        top->osg::Group::traverse(visitor);
    else
        top->accept(visitor);
    // Clones made below transforms report into this one.
    if (!picker.containsIntersections())
        return false;
    intersections.swap(picker.getIntersections());
    // What the caller held before is dropped here, not kept (with its drawables) until the
    // next pick.
    picker.getIntersections().clear();
    return true;
}

bool CameraGroup::pick(double x, double y, osgUtil::LineSegmentIntersector::Intersections& intersections) const
{
    const CameraInfo* gui = guiEntry(*this);
    // The GUI is drawn over the scene, so it is asked first. After it, the first camera with a hit
    // wins, in build order, even if a later one has a nearer hit.
    if (gui && computeIntersections(*gui, x, y, intersections))
        return true;
    for (const auto& entry : _cameras)
        if (entry.get() != gui && computeIntersections(*entry, x, y, intersections))
            return true;
    // A miss leaves the caller's old hits in place, so they are dropped here.
    intersections.clear();
    return false;
}

// x and y count from the top left corner of the GUI viewport, y downward.
void CameraGroup::warpGUIPointer(int x, int y)
{
    osg::Camera* camera = getGUICamera(this);
    if (!camera)
        return;
    auto* gw = dynamic_cast<osgViewer::GraphicsWindow*>(camera->getGraphicsContext());
    if (!gw || !_viewer)
        return;
    // Told before the pointer moves, so the handler knows of the warp before its motion event can
    // arrive.
    if (AVEventHandler* handler = avOSEventHandler())
        handler->setMouseWarped();
    const osg::Viewport* vp = camera->getViewport();
    const double wx = x + vp->x();
    // Turned to y upward: 100 in a viewport 768 high at 0 becomes 668. A window whose events count
    // downward gets it turned back below, 768 - 668 = 100.
    double wy = vp->y() + vp->height() - y;
    const double unflippedY = wy;
    const osgGA::GUIEventAdapter* state = gw->getEventQueue()->getCurrentEventState();
    if (state->getMouseYOrientation() == osgGA::GUIEventAdapter::Y_INCREASING_DOWNWARDS)
        wy = gw->getTraits()->height - wy;
    gw->getEventQueue()->mouseWarped(float(wx), float(wy));
    gw->requestWarpPointer(float(wx), float(wy));
    const osgGA::GUIEventAdapter* viewerState = _viewer->getEventQueue()->getCurrentEventState();
    // The viewer's queue has its own range: pixel 512 of 1024 in a range of -1 to 1 becomes 0. y
    // starts from the value that counts upward, whatever the window's own orientation.
    const double nx = wx / gw->getTraits()->width * (viewerState->getXmax() - viewerState->getXmin()) + viewerState->getXmin();
    const double ny = unflippedY / gw->getTraits()->height * (viewerState->getYmax() - viewerState->getYmin())
                      + viewerState->getYmin();
    _viewer->getEventQueue()->mouseWarped(float(nx), float(ny));
}

osg::Camera* getGUICamera(const CameraGroup* group)
{
    if (!group)
        return nullptr;
    const CameraInfo* gui = guiEntry(*group);
    // Null as well when the GUI entry has no pass camera.
    return gui ? gui->camera.get() : nullptr;
}

} // namespace aerovane
