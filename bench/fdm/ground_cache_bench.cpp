// The ground cache against Embree 3 (building and querying the same triangles) and against
// a brute-force scan, in the same run:
//   - refill: 1, 4 or 9 terrain tiles of about 100k triangles each, fill radius 10 to 200 m,
//     with and without a moving deck beside the aircraft. Each side starts from the same
//     earth-centred position and ends with a cache it can answer from:
//       ours: converts the position (down direction and elevation), walks the scene graph
//       (the tiles hang under the scenery's terrain branch, each a transform over its own
//       static tree; the branch lists their trees, the deck is walked), probes each tile the capsule
//       below the sphere meets for the ground under the centre, and gathers the sphere's
//       triangles into a local tree: whole subtrees inside the sphere are shared with the
//       scenery, new inner nodes are made only along the sphere's edge, and the old tree
//       is let go;
//       Embree over instances (the reference with the goal): the same conversion of the
//       position, a point query over a scene of instances held as the scene graph holds the
//       models, one per tile over a scene of its own under the tile's transform, whose
//       callback copies each triangle within the sphere (its three vertices in its model's
//       frame, its material and its model) into a flat list, the cache's content, and the ray
//       along the down direction that finds the ground below the sphere (its point taken back
//       to the world and its triangle's material kept, as the refill keeps them); the deck's
//       instance under the deck's transform in a scene of its own, queried as the refill
//       walks the deck: the sphere swept over the deck's travel, and the ray from that
//       sphere's bottom down to the tiles' ground (the deck's ground, where it finds it);
//       where no ray finds anything and the sphere gathered triangles (the sphere reaches
//       below the ground), the ray up from the sphere's bottom that finds the ground within
//       it, as the refill's second probe. Before timing, its ground is checked against the
//       refill's at every point;
//       Embree over one merged scene (no goal, the reference before): the same work over one
//       scene of every triangle built in the tiles' common frame, triangles copied in that
//       frame, one ray for the tiles and the deck. It does less than the refill must: a
//       scene whose tiles are loaded and dropped as the aircraft moves, and whose deck
//       moves, holds each model under its own transform, so a refill takes its sphere and
//       probe into the frame of every model they reach (at the corner of four tiles all
//       four), which one merged tree never does;
//       Embree over the merged scene without that ray up (no goal, the reference before; run
//       at 50 and 200 m only, where the two differ);
//       Embree, ids only (no goal, the reference before): the point query pushes the ids
//       of the triangles found and the ray goes straight down the common frame, from a
//       position given in that frame: neither the position's conversion nor the copy;
//     the scan tests every triangle against the fill sphere;
//     Allocations per refill are counted (the "allocs" counter): none where the sphere finds
//     nothing (10 m without the deck);
//   - get_agl on a local tree of 10k triangles; Embree shoots the same ray into a scene of
//     those triangles, the scan tests every triangle. Allocations per query are counted
//     (the "allocs" counter) and must stay 0 for ours.
// Every figure is the median of short repetitions (the table states how many), and the
// program runs them in a shuffled order under make bench: the worlds are built once and kept,
// so any benchmark may run after any other. The refill and Embree's fill over instances (the
// rows with the goal) are read from one loop, batch for batch in the thread's processor time,
// each row the median of its repetitions' own ratios; the references without a goal set their
// wall time per fill against the refill's processor time per refill.

#include "src/FDM/ground_scene_file.hpp"
#include "src/FDM/groundcache.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/math/triangle.hpp"
#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/model/osg_math.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <osg/MatrixTransform>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

// ---- Allocation counter ---------------------------------------------------------------------
// Every allocation of the program goes through this replacement; deletes free what it
// allocated with malloc (the compiler cannot see that they match).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The count is the benchmark thread's own, kept without a locked add: the product pays for
// no such count, and a locked add on every allocation weighed on the refill, which
// allocates nodes of its local tree.
namespace {
thread_local long g_allocations = 0;
}

void* operator new(std::size_t n)
{
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr double kLat = 45.0, kLon = 45.0;
constexpr double kTileSize = 2000.0; // metres

osg::Matrixd enuFrame(double latDeg, double lonDeg, double elev)
{
    return avEastNorthUpFrame(KSGeod::fromDegM(lonDeg, latDeg, elev));
}

float terrainHeight(double e, double n) { return float(5.0 * std::sin(e * 0.01) * std::cos(n * 0.013)); }

// A tile of cells x cells squares (two triangles each) centred at (e0, n0) in the frame.
void addTile(std::vector<KSTriangle<float>>& out, double e0, double n0, double size, int cells)
{
    const double step = size / cells;
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            const double e = e0 - size / 2 + i * step, n = n0 - size / 2 + j * step;
            const KSVec3<float> a(float(e), float(n), terrainHeight(e, n));
            const KSVec3<float> b(float(e + step), float(n), terrainHeight(e + step, n));
            const KSVec3<float> c(float(e + step), float(n + step), terrainHeight(e + step, n + step));
            const KSVec3<float> d(float(e), float(n + step), terrainHeight(e, n + step));
            out.emplace_back(a, b, c);
            out.emplace_back(a, c, d);
        }
}

// One Embree scene of `tris` as they are given, built once.
RTCScene buildEmbree(RTCDevice device, const std::vector<KSTriangle<float>>& tris)
{
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), tris.size() * 3));
    auto* indices = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), tris.size()));
    for (size_t i = 0; i < tris.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            const KSVec3<float> v = tris[i].getVertex(k);
            vertices[9 * i + 3 * k] = v[0];
            vertices[9 * i + 3 * k + 1] = v[1];
            vertices[9 * i + 3 * k + 2] = v[2];
            indices[3 * i + k] = unsigned(3 * i + k);
        }
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
    return scene;
}

// A model placed in the common frame for the instanced references: its triangles in its own
// frame, their materials, and its Embree scene (built once, as its static tree is).
struct Placed {
    std::vector<KSTriangle<float>> triangles;
    std::vector<const keelson::BVHMaterial*> materials;
    RTCScene scene = nullptr;

    Placed(RTCDevice device, std::vector<KSTriangle<float>> tris)
        : triangles(std::move(tris)), materials(triangles.size(), nullptr), scene(buildEmbree(device, triangles))
    {
    }
    ~Placed() { rtcReleaseScene(scene); }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
};

