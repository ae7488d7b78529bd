// Clustered shading on a camera without a context: tiles, slices, the threads' shares, the
// light lists against a recount by brute force, and the limits.

#include "compositor_fixture.hpp"

#include "keelson/scene/util/light.hpp"
#include "keelson/scene/viewer/clustered_shading.hpp"

#include <gmock/gmock.h>

#include <osg/MatrixTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>

namespace keelson::compositor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sets up a camera with an empty scene below it. The tests place lights with add() and hand them
// to updateLightGrid themselves, as no cull traversal runs. The expected tile and slice numbers
// follow from the 1920 by 1080 viewport and the near and far distances of 0.1 and 1000.
class ClusteredShadingTest : public CompositorTest
{
protected:
    ClusteredShadingTest()
    {
        camera->setViewport(0, 0, 1920, 1080);
        camera->setProjectionMatrixAsPerspective(60.0, 1920.0 / 1080.0, 0.1, 1000.0);
        camera->setViewMatrix(osg::Matrixd::identity());
        camera->addChild(scene.get());
    }

    osg::ref_ptr<ClusteredShading> make(int tileSize, int slices, int threads)
    {
        KSSharedPtr<KSPropertyNode> config = treeOf("<tile-size>" + std::to_string(tileSize) + "</tile-size><depth-slices>" +
                                                    std::to_string(slices) + "</depth-slices><num-threads>" +
                                                    std::to_string(threads) + "</num-threads>");
        return new ClusteredShading(camera.get(), config.get());
    }

    /// A light under a transform of its own at `position` (view space: the view is the identity).
    osg::ref_ptr<KSLight> add(KSLight::Type type, const osg::Vec3d& position, float range, float cutoff = 180.0f)
    {
        osg::ref_ptr<osg::MatrixTransform> place = new osg::MatrixTransform(osg::Matrixd::translate(position));
        osg::ref_ptr<KSLight> light = new KSLight;
        light->setType(type);
        light->setRange(range);
        light->setSpotCutoff(cutoff);
        place->addChild(light.get());
        scene->addChild(place.get());
        // The order of adding matters: tests pass this vector to the grid and look up the records
        // of each kind in that order.
        lights.push_back(light);
        return light;
    }

    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    std::vector<osg::ref_ptr<KSLight>> lights;
};

TEST_F(ClusteredShadingTest, FramesWithoutLightsSendNothingAfterTheFirstAndLeaveTheLookupsOut)
{
    osg::ref_ptr<ClusteredShading> shading = make(128, 8, 1);
    osg::Image* grid = shading->getLightGridImage();
    osg::Image* indices = shading->getLightIndexImage();
    osg::FloatArray* points = shading->getPointLightData();
    // OSG sends an image or array again when its modified count has changed, so here, without a
    // context, a changed count stands for an upload.
    auto counts = [&] {
        return std::array<unsigned, 3>{grid->getModifiedCount(), indices->getModifiedCount(),
                                       points->getModifiedCount()};
    };
    add(KSLight::POINT, osg::Vec3d(0, 0, -10), 1.0f);
    const std::vector<osg::ref_ptr<KSLight>> none;
    // The first frame sends whatever it has; empty frames after an empty one send nothing,
    // unless the viewport changed the grid's size.
    struct Frame {
        const std::vector<osg::ref_ptr<KSLight>>& visible;
        int width;
        bool gridSent, blocksSent;
    };
    // Frame 4 is empty but follows a lit one, so it is sent once to clear the old lists. Frame 6
    // narrows the viewport from 15 tiles across to 10: the grid goes out again, the light data
    // does not.
    const Frame frames[] = {{none, 1920, true, true},   {none, 1920, false, false}, {lights, 1920, true, true},
                            {lights, 1920, true, true}, {none, 1920, true, true},   {none, 1920, false, false},
                            {none, 1280, true, false},  {none, 1280, false, false}};
    int n = 0;
    for (const Frame& frame : frames) {
        camera->setViewport(0, 0, frame.width, 1080);
        const std::array<unsigned, 3> before = counts();
        shading->updateLightGrid(frame.visible);
        const std::array<unsigned, 3> after = counts();
        EXPECT_EQ(after[0] != before[0], frame.gridSent) << "frame " << n;
        // The index list goes with the grid it indexes.
        EXPECT_EQ(after[1] != before[1], frame.gridSent) << "frame " << n;
        EXPECT_EQ(after[2] != before[2], frame.blocksSent) << "frame " << n;
        // Shaders compile the cluster lookups in only while a cluster holds a light.
        const bool defined = camera->getStateSet()->getDefinePair(ClusteredShading::kLocalLightsDefine) != nullptr;
        // The one light lies on the view axis 10 m ahead, so in a frame that lists it some cluster
        // holds it.
        EXPECT_EQ(defined, !frame.visible.empty()) << "frame " << n;
        ++n;
    }
}

