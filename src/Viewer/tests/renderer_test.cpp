// The renderer's scene layout, its splash fade and clear colour, and the splash screen's
// picture, geometry and progress lines, on a viewer without a window.

#include "src/Viewer/renderer_compositor.hpp"
#include "src/Viewer/render_callbacks.hpp"
#include "src/Viewer/splash_screen.hpp"

#include "src/Main/standins.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Time/light.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/scene/sky/sky.hpp"
#include "keelson/scene/util/scene_features.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/Image>
#include <osgDB/WriteFile>

#include <set>

namespace {

using aerovane::RendererCompositor;
using aerovane::SplashScreen;

// Sets up a renderer on a bare viewer with the scenery and lighting subsystems it works with.
// SetUp() stops after setupView(); each test calls init() itself if it needs the full scene,
// because some have to act before it, such as by giving the renderer a clock.
class RendererTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        // These tests read the data files of the source tree, unlike the splash tests further
        // down, which fill a data directory of their own.
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        viewer = new osgViewer::Viewer;
        globals->addSubsystem("scenery", new AVScenery, KSSubsystemMgr::DISPLAY);
        auto* light = new AVLight;
        globals->addSubsystem("lighting", light, KSSubsystemMgr::DISPLAY);
        light->bind();
        light->init();
        // One update after bind() and init(), so the lighting has run once before the renderer is
        // set up; the clear colour test compares with its fog colour.
        light->update(0);
        renderer = new RendererCompositor;
        renderer->setSceneViewer(viewer.get());
        globals->setRenderer(renderer);
        renderer->setupView();
    }
    void TearDown() override
    {
        // The globals let go of the renderer while the viewer it was given still exists; the base
        // fixture cleans up last.
        globals->setRenderer(nullptr);
        viewer = nullptr;
        GlobalsTest::TearDown();
    }
    // Meets both conditions for the splash to fade. Until then update() keeps the alpha at 1 and
    // the scenery switched off.
    void ready()
    {
        props()->setBoolValue("/sim/position-finalized", true);
        props()->setBoolValue("/sim/sceneryloaded", true);
    }
    osg::ref_ptr<osgViewer::Viewer> viewer;
    RendererCompositor* renderer = nullptr;
};

