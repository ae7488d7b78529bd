#pragma once
// Stand-ins for services the global state reaches but that other parts of the simulator
// provide: the renderer and its viewer, the material and model libraries, the GUI's
// message boxes, font cache and screenshots, the package root. Each keeps exactly the members the
// global state calls, does nothing (or records what was asked, so tests can see the order of
// shutdown) and is replaced by the real class when that part arrives.
//
// Threads: main thread only.

#include "keelson/debug/exception.hpp"
#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/threads/referenced.hpp"

#include <osg/FrameStamp>
#include <osg/ref_ptr>
#include <osgDB/DatabasePager>

#include <string>
#include <vector>

namespace osg {
class Group;
class Node;
} // namespace osg
namespace osgViewer {
class Viewer;
}
namespace keelson {
class BVHMaterial;
}
class KSSky;

/// What the stand-ins were asked to do, in order ("renderer:stop-threading", ...).
std::vector<std::string>& avStandInCalls();

// ---- Viewer and renderer ------------------------------------------------------------------

class AVViewer;

/// The viewer's database pagers, reached through the viewer: cancel and clear reach the
/// window's viewer's pager and the scenery pager alike.
class AVDatabasePager
{
public:
    explicit AVDatabasePager(AVViewer* owner) : _owner(owner) {}
    void cancel();
    void clear();

private:
    AVViewer* _owner;
};

/// Where the viewer's scenery pager comes from: the scenery installs its pager singleton
/// here when its library is linked (else a plain pager of the scene-graph library), with
/// what lets the singleton go when the renderer closes.
using AVViewerPagerSource = osgDB::DatabasePager* (*)();
void avSetViewerPagerSource(AVViewerPagerSource source, void (*release)() = nullptr);

/// Holds the one scene-graph viewer of the process once the window system made it (none
/// when running headless); the reset stops its threads and its pager through here.
///
/// It also holds the scenery pager the tile loads go to and a frame stamp. Unless the
/// window's viewer drives that pager itself (when it is its database pager), the frame
/// loop gives the pager its frame: beginFrame before the subsystems update, endFrame after,
/// so that tiles load and merge into the scene headless as well.
class AVViewer : public KSReferenced
{
public:
    AVViewer();
    ~AVViewer();
    void stopThreading();
    AVDatabasePager* getDatabasePager() { return &_pager; }
    void setViewer(osgViewer::Viewer* viewer);
    osgViewer::Viewer* getViewer() const { return _viewer.get(); }

    osgDB::DatabasePager* getSceneryPager() const { return _sceneryPager.get(); }
    void setSceneryPager(osgDB::DatabasePager* pager);
    /// The window's viewer's frame stamp when that viewer drives the scenery pager, else the
    /// stand-in's own.
    osg::FrameStamp* getFrameStamp();

    /// Advances the frame stamp to the next frame at `referenceTime` seconds, starts the
    /// pager's frame and merges what its threads loaded into the scene.
    void beginFrame(double referenceTime);
    /// Ends the pager's frame: the loads and deletions queued during the frame go out.
    void endFrame();

private:
    bool viewerDrivesSceneryPager() const;

    AVDatabasePager _pager;
    osg::ref_ptr<osgViewer::Viewer> _viewer;
    osg::ref_ptr<osgDB::DatabasePager> _sceneryPager;
    osg::ref_ptr<osg::FrameStamp> _frameStamp;
};

/// The renderer as the rest of the simulator reaches it. It holds the sky (five cloud layers
/// with the data folder's "Textures/Sky"), made and built on first use, and does the sky's
/// per-frame work that needs no drawing: visibility, effective visibility through the layers
/// and the eye position. The window system's renderer (src/Viewer) derives from it and adds
/// the scene it draws: set up with the viewer, built once the subsystems exist, updated
/// before each of the viewer's frames and resized with the window. Programs make their
/// renderer with create(), which gives the window system's one when its library is linked.
class AVRenderer
{
public:
    static constexpr int kCloudLayers = 5;

    AVRenderer();
    virtual ~AVRenderer();
    /// A new renderer of the installed kind (this one when none is installed).
    static AVRenderer* create();
    static void setFactory(AVRenderer* (*factory)());

    /// The viewer exists: the scene root and the splash.
    virtual void setupView() {}
    /// The subsystems exist: the whole scene below the root.
    virtual void init() {}
    /// Once per frame, before the viewer's frame.
    virtual void update() {}
    /// The window's size in pixels.
    virtual void resize(int width, int height) { (void)width, (void)height; }
    AVRenderer(const AVRenderer&) = delete;
    AVRenderer& operator=(const AVRenderer&) = delete;
    AVViewer* getViewer() { return _viewer.get(); }
    /// The viewer kept across a reset of the renderer.
    void setViewer(AVViewer* viewer) { _viewer = viewer; }

