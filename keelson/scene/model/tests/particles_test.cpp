// Particle systems of models and the particle manager: the wind, what an element builds,
// counters and conditions, the world frame that re-centres on a travelling emitter, and
// systems leaving with their model.
#include "keelson/scene/model/particles.hpp"
#include "keelson/scene/model/particles_manager.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/model_xml.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"
#include "model_test_support.hpp"

#include <osg/FrameStamp>
#include <osgParticle/ConnectedParticleSystem>
#include <osgParticle/ModularEmitter>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

using keelson::Particles;
using keelson::ParticlesGlobalManager;

// Property-list XML snippets go through Particles::appendParticles, and the tests inspect the node
// graph that comes back: the emitter is its first child, and world-attached systems also put a
// frame under the manager's common root. The manager is a process-wide instance, so the fixture
// clears it before and after each test. Conditions and rates are read from the fixture's property
// tree during update traversals, which the tests run by hand with growing frame numbers. In the
// manager's own cycle, update() supplies the time step and updateParticleSystems() applies it to
// the registered systems.
KSSharedPtr<KSPropertyNode> parse(const std::string& body)
{
    const std::string xml = "<PropertyList>" + body + "</PropertyList>";
    KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    readProperties(xml.data(), int(xml.size()), node.get());
    return node;
}

// Shares one manager, one empty property tree and one frame counter among the steps of a test.
// Tests write to the tree before they traverse, because the built systems take their conditions
// and property rates from it.
class ParticlesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing comes before instance(), so settings left by earlier code in the process, such
        // as a frozen flag, can't leak into the test.
        ParticlesGlobalManager::clear();
        manager = ParticlesGlobalManager::instance();
        root = new KSPropertyNode;
    }
    void TearDown() override { ParticlesGlobalManager::clear(); }

    osg::ref_ptr<osg::MatrixTransform> build(const std::string& body)
    {
        // The parsed tree is a temporary that lives until the call returns; root, in contrast,
        // stays alive with the fixture for the conditions and rates read later.
        return Particles::appendParticles(manager.get(), parse(body).get(), root.get(), nullptr);
    }
    static osgParticle::ModularEmitter* emitterOf(osg::Group* align)
    {
        // Relies on the emitter being child 0 of the built transform. The group must have a child,
        // as getChild does no range check; a first child of another type gives null.
        return dynamic_cast<osgParticle::ModularEmitter*>(align->getChild(0));
    }
    void updateTraversal(osg::Node& node)
    {
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        // The counter is raised before use, so the first traversal is frame 1 at 1/60 s and
        // repeated calls within a test look like successive frames at 60 Hz.
        stamp->setFrameNumber(++frame);
        stamp->setSimulationTime(frame / 60.0);
        osgUtil::UpdateVisitor visitor;
        visitor.setFrameStamp(stamp.get());
        node.accept(visitor);
    }

    osg::ref_ptr<ParticlesGlobalManager> manager;
    KSSharedPtr<KSPropertyNode> root;
    unsigned frame = 0;
};

// A wind is named by where it comes from, and the expected vectors point where it goes: x is south
// and y is east. From 270 degrees at 10 kt it blows east, so y is 10 * 0.51444 = 5.1444 m/s; from
// 90 degrees at 20 kt, y is -10.2889. With no speed the direction has no effect.
TEST_F(ParticlesTest, TheWindBlowsFromItsDirectionInTheFrameAxes)
{
    const struct {
        double fromDeg, kt;
        osg::Vec3f wind;
    } cases[] = {{270, 10, {0, 5.1444445f, 0}}, {0, 10, {5.1444445f, 0, 0}}, {90, 20, {0, -10.288889f, 0}}, {45, 0, {}}};
    for (const auto& c : cases) {
        manager->setWindFrom(c.fromDeg, c.kt);
        const osg::Vec3f wind = manager->getWindVector();
        // The comparison is per axis with a tolerance because the sine or cosine of a right angle
        // in radians isn't exactly zero.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(wind[i], c.wind[i], 1e-4) << "from " << c.fromDeg << " axis " << i;
    }
}

