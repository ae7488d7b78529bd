// Random objects and random buildings over a tile's triangles: on the materials that ask for
// them and nowhere else, at about the density their coverages give, clear of each other and
// of the triangle's edges, thinned and turned by the object mask, the same on every read of
// a tile, and bounded when a coverage is absurd.

#include "keelson/misc/resource_manager.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/scene/landdb/building_bin.hpp"
#include "keelson/scene/landdb/terrain_triangle_set.hpp"
#include "keelson/scene/landdb/tests/project_materials.hpp"
#include "keelson/scene/landdb/tile_details_callback.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/material/matmodel.hpp"
#include "keelson/misc/tests/test_temp_path.hpp"

#include <gtest/gtest.h>

#include <osg/ComputeBoundsVisitor>
#include <osg/Geode>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;
using keelson::KSBuildingBin;
using keelson::KSTerrainTriangleSet;
using keelson::KSTileDetailsCallback;
using keelson::RandomModelList;
using BinList = std::vector<std::unique_ptr<KSBuildingBin>>;

constexpr float kSize = 2000; // the legs of each test triangle, metres

// A geode of one right triangle with its corner at (x0, y0) and texture coordinates 0 to 1
// over it, the second corner raised by `rise` metres.
osg::ref_ptr<keelson::EffectGeode> triangle(KSMaterial* material, float x0, float y0 = 0, float rise = 0)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({x0, y0, 0});
    v->push_back({x0 + kSize, y0, rise});
    v->push_back({x0, y0 + kSize, 0});
    osg::ref_ptr<osg::Vec2Array> uv = new osg::Vec2Array;
    uv->push_back({0, 0});
    uv->push_back({1, 0});
    uv->push_back({0, 1});
    g->setVertexArray(v.get());
    g->setTexCoordArray(0, uv.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    geode->addDrawable(g.get());
    geode->setEffect(material->getEffectAt(0));
    return geode;
}

std::vector<KSTerrainTriangleSet> setsOf(osg::Node* node)
{
    std::vector<KSTerrainTriangleSet> sets;
    keelson::GetNodeTriangles collect(sets);
    node->accept(collect);
    return sets;
}

bool inTriangle(const osg::Vec3f& p, float x0, float y0 = 0)
{
    const float x = p.x() - x0, y = p.y() - y0;
    return x >= -1e-2f && y >= -1e-2f && x + y <= kSize + 1e-2f;
}

// Materials of the tests' own beside the project's Urban (buildings), Grass and Forest
// (neither objects nor buildings): an orchard of huts standing 20 m apart, one per hectare,
// and variants of both with an object mask that allows nothing on the east half of a
// triangle (blue 0) and turns what stands on the west half a quarter (red 0.25).
class RandomScatter : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        lib = keelson::testing::projectMaterials();
        KSMatModel::setModelLoader([](const std::string&, KSPropertyNode*) -> osg::ref_ptr<osg::Node> {
            osg::ref_ptr<osg::Geode> hut = new osg::Geode;
            hut->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(0, 0, 2), 4)));
            return hut;
        });
        orchard = material(false, false);
    }
    static void TearDownTestSuite()
    {
        KSMatModel::setModelLoader({});
        orchard = nullptr;
    }
    void TearDown() override
    {
        if (!_dir.empty())
            fs::remove_all(_dir);
    }

    // Writes the half mask into a folder of this test's own that the resource manager
    // searches.
    void writeMask()
    {
        _dir = keelson::testing::testTempPath("vanesim-scatter-");
        fs::create_directories(_dir / "Textures");
        osg::ref_ptr<osg::Image> mask = new osg::Image;
        mask->allocateImage(2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        mask->setColor(osg::Vec4f(0.25f, 1, 1, 1), 0, 0);
        mask->setColor(osg::Vec4f(0.25f, 1, 0, 1), 1, 0);
        ASSERT_TRUE(osgDB::writeImageFile(*mask, (_dir / "Textures/half-mask.png").string()));
        keelson::ResourceManager::instance()->addBasePath(KSPath(_dir.string()));
    }

    static KSSharedPtr<KSMaterial> material(bool masked, bool town)
    {
        KSSharedPtr<KSPropertyNode> p = new KSPropertyNode;
        p->setStringValue("name", town ? "MaskedTown" : "Orchard");
        if (masked)
            p->setStringValue("object-mask", "half-mask.png");
        if (town) {
            p->setDoubleValue("building-coverage", 1500);
        } else {
            KSPropertyNode* object = p->getNode("object-group/object", true);
            object->setStringValue("path", "Models/hut.ac");
            object->setDoubleValue("coverage-m2", 10000);
            object->setDoubleValue("spacing-m", 20);
            object->setStringValue("heading-type", masked ? "mask" : "random");
            p->setDoubleValue("object-group/range-m", 1500);
        }
        osg::ref_ptr<keelson::KSReaderWriterOptions> options = keelson::KSReaderWriterOptions::copyOrCreate();
        return new KSMaterial(options.get(), p.get(), nullptr, nullptr, nullptr);
    }

    static KSMaterial* project(const char* name) { return lib->find(name, 0.0f, 0.0f); }

    static inline KSSharedPtr<KSMaterialLib> lib;
    static inline KSSharedPtr<KSMaterial> orchard;
    fs::path _dir;
};