TEST_F(ClusteredShadingTest, TilesAndTheSlicesEachThreadFills)
{
    osg::ref_ptr<ClusteredShading> shading = make(128, 8, 3);
    shading->updateLightGrid({});
    // 1920 / 128 is exactly 15; 1080 / 128 is 8.44, rounded up to 9, so the last row hangs over
    // the viewport's edge. Tile sizes are in normalised device coordinates: 2 / 15 = 0.1333 and 2
    // * 128 / 1080 = 0.2370.
    EXPECT_EQ(shading->getTilesX(), 15);
    EXPECT_EQ(shading->getTilesY(), 9);
    EXPECT_FLOAT_EQ(shading->getTileWidth(), 0.13333334f);
    EXPECT_FLOAT_EQ(shading->getTileHeight(), 0.23703703f);
    // Each of the 3 threads gets 8 / 3 = 2 neighbouring slices; the remaining slices 6 and 7 go
    // one each to the first threads.
    EXPECT_THAT(shading->slicesOfThread(0), ElementsAre(0, 1, 6));
    EXPECT_THAT(shading->slicesOfThread(1), ElementsAre(2, 3, 7));
    EXPECT_THAT(shading->slicesOfThread(2), ElementsAre(4, 5));
    float scale = 0, bias = 0;
    shading->getSliceScale()->get(scale);
    shading->getSliceBias()->get(bias);
    // With these, log2(depth) * scale + bias is 0 at 0.1 m, 4 at 10 m and 8, one past the last
    // slice, at 1000 m.
    EXPECT_FLOAT_EQ(scale, 8.0f / std::log2(10000.0f));
    EXPECT_FLOAT_EQ(bias, -8.0f * std::log2(0.1f) / std::log2(10000.0f));

    // A second object on a viewport of the same size makes its own tiles.
    keelson::test::LogCapture info(KS_INFO);
    // The message comes from the constructor, so the capture has to exist before it. Four threads
    // for two slices are cut to two, with one slice each.
    osg::ref_ptr<ClusteredShading> second = make(64, 2, 4);
    EXPECT_THAT(info.take(), HasSubstr("ClusteredShading::ClusteredShading(): More threads than depth slices"));
    EXPECT_EQ(second->getNumThreads(), 2);
    second->updateLightGrid({});
    EXPECT_EQ(second->getTilesX(), 30);
    EXPECT_EQ(second->getTilesY(), 17);
    EXPECT_THAT(second->slicesOfThread(1), ElementsAre(1));
}

TEST_F(ClusteredShadingTest, SizesThatCannotMakeAGridFallBackToTheSmallestThatCan)
{
    osg::ref_ptr<ClusteredShading> s = make(0, -3, 0);
    // A tile size of 0 becomes 128, while slices and threads become 1.
    EXPECT_EQ(s->getTileSize(), 128);
    EXPECT_EQ(s->getDepthSlices(), 1);
    EXPECT_EQ(s->getNumThreads(), 1);
    const std::string said = log.take();
    EXPECT_THAT(said, HasSubstr("tile-size 0 is not positive"));
    EXPECT_THAT(said, HasSubstr("depth-slices -3 is not positive"));
    // A viewport without pixels leaves the grid alone rather than dividing by zero.
    camera->setViewport(0, 0, 0, 0);
    add(KSLight::POINT, {0.0, 0.0, -5.0}, 2.0f);
    s->updateLightGrid(lights);
    EXPECT_EQ(s->getTilesX(), 0);
    EXPECT_EQ(s->getLightIndexCount(), 0u);
}

