// The paged earth: box names, the subdivision ladder, the paged nodes the reader builds, the
// sea-level shell and the horizon cull.

#include "keelson/bucket/bucket.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/landdb/reader_writer_spt.hpp"
#include "keelson/misc/tests/test_temp_path.hpp"

#include <gtest/gtest.h>

#include <osg/CullFace>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osgDB/Options>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <filesystem>
#include <functional>

namespace {

using keelson::ReaderWriterSPT;
using keelson::SptOptions;
using keelson::TileBox;

osgDB::ReaderWriter::ReadResult readSpt(const std::string& name, const osgDB::Options* options = nullptr)
{
    // Calls the reader directly instead of going through osgDB's registry, so neither the object
    // cache nor the registry's optimiser touches the node. The reader is a temporary, but the
    // result holds its own reference to the node and outlives it.
    return ReaderWriterSPT().readNode(name, options);
}

// Box fields count eighths of a degree from 180 west and 90 south. For e000n42-12x12 that gives (0
// + 180) * 8 = 1440, (42 + 90) * 8 = 1056 and 12 * 8 = 96. The cases run both ways, so text() and
// parse() have to change together.
TEST(TileBoxText, NamesReadBackToTheSameBox)
{
    // A name gives the south-west corner, then width and height in degrees. Whole degrees are
    // padded to three digits of longitude and two of latitude, and a fraction appears only where
    // there is one. For w001s01 the offsets are (180 - 1) * 8 = 1432 and (90 - 1) * 8 = 712.
    struct Case {
        TileBox box;
        const char* text;
    } cases[] = {
        {{1440, 1056, 96, 96}, "e000n42-12x12"},
        {{460, 1020, 4, 4}, "w122.5n37.5-0.5x0.5"},
        {{463, 1017, 1, 1}, "w122.125n37.125-0.125x0.125"},
        {{0, 0, 2880, 1440}, "w180s90-360x180"},
        {{1476, 1092, 4, 4}, "e004.5n46.5-0.5x0.5"},
        {{1442, 722, 2, 2}, "e000.25n00.25-0.25x0.25"},
        {{1432, 712, 8, 8}, "w001s01-1x1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.box.text(), c.text);
        const std::optional<TileBox> read = TileBox::parse(c.text);
        // Must be an ASSERT: the next line dereferences the optional, which would be undefined if
        // the name had not parsed.
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(*read, c.box) << c.text;
    }
}

TEST(TileBoxText, BadNamesDoNotRead)
{
    // A bad hemisphere letter, letters for digits, a missing height or width and a wrong separator
    // all fail the whole name. An exponent fails too: "1e9" is a number to a general float reader,
    // but not in a box name.
    for (const char* text : {"", "e000n42-12", "e000n42", "x000n42-12x12", "e000q42-12x12", "eabcn42-12x12",
                             "e000n42-12y12", "e000n42-x12", "e1e9n0-1x1"})
        EXPECT_FALSE(TileBox::parse(text)) << text;
}

TEST(TileBoxText, ReadingClampsToTheEarth)
{
    // Characters after the height are not looked at; a height past the pole is cut there; a
    // longitude past 180 wraps; white space before each part is skipped.
    EXPECT_EQ(*TileBox::parse("e000n42-12x12junk"), (TileBox{1440, 1056, 96, 96}));
    // 80 north is offset 170 * 8 = 1360 and 40 degrees would be 320 units, but only 1440 - 1360 =
    // 80 are left below the pole.
    EXPECT_EQ(*TileBox::parse("e000n80-12x40"), (TileBox{1440, 1360, 96, 80}));
    // 190 east is 170 west, so the offset is (180 - 170) * 8 = 80.
    EXPECT_EQ(*TileBox::parse("e190n0-1x1"), (TileBox{80, 720, 8, 8}));
    EXPECT_EQ(*TileBox::parse(" e 0 n 0 - 1 x 1"), (TileBox{1440, 720, 8, 8}));
    // A corner south of the pole is raised to offset 0, and the height keeps its full 8 units
    // instead of losing the part that lay outside.
    EXPECT_EQ(*TileBox::parse("e0s95-1x1"), (TileBox{1440, 0, 8, 8}));
    // A negative width parses to an empty box and not to a failed read, so testing the optional
    // alone does not tell a caller that there is something to build.
    EXPECT_EQ(TileBox::parse("e0n0--1x1")->width, 0u);
}

TEST(TileBoxLevels, CellsAndLevels)
{
    // Levels run from the whole earth at 0 down to a single eighth of a degree at 9. Width and
    // height do not shrink in step: cells are already 96 units high at level 2, yet a box of 96 by
    // 96 starts at level 3.
    EXPECT_EQ(TileBox::cellWidth(0), 2880u);
    EXPECT_EQ(TileBox::cellHeight(0), 1440u);
    EXPECT_EQ(TileBox::cellWidth(3), 96u);
    EXPECT_EQ(TileBox::cellHeight(2), 96u);
    EXPECT_EQ(TileBox::cellWidth(9), 1u);
    const TileBox twelve{1440, 1056, 96, 96};
    EXPECT_EQ(twelve.lonLevel(), 3u);
    EXPECT_EQ(twelve.latLevel(), 3u);
    EXPECT_EQ(twelve.startLevel(), 3u);
    EXPECT_EQ(TileBox::earth().startLevel(), 0u);
    // The parent comes from rounding both offsets down to the cell grid of the level. At level 5
    // the cells are 16 units, so 1476 becomes 1472 and 1092 becomes 1088; at level 3 they are 96
    // units, giving 1440 and 1056.
    EXPECT_EQ((TileBox{1476, 1092, 4, 4}.parentAt(5)), (TileBox{1472, 1088, 16, 16}));
    EXPECT_EQ((TileBox{1476, 1092, 4, 4}.parentAt(3)), (TileBox{1440, 1056, 96, 96}));
}

TEST(TileBoxLevels, LodPathNamesTheParentsAtThePageLevels)
{
    const SptOptions defaults(nullptr);
    // With the default page levels 3, 5 and 7 the folders are the 12-degree and 2-degree parents,
    // coarse to fine, and the box itself comes last. A box that is already at the first page level
    // has no parent folder, so its path holds its own name once.
    EXPECT_EQ(defaults.lodPathOf(*TileBox::parse("e004.5n46.5-0.5x0.5")),
              "LOD/e000n42-12x12/e004n46-2x2/e004.5n46.5-0.5x0.5");
    EXPECT_EQ(defaults.lodPathOf(*TileBox::parse("e000n42-12x12")), "LOD/e000n42-12x12");

    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // With level 5 as the only page level the 12-degree folder drops out, while the box's own name
    // still ends the path although level 7 is no longer listed.
    options->setPluginStringData("Keelson::SPT_PAGE_LEVELS", "5");
    EXPECT_EQ(SptOptions(options.get()).pageLevels(), (std::vector<unsigned>{5}));
    EXPECT_EQ(SptOptions(options.get()).lodPathOf(*TileBox::parse("e004.5n46.5-0.5x0.5")),
              "LOD/e004n46-2x2/e004.5n46.5-0.5x0.5");
    // A list without a usable level keeps the defaults rather than paging nothing.
    options->setPluginStringData("Keelson::SPT_PAGE_LEVELS", "none");
    EXPECT_EQ(SptOptions(options.get()).pageLevels(), (std::vector<unsigned>{3, 5, 7}));
}

TEST(TileBoxLevels, SplitAtTheAntimeridian)
{
    // An empty box gives no boxes at all, so a caller looping over the result builds nothing for
    // it.
    EXPECT_TRUE((TileBox{0, 0, 0, 8}.splitAtAntimeridian().empty()));
    // 2800 + 160 = 2960 runs 80 units past the full circle of 2880, so 80 units stay east of the
    // line and the other 80 start again at offset 0. The eastern part comes first.
    EXPECT_EQ((TileBox{2800, 1040, 160, 80}.splitAtAntimeridian()),
              (std::vector<TileBox>{{2800, 1040, 80, 80}, {0, 1040, 80, 80}}));
    // A box that starts beyond the full circle is moved back by 2880 and stays whole.
    EXPECT_EQ((TileBox{2880 + 8, 0, 8, 8}.splitAtAntimeridian()), (std::vector<TileBox>{{8, 0, 8, 8}}));
}

/// The bucket-size boxes a box ends in, walking the subdivision down.
std::vector<TileBox> leaves(const TileBox& box)
{
    // Ends the recursion. Boxes are collected in the order subdivide() gives them, and the row
    // checks in the next test rely on that order.
    if (box.isBucketSize())
        return {box};
    std::vector<TileBox> out;
    for (const TileBox& sub : box.subdivide()) {
        const std::vector<TileBox> more = leaves(sub);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

TEST(TileBoxLevels, HalfDegreeBoxesEndInTheirBuckets)
{
    // At 65 degrees north buckets are half a degree wide: whole rows, one bucket each.
    const TileBox north = *TileBox::parse("e010n65-0.5x0.5");
    // The box is 4 x 4 units and a bucket here is 4 wide, so only the height is divided: first
    // into two boxes of 4 x 2, then each of those into two rows of 4 x 1.
    const std::vector<TileBox> rows = north.subdivide();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (TileBox{north.lonOffset, north.latOffset, 4, 2}));
    const std::vector<TileBox> northTiles = leaves(north);
    ASSERT_EQ(northTiles.size(), 4u);
    for (size_t i = 0; i < northTiles.size(); ++i) {
        EXPECT_EQ(northTiles[i].width, 4u);
        EXPECT_EQ(northTiles[i].latOffset, north.latOffset + i);
        // The rows are an eighth of a degree apart, hence i / 8.0. The extra 0.01 degrees puts the
        // point inside the tile, since a point right on an edge could round into the neighbouring
        // bucket.
        EXPECT_EQ(northTiles[i].bucket(), KSBucket(10.0 + 0.01, 65.0 + i / 8.0 + 0.01));
    }
    // At the equator the same box ends in 16 single tiles.
    const std::vector<TileBox> equator = leaves(*TileBox::parse("e010n00-0.5x0.5"));
    ASSERT_EQ(equator.size(), 16u);
    for (const TileBox& tile : equator)
        EXPECT_EQ(tile.width, 1u);
}

/// Every paged node under a node, in traversal order.
std::vector<const osg::PagedLOD*> pagedNodes(const osg::Node& node)
{
    std::vector<const osg::PagedLOD*> out;
    // Held in a std::function because the lambda has to call itself by name.
    std::function<void(const osg::Node&)> walk = [&](const osg::Node& n) {
        if (const auto* paged = dynamic_cast<const osg::PagedLOD*>(&n)) {
            out.push_back(paged);
            // Does not look below a paged node, so the result holds the outermost ones only. A
            // loaded child, such as a sea-level shell, adds nothing to the counts in the tests
            // below.
            return;
        }
        if (const osg::Group* group = n.asGroup())
            for (unsigned i = 0; i < group->getNumChildren(); ++i)
                walk(*group->getChild(i));
    };
    walk(node);
    return out;
}

TEST(SptReader, TheEarthIsSixByTwentyFiveByThreePagedBoxes)
{
    // The folder does not exist and does not need to: the page is built from the file name alone.
    osgDB::ReaderWriter::ReadResult result = readSpt("/any/folder/earth.spt");
    ASSERT_TRUE(result.validNode());
    const osg::Group* root = result.getNode()->asGroup();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->getNumChildren(), 6u);
    for (unsigned i = 0; i < 6; ++i) {
        const osg::Group* band = root->getChild(i)->asGroup();
        ASSERT_EQ(band->getNumChildren(), 25u);
        for (unsigned j = 0; j < 25; ++j) {
            const osg::Group* strip = band->getChild(j)->asGroup();
            ASSERT_NE(strip, nullptr);
            // 6 * 25 * 3 = 450 boxes, which is the earth in 30 columns and 15 rows of 12 degrees.
            ASSERT_EQ(strip->getNumChildren(), 3u);
            for (unsigned k = 0; k < 3; ++k) {
                const auto* paged = dynamic_cast<const osg::PagedLOD*>(strip->getChild(k));
                ASSERT_NE(paged, nullptr);
                // Nothing in any scenery folder: the near child's name is all there is.
                EXPECT_EQ(paged->getNumChildren(), 0u);
                ASSERT_EQ(paged->getNumFileNames(), 1u);
                // Compares only the length, because the names differ from box to box. With
                // whole-degree corners and two-digit sizes they all come out equally long.
                EXPECT_EQ(paged->getFileName(0).size(), std::string("e000n42-12x12.spt").size());
                // With no child loaded there is no geometry to take a bound from, so the centre
                // and radius have to be set on the node for the range test to work before the
                // first page arrives.
                EXPECT_EQ(paged->getCenterMode(), osg::LOD::USER_DEFINED_CENTER);
                // The range follows the box size through the default multiplier of 2, so a smaller
                // box is paged in from a shorter distance.
                EXPECT_FLOAT_EQ(paged->getMaxRange(0), 2.0f * paged->getRadius());
                EXPECT_EQ(static_cast<const osgDB::Options*>(paged->getDatabaseOptions())->getPluginStringData("Keelson::PARTICLESYSTEM"), "OFF");
                EXPECT_NE(dynamic_cast<const ReaderWriterSPT::CullCallback*>(paged->getCullCallback()), nullptr);
            }
        }
    }
    // The first box is the south-west corner of the earth, offsets 0 and 0.
    EXPECT_EQ(pagedNodes(*root).front()->getFileName(0), "w180s90-12x12.spt");
}

TEST(SptReader, ATwelveDegreeBoxIsNineGroupsOfFourPagedBoxes)
{
    osgDB::ReaderWriter::ReadResult result = readSpt("e000n42-12x12.spt");
    ASSERT_TRUE(result.validNode());
    const osg::Group* root = result.getNode()->asGroup();
    // 12 degrees divide into 3 x 3 cells of 4 degrees, and each of those into 2 x 2 paged boxes of
    // 2 degrees.
    ASSERT_EQ(root->getNumChildren(), 9u);
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(root->getChild(i)->asGroup()->getNumChildren(), 4u);
    const osg::Group* first = root->getChild(0)->asGroup();
    // Boxes go west to east first and then northwards; a change of that order shows up here.
    const char* names[] = {"e000n42-2x2.spt", "e002n42-2x2.spt", "e000n44-2x2.spt", "e002n44-2x2.spt"};
    for (unsigned k = 0; k < 4; ++k)
        EXPECT_EQ(static_cast<const osg::PagedLOD*>(first->getChild(k))->getFileName(0), names[k]);
}

// Read by name as the pager reads them, pages go through the scene graph's read path: each
// read builds the page afresh, the cache keeps none (a dropped page leaves memory) and no
// optimiser folds the boxes.
TEST(SptReader, PagesReadByNameAreNeitherCachedNorOptimised)
{
    const std::string name = "e000n42-12x12.spt";
    // Starts from an empty cache, so a page left by an earlier test cannot be what the first read
    // returns.
    osgDB::Registry::instance()->clearObjectCache();
    osg::ref_ptr<osg::Node> first = osgDB::readRefNodeFile(name);
    osg::ref_ptr<osg::Node> second = osgDB::readRefNodeFile(name);
    ASSERT_TRUE(first.valid() && second.valid());
    // Both nodes are still held here. If the first had been released, the second could have been
    // allocated at the same address and the comparison would say nothing.
    EXPECT_NE(first.get(), second.get());
    EXPECT_FALSE(osgDB::Registry::instance()->getRefFromObjectCache(name).valid());
    ASSERT_NE(first->asGroup(), nullptr);
    ASSERT_EQ(first->asGroup()->getNumChildren(), 9u);
    // Goes through pagedNodes() instead of casting the children, so it counts the boxes however
    // deep they sit in each group.
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(pagedNodes(*first->asGroup()->getChild(i)).size(), 4u) << i;
}

TEST(SptReader, ABoxAcrossTheAntimeridianIsTwoTopBoxes)
{
    // 170 east plus 20 degrees ends at 190, so the box splits into 170 to 180 east and 180 to 170
    // west, each under its own child of the root.
    osgDB::ReaderWriter::ReadResult result = readSpt("e170n40-20x10.spt");
    ASSERT_TRUE(result.validNode());
    const osg::Group* root = result.getNode()->asGroup();
    ASSERT_EQ(root->getNumChildren(), 2u);
    const std::vector<const osg::PagedLOD*> east = pagedNodes(*root->getChild(0));
    const std::vector<const osg::PagedLOD*> west = pagedNodes(*root->getChild(1));
    ASSERT_FALSE(east.empty());
    ASSERT_FALSE(west.empty());
    EXPECT_EQ(east.front()->getFileName(0), "e170n40-2x2.spt");
    EXPECT_EQ(west.front()->getFileName(0), "w180n40-2x2.spt");
}

// The names fail at different stages. One has no box syntax, one lacks the height and one has
// width 0. One starts at the pole, offset 1440, where the height is cut to 0. The last is a good
// box for which there is nothing to load.
TEST(SptReader, NamesThatBuildNothingAreNotFound)
{
    // A box with no scenery at all builds no node: that is a failure, never "loaded" with an
    // empty result.
    for (const char* name : {"nonsense.spt", "e000n42-12.spt", "e000n42-0x12.spt", "e000n90-1x1.spt",
                             "e004.5n46.5-0.5x0.5.spt"}) {
        osgDB::ReaderWriter::ReadResult result = readSpt(name);
        EXPECT_EQ(result.status(), osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND) << name;
        EXPECT_FALSE(result.validNode()) << name;
    }
    // Another extension is "not handled", which lets the registry go on to other readers, while
    // "not found" says that the name belongs to this reader but gives nothing.
    EXPECT_EQ(readSpt("earth.stg").status(), osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
}

TEST(SptReader, RangeMultiplierOption)
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    struct Case {
        const char* text;
        float multiplier;
    } cases[] = {{"", 2.0f}, {"3.5", 3.5f}, {"zero", 2.0f}, {"-1", 2.0f}};
    // Text that is no number and a negative number both fall back to the default of 2, so a bad
    // setting cannot turn the paging range to zero or below.
    for (const Case& c : cases) {
        options->setPluginStringData("Keelson::SPT_RANGE_MULTIPLIER", c.text);
        // A new SptOptions is built for each case, after the string has been set, so that it reads
        // the current text.
        EXPECT_FLOAT_EQ(SptOptions(options.get()).rangeMultiplier(), c.multiplier) << c.text;
    }
    EXPECT_FLOAT_EQ(SptOptions(nullptr).rangeMultiplier(), 2.0f);
}

TEST(SptReader, ReadObjectAnswersOnlyTheShellState)
{
    ReaderWriterSPT reader;
    // The extension is judged before the name: a state.png is not handled at all, while another
    // .spt name is handled and not found.
    EXPECT_EQ(reader.readObject("state.png", nullptr).status(), osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    EXPECT_EQ(reader.readObject("other.spt", nullptr).status(), osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND);
    // A root without a world image. (Without options the image is looked for on the registry's
    // data path, which holds the project's data once a test has set up the model library.)
    const std::filesystem::path root = keelson::testing::testTempPath("vanesim-spt-no-world-image-");
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setPluginStringData("Keelson::AV_ROOT", root.string());
    osgDB::ReaderWriter::ReadResult result = reader.readObject("state.spt", options.get());
    // The folder can go before the checks because the state set has already been built. The result
    // keeps it alive for the plain pointer taken next.
    std::filesystem::remove_all(root);
    auto* state = dynamic_cast<osg::StateSet*>(result.getObject());
    ASSERT_NE(state, nullptr);
    // No world image: cull face only.
    EXPECT_NE(state->getAttribute(osg::StateAttribute::CULLFACE), nullptr);
    EXPECT_EQ(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE), nullptr);
}

// Sets up a data folder with a tiny world image and options that switch the shell on and point at
// that folder. Tests that want the shell pass _options; those that want it off pass their own.
class SeaLevelShell : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _dir = keelson::testing::testTempPath("vanesim-spt-");
        std::filesystem::remove_all(_dir);
        std::filesystem::create_directories(_dir / "Textures" / "Globe");
        osg::ref_ptr<osg::Image> image = new osg::Image;
        // The image is 8 x 4 pixels whatever its file name says. The width of 8 is how a later
        // test recognises that this image was loaded.
        image->allocateImage(8, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
        std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 40);
        // A failed ASSERT in SetUp skips the test body, so the tests do not run against a folder
        // without an image.
        ASSERT_TRUE(osgDB::writeImageFile(
            *image, (_dir / "Textures" / "Globe" / "world.topo.bathy.200407.3x4096x2048.png").string()));
        _options = new osgDB::Options;
        _options->setPluginStringData("Keelson::AV_EARTH", "ON");
        _options->setPluginStringData("Keelson::AV_ROOT", _dir.string());
        // An image or state set cached by an earlier test could belong to another data folder and
        // would be handed out in place of this one.
        osgDB::Registry::instance()->clearObjectCache();
    }
    void TearDown() override
    {
        osgDB::Registry::instance()->clearObjectCache();
        std::filesystem::remove_all(_dir);
    }

