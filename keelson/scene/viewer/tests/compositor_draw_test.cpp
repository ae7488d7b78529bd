// Compositors on a real graphics context (a private Xvfb with Mesa): the shared uniforms for
// GLU's projection, and frames drawn by the probe and read back by Pillow.

#include "compositor_fixture.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/misc/tests/display_suite.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/scene/material/probe/effect_report.hpp"
#include "keelson/scene/viewer/probe/probe_scene.hpp"

#include <gmock/gmock.h>

#include <osg/Geode>
#include <osg/Geometry>

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace keelson::compositor::test {
namespace {

using Colour = std::array<int, 3>;

std::vector<std::string> outputOf(const std::vector<std::string>& argv)
{
    std::vector<std::string> lines;
    std::unique_ptr<platform::ChildProcess> child = platform::ChildProcess::start(argv, true);
    if (!child)
        return lines;
    for (std::string line; child->readLine(line);)
        lines.push_back(line);
    EXPECT_EQ(child->wait(), 0) << argv[0];
    return lines;
}

/// The colours Pillow reads at the places ("x,y", negative from the far edges).
std::map<std::string, Colour> pixels(const std::string& png, const std::vector<std::string>& places)
{
    std::vector<std::string> argv{"/usr/bin/python3", KS_TEST_DIR "/read_pixels.py", png};
    argv.insert(argv.end(), places.begin(), places.end());
    std::map<std::string, Colour> colours;
    for (const std::string& line : outputOf(argv)) {
        char place[32];
        Colour c;
        if (std::sscanf(line.c_str(), "%31s %d %d %d", place, &c[0], &c[1], &c[2]) == 4)
            colours[place] = c;
    }
    return colours;
}

/// Draws one frame of the probe's test scene through a compositor file into a PNG. The file is
/// named for the process and the test: tests run side by side draw through the same compositor
/// file, and a shared name let one test read or remove another's frame.
std::string render(const std::string& file, const std::vector<std::string>& extra = {})
{
    const std::string png = (std::filesystem::temp_directory_path() /
                             ("compositor-" + std::to_string(::getpid()) + "-" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                              std::filesystem::path(file).stem().string() + ".png"))
                                .string();
    std::vector<std::string> argv{COMPOSITOR_PROBE, "render", file, "--png", png, "--size", "320x240"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    outputOf(argv);
    return png;
}

void expectColour(const Colour& got, const Colour& expected, const std::string& where)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], expected[i], 1) << where << " channel " << i;
}

class CompositorDrawing : public keelson::testing::DisplaySuite
{
};

TEST_F(CompositorDrawing, DepthCoefficientsOfGLUsPerspective)
{
    [[maybe_unused]] keelson::probe::GLDriverAllocations driver;
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = traits->height = 16;
    traits->pbuffer = true;
    osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits.get());
    ASSERT_TRUE(gc && gc->realize());
    ASSERT_TRUE(gc->makeCurrent());
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, 4.0 / 3.0, 1.0, 10000.0);
    GLdouble glu[16];
    glGetDoublev(GL_PROJECTION_MATRIX, glu);
    gc->releaseContext();
    gc->close();

    osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
    osg::ref_ptr<Compositor> c = new Compositor(view.get(), nullptr, new osg::Viewport(0, 0, 800, 600));
    c->update(osg::Matrixd::identity(), osg::Matrixd(glu));
    // GL keeps its matrices in single precision, which leaves the far plane read back from
    // the matrix within a metre of 10000.
    float fcoef = 0;
    c->getUniform(Compositor::FCOEF)->get(fcoef);
    EXPECT_NEAR(fcoef, 2.0 / std::log2(10001.0), 2e-6);
    EXPECT_NEAR(fcoef, 0.150513, 2e-6);
    osg::Vec3f planes;
    c->getUniform(Compositor::NEAR_FAR_PLANES)->get(planes);
    EXPECT_NEAR(planes.x(), -10000.0f, 1.0f);
    EXPECT_NEAR(planes.y(), -10000.0f, 1.0f);
    EXPECT_NEAR(planes.z(), 9999.0f, 1.0f);
}

