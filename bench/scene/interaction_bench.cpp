// Particles and pointer events, each against the stock or the floor:
// - 100 particle systems of 1000 living particles, one frame each (update and cull
//   traversals, no drawing): ours through the particle manager (the shared wind, each
//   system's run-time callback with its world-frame check, the manager's advance of every
//   live system from the common root's cull) against stock osgParticle systems with the
//   same emitters and fluid programs under a stock ParticleSystemUpdater, a frame of each
//   in turn in the same loop;
// - 10^4 synthesised mouse events (press, drag, release) dispatched to knob, slider and pick
//   animations against firing the same bindings directly.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/knob_animation.hpp"
#include "keelson/scene/model/pick_events.hpp"
#include "keelson/scene/model/particles.hpp"
#include "keelson/scene/model/particles_manager.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Geometry>
#include <osgGA/GUIEventAdapter>
#include <osgParticle/FluidProgram>
#include <osgParticle/ModularEmitter>
#include <osgParticle/ParticleSystemUpdater>
#include <osgParticle/RandomRateCounter>
#include <osgUtil/SceneView>
#include <osgUtil/UpdateVisitor>

#include <memory>
#include <string>
#include <vector>

namespace {

using keelson::Particles;
using keelson::ParticlesGlobalManager;

constexpr int kSystems = 100;
constexpr int kParticles = 1000;

void fill(osgParticle::ParticleSystem& system)
{
    osgParticle::Particle& t = system.getDefaultParticleTemplate();
    t.setLifeTime(1e6);
    for (int i = 0; i < kParticles; ++i) {
        osgParticle::Particle* p = system.createParticle(&t);
        p->setPosition(osg::Vec3(float(i % 10), float(i / 10 % 10), float(i / 100)));
        p->setVelocity(osg::Vec3(1, 0, 0.5f));
    }
}

const char* const kElement = "<PropertyList><attach>world</attach><counter><particles-per-sec><value>0</value>"
                             "</particles-per-sec></counter><program><gravity>true</gravity><wind>true</wind></program>"
                             "</PropertyList>";

// One frame as a viewer runs it, without drawing: the update traversal, then the cull
// traversal in which emitters, programs and the systems' advance run.
class Frames
{
public:
    explicit Frames(osg::Node* scene) : _scene(scene), _view(new osgUtil::SceneView), _stamp(new osg::FrameStamp)
    {
        _view->setDefaults();
        _view->setSceneData(scene);
        _view->setViewport(0, 0, 800, 600);
        _view->setViewMatrixAsLookAt(osg::Vec3(5, -60, 5), osg::Vec3(5, 0, 5), osg::Vec3(0, 0, 1));
        _view->setProjectionMatrixAsPerspective(40, 800.0 / 600.0, 1, 1000);
    }
    void run()
    {
        ++_frame;
        _stamp->setFrameNumber(unsigned(_frame));
        _stamp->setSimulationTime(_frame / 60.0);
        _stamp->setReferenceTime(_frame / 60.0);
        osgUtil::UpdateVisitor visitor;
        visitor.setFrameStamp(_stamp.get());
        _scene->accept(visitor);
        _view->setFrameStamp(_stamp.get());
        _view->cull();
    }

private:
    osg::ref_ptr<osg::Node> _scene;
    osg::ref_ptr<osgUtil::SceneView> _view;
    osg::ref_ptr<osg::FrameStamp> _stamp;
    int _frame = 0;
};

// Ours: the systems built from one particle element each, registered by a first frame,
// then filled.
class ManagedParticles
{
public:
    ManagedParticles()
    {
        ParticlesGlobalManager::clear();
        _manager = ParticlesGlobalManager::instance();
        readProperties(kElement, int(std::char_traits<char>::length(kElement)), _config.get());
        _manager->initFromMainThread();
        for (int i = 0; i < kSystems; ++i) {
            osg::ref_ptr<osg::MatrixTransform> align =
                Particles::appendParticles(_manager.get(), _config.get(), _root.get(), nullptr);
            _scene->addChild(align.get());
            _systems.push_back(static_cast<osgParticle::ModularEmitter*>(align->getChild(0))->getParticleSystem());
        }
        // The common root comes after the models, where the scenery hangs it: each frame's cull
        // runs every system's emitter and fluid program first and the manager's advance of
        // all the systems after them, as the stock updater after its systems does.
        _scene->addChild(_manager->getCommonRoot());
        _frames = std::make_unique<Frames>(_scene.get());
        _frames->run();  // registration
        _manager->update(1 / 60.0, KSGeod());
        for (osgParticle::ParticleSystem* s : _systems)
            fill(*s);
    }
    ~ManagedParticles() { ParticlesGlobalManager::clear(); }
    double frame(std::string&)
    {
        return keelson::bench::threadSeconds([&] {
            _manager->setWindFrom(270, 10);
            _manager->update(1 / 60.0, KSGeod());
            _frames->run();
        });
    }
    double age() const { return _systems.front()->getParticle(0)->getAge(); }

private:
    osg::ref_ptr<ParticlesGlobalManager> _manager;
    KSSharedPtr<KSPropertyNode> _root = new KSPropertyNode, _config = new KSPropertyNode;
    osg::ref_ptr<osg::Group> _scene = new osg::Group;
    std::vector<osgParticle::ParticleSystem*> _systems;
    std::unique_ptr<Frames> _frames;
};

// The reference: the same emitters, fluid programs and particles, stock.
class StockParticles
{
public:
    StockParticles()
    {
        for (int i = 0; i < kSystems; ++i) {
            osg::ref_ptr<osgParticle::ParticleSystem> system = new osgParticle::ParticleSystem;
            osg::ref_ptr<osgParticle::ModularEmitter> emitter = new osgParticle::ModularEmitter;
            emitter->setParticleSystem(system.get());
            osg::ref_ptr<osgParticle::RandomRateCounter> counter = new osgParticle::RandomRateCounter;
            counter->setRateRange(0, 0);
            emitter->setCounter(counter.get());
            osg::ref_ptr<osgParticle::FluidProgram> program = new osgParticle::FluidProgram;
            program->setFluidToAir();
            program->setParticleSystem(system.get());
            osg::ref_ptr<osg::MatrixTransform> align = new osg::MatrixTransform;
            align->addChild(emitter.get());
            align->addChild(program.get());
            osg::ref_ptr<osg::Geode> geode = new osg::Geode;
            geode->addDrawable(system.get());
            osg::ref_ptr<osg::MatrixTransform> frame = new osg::MatrixTransform;
            frame->addChild(geode.get());
            _scene->addChild(align.get());
            _scene->addChild(frame.get());
            _updater->addParticleSystem(system.get());
            _programs.push_back(program);
            fill(*system);
        }
        _scene->addChild(_updater.get());
        _frames = std::make_unique<Frames>(_scene.get());
        // The updater's first frame only reads the clock and advances nothing: run untimed, as
        // the managed systems' registration frame is, so that every timed frame of both sides
        // moves every particle.
        _frames->run();
    }
    double frame(std::string&)
    {
        return keelson::bench::threadSeconds([&] {
            for (const auto& program : _programs)
                program->setWind(osg::Vec3(0, 5.1444f, 0));
            _frames->run();
        });
    }
    double age() const { return _updater->getParticleSystem(0)->getParticle(0)->getAge(); }

private:
    osg::ref_ptr<osg::Group> _scene = new osg::Group;
    osg::ref_ptr<osgParticle::ParticleSystemUpdater> _updater = new osgParticle::ParticleSystemUpdater;
    std::vector<osg::ref_ptr<osgParticle::FluidProgram>> _programs;
    std::unique_ptr<Frames> _frames;
};

// Both sides advance in the same iterations, a frame of each, taking turns to go first
// (PairedRuns). Run in repetitions of their own, one side's after the other's, each side's
// 28 MB of particles met a stretch of the machine of its own: the same build read 0.88 in one
// quiet run and 1.02 in the next, with one side's repetitions alternating between two levels
// 12 % apart while the other's held. Paired, a frame of either side starts where the other
// side's frame left the caches, as a frame of the simulator starts after the rest of a frame's
// work, and a slow stretch meets both alike. Each frame is timed in the processor time of the
// thread (the frame is all this thread's work), so that a frame the scheduler interrupts on a
// loaded machine counts only its own work, and the row is the median of the repetitions' own
// ratios. Each loop makes both sides afresh and runs one untimed frame of each before the
// clock starts. Which side goes first turns from one loop to the next, not from one iteration
// to the next: turning each iteration put two frames of the same side back to back at every
// other turn (ours, stock | stock, ours | ours, stock), and a frame right after its own side's
// found that frame's last particles still in the caches, which a frame of the simulator,
// after the rest of a frame's work, does not (ours, walking its systems in reverse then, gained
// most from it).
keelson::bench::PairedRuns& particleRuns()
{
    static keelson::bench::PairedRuns runs{keelson::bench::PairedRuns::Turns::EachLoop};
    return runs;
}

// The age of a particle after each side's last loop: both move every particle in every frame.
double g_particleAge[2] = {0, 0};

void particleSide(benchmark::State& state, bool managed)
{
    if (!particleRuns().report(state, managed)) {
        ManagedParticles ours;
        StockParticles stock;
        std::string ignored;
        ours.frame(ignored);
        stock.frame(ignored);
        particleRuns().runLoop(
            state, managed, [&](std::string& error) { return ours.frame(error); },
            [&](std::string& error) { return stock.frame(error); });
        g_particleAge[0] = ours.age();
        g_particleAge[1] = stock.age();
    }
    state.counters["age"] = g_particleAge[managed ? 0 : 1];
}

void BM_ManagedParticleSystems(benchmark::State& state) { particleSide(state, true); }

void BM_StockParticleSystems(benchmark::State& state) { particleSide(state, false); }

// ---- Pointer events ------------------------------------------------------------------------

int g_fired = 0;
bool count(const KSPropertyNode*, KSPropertyNode*)
{
    ++g_fired;
    return true;
}

constexpr int kEvents = 10000;

struct Targets {
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    osg::ref_ptr<osg::Group> model = new osg::Group;
    std::vector<KSSharedPtr<KSPickCallback>> callbacks;

