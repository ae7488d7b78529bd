// The simulator as the canvas's host: which image and font files a canvas may read and
// where they are looked for, the "Canvas" subsystem's texture names and its rebuilding of
// the model placements when the aircraft model is reloaded.

#include "src/Canvas/canvas_mgr.hpp"
#include "src/Canvas/canvas_system_adapter.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/placement.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osgDB/WriteFile>

#include <fstream>

using avtest::LogCapture;
using keelson::canvas::CanvasPtr;
using keelson::canvas::Placement;
using keelson::canvas::Placements;

namespace {

// An image file of a size that tells the copies apart.
void writeImage(const KSPath& file, int width)
{
    KSPath folder = file;
    folder.createDir(0755);
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(width, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 0x80);
    ASSERT_TRUE(osgDB::writeImageFile(*image, file.utf8Str()));
}

// Sets up a data root with an aircraft folder inside it and a folder "outside" that the allowed
// paths do not cover.
class CanvasSystemTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        aircraft = data / "Aircraft" / "test";
        outside = root / "outside";
        keelson::Dir(outside).create(0755);
        // The data root is set before the allowed paths are worked out. Pointing /sim/aircraft-dir
        // elsewhere later does not widen them, which the end of the image test relies on.
        globals->setDataRoot(data);
        avInitAllowedPaths();
        avSetString("/sim/aircraft-dir", aircraft.utf8Str());
    }
    void TearDown() override
    {
        // The factory table outlives a test, while the factories of the reload test hold
        // references and pointers to its local variables. They are erased so that no later canvas
        // calls one after those are gone.
        for (const char* type : {"object", "other"})
            keelson::canvas::placementFactories().erase(type);
        GlobalsTest::TearDown();
    }

    canvas::AVCanvasSystemAdapter adapter;
    KSPath aircraft, outside;
};

// The width of the image returned tells which copy was read: 4 is the aircraft's, 8 and 16 are the
// data folder's, and 32 and 2 belong to files that must stay unread.
TEST_F(CanvasSystemTest, ImagesAreReadOnlyFromTheAllowedFoldersAircraftFirst)
{
    writeImage(aircraft / "Models/face.png", 4);
    writeImage(data / "Models/face.png", 8);
    writeImage(data / "Models/data-only.png", 16);
    writeImage(outside / "secret.png", 32);
    // An aircraft folder outside the allowed ones, found before the data folder.
    writeImage(outside / "Aircraft/stray/stray.png", 2);

    struct Case {
        std::string path;
        int width;            // 0: no image
        std::string logged;   // the alert, when there is no image
    };
    // The first row's name exists in both folders and gets the aircraft's 4; the absolute path
    // gets the data folder's 8. The fifth path begins with the data folder but climbs out through
    // "..", so a comparison of the unresolved text would let it pass. A missing file has its own
    // message, different from a refusal.
    const Case cases[] = {
        {"Models/face.png", 4, ""},
        {"Models/data-only.png", 16, ""},
        {(data / "Models/face.png").utf8Str(), 8, ""},
        {(outside / "secret.png").utf8Str(), 0, "canvas::Image: reading '" + (outside / "secret.png").utf8Str() + "' denied"},
        {(data / "Models/../../outside/secret.png").utf8Str(), 0, "' denied"},
        {"Models/missing.png", 0, "canvas::Image: No such image: 'Models/missing.png'"},
        {"../outside/secret.png", 0, "canvas::Image: reading '../outside/secret.png' denied"},
        {"Models/..\\..\\..\\outside/secret.png", 0, "' denied"},
    };
    for (const Case& c : cases) {
        LogCapture log(KS_ALERT);
        osg::ref_ptr<osg::Image> image = adapter.getImage(c.path);
        const auto messages = log.take();
        // A successful read must also leave the log without an alert. The ASSERT ends the test
        // before a null image is dereferenced.
        if (c.width) {
            ASSERT_TRUE(image) << c.path;
            EXPECT_EQ(image->s(), c.width) << c.path;
            EXPECT_TRUE(messages.empty()) << c.path;
        } else {
            EXPECT_FALSE(image) << c.path;
            EXPECT_TRUE(LogCapture::contains(messages, c.logged)) << c.path;
        }
    }

    // A relative name resolved in an aircraft folder the user did not allow is refused.
    avSetString("/sim/aircraft-dir", (outside / "Aircraft/stray").utf8Str());
    // The file exists and /sim/aircraft-dir names its folder, so the refusal comes from the
    // allowed paths: the alert says "denied", not "No such image".
    LogCapture log(KS_ALERT);
    EXPECT_FALSE(adapter.getImage("stray.png"));
    EXPECT_TRUE(LogCapture::contains(log.take(), "canvas::Image: reading 'stray.png' denied"));
}