TEST_F(CompositorDrawing, AQuadPassFillsTheWindowWithItsEffectsColour)
{
    const std::string png = render(KS_TEST_DIR "/data/fill-quad.xml", {"--data", KS_TEST_DIR "/data"});
    const std::vector<std::string> places{"0,0", "160,120", "-1,-1", "-1,0", "0,-1"};
    const std::map<std::string, Colour> got = pixels(png, places);
    ASSERT_EQ(got.size(), places.size());
    for (const auto& [where, colour] : got)
        expectColour(colour, {64, 128, 191}, where);
    std::filesystem::remove(png);
}

TEST_F(CompositorDrawing, TheProjectsPipelineDrawsTheLitBoxOnTheSky)
{
    const osg::Vec4f sky = probe::kSkyColour * 255.0f;
    const osg::Vec4f box = probe::kBoxColour;
    for (const char* shadows : {"false", "true"}) {
        const std::string png = render(VANESIM_SOURCE_DATA_DIR "/Compositor/default.xml",
                                       {"--set", std::string("/sim/rendering/shadows/enabled=") + shadows});
        const std::map<std::string, Colour> got = pixels(png, {"160,120", "0,0", "-1,-1", "0,-1", "-1,0"});
        ASSERT_EQ(got.size(), 5u) << shadows;
        for (const char* corner : {"0,0", "-1,-1", "0,-1", "-1,0"})
            expectColour(got.at(corner), {int(std::lround(sky.x())), int(std::lround(sky.y())), int(std::lround(sky.z()))},
                         std::string("corner ") + corner + " shadows " + shadows);
        // The box's own colour, lit: its channels in the box colour's proportions.
        const Colour centre = got.at("160,120");
        EXPECT_GT(centre[0], 100) << shadows;
        EXPECT_NEAR(double(centre[1]) / centre[0], box.y() / box.x(), 0.02) << shadows;
        EXPECT_NEAR(double(centre[2]) / centre[0], box.z() / box.x(), 0.02) << shadows;
        std::filesystem::remove(png);
    }
}

TEST_F(CompositorDrawing, TheSunsShadowDarkensTheGroundUnderTheCasterOnlyWithShadowsOn)
{
    auto place = [](const osg::Vec3f& world) {
        const osg::Vec2f p = probe::windowPixel(world, 320, 240);
        return std::to_string(int(p.x())) + "," + std::to_string(int(p.y()));
    };
    const std::string shade = place(probe::kInShadow);
    const std::vector<std::string> places{shade, place(probe::kInSunLeft), place(probe::kInSunRight)};
    std::map<std::string, std::map<std::string, Colour>> frames;
    for (const std::string shadows : {"false", "true"}) {
        const std::string png = render(VANESIM_SOURCE_DATA_DIR "/Compositor/default.xml",
                                       {"--scene", "shadow", "--set", "/sim/rendering/shadows/enabled=" + shadows,
                                        "--set", "/environment/visibility-m=20000"});
        frames[shadows] = pixels(png, places);
        ASSERT_EQ(frames[shadows].size(), places.size()) << shadows;
        std::filesystem::remove(png);
    }
    // Flat ground under a directional sun is one colour wherever the sun reaches it.
    const Colour sunlit = frames["false"].at(places[1]);
    EXPECT_GT(sunlit[0], 100);
    for (const std::string& where : places)
        expectColour(frames["false"].at(where), sunlit, "shadows off at " + where);
    for (const std::string& where : {places[1], places[2]})
        expectColour(frames["true"].at(where), sunlit, "shadows on, in the sun at " + where);
    // In the shadow only the ambient light is left: the sun gives five times as much here.
    const Colour shaded = frames["true"].at(shade);
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(shaded[i], sunlit[i] / 2) << "in the shadow at " << shade << " channel " << i;
    EXPECT_GT(shaded[0], 0) << "the ambient light still reaches the shadow";
}