TEST_F(RendererTest, SceneRootsHoldTheLightsTheScenerySwitchAndTheSky)
{
    // The frame loop draws the scenery under the viewer's root until the renderer is built;
    // the renderer then takes it into its own tree, where alone it is drawn.
    osg::Group* top = viewer->getSceneData()->asGroup();
    ASSERT_NE(top, nullptr);
    top->addChild(globals->getScenery()->get_scene_graph());
    renderer->init();
    // A single parent shows that init() took the scene graph out from under the viewer's root. An
    // OSG node may have several parents and is drawn once through each.
    EXPECT_EQ(globals->getScenery()->get_scene_graph()->getNumParents(), 1u);
    EXPECT_EQ(top->getName(), "viewerSceneRoot");
    // Stops the test here if children are missing, because the lines below use them by index and
    // dereference them.
    ASSERT_GE(top->getNumChildren(), 5u);
    EXPECT_EQ(top->getChild(0)->getName(), "splashGroup");
    EXPECT_EQ(top->getChild(1)->getName(), "AVLightSource");
    EXPECT_EQ(top->getChild(2)->getName(), "scenerySwitch");
    EXPECT_EQ(top->getChild(3), renderer->getSky()->getCloudRoot());
    EXPECT_EQ(top->getChild(4)->getName(), "redout");
    // The way down is root, scenerySwitch, fakeRoot, and then the sun's light and the scenery.
    // Switching the scenery off thus also hides the sky's pre-root, which hangs under the sun's
    // light, but not the cloud root or the redout, which are siblings of the switch.
    osg::Group* fakeRoot = top->getChild(2)->asGroup()->getChild(0)->asGroup();
    EXPECT_EQ(fakeRoot->getName(), "fakeRoot");
    ASSERT_EQ(fakeRoot->getNumChildren(), 2u);
    EXPECT_EQ(fakeRoot->getChild(0)->getName(), "sunLightSource");
    EXPECT_EQ(fakeRoot->getChild(0)->asGroup()->getChild(0), renderer->getSky()->getPreRoot());
    EXPECT_EQ(fakeRoot->getChild(1), globals->getScenery()->get_scene_graph());
    EXPECT_EQ(fakeRoot->getChild(1)->getName(), "rendererScene");
    // All bits but 0x800 are set: the scenery is skipped by a traversal whose mask has that bit
    // alone.
    EXPECT_EQ(fakeRoot->getChild(1)->getNodeMask(), 0xFFFFF7FFu);
    EXPECT_TRUE(fakeRoot->getChild(1)->getStateSet()->getAttribute(osg::StateAttribute::FOG));

    // The scene's light and the sun's each follow the lighting subsystem, with their own flag.
    for (const auto& [light, sun] : {std::pair<osg::Node*, bool>{top->getChild(1), false}, {fakeRoot->getChild(0), true}}) {
        const auto* callback = dynamic_cast<const AVLightSourceUpdateCallback*>(light->getUpdateCallback());
        ASSERT_NE(callback, nullptr) << light->getName();
        EXPECT_EQ(callback->isSun(), sun) << light->getName();
    }
    // Every attribute the properties and the visitor drive carries its callback: the five
    // hints of the root, and the light model, polygon mode and fog of the scenery, whose
    // state set follows the fog switch.
    const osg::StateSet* rootState = fakeRoot->getStateSet();
    ASSERT_NE(rootState, nullptr);
    // OSG files a hint under its target as well as its type, so the five sit side by side in one
    // state set and each must be asked for by target.
    for (GLenum target : {GL_FOG_HINT, GL_POLYGON_SMOOTH_HINT, GL_LINE_SMOOTH_HINT, GL_POINT_SMOOTH_HINT,
                          GL_PERSPECTIVE_CORRECTION_HINT}) {
        const osg::StateAttribute* hint = rootState->getAttribute(osg::StateAttribute::HINT, target);
        ASSERT_NE(hint, nullptr) << target;
        EXPECT_TRUE(dynamic_cast<const AVHintUpdateCallback*>(hint->getUpdateCallback())) << target;
    }
    const osg::StateSet* sceneryState = fakeRoot->getChild(1)->getStateSet();
    EXPECT_TRUE(dynamic_cast<const AVLightModelUpdateCallback*>(
        sceneryState->getAttribute(osg::StateAttribute::LIGHTMODEL)->getUpdateCallback()));
    EXPECT_TRUE(dynamic_cast<const AVWireFrameModeUpdateCallback*>(
        sceneryState->getAttribute(osg::StateAttribute::POLYGONMODE)->getUpdateCallback()));
    EXPECT_TRUE(dynamic_cast<const AVFogUpdateCallback*>(
        sceneryState->getAttribute(osg::StateAttribute::FOG)->getUpdateCallback()));
    // This callback hangs on the state set and not on the fog attribute, because it switches the
    // GL_FOG mode, which belongs to the state set.
    EXPECT_TRUE(dynamic_cast<const AVFogEnableUpdateCallback*>(sceneryState->getUpdateCallback()));
}

// The renderer's clock is a plain function, so the time it returns is kept at namespace scope,
// where the test can move it by hand. No real time passes in the fade.
KSTimeStamp frameClock;
KSTimeStamp frameTime() { return frameClock; }

TEST_F(RendererTest, SplashStaysOpaqueUntilTheSceneryIsLoadedThenFades)
{
    frameClock = KSTimeStamp::fromSec(1000);
    // Set before init(), so that no reading of the real clock gets mixed with the times of this
    // test.
    renderer->setClock(frameTime);
    renderer->init();
    renderer->update();
    EXPECT_EQ(props()->getDoubleValue("/sim/startup/splash-alpha"), 1.0);
    EXPECT_FALSE(AVScenerySwitchCallback::scenery_enabled);

    ready();
    renderer->update();  // the first step is the full 0.05 s: 0.1 of alpha
    // The clock still reads 1000 s, yet a step is taken. 0.05 s for 0.1 of alpha means the alpha
    // falls by 2 a second.
    EXPECT_NEAR(props()->getDoubleValue("/sim/startup/splash-alpha"), 0.9, 1e-12);
    EXPECT_TRUE(AVScenerySwitchCallback::scenery_enabled);
    // At 60 frames a second each frame takes 1/30 of alpha; a stalled frame 0.1 at most.
    int frames = 0;
    // The limit of 100 frames keeps a fade that never ends from hanging the test.
    while (props()->getDoubleValue("/sim/startup/splash-alpha") > 0 && frames < 100) {
        // The eleventh frame comes 3 s late. Unlimited, it would take 6 of alpha and end the fade
        // at once. With the limit, 0.9 less 10/30 less 0.1 leaves 14/30, which is 14 more ordinary
        // frames.
        frameClock = frameClock + KSTimeStamp::fromSec(frames == 10 ? 3.0 : 1.0 / 60);
        const double before = props()->getDoubleValue("/sim/startup/splash-alpha");
        renderer->update();
        EXPECT_LE(before - props()->getDoubleValue("/sim/startup/splash-alpha"), 0.1 + 1e-9);
        ++frames;
    }
    EXPECT_EQ(frames, 25);  // 10 frames of 1/30, the stalled one, 14 more
    // Exactly 0 and not a small remainder: the splash screen takes itself apart at 0.
    EXPECT_EQ(props()->getDoubleValue("/sim/startup/splash-alpha"), 0);

    // A reset's new renderer starts behind an opaque splash with the scenery hidden again.
    auto* next = new RendererCompositor;
    next->setSceneViewer(viewer.get());
    globals->setRenderer(next);
    next->setupView();
    EXPECT_FALSE(AVScenerySwitchCallback::scenery_enabled);
    EXPECT_EQ(props()->getDoubleValue("/sim/startup/splash-alpha"), 1.0);
}

