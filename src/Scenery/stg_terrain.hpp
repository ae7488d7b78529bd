#pragma once
// The tile terrain: scenery tiles kept around the viewer by its tile manager, and ground
// queries answered from the collision hierarchies of what is loaded.
//
// Ground comes only from loaded tiles: with the tile index reader every loaded tile has
// its terrain or its generated sea, and a search that finds nothing there has no answer.
// Only where the empty-tile stand-in serves the tiles (a program without the terrain
// readers) does a search that finds nothing below a position at or above sea level answer
// sea level (elevation 0, no material), so that flights keep flying over those tiles.
//
// Threads: main thread only.

#include "src/Scenery/terrain.hpp"
#include "src/Scenery/tile_mgr.hpp"

#include <osg/Group>
#include <osg/ref_ptr>

class AVStgTerrain : public AVTerrain
{
public:
    explicit AVStgTerrain(aerovane::SceneryPager* pager = nullptr);
    ~AVStgTerrain() override;

    void init(osg::Group* terrainBranch) override;
    void reinit() override;
    void shutdown() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;
    bool get_elevation_m(const KSGeod& position, double& elevation, const keelson::BVHMaterial** material,
                         const osg::Node* butNotFrom = nullptr) override;
    bool get_elevation_at_cart_m(const KSVec3<double>& point, double offset, double& elevation,
                                 const keelson::BVHMaterial** material, const osg::Node* butNotFrom = nullptr) override;
    bool get_cart_ground_intersection(const KSVec3<double>& start, const KSVec3<double>& direction,
                                      KSVec3<double>& hit, const osg::Node* butNotFrom = nullptr) override;
    bool scenery_available(const KSGeod& position, double range) override;
    bool schedule_scenery(const KSGeod& position, double range, double duration) override;
    void refreshMaterialLib() override;

    AVTileMgr& getTileMgr() { return tileMgr; }

private:
    AVTileMgr tileMgr;
    osg::ref_ptr<osg::Group> terrainBranch;
    bool inited = false;
};