TEST_F(CompositorDrawing, TheCutOutPartsOfACastersTextureCastNoShadow)
{
    auto place = [](const osg::Vec3f& world) {
        const osg::Vec2f p = probe::windowPixel(world, 320, 240);
        return std::to_string(int(p.x())) + "," + std::to_string(int(p.y()));
    };
    const std::string underCutOut = place(probe::kUnderCutOut);
    const std::string underSolid = place(probe::kUnderSolid);
    const std::string open = place(probe::kInSunLeft);
    const std::string png = render(VANESIM_SOURCE_DATA_DIR "/Compositor/default.xml",
                                   {"--scene", "cut-out", "--texture", KS_TEST_DIR "/data/half-cut-out.png", "--set",
                                    "/sim/rendering/shadows/enabled=true", "--set", "/environment/visibility-m=20000"});
    const std::map<std::string, Colour> got = pixels(png, {underCutOut, underSolid, open});
    ASSERT_EQ(got.size(), 3u);
    std::filesystem::remove(png);
    const Colour sunlit = got.at(open);
    EXPECT_GT(sunlit[0], 100);
    expectColour(got.at(underCutOut), sunlit, "under the cut-out half");
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(got.at(underSolid)[i], sunlit[i] / 2) << "under the solid half, channel " << i;
}

TEST_F(CompositorDrawing, TreesAndBuildingsCastTheShadowsOfWhereTheirShadersPlaceThem)
{
    auto place = [](const osg::Vec3f& world) {
        const osg::Vec2f p = probe::windowPixel(world, 320, 240);
        return std::to_string(int(p.x())) + "," + std::to_string(int(p.y()));
    };
    const std::string open = place(probe::kBesideTree);
    // A tree's shadow has its crown's outline: none for a sprite that is all cut out.
    const struct {
        const char* scene;
        std::string texture;
        osg::Vec3f behind;
        bool shaded;
    } cases[] = {
        {"tree", KS_TEST_DIR "/data/sprite-solid.png", probe::kInTreeShadow, true},
        {"tree", KS_TEST_DIR "/data/sprite-clear.png", probe::kInTreeShadow, false},
        {"building", "", probe::kInBuildingShadow, true},
    };
    std::vector<std::map<std::string, Colour>> frames;
    for (const auto& c : cases) {
        std::vector<std::string> args{"--scene", c.scene, "--set", "/sim/rendering/shadows/enabled=true", "--set",
                                      "/environment/visibility-m=20000"};
        if (!c.texture.empty())
            args.insert(args.end(), {"--texture", c.texture});
        const std::string png = render(VANESIM_SOURCE_DATA_DIR "/Compositor/default.xml", args);
        frames.push_back(pixels(png, {place(c.behind), open}));
        ASSERT_EQ(frames.back().size(), 2u) << c.scene << " " << c.texture;
        std::filesystem::remove(png);
    }
    const Colour sunlit = frames[0].at(open);
    EXPECT_GT(sunlit[0], 100);
    for (size_t k = 0; k < frames.size(); ++k) {
        const std::string what = std::string(cases[k].scene) + " " + cases[k].texture;
        expectColour(frames[k].at(open), sunlit, what + ", beside it");
        const Colour behind = frames[k].at(place(cases[k].behind));
        if (!cases[k].shaded) {
            expectColour(behind, sunlit, what + ", behind it");
            continue;
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_LT(behind[i], sunlit[i] / 2) << what << ", behind it, channel " << i;
    }
}

TEST_F(CompositorDrawing, ALocalLightReachesTheWallOfABuildingNearIt)
{
    auto place = [](const osg::Vec3f& world) {
        const osg::Vec2f p = probe::windowPixel(world, 320, 240);
        return std::to_string(int(p.x())) + "," + std::to_string(int(p.y()));
    };
    const std::string near = place(probe::kWallNearLamp);
    const std::string away = place(probe::kWallAwayFromLamp);
    const std::string png = render(VANESIM_SOURCE_DATA_DIR "/Compositor/default.xml",
                                   {"--scene", "building", "--set", "/environment/visibility-m=20000"});
    const std::map<std::string, Colour> got = pixels(png, {near, away});
    ASSERT_EQ(got.size(), 2u);
    std::filesystem::remove(png);
    // The wall faces away from the sun: the ambient light alone away from the lamp.
    const Colour dark = got.at(away), lit = got.at(near);
    EXPECT_GT(dark[0] + dark[1] + dark[2], 0);
    EXPECT_GT(lit[0] + lit[1] + lit[2], 2 * (dark[0] + dark[1] + dark[2]));
}

TEST_F(CompositorDrawing, APointLightInTheClusterGridLightsTheGroundNearItOnly)
{
    auto place = [](const osg::Vec3f& world) {
        const osg::Vec2f p = probe::windowPixel(world, 320, 240);
        return std::to_string(int(p.x())) + "," + std::to_string(int(p.y()));
    };
    const std::string under = place(probe::kUnderLamp);
    const std::string away = place(probe::kAwayFromLamp);
    const std::string beyond = place(probe::kAwayFromLamp + osg::Vec3f(0.0f, 2.0f, 0.0f));
    const std::string png = render(VANESIM_SOURCE_DATA_DIR "/Compositor/default.xml",
                                   {"--scene", "lamp", "--set", "/environment/visibility-m=20000"});
    const std::map<std::string, Colour> got = pixels(png, {under, away, beyond});
    ASSERT_EQ(got.size(), 3u);
    std::filesystem::remove(png);
    // Ambient light only, away from the lamp in two directions.
    const Colour dark = got.at(away);
    EXPECT_GT(dark[0], 0);
    expectColour(got.at(beyond), dark, "away from the lamp");
    const Colour lit = got.at(under);
    EXPECT_GT(lit[0], 3 * dark[0]) << "under the lamp";
    EXPECT_GT(lit[1], 3 * dark[1]) << "under the lamp";
}

/// What the drawing saw of one value of the compositor's uniforms, frame by frame, read on
/// the thread that draws as the drawable is drawn.
class SeenAtDraw : public osg::Drawable::DrawCallback
{
public:
    explicit SeenAtDraw(std::function<float()> read) : _read(std::move(read)) {}

    void drawImplementation(osg::RenderInfo& info, const osg::Drawable* drawable) const override
    {
        const float value = _read();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _seen.push_back(value);
        }
        drawable->drawImplementation(info);
    }

    std::vector<float> seen() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _seen;
    }