TEST_F(RendererTest, ClearColourIsTheFogColourBelowSpaceAndBlackAbove)
{
    renderer->init();
    ready();
    auto* light = dynamic_cast<AVLight*>(globals->getSubsystem("lighting"));
    // The two heights lie well to either side of the change to black; the exact limit is not fixed
    // by this test.
    props()->setDoubleValue("/position/altitude-ft", 1000);
    renderer->update();
    EXPECT_EQ(viewer->getCamera()->getClearColor(), light->adj_fog_color());
    props()->setDoubleValue("/position/altitude-ft", 260000);
    renderer->update();
    EXPECT_EQ(viewer->getCamera()->getClearColor(), osg::Vec4(0, 0, 0, 1));
    // Every cull mask bit but the hot-spots and the ground-light classes the lights leave off.
    EXPECT_EQ(viewer->getCamera()->getCullMask() & 0xFFFFF83Fu, 0xFFFFF83Fu);
}

TEST_F(RendererTest, TextureCompressionFollowsItsExactSetting)
{
    keelson::KSSceneFeatures* features = keelson::KSSceneFeatures::instance();
    // The features object is one instance for the whole process, so its setting is kept here and
    // put back after the loop.
    const keelson::KSSceneFeatures::TextureCompression kept = features->getTextureCompression();
    // Where a setting should take effect, the value before differs from the one after, so that
    // doing nothing fails. No property and the unknown "DXT1" both keep the old value, but only
    // the unknown text is warned about, and capitals are enough to make it unknown.
    const struct {
        const char* setting;  // null: no property
        keelson::KSSceneFeatures::TextureCompression before, after;
        bool warned;
    } cases[] = {
        {nullptr, keelson::KSSceneFeatures::UseDXT3, keelson::KSSceneFeatures::UseDXT3, false},
        {"0", keelson::KSSceneFeatures::UseDXT3, keelson::KSSceneFeatures::DoNotCompress, false},
        {"no", keelson::KSSceneFeatures::UseDXT3, keelson::KSSceneFeatures::DoNotCompress, false},
        {"dxt5", keelson::KSSceneFeatures::DoNotCompress, keelson::KSSceneFeatures::UseDXT5, false},
        {"arb", keelson::KSSceneFeatures::DoNotCompress, keelson::KSSceneFeatures::UseARBCompression, false},
        {"DXT1", keelson::KSSceneFeatures::UseDXT3, keelson::KSSceneFeatures::UseDXT3, true},
    };
    for (const auto& c : cases) {
        // Removes the last row's setting with the rest of the sim branch; the row with a null
        // setting needs the property to be absent, not empty.
        props()->removeChild("sim");
        if (c.setting)
            props()->setStringValue("/sim/rendering/texture-compression", c.setting);
        features->setTextureCompression(c.before);
        // A new capture for each row, so a warning is counted only for the preinit() that caused
        // it.
        avtest::LogCapture log(KS_WARN);
        renderer->preinit();
        EXPECT_EQ(features->getTextureCompression(), c.after) << (c.setting ? c.setting : "none");
        EXPECT_EQ(avtest::LogCapture::contains(log.take(), "Unknown texture compression setting!"), c.warned);
    }
    features->setTextureCompression(kept);
}