TEST_F(ParticlesTest, TheCommonRootAndTheManagersLife)
{
    osg::Group* commonRoot = manager->getCommonRoot();
    EXPECT_EQ(commonRoot->getName(), "common particle system root");
    // Every mask bit is set except 0x2000, so a traversal whose mask holds that bit alone passes
    // the common root by.
    EXPECT_EQ(commonRoot->getNodeMask(), 0xFFFFDFFFu);
    // The geode is the sole child at the start. Later tests count on this: a second child there
    // means that a world frame has joined.
    ASSERT_EQ(commonRoot->getNumChildren(), 1u);
    EXPECT_EQ(commonRoot->getChild(0)->getName(), "common particle system geode");
    manager->setFrozen(true);
    // The flag is asked of instance() on both sides of the clear; the fixture's pointer was taken
    // before it and would say nothing about the manager in use afterwards.
    EXPECT_TRUE(ParticlesGlobalManager::instance()->isFrozen());
    ParticlesGlobalManager::clear();
    EXPECT_FALSE(ParticlesGlobalManager::instance()->isFrozen()) << "a cleared manager starts afresh";
}

// A local attachment keeps the geode beside the emitter and program, which makes three children.
// With fixed numbers and no condition there is nothing to refresh each frame, hence no update
// callback.
TEST_F(ParticlesTest, AnElementBuildsItsEmitterProgramAndSystem)
{
    osg::ref_ptr<osg::MatrixTransform> align = build(
        "<name>smoke</name><type>trail</type><attach>local</attach><align>fixed</align>"
        "<offsets><x-m>1</x-m><heading-deg>90</heading-deg></offsets><program><gravity>false</gravity><wind>false</wind></program>");
    EXPECT_EQ(align->getName(), "smoke");
    ASSERT_EQ(align->getNumChildren(), 3u) << "emitter, geode, program";
    osgParticle::ModularEmitter* emitter = emitterOf(align.get());
    ASSERT_TRUE(emitter);
    EXPECT_TRUE(dynamic_cast<osgParticle::ConnectedParticleSystem*>(emitter->getParticleSystem()));
    EXPECT_EQ(emitter->getParticleSystem()->getParticleAlignment(), osgParticle::ParticleSystem::FIXED);
    EXPECT_FALSE(emitter->getUpdateCallback()) << "nothing changes at run time";
    // OSG multiplies row vectors from the left, so the origin shows the translation alone. With
    // the heading applied after the offset, the point would end at (0, 1, 0) instead of (1, 0, 0).
    const osg::Vec3d at = osg::Vec3d(0, 0, 0) * align->getMatrix();
    EXPECT_NEAR(at.x(), 1, 1e-6) << "the translation is not turned";
    // Subtracting the moved origin leaves the pure rotation: the x axis must come out as the y
    // axis.
    const osg::Vec3d x = osg::Vec3d(1, 0, 0) * align->getMatrix() - at;
    EXPECT_NEAR(x.y(), 1, 1e-6) << "turned 90 degrees about z";

    // Two defaults at once: the align value is matched by case, so "Fixed" falls back to
    // billboard, and without an attach element the system is attached to the world.
    osg::ref_ptr<osg::MatrixTransform> world = build("<align>Fixed</align>");
    EXPECT_EQ(emitterOf(world.get())->getParticleSystem()->getParticleAlignment(),
              osgParticle::ParticleSystem::BILLBOARD);
    EXPECT_TRUE(emitterOf(world.get())->getUpdateCallback()) << "a world frame needs the callback";
}