private:
    std::function<float()> _read;
    mutable std::mutex _mutex;
    mutable std::vector<float> _seen;
};

osg::ref_ptr<osg::Geode> triangleDrawnBy(SeenAtDraw* callback)
{
    osg::ref_ptr<osg::Geometry> triangle = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    corners->push_back({0, 0, 0});
    corners->push_back({1, 0, 0});
    corners->push_back({0, 1, 0});
    triangle->setVertexArray(corners.get());
    triangle->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    triangle->setUseDisplayList(false);
    triangle->setDrawCallback(callback);
    triangle->setCullingActive(false);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(triangle.get());
    geode->setCullingActive(false);
    return geode;
}

// With a draw thread the frame loop goes on to the next frame's update while the frame before
// is drawn, and the compositor sets its uniforms anew before each update: every frame must be
// drawn with the values of its own update, in the scene passes (the depth coefficient) and
// the quad passes (every uniform, here the view matrix), and none drawn with the next one's.
TEST_F(CompositorDrawing, WithADrawThreadEachFrameIsDrawnWithItsOwnUniforms)
{
    probe::CompositorWindow window(64, 48);
    ASSERT_TRUE(window.open());
    window.viewer()->setThreadingModel(osgViewer::ViewerBase::DrawThreadPerContext);
    KSSharedPtr<KSPropertyNode> pipeline = treeOf(R"(
        <pass><name>scene</name><type>scene</type></pass>
        <pass><name>over</name><type>quad</type><clear-mask></clear-mask></pass>)");
    Compositor* c = window.attach(pipeline.get());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->getNumPasses(), 2u);
    const osg::Uniform* fcoef = c->getUniform(Compositor::FCOEF);
    const osg::Uniform* view = c->getUniform(Compositor::VIEW_MATRIX);
    osg::ref_ptr<SeenAtDraw> inScene = new SeenAtDraw([fcoef] {
        float value = 0;
        fcoef->get(value);
        return value;
    });
    osg::ref_ptr<SeenAtDraw> inQuad = new SeenAtDraw([view] {
        osg::Matrixf value;
        view->get(value);
        return value(3, 0);
    });
    window.setScene(triangleDrawnBy(inScene.get()).get());
    c->getPass("over")->camera->addChild(triangleDrawnBy(inQuad.get()).get());

    std::vector<float> fcoefs, offsets;
    for (int frame = 0; frame < 12; ++frame) {
        const double far = 100.0 + 50.0 * frame;
        const float offset = 0.1f * float(frame + 1);
        window.setMatrices(osg::Matrixd::translate(offset, 0, -5),
                           osg::Matrixd::perspective(45.0, 64.0 / 48.0, 0.5, far));
        window.frame();
        fcoefs.push_back(float(2.0 / std::log2(far + 1.0)));
        offsets.push_back(offset);
        // The next update may change the uniforms only once this frame has been drawn.
        EXPECT_EQ(inScene->seen().size(), fcoefs.size()) << "frame " << frame;
        EXPECT_EQ(inQuad->seen().size(), offsets.size()) << "frame " << frame;
    }
    window.viewer()->stopThreading();
    const std::vector<float> sceneSaw = inScene->seen(), quadSaw = inQuad->seen();
    ASSERT_EQ(sceneSaw.size(), fcoefs.size());
    ASSERT_EQ(quadSaw.size(), offsets.size());
    for (size_t i = 0; i < fcoefs.size(); ++i) {
        EXPECT_NEAR(sceneSaw[i], fcoefs[i], 1e-6) << "frame " << i;
        EXPECT_EQ(quadSaw[i], offsets[i]) << "frame " << i;
    }
}

