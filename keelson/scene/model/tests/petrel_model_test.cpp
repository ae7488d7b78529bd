// The shipped aircraft models: the petrel loads without complaint, has the README's size,
// and its moving parts move as the README's control travel says; the fallback glider loads.

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/model_nodes.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/scene/model/transforms.hpp"
#include "model_test_support.hpp"

#include <gtest/gtest.h>
#include <osg/FrameStamp>
#include <osgParticle/ModularEmitter>
#include <osgParticle/RandomRateCounter>
#include <osgUtil/UpdateVisitor>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// The shipped petrel and the fallback glider are loaded from the source data folder and checked
// against what the README promises. A log sink collects warnings during the load, a vertex visitor
// measures the geometry in world coordinates, and properties followed by an update traversal move
// the parts. Surface travel is found by comparing the same vertex before and after a deflection.
// The propeller is turned by running its cull callback at chosen simulated times, and the exhaust
// is judged by the rate in its emitter's counter.
const std::string kData = VANESIM_SOURCE_DATA_DIR;
const std::string kPetrel = kData + "/Aircraft/petrel/Models/petrel.xml";

// Every warning or worse of any class while it lives.
class Complaints
{
public:
    // The old log levels are read in the initialiser list, before the body changes them, so that
    // take() can put them back.
    Complaints() : _classes(ksLogStream().getLogClasses()), _priority(ksLogStream().getLogPriority())
    {
        ksLogStream().setLogLevels(KS_ALL, KS_WARN);
        ksLogStream().addCallback(&_sink);
    }
    // Covers a test that returns early through a failed ASSERT: the log would otherwise keep a
    // pointer to a destroyed sink.
    ~Complaints() { take(); }
    // Ends the collecting and returns a copy of the messages. The first call detaches the sink and
    // restores the levels; a later one, such as the destructor's, finds _attached false and
    // changes nothing, so levels set in the meantime survive.
    std::vector<std::string> take()
    {
        if (_attached) {
            ksLogStream().removeCallback(&_sink);
            ksLogStream().setLogLevels(_classes, _priority);
            _attached = false;
        }
        return _sink.messages;
    }

private:
    struct Sink : keelson::LogCallback {
        Sink() : LogCallback(KS_ALL, KS_WARN) {}
        std::vector<std::string> messages;
        void output(uint32_t c, int32_t p, const char*, int, const std::string& msg) override
        {
            if (shouldLog(c, p))
                messages.push_back(msg);
        }
    } _sink;
    uint32_t _classes;
    int32_t _priority;
    bool _attached = true;
};

using model_test::findNamed;

// Gives the object's vertices in the root's coordinates, or an empty list when no node has that
// name. Callers compare two results by index, which works as long as the traversal meets the same
// geometry in the same order.
std::vector<osg::Vec3> worldVertices(osg::Node& root, const std::string& object)
{
    osg::Node* node = findNamed(root, object);
    if (!node)
        return {};
    model_test::WorldVertices vertices;
    const osg::MatrixList worlds = node->getWorldMatrices();
    // The first path to the root is used; an object reached by several paths is measured in one
    // place.
    osg::Matrix above = worlds.empty() ? osg::Matrix::identity() : worlds.front();
    if (osg::Transform* t = node->asTransform()) {
        osg::Matrix own;
        t->computeLocalToWorldMatrix(own, nullptr);
        // The world matrix includes the node's own transform, and the visitor applies that as well
        // when it enters the node. With row vectors, world = own * parents, so multiplying by
        // inverse(own) in front leaves the parents' part and the transform counts once.
        above = osg::Matrix::inverse(own) * above;
    }
    node->accept(vertices);
    for (osg::Vec3& v : vertices.vertices)
        v = v * above;
    return vertices.vertices;
}

// The new stamp stands at time 0 on each call, so what moves between two calls comes from the
// properties and not from passing time.
void update(osg::Node& node)
{
    osgUtil::UpdateVisitor visitor;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    visitor.setFrameStamp(stamp.get());
    node.accept(visitor);
}

class PetrelModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The lamps' light volumes take their effects from the data folder, as in the program.
        keelson::ResourceManager::instance()->addBasePath(KSPath(kData));
        // Lives just around the load, so messages from adding the data path or from the tests
        // themselves aren't collected. take() comes before the assertion, so the log is restored
        // even when the load fails.
        Complaints complaints;
        model = KSModelLib::loadModel(kPetrel, root.get());
        loadComplaints = complaints.take();
        ASSERT_TRUE(model);
    }
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    osg::ref_ptr<osg::Node> model;
    // Kept from SetUp for the test that demands a silent load; the other tests run even if there
    // were warnings.
    std::vector<std::string> loadComplaints;
};

} // namespace

TEST_F(PetrelModel, LoadsSilentlyWithTheReadmeSize)
{
    // front() is safe on an empty list here, because gtest evaluates the message only when the
    // expectation fails.
    EXPECT_TRUE(loadComplaints.empty()) << loadComplaints.front();
    // The airframe alone: the lamps, their glows and flashes reach past the wing tips and the
    // tail, and their light volumes tens of metres ahead.
    struct Airframe : model_test::WorldVertices {
        using model_test::WorldVertices::apply;
        // Matches parts of names, so "nav-light-left-halo" and "tail-light" both count as glow. An
        // airframe part whose name held one of these words would drop out of the measurement too.
        static bool glow(const osg::Node& node)
        {
            const std::string& name = node.getName();
            for (const char* word : {"light", "halo", "strobe", "beacon"})
                if (name.find(word) != std::string::npos)
                    return true;
            return false;
        }
        // Not calling the base class skips the whole subtree, so unnamed geometry below a lamp's
        // group is left out as well.
        void apply(osg::Group& group) override
        {
            if (!glow(group))
                model_test::WorldVertices::apply(group);
        }
        // Transforms are dispatched to their own overload, so the name has to be tested here too
        // before the base class handles the matrix.
        void apply(osg::Transform& transform) override
        {
            if (!glow(transform))
                model_test::WorldVertices::apply(transform);
        }
        void apply(osg::Geometry& geometry) override
        {
            if (!glow(geometry))
                model_test::WorldVertices::apply(geometry);
        }
    } all;
    model->accept(all);
    ASSERT_FALSE(all.vertices.empty());
    osg::BoundingBox box;
    for (const osg::Vec3& v : all.vertices)
        box.expandBy(v);
    // README: span 10.9 m, fuselage 7.8 m from the propeller hub to the tail.
    EXPECT_NEAR(box.yMax() - box.yMin(), 10.9, 0.109);
    // Length runs along x and span along y; both tolerances are one percent of the README's
    // figure.
    EXPECT_NEAR(box.xMax() - box.xMin(), 7.8, 0.078);
}