// Covers two paths to a rate. A constant rate is in the counter as soon as the element is built,
// while one that hangs on a condition or property is read after update traversals.
TEST_F(ParticlesTest, CountersAndConditionsSetTheRate)
{
    root->setBoolValue("on", true);
    osg::ref_ptr<osg::MatrixTransform> fixed = build("<attach>local</attach><counter><particles-per-sec>"
                                                     "<value>10</value><spread>2</spread></particles-per-sec></counter>");
    auto* counter = dynamic_cast<osgParticle::RandomRateCounter*>(emitterOf(fixed.get())->getCounter());
    ASSERT_TRUE(counter);
    // The spread of a constant rate goes both ways: 10 - 2 = 8 and 10 + 2 = 12.
    EXPECT_EQ(counter->getRateRange().minimum, 8);
    EXPECT_EQ(counter->getRateRange().maximum, 12);
    // The counter draws at random, so one draw could fall inside the limits by luck. The extremes
    // of 200 one-second draws are checked; the starting values 1000 and 0 give way to the draws.
    int least = 1000, most = 0;
    for (int second = 0; second < 200; ++second) {
        const int n = counter->numParticlesToCreate(1.0);
        least = std::min(least, n);
        most = std::max(most, n);
    }
    EXPECT_GE(least, 8);
    EXPECT_LE(most, 12);

    // Under a condition the spread widens the range upwards alone: value 10 with spread 2 gives 10
    // to 12, not 8 to 12. A property rate works likewise: 2500 * 0.01 = 25, plus the extra range
    // of 5, gives 25 to 30. The last case asks for 2.5e12 and must stop at 10000 at both ends.
    const struct {
        const char* what;
        const char* body;
        bool on;
        float low, high;
    } cases[] = {
        {"a condition alone emits at the default rate while it holds", "<condition><property>on</property></condition>", true, 1, 1},
        {"and nothing while it does not", "<condition><property>on</property></condition>", false, 0, 0},
        {"a fixed rate under a condition", "<condition><property>on</property></condition><counter><particles-per-sec>"
                                            "<value>10</value><spread>2</spread></particles-per-sec></counter>", true, 10, 12},
        {"a rate of the model's properties", "<counter><particles-per-sec><property>rpm</property><factor>0.01</factor>"
                                             "<extrarange>5</extrarange></particles-per-sec></counter>", true, 25, 30},
        {"an absurd rate is kept to 10000", "<counter><particles-per-sec><property>rpm</property><factor>1e9</factor>"
                                            "</particles-per-sec></counter>", true, 10000, 10000},
    };
    root->setDoubleValue("rpm", 2500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the build and both traversals, so the whole life of the case sees one value
        // and nothing carries over from the case before.
        root->setBoolValue("on", c.on);
        // Local attachment keeps the system under its own transform, so the small scene can do
        // without the common root.
        osg::ref_ptr<osg::MatrixTransform> align = build(std::string("<attach>local</attach>") + c.body);
        osg::ref_ptr<osg::Group> scene = new osg::Group;
        scene->addChild(align.get());
        updateTraversal(*scene);  // registers the system
        updateTraversal(*scene);
        // The counter is looked at after the second frame, since the first goes to registering the
        // system.
        auto* rate = dynamic_cast<osgParticle::RandomRateCounter*>(emitterOf(align.get())->getCounter());
        ASSERT_TRUE(rate);
        EXPECT_FLOAT_EQ(rate->getRateRange().minimum, c.low);
        EXPECT_FLOAT_EQ(rate->getRateRange().maximum, c.high);
    }
}

// Each bad number has its own outcome: NaN gives the default size 1, a negative size becomes 0, a
// life of 1e9 s is cut to 600 and a rate of 1e12 to 10000. The start size is the range's minimum
// and the end size its maximum, so here the minimum exceeds the maximum. The segments placer gets
// a single empty vertex, which the build has to survive.
TEST_F(ParticlesTest, BadNumbersAreKeptToTheirLimits)
{
    osg::ref_ptr<osg::MatrixTransform> align =
        build("<attach>local</attach><counter><particles-per-sec><value>1e12</value></particles-per-sec></counter>"
              "<particle><start><size><value>nan</value></size></start><end><size><value>-3</value></size></end>"
              "<life-sec><value>1e9</value></life-sec></particle><placer><type>segments</type><vertex/></placer>");
    osgParticle::ParticleSystem* system = emitterOf(align.get())->getParticleSystem();
    const osgParticle::Particle& particle = system->getDefaultParticleTemplate();
    EXPECT_EQ(particle.getSizeRange().minimum, 1) << "not a number: the default";
    EXPECT_EQ(particle.getSizeRange().maximum, 0);
    EXPECT_EQ(particle.getLifeTime(), 600);
    auto* counter = dynamic_cast<osgParticle::RandomRateCounter*>(emitterOf(align.get())->getCounter());
    EXPECT_EQ(counter->getRateRange().maximum, 10000);
}

