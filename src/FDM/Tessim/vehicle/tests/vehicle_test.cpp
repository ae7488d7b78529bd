#include "src/FDM/Tessim/vehicle/inertial.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace Tessim;

TEST(Inertial, PointMassAndJ2Gravity)
{
    AVFDMExec exec;
    AVInertial inertial(&exec);
    inertial.ResetToStart();
    const double a = inertial.GetSemiMajorAxis(), b = inertial.GetSemiMinorAxis();
    EXPECT_NEAR(inertial.GetReferenceGravity(), 32.1466, 1e-4);
    EXPECT_EQ(exec.GetPropertyManager()->GetNode("inertial/sea-level-radius_ft")->getDoubleValue(), 20925646.32546);

    inertial.in.Position = AVLocation(AVColumnVector3(a, 0, 0));
    inertial.Run(false);
    EXPECT_NEAR(inertial.GetGravity().Magnitude(), 32.19881, 1e-5);
    EXPECT_NEAR(inertial.GetGravity().Magnitude(), inertial.GetReferenceGravity() * (1 + 1.5 * 1.08262982e-3), 1e-12);
    EXPECT_LT(inertial.GetGravity()(1), 0.0);
    // The equator value less the centripetal term is WGS 84's normal gravity but for the
    // higher terms of the model.
    const double w = inertial.GetPlanetRotation()(3);
    EXPECT_NEAR((inertial.GetGravity().Magnitude() - w * w * a) * 0.3048, 9.78028, 1e-5);

    inertial.in.Position = AVLocation(AVColumnVector3(0, 0, b));
    inertial.Run(false);
    EXPECT_NEAR(inertial.GetGravity().Magnitude(), 32.25744, 1e-5);

    exec.GetPropertyManager()->GetNode("simulation/gravity-model")->setIntValue(0);
    inertial.Run(false);
    const double GM = 1.40764417572e16;
    EXPECT_DOUBLE_EQ(inertial.GetGravity()(3), -GM / (b * b));
    EXPECT_EQ(inertial.GetGravity()(1), 0.0);
    exec.GetPropertyManager()->GetNode("simulation/gravity-model")->setIntValue(2);
    inertial.in.Position = AVLocation(AVColumnVector3(a, 0, 0));
    inertial.Run(false);
    EXPECT_DOUBLE_EQ(inertial.GetGravity()(3), -GM / (b * b));  // frozen
    exec.GetPropertyManager()->GetNode("simulation/gravity-model")->setIntValue(1);
    inertial.Run(true);
    EXPECT_DOUBLE_EQ(inertial.GetGravity()(3), -GM / (b * b));  // holding changes nothing
}

namespace {

// The propagation's position shift, recorded.
struct FakePropagate : AVModel, AVLocationShift {
    explicit FakePropagate(AVFDMExec* exec) : AVModel(exec) {}
    AVColumnVector3 moved;
    void ShiftLocationInBodyAxes(const AVColumnVector3& d) override { moved -= d; }
};

struct MassFixture {
    keelson::testing::ScratchFolder dir;
    AVFDMExec exec;
    FakePropagate propagate{&exec};
    std::unique_ptr<AVMassBalance> mb;
    Element_ptr root;
    MassFixture() { exec.SetModel(AVFDMExec::ePropagate, &propagate); }
    ~MassFixture() { mb.reset(); }
    void load(const std::string& body)
    {
        keelson::testing::writeFile(dir / "mb.xml", "<mass_balance>\n" + body + "\n</mass_balance>\n");
        AVXMLParse parser;
        root = LoadTessimDocument(KSPath(dir / "mb.xml"), parser);
        mb = std::make_unique<AVMassBalance>(&exec);
        mb->ResetToStart();
        mb->Load(root.get());
    }
    double get(const char* path) { return exec.GetPropertyManager()->GetNode(path)->getDoubleValue(); }
};

} // namespace