osg::ref_ptr<osg::Group> holderOf(const std::vector<KSTriangle<float>>& triangles)
{
    keelson::BVHStaticGeometryBuilder builder;
    builder.reserve(triangles.size());
    for (const KSTriangle<float>& t : triangles)
        builder.addTriangle(t.getVertex(0), t.getVertex(1), t.getVertex(2));
    KSSharedPtr<keelson::BVHStaticGeometry> geometry = builder.buildTree();
    osg::ref_ptr<osg::Group> holder = new osg::Group;
    KSSceneUserData::getOrCreateSceneUserData(holder.get())->setBVHNode(geometry.get());
    const KSSphere<double>& s = geometry->getBoundingSphere();
    holder->setInitialBound(osg::BoundingSphere(osg::Vec3(s.getCenter()[0], s.getCenter()[1], s.getCenter()[2]),
                                                float(s.getRadius())));
    return holder;
}

// The terrain tiles of one tile count: laid out on a grid around the aircraft, each tile a
// transform over its own static tree, and their triangles again in the common frame for
// Embree and the scan. The worlds with and without the deck share them.
struct Tiles {
    std::vector<osg::ref_ptr<osg::MatrixTransform>> transforms;
    std::vector<KSTriangle<float>> triangles; // in the frame at (kLat, kLon, 0)
    // The device of every Embree scene made for these tiles and the worlds that hold them.
    RTCDevice device = rtcNewDevice("threads=1");
    // Each tile in its own frame for the instanced references, made when one first asks.
    std::vector<std::unique_ptr<Placed>> placed;
    std::vector<std::vector<KSTriangle<float>>> local;

    explicit Tiles(int tiles)
    {
        const int side = int(std::lround(std::sqrt(double(tiles))));
        for (int t = 0; t < tiles; ++t) {
            const double e0 = (t % side - (side - 1) / 2.0) * kTileSize, n0 = (t / side - (side - 1) / 2.0) * kTileSize;
            std::vector<KSTriangle<float>> tile;
            addTile(tile, 0, 0, kTileSize, 224); // 100352 triangles
            for (const KSTriangle<float>& tr : tile)
                triangles.emplace_back(tr.getVertex(0) + KSVec3<float>(float(e0), float(n0), 0),
                                       tr.getVertex(1) + KSVec3<float>(float(e0), float(n0), 0),
                                       tr.getVertex(2) + KSVec3<float>(float(e0), float(n0), 0));
            osg::ref_ptr<osg::MatrixTransform> xf = new osg::MatrixTransform(osg::Matrixd::translate(e0, n0, 0) * enuFrame(kLat, kLon, 0));
            xf->addChild(holderOf(tile).get());
            transforms.push_back(xf);
            local.push_back(std::move(tile));
        }
    }
    ~Tiles()
    {
        placed.clear();
        rtcReleaseDevice(device);
    }

    const std::vector<std::unique_ptr<Placed>>& placedTiles()
    {
        if (placed.empty())
            for (std::vector<KSTriangle<float>>& tile : local)
                placed.push_back(std::make_unique<Placed>(device, std::move(tile)));
        return placed;
    }
};

// An instance of `placed` under the transform `xf` of the scene graph, taken relative to
// the common frame at (kLat, kLon, 0), attached to `top`; its instance id.
unsigned attachInstance(RTCDevice device, RTCScene top, const Placed& placed, const osg::MatrixTransform& xf)
{
    const osg::Matrixd relative = xf.getMatrix() * osg::Matrixd::inverse(enuFrame(kLat, kLon, 0));
    float columns[12];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r)
            columns[3 * c + r] = float(relative(c, r));
    RTCGeometry instance = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(instance, placed.scene);
    rtcSetGeometryTransform(instance, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, columns);
    rtcCommitGeometry(instance);
    const unsigned id = rtcAttachGeometry(top, instance);
    rtcReleaseGeometry(instance);
    return id;
}

// One scenery per tile count and deck flag: the tiles of that count, and the deck beside the
// aircraft when asked for.
struct World {
    std::unique_ptr<AVGlobals> globals;
    KSSharedPtr<AVScenery> scenery;
    std::vector<KSTriangle<float>> triangles; // in the frame at (kLat, kLon, 0)
    // Each triangle's material as its tree holds it (the generated ground has none).
    std::vector<const keelson::BVHMaterial*> materials;
    size_t deckFirst = ~size_t(0);            // the deck's triangles follow the terrain's
    Tiles* tiles = nullptr;
    RTCDevice device = nullptr;
    RTCScene scene = nullptr; // every triangle, made when a reference first asks
    // The deck in its own frame and its transform in the scene graph.
    std::vector<KSTriangle<float>> deckLocal;
    osg::ref_ptr<osg::MatrixTransform> deckTransform;
    std::unique_ptr<Placed> deckPlaced;
    // The scenes of instances, made when a reference first asks: the tiles' (an instance per
    // tile) and the deck's (its one instance), as the refill takes the deck's sphere and
    // probe into its frame apart from the tiles', as terms of its travel; each instance's
    // model by its instance id.
    RTCScene instanced = nullptr;
    RTCScene deckInstanced = nullptr;
    std::vector<const Placed*> instances;
    std::vector<const Placed*> deckInstances;

    World(Tiles* tileSet, bool deck) : tiles(tileSet)
    {
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        scenery = new AVScenery;
        globals->addSubsystem("scenery", scenery.get(), KSSubsystemMgr::DISPLAY);
        if (tiles) {
            for (const osg::ref_ptr<osg::MatrixTransform>& xf : tiles->transforms)
                scenery->getTerrainBranch()->addChild(xf.get());
            triangles = tiles->triangles;
        }
        if (deck) {
            std::vector<KSTriangle<float>> d;
            addTile(d, 0, 0, 300, 32);
            osg::ref_ptr<osg::MatrixTransform> xf = new osg::MatrixTransform(osg::Matrixd::translate(30, 0, 20) * enuFrame(kLat, kLon, 0));
            KSSceneUserData::Velocity* v = KSSceneUserData::getOrCreateSceneUserData(xf.get())->getOrCreateVelocity();
            v->linear = {0, 15, 0};
            v->angular = {0, 0, 0.01};
            xf->addChild(holderOf(d).get());
            scenery->get_scene_graph()->addChild(xf.get());
            deckTransform = xf;
            deckLocal = d;
            deckFirst = triangles.size();
            for (const KSTriangle<float>& tr : d)
                triangles.emplace_back(tr.getVertex(0) + KSVec3<float>(30, 0, 20), tr.getVertex(1) + KSVec3<float>(30, 0, 20),
                                       tr.getVertex(2) + KSVec3<float>(30, 0, 20));
        }
        materials.assign(triangles.size(), nullptr);
        if (tiles) {
            device = tiles->device;
            rtcRetainDevice(device);
        } else {
            device = rtcNewDevice("threads=1");
        }
    }
    ~World()
    {
        if (scene)
            rtcReleaseScene(scene);
        if (instanced)
            rtcReleaseScene(instanced);
        if (deckInstanced)
            rtcReleaseScene(deckInstanced);
        deckPlaced.reset();
        rtcReleaseDevice(device);
        scenery.reset();
        if (theGlobalState == globals.get())
            theGlobalState = nullptr;
        globals.reset();
    }