    static const osg::Geometry& geometryOf(const osg::Node& shell)
    {
        // A shell is a transform over one geode with one geometry. The reference cast throws
        // std::bad_cast for another kind of node, and the returned reference is good only while
        // the caller holds the shell.
        const auto& transform = dynamic_cast<const osg::MatrixTransform&>(shell);
        return *transform.getChild(0)->asGeode()->getDrawable(0)->asGeometry();
    }

    std::filesystem::path _dir;
    osg::ref_ptr<osgDB::Options> _options;
};

TEST_F(SeaLevelShell, OnlyWhenTheEarthIsOn)
{
    // The shell is off by default, both without options and with options that do not mention it.
    // The answer is then a null node, which callers have to expect.
    EXPECT_EQ(keelson::makeSeaLevelShell(*TileBox::parse("e000n42-12x12"), SptOptions(nullptr)), nullptr);
    osg::ref_ptr<osgDB::Options> off = new osgDB::Options;
    EXPECT_EQ(keelson::makeSeaLevelShell(*TileBox::parse("e000n42-12x12"), SptOptions(off.get())), nullptr);
}

TEST_F(SeaLevelShell, PagedBoxesShowTheShellTexturedWithTheWorldImage)
{
    osgDB::ReaderWriter::ReadResult result = readSpt("earth.spt", _options.get());
    ASSERT_TRUE(result.validNode());
    const std::vector<const osg::PagedLOD*> paged = pagedNodes(*result.getNode());
    ASSERT_EQ(paged.size(), 450u);
    const osg::StateSet* shared = nullptr;
    for (const osg::PagedLOD* box : paged) {
        // The shell is child 0 and already loaded; the finer page is index 1 and exists only as a
        // name.
        ASSERT_EQ(box->getNumChildren(), 1u);
        // The shell starts at exactly the distance where the finer page ends, so the two ranges
        // leave no gap and do not overlap.
        EXPECT_FLOAT_EQ(box->getMinRange(0), box->getMaxRange(1));
        EXPECT_EQ(box->getFileName(1).substr(box->getFileName(1).size() - 4), ".spt");
        // The state set sits on the geode below the shell's transform.
        const osg::Node* geode = box->getChild(0)->asGroup()->getChild(0);
        if (!shared)
            shared = geode->getStateSet();
        EXPECT_EQ(geode->getStateSet(), shared) << "every shell shares one state set";
    }
    ASSERT_NE(shared, nullptr);
    const auto* texture =
        dynamic_cast<const osg::Texture2D*>(shared->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getImage()->s(), 8);
    // The image goes round the earth in longitude, so it repeats in S. In latitude it ends at the
    // poles, so T is clamped.
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_T), osg::Texture::CLAMP);
}