TEST_F(RendererTest, ResizeWritesTheSizeOnlyWhenItChanges)
{
    props()->setIntValue("/sim/startup/xsize", 800);
    props()->setIntValue("/sim/startup/ysize", 600);
    KSPropertyNode* x = props()->getNode("/sim/startup/xsize");
    int writes = 0;
    struct Counter : KSPropertyChangeListener {
        int* n;
        explicit Counter(int* n) : n(n) {}
        void valueChanged(KSPropertyNode*) override { ++*n; }
    } counter(&writes);
    // Attached after the starting size is written, so those writes are not counted.
    x->addChangeListener(&counter);
    renderer->resize(800, 600);
    EXPECT_EQ(writes, 0);
    renderer->resize(1600, 900);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(props()->getIntValue("/sim/startup/ysize"), 900);
    // The counter is local to this test while the node stays in the tree, so it is detached before
    // it goes out of scope.
    x->removeChangeListener(&counter);
}

// ---- splash screen ---------------------------------------------------------------------------

class SplashTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        // Only the pictures a test writes here can be found, so the choice does not depend on the
        // installed textures.
        globals->setDataRoot(data);
        props()->setBoolValue("/sim/startup/splash-screen", true);
        // No renderer runs in these tests, so nothing else sets the alpha.
        props()->setDoubleValue("/sim/startup/splash-alpha", 1);
        props()->setIntValue("/sim/startup/xsize", 1600);
        props()->setIntValue("/sim/startup/ysize", 900);
    }
    // Writes an evenly grey RGB picture, in the format that OSG picks from the extension of the
    // name. A failed ASSERT leaves only this helper; the calling test runs on.
    void picture(const std::string& name, int width, int height)
    {
        keelson::Dir(data / "Textures").create(0755);
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(width, height, 1, GL_RGB, GL_UNSIGNED_BYTE);
        std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 200);
        ASSERT_TRUE(osgDB::writeImageFile(*image, (data / "Textures" / name).utf8Str()));
    }
};

TEST_F(SplashTest, PicturesAreChosenFromTheTexturesWhoseNamesBeginWithSplash)
{
    picture("Splash01.png", 4, 4);
    picture("splash03.png", 4, 4);
    // The choice is made by name alone: this file is accepted although its content is no picture.
    // The prefix and the extension are both matched by case, which rules out "splash03.png" and
    // "Splash04.PNG".
    avtest::writeFile(data / "Textures" / "Splash02.jpg", "not read here");
    avtest::writeFile(data / "Textures" / "Splash04.PNG", "wrong case");
    osg::ref_ptr<SplashScreen> splash = new SplashScreen;
    // A set, because the order in which a directory is listed is not part of the rule.
    std::set<std::string> chosen;
    for (const std::string& path : splash->candidates())
        chosen.insert(KSPath(path).file());
    EXPECT_EQ(chosen, (std::set<std::string>{"Splash01.png", "Splash02.jpg"}));
}

TEST_F(SplashTest, PictureCoversTheWindowAndTheBarCrossesItEveryTwoSeconds)
{
    picture("Splash1.png", 64, 64);
    props()->setStringValue("/sim/authors/author[0]/name", "A. Pilot");
    // An empty name is left out together with its separator; otherwise the line would read "A.
    // Pilot, , B. Wright".
    props()->setStringValue("/sim/authors/author[1]/name", "");
    props()->setStringValue("/sim/authors/author[2]/name", "B. Wright");
    props()->setStringValue("/sim/author", "not used while sim/authors exists");
    osg::ref_ptr<SplashScreen> splash = new SplashScreen;
    splash->refresh();
    ASSERT_TRUE(splash->built());
    bool authors = false;
    for (const auto& item : splash->texts())
        authors = authors || item.text->getText().createUTF8EncodedString() == "A. Pilot, B. Wright";
    EXPECT_TRUE(authors);
    // The origin is the middle of the window, so 1600 by 900 spans -800 to 800 and -450 to 450.
    // The square picture is scaled to the full width and becomes 1600 high, past the window's
    // edges at 450.
    const osg::Vec3Array& q = *splash->pictureCorners();
    EXPECT_EQ(q[0], osg::Vec3(-800, -800, 0));  // aspect 1 on a wide window: cut off top and bottom
    EXPECT_EQ(q[2], osg::Vec3(800, 800, 0));
    // Turns a fraction of the window's width into a coordinate: 0 gives -800, 0.25 gives -400 and
    // 1.2 gives 1120, beyond the right edge.
    const auto X = [](double p) { return float((2 * p - 1) * 800); };
    // The bar is a quarter of the width and starts at the time modulo 2000 ms, divided by 2000.
    // 2500 ms gives 0.25 to 0.5, and the second piece has no width. 1900 ms gives 0.95 to 1.2, so
    // the 0.2 past the right edge comes in again on the left.
    const struct {
        double ms;
        float first0, first1, second1;
    } bars[] = {{2500, X(0.25), X(0.5), X(0)}, {1900, X(0.95), X(1.2), X(0.2)}};
    for (const auto& b : bars) {
        splash->animateBar(b.ms);
        // Eight corners for two pieces: 0 to 3 belong to the moving bar, 4 to 7 to the part that
        // wraps round and so always starts at the left edge. The bar is 8 units high, from -450 to
        // -442.
        const osg::Vec3Array& c = *splash->barCorners();
        EXPECT_NEAR(c[0].x(), b.first0, 1e-3) << b.ms;
        EXPECT_NEAR(c[1].x(), b.first1, 1e-3) << b.ms;
        EXPECT_EQ(c[4].x(), -800) << b.ms;
        EXPECT_NEAR(c[5].x(), b.second1, 1e-3) << b.ms;
        EXPECT_EQ(c[0].y(), -450);
        EXPECT_EQ(c[2].y(), -442);
    }
    // The fade reaches the splash; at 0 it takes itself apart.
    props()->setDoubleValue("/sim/startup/splash-alpha", 0);
    splash->refresh();
    EXPECT_FALSE(splash->built());
}

