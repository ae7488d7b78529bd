/*
 * Checks how forces and moments declared under external_reactions act on a vehicle whose ground
 * and aerodynamic sections are empty. Each test writes its declarations into a small aircraft
 * definition, loads it and starts the vehicle. Magnitudes, directions and locations are then
 * changed through properties, and a frame must be run before the summed body-axis forces and
 * moments show the change. Declarations with missing or wrong parts are judged by the text that
 * loading prints to stderr.
 */
#include "src/FDM/Tessim/vehicle/external_reactions.hpp"
#include "src/FDM/Tessim/vehicle/accelerations.hpp"
#include "src/FDM/Tessim/vehicle/setup.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Tessim;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;

namespace {

// A vehicle with its CG at x = 100 in and the given external reactions, started level (or
// banked) at 10000 ft with no aerodynamics.
struct Pulled {
    ScratchFolder dir;
    AVFDMExec exec{nullptr};
    // Returns false if either the definition fails to load or the start fails. Roll is in radians.
    bool load(const std::string& reactions, double roll = 0.0)
    {
        writeFile(dir / "pulled.xml", "<fdm_config name=\"pulled\" version=\"2.0\"><metrics/>\n<mass_balance>"
                                      "<ixx>100</ixx><iyy>100</iyy><izz>100</izz><emptywt>1000</emptywt>"
                                      "<location name=\"CG\" unit=\"IN\"><x>100</x></location>"
                                      "</mass_balance><ground_reactions/>\n<external_reactions>\n" +
                                          reactions + "\n</external_reactions>\n<aerodynamics/>\n</fdm_config>\n");
        // The start is skipped when loading fails, so a refused definition never reaches the
        // initial run.
        return LoadDefinitionFile(exec, KSPath::fromUtf8(dir / "pulled.xml")) &&
               StartVehicleAt(exec, AVLocation(AVColumnVector3(AVFDMExec::kReferenceRadius + 10000.0, 0, 0)),
                              AVQuaternion(roll, 0.0, 0.0));
    }
    bool run() { return exec.Run(); }
    KSPropertyNode* node(const std::string& path) { return exec.GetPropertyManager()->GetNode(path); }
    // The node is dereferenced as it comes, so the path must name an existing property, which for
    // the sums needs at least one declared reaction.
    double get(const std::string& path) { return node(path)->getDoubleValue(); }
    AVColumnVector3 forces()
    {
        return {get("forces/fbx-external-lbs"), get("forces/fby-external-lbs"), get("forces/fbz-external-lbs")};
    }
    AVColumnVector3 moments()
    {
        return {get("moments/l-external-lbsft"), get("moments/m-external-lbsft"), get("moments/n-external-lbsft")};
    }
};

// Bounds the length of the whole difference vector, so the components share one tolerance of 1e-9.
void expectVector(const AVColumnVector3& v, const AVColumnVector3& expected, const char* what)
{
    EXPECT_NEAR((v - expected).Magnitude(), 0.0, 1e-9) << what << ": " << v;
}

} // namespace