/// The lights of cluster (x, y, k) by the definition: inside the tile's four planes and the
/// slice's two, each by the light's reach.
void recount(const ClusteredShading& s, const osg::Matrixd& projection, int x, int y, int k, std::vector<uint16_t>& points,
             std::vector<uint16_t>& spots)
{
    const double tw = s.getTileWidth(), th = s.getTileHeight();
    const double X = x * tw - 1.0, Y = y * th - 1.0;
    // A plane keeps the points whose product with it is positive. In clip space (1, 0, 0, -X)
    // means x - X * w > 0, right of the tile's left edge X; tile 0 starts at X = -1.
    const osg::Vec4d clip[4] = {{1, 0, 0, -X}, {-1, 0, 0, X + tw}, {0, 1, 0, -Y}, {0, -1, 0, Y + th}};
    std::vector<osg::Vec4d> planes;
    for (const auto& c : clip) {
        osg::Vec4d p;
        // Since clip = eye * projection for row vectors, the plane in eye space is the projection
        // times the clip plane. Dividing by the normal's length then makes the product a distance
        // in metres, to which a light's reach can be added.
        for (int i = 0; i < 4; ++i)
            p[i] = projection(i, 0) * c[0] + projection(i, 1) * c[1] + projection(i, 2) * c[2] + projection(i, 3) * c[3];
        planes.push_back(p / osg::Vec3d(p.x(), p.y(), p.z()).length());
    }
    const double n = s.getNear(), f = s.getFar(), d = s.getDepthSlices();
    // d is a double, so k / d is not an integer division. The eye looks down -z, and slice k lies
    // between depths n * (f / n)^(k / d) and the same with k + 1.
    planes.push_back({0, 0, -1, -n * std::pow(f / n, k / d)});
    planes.push_back({0, 0, 1, n * std::pow(f / n, (k + 1) / d)});
    auto inside = [&](const osg::Vec4f& centre, float radius) {
        // A sphere counts when its centre is less than its radius outside each plane. Near a
        // tile's corner this can admit a sphere that misses the cluster itself; the grid is held
        // to the same rule.
        return std::all_of(planes.begin(), planes.end(),
                           [&](const osg::Vec4d& p) { return p * osg::Vec4d(centre) + radius > 0.0; });
    };
    points.clear();
    spots.clear();
    for (size_t j = 0; j < s.getPointLights().size(); ++j) {
        const auto& e = s.getPointLights()[j];
        // Indices are listed in ascending order and compared element by element, so the order
        // inside a cluster's run counts too.
        if (inside(e.position, e.range))
            points.push_back(uint16_t(j));
    }
    for (size_t j = 0; j < s.getSpotLights().size(); ++j) {
        const auto& e = s.getSpotLights()[j];
        if (inside(e.boundingCentre, e.boundingRadius))
            spots.push_back(uint16_t(j));
    }
}