// A full deflection of each surface moves its trailing edge by the surface's chord times the
// sine of the README's travel, in the README's sense.
TEST_F(PetrelModel, SurfacesDeflectByTheirTravel)
{
    struct Case {
        const char* object;
        const char* property;
        // The property value for the deflection; -1 and +1 are the two full travels, which needn't
        // be equal: the elevator goes 23 degrees one way and 28 the other.
        double norm;
        double travelDeg;
        int axis;      // the coordinate the trailing edge moves along
        double sense;  // +1 when it moves towards positive values
    };
    const Case cases[] = {
        {"left-aileron", "/surface-positions/left-aileron-pos-norm", 1, 20, 2, -1},
        {"right-aileron", "/surface-positions/right-aileron-pos-norm", 1, 20, 2, -1},
        {"right-aileron", "/surface-positions/right-aileron-pos-norm", -1, 20, 2, +1},
        {"elevator", "/surface-positions/elevator-pos-norm", 1, 23, 2, -1},
        {"elevator", "/surface-positions/elevator-pos-norm", -1, 28, 2, +1},
        {"left-flap", "/surface-positions/flap-pos-norm", 1, 30, 2, -1},
        {"rudder", "/surface-positions/rudder-pos-norm", 1, 16, 1, -1},
    };
    for (const Case& c : cases) {
        // Each case measures its own rest position first, so the expected shift needs no
        // coordinates written into the test.
        root->setDoubleValue(c.property, 0);
        update(*model);
        const std::vector<osg::Vec3> rest = worldVertices(*model, c.object);
        ASSERT_FALSE(rest.empty()) << c.object;
        // x grows towards the tail, so the vertex with the largest x lies on the trailing edge.
        size_t edge = 0;
        float xMin = std::numeric_limits<float>::max();
        for (size_t i = 0; i < rest.size(); ++i) {
            xMin = std::min(xMin, rest[i].x());
            if (rest[i].x() > rest[edge].x())
                edge = i;
        }
        // Taken at rest, as the extent along x shrinks once the surface is turned. This treats the
        // foremost vertex as the hinge line.
        const double chord = rest[edge].x() - xMin;
        root->setDoubleValue(c.property, c.norm);
        update(*model);
        const std::vector<osg::Vec3> moved = worldVertices(*model, c.object);
        // The index of the edge vertex was found in the rest list and is valid in the moved one
        // only if both hold the same vertices.
        ASSERT_EQ(moved.size(), rest.size());
        const double shift = moved[edge][c.axis] - rest[edge][c.axis];
        // For example, a chord of 0.3 m turned by 20 degrees moves the edge by 0.3 * 0.342 = 0.103
        // m; the sense gives the sign.
        EXPECT_NEAR(shift, c.sense * chord * std::sin(c.travelDeg * M_PI / 180), 0.001)
            << c.object << " at " << c.norm;
        // Back to neutral, so that one surface's deflection doesn't stay in the tree while the
        // next is measured.
        root->setDoubleValue(c.property, 0);
    }
    update(*model);
}

// 600 rpm is ten turns a simulated second: a quarter turn in 1/40 s and an eighth in 1/80;
// the blades show below 800 rpm and the disc above.
TEST_F(PetrelModel, PropellerSpinsWithTheEngine)
{
    root->setDoubleValue("/engines/engine/rpm", 600);
    // The animation takes the engine speed in the update traversal, so this has to come before the
    // cull callback is run.
    update(*model);
    osg::Node* blades = findNamed(*model, "propeller");
    ASSERT_NE(blades, nullptr);
    KSRotateTransform* spin = nullptr;
    // Starts at the blades themselves, as the named node may be the rotating transform, and stops
    // at the first one found on the way up.
    for (osg::Node* n = blades; n && n->getNumParents() && !spin; n = n->getParent(0))
        spin = dynamic_cast<KSRotateTransform*>(n);
    ASSERT_NE(spin, nullptr);
    ASSERT_NE(spin->getCullCallback(), nullptr);

    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    osg::ref_ptr<keelson::EffectCullVisitor> cull = new keelson::EffectCullVisitor;
    cull->setFrameStamp(stamp.get());
    cull->setTraversalMask(0);  // only the spin's own callback runs, not the culling below it
    // Moves the shared stamp, lets the callback turn the blades and returns the angle folded into
    // -pi to pi.
    auto angleAt = [&](double t) {
        stamp->setSimulationTime(t);
        spin->getCullCallback()->run(spin, cull.get());
        return std::remainder(spin->getAngleRad(), 2 * M_PI);
    };
    const double start = angleAt(10.0);
    // The difference of two folded angles can leave that range, so it is folded again: from 3.0 to
    // -1.712 is -4.712, which becomes 1.571, the quarter turn.
    EXPECT_NEAR(std::remainder(angleAt(10.025) - start, 2 * M_PI), M_PI / 2, 1e-6);
    // This time lies before the previous one, so the angle must follow from simulated time and not
    // from the number of calls.
    EXPECT_NEAR(std::remainder(angleAt(10.0125) - start, 2 * M_PI), M_PI / 4, 1e-6);
    EXPECT_NEAR(std::remainder(angleAt(11.0) - start, 2 * M_PI), 0, 1e-6);

    // Collects the names reached through active children, so the branch hidden by the rpm
    // condition doesn't appear.
    struct Visible : osg::NodeVisitor {
        Visible() : osg::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN) {}
        void apply(osg::Node& node) override
        {
            names.push_back(node.getName());
            traverse(node);
        }
        bool has(const std::string& n) const { return std::find(names.begin(), names.end(), n) != names.end(); }
        std::vector<std::string> names;
    };
    for (double rpm : {600.0, 900.0}) {
        root->setDoubleValue("/engines/engine/rpm", rpm);
        update(*model); // the selection follows the update's reading of the condition
        Visible visible;
        model->accept(visible);
        EXPECT_EQ(visible.has("propeller"), rpm <= 800) << rpm;
        EXPECT_EQ(visible.has("propeller-disc"), rpm > 800) << rpm;
    }
}