    KSVec3<double> aircraft(double agl) const { return KSGeodesy::geodToCart(KSGeod::fromDegM(kLon, kLat, agl)); }
    // The point (east, north, up) of the common frame, earth-centred.
    static KSVec3<double> earthCentred(const KSVec3<double>& local)
    {
        const osg::Vec3d p = osg::Vec3d(local[0], local[1], local[2]) * enuFrame(kLat, kLon, 0);
        return {p.x(), p.y(), p.z()};
    }

    // The scene of every triangle, built once for the references of this world.
    RTCScene embreeScene()
    {
        if (!scene)
            scene = buildEmbree(device, triangles);
        return scene;
    }

    // The same triangles as the scene graph holds them: one instance per tile under its
    // tile's transform over a scene of its own, and the deck's instance under the deck's, in
    // a scene of its own (null without the deck). The transforms are read from the nodes,
    // relative to the common frame. The deck's node keeps its matrix from one refill to the
    // next (the refill sweeps the deck by its velocity), so its instance keeps its transform
    // too and the scene is committed once.
    RTCScene instancedScene()
    {
        if (instanced)
            return instanced;
        instanced = rtcNewScene(device);
        if (tiles)
            for (size_t t = 0; t < tiles->transforms.size(); ++t) {
                const Placed& tile = *tiles->placedTiles()[t];
                instances.resize(attachInstance(device, instanced, tile, *tiles->transforms[t]) + 1, nullptr);
                instances.back() = &tile;
            }
        rtcCommitScene(instanced);
        if (deckTransform) {
            deckPlaced = std::make_unique<Placed>(device, deckLocal);
            deckInstanced = rtcNewScene(device);
            deckInstances.resize(attachInstance(device, deckInstanced, *deckPlaced, *deckTransform) + 1, nullptr);
            deckInstances.back() = deckPlaced.get();
            rtcCommitScene(deckInstanced);
        }
        return instanced;
    }
};

// Every world stays built once made: the benchmarks' repetitions run in a shuffled order, and
// a world rebuilt at each change of tile count or deck would cost the program its time.
// The world asked for becomes the global state the refill finds its scenery in.
World& world(int tiles, bool deck)
{
    static std::map<int, std::unique_ptr<Tiles>> tileSets;
    static std::map<std::pair<int, bool>, std::unique_ptr<World>> worlds;
    std::unique_ptr<World>& w = worlds[{tiles, deck}];
    if (!w) {
        std::unique_ptr<Tiles>& t = tileSets[tiles];
        if (!t)
            t = std::make_unique<Tiles>(tiles);
        w = std::make_unique<World>(t.get(), deck);
    }
    theGlobalState = w->globals.get();
    return *w;
}

// Each benchmark's time is the median of short repetitions, which run interleaved with the
// other benchmarks' (ours and the references alike see the same stretches of the machine).
void refillArgs(benchmark::internal::Benchmark* b)
{
    keelson::bench::shortRepetitions(b);
    for (int tiles : {1, 4, 9})
        for (int deck : {0, 1})
            for (int radius : {10, 50, 200})
                b->Args({tiles, radius, deck});
}

// Where the refills are asked for, 30 m up in the common frame: 16 points over a cell of the
// terrain around the frame's origin, where the tiles meet. None lies on a corner or an edge of
// the terrain's triangles: a single point above a corner (the origin) makes every refill's
// ground probe settle a tie between the six triangles that share it, as the cache's probe
// must (the same triangle whatever order the walk takes), in several leaves, which Embree's
// ray does not; an aircraft is almost never there.
std::vector<KSVec3<double>> refillPoints()
{
    std::vector<KSVec3<double>> points;
    for (int i = 0; i < 16; ++i)
        points.emplace_back(-4.0 + 2.7 * (i % 4), -3.3 + 2.45 * (i / 4), 30);
    return points;
}

// The same work with Embree: the scene is built once (as the cache's trees are), and a refill
// gathers every triangle within the fill sphere through a point query over its hierarchy and
// shoots the ray that finds the ground below it. Without the ray the reference did no work at
// all once the sphere stayed clear of the ground (a 10 m sphere 30 m up: culled at the root in
// about 10 ns, against the refill's probe of the tile below).
// A ray from `origin` along `dir` up to `reach` metres, against every geometry, nothing hit yet.
RTCRayHit rayHit(const KSVec3<double>& origin, const KSVec3<double>& dir, float reach)
{
    RTCRayHit rh{};
    rh.ray.org_x = float(origin[0]);
    rh.ray.org_y = float(origin[1]);
    rh.ray.org_z = float(origin[2]);
    rh.ray.dir_x = float(dir[0]);
    rh.ray.dir_y = float(dir[1]);
    rh.ray.dir_z = float(dir[2]);
    rh.ray.tfar = reach;
    rh.ray.mask = ~0u;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    return rh;
}

// The deck's sphere swept over a refill's second, as the refill sweeps it: the deck at
// 30, 0, 20 moves at 15 m/s north and turns at 0.01 rad/s about its up axis. Its centre (in
// the common frame) and its radius; the interval starts at the deck's reference time, so
// the down direction takes no turn.
struct SweptSphere {
    KSVec3<double> center;
    double radius;
};
SweptSphere sweptDeckSphere(const KSVec3<double>& p, double radius)
{
    const KSVec3<double> local = p - KSVec3<double>(30, 0, 20), linear(0, 15, 0), angular(0, 0, 0.01);
    const KSVec3<double> end = KSQuat<double>::fromAngleAxis(angular * -1.0).rotateBack(local - linear);
    return {(local + end) * 0.5 + KSVec3<double>(30, 0, 20), radius + (local - end).length() * 0.5};
}
RTCPointQuery sweptDeckQuery(const KSVec3<double>& p, double radius)
{
    const SweptSphere s = sweptDeckSphere(p, radius);
    return RTCPointQuery{float(s.center[0]), float(s.center[1]), float(s.center[2]), 0, float(s.radius)};
}