TEST_F(ClusteredShadingTest, ClustersHoldWhatABruteForceRecountFindsOnAnyNumberOfThreads)
{
    // The fixed seed repeats the same lights on each run of a build. 256 point lights are as many
    // as the grid takes.
    std::mt19937 random(57);
    std::uniform_real_distribution<double> across(-60.0, 60.0), ahead(-200.0, -0.5), reach(0.5, 25.0),
        cone(5.0, 80.0);
    for (int i = 0; i < 256; ++i) {
        add(KSLight::POINT, {across(random), across(random) * 0.6, ahead(random)}, float(reach(random)));
        add(KSLight::SPOT, {across(random), across(random) * 0.6, ahead(random)}, float(reach(random)),
            float(cone(random)));
    }
    for (int threads : {1, 3, 8}) {
        osg::ref_ptr<ClusteredShading> s = make(128, 16, threads);
        s->updateLightGrid(lights);
        ASSERT_EQ(s->getPointLights().size(), 256u);
        ASSERT_EQ(s->getSpotLights().size(), 256u);
        const uint16_t* indices = s->getLightIndices();
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        size_t mismatches = 0;
        std::vector<uint16_t> points, spots;
        for (int k = 0; k < 16; ++k)
            for (int y = 0; y < s->getTilesY(); ++y)
                for (int x = 0; x < s->getTilesX(); ++x) {
                    const uint32_t* cluster = s->getCluster(x, y, k);
                    recount(*s, camera->getProjectionMatrix(), x, y, k, points, spots);
                    // A cluster's three numbers are the start of its run, its count of point
                    // lights and its count of spot lights; the point lights come first in the run.
                    std::vector<uint16_t> gotPoints(indices + cluster[0], indices + cluster[0] + cluster[1]);
                    std::vector<uint16_t> gotSpots(indices + cluster[0] + cluster[1],
                                                   indices + cluster[0] + cluster[1] + cluster[2]);
                    // Counted here and checked after the loops, so an error gives one failure per
                    // thread count instead of up to 2160, one for each cluster.
                    mismatches += gotPoints != points || gotSpots != spots;
                    if (cluster[1] + cluster[2] > 0)
                        runs.emplace_back(cluster[0], cluster[0] + cluster[1] + cluster[2]);
                }
        EXPECT_EQ(mismatches, 0u) << threads << " threads";
        // Runs never overlap and together fill the list from its start.
        std::sort(runs.begin(), runs.end());
        uint32_t end = 0;
        for (const auto& [first, last] : runs) {
            // With the runs sorted by start, one that begins before the previous end would share
            // entries with it, as if two threads had written to the same place.
            EXPECT_GE(first, end);
            end = last;
        }
        EXPECT_EQ(end, s->getLightIndexCount()) << threads << " threads";
        // Makes sure the comparison did not pass on nearly empty lists.
        EXPECT_GT(end, 1000u);
    }
}

TEST_F(ClusteredShadingTest, APointLightIsOnlyInTheSlicesItsReachOverlaps)
{
    // The light covers depths 9 to 11 with its centre on a slice border, so it overlaps the slices
    // on both sides, but neither slice 6, which ends at 5.6 m, nor slice 9, which starts at 17.8
    // m.
    add(KSLight::POINT, {0.0, 0.0, -10.0}, 1.0f);
    // Slices of 0.1 to 1000 m in 16: slice 7 spans 5.6 to 10 m, slice 8 10 to 17.8 m.
    osg::ref_ptr<ClusteredShading> s = make(128, 16, 4);
    s->updateLightGrid(lights);
    std::set<int> slices;
    for (int k = 0; k < 16; ++k)
        for (int y = 0; y < s->getTilesY(); ++y)
            for (int x = 0; x < s->getTilesX(); ++x)
                if (s->getCluster(x, y, k)[1] > 0)
                    slices.insert(k);
    EXPECT_THAT(slices, ElementsAre(7, 8));
}

