// Scene reports: the dumps go only where the write whitelist allows and read back with the
// scene graph's own converter; the visible-scene counts come sorted; the library's messages
// reach the log, and a final-reference-count message ends the program.

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/scene_info.hpp"

#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/platform/process.hpp"

#include <osg/Geode>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/ShapeDrawable>
#include <osg/Switch>
#include <osgDB/ReadFile>
#include <osgViewer/Viewer>

#include <sstream>

namespace {

// Node classes the scene writer knows nothing of, as the simulator's animations and
// conditions are: a transform computing its matrix, and a group whose traversal visits only
// the children its test lets through.
class TurningTransform : public osg::Transform
{
public:
    // osgDB and osg::Object cloning create nodes through this constructor and the copying one
    // below; META_Node expands to code that calls both, so neither can be dropped.
    TurningTransform() = default;
    TurningTransform(const TurningTransform& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY)
        : osg::Transform(other, op), angle(other.angle)
    {
    }
    // Supplies accept, clone, className and libraryName. The library name avtest keeps the class
    // apart from OSG's own.
    META_Node(avtest, TurningTransform)
    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor*) const override
    {
        // OSG multiplies row vectors from the left, so the rotation acts first and the lift of 5
        // second. With angle PI_2 the point (1, 0, 0) turns to (0, 1, 0) and ends at (0, 1, 5).
        matrix.preMult(osg::Matrix::rotate(angle, osg::Z_AXIS) * osg::Matrix::translate(0, 0, 5));
        return true;
    }
    double angle = 0;
};

// Children are chosen by index alone: of three, 0 and 2 are visited and 1 is skipped. With one
// child nothing is skipped, so the traversal is the same as a plain group's.
class EvenChildren : public osg::Group
{
public:
    EvenChildren() = default;
    EvenChildren(const EvenChildren& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY) : osg::Group(other, op)
    {
    }
    META_Node(avtest, EvenChildren)
    void traverse(osg::NodeVisitor& nv) override
    {
        // This holds for whatever visitor comes, since neither its type nor its traversal mode is
        // asked.
        for (unsigned i = 0; i < getNumChildren(); i += 2)
            getChild(i)->accept(nv);
    }
};

// Gives each test a viewer over a small scene without opening a window: a named root with three
// spheres in front of the camera. Tests append their own nodes to that root, so they find them
// again by counting from the last child.
class SceneInfoTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        keelson::Dir(home / "Export").create(0755);
        avInitAllowedPaths();
        viewer = new osgViewer::Viewer;
        osg::ref_ptr<osg::Group> sceneRoot = new osg::Group;
        sceneRoot->setName("viewerSceneRoot");
        for (int i = 0; i < 3; ++i) {
            // The spheres stand at x = 0, 2 and 4, ten units down the -z axis.
            osg::ref_ptr<osg::MatrixTransform> t = new osg::MatrixTransform(osg::Matrix::translate(i * 2.0, 0, -10));
            // Two transforms share one name, which gives the name counts 2 and 1 that the
            // visible-scene test looks for.
            t->setName(i < 2 ? "pair" : "single");
            osg::ref_ptr<osg::Geode> geode = new osg::Geode;
            geode->addDrawable(new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(), 0.5f)));
            t->addChild(geode.get());
            sceneRoot->addChild(t.get());
        }
        viewer->setSceneData(sceneRoot.get());
        // No window exists to supply a viewport, so it is set by hand; its 800 by 600 must agree
        // with the aspect ratio of the projection.
        viewer->getCamera()->setViewport(0, 0, 800, 600);
        // The angle is the vertical one. At depth 10 the view reaches about 5.2 up and 6.9
        // sideways, so the outermost sphere, ending at x = 4.5, is well inside.
        viewer->getCamera()->setProjectionMatrixAsPerspective(55, 800.0 / 600.0, 1, 1000);
        // Identity puts the eye at the origin looking along -z, towards the spheres.
        viewer->getCamera()->setViewMatrix(osg::Matrix::identity());
    }
    osg::ref_ptr<osgViewer::Viewer> viewer;
};