TEST(MassBalance, TotalsInertiaAndPointMasses)
{
    MassFixture f;
    f.load("<ixx unit=\"SLUG*FT2\">100</ixx><iyy>200</iyy><izz>300</izz><ixy>10</ixy><ixz>10</ixz>\n"
           "<emptywt unit=\"LBS\">1000</emptywt>\n"
           "<location name=\"CG\" unit=\"IN\"><x>100</x><y>0</y><z>20</z></location>\n"
           "<pointmass name=\"ball\"><weight unit=\"LBS\">32.174049</weight><form shape=\"ball\"><radius unit=\"FT\">1</radius>"
           "</form><location unit=\"IN\"><x>100</x><y>0</y><z>20</z></location></pointmass>");
    f.mb->Run(false);
    EXPECT_DOUBLE_EQ(f.get("inertia/weight-lbs"), 1032.174049);
    EXPECT_NEAR(f.get("inertia/mass-slugs"), 1032.174049 * 0.031080949743067778, 1e-12);
    EXPECT_DOUBLE_EQ(f.get("inertia/cg-x-in"), 100.0);
    EXPECT_NEAR(f.get("inertia/ixx-slugs_ft2"), 100.4, 1e-12);  // + 2/5 m r^2 of the ball at the CG
    EXPECT_NEAR(f.get("inertia/iyy-slugs_ft2"), 200.4, 1e-12);
    EXPECT_EQ(f.get("inertia/ixy-slugs_ft2"), 10.0);
    EXPECT_EQ(f.get("inertia/ixz-slugs_ft2"), 10.0);
    EXPECT_EQ(f.mb->GetJ()(1, 2), -10.0);
    const AVMatrix33 identity = f.mb->GetJinv() * f.mb->GetJ();
    for (unsigned r = 1; r <= 3; ++r)
        for (unsigned c = 1; c <= 3; ++c)
            EXPECT_NEAR(identity(r, c), r == c ? 1.0 : 0.0, 1e-12);
    EXPECT_EQ(f.mb->StructuralPointToBody(AVColumnVector3(112, 12, 32)), AVColumnVector3(-1, 1, -1));

    // With the vehicle held down a CG moving 12 in aft moves the vehicle 1 ft aft.
    f.exec.SetHoldDown(true);
    f.exec.GetPropertyManager()->GetNode("inertia/pointmass-location-X-inches[0]")->setDoubleValue(
        100 + 12 * 1032.174049 / 32.174049);
    f.mb->Run(false);
    EXPECT_NEAR(f.get("inertia/cg-x-in"), 112.0, 1e-9);
    EXPECT_NEAR(f.propagate.moved(1), -1.0, 1e-9);
    f.exec.SetHoldDown(false);
    f.exec.GetPropertyManager()->GetNode("inertia/pointmass-location-X-inches[0]")->setDoubleValue(100);
    f.mb->Run(false);
    EXPECT_NEAR(f.propagate.moved(1), -1.0, 1e-9);  // in flight the vehicle stays where it is

    // The report's columns.
    std::istringstream report(f.mb->MassPropertiesReport());
    std::string line;
    std::getline(report, line);
    std::getline(report, line);
    EXPECT_EQ(line, "  Mass Properties Report (English units: lbf, in, slug-ft^2)");
    std::getline(report, line);
    EXPECT_EQ(line.size(), 34u + 26 + 44 + 36);
    std::getline(report, line);
    EXPECT_EQ(line.substr(0, 17), "    Base Vehicle ");
    EXPECT_EQ(line.substr(34, 10 + 8 + 8 + 8), "    1000.0   100.0     0.0    20.0");
    EXPECT_EQ(line.size(), 34u + 10 + 3 * 8 + 6 * 12);
    std::getline(report, line);
    EXPECT_EQ(line.substr(0, 8), "0   ball");
    EXPECT_EQ(line.substr(34, 10), "      32.2");
}

TEST(MassBalance, MalformedDefinitionsAreRefused)
{
    struct Case {
        const char* body;
        const char* message;
    };
    for (const Case& c : {Case{"<emptywt>1000</emptywt><ixx>1</ixx><iyy>1</iyy><izz>1</izz>"
                               "<pointmass name=\"pilot\"><weight>180</weight></pointmass>",
                               "Pointmass pilot has no location."},
                          Case{"<ixx>1</ixx><iyy>1</iyy><izz>1</izz>", "The total weight of the vehicle is"},
                          Case{"<emptywt>1000</emptywt>", "The inertia matrix of the vehicle is singular"}}) {
        MassFixture f;
        try {
            f.load(c.body);
            ADD_FAILURE() << c.body;
        } catch (const AVElementError& e) {
            EXPECT_NE(std::string(e.getMessage()).find(c.message), std::string::npos) << e.getMessage();
        }
    }
}
