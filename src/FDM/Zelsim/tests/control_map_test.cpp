/*
 * Exercises the path from named input properties through mappings to the objects they control.
 * Each input value is clamped and scaled by its mapping, mappings of one type to one object are
 * summed into an output with a left and a right value, and applyControls moves the outputs by the
 * time step and delivers them. The tests register mappings first, then reset, set inputs by handle
 * and apply.
 */
#include "src/FDM/Zelsim/control_map.hpp"
#include "src/FDM/Zelsim/gear.hpp"
#include "src/FDM/Zelsim/prop_engine.hpp"
#include "src/FDM/Zelsim/thruster.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zelsim;

namespace {

// One addMapping call together with the value later fed to its property. The value is in source
// units: src0..src1 is mapped linearly onto dst0..dst1.
struct Input
{
    const char* path;
    ControlMap::ControlType type;
    int options;
    float src0, src1, dst0, dst1;
    float value;
};

TEST(ZelsimControlMap, MappingsSumShapeAndLimit)
{
    using CM = ControlMap;
    // The expected left and right are the map's own outputs, before the object applies its limits:
    // 0.7 + 0.6 stays 1.3 here. A split mapping negates its right side, so 0.4 split plus 0.2
    // plain gives 0.6 and -0.2. A transition moves the output by range * dt / time: 1 / (2 * 80) =
    // 0.00625 for a throttle, 3 * 0.5 / 1 = 1.5 for MAGNETOS.
    struct Case
    {
        const char* what;
        std::vector<Input> inputs; // all to one object
        float transition;
        float dt;
        float left, right;
    } cases[] = {
        {"two inputs on one throttle add, then clamp",
         {{"/a/t1", CM::THROTTLE, 0, 0, 1, 0, 1, 0.7f}, {"/a/t2", CM::THROTTLE, 0, 0, 1, 0, 1, 0.6f}}, 0, 0.1f,
         1.3f, 1.3f},
        {"a split mapping", {{"/a/s", CM::STEER, CM::OPT_SPLIT, 0, 1, 0, 1, 0.4f}}, 0, 0.1f, 0.4f, -0.4f},
        {"split with a plain mapping",
         {{"/a/s", CM::STEER, CM::OPT_SPLIT, 0, 1, 0, 1, 0.4f}, {"/a/p", CM::STEER, 0, 0, 1, 0, 1, 0.2f}}, 0, 0.1f,
         0.6f, -0.2f},
        {"inverted and squared", {{"/a/i", CM::STEER, CM::OPT_INVERT | CM::OPT_SQUARE, -1, 1, -1, 1, -0.5f}}, 0, 0.1f,
         0.25f, 0.25f},
        {"out of range input is clamped, then scaled", {{"/a/c", CM::STEER, 0, 0, 1, -1, 1, 0.25f}}, 0, 0.1f, -0.5f,
         -0.5f},
        {"clamped at the source's end", {{"/a/c", CM::STEER, 0, 0, 1, -1, 1, 7}}, 0, 0.1f, 1, 1},
        {"a 2 s transition moves a throttle at most 0.00625 a step at 80 Hz",
         {{"/a/t", CM::THROTTLE, 0, 0, 1, 0, 1, 1}}, 2, 1.0f / 80, 0.00625f, 0.00625f},
        {"the solver's step jumps at once", {{"/a/t", CM::THROTTLE, 0, 0, 1, 0, 1, 1}}, 2, 1000000, 1, 1},
        {"MAGNETOS ranges to 3", {{"/a/m", CM::MAGNETOS, 0, 0, 1, 0, 3, 1}}, 1, 0.5f, 1.5f, 1.5f},
    };
    for (const Case& c : cases) {
        ControlMap map;
        SimpleJet jet;
        Gear gear;
        for (const Input& in : c.inputs) {
            // STEER goes to the gear and the other types to the jet. A case with a type that acts
            // on neither needs another target here, or addMapping throws.
            const ControlMap::Target target = in.type == CM::STEER ? ControlMap::Target(&gear) : ControlMap::Target(&jet);
            map.addMapping(in.path, in.type, target, 0, in.options, in.src0, in.src1, in.dst0, in.dst1);
        }
        ASSERT_EQ(map.numOutputs(), 1) << c.what;
        // Output 0 exists only once a mapping has created it, so the transition time is set after
        // the mappings.
        map.setTransitionTime(0, c.transition);
        map.reset();
        // Handles are looked up by path, so the cases do not rely on the order of the properties.
        for (int i = 0; i < map.numProperties(); ++i)
            for (const Input& in : c.inputs)
                if (map.getProperty(i).name == in.path)
                    map.setInput(map.getProperty(i).handle, in.value);
        map.applyControls(c.dt);
        EXPECT_NEAR(map.getOutputLeft(0), c.left, 1e-6f) << c.what;
        EXPECT_NEAR(map.getOutputRight(0), c.right, 1e-6f) << c.what;
    }
}

TEST(ZelsimControlMap, OutputsReachTheirObjects)
{
    ControlMap map;
    SimpleJet jet;
    Gear gear;
    PropEngine prop(new Propeller(1, 50, 200, 1.225f, 1e5f), new PistonEngine(1e5f, 250), 1);
    map.addMapping("/c/throttle", ControlMap::THROTTLE, &jet, 0);
    map.addMapping("/c/throttle2", ControlMap::THROTTLE, &jet, 0);
    map.addMapping("/c/brake", ControlMap::BRAKE, &gear, 0, 0, 0, 1, 0, 2);
    map.addMapping("/c/mag", ControlMap::MAGNETOS, &prop, 0, 0, 0, 3, 0, 3);
    map.addMapping("/c/prop", ControlMap::PROP, &jet, 0);
    map.addMapping("/c/gear", ControlMap::EXTEND, &gear, 0);

    // One input may feed several outputs; every mapping to one triple sums into one output.
    EXPECT_EQ(map.numOutputs(), 5);
    // Handles count from 0 in the order of registration, and the brake's path is the third.
    EXPECT_EQ(map.getInputPropertyHandle("/c/brake"), 2);

    // One value for each property, in the order of the addMapping calls above; adding a mapping
    // needs a value here too.
    const float values[] = {0.7f, 0.6f, 1, 2.9f, 0.8f, 0};
    map.reset();
    for (int i = 0; i < map.numProperties(); ++i)
        map.setInput(map.getProperty(i).handle, values[i]);
    map.applyControls(0.01f);
    EXPECT_FLOAT_EQ(jet.getThrottle(), 1);
    // An input of 1 is scaled to 2 by the mapping's 0..2 range, and the gear limits it to 1.
    EXPECT_FLOAT_EQ(gear.getBrake(), 1); // clamped to [0, 1]
    EXPECT_FLOAT_EQ(gear.getExtension(), 0);
    EXPECT_FLOAT_EQ(map.getOutputLeft(2), 2.9f);
    EXPECT_FLOAT_EQ(map.getOutputLeft(3), 0.8f); // PROP has a value and no effect
    // MAGNETOS 2.9 is 2, enough to run the turning engine
    prop.setMixture(1);
    prop.integrate(0.01f);
    EXPECT_TRUE(prop.getEngine()->isRunning());
}

TEST(ZelsimControlMap, UnknownTypesAreRefusedWithTheirName)
{
    EXPECT_EQ(ControlMap::parseControl("THROTTLE"), ControlMap::THROTTLE);
    EXPECT_EQ(ControlMap::parseControl("FINDAITOW"), ControlMap::FINDAITOW);
    EXPECT_EQ(ControlMap::getControlName(ControlMap::REVERSE_THRUST), "REVERSE_THRUST");
    EXPECT_THROW(ControlMap::getControlName(ControlMap::NUM_CONTROLS), ks_range_exception);
    // A type that does not act on the object given is refused before anything is delivered.
    ControlMap map;
    SimpleJet jet;
    EXPECT_THROW(map.addMapping("/c/x", ControlMap::BRAKE, &jet, 0), ks_exception);
    EXPECT_THROW(map.addMapping("/c/x", ControlMap::COLLECTIVE, &jet, 0), ks_exception);
    // The refused mappings must leave no half-made output behind.
    EXPECT_EQ(map.numOutputs(), 0);

    // Names match exactly, including case and trailing blanks, and the message quotes the name as
    // given.
    for (const char* bad : {"throttle", "THROTTLE ", "", "AILERON"}) {
        try {
            ControlMap::parseControl(bad, ks_location("plane.xml", 12));
            ADD_FAILURE() << bad;
        } catch (const ks_exception& e) {
            EXPECT_EQ(std::string(e.getMessage()),
                      std::string("Unrecognized control type '") + bad + "' in Zelsim aircraft description.");
        }
    }
}

} // namespace
