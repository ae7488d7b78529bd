// The tile index reader over a scenery folder the test writes: its STG files as text, its
// terrain through the RVX writer.

#include "keelson/io/ks_binobj/binobj.hpp"
#include "keelson/math/random.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/scene/landdb/generated_airport.hpp"
#include "keelson/scene/landdb/reader_writer_stg.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/misc/tests/test_temp_path.hpp"
#include "project_materials.hpp"

#include <gtest/gtest.h>

#include <osg/PagedLOD>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using keelson::ReaderWriterSTG;

/// A flat terrain tile at `elevation` over the tile of longitude 0, latitude 0.
void writeFlatTile(const std::string& path, double elevation)
{
    // Builds a 5 x 5 grid over one tile of 0.125 degrees, centred on 0.0625. The radius of 10 km
    // covers the tile, whose corners lie about 9.8 km from the centre.
    KSBinObject obj;
    obj.gbs_center = KSVec3<double>::fromGeod(KSGeod::fromDegM(0.0625, 0.0625, elevation));
    obj.gbs_radius = 10000;
    const int n = 5;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            const KSGeod g = KSGeod::fromDegM(c * 0.125 / (n - 1), r * 0.125 / (n - 1), elevation);
            // Nodes are stored relative to the centre, so the centre has to be set before this
            // loop runs.
            obj.nodes.push_back(KSVec3<double>::fromGeod(g) - obj.gbs_center);
            obj.normals.push_back(KSVec3<float>(normalize(KSVec3<double>::fromGeod(g))));
            obj.texcoords.emplace_back(float(c), float(r));
        }
    int_list tris;
    for (int r = 0; r + 1 < n; ++r)
        for (int c = 0; c + 1 < n; ++c) {
            // Vertices are numbered row by row, so the first cell has a = 0, b = 1, d = 6 and e =
            // 5. The triangles a b d and a d e run counter-clockwise seen from above, and their
            // shared edge goes from south-west to north-east.
            const int a = r * n + c, b = a + 1, d = a + n + 1, e = a + n;
            tris.insert(tris.end(), {a, b, d, a, d, e});
        }
    tci_list tex;
    // Positions, normals and texture coordinates were appended together, so one index list serves
    // all three.
    tex[0] = tris;
    obj.add_triangle_group("Grass", tris, tris, {}, tex);
    ASSERT_TRUE(obj.write_file(KSPath(path)));
}

class StgReader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _dir = keelson::testing::testTempPath("vanesim-stg-");
        // Clears what an interrupted run may have left, since a stray index file would change what
        // the reader finds.
        fs::remove_all(_dir);
        fs::create_directories(_dir);
    }
    void TearDown() override { fs::remove_all(_dir); }

    void write(const std::string& relative, const std::string& text)
    {
        const fs::path p = _dir / relative;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and can be read straight away.
        std::ofstream(p) << text;
    }

    osg::ref_ptr<keelson::KSReaderWriterOptions> options(std::vector<std::string> folders = {}) const
    {
        osg::ref_ptr<keelson::KSReaderWriterOptions> o = keelson::KSReaderWriterOptions::copyOrCreate();
        if (folders.empty())
            folders.push_back((_dir / "scenery").string());
        // Replaces whatever folder list the copied options came with, so only the test's folders
        // are searched, in the order given.
        o->getDatabasePathList().assign(folders.begin(), folders.end());
        o->setSceneryPathSuffixes({"Objects", "Terrain"});
        o->setPluginStringData("Keelson::LOD_RANGE_DETAILED", "1500");
        o->setPluginStringData("Keelson::LOD_RANGE_ROUGH", "10500");
        return o;
    }

    fs::path _dir;
};

