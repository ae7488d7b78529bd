#pragma once
// The camera group: the cameras through which the simulator draws one eye point. It is
// built from /sim/rendering/camera-group: scene cameras, each in its own window and
// viewport, looking in its own direction with its own projection, plus one GUI camera that
// draws the 2D interface over the scene. Every frame the view hands it the eye; it sets the
// viewer's master view and derives every camera's view and projection from it: cameras
// looking sideways, screens with a fixed projection, screens that continue a neighbour
// across a bezel (the relative kinds, whose parent must come earlier in the file), and the
// GUI. It also answers picks at a window position, moves the pointer in GUI coordinates and
// keeps the master projection's near and far planes in step with three properties.
//
// Each entry draws through its own compositor pipeline (named by the camera's `compositor`,
// else /sim/rendering/default-compositor, else "Compositor/default") on the entry's window
// and viewport; a pipeline that cannot be built ends the build with an exception. The GUI
// entry's pipeline is one pass drawing the GUI over the scene.
//
// Bad configuration: a camera whose window cannot be made or whose relative parent is not
// among the cameras built before it is logged and skipped; unknown elements are ignored; when
// no scene camera could be built one is made on the default window.
//
// Threads: main thread only.

#include "src/Viewer/window_builder.hpp"

#include "keelson/scene/viewer/compositor.hpp"
#include "keelson/scene/viewer/compositor_pass.hpp"

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"

#include <osg/Camera>
#include <osg/Matrixd>
#include <osg/Quat>
#include <osg/Vec2d>
#include <osgUtil/LineSegmentIntersector>
#include <osgViewer/Viewer>

#include <memory>
#include <string>
#include <vector>

namespace aerovane {

class CameraGroup;

class CameraInfo : public osg::Referenced
{
public:
    CameraInfo(unsigned flags, const std::string& name) : name(name), flags(flags) {}

    std::string name;
    unsigned flags;
    double physicalWidth = 0, physicalHeight = 0;
    double bezelHeightTop = 0, bezelHeightBottom = 0, bezelWidthLeft = 0, bezelWidthRight = 0;
    const CameraInfo* relativeCameraParent = nullptr;
    osg::Vec2d parentReference[2];
    osg::Vec2d thisReference[2];
    osg::Matrixd viewOffset;
    osg::Matrixd projOffset;
    osg::Matrixd viewMatrix;
    osg::Matrixd projMatrix;
    /// The entry's pipeline, and the camera of its first pass (null when it has none).
    osg::ref_ptr<keelson::compositor::Compositor> compositor;
    osg::ref_ptr<osg::Camera> camera;
    osg::ref_ptr<GraphicsWindow> window;
};

/// Gives the GUI pass's camera the frame's view and projection.
class GUIUpdateCallback : public keelson::compositor::Pass::PassUpdateCallback
{
public:
    void updatePass(keelson::compositor::Pass& pass, const osg::Matrixd& viewMatrix,
                    const osg::Matrixd& projectionMatrix) override;
};

/// Follows znear, zfar and near-field of the camera-group node.
class CameraGroupListener : public KSPropertyChangeListener
{
public:
    CameraGroupListener(CameraGroup* group, KSPropertyNode* groupNode);
    ~CameraGroupListener() override;
    void valueChanged(KSPropertyNode* node) override;

private:
    CameraGroup* _group;
    KSPropertyNode_ptr _groupNode;
};

class CameraGroup : public osg::Referenced
{
public:
    enum Flags : unsigned {
        ABSOLUTE_VIEW = 1,
        ABSOLUTE_PROJECTION = 2,
        ORTHOGRAPHIC = 4,
        GUI_CAMERA = 8,
        PICKABLE = 16,
        FIXED_NEAR_FAR = 32,
        MASTER_ZOOM = 64,
    };

    explicit CameraGroup(osgViewer::Viewer* viewer);
    ~CameraGroup() override;

    /// Builds the default group from /sim/rendering and makes it the default.
    static void buildCameraGroup(osgViewer::Viewer* viewer);
    static osg::ref_ptr<CameraGroup> buildGroup(osgViewer::Viewer* viewer, KSPropertyNode* groupNode);
    static CameraGroup* getDefault();
    static void setDefault(CameraGroup* group);

    CameraInfo* buildCamera(KSPropertyNode* cameraNode);
    CameraInfo* buildGUICamera(KSPropertyNode* guiNode, GraphicsWindow* window = nullptr);

    /// Once per frame: the eye position (earth-centred) and orientation.
    void update(const osg::Vec3d& position, const osg::Quat& orientation);
    /// A perspective master projection of that vertical field of view (degrees) and aspect
    /// ratio (height / width) from zfar, or the scene's far plane where that is farther;
    /// ignored when either is 0.
    void setCameraParameters(float vfov, float aspectRatio);
    /// Height / width of the first entry's window; 0 without entries.
    double getMasterAspectRatio() const;
    void resized();
    /// A projection applied after every camera's own (the GUI's too) until it is set back to
    /// the identity: it puts one tile of a picture larger than the window into the window,
    /// for the tiled screenshot. Takes effect at once, with the last frame's eye.
    void setTileProjection(const osg::Matrixd& tile);
    /// The scene under the window position (pixels, origin bottom left): the GUI first.
    bool pick(double x, double y, osgUtil::LineSegmentIntersector::Intersections& intersections) const;
    void warpGUIPointer(int x, int y);

    const std::vector<osg::ref_ptr<CameraInfo>>& cameras() const { return _cameras; }
    osgViewer::Viewer* getViewer() const { return _viewer.get(); }
    float getZNear() const { return _zNear; }
    float getZFar() const { return _zFar; }
    float getNearField() const { return _nearField; }
    /// A far plane the scene needs beyond zfar (the globe's horizon); 0: none.
    void setSceneFarPlane(float v) { _sceneFar = v; }
    float getSceneFarPlane() const { return _sceneFar; }
    void setZNear(float v) { _zNear = v; }
    void setZFar(float v) { _zFar = v; }
    void setNearField(float v) { _nearField = v; }

    /// The projection of a camera continuing its parent's screen (see the reference points).
    static osg::Matrixd relativeProjection(const osg::Matrixd& projOffset, const osg::Matrixd& view,
                                           const CameraInfo& entry, const osg::Matrixd& parentView,
                                           const osg::Matrixd& parentProj);

private:
    bool computeIntersections(const CameraInfo& entry, double x, double y,
                              osgUtil::LineSegmentIntersector::Intersections& intersections) const;
    void addEntry(CameraInfo* info, keelson::compositor::Compositor* compositor);

    std::vector<osg::ref_ptr<CameraInfo>> _cameras;
    osg::ref_ptr<osgViewer::Viewer> _viewer;
    std::unique_ptr<CameraGroupListener> _listener;
    osg::Matrixd _tileProjection;
    float _zNear = 0.1f;
    float _zFar = 120000.0f;
    float _nearField = 100.0f;
    float _sceneFar = 0.0f;
};

/// The GUI entry's camera; null without one.
osg::Camera* getGUICamera(const CameraGroup* group);

} // namespace aerovane
