// Terrain tiles, each against the cheapest thing that does the same job:
// - reading a synthetic tile of 300k vertices and 200k triangles (gzip-compressed), one
//   file and eight files at once on eight threads, against a gzread loop over the same
//   files (the floor: inflating alone);
// - the geometry bins' vertex de-duplication and geometry build for the 600k corners of
//   those triangles, against meshoptimizer's meshopt_generateVertexRemap plus
//   meshopt_remapVertexBuffer on the same corner stream;
// - the collision tree of the loaded tile, against Embree 3's BVH build (one thread) of the
//   triangles gathered from the same graph, of the same triangles flattened beforehand, and
//   osg::KdTreeBuilder on the same triangles;
// - segment queries on that tile's tree (10^5 vertical, 10^4 random), against Embree 3's
//   rtcIntersect1 and osgUtil::LineSegmentIntersector over an osg::KdTree;
// - a tile request whose STG file has 5000 object lines, against a plain std::istream
//   tokenizer reading the same lines into the same numbers;
// - converting the K18I area (a 3" grid of 403 x 344 cells at its place), against GDAL
//   reading the grid plus zlib compressing the bytes of the tiles written.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "keelson/io/ks_binobj/binobj.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/scene/landdb/rvx_loader.hpp"
#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"
#include "keelson/scene/landdb/reader_writer_stg.hpp"
#include "keelson/scene/landdb/tile_geometry_bin.hpp"
#include "keelson/scene/model/bvh_build_visitor.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "tools/terrain/converter.hpp"

#include <gdal.h>

#include <embree3/rtcore.h>
#include <meshoptimizer.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/KdTree>
#include <osg/NodeVisitor>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kGrid = 548;          // 548 x 548 = 300304 vertices
constexpr int kTriangles = 200000;  // over the first rows of the grid
constexpr int kFiles = 8;

void put(std::string& out, const void* p, size_t n)
{
    out.append(static_cast<const char*>(p), n);
}
template <typename T>
void put(std::string& out, T value)
{
    put(out, &value, sizeof value);
}

/// A version-10 tile: sphere, vertices, normals, texture coordinates and one triangle
/// group of vertex, normal and texture indices, in the file layout.
std::string syntheticTile(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> height(-30, 30);
    std::string out;
    put(out, uint32_t(10 | 0x53 << 16 | 0x4B << 24));
    put(out, uint32_t(0));
    put(out, int32_t(5));
    auto object = [&](uint8_t type, const std::string& props, int32_t nprops, const std::string& element) {
        put(out, type);
        put(out, nprops);
        put(out, int32_t(1));
        out += props;
        put(out, uint32_t(element.size()));
        out += element;
    };
    std::string sphere;
    for (double c : {6378137.0, 0.0, 0.0})
        put(sphere, c);
    put(sphere, 10000.0f);
    object(0, {}, 0, sphere);
    std::string vertices, normals, texcoords;
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c) {
            for (float v : {height(random), float(c * 30 - 8000), float(r * 30 - 8000)})
                put(vertices, v);
            for (uint8_t b : {uint8_t(250), uint8_t(127 + random() % 9), uint8_t(127 + random() % 9)})
                put(normals, b);
            put(texcoords, c / 16.0f);
            put(texcoords, r / 16.0f);
        }
    object(1, {}, 0, vertices);
    object(2, {}, 0, normals);
    object(3, {}, 0, texcoords);
    std::string props;
    put(props, uint8_t(0));
    put(props, uint32_t(5));
    put(props, "Grass", 5);
    put(props, uint8_t(1));
    put(props, uint32_t(1));
    put(props, uint8_t(0x0B));
    std::string indices;
    for (int t = 0; t < kTriangles; ++t) {
        const int quad = t / 2, r = quad / (kGrid - 1), c = quad % (kGrid - 1);
        const uint32_t a = uint32_t(r * kGrid + c), b = a + 1, d = a + kGrid + 1, e = a + kGrid;
        const uint32_t corners[2][3] = {{a, b, d}, {a, d, e}};
        for (uint32_t v : corners[t % 2])
            for (int k = 0; k < 3; ++k)
                put(indices, v);
    }
    object(10, props, 2, indices);
    return out;
}