TEST_F(CanvasSystemTest, FontsComeFromTheFontsFolder)
{
    {
        // The adapter looks below the test's data root, so a real font is copied there from the
        // source tree, in binary mode to keep its bytes unchanged.
        std::ifstream in(std::string(VANESIM_SOURCE_DATA_DIR) + "/Fonts/typewriter.txf", std::ios::binary);
        ASSERT_TRUE(in);
        avtest::writeFile(data / "Fonts/typewriter.txf",
                          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    EXPECT_TRUE(adapter.getFont("typewriter.txf"));

    avtest::writeFile(outside / "stolen.txf", "not a font");
    // Both names give the same alert although the second file exists: a font outside the folder is
    // reported as not there rather than as denied.
    for (const char* name : {"missing.ttf", "../../outside/stolen.txf"}) {
        LogCapture log(KS_ALERT);
        EXPECT_FALSE(adapter.getFont(name)) << name;
        EXPECT_TRUE(LogCapture::contains(log.take(), std::string("canvas::Text: No such font: ") + name)) << name;
    }

    // This file is found but cannot be read as a font, which has an alert of its own.
    avtest::writeFile(data / "Fonts/broken.ttf", "not a font");
    LogCapture log(KS_ALERT);
    EXPECT_FALSE(adapter.getFont("broken.ttf"));
    EXPECT_TRUE(LogCapture::contains(log.take(), "canvas::Text: Failed to open font file "));
}

TEST_F(CanvasSystemTest, SubsystemsAndTheHttpClientByName)
{
    EXPECT_EQ(adapter.getSubsystem("nothing"), nullptr);
    KSSharedPtr<CanvasMgr> mgr(new CanvasMgr);
    globals->addSubsystem("Canvas", mgr.get(), KSSubsystemMgr::DISPLAY, 0.0);
    EXPECT_EQ(adapter.getSubsystem("Canvas"), mgr.get());

    // "Canvas" is no HTTP service.
    globals->addSubsystem("http", new CanvasMgr, KSSubsystemMgr::GENERAL, 0.0);
    // A subsystem is registered under "http", but it is of another type: the name alone is not
    // enough, and the answer is null with an alert.
    LogCapture log(KS_ALERT);
    EXPECT_EQ(adapter.getHTTPClient(), nullptr);
    EXPECT_TRUE(LogCapture::contains(log.take(), "AVCanvasSystemAdapter: Failed to get HTTP subsystem"));
}

// Adds one to the counter at each construction and takes nothing off at destruction, so the
// counter tells how often placements were built, not how many exist.
class CountedPlacement : public Placement
{
public:
    CountedPlacement(KSPropertyNode* node, int& built) : Placement(node) { ++built; }
};

TEST_F(CanvasSystemTest, AModelReloadRebuildsOnlyObjectPlacements)
{
    KSSharedPtr<CanvasMgr> mgr(new CanvasMgr);
    mgr->init();
    int objects = 0, others = 0;
    for (auto [type, count] : {std::pair<const char*, int*>{"object", &objects}, {"other", &others}})
        keelson::canvas::Canvas::addPlacementFactory(type, [count](KSPropertyNode* node, CanvasPtr) {
            return Placements{std::make_shared<CountedPlacement>(node, *count)};
        });

    CanvasPtr onModel = mgr->createCanvas("on-model");
    onModel->getProps()->setIntValue("size[0]", 16);
    onModel->getProps()->setIntValue("size[1]", 16);
    onModel->getProps()->setStringValue("placement[0]/type", "object");
    onModel->getProps()->setStringValue("placement[1]/type", "other");
    CanvasPtr elsewhere = mgr->createCanvas("elsewhere");
    elsewhere->getProps()->setIntValue("size[0]", 16);
    elsewhere->getProps()->setIntValue("size[1]", 16);
    elsewhere->getProps()->setStringValue("placement[0]/type", "other");
    mgr->update(0);
    ASSERT_EQ(objects, 1);
    ASSERT_EQ(others, 2);

    EXPECT_EQ(mgr->getCanvasTexId(CanvasPtr()), 0u);
    EXPECT_EQ(mgr->getCanvasTexId(onModel), 0u) << "no GUI camera, no context: no texture name";

    // The counts are read after the next update. That others stays at 2 shows that placement[1],
    // on the same canvas as the rebuilt one, is left alone.
    avSetBool("/sim/signals/model-reinit", true);
    mgr->update(0);
    EXPECT_EQ(objects, 2);
    EXPECT_EQ(others, 2);
    avSetBool("/sim/signals/model-reinit", true);
    mgr->update(0);
    EXPECT_EQ(objects, 3) << "any write counts, also of the same value";

    // An "object" placement the model had nothing for is tried again with the next model;
    // an empty one of another type is not.
    bool modelHasIt = false;
    // These replace the earlier factories, and both count into objects, so an unwanted rebuild of
    // an "other" placement would show in the total too. The flag is captured by reference, which
    // lets the test make the model match later without new factories.
    for (const char* type : {"object", "other"})
        keelson::canvas::Canvas::addPlacementFactory(type, [&modelHasIt, &objects](KSPropertyNode* node, CanvasPtr) {
            return modelHasIt ? Placements{std::make_shared<CountedPlacement>(node, objects)} : Placements{};
        });
    KSPropertyNode* later = onModel->getProps()->getChild("placement", 2, true);
    KSPropertyNode* untyped = onModel->getProps()->getChild("placement", 3, true);
    KSPropertyNode* other = onModel->getProps()->getChild("placement", 4, true);
    later->setStringValue("type", "object");
    other->setStringValue("type", "other");
    untyped->setStringValue("node", "screen");
    mgr->update(0);
    EXPECT_STREQ(later->getStringValue("status-msg"), "No match");
    EXPECT_STREQ(untyped->getStringValue("status-msg"), "No match");
    modelHasIt = true;
    // Counts the coming reload alone. Had placement 4 been tried again as well, the total would be
    // 4 instead of 3.
    objects = 0;
    avSetBool("/sim/signals/model-reinit", true);
    mgr->update(0);
    EXPECT_STREQ(later->getStringValue("status-msg"), "Ok");
    EXPECT_STREQ(untyped->getStringValue("status-msg"), "Ok") << "no type: an object placement";
    EXPECT_STREQ(other->getStringValue("status-msg"), "No match");
    EXPECT_EQ(objects, 3) << "placement 0 rebuilt once, 2 and 3 built";

    // A model placement naming no script module, or one that is not there, places nothing.
    {
        // Without a module-id nothing is logged either; for the id of a module that is not loaded,
        // the empty result alone is checked.
        LogCapture log(KS_DEBUG);
        KSPropertyNode* scenery = onModel->getProps()->getChild("placement", 5, true);
        EXPECT_TRUE(CanvasMgr::addSceneryObjectPlacement(scenery, onModel).empty());
        EXPECT_TRUE(log.take().empty());
        scenery->setIntValue("module-id", 4711);
        EXPECT_TRUE(CanvasMgr::addSceneryObjectPlacement(scenery, onModel).empty());
        EXPECT_TRUE(CanvasMgr::addObjectPlacement(scenery, onModel).empty()) << "no scenery, no aircraft";
    }

    // The screenshot handler's view of the same canvases.
    const keelson::canvas::CanvasImageSourceMgr& sources = *mgr;
    // Canvases are numbered in the order they were made, so index 1 is "elsewhere". The cast
    // brings both sides to the same base pointer type. An index past the end or below zero gives
    // null.
    EXPECT_EQ(sources.getCanvas(1).get(), static_cast<keelson::canvas::CanvasImageSource*>(elsewhere.get()));
    EXPECT_FALSE(sources.getCanvas(2));
    EXPECT_FALSE(sources.getCanvas(-1));
    mgr->shutdown();
}

} // namespace