TEST_F(RandomScatter, ObjectsAndBuildingsStandOnlyWhereTheirMaterialsAskForThem)
{
    ASSERT_NE(project("Urban"), nullptr);
    // Side by side: town at x 0, orchard at x 3000, grass at x 6000, forest at x 9000.
    osg::ref_ptr<osg::Group> tile = new osg::Group;
    tile->addChild(triangle(project("Urban"), 0).get());
    tile->addChild(triangle(orchard.get(), 3000).get());
    tile->addChild(triangle(project("Grass"), 6000).get());
    tile->addChild(triangle(project("Forest"), 9000).get());
    std::vector<KSTerrainTriangleSet> sets = setsOf(tile.get());
    RandomModelList models;
    BinList bins;
    KSTileDetailsCallback::scatterObjectsAndBuildings(sets, 1, true, true, false, models, bins);

    // One bin, for the town; its buildings inside the town's triangle. About one attempt per
    // 1500 m2 (1333 here), most of them dropped: each building keeps its size class's
    // largest width (50 to 75 m) clear around it, of the edges and of the others.
    ASSERT_EQ(bins.size(), 1u);
    EXPECT_EQ(bins[0]->materialName(), project("Urban")->get_names().front());
    const auto& houses = bins[0]->buildings();
    EXPECT_GT(houses.size(), 80u);
    EXPECT_LT(houses.size(), 1334u);
    for (const auto& b : houses)
        ASSERT_TRUE(inTriangle(b.position, 0)) << b.position.x() << ", " << b.position.y();

    // The orchard's huts: one per hectare over 200 hectares, a few lost at the edges and to
    // their spacing, 20 m clear of the edges and 40 m apart, from 1500 m (or 1.5 or 2 times).
    ASSERT_GT(models.size(), 130u);
    EXPECT_LE(models.size(), 201u);
    for (std::size_t i = 0; i < models.size(); ++i) {
        const auto& m = models[i];
        ASSERT_EQ(m.model, orchard->get_object_group(0)->get_object(0));
        ASSERT_TRUE(inTriangle(m.position, 3000));
        EXPECT_GE(m.position.x() - 3000, 20 - 1e-2f);
        EXPECT_GE(m.position.y(), 20 - 1e-2f);
        EXPECT_TRUE(m.range == 1500 || m.range == 2250 || m.range == 3000) << m.range;
        for (std::size_t j = 0; j < i; ++j)
            ASSERT_GE((models[j].position - m.position).length(), 40 - 1e-2f) << i << " " << j;
    }

    // The same tile read again (fresh sets) gets the same objects and buildings.
    std::vector<KSTerrainTriangleSet> again = setsOf(tile.get());
    RandomModelList models2;
    BinList bins2;
    KSTileDetailsCallback::scatterObjectsAndBuildings(again, 1, true, true, false, models2, bins2);
    ASSERT_EQ(models2.size(), models.size());
    for (std::size_t i = 0; i < models.size(); ++i) {
        EXPECT_EQ(models2[i].position, models[i].position);
        EXPECT_EQ(models2[i].rotation, models[i].rotation);
        EXPECT_EQ(models2[i].range, models[i].range);
    }
    ASSERT_EQ(bins2.size(), 1u);
    ASSERT_EQ(bins2[0]->buildingCount(), houses.size());
    for (std::size_t i = 0; i < houses.size(); ++i) {
        EXPECT_EQ(bins2[0]->buildings()[i].position, houses[i].position);
        EXPECT_EQ(bins2[0]->buildings()[i].width, houses[i].width);
        EXPECT_EQ(bins2[0]->buildings()[i].rotation, houses[i].rotation);
    }
}

