// The petrel's lights and propeller blur: the beacon flashes once a simulated second while it
// has power, the navigation lights show within 5 km, and the blur turns above 800 rpm.

#include "anim_test_scene.hpp"

#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/scale_animation.hpp"
#include "keelson/scene/model/transforms.hpp"

#include <osg/LOD>
#include <osg/Material>
#include <osg/TexMat>

#include <algorithm>

namespace {

// Each test loads the shipped petrel, writes properties into the tree the model was loaded with
// and runs an update traversal so that the animations read them. The outcome is then judged in two
// ways: by which named nodes a traversal of active children reaches, and by the transforms,
// level-of-detail ranges and materials found by climbing the parents of a named node. Simulated
// time is set by hand through the fixture's frame stamp, so flashing and spinning don't depend on
// the clock.
const std::string kPetrel = std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel/Models/petrel.xml";

using model_test::findNamed;

// Finds the nearest ancestor of type T, following the first parent at each level. The node itself
// isn't tested, and a null node, or a climb that reaches the root without a match, gives null.
template <typename T>
T* above(osg::Node* node)
{
    for (; node && node->getNumParents(); node = node->getParent(0))
        if (auto* t = dynamic_cast<T*>(node->getParent(0)))
            return t;
    return nullptr;
}

// Tells whether a name is reachable through active children, so a node under a switched-off branch
// counts as not drawn. A plain visitor has no eye point and reports distance 0, so a
// level-of-detail node shows what it has for that range.
bool drawn(osg::Node& root, const std::string& name)
{
    struct Active : osg::NodeVisitor {
        Active() : osg::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN) {}
        // The overloads for more specific node types fall back to this one, so groups, transforms
        // and geometry are all recorded here.
        void apply(osg::Node& node) override
        {
            names.push_back(node.getName());
            traverse(node);
        }
        std::vector<std::string> names;
    } active;
    root.accept(active);
    return std::find(active.names.begin(), active.names.end(), name) != active.names.end();
}

class PetrelLights : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = KSModelLib::loadModel(kPetrel, root.get());
        ASSERT_TRUE(model);
        stamp = new osg::FrameStamp;
    }
    // Gives the stamp and the elapsed-sec property the same time, so animations that read either
    // one agree.
    void update(double t)
    {
        stamp->setSimulationTime(t);
        root->setDoubleValue("/sim/time/elapsed-sec", t);
        osgUtil::UpdateVisitor visitor;
        visitor.setFrameStamp(stamp.get());
        model->accept(visitor);
    }
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    osg::ref_ptr<osg::Node> model;
    // Kept for the whole test so that other visitors can share it: the beacon test hands it to its
    // cull visitor, which then sees each time that update() sets.
    osg::ref_ptr<osg::FrameStamp> stamp;
};

// The power check comes first, at a standing time of 0, so the change from hidden to shown is due
// to the voltage alone. After that the flash is sampled over two simulated seconds.
TEST_F(PetrelLights, BeaconFlashesOnceASecondWhileItHasPower)
{
    root->setDoubleValue("/systems/electrical/outputs/beacon", 0);
    update(0);
    EXPECT_FALSE(drawn(*model, "beacon"));
    root->setDoubleValue("/systems/electrical/outputs/beacon", 28);
    update(0);
    ASSERT_TRUE(drawn(*model, "beacon"));

    osg::Node* beacon = findNamed(*model, "beacon");
    ASSERT_NE(beacon, nullptr);
    auto* flash = above<KSFlashAnimation::Transform>(beacon);
    auto* spin = above<KSRotateTransform>(beacon);
    ASSERT_TRUE(flash && spin);
    // The spin is turned by its cull callback, which is run directly below, so it has to exist.
    ASSERT_NE(spin->getCullCallback(), nullptr);

    // Seen from the left at a fixed point, through the spin's turn at each simulated time.
    osg::ref_ptr<keelson::EffectCullVisitor> cull = new keelson::EffectCullVisitor;
    cull->setFrameStamp(stamp.get());
    cull->setTraversalMask(0); // the spin's own callback only
    const osg::Vec3d eye(5.53, -40, 1.94);
    // The order matters: update() sets the time, the callback turns the spin to it, and only then
    // is the path's matrix read. With the callback left out, the light would keep its old angle
    // and the scale wouldn't vary with the turn.
    auto scaleAt = [&](double t) {
        update(t);
        spin->getCullCallback()->run(spin, cull.get());
        osg::NodePath path = flash->getParentalNodePaths().front();
        // The path ends with the flash node itself. It is removed because the eye is wanted in the
        // coordinates the flash is placed in, without the flash's own transform.
        path.pop_back();
        const osg::Matrix toModel = osg::computeLocalToWorld(path);
        // The eye is fixed in the model, so the inverse matrix brings it into the turning frame;
        // seen from there, it is the eye that goes round.
        anim_test::EyeVisitor local(eye * osg::Matrix::inverse(toModel));
        return flash->computeScaleFactor(&local);
    };
    std::vector<double> scales;
    // 41 samples, 0.05 s apart, cover 10 s to 12 s.
    for (int k = 0; k <= 40; ++k)
        scales.push_back(scaleAt(10 + k * 0.05));
    // Twenty samples make one second, so 21 pairs are compared, from 10 s against 11 s up to 11 s
    // against 12 s.
    for (int k = 0; k + 20 <= 40; ++k)
        EXPECT_NEAR(scales[k], scales[k + 20], 1e-4) << "one second apart, at " << 10 + k * 0.05;
    // A light of constant brightness would also repeat every second, so the samples must include
    // one near full size and one near nothing.
    EXPECT_GT(*std::max_element(scales.begin(), scales.end()), 0.9);
    EXPECT_LT(*std::min_element(scales.begin(), scales.end()), 0.01);
}