TEST_F(SceneInfoTest, DumpsStayInTheExportFolderAndReadBack)
{
    // Relative names are resolved against the Export folder. The second stays inside once its ".."
    // is resolved, although no "sub" folder is made here; the third would land in home itself.
    struct {
        std::string name;
        bool allowed;
    } cases[] = {
        {"out.osgt", true},
        {"sub/../inside.osgt", true},
        {"../outside.osgt", false},
        {(root / "elsewhere.osgt").utf8Str(), false},
        {"/etc/vanesim.osgt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(aerovane::avDumpSceneGraph(viewer.get(), c.name), c.allowed);
    }
    // A refusal must also leave no file behind, which the return value alone does not show.
    EXPECT_FALSE((root / "elsewhere.osgt").exists());
    EXPECT_FALSE((home / "outside.osgt").exists());
    const KSPath written = home / "Export" / "out.osgt";
    ASSERT_TRUE(written.exists());
    std::string output;
    // The converter runs as a separate process and must be found on the search path; its output is
    // printed when the exit status is not 0.
    EXPECT_EQ(keelson::platform::runProgram({"osgconv", written.utf8Str(), (root / "x.osg").utf8Str()}, &output), 0)
        << output;
    // The .osg format is plain text, so the root's name can be searched for directly.
    EXPECT_NE(avtest::readFile(root / "x.osg").find("viewerSceneRoot"), std::string::npos);
    // The out.osgt written above carries no number, so numbering still starts at 0.
    EXPECT_EQ(aerovane::nextDumpName("out"), "out-0.osgt");
}

TEST_F(SceneInfoTest, ADumpKeepsEarthCentredPositionsToTheMillimetre)
{
    // At this size a float moves in steps of up to half a metre, and six significant digits would
    // turn 4805168.993 into 4805170. Only double precision with about ten digits written out
    // passes.
    const osg::Vec3d onTheRunway(-2283938.204, -3495582.052, 4805168.993);
    osg::ref_ptr<osg::MatrixTransform> placed = new osg::MatrixTransform(osg::Matrix::translate(onTheRunway));
    placed->setName("placed");
    placed->addChild(new osg::Geode);
    viewer->getSceneData()->asGroup()->addChild(placed.get());
    ASSERT_TRUE(aerovane::avDumpSceneGraph(viewer.get(), "placed.osgt"));
    osg::ref_ptr<osg::Node> back = osgDB::readRefNodeFile((home / "Export" / "placed.osgt").utf8Str());
    ASSERT_TRUE(back && back->asGroup());
    osg::Group* root = back->asGroup();
    // The fixture's three transforms come first, so the node added here is the last child.
    auto* read = dynamic_cast<osg::MatrixTransform*>(root->getChild(root->getNumChildren() - 1));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getName(), "placed");
    EXPECT_LT((read->getMatrix().getTrans() - onTheRunway).length(), 0.001);
}