struct Gathered {
    const std::vector<KSTriangle<float>>* triangles;
    std::vector<uint32_t> kept;
    size_t first = 0, last = ~size_t(0); // the primitives this query gathers
};

bool gatherWithinSphere(RTCPointQueryFunctionArguments* args)
{
    auto* g = static_cast<Gathered*>(args->userPtr);
    const KSVec3<float> c(args->query->x, args->query->y, args->query->z);
    const float r = args->query->radius;
    if (args->primID >= g->first && args->primID < g->last
        && ((*g->triangles)[args->primID].closestPoint(c) - c).length2() <= r * r)
        g->kept.push_back(args->primID);
    return false;
}

void BM_EmbreeGather(benchmark::State& state)
{
    World& w = world(int(state.range(0)), state.range(2) != 0);
    RTCScene scene = w.embreeScene();
    Gathered g{&w.triangles, {}};
    g.kept.reserve(w.triangles.size());
    const std::vector<KSVec3<double>> points = refillPoints();
    size_t i = 0;
    for (auto _ : state) {
        const KSVec3<double>& p = points[i++ & 15];
        g.kept.clear();
        RTCPointQuery query{float(p[0]), float(p[1]), float(p[2]), 0, float(state.range(1))};
        RTCPointQueryContext context;
        rtcInitPointQueryContext(&context);
        g.first = 0;
        g.last = w.deckFirst;
        rtcPointQuery(scene, &query, &context, gatherWithinSphere, &g);
        if (w.deckFirst != ~size_t(0)) {
            // The deck moves over the refill's second: its triangles are gathered within the
            // sphere swept over that time, as the refill gathers them.
            RTCPointQuery swept = sweptDeckQuery(p, state.range(1));
            RTCPointQueryContext sweptContext;
            rtcInitPointQueryContext(&sweptContext);
            g.first = w.deckFirst;
            g.last = ~size_t(0);
            rtcPointQuery(scene, &swept, &sweptContext, gatherWithinSphere, &g);
        }
        // A refill also finds the ground below the sphere (the cache's elevation and material
        // when nothing in the sphere is below the aircraft): the same probe, from the bottom
        // of the sphere straight down.
        RTCIntersectContext rayContext;
        rtcInitIntersectContext(&rayContext);
        RTCRayHit rh = rayHit(p - KSVec3<double>(0, 0, double(state.range(1))), KSVec3<double>(0, 0, -1), 10000);
        rtcIntersect1(scene, &rayContext, &rh);
        benchmark::DoNotOptimize(g.kept.data());
        benchmark::DoNotOptimize(rh.hit.geomID);
    }
    state.counters["triangles"] = double(g.kept.size());
}
// The references without a goal run repetitions a quarter as long as the others'.
void noGoalArgs(benchmark::internal::Benchmark* b)
{
    refillArgs(b);
    b->MinTime(keelson::bench::benchMinTime() / keelson::bench::kShortRepetitions / 4);
}
BENCHMARK(BM_EmbreeGather)->Apply(noGoalArgs)->Unit(benchmark::kMicrosecond);

// The references that fill a cache with Embree's help from the same position the refill is
// given; the one over instances has the goal. The position is converted as the refill
// converts it (the down direction and the elevation, with the same function), taken into the
// scene's frame, and each triangle the point query finds within the sphere is copied with its
// material into a flat list, which queries can then answer from; the ray finds the ground
// below along the down direction, and where it finds none below a sphere that gathered
// triangles, a ray up finds the ground within the sphere.
struct CachedTriangle {
    KSVec3<float> vertices[3];
    const keelson::BVHMaterial* material;
};

// Through instances a triangle is kept in its model's frame with the model it belongs to, as
// the refill keeps the scene's subtrees under their transforms: a query takes itself into that
// frame, as it does into a tile's in the cache.
struct PlacedTriangle {
    KSVec3<float> vertices[3];
    const keelson::BVHMaterial* material;
    const Placed* model;
};

struct Filled {
    const World* world;
    std::vector<CachedTriangle> cache;
    std::vector<PlacedTriangle> placed{}; // instanced
    size_t first = 0, last = ~size_t(0); // the primitives this query gathers
    // Instanced: the models of the scene the query runs over, by instance id, and the
    // query's centre in the frame of the instance it last met.
    const std::vector<const Placed*>* models = nullptr;
    unsigned instance = RTC_INVALID_GEOMETRY_ID;
    KSVec3<float> centre{};
    // The ground the ray found, earth-centred, and its material.
    bool found = false;
    KSVec3<double> ground{};
    const keelson::BVHMaterial* groundMaterial = nullptr;

    size_t kept() const { return cache.size() + placed.size(); }
};

bool copyWithinSphere(RTCPointQueryFunctionArguments* args)
{
    auto* f = static_cast<Filled*>(args->userPtr);
    const KSVec3<float> c(args->query->x, args->query->y, args->query->z);
    const float r = args->query->radius;
    if (args->primID < f->first || args->primID >= f->last)
        return false;
    const KSTriangle<float>& t = f->world->triangles[args->primID];
    if ((t.closestPoint(c) - c).length2() <= r * r)
        f->cache.push_back({{t.getVertex(0), t.getVertex(1), t.getVertex(2)}, f->world->materials[args->primID]});
    return false;
}