TEST_F(PetrelLights, NavigationLightsShowWithinFiveKilometres)
{
    for (double volts : {0.0, 28.0}) {
        root->setDoubleValue("/systems/electrical/outputs/nav-lights", volts);
        update(0);
        // The values tried are 0 and 28, so the 12 here merely tells them apart and doesn't pin
        // the voltage at which the lights come on.
        for (const char* light : {"nav-light-left", "nav-light-right", "tail-light"})
            EXPECT_EQ(drawn(*model, light), volts > 12) << light;
    }
    // The visibility check above works at distance 0 and can't show the limit, so the range is
    // read from the level-of-detail node, for the left light.
    auto* lod = above<osg::LOD>(findNamed(*model, "nav-light-left"));
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->getMinRange(0), 0.0f);
    EXPECT_EQ(lod->getMaxRange(0), 5000.0f);
}

// Above 800 rpm the disc takes the blades' place. The disc is the same all the way round and
// stands still: one turned with the engine striped the picture. The blades turn.
TEST_F(PetrelLights, TheDiscTakesTheBladesPlaceAboveEightHundredRpmAndStandsStill)
{
    // 600 and 900 lie on either side of the 800 rpm limit. The model is updated after each change
    // because the choice between blades and disc is made in the update traversal.
    root->setDoubleValue("/engines/engine/rpm", 600);
    update(1.0);
    EXPECT_TRUE(drawn(*model, "propeller"));
    EXPECT_FALSE(drawn(*model, "propeller-disc"));
    root->setDoubleValue("/engines/engine/rpm", 900);
    update(1.1);
    EXPECT_FALSE(drawn(*model, "propeller"));
    EXPECT_TRUE(drawn(*model, "propeller-disc"));

    osg::Node* disc = findNamed(*model, "propeller-disc");
    osg::Node* blades = findNamed(*model, "propeller");
    ASSERT_TRUE(disc && blades);
    EXPECT_NE(above<KSRotateTransform>(blades), nullptr) << "the blades spin";
    EXPECT_EQ(above<KSRotateTransform>(disc), nullptr) << "the disc stands still";
    // The climb starts at the disc and goes up to the root, since a texture matrix set on an
    // ancestor would be inherited and turn the disc's picture as well.
    for (osg::Node* node = disc; node; node = node->getNumParents() ? node->getParent(0) : nullptr)
        if (const osg::StateSet* state = node->getStateSet())
            EXPECT_EQ(state->getTextureAttribute(0, osg::StateAttribute::TEXMAT), nullptr)
                << "no texture turns over the disc (" << node->getName() << ")";
}

TEST_F(PetrelLights, TheInstrumentLightsDimmerLightsTheFacesAlone)
{
    osg::Node* faces = findNamed(*model, "instrument-faces");
    ASSERT_NE(faces, nullptr);
    // The dimmer has to be the direct parent of the faces; the checks below depend on this being
    // the group that carries the material.
    osg::Group* dimmer = faces->getNumParents() ? faces->getParent(0) : nullptr;
    ASSERT_NE(dimmer, nullptr);
    ASSERT_EQ(dimmer->getName(), "material animation group");
    for (const double norm : {0.0, 0.6, 1.0}) {
        SCOPED_TRACE(norm);
        root->setDoubleValue("/controls/lighting/instruments-norm", norm);
        update(0);
        // Fetched anew after each update, so the check doesn't rest on the material staying the
        // same object.
        const auto* material =
            dynamic_cast<const osg::Material*>(dimmer->getStateSet()->getAttribute(osg::StateAttribute::MATERIAL));
        ASSERT_NE(material, nullptr);
        const osg::Vec4 glow = material->getEmission(osg::Material::FRONT);
        // The emission is a fixed colour scaled by the knob: at 0.6 it is 0.51, 0.48 and 0.39, and
        // at 0 the faces don't glow at all.
        EXPECT_NEAR(glow.r(), 0.85 * norm, 1e-5);
        EXPECT_NEAR(glow.g(), 0.8 * norm, 1e-5);
        EXPECT_NEAR(glow.b(), 0.65 * norm, 1e-5);
    }
    // The rest of the aircraft keeps its own colours: nothing else hangs under the dimmer.
    for (const char* other : {"fuselage", "wing", "panel", "airspeed-needle", "nav-light-left-halo", "beacon"}) {
        osg::Node* node = findNamed(*model, other);
        ASSERT_NE(node, nullptr) << other;
        // Compares the node and each of its ancestors with the dimmer, as a material there would
        // colour everything below it.
        for (; node; node = node->getNumParents() ? node->getParent(0) : nullptr)
            EXPECT_NE(node, dimmer) << other;
    }
}

} // namespace