TEST(ExternalReactions, ForcesAndMomentsFromTheirProperties)
{
    Pulled p;
    ASSERT_TRUE(p.load(R"(<force name="hook" frame="BODY">
  <location unit="IN"><x>100</x><y>0</y><z>0</z></location>
  <direction><x>0</x><y>0</y><z>-2</z></direction>
</force>
<moment name="twist" frame="BODY">
  <direction><x>0</x><y>1</y><z>0</z></direction>
</moment>)"));
    // The direction is scaled to unit length on loading: (0, 0, -2) becomes (0, 0, -1).
    EXPECT_EQ(p.get("external_reactions/hook/z"), -1.0);
    ASSERT_TRUE(p.run());
    expectVector(p.forces(), {}, "nothing written to the magnitude");
    p.node("external_reactions/hook/magnitude")->setDoubleValue(100.0);
    ASSERT_TRUE(p.run());
    expectVector(p.forces(), {0, 0, -100}, "at the CG");
    expectVector(p.moments(), {}, "at the CG");
    // Location x grows aft while body x points forward: (112 - 100) / 12 gives an arm of (-1, 0,
    // 0) ft, and its cross product with (0, 0, -100) lbs is a pitching moment of -100 lbsft.
    p.node("external_reactions/hook/location-x-in")->setDoubleValue(112.0);  // 1 ft aft of the CG
    ASSERT_TRUE(p.run());
    expectVector(p.moments(), {0, -100, 0}, "1 ft aft");
    p.node("external_reactions/twist/magnitude-lbsft")->setDoubleValue(50.0);
    ASSERT_TRUE(p.run());
    // The twist adds to the hook's moment about the same axis: -100 + 50 = -50.
    expectVector(p.moments(), {0, -50, 0}, "with the pure moment");
    expectVector(p.forces(), {0, 0, -100}, "the moment adds no force");
    // A direction written at run time is taken as it stands: its length scales the force.
    p.node("external_reactions/hook/x")->setDoubleValue(2.0);
    p.node("external_reactions/hook/z")->setDoubleValue(0.0);
    ASSERT_TRUE(p.run());
    expectVector(p.forces(), {200, 0, 0}, "rewritten direction");
    // The forces move the vehicle: 200 lbs on 1000 lbs.
    EXPECT_NEAR(p.exec.GetAccelerations()->GetBodyAccel()(1), 200.0 / 1000.0 * 32.174049, 1e-9);
}

TEST(ExternalReactions, FramesAndReportedDefaults)
{
    {
        // Straight down in local axes: along body y when banked 90 deg to the right.
        Pulled p;
        // The function supplies the magnitude, so the force acts without a write to any property.
        ASSERT_TRUE(p.load(R"(<force name="weight" frame="LOCAL"><location unit="IN"><x>100</x></location>
  <direction><z>1</z></direction><function><value>10</value></function></force>)",
                           M_PI / 2));
        ASSERT_TRUE(p.run());
        expectVector(p.forces(), {0, 10, 0}, "local down, banked");
    }
    {
        Pulled p;
        // Capturing has to begin before load(), because the reports are printed while the file is
        // read.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(p.load(R"(<force name="tow" frame="Body"><direction><x>1</x></direction></force>
<moment name="spin"><function><value>5</value></function></moment>)"));
        const std::string err = testing::internal::GetCapturedStderr();
        // Frame names are case-sensitive: "Body" is reported as invalid although body axes are
        // then used.
        EXPECT_NE(err.find("line 4\nInvalid frame specified for external force, \"tow\".\nFrame set to Body\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("No location element specified in force object."), std::string::npos) << err;
        EXPECT_NE(err.find("line 5\nNo frame specified for external moment, \"spin\".\n"), std::string::npos) << err;
        EXPECT_NE(err.find("No direction element specified in moment object. Default is (0,0,0)."), std::string::npos)
            << err;
        p.node("external_reactions/tow/magnitude")->setDoubleValue(30.0);
        ASSERT_TRUE(p.run());
        expectVector(p.forces(), {30, 0, 0}, "taken as body axes");
        // The constant 5 scales a zero direction, so the spin contributes nothing.
        expectVector(p.moments(), {}, "no axis: no moment");
    }
    {
        // Nothing declared: no sum properties and nothing to run.
        Pulled p;
        ASSERT_TRUE(p.load(""));
        // The sums are published only when a reaction is declared, so forces() cannot be used
        // here.
        EXPECT_FALSE(p.exec.GetPropertyManager()->HasNode("forces/fbx-external-lbs"));
        EXPECT_TRUE(p.exec.GetExternalReactions()->Run(false));
    }
    {
        Pulled p;
        // A force without a name refuses the aircraft with its location.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(p.load("<force frame=\"BODY\"><direction><x>1</x></direction></force>"));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("line 4\nAn external force needs a name."), std::string::npos) << err;
    }
}