// The plain geometry file is loaded without an XML wrapper and must give vertices and no warnings.
// The sink is attached until take(), so it also hears complaints raised while the vertices are
// gathered.
TEST(GliderModel, FallbackGliderLoads)
{
    Complaints complaints;
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    osg::ref_ptr<osg::Node> glider = KSModelLib::loadModel(kData + "/Models/Geometry/glider.ac", root.get());
    ASSERT_TRUE(glider);
    model_test::WorldVertices all;
    glider->accept(all);
    EXPECT_FALSE(all.vertices.empty());
    const auto messages = complaints.take();
    EXPECT_TRUE(messages.empty()) << messages.front();
}

// The door and the master switch answer the pointer; the exhaust follows the engine.
TEST_F(PetrelModel, TheDoorAndTheMasterSwitchArePickableAndTheExhaustFollowsTheRpm)
{
    const KSSceneUserData* door = KSSceneUserData::getSceneUserData(findNamed(*model, "door"));
    ASSERT_TRUE(door);
    EXPECT_EQ(door->getNumPickCallbacks(), 1u);
    osg::Node* knob = findNamed(*model, "master-switch");
    // The name belongs to the rotating transform itself, and the pick callback is looked up on
    // that same node.
    ASSERT_TRUE(dynamic_cast<KSRotateTransform*>(knob));
    const KSSceneUserData* master = KSSceneUserData::getSceneUserData(knob);
    ASSERT_TRUE(master && master->getNumPickCallbacks() == 1);
    EXPECT_EQ(master->getPickCallback(0)->getCursor(), "drag-horizontal");

    auto* exhaust = dynamic_cast<osg::Group*>(findNamed(*model, "exhaust"));
    ASSERT_TRUE(exhaust);
    // As with other built particle elements, the emitter is the first child of the named group.
    auto* emitter = dynamic_cast<osgParticle::ModularEmitter*>(exhaust->getChild(0));
    ASSERT_TRUE(emitter);
    const osg::StateSet* smoke = emitter->getParticleSystem()->getStateSet();
    EXPECT_TRUE(smoke && smoke->getTextureAttribute(0, osg::StateAttribute::TEXTURE)) << "smoke.png beside the model";
    auto* counter = dynamic_cast<osgParticle::RandomRateCounter*>(emitter->getCounter());
    ASSERT_TRUE(counter);
    root->setDoubleValue("/engines/engine/rpm", 2500);
    // Two traversals, because the first one on a newly loaded model goes to registering the
    // particle system; the rate is read after the second.
    update(*model);
    update(*model);
    EXPECT_FLOAT_EQ(counter->getRateRange().minimum, 25);
    EXPECT_FLOAT_EQ(counter->getRateRange().maximum, 30);
    root->setDoubleValue("/engines/engine/rpm", 0);
    update(*model);
    // At 2500 rpm the range is 5 wide. An upper end of 0 means that this spread must vanish with
    // the engine too, or a stopped engine would still puff now and then. One update is enough
    // here, as the system is already registered.
    EXPECT_FLOAT_EQ(counter->getRateRange().maximum, 0) << "no smoke from a stopped engine";
}