TEST_F(StgReader, TileWithTerrainAndObjects)
{
    const std::string tiles = "scenery/Terrain/e000n00/e000n00/";
    // The file on disk ends in .rvx.gz while the index below names it .rvx, so this also covers
    // finding the compressed file.
    writeFlatTile((_dir / tiles / "2954880.rvx.gz").string(), 100);
    write(tiles + "2954880.stg", "# the tile\nOBJECT_BASE 2954880.rvx\n");
    // Five lines, of which two become models and one a sign. The mast at longitude 1.5 is outside
    // the tile, yet it is kept and only warned about. The misspelt token and the path that climbs
    // out of the scenery folder are dropped with a message.
    write("scenery/Objects/e000n00/e000n00/2954880.stg",
          "OBJECT_STATIC_AGL tower.xml 0.05 0.05 2.5 90 0 0   # on the ground\n"
          "OBJECT_SHARED Models/mast.ac 1.5 0.05 0 0 0 0\n"
          "OBJECT_SHRED typo.ac 0.05 0.05 0\n"
          "OBJECT_STATIC ../../../../../outside.ac 0.05 0.05 0\n"
          "OBJECT_SIGN {@Y}A 0.06 0.06\n");
    // The misplaced object is a developer's warning.
    ksLogStream().setDeveloperMode(true);
    keelson::testing::LogCapture log;
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile("2954880.stg", options().get());
    ASSERT_TRUE(node.valid());
    auto* objects = dynamic_cast<osg::PagedLOD*>(node.get());
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->getName(), "pagedObjectLOD 2954880");
    // Only the terrain is loaded with the tile. The objects are a second, named child for the
    // pager to read later.
    ASSERT_EQ(objects->getNumChildren(), 1u);
    osg::Group* terrain = objects->getChild(0)->asGroup();
    EXPECT_EQ(terrain->getName(), "terrain 2954880");
    ASSERT_EQ(terrain->getNumChildren(), 1u);
    EXPECT_EQ(objects->getMaxRange(0), std::numeric_limits<float>::max());
    // Detailed 1414 + 1500, rough that + 10500: the objects show up to twice the rough range.
    EXPECT_EQ(objects->getFileName(1), ReaderWriterSTG::kObjectsFileName);
    EXPECT_EQ(objects->getMinRange(1), 0.0f);
    // Worked through: 1414 + 1500 = 2914 for detailed, 2914 + 10500 = 13414 for rough, and twice
    // that is 26828.
    EXPECT_EQ(objects->getMaxRange(1), 26828.0f);
    EXPECT_EQ(objects->getRadius(), 14000.0f);

    // The file name of the second child is a fixed one, the same for all tiles. What makes it this
    // tile's objects is the read callback in the node's options, which holds the parsed entries.
    auto* callback = dynamic_cast<ReaderWriterSTG::DelayLoadReadFileCallback*>(
        dynamic_cast<osgDB::Options*>(objects->getDatabaseOptions())->getReadFileCallback());
    ASSERT_NE(callback, nullptr);
    ASSERT_EQ(callback->models.size(), 2u);
    // Above the flat terrain at 100 m.
    EXPECT_NEAR(callback->models[0].elev, 102.5, 0.5);
    EXPECT_EQ(callback->models[0].name, "tower.xml");
    EXPECT_TRUE(callback->models[0].proxy);
    EXPECT_FALSE(callback->models[1].proxy);
    // The first draw of the tile's generator is 0.9883: the first object's range is the
    // rough range itself.
    KSMTState random;
    // Seeded with the tile index, so a tile gets the same ranges each time it is loaded. If the
    // generator changed, this check would fail first and explain a different range below.
    mtInit(&random, 2954880);
    EXPECT_NEAR(mtRandDouble(&random), 0.9883, 1e-4);
    EXPECT_DOUBLE_EQ(callback->models[0].range, 13414.0);
    ASSERT_EQ(callback->signs.size(), 1u);
    // The sign line ends after the position, so the size keeps its default of -1.
    EXPECT_EQ(callback->signs[0].size, -1);

    bool wrongBucket = false, unknown = false, outside = false;
    for (const auto& m : log.take()) {
        wrongBucket = wrongBucket || m.text.find("in incorrect bucket") != std::string::npos;
        // Lines are counted from 1 within their own index file; the misspelt token stands on the
        // third line of the one under Objects.
        unknown = unknown || m.text.find(":3: Unknown token 'OBJECT_SHRED'") != std::string::npos;
        outside = outside || m.text.find("outside the scenery folder") != std::string::npos;
    }
    EXPECT_TRUE(unknown);
    EXPECT_TRUE(outside);
    // The log stream is shared by the whole process, so the mode is switched back for the tests
    // that follow.
    ksLogStream().setDeveloperMode(false);
    EXPECT_TRUE(wrongBucket);
}