// A point by a column-major 4x4 matrix of Embree's instance stack.
KSVec3<float> xformColumns(const float* m, const KSVec3<float>& p)
{
    return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
            m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// Through an instance: the sphere's centre is taken into the instance's frame once for each
// instance the query enters (the transforms are rigid, so the radius keeps its length), the
// triangle tested there and a kept one copied in that frame with its model.
bool copyWithinSphereInstanced(RTCPointQueryFunctionArguments* args)
{
    auto* f = static_cast<Filled*>(args->userPtr);
    const RTCPointQueryContext* context = args->context;
    const unsigned instance = context->instID[0];
    if (instance != f->instance) {
        f->instance = instance;
        f->centre = xformColumns(context->world2inst[0], {args->query->x, args->query->y, args->query->z});
    }
    const Placed& model = *(*f->models)[instance];
    const KSTriangle<float>& t = model.triangles[args->primID];
    const KSVec3<float>& c = f->centre;
    const float r = args->query->radius * args->similarityScale;
    if ((t.closestPoint(c) - c).length2() <= r * r)
        f->placed.push_back({{t.getVertex(0), t.getVertex(1), t.getVertex(2)}, model.materials[args->primID], &model});
    return false;
}

// One refill's work with Embree from the earth-centred `pt`, into `f.cache` (merged) or
// `f.placed` (instanced); the hit that gave the ground.
// Merged: over the scene of every triangle, the terrain's and the deck's queries told apart
// by primitive, one ray for both.
// Instanced: as the refill walks the models, each in its own frame with its own terms: the
// tiles' scene with the sphere and the probe from the sphere's bottom; the deck's scene with
// the sphere swept over the deck's travel and the probe from that sphere's bottom, down to
// the ground the tiles' probe found (the capsule the refill walks the deck with, shortened by
// it). A hit on the deck is the ground, nearer than the tiles'. Where the deck lies below the
// centre but above its swept sphere's bottom, the deck's probe starts below it and the ground
// is the terrain's, as the refill finds it (the deck's triangles there are in the sphere).
// upRay: where no ray down finds anything and the sphere gathered triangles, a second ray
// looks up from the sphere's bottom to 1000 m above the centre, as the refill's second probe
// does over its local tree (the sphere then reaches below the ground, which lies within it),
// over every model.
template <bool Instanced>
inline RTCRayHit fillOnce(RTCScene scene, Filled& f, const KSMatrix4<double>& toFrame, const KSMatrix4<double>& toWorld,
                          const KSVec3<double>& pt, double radius, bool upRay)
{
    const RTCPointQueryFunction copy = Instanced ? copyWithinSphereInstanced : copyWithinSphere;
    KSGeod geod;
    KSVec3<double> downEarth;
    KSGeodesy::cartToGeodAndDown(pt, geod, downEarth);
    benchmark::DoNotOptimize(geod);
    const KSVec3<double> p = toFrame.xformPt(pt), down = toFrame.xformVec(downEarth);
    const RTCScene deckScene = Instanced ? f.world->deckInstanced : nullptr;
    f.cache.clear();
    f.placed.clear();
    f.found = false;
    f.instance = RTC_INVALID_GEOMETRY_ID;
    f.models = &f.world->instances;
    RTCPointQuery query{float(p[0]), float(p[1]), float(p[2]), 0, float(radius)};
    RTCPointQueryContext context;
    rtcInitPointQueryContext(&context);
    f.first = 0;
    f.last = f.world->deckFirst;
    rtcPointQuery(scene, &query, &context, copy, &f);
    // The deck's sphere, swept over the refill's second (made only with the deck).
    SweptSphere swept{p, radius};
    if (f.world->deckFirst != ~size_t(0)) {
        // The deck's triangles within the sphere swept over the refill's second.
        swept = sweptDeckSphere(p, radius);
        RTCPointQuery sweptQuery{float(swept.center[0]), float(swept.center[1]), float(swept.center[2]), 0,
                                 float(swept.radius)};
        RTCPointQueryContext sweptContext;
        rtcInitPointQueryContext(&sweptContext);
        f.first = f.world->deckFirst;
        f.last = ~size_t(0);
        f.instance = RTC_INVALID_GEOMETRY_ID;
        f.models = &f.world->deckInstances;
        rtcPointQuery(Instanced ? deckScene : scene, &sweptQuery, &sweptContext, copy, &f);
    }
    RTCIntersectContext rayContext;
    rtcInitIntersectContext(&rayContext);
    KSVec3<double> origin = p + down * radius, along = down;
    RTCRayHit rh = rayHit(origin, along, 10000);
    rtcIntersect1(scene, &rayContext, &rh);
    const std::vector<const Placed*>* hitModels = &f.world->instances;
    if (deckScene) {
        // The deck's probe, down to the ground found so far.
        const double depth = radius + (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? double(rh.ray.tfar) : 10000.0);
        if (depth > swept.radius) {
            const KSVec3<double> deckOrigin = swept.center + down * swept.radius;
            RTCRayHit deckHit = rayHit(deckOrigin, down, float(depth - swept.radius));
            rtcIntersect1(deckScene, &rayContext, &deckHit);
            if (deckHit.hit.geomID != RTC_INVALID_GEOMETRY_ID) {
                rh = deckHit;
                origin = deckOrigin;
                hitModels = &f.world->deckInstances;
            }
        }
    }
    if (upRay && rh.hit.geomID == RTC_INVALID_GEOMETRY_ID && f.kept() != 0) {
        origin = p + down * radius;
        along = -down;
        rh = rayHit(origin, along, float(radius + 1000));
        rtcIntersect1(scene, &rayContext, &rh);
        if (deckScene) {
            const float reach = rh.ray.tfar;
            rtcIntersect1(deckScene, &rayContext, &rh);
            if (rh.ray.tfar < reach)
                hitModels = &f.world->deckInstances;
        }
    }
    // The cache answers from the ground below as well: the hit taken back to the world, as
    // the refill takes its probe's, and the material of the triangle hit.
    if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) {
        f.found = true;
        f.ground = toWorld.xformPt(origin + along * double(rh.ray.tfar));
        f.groundMaterial = Instanced ? (*hitModels)[rh.hit.instID[0]]->materials[rh.hit.primID]
                                     : f.world->materials[rh.hit.primID];
    }
    return rh;
}

// The earth-centred points of refillPoints().
std::vector<KSVec3<double>> refillPointsEarthCentred()
{
    std::vector<KSVec3<double>> points;
    for (const KSVec3<double>& p : refillPoints())
        points.push_back(World::earthCentred(p));
    return points;
}

// Into the scene's frame with the matrix code the refill's walk takes into a tile's, and back.
struct CommonFrame {
    KSMatrix4<double> toFrame = ksFromOsg(osg::Matrixd::inverse(enuFrame(kLat, kLon, 0)));
    KSMatrix4<double> toWorld = ksFromOsg(enuFrame(kLat, kLon, 0));
};

// One fill with Embree of the work the refill does, its results kept where the optimiser
// cannot drop them.
template <bool Instanced>
inline void embreeFillOnce(RTCScene scene, Filled& f, const CommonFrame& frame, const KSVec3<double>& pt,
                           double radius, bool upRay)
{
    const RTCRayHit rh = fillOnce<Instanced>(scene, f, frame.toFrame, frame.toWorld, pt, radius, upRay);
    benchmark::DoNotOptimize(f.cache.data());
    benchmark::DoNotOptimize(f.placed.data());
    benchmark::DoNotOptimize(f.ground);
    benchmark::DoNotOptimize(f.groundMaterial);
    benchmark::DoNotOptimize(rh.hit.geomID);
}