TEST_F(SeaLevelShell, VerticesLieOnTheEllipsoidWithWorldTextureCoordinates)
{
    const TileBox box = *TileBox::parse("e000n42-12x12");
    osg::ref_ptr<osg::Node> shell = keelson::makeSeaLevelShell(box, SptOptions(_options.get()));
    ASSERT_NE(shell, nullptr);
    const auto& transform = dynamic_cast<const osg::MatrixTransform&>(*shell);
    // Vertices are stored relative to the centre of the box, and the transform carries the large
    // offset. Single-precision coordinates measured from the earth's centre would be too coarse.
    const osg::Vec3d centre = transform.getMatrix().getTrans();
    EXPECT_NEAR((centre - box.boundingSphere().center()).length(), 0.0, 1e-3);
    const osg::Geometry& geometry = geometryOf(*shell);
    const auto* vertices = static_cast<const osg::Vec3Array*>(geometry.getVertexArray());
    const auto* texCoords = static_cast<const osg::Vec2Array*>(geometry.getTexCoordArray(0));
    // 12 degrees in steps of the level-5 cell (2 degrees): 6 x 6 cells of two triangles.
    ASSERT_EQ(vertices->size(), 6u * 6u * 6u);
    ASSERT_EQ(texCoords->size(), vertices->size());
    for (size_t i = 0; i < vertices->size(); ++i) {
        const osg::Vec2 tc = (*texCoords)[i];
        // Texture coordinates span the whole earth, so they turn back into longitude and latitude:
        // 0.5 is longitude 0, and 0 in T is the south pole.
        const double lon = tc.x() * 360.0 - 180.0, lat = tc.y() * 180.0 - 90.0;
        const KSVec3<double> expected = KSGeodesy::geodToCart(KSGeod::fromDegM(lon, lat, 0));
        const osg::Vec3d p = osg::Vec3d((*vertices)[i]) + centre;
        // The 2 m tolerance is for the single-precision texture coordinates. Near 0.5 they round
        // by up to 3e-8, and 3e-8 * 360 degrees is about 1.2 m on the ground at the equator.
        EXPECT_NEAR((p - osg::Vec3d(expected.x(), expected.y(), expected.z())).length(), 0.0, 2.0);
    }
    // The first vertex is the south-west corner of the box, its unit offsets divided by the 2880
    // and 1440 units of the whole earth.
    EXPECT_FLOAT_EQ((*texCoords)[0].x(), 1440.0f / 2880.0f);
    EXPECT_FLOAT_EQ((*texCoords)[0].y(), 1056.0f / 1440.0f);
}