TEST_F(ClusteredShadingTest, SpotLightBoundsAndTheBlocksRecordStrides)
{
    const struct {
        float cutoff;
        float radius;
    } cases[] = {{60.0f, 17.320508f}, {30.0f, 6.6666667f}};
    for (const auto& c : cases)
        add(KSLight::SPOT, {0.0, 0.0, -5.0}, 10.0f, c.cutoff)->setSpotExponent(c.cutoff / 10.0f);
    add(KSLight::POINT, {1.0, 2.0, -3.0}, 4.0f);
    add(KSLight::POINT, {5.0, 6.0, -7.0}, 8.0f)->setQuadraticAttenuation(0.25f);
    osg::ref_ptr<ClusteredShading> s = make(128, 4, 1);
    s->updateLightGrid(lights);
    ASSERT_EQ(s->getSpotLights().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& spot = s->getSpotLights()[i];
        // For 30 degrees the radius is 10 / (2 * cos(30)^2) = 10 / 1.5 = 6.667. The centre lies
        // one radius ahead of the light, so the light sits on the sphere's surface.
        EXPECT_NEAR(spot.boundingRadius, cases[i].radius, 1e-5);
        EXPECT_NEAR(spot.boundingCentre.z(), -5.0f - cases[i].radius, 1e-5);
        EXPECT_FLOAT_EQ(spot.boundingCentre.w(), 1.0f);
        EXPECT_NEAR(spot.cosCutoff, std::cos(cases[i].cutoff * M_PI / 180.0), 1e-6);
    }
    // The second spot record starts 28 floats in: position, direction, three colours, the
    // attenuations and range, the cutoff's cosine and the exponent.
    const osg::FloatArray& spots = *s->getSpotLightData();
    // The second record is the one that shows the stride, as the first starts at 0 whatever the
    // stride is. Its values take 4 + 4 + 12 + 4 + 2 = 26 floats, padded to 28, a multiple of four.
    EXPECT_FLOAT_EQ(spots[28 + 2], -5.0f);
    EXPECT_FLOAT_EQ(spots[28 + 3], 1.0f);
    EXPECT_FLOAT_EQ(spots[28 + 6], -1.0f);
    EXPECT_FLOAT_EQ(spots[28 + 23], 10.0f);
    EXPECT_NEAR(spots[28 + 24], std::cos(M_PI / 6.0), 1e-6);
    EXPECT_FLOAT_EQ(spots[28 + 25], 3.0f);
    const osg::FloatArray& points = *s->getPointLightData();
    // A point record has no direction or cone: 4 + 12 + 4 = 20 floats, with the quadratic
    // attenuation at 18 and the range at 19.
    EXPECT_EQ(std::vector<float>(points.begin() + 20, points.begin() + 24), (std::vector<float>{5, 6, -7, 1}));
    EXPECT_FLOAT_EQ(points[20 + 18], 0.25f);
    EXPECT_FLOAT_EQ(points[20 + 19], 8.0f);
}

TEST_F(ClusteredShadingTest, LightsBeyondTheLimitsAreLeftOutOfTheFrameWithOneError)
{
    for (int i = 0; i < 257; ++i)
        add(KSLight::POINT, {0.0, 0.0, -2.0 - i}, 1000.0f);
    osg::ref_ptr<ClusteredShading> s = make(128, 8, 3);
    s->updateLightGrid(lights);
    EXPECT_EQ(s->getPointLights().size(), 256u);
    std::string said = log.take();
    EXPECT_THAT(said, HasSubstr("Maximum amount of visible lights surpassed"));
    // The first and last places found agree when the message occurs once; the check above rules
    // out that it is absent.
    EXPECT_EQ(said.find("Maximum"), said.rfind("Maximum"));
    // Every light reaches every cluster: 1080 clusters of 256 point lights.
    EXPECT_EQ(s->getLightIndexCount(), 1080u * 256u);

    // With 256 spot lights as well the list would need 552960 entries: it fills up, the
    // clusters keep contiguous runs of what fitted, and the frame is complete otherwise.
    for (int i = 0; i < 256; ++i)
        add(KSLight::SPOT, {0.0, 0.0, 0.0}, 1000.0f, 30.0f);
    s->updateLightGrid(lights);
    said = log.take();
    EXPECT_THAT(said, HasSubstr("Clustered shading light index count is over the hardcoded limit (524288)"));
    EXPECT_EQ(s->getLightIndexCount(), ClusteredShading::kMaxLightIndices);
    uint64_t listed = 0;
    for (int k = 0; k < 8; ++k)
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 15; ++x) {
                const uint32_t* cluster = s->getCluster(x, y, k);
                listed += cluster[1] + cluster[2];
                EXPECT_LE(cluster[0] + cluster[1] + cluster[2], ClusteredShading::kMaxLightIndices);
            }
    // The run lengths add up to 524288 of the 552960 entries wanted, so the clusters account for
    // each entry that fitted.
    EXPECT_EQ(listed, ClusteredShading::kMaxLightIndices);
}

} // namespace
} // namespace keelson::compositor::test
