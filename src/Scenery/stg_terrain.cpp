/*
 * Keeps scenery tiles loaded through a tile manager and answers ground queries by sending
 * intersection visitors through the branch those tiles hang under. `init` ties the manager to the
 * branch and `shutdown` unties them; in between, `update` drives the loading. Height queries
 * search a vertical segment, ray queries one along a given direction, and both see only what is
 * loaded at that moment. The availability check joins the two sides: it schedules tiles, finds the
 * ground, then asks whether the scenery around that point is loaded.
 */
#include "src/Scenery/stg_terrain.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Scenery/empty_tile_reader.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/line_segment.hpp"
#include "keelson/scene/model/check_scenery_visitor.hpp"
#include "keelson/scene/model/scenery_intersect.hpp"

#include <algorithm>
#include <cmath>

using AVSceneryIntersect = KSSceneryIntersect;

namespace {
bool finite(const KSVec3<double>& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
} // namespace

AVStgTerrain::AVStgTerrain(aerovane::SceneryPager* pager) : tileMgr(pager) {}

AVStgTerrain::~AVStgTerrain() { KS_LOG(KS_TERRAIN, KS_INFO, "AVStgTerrain::dtor"); }

void AVStgTerrain::init(osg::Group* branch)
{
    // A repeated call does nothing, even with a different branch; a new branch is taken only after
    // `shutdown` has cleared the flag.
    if (inited)
        return;
    KS_LOG(KS_TERRAIN, KS_INFO, "AVStgTerrain::init - init tilemgr");
    // Comes before the manager starts, so that a reader is in place by the time tiles are asked
    // for.
    avInstallEmptyTileReaderIfNeeded();
    terrainBranch = branch;
    tileMgr.setTerrainBranch(branch);
    tileMgr.init();
    inited = true;
}

void AVStgTerrain::reinit()
{
    KS_LOG(KS_TERRAIN, KS_INFO, "AVStgTerrain::reinit - reinit tilemgr");
    tileMgr.reinit();
}

void AVStgTerrain::shutdown()
{
    KS_LOG(KS_TERRAIN, KS_INFO, "AVStgTerrain::shutdown - shutdown tilemgr");
    // The manager shuts down while it still has its branch; only then is the branch taken from it
    // and released here.
    tileMgr.shutdown();
    tileMgr.setTerrainBranch(nullptr);
    terrainBranch = nullptr;
    inited = false;
}

void AVStgTerrain::bind() { KS_LOG(KS_TERRAIN, KS_INFO, "AVStgTerrain::bind - noop"); }
void AVStgTerrain::unbind() { KS_LOG(KS_TERRAIN, KS_INFO, "AVStgTerrain::unbind - noop"); }

void AVStgTerrain::update(double dt) { tileMgr.update(dt); }

bool AVStgTerrain::get_elevation_m(const KSGeod& position, double& elevation, const keelson::BVHMaterial** material,
                                   const osg::Node* butNotFrom)
{
    const double start = position.getElevationM();
    // A NaN or infinite coordinate would spoil both ends of the segment, so it is refused before
    // any geometry is built.
    if (!std::isfinite(position.getLongitudeRad()) || !std::isfinite(position.getLatitudeRad()) || !std::isfinite(start))
        return false;
    if (terrainBranch) {
        // The bottom lies at least 10 m below the start, so the segment never shrinks to a point:
        // a start at 9000 m searches to -10000 m, one at -9995 m to -10005 m.
        const double bottom = std::min(start - 10.0, -10000.0);
        const KSVec3<double> from = KSGeodesy::geodToCart(position);
        const KSVec3<double> to = KSGeodesy::geodToCart(
            KSGeod::fromRadM(position.getLongitudeRad(), position.getLatitudeRad(), bottom));
        AVSceneryIntersect intersect(KSLineSegment<double>(from, to), butNotFrom);
        terrainBranch->accept(intersect);
        if (intersect.haveHit()) {
            // The hit is an earth-centred point, so its height comes from converting it back to
            // geodetic coordinates.
            elevation = KSGeodesy::cartToGeod(intersect.hitPoint()).getElevationM();
            if (material)
                *material = intersect.material();
            return true;
        }
    }
    // No terrain below: no ground, unless the stand-in tiles, which have none, serve.
    if (start < 0.0 || !avEmptyTileReaderInstalled())
        return false;
    elevation = 0.0;
    // Set to null explicitly, so the caller does not keep a material from an earlier query.
    if (material)
        *material = nullptr;
    return true;
}

bool AVStgTerrain::get_elevation_at_cart_m(const KSVec3<double>& point, double offset, double& elevation,
                                           const keelson::BVHMaterial** material, const osg::Node* butNotFrom)
{
    if (!finite(point) || !std::isfinite(offset))
        return false;
    // The offset is added to the geodetic height, not to the vector, so it acts straight up: a
    // point at 120 m with offset 2 is searched from 122 m.
    const KSGeod geod = KSGeodesy::cartToGeod(point);
    return get_elevation_m(
        KSGeod::fromRadM(geod.getLongitudeRad(), geod.getLatitudeRad(), geod.getElevationM() + offset), elevation,
        material, butNotFrom);
}

bool AVStgTerrain::get_cart_ground_intersection(const KSVec3<double>& start, const KSVec3<double>& direction,
                                                KSVec3<double>& hit, const osg::Node* butNotFrom)
{
    if (!finite(start) || !finite(direction))
        return false;
    // Refuses a start at or next to the earth's centre, such as an all-zero position that was
    // never set.
    if (std::fabs(start[0]) + std::fabs(start[1]) + std::fabs(start[2]) < 1.0)
        return false;
    const double length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    // Written as a negated comparison so that a NaN length is refused along with zero, before the
    // division below.
    if (!(length > 0.0) || !terrainBranch)
        return false;
    // The direction need not be a unit vector: for (0, 0, 2) the length is 2, the factor 50000,
    // and the end lies 100 km from the start.
    const KSVec3<double> end = start + direction * (100000.0 / length);
    AVSceneryIntersect intersect(KSLineSegment<double>(start, end), butNotFrom);
    terrainBranch->accept(intersect);
    if (!intersect.haveHit())
        return false;
    hit = intersect.hitPoint();
    return true;
}

// Can be polled: each call schedules the tiles again with a duration of 0 and answers false until
// every step succeeds.
bool AVStgTerrain::scenery_available(const KSGeod& position, double range)
{
    if (!schedule_scenery(position, range, 0.0)) {
        KS_LOG(KS_TERRAIN, KS_DEBUG, "AVScenery::scenery_available: waiting on tile manager");
        KS_LOG(KS_TERRAIN, KS_DEBUG, "AVStgTerrain::scenery_available - false");
        return false;
    }
    double elevation = 0.0;
    // Searches from 9000 m whatever height the caller gave, so a position below the ground still
    // finds it.
    if (!get_elevation_m(KSGeod::fromRadM(position.getLongitudeRad(), position.getLatitudeRad(), 9000.0), elevation,
                         nullptr)) {
        KS_LOG(KS_TERRAIN, KS_DEBUG, "AVStgTerrain::scenery_available - false");
        return false;
    }
    // The check is centred on the ground found, not on the caller's height, so a high position
    // does not use up the range on altitude.
    const KSVec3<double> cart = KSGeodesy::geodToCart(
        KSGeod::fromRadM(position.getLongitudeRad(), position.getLatitudeRad(), elevation));
    // Stays null if the globals, the renderer or the viewer is absent.
    osg::FrameStamp* frameStamp = nullptr;
    if (theGlobalState)
        if (AVRenderer* renderer = theGlobalState->getRenderer())
            if (AVViewer* viewer = renderer->getViewer())
                frameStamp = viewer->getFrameStamp();
    keelson::CheckSceneryVisitor check(tileMgr.getPager(), osg::Vec3(float(cart[0]), float(cart[1]), float(cart[2])),
                                       range, frameStamp);
    if (terrainBranch)
        terrainBranch->accept(check);
    if (check.isLoaded()) {
        KS_LOG(KS_TERRAIN, KS_DEBUG, "AVStgTerrain::scenery_available - true");
        return true;
    }
    KS_LOG(KS_TERRAIN, KS_DEBUG, "AVScenery::scenery_available: waiting on CheckSceneryVisitor");
    return false;
}

bool AVStgTerrain::schedule_scenery(const KSGeod& position, double range, double duration)
{
    KS_LOG(KS_TERRAIN, KS_BULK, "AVStgTerrain::schedule_scenery");
    return tileMgr.schedule_scenery(position, range, duration);
}

void AVStgTerrain::refreshMaterialLib() { tileMgr.refreshMaterialLib(); }
