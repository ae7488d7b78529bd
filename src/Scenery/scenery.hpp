#pragma once
// The "scenery" subsystem: the root of the world's scene graph below the renderer with its
// fixed branches (terrain, models, aircraft with its interior, particles, precipitation and
// the globe that takes the terrain's place from high above, see paged_earth.hpp), switched
// on and off after "/sim/rendering/draw-mask"; the ground pick that reports mouse
// clicks on the terrain as a position; and the terrain, which loads the scenery tiles and
// answers the ground queries the rest of the simulator asks through AVGlobals::getScenery().
//
// The rest of the simulator knows it by its interface, ::AVScenery (src/Main); this is the
// subsystem that the scenery library registers under "scenery".
//
// Threads: main thread only (subsystem calls from the main loop, queries from other
// subsystems' updates and script calls).

#include "src/Main/standins.hpp"
#include "src/Scenery/paged_earth.hpp"
#include "src/Scenery/scenery_pager.hpp"
#include "src/Scenery/terrain.hpp"

#include "keelson/props/props_listener.hpp"
#include "keelson/scene/model/pick_callback.hpp"

#include <osg/Group>
#include <osg/Switch>

#include <memory>

namespace aerovane {

class AVScenery : public ::AVScenery
{
public:
    AVScenery();
    ~AVScenery() override;

    void init() override;
    /// Reloads the scenery through the terrain (the tile manager's reset).
    void reinit() override;
    void shutdown() override;
    void bind() override {}
    void unbind() override {}
    void update(double dt) override;

    bool get_elevation_m(const KSGeod& position, double& elevation, const keelson::BVHMaterial** material,
                         const osg::Node* butNotFrom = nullptr) override;
    bool get_elevation_at_cart_m(const KSVec3<double>& point, double offset, double& elevation,
                                 const keelson::BVHMaterial** material, const osg::Node* butNotFrom = nullptr);
    bool get_cart_ground_intersection(const KSVec3<double>& start, const KSVec3<double>& direction,
                                      KSVec3<double>& hit, const osg::Node* butNotFrom = nullptr) override;
    bool scenery_available(const KSGeod& position, double range) override;
    bool schedule_scenery(const KSGeod& position, double range, double duration) override;
    void refreshMaterialLib();
    void adoptMaterialLibrary() override { refreshMaterialLib(); }

    osg::Group* get_scene_graph() const override { return sceneGraph.get(); }
    osg::Switch* getSceneGraphSwitch() const { return sceneGraph.get(); }
    osg::Group* getTerrainBranch() const override { return terrainBranch.get(); }
    osg::Group* getModelsBranch() const override { return modelsBranch.get(); }
    osg::Group* getAircraftBranch() const { return aircraftBranch.get(); }
    osg::Group* getInteriorBranch() const { return interiorBranch.get(); }
    osg::Group* getParticlesBranch() const { return particlesBranch.get(); }
    osg::Group* getPrecipitationBranch() const override { return precipitationBranch.get(); }
    /// The whole earth drawn from high above in place of the terrain branch.
    osg::Group* getGlobeBranch() const { return earth ? earth->getBranch() : nullptr; }
    const AVPagedEarth* getPagedEarth() const { return earth.get(); }
    AVTerrain* getTerrain() const { return terrain.get(); }

    /// The process-wide scenery pager, made on first use; the viewer is given it.
    static SceneryPager* getPagerSingleton() { return avSceneryPager(); }
    /// Drops the process-wide reference (when the window closes).
    static void releasePagerSingleton() { avReleaseSceneryPager(); }

    /// The pager a new scenery takes (tests give a fake one); null: the singleton.
    static void setPagerForNextScenery(SceneryPager* pager);

    class ScenerySwitchListener;
    class TextureCacheListener;

private:
    /// The terrain branch or the globe, after the draw mask and the eye's altitude.
    void applyTerrainSwitch();

    osg::ref_ptr<osg::Switch> sceneGraph;
    osg::ref_ptr<osg::Group> terrainBranch;
    osg::ref_ptr<osg::Group> modelsBranch;
    osg::ref_ptr<osg::Group> aircraftBranch;
    osg::ref_ptr<osg::Group> interiorBranch;
    osg::ref_ptr<osg::Group> particlesBranch;
    osg::ref_ptr<osg::Group> precipitationBranch;
    osg::ref_ptr<SceneryPager> pager;
    std::unique_ptr<ScenerySwitchListener> switchListener;
    std::unique_ptr<TextureCacheListener> textureCacheListener;
    std::unique_ptr<AVTerrain> terrain;
    std::unique_ptr<AVPagedEarth> earth;
    bool drawTerrain = true;
    bool inited = false;
};

} // namespace aerovane

/// Reports a press of the first mouse button on the terrain as a position under
/// "/sim/input/click" and sets "/sim/signals/click".
class AVGroundPickCallback : public KSPickCallback
{
public:
    AVGroundPickCallback() : KSPickCallback(3) {}
    bool buttonPressed(int button, const osgGA::GUIEventAdapter& event, const Info& info) override;
};