TEST_F(CompositorDrawing, PassCamerasKeepTheirOwnCullSettingsThroughTheViewersFrames)
{
    KSSharedPtr<KSPropertyNode> properties = new KSPropertyNode;
    properties->setBoolValue("/sim/rendering/shadows/enabled", true);
    setPropertyRoot(properties.get());
    KSSharedPtr<KSPropertyNode> pipeline = new KSPropertyNode;
    readProperties(KSPath(VANESIM_SOURCE_DATA_DIR "/Compositor/default.xml"), pipeline.get(), 0, true);
    probe::CompositorWindow window(160, 120);
    ASSERT_TRUE(window.open());
    Compositor* c = window.attach(pipeline.get());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->getNumPasses(), 2u);
    window.setScene(probe::makeBoxScene().get());
    osg::Camera* master = window.viewer()->getCamera();
    master->setCullMask(0xfff0);
    window.draw(2);
    const osg::Camera* shadow = c->getPass("sun_shadow")->camera.get();
    const osg::Camera* forward = c->getPass("forward")->camera.get();
    EXPECT_EQ(shadow->getCullMask(), 0x4u);
    EXPECT_EQ(shadow->getCullingMode(), osg::CullSettings::ENABLE_ALL_CULLING);
    EXPECT_EQ(forward->getCullMask(), 0xfff0u);
    EXPECT_EQ(forward->getComputeNearFarMode(), osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    setPropertyRoot(nullptr);
}

// The probe's window draws as the simulator's viewer does, from a thread the scheduler places:
// the library's single-threaded viewer would pin the thread that realizes it to the first
// processor for good, and every window opened from that thread afterwards rasterised on it
// alone.
TEST_F(CompositorDrawing, TheWindowLeavesTheThreadThatDrawsItOnTheProcessorsItHad)
{
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
    const auto processors = [] {
        cpu_set_t now;
        CPU_ZERO(&now);
        pthread_getaffinity_np(pthread_self(), sizeof now, &now);
        return now;
    };
    cpu_set_t drawing, closed;
    {
        probe::CompositorWindow window(64, 48);
        ASSERT_TRUE(window.open());
        window.setScene(probe::makeBoxScene().get());
        window.frame();
        window.frame();
        drawing = processors();
    }
    closed = processors();
    // Put back for the tests after this one, whatever happened here.
    pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    EXPECT_EQ(CPU_COUNT(&drawing), CPU_COUNT(&before));
    EXPECT_TRUE(CPU_EQUAL(&drawing, &before));
    EXPECT_TRUE(CPU_EQUAL(&closed, &before));
}

} // namespace
} // namespace keelson::compositor::test