// Writes a file's pages out before the timing starts, so that the kernel does not write
// them back while the first benchmarks read the file.
void flushToDisk(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
}

// The program's own folder for the files it writes, removed when it ends: two runs at once
// (benches run side by side) overwrote each other's tiles and conversions, and one of them
// died reading a file the other was writing.
const fs::path& workFolder()
{
    static const struct Folder
    {
        fs::path path = fs::temp_directory_path() / ("vanesim-terrain-bench-" + std::to_string(::getpid()));
        ~Folder()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } folder;
    return folder.path;
}

// The tiles are written once per program, each on a thread of its own: compressing the
// eight took most of the program's time outside its timed loops, and nothing is timed
// while they are written.
const std::vector<std::string>& tileFiles()
{
    static const std::vector<std::string> files = [] {
        const fs::path dir = workFolder();
        fs::create_directories(dir);
        std::vector<std::string> names(kFiles);
        std::vector<std::thread> writers;
        for (int i = 0; i < kFiles; ++i) {
            names[size_t(i)] = (dir / ("tile" + std::to_string(i) + ".rvx.gz")).string();
            writers.emplace_back([&names, i] {
                const std::string bytes = syntheticTile(unsigned(i + 1));
                gzFile f = gzopen(names[size_t(i)].c_str(), "wb6");
                gzwrite(f, bytes.data(), unsigned(bytes.size()));
                gzclose(f);
                flushToDisk(names[size_t(i)]);
            });
        }
        for (std::thread& w : writers)
            w.join();
        return names;
    }();
    return files;
}

size_t gzreadAll(const std::string& name)
{
    gzFile f = gzopen(name.c_str(), "rb");
    gzbuffer(f, 128 * 1024);
    static thread_local std::vector<char> chunk(256 * 1024);
    size_t total = 0;
    int got;
    while ((got = gzread(f, chunk.data(), unsigned(chunk.size()))) > 0)
        total += size_t(got);
    gzclose(f);
    return total;
}

template <typename F>
void onThreads(int count, F&& work)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&work, i] { work(i); });
    for (std::thread& t : threads)
        t.join();
}

void BM_ReadTile(benchmark::State& state)
{
    const auto& files = tileFiles();
    for (auto _ : state) {
        KSBinObject obj;
        obj.read_bin(KSPath(files[0]));
        benchmark::DoNotOptimize(obj.tri_vertices.data());
    }
}

void BM_GzreadTile(benchmark::State& state)
{
    const auto& files = tileFiles();
    for (auto _ : state)
        benchmark::DoNotOptimize(gzreadAll(files[0]));
}

// Both sides of the eight-thread row are read from one loop (PairedRuns): each iteration
// reads the eight tiles on eight threads of ours and then of gzread's, which of them first
// taking turns from one loop to the next, and each side reports its own pass. Run apart, in
// three repetitions of their own, the row followed how each side's threads met the machine:
// in quiet runs of make bench ours read 27-33 ms throughout while the gzread side read
// 19.6 ms in some and 23.4 ms in others, and the row 1.17-1.67.
keelson::bench::PairedRuns& eightTileRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

/// A pass of `work` (given the thread's index) on eight threads, timed as the mean processor
/// time of its threads. The threads' work is independent, each its own file; a pass on the
/// wall clock ended with the last of eight threads to be given a core, and read the machine's
/// other work: in one run of the program at load 16 the loops' own ratios read 0.73 to 2.12,
/// each thread's processor time 25 ms against gzread's 22 throughout.
template <class Work>
double eightThreadPass(Work work)
{
    std::array<double, kFiles> seconds{};
    onThreads(kFiles, [&](int i) { seconds[size_t(i)] = keelson::bench::threadSeconds([&] { work(i); }); });
    double sum = 0;
    for (double s : seconds)
        sum += s;
    return sum / kFiles;
}

double readEightTiles(std::string&)
{
    const auto& files = tileFiles();
    return eightThreadPass([&](int i) {
        KSBinObject obj;
        obj.read_bin(KSPath(files[size_t(i)]));
        benchmark::DoNotOptimize(obj.tri_vertices.data());
    });
}