TEST_F(SceneInfoTest, ADumpKeepsWhatPagedNodesLoadedAndLeavesTheLiveSceneAlone)
{
    // A tile's object list: a paged node whose child came from a file on demand, twice in the
    // scene (two parents), beside a plain child the writer always keeps.
    osg::ref_ptr<osg::Geode> lights = new osg::Geode;
    lights->setName("surface-lights");
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    paged->setName("objects");
    // Setting a centre also switches the node to the USER_DEFINED_CENTER mode, which is checked
    // after reading back.
    paged->setCenter(osg::Vec3(1, 2, 3));
    paged->setRadius(500);
    // This call fills slot 0 entirely: the child, its range from 0 to 20000 and its file name.
    paged->addChild(lights.get(), 0, 20000, "objects.osgt");
    // Slot 1 gets a file name and a range but no child, like a level not loaded yet. The node thus
    // has two ranges and one child.
    paged->setFileName(1, "far.osgt");
    paged->setRange(1, 20000, 40000);
    osg::ref_ptr<osg::Group> tile = new osg::Group;
    tile->setName("tile");
    tile->addChild(paged.get());
    tile->addChild(new osg::Geode);
    osg::Group* root = viewer->getSceneData()->asGroup();
    root->addChild(tile.get());
    osg::ref_ptr<osg::Group> again = new osg::Group;
    again->addChild(tile.get());
    root->addChild(again.get());
    // Now 5: the fixture's three, then the tile at index 3 and the second parent at index 4.
    const unsigned rootChildren = root->getNumChildren();

    ASSERT_TRUE(aerovane::avDumpSceneGraph(viewer.get(), "paged.osgt"));

    // The live scene is as it was: the same nodes, parents and ranges.
    EXPECT_EQ(viewer->getSceneData(), root);
    EXPECT_EQ(root->getNumChildren(), rootChildren);
    EXPECT_EQ(root->getChild(rootChildren - 2), tile.get());
    EXPECT_EQ(tile->getChild(0), paged.get());
    EXPECT_EQ(paged->getChild(0), lights.get());
    EXPECT_EQ(paged->getFileName(0), "objects.osgt");
    EXPECT_EQ(paged->getNumRanges(), 2u);
    EXPECT_EQ(lights->getNumParents(), 1u);
    EXPECT_EQ(tile->getNumParents(), 2u);

    osg::ref_ptr<osg::Node> back = osgDB::readRefNodeFile((home / "Export" / "paged.osgt").utf8Str());
    ASSERT_TRUE(back && back->asGroup());
    osg::Group* readRoot = back->asGroup();
    ASSERT_EQ(readRoot->getNumChildren(), rootChildren);
    osg::Group* readTile = readRoot->getChild(rootChildren - 2)->asGroup();
    ASSERT_TRUE(readTile);
    EXPECT_EQ(readTile->getName(), "tile");
    ASSERT_EQ(readTile->getNumChildren(), 2u);
    // The second parent shares the same tile in the file too.
    ASSERT_TRUE(readRoot->getChild(rootChildren - 1)->asGroup());
    // Comparing pointers proves one shared object; two equal copies would fail.
    EXPECT_EQ(readRoot->getChild(rootChildren - 1)->asGroup()->getChild(0), readTile);
    auto* lod = dynamic_cast<osg::LOD*>(readTile->getChild(0));
    ASSERT_NE(lod, nullptr);
    // A PagedLOD would pass the cast to LOD as well, so it has to be ruled out separately.
    EXPECT_EQ(dynamic_cast<osg::PagedLOD*>(lod), nullptr);
    EXPECT_EQ(lod->getName(), "objects");
    ASSERT_EQ(lod->getNumChildren(), 1u);
    EXPECT_EQ(lod->getChild(0)->getName(), "surface-lights");
    // The slot that had only a file name is gone, leaving one range for the one child.
    ASSERT_EQ(lod->getNumRanges(), 1u);
    EXPECT_FLOAT_EQ(lod->getMinRange(0), 0);
    EXPECT_FLOAT_EQ(lod->getMaxRange(0), 20000);
    EXPECT_EQ(lod->getCenterMode(), osg::LOD::USER_DEFINED_CENTER);
    EXPECT_EQ(lod->getCenter(), osg::Vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(lod->getRadius(), 500);
}

TEST_F(SceneInfoTest, ADumpWritesNodesOfClassesTheWriterDoesNotKnowAsTheirPresentState)
{
    // The writer writes a node of an unknown class as an empty block: before, the aircraft's
    // animated parts and its lights switched by conditions were missing from every dump.
    const auto named = [](osg::Node* node, const std::string& name) {
        node->setName(name);
        return node;
    };
    osg::ref_ptr<TurningTransform> turning = new TurningTransform;
    turning->angle = osg::PI_2;
    turning->setName("propeller");
    turning->setNodeMask(0x5);
    turning->addChild(named(new osg::Geode, "blade"));
    osg::ref_ptr<EvenChildren> lights = new EvenChildren;
    lights->setName("lights");
    for (const char* name : {"on-0", "off-1", "on-2"})
        lights->addChild(named(new osg::Geode, name));
    osg::ref_ptr<EvenChildren> single = new EvenChildren;
    single->setName("all-shown");
    single->addChild(named(new osg::Geode, "only"));
    // A stand-in keeps the kept children below it: the turning part holds a condition.
    turning->addChild(lights.get());
    osg::Group* root = viewer->getSceneData()->asGroup();
    root->addChild(turning.get());
    root->addChild(single.get());

    ASSERT_TRUE(aerovane::avDumpSceneGraph(viewer.get(), "classes.osgt"));

    // The live scene is untouched.
    EXPECT_EQ(root->getChild(root->getNumChildren() - 2), turning.get());
    EXPECT_EQ(turning->getChild(1), lights.get());
    EXPECT_EQ(lights->getNumParents(), 1u);

    osg::ref_ptr<osg::Node> back = osgDB::readRefNodeFile((home / "Export" / "classes.osgt").utf8Str());
    ASSERT_TRUE(back && back->asGroup());
    osg::Group* readRoot = back->asGroup();
    ASSERT_EQ(readRoot->getNumChildren(), root->getNumChildren());
    auto* transform = dynamic_cast<osg::MatrixTransform*>(readRoot->getChild(readRoot->getNumChildren() - 2));
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->getName(), "propeller");
    EXPECT_EQ(transform->getNodeMask(), 0x5u);
    // Pushes a point through the written matrix to check rotation, lift and their order together;
    // swapping the two would not matter for a lift along the turning axis, but losing either
    // would.
    const osg::Vec3d tip = osg::Vec3d(1, 0, 0) * transform->getMatrix();
    EXPECT_NEAR(tip.x(), 0, 1e-9);
    EXPECT_NEAR(tip.y(), 1, 1e-9);
    EXPECT_NEAR(tip.z(), 5, 1e-9);
    ASSERT_EQ(transform->getNumChildren(), 2u);
    EXPECT_EQ(transform->getChild(0)->getName(), "blade");
    auto* shown = dynamic_cast<osg::Switch*>(transform->getChild(1));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->getName(), "lights");
    // The child that is not shown stays in the file, switched off, so the dump still tells that it
    // exists.
    ASSERT_EQ(shown->getNumChildren(), 3u);
    const bool expected[] = {true, false, true};
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown->getValue(i), expected[i]);
    }
    EXPECT_EQ(shown->getChild(2)->getName(), "on-2");
    // A group whose traversal visits every child is written as a plain group.
    osg::Group* plain = readRoot->getChild(readRoot->getNumChildren() - 1)->asGroup();
    ASSERT_NE(plain, nullptr);
    // A Switch would also pass asGroup, so the exact class is compared, as text and not as
    // pointers.
    EXPECT_EQ(plain->className(), std::string("Group"));
    EXPECT_EQ(plain->getName(), "all-shown");
    ASSERT_EQ(plain->getNumChildren(), 1u);
    EXPECT_EQ(plain->getChild(0)->getName(), "only");
}