// A static model line of an ".ac" file is drawn by the effect system once the model library
// has started: the model the pager reads for the line is made of effect geodes.
TEST_F(StgReader, AStaticModelLineGetsEffects)
{
    const std::string objects = "scenery/Objects/e000n00/e000n00/";
    write(objects + "2954880.stg", "OBJECT_STATIC hut.ac 0.05 0.05 0 0 0 0\n");
    // A minimal model with one material and one triangle. The counts in the text (kids, numvert,
    // numsurf, refs) have to agree with the lines that follow them.
    write(objects + "hut.ac", "AC3Db\nMATERIAL \"grey\" rgb 0.5 0.5 0.5  amb 0.2 0.2 0.2  emis 0 0 0  spec 0 0 0  "
                             "shi 0  trans 0\nOBJECT world\nkids 1\nOBJECT poly\nname \"wall\"\nnumvert 3\n"
                             "0 0 0\n1 0 0\n0 1 0\nnumsurf 1\nSURF 0x10\nmat 0\nrefs 3\n0 0 0\n1 1 0\n2 0 1\n"
                             "kids 0\n");
    // The program's start: the data folder known (the effects are found there), the model
    // library started.
    keelson::testing::projectMaterials();
    // Static, so that the plain pointer given to init stays good after this test has ended.
    static KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    KSModelLib::init(VANESIM_SOURCE_DATA_DIR, props.get());
    osg::ref_ptr<keelson::KSReaderWriterOptions> o = options();
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile("2954880.stg", o.get());
    auto* tile = dynamic_cast<osg::PagedLOD*>(node.get());
    ASSERT_NE(tile, nullptr);
    auto* callback = dynamic_cast<ReaderWriterSTG::DelayLoadReadFileCallback*>(
        dynamic_cast<osgDB::Options*>(tile->getDatabaseOptions())->getReadFileCallback());
    ASSERT_NE(callback, nullptr);
    ASSERT_EQ(callback->models.size(), 1u);
    const ReaderWriterSTG::ModelEntry& line = callback->models[0];
    ASSERT_TRUE(line.proxy);
    // What the pager reads for the line's proxy node.
    osgDB::Registry::instance()->clearObjectCache();
    // The name is the bare one from the index line. The folder to find it in has to come from the
    // options stored with the entry, which is why the two are used together.
    osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(line.name, line.options.get());
    ASSERT_TRUE(model.valid());
    struct Geodes : osg::NodeVisitor {
        // Visits all children, so that geodes behind a switch or outside a level-of-detail range
        // are counted too.
        Geodes() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geode& geode) override
        {
            ++all;
            if (auto* e = dynamic_cast<keelson::EffectGeode*>(&geode); e && e->getEffect())
                ++withEffect;
        }
        int all = 0, withEffect = 0;
    } geodes;
    model->accept(geodes);
    // Without this the equality below would also hold for a model with no geodes, as 0 == 0.
    EXPECT_GT(geodes.all, 0);
    EXPECT_EQ(geodes.withEffect, geodes.all);
    osgDB::Registry::instance()->clearObjectCache();
}

TEST_F(StgReader, TileWithoutSceneryIsSea)
{
    // No airport named for the tile either (the names are process-wide).
    ASSERT_TRUE(keelson::generatedAirports(2954881).empty());
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile("2954881.stg", options().get());
    ASSERT_TRUE(node.valid());
    // With no objects to page there is no paged node around the tile; the terrain group is
    // returned by itself.
    EXPECT_EQ(dynamic_cast<osg::PagedLOD*>(node.get()), nullptr);
    EXPECT_EQ(node->getName(), "terrain 2954881");
    ASSERT_EQ(node->asGroup()->getNumChildren(), 1u);
    EXPECT_EQ(node->asGroup()->getChild(0)->getName(), "KSOceanTile");
}