TEST_F(SeaLevelShell, PoleCellsLeaveOutTheCollapsedTriangle)
{
    struct Case {
        const char* box;
        size_t vertices;
    } cases[] = {
        // One 0.5 x 0.5 cell a box: both triangles away from the poles, one at either pole.
        {"e000n10-0.5x0.5", 6 * 16}, // 0.125-degree steps: 4 x 4 cells
        {"e000s90-0.125x0.125", 3},
        {"e000n89.875-0.125x0.125", 3},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Node> shell = keelson::makeSeaLevelShell(*TileBox::parse(c.box), SptOptions(_options.get()));
        ASSERT_NE(shell, nullptr) << c.box;
        // Vertices are not shared between triangles, so a full cell counts 6. At a pole two
        // corners of the cell fall on one point, one triangle has no area, and 3 vertices remain.
        EXPECT_EQ(geometryOf(*shell).getVertexArray()->getNumElements(), c.vertices) << c.box;
    }
    // The south-pole cell keeps C, D, B: its first vertex is the north-east corner.
    osg::ref_ptr<osg::Node> south = keelson::makeSeaLevelShell(*TileBox::parse("e000s90-0.125x0.125"),
                                                               SptOptions(_options.get()));
    const auto* tc = static_cast<const osg::Vec2Array*>(geometryOf(*south).getTexCoordArray(0));
    // The cell spans offsets 0 to 1 in latitude, so 1 / 1440 is its northern edge, away from the
    // pole.
    EXPECT_FLOAT_EQ((*tc)[0].y(), 1.0f / 1440.0f);
    // The second vertex is back on the western edge at longitude 0, offset 1440.
    EXPECT_FLOAT_EQ((*tc)[1].x(), 1440.0f / 2880.0f);
}