double gzreadEightTiles(std::string&)
{
    const auto& files = tileFiles();
    return eightThreadPass([&](int i) { benchmark::DoNotOptimize(gzreadAll(files[size_t(i)])); });
}

void BM_ReadEightTiles(benchmark::State& state)
{
    eightTileRuns().run(state, true, readEightTiles, gzreadEightTiles);
}

void BM_GzreadEightTiles(benchmark::State& state)
{
    eightTileRuns().run(state, false, readEightTiles, gzreadEightTiles);
}

// ---- The bins against meshoptimizer ---------------------------------------------------

struct Corner {
    float position[3];
    float normal[3];
    float uv[2];
};

const KSBinObject& tileObject()
{
    static const KSBinObject obj = [] {
        KSBinObject o;
        o.read_bin(KSPath(tileFiles()[0]));
        return o;
    }();
    return obj;
}

const std::vector<keelson::KSBinVertex>& binCorners()
{
    static const std::vector<keelson::KSBinVertex> corners = [] {
        const KSBinObject& obj = tileObject();
        std::vector<keelson::KSBinVertex> out;
        const int_list& v = obj.tri_vertices[0];
        for (size_t k = 0; k < v.size(); ++k) {
            keelson::KSBinVertex b;
            b.position = KSVec3<float>(obj.nodes[size_t(v[k])]);
            b.normal = obj.normals[size_t(obj.tri_normals[0][k])];
            b.texCoords[0] = obj.texcoords[size_t(obj.tri_texcoords[0][0][k])];
            b.texMask = 1;
            out.push_back(b);
        }
        return out;
    }();
    return corners;
}

void BM_BinsDedupAndGeometry(benchmark::State& state)
{
    const auto& corners = binCorners();
    for (auto _ : state) {
        keelson::KSMaterialTriangleBin bin;
        for (size_t k = 0; k + 2 < corners.size(); k += 3)
            bin.addTriangle(corners[k], corners[k + 1], corners[k + 2]);
        osg::ref_ptr<osg::Geometry> geometry = bin.makeGeometry(false);
        benchmark::DoNotOptimize(geometry.get());
    }
    state.counters["corners"] = double(corners.size());
}

void BM_MeshoptRemap(benchmark::State& state)
{
    std::vector<Corner> stream;
    for (const keelson::KSBinVertex& b : binCorners())
        stream.push_back({{b.position.x(), b.position.y(), b.position.z()},
                          {b.normal.x(), b.normal.y(), b.normal.z()},
                          {b.texCoords[0].x(), b.texCoords[0].y()}});
    for (auto _ : state) {
        std::vector<unsigned> remap(stream.size());
        const size_t unique =
            meshopt_generateVertexRemap(remap.data(), nullptr, stream.size(), stream.data(), stream.size(), sizeof(Corner));
        std::vector<Corner> vertices(unique);
        meshopt_remapVertexBuffer(vertices.data(), stream.data(), stream.size(), sizeof(Corner), remap.data());
        benchmark::DoNotOptimize(vertices.data());
    }
}

// ---- The collision tree against Embree and the kd-tree builder ------------------------

osg::Node& loadedTile()
{
    static osg::ref_ptr<osg::Node> tile = keelson::ksLoadRVX(tileFiles()[0], nullptr);
    return *tile;
}

/// Every geometry of a graph.
struct GeometryCollector : osg::NodeVisitor {
    GeometryCollector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override
    {
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
            if (osg::Geometry* g = geode.getDrawable(i)->asGeometry())
                geometries.push_back(g);
    }
    std::vector<osg::Geometry*> geometries;
};

/// Takes every collision tree out of a graph again.
struct TreeRemover : osg::NodeVisitor {
    TreeRemover() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Node& node) override
    {
        if (KSSceneUserData* data = KSSceneUserData::getSceneUserData(&node))
            data->setBVHNode(nullptr);
        traverse(node);
    }
};

void BM_TileCollisionTree(benchmark::State& state)
{
    osg::Node& tile = loadedTile();
    for (auto _ : state) {
        keelson::buildBoundingVolumes(tile, false);
        state.PauseTiming();
        TreeRemover remover;
        tile.accept(remover);
        state.ResumeTiming();
    }
}

