// The runway outline's projections: the six points of CYVR 08R (corners and centreline
// ends, earth-centred metres) seen from the approach, through the outline's model-view,
// projection and 640 x 480 viewport with projectToWindow, against GLU's gluProject on the
// same points and matrices.

#include "bench/common/ratio_reporter.hpp"

#include "keelson/scene/util/project_to_window.hpp"

#include <GL/glu.h>
#include <osg/Matrixd>

#include <array>

namespace {

// CYVR 08R's outline points (CartConvert of the GeodSolve corners, as in the HUD's tests).
constexpr double kPoints[6][3] = {
    {-2287379.837965, -3494407.656305, 4804384.812985}, {-2287345.719900, -3494375.762136, 4804423.990075},
    {-2284741.250573, -3496652.642086, 4804009.455431}, {-2284775.340333, -3496684.560965, 4803970.273825},
    {-2287362.778958, -3494391.709260, 4804404.401585}, {-2284758.295479, -3496668.601565, 4803989.864683},
};

struct Camera {
    osg::Matrixd view, projection;
    Camera()
    {
        // 1.5 km before the start, 80 m up, looking at the middle.
        const osg::Vec3d begin(kPoints[4][0], kPoints[4][1], kPoints[4][2]);
        const osg::Vec3d end(kPoints[5][0], kPoints[5][1], kPoints[5][2]);
        osg::Vec3d up = begin;
        up.normalize();
        osg::Vec3d back = begin - end;
        back.normalize();
        const osg::Vec3d eye = begin + back * 1500.0 + up * 80.0;
        view = osg::Matrixd::lookAt(eye, (begin + end) * 0.5, up);
        projection = osg::Matrixd::perspective(40.0, 4.0 / 3.0, 1.0, 50000.0);
    }
};
const Camera camera;

void BM_ProjectToWindow(benchmark::State& state)
{
    const int32_t viewport[4] = {0, 0, 640, 480};
    for (auto _ : state) {
        std::array<double, 18> out;
        for (int i = 0; i < 6; ++i)
            projectToWindow(kPoints[i][0], kPoints[i][1], kPoints[i][2], camera.view, camera.projection, viewport,
                            out[std::size_t(3 * i)], out[std::size_t(3 * i + 1)], out[std::size_t(3 * i + 2)]);
        benchmark::DoNotOptimize(out);
    }
}

void BM_GluProject(benchmark::State& state)
{
    const GLint viewport[4] = {0, 0, 640, 480};
    for (auto _ : state) {
        std::array<double, 18> out;
        for (int i = 0; i < 6; ++i)
            gluProject(kPoints[i][0], kPoints[i][1], kPoints[i][2], camera.view.ptr(), camera.projection.ptr(),
                       viewport, &out[std::size_t(3 * i)], &out[std::size_t(3 * i + 1)], &out[std::size_t(3 * i + 2)]);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_ProjectToWindow)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_GluProject)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_ProjectToWindow", "BM_GluProject", "the runway outline's six projections",
          "GLU gluProject on the same points and matrices", 1.0}});
}