TEST_F(SplashTest, APictureThatDoesNotLoadIsTriedOnceThenThePlainSplash)
{
    keelson::Dir(data / "Textures").create(0755);
    // The name makes this file a candidate, so the failure comes only when it is loaded.
    avtest::writeFile(data / "Textures" / "Splash1.png", "this is no picture");
    avtest::LogCapture log(KS_INFO);
    osg::ref_ptr<SplashScreen> splash = new SplashScreen;
    // Several frames, because a splash that went back to the file on each refresh would log the
    // failure three times.
    for (int frame = 0; frame < 3; ++frame)
        splash->refresh();
    EXPECT_TRUE(splash->built());
    int failures = 0;
    for (const auto& m : log.take())
        failures += m.text.find("failed to load") != std::string::npos;
    EXPECT_EQ(failures, 1);

    // Without the setting nothing is shown.
    props()->removeChild("sim");
    osg::ref_ptr<SplashScreen> off = new SplashScreen;
    off->refresh();
    EXPECT_FALSE(off->built());
}

TEST_F(SplashTest, ProgressLinesShowRatesExtractionAndPercentages)
{
    props()->setLongValue("/sim/tilepull/pending-kbytes", 2048);
    // Pending data is 2048 KB throughout, shown as 2MB only for the downloading key. 3000000 bytes
    // are 2.86 MB, rounded to 2.9; 50000 bytes are 48.8 KB, cut to 48. Extraction is shown when
    // the rate is 0, and a percentage of 0 gives no text.
    const struct {
        const char* key;
        long rate, extract;
        int percent;
        const char* spinner;
    } cases[] = {
        {"downloading-scenery", 3000000, 0, 0, " 2MB - 2.9MB/sec"},
        {"downloading-scenery", 50000, 0, 0, " 2MB - 48 KB/sec"},
        {"downloading-scenery", 0, 512, 0, " 2MB - Extracting 512 KB of scenery"},
        {"loading-scenery", 0, 512, 0, "Extracting 512 KB of scenery"},
        {"loading-scenery", 0, 0, 0, ""},
        {"navdata-fixes", 0, 0, 42, "42%"},
    };
    for (const auto& c : cases) {
        props()->setLongValue("/sim/tilepull/transfer-rate-bytes-sec", c.rate);
        props()->setLongValue("/sim/tilepull/extract-pending-kbytes", c.extract);
        avSplashProgressText(c.key, c.percent);
        EXPECT_EQ(std::string(props()->getStringValue("/sim/startup/splash-progress-spinner")), c.spinner) << c.key << c.rate;
    }
    // Without a translation the key shows; the same key twice is logged once.
    avtest::LogCapture log(KS_INFO);
    // This key differs from the last one in the table, so the first call is a change and is
    // logged; the second is not.
    avSplashProgressText("no-such-key", 0);
    avSplashProgressText("no-such-key", 0);
    EXPECT_EQ(std::string(props()->getStringValue("/sim/startup/splash-progress-text")),
              "<incomplete language resource>: no-such-key");
    int logged = 0;
    for (const auto& m : log.take())
        logged += m.text == "Splash screen progress no-such-key";
    EXPECT_EQ(logged, 1);
}

} // namespace