void BM_EmbreeTileBuild(benchmark::State& state)
{
    GeometryCollector collector;
    loadedTile().accept(collector);
    std::vector<float> positions;
    std::vector<unsigned> indices;
    for (osg::Geometry* g : collector.geometries) {
        const auto* v = static_cast<const osg::Vec3Array*>(g->getVertexArray());
        const unsigned base = unsigned(positions.size() / 3);
        for (const osg::Vec3& p : *v)
            positions.insert(positions.end(), {p.x(), p.y(), p.z()});
        const osg::DrawElements* e = g->getPrimitiveSet(0)->getDrawElements();
        for (unsigned i = 0; i < e->getNumIndices(); ++i)
            indices.push_back(base + e->index(i));
    }
    RTCDevice device = rtcNewDevice("threads=1");
    for (auto _ : state) {
        RTCScene scene = rtcNewScene(device);
        RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vb = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                               3 * sizeof(float), positions.size() / 3));
        auto* ib = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                  3 * sizeof(unsigned), indices.size() / 3));
        std::memcpy(vb, positions.data(), positions.size() * sizeof(float));
        std::memcpy(ib, indices.data(), indices.size() * sizeof(unsigned));
        rtcCommitGeometry(geom);
        rtcAttachGeometry(scene, geom);
        rtcReleaseGeometry(geom);
        rtcCommitScene(scene);
        rtcReleaseScene(scene);
    }
    rtcReleaseDevice(device);
}

/// Embree's build with the triangles gathered from the tile's graph inside the timed loop,
/// as the collision tree's build must: the geometries are found by a visitor, and their
/// vertices and indices written straight into Embree's buffers, then the scene committed.
void BM_EmbreeTileBuildFromGraph(benchmark::State& state)
{
    osg::Node& tile = loadedTile();
    RTCDevice device = rtcNewDevice("threads=1");
    for (auto _ : state) {
        GeometryCollector collector;
        tile.accept(collector);
        size_t vertexCount = 0, indexCount = 0;
        for (osg::Geometry* g : collector.geometries) {
            vertexCount += g->getVertexArray()->getNumElements();
            indexCount += g->getPrimitiveSet(0)->getDrawElements()->getNumIndices();
        }
        RTCScene scene = rtcNewScene(device);
        RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vb = static_cast<float*>(
            rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), vertexCount));
        auto* ib = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                  3 * sizeof(unsigned), indexCount / 3));
        unsigned base = 0;
        for (osg::Geometry* g : collector.geometries) {
            const auto* v = static_cast<const osg::Vec3Array*>(g->getVertexArray());
            for (const osg::Vec3& p : *v) {
                *vb++ = p.x();
                *vb++ = p.y();
                *vb++ = p.z();
            }
            const osg::DrawElements* e = g->getPrimitiveSet(0)->getDrawElements();
            for (unsigned i = 0; i < e->getNumIndices(); ++i)
                *ib++ = base + e->index(i);
            base += unsigned(v->size());
        }
        rtcCommitGeometry(geom);
        rtcAttachGeometry(scene, geom);
        rtcReleaseGeometry(geom);
        rtcCommitScene(scene);
        rtcReleaseScene(scene);
    }
    rtcReleaseDevice(device);
}

void BM_KdTreeTileBuild(benchmark::State& state)
{
    GeometryCollector collector;
    loadedTile().accept(collector);
    for (auto _ : state) {
        for (osg::Geometry* g : collector.geometries) {
            osg::ref_ptr<osg::KdTree> tree = new osg::KdTree;
            osg::KdTree::BuildOptions options;
            tree->build(options, g);
            benchmark::DoNotOptimize(tree.get());
        }
    }
}

// ---- Segment queries -------------------------------------------------------------------

struct Segment {
    KSVec3<double> a, b;
};

/// 10^5 vertical segments through the tile, then 10^4 slanted ones a few hundred metres
/// long, in the tile frame.
const std::vector<Segment>& querySegments()
{
    static const std::vector<Segment> segments = [] {
        std::mt19937 rng(17);
        std::uniform_real_distribution<double> across(-7500, -7500 + 30 * 180), near(-200, 200), up(40, 200),
            down(-200, -40);
        std::vector<Segment> out;
        for (int i = 0; i < 110000; ++i) {
            const KSVec3<double> a(across(rng), across(rng), up(rng));
            const KSVec3<double> b = i < 100000 ? KSVec3<double>(a.x(), a.y(), down(rng))
                                                : KSVec3<double>(a.x() + near(rng), a.y() + near(rng), down(rng));
            out.push_back({a, b});
        }
        return out;
    }();
    return segments;
}