TEST_F(RandomScatter, FlagsDensitySlopeAndMask)
{
    auto scatter = [](osg::Node* node, float density, bool objects, bool buildings) {
        std::vector<KSTerrainTriangleSet> sets = setsOf(node);
        std::pair<RandomModelList, BinList> out;
        KSTileDetailsCallback::scatterObjectsAndBuildings(sets, density, objects, buildings, false, out.first,
                                                          out.second);
        return out;
    };
    osg::ref_ptr<osg::Group> tile = new osg::Group;
    tile->addChild(triangle(project("Urban"), 0).get());
    tile->addChild(triangle(orchard.get(), 3000).get());

    // Each flag alone; a density of 0 makes the town's bin but leaves it empty; half the
    // density gives fewer buildings.
    const auto objectsOnly = scatter(tile.get(), 1, true, false);
    EXPECT_FALSE(objectsOnly.first.empty());
    ASSERT_EQ(objectsOnly.second.size(), 1u);
    EXPECT_EQ(objectsOnly.second[0]->buildingCount(), 0u);
    const auto buildingsOnly = scatter(tile.get(), 1, false, true);
    EXPECT_TRUE(buildingsOnly.first.empty());
    EXPECT_GT(buildingsOnly.second.at(0)->buildingCount(), 0u);
    EXPECT_EQ(scatter(tile.get(), 0, true, true).second.at(0)->buildingCount(), 0u);
    EXPECT_LT(scatter(tile.get(), 0.5f, false, true).second.at(0)->buildingCount(),
              buildingsOnly.second[0]->buildingCount());

    // Ground steeper than the zero-density angle (30 degrees by default) gets nothing.
    osg::ref_ptr<osg::Group> slope = new osg::Group;
    slope->addChild(triangle(project("Urban"), 0, 0, kSize).get());
    slope->addChild(triangle(orchard.get(), 3000, 0, kSize).get());
    const auto steep = scatter(slope.get(), 1, true, true);
    EXPECT_TRUE(steep.first.empty());
    EXPECT_EQ(steep.second.at(0)->buildingCount(), 0u);

    // The mask: nothing where its blue is 0 (the east half of each triangle, s >= 0.5), and
    // what stands is turned by its red (a quarter turn).
    writeMask();
    KSSharedPtr<KSMaterial> maskedTown = material(true, true), maskedOrchard = material(true, false);
    ASSERT_EQ(maskedTown->get_num_object_masks(), 1u);
    osg::ref_ptr<osg::Group> masked = new osg::Group;
    masked->addChild(triangle(maskedTown.get(), 0).get());
    masked->addChild(triangle(maskedOrchard.get(), 3000).get());
    const auto half = scatter(masked.get(), 1, true, true);
    ASSERT_GT(half.first.size(), 40u);
    for (const auto& m : half.first) {
        EXPECT_LT(m.position.x() - 3000, kSize / 2);
        EXPECT_NEAR(m.rotation, 0.25f, 0.01f);
    }
    ASSERT_GT(half.second.at(0)->buildingCount(), 40u);
    for (const auto& b : half.second[0]->buildings()) {
        EXPECT_LT(b.position.x(), kSize / 2);
        EXPECT_NEAR(b.rotation, 0.25f, 0.01f);
    }
}