    Targets()
    {
        const char* const elements[] = {
            "<type>knob</type><object-name>a</object-name><action><binding><command>bench-count</command></binding></action>",
            "<type>slider</type><object-name>b</object-name><action><binding><command>bench-count</command></binding></action>",
            "<type>pick</type><object-name>c</object-name><action><button>0</button>"
            "<binding><command>bench-count</command></binding></action>"};
        for (const char* name : {"a", "b", "c"}) {
            osg::ref_ptr<osg::Geode> geode = new osg::Geode;
            geode->setName(name);
            model->addChild(geode.get());
        }
        for (const char* element : elements)
            ksAnimateFromText(model.get(), root.get(), std::string("<PropertyList>") + element + "</PropertyList>");
        for (unsigned i = 0; i < model->getNumChildren(); ++i)
            if (const KSSceneUserData* data = KSSceneUserData::getSceneUserData(model->getChild(i)))
                callbacks.emplace_back(data->getPickCallback(0));
    }
};

void BM_DispatchedMouseEvents(benchmark::State& state)
{
    KSCommandMgr::instance()->addCommand("bench-count", &count);
    Targets targets;
    osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    for (auto _ : state) {
        for (int i = 0; i < kEvents / 3; ++i) {
            KSPickCallback* callback = targets.callbacks[size_t(i) % targets.callbacks.size()].get();
            event->setX(100);
            callback->buttonPressed(0, *event, {});
            event->setX(100 + 10.5f);
            callback->mouseMoved(*event, nullptr);
            callback->buttonReleased(0, *event, nullptr);
        }
    }
    benchmark::DoNotOptimize(g_fired);
    KSCommandMgr::instance()->removeCommand("bench-count");
}

void BM_BindingsFiredDirectly(benchmark::State& state)
{
    KSCommandMgr::instance()->addCommand("bench-count", &count);
    KSSharedPtr<KSPropertyNode> config = new KSPropertyNode, root = new KSPropertyNode;
    const char* xml = "<PropertyList><binding><command>bench-count</command></binding></PropertyList>";
    readProperties(xml, int(std::char_traits<char>::length(xml)), config.get());
    const KSBindingList bindings = readBindingList(config->getChildren("binding"), root.get());
    for (auto _ : state)
        for (int i = 0; i < kEvents / 3; ++i)
            fireBindingList(bindings, i % 3 == 2 ? 0.0 : 1.0, 1.0);
    benchmark::DoNotOptimize(g_fired);
    KSCommandMgr::instance()->removeCommand("bench-count");
}

} // namespace

