// The renderer's pick: 10^3 picks over a model of 10^6 triangles in a window (Xvfb, Mesa),
// through the camera group (the GUI entry first, then the scene camera, each searching the
// viewer's whole scene) and the walk of the hits' node paths for pick callbacks; against a
// bare line-segment intersector of the library over the model alone, along the same rays.
//
// The model lies where scenery lies, far from the earth's centre under a transform: 1000
// parts of 1000 triangles each, 100 m x 50 m, seen from 40 m above.

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/renderer_compositor.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <memory>
#include <string>
#include <vector>

namespace {

using aerovane::CameraGroup;
using aerovane::CameraInfo;

constexpr int kPartsX = 40, kPartsY = 25;  // parts of the model
constexpr int kQuadsX = 25, kQuadsY = 20;  // quads of a part: 1000 triangles
constexpr double kQuad = 0.1;              // metres
constexpr int kPicksX = 40, kPicksY = 25;  // 10^3 picks
constexpr int kWidth = 1024, kHeight = 768;
const osg::Vec3d kOrigin(0, 0, 6356752.314);   // the model's place: the north pole
const osg::Vec3d kEye = kOrigin + osg::Vec3d(50, 25, 40);

struct Counter : public KSPickCallback {
    Counter() : KSPickCallback(3) {}
};

osg::ref_ptr<osg::Geode> part(int px, int py)
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
    for (int y = 0; y <= kQuadsY; ++y)
        for (int x = 0; x <= kQuadsX; ++x)
            vertices->push_back(osg::Vec3(float((px * kQuadsX + x) * kQuad), float((py * kQuadsY + y) * kQuad), 0));
    for (int y = 0; y < kQuadsY; ++y)
        for (int x = 0; x < kQuadsX; ++x) {
            const unsigned a = unsigned(y * (kQuadsX + 1) + x), b = a + 1, c = a + kQuadsX + 1, d = c + 1;
            for (unsigned i : {a, b, d, a, d, c})
                triangles->push_back(i);
        }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(triangles.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

/// The model under its placement, with a pick callback as the scenery's terrain has one.
osg::ref_ptr<osg::MatrixTransform> model()
{
    osg::ref_ptr<osg::MatrixTransform> placement = new osg::MatrixTransform(osg::Matrixd::translate(kOrigin));
    for (int py = 0; py < kPartsY; ++py)
        for (int px = 0; px < kPartsX; ++px)
            placement->addChild(part(px, py).get());
    KSSceneUserData::getOrCreateSceneUserData(placement.get())->setPickCallback(new Counter);
    return placement;
}

struct PickScene {
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    osg::ref_ptr<osg::MatrixTransform> placement;
    aerovane::RendererCompositor* renderer = nullptr;
    std::vector<osg::Vec2d> positions;                    // window pixels, origin bottom left
    std::vector<std::pair<osg::Vec3d, osg::Vec3d>> rays;  // the same picks in the world
};

PickScene& pickScene()
{
    static PickScene scene;
    return scene;
}

bool buildPickScene()
{
    PickScene& s = pickScene();
    s.display = keelson::platform::VirtualDisplay::start("1280x1024x24");
    if (!s.display)
        return false;
    AVGlobals& globals = bench::globals();
    globals.setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
    KSPropertyNode* props = globals.getPropRoot();
    props->setIntValue("/sim/startup/xsize", kWidth);
    props->setIntValue("/sim/startup/ysize", kHeight);
    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    s.renderer = new aerovane::RendererCompositor;
    globals.setRenderer(s.renderer);
    s.placement = model();
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(s.placement.get());
    avOSViewer()->setSceneData(root.get());
    CameraGroup* group = CameraGroup::getDefault();
    if (!group)
        return false;
    group->setCameraParameters(55, float(kHeight) / kWidth);
    group->update(kEye, osg::Quat());  // looking straight down

    const CameraInfo* scene = nullptr;
    for (const auto& entry : group->cameras())
        if (!(entry->flags & CameraGroup::GUI_CAMERA))
            scene = entry.get();
    if (!scene)
        return false;
    const osg::Viewport* vp = scene->compositor->getViewport();
    const osg::Matrixd toWorld = osg::Matrixd::inverse(scene->viewMatrix * scene->projMatrix * vp->computeWindowMatrix());
    for (int j = 0; j < kPicksY; ++j)
        for (int i = 0; i < kPicksX; ++i) {
            const osg::Vec2d p((i + 0.5) * kWidth / kPicksX, (j + 0.5) * kHeight / kPicksY);
            s.positions.push_back(p);
            s.rays.emplace_back(osg::Vec3d(p.x(), p.y(), 0) * toWorld, osg::Vec3d(p.x(), p.y(), 1) * toWorld);
        }
    return true;
}

void BM_RendererPick(benchmark::State& state)
{
    PickScene& s = pickScene();
    if (!s.renderer) {
        state.SkipWithError("no window");
        return;
    }
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const osg::Vec2d& p : s.positions)
            found += s.renderer->pick(float(p.x()), float(p.y())).size();
        benchmark::DoNotOptimize(found);
    }
    if (found < s.positions.size())
        state.SkipWithError("a pick missed the model");
}

void BM_BareIntersector(benchmark::State& state)
{
    PickScene& s = pickScene();
    if (!s.placement) {
        state.SkipWithError("no model");
        return;
    }
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto& [start, end] : s.rays) {
            osg::ref_ptr<osgUtil::LineSegmentIntersector> picker =
                new osgUtil::LineSegmentIntersector(osgUtil::Intersector::MODEL, start, end);
            osgUtil::IntersectionVisitor visitor(picker.get());
            s.placement->accept(visitor);
            found += picker->getIntersections().size();
        }
        benchmark::DoNotOptimize(found);
    }
    if (found < s.rays.size())
        state.SkipWithError("a ray missed the model");
}

} // namespace

BENCHMARK(BM_RendererPick)->Unit(benchmark::kMillisecond)->Repetitions(15);
BENCHMARK(BM_BareIntersector)->Unit(benchmark::kMillisecond)->Repetitions(15);

int main(int argc, char** argv)
{
    buildPickScene();
    const std::vector<keelson::bench::RatioPair> pairs = {
        {"BM_RendererPick/repeats:15_median", "BM_BareIntersector/repeats:15_median",
         "10^3 renderer picks, 10^6-triangle model", "a bare line-segment intersector", 1.0},
    };
    // Ours and its reference take turns, so a busy machine's drift falls on both alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    const int status = keelson::bench::runBenchmarksWithRatios(int(args.size()), args.data(), pairs);
    PickScene& s = pickScene();
    bench::globals().setRenderer(nullptr);
    avOSCloseWindow();
    s.placement = nullptr;
    s.display.reset();
    return status;
}