TEST_F(RandomScatter, AnAbsurdBuildingCoverageStopsAtTheCapWithOneWarning)
{
    KSSharedPtr<KSPropertyNode> p = new KSPropertyNode;
    p->setStringValue("name", "Crowded");
    p->setDoubleValue("building-coverage", 1e-9);
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = keelson::KSReaderWriterOptions::copyOrCreate();
    KSSharedPtr<KSMaterial> crowded = new KSMaterial(options.get(), p.get(), nullptr, nullptr, nullptr);
    osg::ref_ptr<osg::Group> tile = new osg::Group;
    tile->addChild(triangle(crowded.get(), 0).get());
    tile->addChild(triangle(crowded.get(), 3000).get());
    keelson::testing::LogCapture log;
    std::vector<KSTerrainTriangleSet> sets = setsOf(tile.get());
    RandomModelList models;
    BinList bins;
    KSTileDetailsCallback::scatterObjectsAndBuildings(sets, 1, true, true, false, models, bins);
    ASSERT_EQ(bins.size(), 2u);
    const auto messages = log.take();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const auto& m) { return m.text.find("stopped at the attempt limit") != std::string::npos; }),
              1);
}

// The pager's read of a tile's details with random objects and buildings switched on: the
// object level-of-detail node holds the placed huts in a quad tree of leaves, then the
// town's buildings, both visible to 2 x rough + 14000 m; a second read builds them again.
TEST_F(RandomScatter, TheDetailsOfATileHoldItsObjectsAndBuildings)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    root->setBoolValue("/sim/rendering/random-objects", true);
    root->setBoolValue("/sim/rendering/random-buildings", true);
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = new keelson::KSReaderWriterOptions;
    options->setPropertyRoot(root.get());
    options->setMaterialLib(lib.get());
    osg::ref_ptr<osg::Group> tile = new osg::Group;
    tile->addChild(triangle(project("Urban"), 0).get());
    tile->addChild(triangle(orchard.get(), 3000).get());

    osg::ref_ptr<KSTileDetailsCallback> details = new KSTileDetailsCallback;
    details->_options = options;
    details->_terrainNode = tile;
    details->_gbs_center = {6378137, 0, 0};

    struct Counted {
        unsigned huts = 0, leaves = 0;
        std::vector<std::string> names;
    };
    // The object node: the child with node mask 9 (the town's random lights come first).
    auto objectNode = [&]() -> osg::ref_ptr<osg::LOD> {
        osgDB::ReaderWriter::ReadResult r = details->readNode(KSTileDetailsCallback::kDetailsFileName, nullptr);
        osg::Group* group = r.getNode() ? r.getNode()->asGroup() : nullptr;
        for (unsigned i = 0; group && i < group->getNumChildren(); ++i)
            if (group->getChild(i)->getNodeMask() == 9)
                return dynamic_cast<osg::LOD*>(group->getChild(i));
        return nullptr;
    };
    auto read = [&] {
        Counted c;
        osg::ref_ptr<osg::LOD> lod = objectNode();
        if (!lod)
            return c;
        for (unsigned i = 0; i < lod->getNumChildren(); ++i) {
            c.names.push_back(lod->getChild(i)->getName());
            EXPECT_EQ(lod->getMaxRange(i), 32000.0f);
        }
        struct Huts : osg::NodeVisitor {
            Huts() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::Node& n) override
            {
                if (n.getName() == "positionRandomModel")
                    ++huts;
                else if (auto* leaf = dynamic_cast<osg::LOD*>(&n); leaf && n.getName().empty())
                    ++leaves;
                traverse(n);
            }
            unsigned huts = 0, leaves = 0;
        } count;
        lod->getChild(0)->accept(count);
        c.huts = count.huts;
        c.leaves = count.leaves;
        return c;
    };
    const Counted first = read();
    EXPECT_EQ(first.names, (std::vector<std::string>{"Random objects", "Random buildings"}));
    EXPECT_GT(first.huts, 130u);
    EXPECT_GE(first.leaves, 2u) << "the huts are spread over several leaves of the quad tree";
    const Counted second = read();
    EXPECT_EQ(second.names, first.names);
    EXPECT_EQ(second.huts, first.huts);

    // Switched off, the tile has no object node at all.
    root->setBoolValue("/sim/rendering/random-objects", false);
    root->setBoolValue("/sim/rendering/random-buildings", false);
    EXPECT_FALSE(objectNode().valid());
}

} // namespace

