#pragma once
// A window drawn through a compositor, as the viewer's cameras draw: a view whose master
// camera has no context of its own, the compositor's passes its slave cameras, the
// compositor updated with the master's matrices before each frame. Used by the compositor
// probe, the drawing tests and the frame benchmark.
//
// Threads: the caller's; needs an X display (keelson::platform::VirtualDisplay in tests).

#include "keelson/scene/viewer/compositor.hpp"

#include <osg/Group>
#include <osg/Image>
#include <osg/Vec4f>
#include <osgViewer/Viewer>

#include <memory>
#include <string>

namespace keelson::compositor::probe {

/// The colour of the test scene's box and the sky colour the view clears to.
inline const osg::Vec4f kBoxColour(0.8f, 0.35f, 0.1f, 1.0f);
inline const osg::Vec4f kSkyColour(0.45f, 0.6f, 0.85f, 1.0f);

/// A box of 2 m at the origin, lit by a white sun named "sunLightSource" that shines from
/// above and in front; it casts shadows (node-mask bit 0x4).
osg::ref_ptr<osg::Group> makeBoxScene();
/// Ground and caster drawn with the project's effects (Effects/terrain-default and
/// Effects/model-default, found through the resource manager): a 20 m square of ground at
/// z = -1 and a 1 m box whose bottom is 1 m above it, under a sun named "sunLightSource"
/// shining from kShadowSunTowards, in front of the eye of lookAtBox and above. The box's
/// shadow falls behind the box and covers the ground, seen below the box, at kInShadow; the
/// sun reaches kInSunLeft and kInSunRight.
osg::ref_ptr<osg::Group> makeShadowScene();
inline const osg::Vec3f kShadowSunTowards(0.0f, -0.3f, 1.0f);
inline const osg::Vec3f kInShadow(0.0f, 0.1f, -1.0f);
inline const osg::Vec3f kInSunLeft(-2.0f, 0.1f, -1.0f);
inline const osg::Vec3f kInSunRight(2.0f, 0.1f, -1.0f);
/// The ground and sun of makeShadowScene under a level sheet of 3 m by 1 m, 1.5 m above the
/// ground, drawn with Effects/model-default and the texture file `texture` (whose left half
/// is cut out, alpha 0, and right half solid). The sheet's left half casts no shadow: the
/// ground at kUnderCutOut is in the sun, at kUnderSolid in the shadow.
osg::ref_ptr<osg::Group> makeCutOutScene(const std::string& texture);
inline const osg::Vec3f kUnderCutOut(-0.75f, 0.45f, -1.0f);
inline const osg::Vec3f kUnderSolid(0.75f, 0.45f, -1.0f);
/// The ground of makeShadowScene with one tree of the shared tree template (2 m wide and
/// 3 m high, times the template's own 0.5 to 1.5) standing at the origin, drawn with Effects/tree and the sprite texture file
/// `texture`, under a sun shining from kTreeSunTowards: a solid sprite shadows the ground at
/// kInTreeShadow, a cut-out one does not; kBesideTree is always in the sun.
osg::ref_ptr<osg::Group> makeTreeScene(const std::string& texture);
inline const osg::Vec3f kTreeSunTowards(1.0f, 0.0f, 1.0f);
inline const osg::Vec3f kInTreeShadow(-1.0f, -0.3f, -1.0f);
inline const osg::Vec3f kBesideTree(2.0f, -0.5f, -1.0f);
/// The ground of makeShadowScene with one random building of the data folder's "Urban"
/// material (2 m wide and deep, 3 m high, flat roof) standing on it, its eaves side from
/// x = -1 to 1 and y = -1 to 1, drawn with Effects/building, under the sun of makeTreeScene:
/// its shadow covers the ground at kInBuildingShadow (which the template box left at its
/// origin, 1 m wide and 2 m high, would not shadow); kBesideTree is in the sun. A white
/// point light of 1.5 m range at kWallLampAt, half a metre in front of the building's front
/// wall (which the sun does not reach), lights the wall at kWallNearLamp and not at
/// kWallAwayFromLamp.
osg::ref_ptr<osg::Group> makeBuildingScene();
inline const osg::Vec3f kWallLampAt(0.5f, -1.5f, 0.0f);
inline const osg::Vec3f kWallNearLamp(0.5f, -1.0f, 0.0f);
inline const osg::Vec3f kWallAwayFromLamp(-0.7f, -1.0f, 1.5f);
inline const osg::Vec3f kInBuildingShadow(-2.5f, -0.8f, -1.0f);
/// The ground of makeShadowScene at night (the sun gives ambient light only) with a white
/// point light of 3 m range half a metre above the ground at kLampAt; ground at kUnderLamp
/// is lit by it, ground at kAwayFromLamp is not.
osg::ref_ptr<osg::Group> makeLampScene();
inline const osg::Vec3f kLampAt(1.5f, 0.0f, -0.5f);
inline const osg::Vec3f kUnderLamp(1.5f, 0.0f, -1.0f);
inline const osg::Vec3f kAwayFromLamp(-2.0f, 0.0f, -1.0f);
/// Where a world point shows in a window of the given size seen by lookAtBox through the
/// window's projection: pixel column and row, row 0 at the top.
osg::Vec2f windowPixel(const osg::Vec3f& world, int width, int height);
/// About `triangles` triangles of one lit mesh in front of the eye of lookAtBox.
osg::ref_ptr<osg::Group> makeMeshScene(int triangles);
/// The view matrix of the eye that sees the box from the front, a little above.
osg::Matrixd lookAtBox();

class CompositorWindow
{
public:
    CompositorWindow(int width, int height);
    ~CompositorWindow();
    CompositorWindow(const CompositorWindow&) = delete;
    CompositorWindow& operator=(const CompositorWindow&) = delete;

    /// Makes the window's context and the view; false without a display.
    bool open();
    /// Builds the compositor of a tree into the view; null before open().
    Compositor* attach(const KSPropertyNode* root);
    void setScene(osg::Node* scene);
    /// The master camera's matrices; the compositor gets them each frame.
    void setMatrices(const osg::Matrixd& view, const osg::Matrixd& projection);

    /// Draws `frames` frames and answers a copy of the last as the window shows it (RGBA,
    /// bottom row first), or null when no pass draws to the window.
    osg::ref_ptr<osg::Image> draw(int frames = 2);
    /// One frame, nothing read back.
    void frame();

    osgViewer::Viewer* viewer() const { return _viewer.get(); }
    Compositor* compositor() const { return _compositor.get(); }

private:
    int _width;
    int _height;
    osg::ref_ptr<osg::GraphicsContext> _gc;
    osg::ref_ptr<osg::Viewport> _viewport;
    std::unique_ptr<osgViewer::Viewer> _viewer;
    osg::ref_ptr<Compositor> _compositor;
    osg::ref_ptr<osg::Image> _image;
    osg::Matrixd _view;
    osg::Matrixd _projection;
};

} // namespace keelson::compositor::probe