/// The tile's collision tree for the segment queries. It is held here and taken off the
/// tile again: the tree build benchmark removes every tree it finds on the tile after each
/// build, which freed this one under the queries when the benchmarks ran in another order,
/// and a tile left with a tree would have that benchmark time another start.
keelson::BVHNode* tileTree()
{
    static const KSSharedPtr<keelson::BVHNode> tree = [] {
        keelson::buildBoundingVolumes(loadedTile(), false);
        KSSharedPtr<keelson::BVHNode> node = KSSceneUserData::getSceneUserData(&loadedTile())->getBVHNode();
        TreeRemover remover;
        loadedTile().accept(remover);
        // The first segment query packs the tree for the ones after it: the loops time a
        // tree already in use, as Embree's time a committed scene.
        keelson::BVHLineSegmentVisitor first(
            KSLineSegment<double>(KSVec3<double>(0, 0, 1000), KSVec3<double>(0, 0, -1000)));
        node->accept(first);
        return node;
    }();
    return tree.get();
}

/// One pass of the segment queries over the tile's collision tree; the segments that hit.
size_t tileSegmentPass()
{
    keelson::BVHNode* tree = tileTree();
    size_t hits = 0;
    for (const Segment& s : querySegments()) {
        keelson::BVHLineSegmentVisitor visitor(KSLineSegment<double>(s.a, s.b));
        tree->accept(visitor);
        hits += visitor.empty() ? 0 : 1;
    }
    return hits;
}

/// Embree's scene of the tile for the segment queries, committed once for the program as
/// the tile's collision tree is built once (tileTree): both sides' runs read the one copy
/// they were given, and the runs do not build a scene each outside their timing.
RTCScene tileScene()
{
    struct Scene {
        Scene()
        {
            GeometryCollector collector;
            loadedTile().accept(collector);
            device = rtcNewDevice("threads=1");
            scene = rtcNewScene(device);
            for (osg::Geometry* g : collector.geometries) {
                const auto* v = static_cast<const osg::Vec3Array*>(g->getVertexArray());
                const osg::DrawElements* e = g->getPrimitiveSet(0)->getDrawElements();
                RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
                auto* vb = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0,
                                                                       RTC_FORMAT_FLOAT3, 3 * sizeof(float), v->size()));
                auto* ib = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
                    geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), e->getNumIndices() / 3));
                std::memcpy(vb, v->getDataPointer(), v->size() * 3 * sizeof(float));
                for (unsigned i = 0; i < e->getNumIndices(); ++i)
                    ib[i] = e->index(i);
                rtcCommitGeometry(geom);
                rtcAttachGeometry(scene, geom);
                rtcReleaseGeometry(geom);
            }
            rtcCommitScene(scene);
        }
        ~Scene()
        {
            rtcReleaseScene(scene);
            rtcReleaseDevice(device);
        }
        RTCDevice device;
        RTCScene scene;
    };
    static const Scene held;
    return held.scene;
}

/// One pass of the segment queries through Embree's scene of the tile; the segments that hit.
size_t embreeSegmentPass()
{
    RTCScene scene = tileScene();
    size_t hits = 0;
    for (const Segment& s : querySegments()) {
        RTCRayHit rh{};
        rh.ray.org_x = float(s.a.x());
        rh.ray.org_y = float(s.a.y());
        rh.ray.org_z = float(s.a.z());
        rh.ray.dir_x = float(s.b.x() - s.a.x());
        rh.ray.dir_y = float(s.b.y() - s.a.y());
        rh.ray.dir_z = float(s.b.z() - s.a.z());
        rh.ray.tfar = 1;
        rh.ray.mask = 0xFFFFFFFFu;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        rtcIntersect1(scene, &context, &rh);
        hits += rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? 0 : 1;
    }
    return hits;
}