// The references over the merged scene, each in a loop of its own.
void embreeFill(benchmark::State& state, bool upRay)
{
    World& w = world(int(state.range(0)), state.range(2) != 0);
    RTCScene scene = w.embreeScene();
    Filled f{&w, {}};
    f.cache.reserve(w.triangles.size());
    const std::vector<KSVec3<double>> points = refillPointsEarthCentred();
    const CommonFrame frame;
    const double radius = double(state.range(1));
    size_t i = 0;
    for (auto _ : state)
        embreeFillOnce<false>(scene, f, frame, points[i++ & 15], radius, upRay);
    state.counters["triangles"] = double(f.kept());
}

// ---- The refill against Embree's instanced fill, paired ----------------------------------
// The refill and the reference with the goal are read from one loop (PairedRuns): each
// iteration runs a batch of refills and then the same batch of Embree's fills (which of the
// two first taking turns from one loop to the next, so that each batch follows the other
// side's), each timed in the processor time of the thread, and the row is the median of the
// repetitions' own ratios. Run apart, in shuffled repetitions of wall time, each side's
// median was read at other moments of the machine than the other's: at 10 m, where a refill
// is a fifth of a microsecond, the refill read 0.196 and 0.200 us in two quiet runs and
// Embree 0.207 and 0.202 us, and the row 0.95 in one and 0.99 in the other.
// A batch is whole rounds of the 16 points, about half a millisecond of the reference's.
int batchRounds(int radius, bool deck)
{
    if (radius <= 10)
        return deck ? 36 : 150;
    if (radius <= 50)
        return deck ? 4 : 10;
    return 1;
}

// The loops of one row, the counters of its sides, which the side that reports a loop
// another ran gives as its own, and the row's cache. The cache is made once for the row and
// refilled through all its repetitions, as the flight model keeps one cache for the whole
// flight: a refill starts every term of its walk afresh, so a kept cache finds what a fresh
// one finds, and its walk keeps its place in memory from one repetition to the next. A fresh
// cache each repetition put its walk at another heap address from the third repetition on
// (the library's records of the first repetitions come between), and in a few processes in
// twenty that address made each refill of the 1-tile 10 m row 10 % slower from there on.
struct RefillRow {
    keelson::bench::PairedRuns runs;
    AVGroundCache cache;
    double allocations = 0; // per refill
    double triangles = 0;   // the reference's last fill
};

RefillRow& refillRow(int tiles, int radius, bool deck)
{
    static std::map<std::tuple<int, int, bool>, RefillRow> rows;
    return rows[{tiles, radius, deck}];
}

void pairedRefill(benchmark::State& state, bool ours, int tiles, int radius, bool deck)
{
    RefillRow& row = refillRow(tiles, radius, deck);
    const auto counters = [&] {
        if (ours)
            state.counters["allocs"] = benchmark::Counter(row.allocations);
        else
            state.counters["triangles"] = row.triangles;
    };
    if (row.runs.report(state, ours)) {
        counters();
        return;
    }
    World& w = world(tiles, deck);
    RTCScene scene = w.instancedScene();
    Filled f{&w, {}};
    f.placed.reserve(w.triangles.size());
    const std::vector<KSVec3<double>> points = refillPointsEarthCentred();
    const CommonFrame frame;
    AVGroundCache& cache = row.cache;
    // A tile's tree makes its packed form for queries when a query first reaches it: made
    // here, before the timing, once for every world. The instanced fill does the refill's
    // work: at every point it keeps as many triangles as the fill over the merged scene (the
    // scenes hold the same triangles), and it finds the ground the refill finds, at the same
    // elevation.
    Filled merged{&w, {}};
    for (const KSVec3<double>& pt : points) {
        fillOnce<true>(scene, f, frame.toFrame, frame.toWorld, pt, radius, true);
        fillOnce<false>(w.embreeScene(), merged, frame.toFrame, frame.toWorld, pt, radius, true);
        if (f.kept() != merged.kept()) {
            state.SkipWithError("the instanced scene's fill differs from the merged scene's");
            return;
        }
        if (!cache.prepare_ground_cache(0, 1, pt, radius) || !f.found
            || std::abs(cache.get_ground_elevation() - KSGeodesy::cartToElevationM(f.ground)) > 1e-3) {
            state.SkipWithError("the instanced fill finds other ground than the refill");
            return;
        }
    }
    const int batch = 16 * batchRounds(radius, deck);
    long allocations = 0, refills = 0;
    const auto refillSeconds = [&](std::string&) {
        const long before = g_allocations;
        const double seconds = keelson::bench::threadSeconds([&] {
            for (int k = 0; k < batch; ++k)
                benchmark::DoNotOptimize(cache.prepare_ground_cache(0, 1, points[k & 15], double(radius)));
        });
        allocations += g_allocations - before;
        refills += batch;
        return seconds / batch;
    };
    const auto embreeSeconds = [&](std::string&) {
        return keelson::bench::threadSeconds([&] {
                   for (int k = 0; k < batch; ++k)
                       embreeFillOnce<true>(scene, f, frame, points[k & 15], radius, true);
               })
               / batch;
    };
    row.runs.runLoop(state, ours, refillSeconds, embreeSeconds);
    row.allocations = refills ? double(allocations) / double(refills) : 0;
    row.triangles = double(f.kept());
    counters();
}

// Forty batches a repetition: at 10 m about as much of each side as the library chose for a
// tenth of a second under make bench before. Each row's sides are benchmarks of their own
// names (BM_GroundCacheRefill/tiles/radius/deck), without arguments: the table finds each
// repetition's time by a benchmark's name, which arguments would share among the rows.
void registerPairedRefills()
{
    for (int tiles : {1, 4, 9})
        for (bool deck : {false, true})
            for (int radius : {10, 50, 200})
                for (bool ours : {true, false}) {
                    const std::string name = std::string(ours ? "BM_GroundCacheRefill/" : "BM_EmbreeInstancedFill/")
                                             + std::to_string(tiles) + "/" + std::to_string(radius) + "/"
                                             + (deck ? "1" : "0");
                    benchmark::RegisterBenchmark(name.c_str(),
                                                 [=](benchmark::State& state) {
                                                     pairedRefill(state, ours, tiles, radius, deck);
                                                 })
                        ->Iterations(40)
                        ->Repetitions(keelson::bench::kShortRepetitions)
                        ->UseManualTime()
                        ->Unit(benchmark::kMicrosecond);
                }
}

