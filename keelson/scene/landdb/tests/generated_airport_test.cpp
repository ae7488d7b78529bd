// The ground of an airport in a tile without terrain: solid land at the airport's elevation
// under its runways, drawn in their materials and lit, in the tile the reader generates.

#include "keelson/math/geodesy.hpp"
#include "keelson/math/line_segment.hpp"
#include "keelson/misc/tests/test_temp_path.hpp"
#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"
#include "keelson/scene/landdb/generated_airport.hpp"
#include "keelson/scene/landdb/reader_writer_stg.hpp"
#include "keelson/scene/landdb/tests/project_materials.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <gtest/gtest.h>

#include <osg/ComputeBoundsVisitor>
#include <osg/MatrixTransform>
#include <osgDB/ReadFile>

#include <cmath>
#include <set>
#include <string>

namespace {

// A runway of 1.6 km east to west across the tile east of longitude 0, latitude 0 (index
// 2954881), and a grass strip crossing it, at 25 m.
constexpr int32_t kTile = 2954881;
constexpr double kElevationM = 25;

keelson::GeneratedAirport airport()
{
    keelson::GeneratedAirport a;
    a.ident = "TEST";
    a.elevationM = kElevationM;
    keelson::GeneratedRunway paved;
    paved.startLonDeg = 0.18;
    paved.startLatDeg = 0.0625;
    paved.endLonDeg = 0.1945;
    paved.endLatDeg = 0.0625;
    paved.widthM = 45;
    paved.lighted = true;
    keelson::GeneratedRunway grass;
    grass.startLonDeg = 0.1875;
    grass.startLatDeg = 0.058;
    grass.endLonDeg = 0.1875;
    grass.endLatDeg = 0.067;
    grass.widthM = 30;
    grass.material = "GrassRunway";
    a.runways = {paved, grass};
    return a;
}

/// What a ground query straight down finds at a position: elevation and material.
struct Hit {
    double elevationM = NAN;
    const keelson::BVHMaterial* material = nullptr;
};

Hit groundAt(osg::Node* node, double lonDeg, double latDeg)
{
    // The node's own frame: its transform, or a group of tile transforms (the reader's tile).
    Hit hit;
    auto query = [&](osg::MatrixTransform* t) {
        const osg::Matrixd m = t->getMatrix(), inverse = osg::Matrixd::inverse(m);
        auto local = [&](double h) {
            const KSVec3<double> p = KSVec3<double>::fromGeod(KSGeod::fromDegM(lonDeg, latDeg, h));
            const osg::Vec3d l = osg::Vec3d(p.x(), p.y(), p.z()) * inverse;
            return KSVec3<double>(l.x(), l.y(), l.z());
        };
        keelson::BVHLineSegmentVisitor visitor(KSLineSegment<double>(local(3000), local(-100)));
        const KSSceneUserData* data = KSSceneUserData::getSceneUserData(t);
        if (!data || !data->getBVHNode())
            return;
        data->getBVHNode()->accept(visitor);
        if (visitor.empty())
            return;
        const KSVec3<double> at = visitor.getPoint();
        const osg::Vec3d world = osg::Vec3d(at.x(), at.y(), at.z()) * m;
        const double h = KSGeodesy::cartToGeod(KSVec3<double>(world.x(), world.y(), world.z())).getElevationM();
        if (std::isnan(hit.elevationM) || h > hit.elevationM)
            hit = {h, visitor.getMaterial()};
    };
    if (auto* t = dynamic_cast<osg::MatrixTransform*>(node))
        query(t);
    else if (osg::Group* g = node->asGroup())
        for (unsigned i = 0; i < g->getNumChildren(); ++i)
            if (auto* t = dynamic_cast<osg::MatrixTransform*>(g->getChild(i)))
                query(t);
    return hit;
}

osg::ref_ptr<keelson::KSReaderWriterOptions> withMaterials()
{
    osg::ref_ptr<keelson::KSReaderWriterOptions> o = keelson::KSReaderWriterOptions::copyOrCreate();
    o->setMaterialLib(keelson::testing::projectMaterials().get());
    return o;
}

TEST(GeneratedAirport, RunwaysStandOnSolidLandAtTheAirportsElevation)
{
    osg::ref_ptr<osg::Node> node = keelson::makeGeneratedAirport(airport(), withMaterials().get());
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getName(), "generated airport TEST");
    // On the runway, at both ends, and where the runways cross: the airport's elevation, on
    // ground that carries wheels.
    for (const auto& [lon, lat] : {std::pair{0.1801, 0.0625}, std::pair{0.1944, 0.0625}, std::pair{0.1875, 0.0625},
                                   std::pair{0.1875, 0.0585}}) {
        const Hit h = groundAt(node.get(), lon, lat);
        EXPECT_NEAR(h.elevationM, kElevationM, 0.05) << lon << " " << lat;
        ASSERT_NE(h.material, nullptr);
        EXPECT_TRUE(h.material->get_solid());
    }
    // The field beside the runway a little lower, and land still 400 m beyond the runway's end.
    const Hit field = groundAt(node.get(), 0.185, 0.0655);
    EXPECT_NEAR(field.elevationM, kElevationM - 0.2, 0.05);
    EXPECT_NEAR(groundAt(node.get(), 0.1981, 0.0625).elevationM, kElevationM - 0.2, 0.05);
    // Far outside it nothing of the airport.
    EXPECT_TRUE(std::isnan(groundAt(node.get(), 0.24, 0.12).elevationM));
}