// A model at 50 N 10 E; its emitter travels 11 km north.
TEST_F(ParticlesTest, AWorldFrameReCentresOnATravellingEmitterAndParticlesStayPut)
{
    // Longitude 10 degrees and height 1000 m stay fixed, so latitude alone moves the emitter. The
    // result is an earth-centred translation with no rotation.
    const auto at = [](double latDeg) {
        const KSVec3<double> p = KSGeodesy::geodToCart(KSGeod::fromDegM(10, latDeg, 1000));
        return osg::Matrixd::translate(p.x(), p.y(), p.z());
    };
    osg::ref_ptr<osg::MatrixTransform> placement = new osg::MatrixTransform(at(50));
    // No attach element, so the system gets a world frame, the kind that has to follow the
    // emitter.
    osg::ref_ptr<osg::MatrixTransform> align = build("<program><gravity>false</gravity></program>");
    placement->addChild(align.get());
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    scene->addChild(placement.get());
    // The frame hangs under the common root and not under the model, so both branches must be in
    // the traversed scene.
    scene->addChild(manager->getCommonRoot());
    updateTraversal(*scene);  // registers the system
    updateTraversal(*scene);
    manager->update(0.1, KSGeod());
    ASSERT_EQ(manager->numParticleSystems(), 1u);
    ASSERT_EQ(manager->getCommonRoot()->getNumChildren(), 2u) << "the frame joined the common root";

    // Index 1, because index 0 is the geode that the common root starts with. The count was
    // asserted just above, as getChild doesn't check it.
    auto* frame = static_cast<osg::MatrixTransform*>(manager->getCommonRoot()->getChild(1));
    EXPECT_NEAR((frame->getMatrix().getTrans() - at(50).getTrans()).length(), 0, 1e-6) << "placed at the emitter";
    osgParticle::ParticleSystem* system = emitterOf(align.get())->getParticleSystem();
    std::vector<osg::Vec3d> before;
    // The system may already hold particles, so the three added here are found from this index on.
    const int first = system->numParticles();
    for (const osg::Vec3 p : {osg::Vec3(1, 2, 3), osg::Vec3(-150, 40, 12), osg::Vec3(5000, -3000, 200)}) {
        system->createParticle(nullptr)->setPosition(p);
        // Positions are local to the frame. The world position is worked out now, with the old
        // frame matrix, since re-centring changes both the matrix and the local values.
        before.push_back(osg::Vec3d(p) * frame->getMatrix());
    }
    const osg::Vec3d origin = frame->getMatrix().getTrans();
    // 0.0989 degrees of latitude at about 111.2 km a degree is 11.0 km.
    placement->setMatrix(at(50.0989));  // about 11 km
    updateTraversal(*scene);
    EXPECT_GT((frame->getMatrix().getTrans() - origin).length(), 10000) << "re-centred";
    for (size_t i = 0; i < before.size(); ++i) {
        // When the frame jumps, the stored positions must shift by the opposite amount so that
        // their product is unchanged. They are floats, whose steps between 8192 and 16384 m are
        // about 1 mm, so a small rounding error remains.
        const osg::Vec3d now = osg::Vec3d(system->getParticle(first + int(i))->getPosition()) * frame->getMatrix();
        EXPECT_LT((now - before[i]).length(), 1e-3) << i;
    }

    // From 50.0989 back to 50.05 is 0.0489 degrees, or 5.4 km. The matrix must be exactly the
    // same, not merely close, as a frame that crept along with the emitter would drag its
    // particles.
    const osg::Vec3d moved = frame->getMatrix().getTrans();
    placement->setMatrix(at(50.05));  // 5.5 km back: no re-centring
    updateTraversal(*scene);
    EXPECT_EQ(frame->getMatrix().getTrans(), moved);
}