void BM_EmbreeFill(benchmark::State& state) { embreeFill(state, true); }
BENCHMARK(BM_EmbreeFill)->Apply(noGoalArgs)->Unit(benchmark::kMicrosecond);

// The reference before, without the ray up: it differs only where the sphere reaches below
// the ground (50 and 200 m), so it runs only there, and its row has no goal, so its
// repetitions are a quarter as long as the others'.
void BM_EmbreeFillDownRay(benchmark::State& state) { embreeFill(state, false); }
void belowGroundArgs(benchmark::internal::Benchmark* b)
{
    b->Repetitions(keelson::bench::kShortRepetitions)
        ->MinTime(keelson::bench::benchMinTime() / keelson::bench::kShortRepetitions / 4);
    for (int tiles : {1, 4, 9})
        for (int deck : {0, 1})
            for (int radius : {50, 200})
                b->Args({tiles, radius, deck});
}
BENCHMARK(BM_EmbreeFillDownRay)->Apply(belowGroundArgs)->Unit(benchmark::kMicrosecond);


// What a cache without a hierarchy would do: test every triangle against the fill sphere.
void BM_ScanRefill(benchmark::State& state)
{
    World& w = world(int(state.range(0)), state.range(2) != 0);
    const double r = double(state.range(1));
    const KSSphere<double> sphere({0, 0, 30}, r);
    std::vector<uint32_t> kept;
    kept.reserve(w.triangles.size());
    for (auto _ : state) {
        kept.clear();
        for (size_t i = 0; i < w.triangles.size(); ++i) {
            const KSVec3<float> c(sphere.getCenter());
            if ((w.triangles[i].closestPoint(c) - c).length2() <= float(r * r))
                kept.push_back(uint32_t(i));
        }
        benchmark::DoNotOptimize(kept.data());
    }
    state.counters["triangles"] = double(kept.size());
}
// The scan is a stated limit that every refill clears by two orders of magnitude or more:
// its repetitions are half as long as the others', which gives the program back the time of
// the reference without the ray up.
void scanArgs(benchmark::internal::Benchmark* b)
{
    refillArgs(b);
    b->MinTime(keelson::bench::benchMinTime() / keelson::bench::kShortRepetitions / 2);
}
BENCHMARK(BM_ScanRefill)->Apply(scanArgs)->Unit(benchmark::kMicrosecond);

// ---- get_agl on 10k triangles --------------------------------------------------------------------

struct LocalTree {
    World w{nullptr, false};
    std::vector<KSTriangle<float>> tris;
    AVGroundCache cache;
    RTCScene embree = nullptr;

    LocalTree()
    {
        addTile(tris, 0, 0, 400, 71); // 10082 triangles, all within the fill sphere
        osg::ref_ptr<osg::MatrixTransform> xf = new osg::MatrixTransform(enuFrame(kLat, kLon, 0));
        xf->addChild(holderOf(tris).get());
        w.scenery->get_scene_graph()->addChild(xf.get());
        cache.prepare_ground_cache(0, 1, w.aircraft(30), 400);
        embree = buildEmbree(w.device, tris);
    }
    ~LocalTree() { rtcReleaseScene(embree); }
};

LocalTree& localTree()
{
    static LocalTree tree;
    return tree;
}

// Where a process's stack lies within a page, against its heap and its data, is the process's
// own: the kernel starts each stack at a random 16-byte step. At a few of those places (2 or 3
// processes in 120; with the randomisation off, at the same places run after run) every query
// of the process took 100-110 ns against 85-91, most likely as the query's stack writes share
// their page offsets with the packed tree's header, which the next query reads at once. Each
// run of a query row's side therefore runs its loop at the next of five places spread over a
// page, the same five in every process (a side's five timed runs follow one another, after the
// runs that find their iterations): every process reads the same places, and a place that
// clashes can move one repetition of five, which the row's median passes over.
template <class Run>
void atStackPlace(int& runs, Run run)
{
    constexpr uintptr_t kPage = 4096, kStep = 832; // five places, 52 steps of 16 apart
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uintptr_t place = uintptr_t(runs++ % 5) * kStep;
    char* gap = static_cast<char*>(__builtin_alloca((here - place) % kPage + 16));
    benchmark::DoNotOptimize(gap);
    run();
}

[[gnu::noinline]] void getAglLoop(benchmark::State& state)
{
    LocalTree& t = localTree();
    std::vector<KSVec3<double>> points;
    for (int i = 0; i < 64; ++i)
        points.push_back(KSGeodesy::geodToCart(KSGeod::fromDegM(kLon + (i % 8 - 4) * 2e-4, kLat + (i / 8 - 4) * 2e-4, 30)));
    KSVec3<double> contact, normal, lv, av;
    uint32_t id = 0;
    const keelson::BVHMaterial* material = nullptr;
    // The local tree's packed form is made by its first query, before the timing.
    for (const KSVec3<double>& p : points)
        t.cache.get_agl(0.5, p, contact, normal, lv, av, id, material);
    size_t i = 0;
    const long before = g_allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.cache.get_agl(0.5, points[i++ & 63], contact, normal, lv, av, id, material));
        benchmark::DoNotOptimize(contact);
    }
    state.counters["allocs"] = benchmark::Counter(double(g_allocations - before) / double(state.iterations()));
}

void BM_GetAgl(benchmark::State& state)
{
    static int runs = 0;
    atStackPlace(runs, [&] { getAglLoop(state); });
}
BENCHMARK(BM_GetAgl)->Apply(keelson::bench::shortRepetitions);

void BM_EmbreeRay(benchmark::State& state)
{
    LocalTree& t = localTree();
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    size_t i = 0;
    for (auto _ : state) {
        const int k = int(i++ & 63);
        RTCRayHit rh = rayHit(KSVec3<double>((k % 8 - 4) * 2e-4 * 111000 * 0.7, (k / 8 - 4) * 2e-4 * 111000, 30),
                              KSVec3<double>(0, 0, -1), 4000);
        rtcIntersect1(t.embree, &context, &rh);
        benchmark::DoNotOptimize(rh.hit.geomID);
    }
}
BENCHMARK(BM_EmbreeRay)->Apply(keelson::bench::shortRepetitions);

