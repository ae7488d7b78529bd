// A hover refresh of the mouse over a panel model against the renderer's bare pick at the
// same point, in a real window on a private X server (Xvfb). The panel is a grid of 20 x 20
// switches in the GUI camera's pixel space, each with a pick callback that declines the
// hover, so the refresh asks every record under the pointer and runs "update-hover" (here a
// command that only counts).

#include "src/Input/mouse_input.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/renderer_compositor.hpp"

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <benchmark/benchmark.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgGA/GUIEventAdapter>

#include <memory>

namespace {

long counter = 0;
bool countCommand(const KSPropertyNode*, KSPropertyNode*)
{
    ++counter;
    return true;
}

class Switch : public KSPickCallback
{
public:
    Switch() : KSPickCallback(1) {}
    bool hover(const osg::Vec2d&, const Info&) override { return false; }
};

std::unique_ptr<keelson::platform::VirtualDisplay>& display()
{
    static std::unique_ptr<keelson::platform::VirtualDisplay> d;
    return d;
}

struct Scene {
    KSSharedPtr<AVMouseInput> mouse;
    osg::ref_ptr<osgGA::GUIEventAdapter> event;
    aerovane::RendererCompositor* renderer = nullptr;
};

Scene& scene()
{
    static Scene s = [] {
        Scene made;
        AVGlobals& globals = bench::globals();
        globals.getPropRoot()->setIntValue("/sim/startup/xsize", 800);
        globals.getPropRoot()->setIntValue("/sim/startup/ysize", 600);
        KSCommandMgr::instance()->addCommand("update-hover", &countCommand);
        const std::string mice = "<PropertyList><mouse><mode n='0'><pass-through>true</pass-through></mode></mouse></PropertyList>";
        readProperties(mice.data(), int(mice.size()), avGetNode("/input/mice", true));
        avOSOpenWindow(0, nullptr);
        avOSCreateViewer(true);
        avOSInit();
        osg::ref_ptr<osg::Group> panel = new osg::Group;
        for (int row = 0; row < 20; ++row)
            for (int column = 0; column < 20; ++column) {
                osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
                const float x = column * 40.f, y = row * 30.f;
                for (const auto& [dx, dy] : {std::pair{2.f, 2.f}, {38.f, 2.f}, {38.f, 28.f}, {2.f, 28.f}})
                    corners->push_back(osg::Vec3(x + dx, y + dy, 0));
                osg::ref_ptr<osg::Geometry> quad = new osg::Geometry;
                quad->setVertexArray(corners.get());
                quad->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
                osg::ref_ptr<osg::Geode> geode = new osg::Geode;
                geode->addDrawable(quad.get());
                KSSceneUserData::getOrCreateSceneUserData(geode.get())->addPickCallback(new Switch);
                panel->addChild(geode.get());
            }
        KSSceneUserData::getOrCreateSceneUserData(panel.get())->addPickCallback(new Switch);  // the panel itself
        avOSViewer()->setSceneData(panel.get());
        avOSFrame(nullptr);
        // The renderer's pick without the renderer's scene: the cameras are placed here.
        made.renderer = new aerovane::RendererCompositor;
        globals.setRenderer(made.renderer);
        aerovane::CameraGroup::getDefault()->update(osg::Vec3d(), osg::Quat());
        made.mouse = new AVMouseInput;
        made.mouse->init();

        osgViewer::Viewer::Windows windows;
        avOSViewer()->getWindows(windows);
        made.event = new osgGA::GUIEventAdapter;
        made.event->setGraphicsContext(windows.at(0));
        made.event->setInputRange(0, 0, 800, 600);
        made.event->setMouseYOrientation(osgGA::GUIEventAdapter::Y_INCREASING_DOWNWARDS);
        made.event->setX(420);
        made.event->setY(315);
        return made;
    }();
    return s;
}

void BM_HoverRefresh(benchmark::State& state)
{
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    Scene& s = scene();
    int step = 0;
    for (auto _ : state) {
        // A motion leaves the hover pending; the update refreshes it.
        s.mouse->handleMotion(420 + (++step & 1), 315, s.event.get());
        s.mouse->update(0);
    }
    if (counter == 0)
        state.SkipWithError("the hover never ran");
}
BENCHMARK(BM_HoverRefresh)->Unit(benchmark::kMicrosecond);

void BM_RendererPick(benchmark::State& state)
{
    if (!display()) {
        state.SkipWithError("no X server");
        return;
    }
    Scene& s = scene();
    size_t found = 0;
    for (auto _ : state)
        found += s.renderer->pick(420.f, 285.f).size();
    if (found == 0)
        state.SkipWithError("the pick found nothing");
}
BENCHMARK(BM_RendererPick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    display() = keelson::platform::VirtualDisplay::start("1024x768x24");
    // The stand-ins' record is made first so that it outlives the global state.
    avStandInCalls();
    AVGlobals& globals = bench::globals();
    globals.setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
    const int status = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_HoverRefresh", "BM_RendererPick", "a hover refresh over a panel of 401 pick callbacks",
          "the renderer's bare pick at the same point", 1.2}});
    scene().mouse->shutdown();
    avOSCloseWindow();
    display().reset();
    return status;
}