TEST_F(ParticlesTest, ASystemWhoseModelIsRemovedLeavesTheCommonRoot)
{
    manager->initFromMainThread();
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    scene->addChild(manager->getCommonRoot());
    osg::ref_ptr<osg::Group> model = new osg::Group;
    // The first system is attached to the world and the second is local. Both are counted by the
    // manager, but only the first adds a frame to the common root: geode plus frame makes two
    // children.
    model->addChild(build("<program/>").get());
    model->addChild(build("<attach>local</attach>").get());
    scene->addChild(model.get());
    updateTraversal(*scene);
    manager->update(0.1, KSGeod());
    EXPECT_EQ(manager->numParticleSystems(), 2u);
    EXPECT_EQ(manager->getCommonRoot()->getNumChildren(), 2u);

    scene->removeChild(model.get());
    // removeChild drops the scene's reference and this drops the last one held here, so the model
    // is destroyed before the next traversal, in which the orphaned frame has to go.
    model = nullptr;
    updateTraversal(*scene);
    EXPECT_EQ(manager->getCommonRoot()->getNumChildren(), 1u) << "the frame left with its model";
    EXPECT_EQ(manager->numParticleSystems(), 0u);
}

TEST_F(ParticlesTest, SystemsAdvanceOnlyWithATimeStepAndNotWhileFrozen)
{
    osg::ref_ptr<osgParticle::ParticleSystem> system = new osgParticle::ParticleSystem;
    manager->addParticleSystem(system.get());
    // The pointer leads into the system's particle array, which may move when a particle is added;
    // no other is created in this test, so it stays valid.
    osgParticle::Particle* particle = system->createParticle(nullptr);
    osgUtil::UpdateVisitor visitor;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    visitor.setFrameStamp(stamp.get());
    // update() sets the step and updateParticleSystems() applies it. A step of 0 must leave the
    // age at 0 although the frame number moves on.
    manager->update(0, KSGeod());
    manager->updateParticleSystems(1, &visitor);
    EXPECT_EQ(particle->getAge(), 0);
    manager->update(0.5, KSGeod());
    manager->updateParticleSystems(2, &visitor);
    EXPECT_DOUBLE_EQ(particle->getAge(), 0.5);
    // This is the system's own flag, not the manager's. The step of 0.5 s is still set, so without
    // the freeze the age would reach 1.0.
    system->setFrozen(true);
    manager->updateParticleSystems(3, &visitor);
    EXPECT_DOUBLE_EQ(particle->getAge(), 0.5);
}