TEST_F(StgReader, RequestsOtherThanATileIndexGiveNoNode)
{
    write("elsewhere/2954880.stg", "OBJECT_BASE 2954880.rvx\n");
    keelson::ReaderWriterSTG reader;
    using Status = osgDB::ReaderWriter::ReadResult::ReadStatus;
    // The file exists, but a full path to it is not a request for a tile: existing on disk is not
    // enough to be read.
    EXPECT_EQ(reader.readNode((_dir / "elsewhere/2954880.stg").string(), options().get()).status(),
              Status::FILE_NOT_FOUND);
    // The base name has to be a tile number.
    EXPECT_EQ(reader.readNode("tile.stg", options().get()).status(), Status::FILE_NOT_FOUND);
    EXPECT_EQ(reader.readNode("2954880.stg", nullptr).status(), Status::FILE_NOT_FOUND);
    osg::ref_ptr<keelson::KSReaderWriterOptions> noSuffixes = options();
    // The folder list alone finds nothing; the suffixes say which subfolders hold index files.
    noSuffixes->setSceneryPathSuffixes({});
    EXPECT_EQ(reader.readNode("2954880.stg", noSuffixes.get()).status(), Status::FILE_NOT_FOUND);
    EXPECT_STREQ(reader.className(), "STG Database reader");
}

TEST_F(StgReader, TheFirstFolderWithTerrainEndsTheScan)
{
    // Folder a has only objects, b has a terrain index and c has objects again. The scan collects
    // from a, stops after b and does not reach c.
    const std::string base = "/Objects/e000n00/e000n00/2954880.stg";
    write("a" + base, "OBJECT_SHARED one.ac 0.05 0.05 0 0 0 0\n");
    write("b/Terrain/e000n00/e000n00/2954880.stg", "OBJECT_BASE missing.rvx\n");
    write("c" + base, "OBJECT_SHARED three.ac 0.05 0.05 0 0 0 0\n");
    keelson::testing::LogCapture log;
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(
        "2954880.stg", options({(_dir / "a").string(), (_dir / "b").string(), (_dir / "c").string()}).get());
    auto* objects = dynamic_cast<osg::PagedLOD*>(node.get());
    ASSERT_NE(objects, nullptr);
    auto* callback = dynamic_cast<ReaderWriterSTG::DelayLoadReadFileCallback*>(
        dynamic_cast<osgDB::Options*>(objects->getDatabaseOptions())->getReadFileCallback());
    // three.ac is absent because b ended the scan, even though its terrain file could not be
    // loaded. Having the index is what counts, not loading it.
    ASSERT_EQ(callback->models.size(), 1u);
    EXPECT_EQ(callback->models[0].name, "one.ac");
    // The terrain file named but missing: reported, and no sea in its place.
    EXPECT_EQ(objects->getChild(0)->asGroup()->getNumChildren(), 0u);
    bool failed = false;
    for (const auto& m : log.take())
        failed = failed || m.text.find(": Failed to load OBJECT_BASE '") != std::string::npos;
    EXPECT_TRUE(failed);
}