// Both sides of the segment query row are read from one loop (PairedRuns): each iteration
// runs a pass of our queries and one of Embree's, which of them first taking turns from one
// iteration to the next, and each side reports its own pass. Run apart, in repetitions of
// their own, a slow stretch of a quiet machine took the first four of our seven runs in one
// run of the program (16-29 ms against 13) and three of Embree's in another, and the same
// build read 0.89 and 1.10. The row is the median of the seven loops' own ratios, each of two
// sides that met the machine in the same state.
keelson::bench::PairedRuns& segmentRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

/// A timed pass of one side after an untimed one: the two sides' trees do not both stay in
/// the caches, and a pass right after the other side's paid for bringing its own back, which
/// a side's passes in a loop of its own do not. Both sides run on this thread alone (Embree's
/// device has one thread), so a pass is timed in the thread's processor time: the time
/// slices other programs take from it on a busy machine are left out of either side.
template <class Pass>
double timedSegmentPass(Pass pass)
{
    benchmark::DoNotOptimize(pass());
    return keelson::bench::threadSeconds([&] { benchmark::DoNotOptimize(pass()); });
}

void segmentQuerySide(benchmark::State& state, bool ours)
{
    if (segmentRuns().report(state, ours))
        return;
    segmentRuns().runLoop(
        state, ours, [](std::string&) { return timedSegmentPass(tileSegmentPass); },
        [](std::string&) { return timedSegmentPass(embreeSegmentPass); });
}

void BM_TileSegmentQueries(benchmark::State& state) { segmentQuerySide(state, true); }
void BM_EmbreeSegmentQueries(benchmark::State& state) { segmentQuerySide(state, false); }

void BM_KdTreeSegmentQueries(benchmark::State& state)
{
    // A copy of the tile's surface whose geometries carry osg's kd-trees.
    osg::ref_ptr<osg::Group> surface = new osg::Group;
    GeometryCollector collector;
    loadedTile().accept(collector);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    for (osg::Geometry* g : collector.geometries) {
        osg::ref_ptr<osg::Geometry> copy = new osg::Geometry(*g, osg::CopyOp::SHALLOW_COPY);
        osg::ref_ptr<osg::KdTree> tree = new osg::KdTree;
        osg::KdTree::BuildOptions options;
        tree->build(options, copy.get());
        copy->setShape(tree.get());
        geode->addDrawable(copy.get());
    }
    surface->addChild(geode.get());
    const auto& segments = querySegments();
    size_t hits = 0;
    for (auto _ : state)
        for (const Segment& s : segments) {
            osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(
                osg::Vec3d(s.a.x(), s.a.y(), s.a.z()), osg::Vec3d(s.b.x(), s.b.y(), s.b.z()));
            intersector->setIntersectionLimit(osgUtil::Intersector::LIMIT_NEAREST);
            osgUtil::IntersectionVisitor visitor(intersector.get());
            surface->accept(visitor);
            hits += intersector->containsIntersections() ? 1 : 0;
        }
    benchmark::DoNotOptimize(hits);
}

// ---- Tile index files --------------------------------------------------------------------

const fs::path& stgScenery()
{
    static const fs::path dir = [] {
        const fs::path d = workFolder() / "scenery";
        fs::create_directories(d / "Objects/e000n00/e000n00");
        std::ofstream out(d / "Objects/e000n00/e000n00/2954881.stg");
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> pos(0.126, 0.249), angle(0, 360);
        for (int i = 0; i < 5000; ++i)
            out << (i % 2 ? "OBJECT_SHARED Models/mast.ac " : "OBJECT_STATIC tower.xml ") << pos(rng) << ' '
                << pos(rng) / 2 << " 12.5 " << angle(rng) << " 0 0  # object " << i << "\n";
        return d;
    }();
    return dir;
}

void BM_StgFile(benchmark::State& state)
{
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = keelson::KSReaderWriterOptions::copyOrCreate();
    options->getDatabasePathList().assign(1, stgScenery().string());
    options->setSceneryPathSuffixes({"Objects"});
    osg::ref_ptr<keelson::ReaderWriterSTG> reader = new keelson::ReaderWriterSTG;
    for (auto _ : state) {
        osgDB::ReaderWriter::ReadResult result = reader->readNode("2954881.stg", options.get());
        benchmark::DoNotOptimize(result.getNode());
    }
}