// The project's cropland carries farmsteads: a barn, a house and a silo from the shipped
// models, each standing on its origin with z up, scattered at about the density their
// coverages give and turned at random.
TEST(ProjectScatter, CroplandGetsItsFarmBuildings)
{
    KSSharedPtr<KSMaterialLib> lib = keelson::testing::projectMaterials();
    KSMaterial* cropland = lib->find("Cropland", 0.0f, 0.0f);
    ASSERT_NE(cropland, nullptr);
    ASSERT_EQ(cropland->get_object_group_count(), 1u);
    const KSMatModelGroup* group = cropland->get_object_group(0);
    ASSERT_EQ(group->get_object_count(), 3);

    struct Extent {
        float length, width, height; // along x, across y, the top; roofs overhang by 0.4 m
    };
    const Extent extents[] = {{18.8f, 10.8f, 8.5f}, {12.8f, 8.8f, 10.0f}, {6.4f, 6.4f, 18.5f}};
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    KSMTState state;
    mtInit(&state, 1);
    for (int i = 0; i < 3; ++i) {
        KSMatModel* object = group->get_object(i);
        ASSERT_EQ(object->get_model_count(root.get()), 1u);
        osg::Node* model = object->get_random_model(root.get(), &state);
        ASSERT_NE(model, nullptr);
        osg::ComputeBoundsVisitor bounds;
        model->accept(bounds);
        const osg::BoundingBox& box = bounds.getBoundingBox();
        ASSERT_TRUE(box.valid()) << "object " << i << " drew nothing";
        EXPECT_NEAR(box.zMin(), 0, 1e-3) << i;
        EXPECT_NEAR(box.zMax(), extents[i].height, 1e-3) << i;
        EXPECT_NEAR(box.xMax() - box.xMin(), extents[i].length, 1e-3) << i;
        EXPECT_NEAR(box.yMax() - box.yMin(), extents[i].width, 1e-3) << i;
    }

    // Four triangles, 800 hectares: at most 20 barns, 20 houses and 13 silos, a few lost to
    // the edges and to each other's spacing.
    osg::ref_ptr<osg::Group> tile = new osg::Group;
    for (int k = 0; k < 4; ++k)
        tile->addChild(triangle(cropland, 3000.0f * float(k)).get());
    std::vector<KSTerrainTriangleSet> sets = setsOf(tile.get());
    RandomModelList models;
    BinList bins;
    KSTileDetailsCallback::scatterObjectsAndBuildings(sets, 1, true, true, false, models, bins);
    EXPECT_TRUE(bins.empty());
    EXPECT_GT(models.size(), 25u);
    EXPECT_LE(models.size(), 54u);
    int perObject[3] = {};
    std::set<float> turns;
    for (const auto& m : models) {
        for (int i = 0; i < 3; ++i)
            perObject[i] += m.model == group->get_object(i);
        turns.insert(m.rotation);
        EXPECT_TRUE(m.range == 4000 || m.range == 6000 || m.range == 8000) << m.range;
    }
    EXPECT_EQ(perObject[0] + perObject[1] + perObject[2], int(models.size()));
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(perObject[i], 0) << i;
    EXPECT_GT(turns.size(), models.size() / 2);
}