TEST(GeneratedAirport, RunwaysAreDrawnInTheirMaterialsAndTheLitOneHasItsLights)
{
    KSBinObject obj;
    ASSERT_TRUE(keelson::meshGeneratedAirport(airport(), obj));
    const std::set<std::string> surfaces(obj.tri_materials.begin(), obj.tri_materials.end());
    EXPECT_EQ(surfaces, (std::set<std::string>{"Asphalt", "Grass", "GrassRunway"}));
    const std::set<std::string> lights(obj.pt_materials.begin(), obj.pt_materials.end());
    EXPECT_EQ(lights, (std::set<std::string>{"RWY_WHITE_LIGHTS", "RWY_GREEN_LIGHTS", "RWY_RED_LIGHTS"}));
    // White edge lights every 60 m along both edges of the lit runway, shining both ways.
    for (size_t i = 0; i < obj.pt_materials.size(); ++i)
        if (obj.pt_materials[i] == "RWY_WHITE_LIGHTS")
            EXPECT_EQ(obj.pt_vertices[i].size(), size_t(4 * (1600 / 60 + 1))) << "1.6 km: 27 stations";

    // Nothing to ground without a runway of width.
    keelson::GeneratedAirport none = airport();
    for (keelson::GeneratedRunway& r : none.runways)
        r.widthM = 0;
    EXPECT_FALSE(keelson::meshGeneratedAirport(none, obj));
    EXPECT_FALSE(keelson::makeGeneratedAirport(none, nullptr).valid());
}

TEST(GeneratedAirport, TheReaderGroundsTheAirportsOfATileWithoutTerrain)
{
    const std::string dir = keelson::testing::testTempPath("vanesim-generated-airport-").string();
    osg::ref_ptr<keelson::KSReaderWriterOptions> o = withMaterials();
    o->getDatabasePathList().assign({dir});
    o->setSceneryPathSuffixes({"Objects", "Terrain"});
    // The application names each tile's airports before the tile is read. The names are
    // process-wide: they go again at the end, whatever fails, so that other tests reading
    // these tiles find the plain sea.
    struct Forget {
        ~Forget()
        {
            keelson::setGeneratedAirports(kTile, {});
            keelson::setGeneratedAirports(kTile - 1, {});
        }
    } forget;
    keelson::setGeneratedAirports(kTile, {airport()});
    keelson::setGeneratedAirports(kTile - 1, {});

    osg::ref_ptr<osg::Node> tile = osgDB::readRefNodeFile(std::to_string(kTile) + ".stg", o.get());
    ASSERT_TRUE(tile.valid());
    ASSERT_EQ(tile->asGroup()->getNumChildren(), 2u);
    EXPECT_EQ(tile->asGroup()->getChild(0)->getName(), "KSOceanTile");
    EXPECT_EQ(tile->asGroup()->getChild(1)->getName(), "generated airport TEST");
    // The runway over the sea, the sea beside the airport.
    EXPECT_NEAR(groundAt(tile.get(), 0.1875, 0.0625).elevationM, kElevationM, 0.05);
    EXPECT_NEAR(groundAt(tile.get(), 0.24, 0.12).elevationM, 0, 0.5);
    EXPECT_NEAR(keelson::terrainElevationAt(tile.get(), 0.1875, 0.0625), kElevationM, 0.05);

    // The tile west of it has no airport.
    osg::ref_ptr<osg::Node> west = osgDB::readRefNodeFile(std::to_string(kTile - 1) + ".stg", o.get());
    ASSERT_TRUE(west.valid());
    EXPECT_EQ(west->asGroup()->getNumChildren(), 1u);
    EXPECT_TRUE(keelson::generatedAirports(kTile - 2).empty());
}

} // namespace