void BM_IstreamTokenizer(benchmark::State& state)
{
    const std::string path = (stgScenery() / "Objects/e000n00/e000n00/2954881.stg").string();
    for (auto _ : state) {
        std::ifstream in(path);
        std::string line, token, name;
        double sum = 0;
        while (std::getline(in, line)) {
            line.erase(std::min(line.size(), line.find('#')));
            std::istringstream words(line);
            double v[6] = {};
            words >> token >> name >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5];
            sum += v[0] + v[5];
        }
        benchmark::DoNotOptimize(sum);
    }
}

// ---- The converter -----------------------------------------------------------------------

const std::string& k18iGrid()
{
    static const std::string path = [] {
        const fs::path dir = workFolder();
        fs::create_directories(dir);
        const std::string p = (dir / "k18i.asc").string();
        std::ofstream out(p);
        out.precision(12);
        out << "ncols 403\nnrows 344\nxllcorner -84.41375\nyllcorner 36.44625\ncellsize " << 1.0 / 1200 << "\n";
        for (int r = 0; r < 344; ++r) {
            for (int c = 0; c < 403; ++c)
                out << int(400 + 150 * std::sin(c * 0.05) * std::cos(r * 0.07) + (c * 7 + r * 13) % 11) << ' ';
            out << "\n";
        }
        return p;
    }();
    return path;
}

const vanesim::terrain::Area kK18IArea{-84.414, 36.446, -84.078, 36.733};

/// K18I's runway as the airport list gives it (no end elevations: the grid's are taken).
std::vector<vanesim::terrain::Runway> k18iRunway()
{
    vanesim::terrain::Runway r;
    r.airport = "K18I";
    r.leIdent = "04";
    r.heIdent = "22";
    r.surface = "ASPH-G";
    r.leLat = 36.69269943, r.leLon = -84.39479828, r.heLat = 36.69910049, r.heLon = -84.38839722;
    r.widthM = 75 * 0.3048;
    return {r};
}

void BM_ConvertK18I(benchmark::State& state)
{
    const fs::path out = workFolder() / "converted";
    for (auto _ : state) {
        // As vanesim-terrain converts: the grid read, its runway flattened in and drawn.
        const vanesim::terrain::DemGrid grid(k18iGrid());
        const std::vector<vanesim::terrain::RunwayPlane> planes = vanesim::terrain::runwayPlanes(k18iRunway(), grid);
        const vanesim::terrain::FlattenedField flat(grid, planes);
        std::string error;
        benchmark::DoNotOptimize(vanesim::terrain::convertArea(flat, kK18IArea, out.string(), error, planes));
    }
}

// The bytes the converter writes, inflated once per program (a conversion takes most of a
// second, and each repetition would make its own).
const std::vector<std::string>& convertedTileBytes()
{
    static const std::vector<std::string> kept = [] {
        std::vector<std::string> tiles;
        const fs::path out = workFolder() / "converted";
        const vanesim::terrain::DemGrid grid(k18iGrid());
        const std::vector<vanesim::terrain::RunwayPlane> planes = vanesim::terrain::runwayPlanes(k18iRunway(), grid);
        const vanesim::terrain::FlattenedField flat(grid, planes);
        std::string error;
        vanesim::terrain::convertArea(flat, kK18IArea, out.string(), error, planes);
        for (const auto& entry : fs::recursive_directory_iterator(out))
            if (entry.path().extension() == ".gz") {
                gzFile f = gzopen(entry.path().c_str(), "rb");
                std::string bytes;
                char chunk[65536];
                int got;
                while ((got = gzread(f, chunk, sizeof chunk)) > 0)
                    bytes.append(chunk, size_t(got));
                gzclose(f);
                tiles.push_back(bytes);
            }
        return tiles;
    }();
    return kept;
}