TEST_F(SceneInfoTest, VisibleSceneCountsComeByDescendingCount)
{
    std::ostringstream out;
    EXPECT_TRUE(aerovane::printVisibleSceneInfo(viewer.get(), out));
    const std::string text = out.str();
    // Searching backwards from position 0 can match only at the start, so this is a test of the
    // prefix.
    ASSERT_EQ(text.rfind("class info:\n", 0), 0u) << text;
    // Later searches begin here, so a line of the class section cannot satisfy them.
    const size_t nodes = text.find("\nnode info:\n");
    ASSERT_NE(nodes, std::string::npos) << text;
    // Node names: "pair" twice before "single" once and the root once.
    const size_t pair = text.find("pair 2\n", nodes), single = text.find("single 1\n", nodes);
    EXPECT_NE(pair, std::string::npos) << text;
    EXPECT_LT(pair, single) << text;
    EXPECT_NE(text.find("viewerSceneRoot 1\n", nodes), std::string::npos) << text;

    // Looking away, everything is culled: the two headers alone.
    viewer->getCamera()->setViewMatrix(osg::Matrix::rotate(osg::PI, osg::Vec3(0, 1, 0)));
    std::ostringstream culled;
    aerovane::printVisibleSceneInfo(viewer.get(), culled);
    EXPECT_EQ(culled.str(), "class info:\n\nnode info:\n\n");
}

TEST(NotifyLogger, FinalReferenceCountEndsTheProgram)
{
    NotifyLogger logger;
    EXPECT_THROW(logger.notify(osg::WARN, "Warning: deleting still referenced object, the final reference count was 1"),
                 ks_exception);
    // Capturing starts after the throwing call, so that message is not among those compared.
    avtest::LogCapture capture(KS_WARN);
    logger.notify(osg::WARN, "a library warning\n");
    // FATAL is expected as an alert, and of the text only the part before the line break.
    logger.notify(osg::FATAL, "first line\nsecond line");
    const auto messages = capture.take();
    std::vector<std::string> osg;
    for (const auto& m : messages)
        if (m.debugClass == KS_OSG)
            osg.push_back(m.text + (m.priority == KS_WARN ? " [warn]" : m.priority == KS_ALERT ? " [alert]" : ""));
    // The whole list is compared, so order, count, priority and the removed line end all matter.
    EXPECT_EQ(osg, (std::vector<std::string>{"a library warning [warn]", "first line [alert]"}));
}

} // namespace