BENCHMARK(BM_ManagedParticleSystems)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20)->Repetitions(9);
BENCHMARK(BM_StockParticleSystems)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20)->Repetitions(9);
BENCHMARK(BM_DispatchedMouseEvents)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_BindingsFiredDirectly)->Unit(benchmark::kMicrosecond)->Repetitions(5);

int main(int argc, char** argv)
{
    // Both sides run the same osgParticle code on the same particles: the emitters, the fluid
    // programs and each system's advance (callgrind: the manager's advance and the stock
    // updater's traversal within 0.1 % of each other, the wind and frame checks about 150
    // instructions a system, and in a cache simulation the manager's walk, in the order of the
    // particle arrays in memory, misses the last level within 2 % of the updater's walk), so
    // the particle row is a tie and what a run reads is the machine's spread around 1
    // (0.99-1.05 in alternated runs at a load of 5-30). Its goal is that of a tie, as for the
    // compositor's default pipeline against the stock viewer: the manager adds no more than
    // 5 % to the frame's particle work; a goal of 1 would ask the same code to run faster
    // than itself.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_ManagedParticleSystems", "BM_StockParticleSystems",
          "100 particle systems x 1000 particles, one frame with wind and frame checks",
          "stock osgParticle systems, emitters and fluid programs under a ParticleSystemUpdater "
          "(the same particle code on both sides: the goal allows for a tie)",
          1.05, {}, true},
         {"BM_DispatchedMouseEvents", "BM_BindingsFiredDirectly", "10^4 mouse events to knob, slider and pick",
          "the same bindings fired directly", 2.0}});
}