void BM_GdalReadAndZlib(benchmark::State& state)
{
    const std::vector<std::string>& tiles = convertedTileBytes();
    GDALAllRegister();
    for (auto _ : state) {
        GDALDatasetH dataset = GDALOpen(k18iGrid().c_str(), GA_ReadOnly);
        if (!dataset) {
            state.SkipWithError("GDAL could not open the grid");
            break;
        }
        std::vector<float> values(403 * 344);
        const CPLErr read = GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Read, 0, 0, 403, 344, values.data(), 403,
                                         344, GDT_Float32, 0, 0);
        GDALClose(dataset);
        if (read != CE_None) {
            state.SkipWithError("GDAL could not read the grid");
            break;
        }
        for (const std::string& t : tiles) {
            uLongf size = compressBound(uLong(t.size()));
            std::vector<Bytef> packed(size);
            compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(t.data()), uLong(t.size()), 9);
            benchmark::DoNotOptimize(packed.data());
        }
    }
}

BENCHMARK(BM_ReadTile)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_GzreadTile)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();
// The eight-thread pair: eleven loops of one iteration, a pass of each side (eightTileRuns),
// in less time than the two sides' three runs each took apart.
void eightTileRunsOf(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(11)->UseManualTime();
}
BENCHMARK(BM_ReadEightTiles)->Apply(eightTileRunsOf);
BENCHMARK(BM_GzreadEightTiles)->Apply(eightTileRunsOf);
BENCHMARK(BM_BinsDedupAndGeometry)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_MeshoptRemap)->Unit(benchmark::kMillisecond)->Repetitions(3);
// The collision tree and its two Embree references share the time two of them had: three
// runs each of two thirds of a benchmark's time.
void collisionTreeRuns(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->Repetitions(3)->MinTime(keelson::bench::benchMinTime() * 2 / 3);
}
// The segment queries and their Embree reference: seven loops of two iterations, each
// iteration an untimed and a timed pass of each side (segmentRuns).
void segmentQueryRuns(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(7)->UseManualTime();
}
BENCHMARK(BM_TileCollisionTree)->Apply(collisionTreeRuns);
BENCHMARK(BM_EmbreeTileBuild)->Apply(collisionTreeRuns);
BENCHMARK(BM_EmbreeTileBuildFromGraph)->Apply(collisionTreeRuns);
BENCHMARK(BM_KdTreeTileBuild)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_TileSegmentQueries)->Apply(segmentQueryRuns);
BENCHMARK(BM_EmbreeSegmentQueries)->Apply(segmentQueryRuns);
BENCHMARK(BM_KdTreeSegmentQueries)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_StgFile)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_IstreamTokenizer)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ConvertK18I)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_GdalReadAndZlib)->Unit(benchmark::kMillisecond)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_ReadTile", "BM_GzreadTile", "RVX read, 300k vertices / 200k triangles", "gzread loop over the file",
          1.5},
         {"BM_ReadEightTiles", "BM_GzreadEightTiles", "RVX read, eight tiles on eight threads",
          "gzread loops on eight threads", 1.5, {}, true},
         {"BM_BinsDedupAndGeometry", "BM_MeshoptRemap", "geometry bins: dedup + geometry, 600k corners",
          "meshopt_generateVertexRemap + remapVertexBuffer", 1.0},
         {"BM_TileCollisionTree", "BM_EmbreeTileBuildFromGraph", "collision tree of a 200k-triangle tile",
          "Embree 3 BVH build, one thread, triangles gathered from the graph", 1.0},
         {"BM_TileCollisionTree", "BM_EmbreeTileBuild", "collision tree of a 200k-triangle tile",
          "Embree 3 BVH build, one thread"},
         {"BM_TileCollisionTree", "BM_KdTreeTileBuild", "collision tree of a 200k-triangle tile",
          "osg::KdTree build"},
         {"BM_TileSegmentQueries", "BM_EmbreeSegmentQueries", "110k segment queries on a 200k-triangle tile",
          "Embree 3 rtcIntersect1", 1.0, {}, true},
         {"BM_TileSegmentQueries", "BM_KdTreeSegmentQueries", "110k segment queries on a 200k-triangle tile",
          "osgUtil::LineSegmentIntersector over osg::KdTree"},
         {"BM_StgFile", "BM_IstreamTokenizer", "tile request of a 5000-line STG file (ocean tile included)",
          "std::istream tokenizer of the same lines", 1.5},
         {"BM_ConvertK18I", "BM_GdalReadAndZlib", "converting the K18I area (3\" grid, 6 tiles)",
          "GDAL read of the grid + zlib of the tiles' bytes", 3.0}});
}