// The reference with the goal: get_agl's answer with Embree's ray. The same earth-centred
// points are taken into the scene's frame (the cache's down direction taken there once, as
// the cache keeps its own), and a hit gives what get_agl gives: the contact point
// earth-centred, and the unit normal turned to the world and up.
[[gnu::noinline]] void embreeAglLoop(benchmark::State& state)
{
    LocalTree& t = localTree();
    std::vector<KSVec3<double>> points;
    for (int i = 0; i < 64; ++i)
        points.push_back(KSGeodesy::geodToCart(KSGeod::fromDegM(kLon + (i % 8 - 4) * 2e-4, kLat + (i / 8 - 4) * 2e-4, 30)));
    const KSMatrix4<double> toWorld = ksFromOsg(enuFrame(kLat, kLon, 0));
    const KSMatrix4<double> toFrame = ksFromOsg(osg::Matrixd::inverse(enuFrame(kLat, kLon, 0)));
    const KSVec3<double> downEarth = t.cache.get_down();
    const KSVec3<double> down = toFrame.xformVec(downEarth);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    KSVec3<double> contact, normal;
    size_t i = 0;
    for (auto _ : state) {
        const KSVec3<double> p = toFrame.xformPt(points[i++ & 63]);
        RTCRayHit rh = rayHit(p, down, 4000);
        rtcIntersect1(t.embree, &context, &rh);
        if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) {
            contact = toWorld.xformPt(p + down * double(rh.ray.tfar));
            normal = normalize(toWorld.xformVec(KSVec3<double>(rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z)));
            if (normal.dot(downEarth) > 0)
                normal = -normal;
        }
        benchmark::DoNotOptimize(contact);
        benchmark::DoNotOptimize(normal);
    }
}

void BM_EmbreeAgl(benchmark::State& state)
{
    static int runs = 0;
    atStackPlace(runs, [&] { embreeAglLoop(state); });
}
BENCHMARK(BM_EmbreeAgl)->Apply(keelson::bench::shortRepetitions);

void BM_ScanRay(benchmark::State& state)
{
    LocalTree& t = localTree();
    size_t i = 0;
    for (auto _ : state) {
        const int k = int(i++ & 63);
        const KSLineSegment<float>
            ray({float((k % 8 - 4) * 2e-4 * 111000 * 0.7), float((k / 8 - 4) * 2e-4 * 111000), 30}, {0, 0, -4000});
        float best = std::numeric_limits<float>::max();
        KSVec3<float> hit;
        for (const KSTriangle<float>& tr : t.tris)
            if (tr.intersects(ray, hit, 1e-4f))
                best = std::min(best, 30 - hit[2]);
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_ScanRay)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    std::vector<RatioPair> pairs;
    for (const char* tiles : {"1", "4", "9"})
        for (const char* radius : {"10", "50", "200"})
            for (const char* deck : {"0", "1"}) {
                const std::string args = std::string("/") + tiles + "/" + radius + "/" + deck;
                const std::string label = std::string(tiles) + " tiles, radius " + radius + " m" + (deck[0] == '1' ? ", deck" : "");
                // A tree well under a scan of every triangle is a stated limit.
                // The goal stays 1 against Embree filling the same cache from the same models
                // placed as the scene graph places them (a scene of instances, each tile's and
                // the deck's under its own transform): the position converted, the sphere's
                // triangles copied with their materials, the ground ray along the down
                // direction and, where it finds nothing below a sphere that gathered
                // triangles, the ray up from the sphere's bottom. The references before (the
                // same over one merged scene of every triangle in the common frame, which
                // never takes a query into a model's frame; without the ray up; ids only, the
                // position given in the scene's frame) stay as rows without a goal.
                // With the deck, the deck's instance is a scene of its own, walked as the refill
                // walks the deck: the swept sphere and a probe from its bottom down to the
                // tiles' ground (one ray through both scenes stopped at the deck, which the
                // refill's probe of the deck passes below, and never probed the tiles).
                pairs.push_back({"BM_GroundCacheRefill" + args, "BM_EmbreeInstancedFill" + args,
                                 "ground cache refill: " + label,
                                 deck[0] == '1'
                                     ? "Embree fill over instances (each tile's scene under its transform, the deck's "
                                       "apart under the deck's): position converted, point queries copying triangles + "
                                       "materials, ground rays of the tiles and of the deck's swept sphere; prebuilt "
                                       "scenes, same spheres"
                                     : "Embree fill over instances (each tile's scene under its transform, the deck's "
                                       "under the deck's): position converted, point query copying triangles + "
                                       "materials, ground ray; prebuilt scenes, same sphere",
                                 1.0, {}, true});
                pairs.push_back({"BM_GroundCacheRefill" + args, "BM_EmbreeFill" + args, "ground cache refill: " + label,
                                 "Embree fill over one merged scene of every triangle in the common frame "
                                 "(old reference)",
                                 0.0});
                if (radius[0] != '1')
                    pairs.push_back({"BM_GroundCacheRefill" + args, "BM_EmbreeFillDownRay" + args,
                                     "ground cache refill: " + label,
                                     "Embree fill without the ray up from the sphere's bottom (old reference)", 0.0});
                pairs.push_back({"BM_GroundCacheRefill" + args, "BM_EmbreeGather" + args, "ground cache refill: " + label,
                                 "Embree point query pushing ids + ray, local position given (old reference)", 0.0});
                pairs.push_back({"BM_GroundCacheRefill" + args, "BM_ScanRefill" + args, "ground cache refill: " + label,
                                 "scan of every triangle against the sphere (a stated limit)", 0.5});
            }
    // get_agl's goal stays 1 against Embree giving the same answer from the same point; the
    // bare ray from a point given in the scene's frame stays as a row without a goal.
    pairs.push_back({"BM_GetAgl", "BM_EmbreeAgl", "get_agl (10k triangles)",
                     "Embree ray, prebuilt scene: point taken into its frame, contact and unit normal back", 1.0});
    pairs.push_back({"BM_GetAgl", "BM_EmbreeRay", "get_agl (10k triangles)",
                     "bare Embree ray, point given in the scene's frame (old reference)", 0.0});
    pairs.push_back({"BM_GetAgl", "BM_ScanRay", "get_agl (10k triangles)", "scan of every triangle (a stated limit)", 0.5});
    registerPairedRefills();
    return keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
}