TEST_F(StgReader, FieldsAreReadAsAStringStreamReadsThem)
{
    // Plain numbers and every kind of odd one: signs, partial numbers, overflow, hex, words,
    // missing fields, a fraction where a whole number belongs.
    const std::vector<std::string> placements = {
        "0.05 0.05 12.5 90 -0 0",
        "5e-2 0.5E-1 1e3 -359.999999999999999 00012 0.000000000000000000000000001",
        "+0.05 0.05 .5 5. -.5 1e",
        "0.05 0.05 1.5.3 2 3 4",
        "0.05 0.05 1e999 7 8 9",
        "0.05 0.05 1e-400 0x10 inf nan",
        "0.05 0.05 12abc 4 5 6",
        "0.05 0.05 - 1 2 3",
        "0.05 0.05 3",
        "0.05",
        "",
        "0.05 0.05\t\v\f\r7  8 9 10",
    };
    // Signs end in a whole number, so 12.5 reads as 12 and leaves ".5" behind, while 99999999999
    // is tried as a value too large for an int.
    const std::vector<std::string> signs = {"0.06 0.06 1 2 3", "0.06 0.06 1 2 12.5", "0.06 0.06 1 2 99999999999",
                                            "0.06 0.06 1 2 -7", "0.06 0.06 1 2 +7", "0.06 0.06 1"};
    std::string text;
    for (const std::string& p : placements)
        text += "OBJECT_SHARED Models/mast.ac " + p + "\n";
    for (const std::string& p : signs)
        text += "OBJECT_SIGN {@Y}A " + p + "\n";
    // One list with all its fields and a trailing comment, and one with nothing but the file name.
    text += "BUILDING_LIST list.txt Brick 0.07 0.07 4 # comment\nBUILDING_LIST list.txt\n";
    write("scenery/Objects/e000n00/e000n00/2954880.stg", text);
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile("2954880.stg", options().get());
    auto* objects = dynamic_cast<osg::PagedLOD*>(node.get());
    ASSERT_NE(objects, nullptr);
    auto* callback = dynamic_cast<ReaderWriterSTG::DelayLoadReadFileCallback*>(
        dynamic_cast<osgDB::Options*>(objects->getDatabaseOptions())->getReadFileCallback());
    ASSERT_NE(callback, nullptr);
    // Compares bits, because == would take -0 and 0 for equal and the first placement has a "-0".
    // NaN is handled apart, since it does not equal itself.
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; };
    // A line with odd or missing numbers still gives an entry, in file order. The loop below
    // indexes both lists with the same i, so the sizes have to match first.
    ASSERT_EQ(callback->models.size(), placements.size());
    for (size_t i = 0; i < placements.size(); ++i) {
        ReaderWriterSTG::ModelEntry expected;
        std::istringstream words(placements[i]);
        // The stream is the reference. For "1.5.3 2 3 4" it reads elevation 1.5, heading .3, pitch
        // 2 and roll 3, and leaves the 4. Once a field fails, the later ones keep the defaults of
        // a fresh entry, so the reader has to stop at the same place.
        words >> expected.lon >> expected.lat >> expected.elev >> expected.heading >> expected.pitch >> expected.roll;
        const ReaderWriterSTG::ModelEntry& got = callback->models[i];
        EXPECT_TRUE(same(got.lon, expected.lon) && same(got.lat, expected.lat) && same(got.elev, expected.elev) &&
                    same(got.heading, expected.heading) && same(got.pitch, expected.pitch) &&
                    same(got.roll, expected.roll))
            << "'" << placements[i] << "': " << got.lon << " " << got.lat << " " << got.elev << " " << got.heading
            << " " << got.pitch << " " << got.roll;
    }
    ASSERT_EQ(callback->signs.size(), signs.size());
    for (size_t i = 0; i < signs.size(); ++i) {
        ReaderWriterSTG::SignEntry expected;
        std::istringstream words(signs[i]);
        // With only "0.06 0.06 1" the heading and size are not reached and keep their defaults,
        // which the reader's entry has to match.
        words >> expected.lon >> expected.lat >> expected.elev >> expected.heading >> expected.size;
        const ReaderWriterSTG::SignEntry& got = callback->signs[i];
        EXPECT_TRUE(same(got.lon, expected.lon) && same(got.elev, expected.elev) && same(got.heading, expected.heading))
            << signs[i];
        EXPECT_EQ(got.size, expected.size) << signs[i];
    }
    ASSERT_EQ(callback->buildingLists.size(), 2u);
    EXPECT_EQ(callback->buildingLists[0].material, "Brick");
    EXPECT_EQ(callback->buildingLists[0].elev, 4.0);
    // Fields that are missing from the line stay empty or zero, and the list is still kept.
    EXPECT_EQ(callback->buildingLists[1].material, "");
    EXPECT_EQ(callback->buildingLists[1].lon, 0.0);
}

} // namespace