TEST(SptCull, HorizonConstantsAreTheSinglePrecisionSquares)
{
    // The constant is a squared distance in metres; its root is about 6377687, a little under the
    // equatorial radius of 6378137.
    EXPECT_FLOAT_EQ(ReaderWriterSPT::kHorizonRadius2, 4.0674892e13f);
    EXPECT_FLOAT_EQ(ReaderWriterSPT::kReach2, 1.2062818e11f);
}

TEST(SptCull, BoxesBeyondTheHorizonAreNotTraversed)
{
    const osg::BoundingSphere nearSide = TileBox::parse("e000n00-2x2")->boundingSphere();
    const osg::BoundingSphere farSide = TileBox::parse("w180n00-2x2")->boundingSphere();
    // One eye is 2000 km above the equator at longitude 0, straight over the near box. The other
    // is below the surface: 6377000 squared is about 4.0666e13, less than kHorizonRadius2.
    const osg::Vec3f high(6378137.0f + 2.0e6f, 0, 0), underground(6377000.0f, 0, 0);
    EXPECT_TRUE(ReaderWriterSPT::CullCallback::isVisible(high, nearSide));
    EXPECT_FALSE(ReaderWriterSPT::CullCallback::isVisible(high, farSide));
    // An eye inside the horizon sphere sees no box, not even the one right above it.
    EXPECT_FALSE(ReaderWriterSPT::CullCallback::isVisible(underground, nearSide));
}

} // namespace