TEST_F(ParticlesTest, EachLiveSystemAdvancesOnceAFrameAsItWouldAlone)
{
    // Systems of different sizes (one empty), one frozen and one its owner lets go of after
    // the first frame, advanced together through the manager in whatever order it walks them;
    // a twin of each, advanced alone by the same steps, must hold the same particles, bit for
    // bit. A system skipped, advanced twice or by another step, or one system's advance
    // reaching into another's, shows.
    struct Case {
        // Zero is a valid size: an empty system has to pass through the manager without harm to
        // its neighbours.
        int particles;
        bool frozen;
        // The test's reference is released after the first frame, while the manager still has the
        // system on its books.
        bool dropped;
    };
    const Case cases[] = {{1, false, false},  {7, false, true},  {300, true, false},
                          {40, false, false}, {0, false, false}, {2, false, false}};
    // The result depends on the arguments alone, so two calls with the same case and seed give
    // identical twins. The seed is the case's index, which sets the systems apart from each other.
    auto make = [](const Case& c, float seed) {
        osg::ref_ptr<osgParticle::ParticleSystem> system = new osgParticle::ParticleSystem;
        // Set on the template before any particle is copied from it. The four steps add up to just
        // under 3 s, so with 100 s of life no particle expires and the counts stay fixed.
        system->getDefaultParticleTemplate().setLifeTime(100);
        for (int i = 0; i < c.particles; ++i) {
            osgParticle::Particle* p = system->createParticle(nullptr);
            p->setPosition(osg::Vec3(seed + float(i) * 0.25f, float(-i) * 1.5f, 3));
            p->setVelocity(osg::Vec3(1.f / float(1 + i), seed, -0.5f * float(i)));
        }
        system->setFrozen(c.frozen);
        return system;
    };
    std::vector<osg::ref_ptr<osgParticle::ParticleSystem>> systems, twins;
    for (size_t k = 0; k < std::size(cases); ++k) {
        systems.push_back(make(cases[k], float(k)));
        twins.push_back(make(cases[k], float(k)));
        manager->addParticleSystem(systems.back().get());
    }
    osgUtil::UpdateVisitor visitor;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    visitor.setFrameStamp(stamp.get());
    unsigned frameNumber = 0;
    for (const double step : {0.1, 1.0 / 60, 0.37, 2.5}) {
        manager->update(step, KSGeod());
        manager->updateParticleSystems(++frameNumber, &visitor);
        // A frozen system's twin is left unstepped, so it keeps the state it was made with. A
        // dropped system's twin stops being stepped when its partner is gone.
        for (size_t k = 0; k < std::size(cases); ++k)
            if (systems[k] && !cases[k].frozen)
                twins[k]->update(step, visitor);
        // Released after the first step has been applied, so from the second frame on the manager
        // meets a system whose owner has let go.
        for (size_t k = 0; k < std::size(cases); ++k)
            if (cases[k].dropped)
                systems[k] = nullptr;
    }
    // Six systems were added and one was released, so five must be counted.
    EXPECT_EQ(manager->numParticleSystems(), std::size(cases) - 1);
    for (size_t k = 0; k < std::size(cases); ++k) {
        if (!systems[k])
            continue;
        // The sizes must agree before the loop indexes both systems with the same i.
        ASSERT_EQ(systems[k]->numParticles(), twins[k]->numParticles()) << k;
        for (int i = 0; i < systems[k]->numParticles(); ++i) {
            const osgParticle::Particle* p = systems[k]->getParticle(i);
            const osgParticle::Particle* q = twins[k]->getParticle(i);
            EXPECT_EQ(p->getAge(), q->getAge()) << k << " " << i;
            EXPECT_EQ(p->getPosition(), q->getPosition()) << k << " " << i;
            EXPECT_EQ(p->getVelocity(), q->getVelocity()) << k << " " << i;
            EXPECT_EQ(p->getCurrentSize(), q->getCurrentSize()) << k << " " << i;
        }
        // Guards against the twins being wrong in the same way. The sum runs left to right in the
        // order of the steps, because the ages are compared exactly and another order of additions
        // could round differently.
        if (cases[k].particles > 0)
            EXPECT_EQ(systems[k]->getParticle(0)->getAge(), cases[k].frozen ? 0 : 0.1 + 1.0 / 60 + 0.37 + 2.5) << k;
    }
}

TEST_F(ParticlesTest, WithTheSwitchOffAModelGetsNoParticleSystems)
{
    model_test::TempFolder folder("particles-switch");
    // The XML names its geometry by a relative path, so the file has to lie in the same folder.
    folder.copy(model_test::fixture("flap.ac"), "flap.ac");
    const std::string file = folder.write("smoke.xml", "<PropertyList><path>flap.ac</path><particlesystem>"
                                                       "<name>smoke</name></particlesystem></PropertyList>");
    KSSharedPtr<KSPropertyNode> enabled = new KSPropertyNode;
    enabled->setBoolValue(false);
    // The switch is given to the manager, already false, before initialisation and a traversal of
    // the common root; the model is loaded once isEnabled() reads false.
    manager->setSwitchNode(enabled.get());
    manager->initFromMainThread();
    updateTraversal(*manager->getCommonRoot());
    EXPECT_FALSE(manager->isEnabled());
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = new keelson::KSReaderWriterOptions;
    options->setPropertyRoot(root.get());
    osg::ref_ptr<osg::Node> model = ksLoad3DModel(KSPath(file), options.get()).second;
    ASSERT_TRUE(model);
    // A particle system would show as a further child beside the geometry. A model that isn't a
    // group at all passes too.
    EXPECT_FALSE(model->asGroup() && model->asGroup()->getNumChildren() > 1) << "only the geometry";
}

} // namespace