    /// The sky, built on first use; null only without a global state.
    KSSky* getSky();
    /// /environment/visibility-m, the effective visibility at /position/altitude-ft and the
    /// sky's position at the view, as the renderer does before drawing each frame; then the
    /// ground lights.
    void updateSky(double dt);
    /// The ground lights' fog from the frame's fog colour ("/rendering/dome/fog") and
    /// visibility (the sky's effective one when "/environment/clouds/status" is true, else
    /// "/environment/visibility-m"), and the cull mask from the classes of lights the sun
    /// angle and visibility call for.
    void updateGroundLights();
    /// The cull mask of the view's cameras: every bit but 0x40 (pick hot-spots, set when
    /// "/sim/panel-hotspots" is true) and 0x80 to 0x400 (the ground-light classes).
    unsigned getCullMask() const { return _cullMask; }

private:
    KSSharedPtr<AVViewer> _viewer;
    osg::ref_ptr<KSSky> _sky;
    unsigned _cullMask = 0xFFFFF83Fu;
};

// ---- Scenery and controls ------------------------------------------------------------------

/// The "scenery" subsystem as the rest of the simulator sees it: the ground queries, the
/// scenery-availability questions and the scene branches other subsystems put their nodes
/// in. The scenery's own library (src/Scenery) registers the real subsystem under "scenery";
/// this class is its interface and, where that library is not linked (tests of other parts,
/// tools), a stand-in without tiles: the scenery counts as loaded ("/sim/sceneryloaded"
/// true) as soon as the start position is final, every area counts as loaded, and the
/// ground is flat at sea level below whatever the scene root holds (models, tests, the
/// ground probe put scenes there); ground queries find those through their collision
/// hierarchies.
class AVScenery : public KSSubsystem
{
public:
    AVScenery();
    ~AVScenery() override;
    static const char* staticSubsystemClassId() { return "scenery"; }
    void update(double) override;
    /// The tile manager takes the global state's material library.
    virtual void adoptMaterialLibrary() {}

    /// Whether the terrain within `range_m` of the position is loaded.
    virtual bool scenery_available(const KSGeod& position, double range_m);
    /// Asks for the tiles around the position to stay loaded for `duration` seconds; true
    /// when they all are loaded already.
    virtual bool schedule_scenery(const KSGeod& position, double range_m, double duration);
    /// The ground below the position: its elevation and material (null when the surface
    /// has none); false when no ground was found. `butNotFrom` is left out of the search.
    virtual bool get_elevation_m(const KSGeod& position, double& elevation, const keelson::BVHMaterial** material,
                                 const osg::Node* butNotFrom = nullptr);
    /// The first ground hit within 100 km along the direction from an earth-centred start;
    /// false when nothing is hit. The stand-in searches its scene, and beyond it the sea,
    /// level below the start.
    virtual bool get_cart_ground_intersection(const KSVec3<double>& start, const KSVec3<double>& direction,
                                              KSVec3<double>& hit, const osg::Node* butNotFrom = nullptr);
    /// The root of the scene: terrain, models and AI models.
    virtual osg::Group* get_scene_graph() const;
    /// The branch terrain tiles hang under (part of the scene root), which lists their
    /// collision trees for the ground caches' refills.
    virtual osg::Group* getTerrainBranch() const { return _terrain.get(); }
    /// The branch AI objects' models are placed in (the scene root without tiles).
    virtual osg::Group* getModelsBranch() const { return get_scene_graph(); }
    /// The branch the precipitation effect is placed in (part of the scene root).
    virtual osg::Group* getPrecipitationBranch() const { return _precipitation.get(); }

    /// Whether areas count as loaded (true unless a test or caller says otherwise).
    void setSceneryLoaded(bool loaded) { _areasLoaded = loaded; }

protected:
    /// For the real subsystem: no stand-in scene of its own.
    struct NoStandInScene {};
    explicit AVScenery(NoStandInScene) {}

private:
    KSPropertyNode_ptr _loaded, _finalized;
    osg::ref_ptr<osg::Group> _root;
    osg::ref_ptr<osg::Group> _precipitation;
    osg::ref_ptr<osg::Group> _terrain;
    bool _areasLoaded = true;
};


// ---- GUI ------------------------------------------------------------------------------------

/// Ends the GUI's font cache through the function its library installs; recorded when none is.
void avShutdownFontCache();
void avSetFontCacheShutdown(void (*shutdown)());

void releasePendingScreenshot();

void setHeadlessMode(bool headless);
bool isHeadlessMode();

/// Reports an error to the user: the text, a line break and the exception's message (with
/// the origin when it names one). Logged as an alert and queued as a pop-up message.
void guiErrorMessage(const std::string& text, const ks_exception& error);
/// The text of the last guiErrorMessage, for tests; empty when none was shown.
std::string& avLastGuiErrorMessage();

/// The exception that ends the program after a fatal message box.
class AVFatalError : public ks_exception
{
public:
    using ks_exception::ks_exception;
};

/// Shows (here: logs) a fatal error and throws AVFatalError.
[[noreturn]] void fatalMessageBoxThenThrow(const std::string& caption, const std::string& message,
                                           const std::string& moreText);


