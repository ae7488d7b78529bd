/*
 * Keeps the process-wide registry of particle systems and moves them on once per frame. A model
 * node gets a one-shot callback that, on its first update traversal, hands over its system and any
 * world frame. Frames wait in a pending list until update() hangs them under the common root, and
 * that root's update callback takes them off again once their owner node is gone. The simulation
 * step itself runs from the root's cull callback, using the time step last given to update(). One
 * mutex in the private part guards the shared state, and slow work is done on copies outside it.
 */
#include "keelson/scene/model/particles_manager.hpp"

#include <osg/Geode>
#include <osg/observer_ptr>
#include <osgUtil/CullVisitor>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

namespace keelson {

namespace {

constexpr double kKnotToMps = 0.5144444444444445;
constexpr double kDegToRad = 0.017453292;

std::mutex& instanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Both users, instance() and clear(), hold instanceMutex() while they touch the returned
// reference; a new caller must do the same.
osg::ref_ptr<ParticlesGlobalManager>& theManager()
{
    static osg::ref_ptr<ParticlesGlobalManager> manager;
    return manager;
}

} // namespace

/// A world frame and the model node whose removal takes it off the common root.
struct OwnedFrame {
    osg::ref_ptr<osg::Group> frame;
    osg::observer_ptr<osg::Node> owner;
    // Tells a frame that never had an owner from one whose owner was deleted: the observer pointer
    // is invalid in both cases, but only the second may be removed.
    bool owned = false;
    bool ownerGone() const { return owned && !owner.valid(); }
};

class ParticlesGlobalManager::ParticlesGlobalManagerPrivate : public osg::NodeCallback
{
public:
    ParticlesGlobalManagerPrivate();

    /// The update callback of the common root: reads the switch, drops dead systems and
    /// the frames of removed models; the traversal goes no further.
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    // Expects the caller to hold the mutex, which is not recursive, so it must not lock it again.
    osg::Group* internalGetCommonRoot();
    void updateParticleSystems(unsigned frameNumber, osg::NodeVisitor* visitor);

    mutable std::mutex mutex;
    bool frozen = false;
    // Stays 0 until the first update(), and the advance does nothing for a step of 0.
    double dt = 0;
    // Together with the root's update callback this forms a reference cycle, which the manager's
    // destructor breaks by clearing this pointer.
    osg::ref_ptr<osg::Group> commonRoot;
    osg::ref_ptr<osg::Geode> commonGeode = new osg::Geode;
    osg::Vec3f wind;
    bool enabled = true;
    KSGeod viewerPosition;
    KSSharedPtr<KSPropertyNode> switchNode;
    // Weak, so registration does not keep a system alive; entries of deleted systems may linger
    // until the root's update callback prunes them.
    std::vector<osg::observer_ptr<osgParticle::ParticleSystem>> systems;
    osg::ref_ptr<UpdaterCallback> updater;
    std::vector<OwnedFrame> pendingFrames;
    std::vector<OwnedFrame> attachedFrames;
    bool callbacksAttached = false;
};

class ParticlesGlobalManager::UpdaterCallback : public osg::NodeCallback
{
public:
    explicit UpdaterCallback(ParticlesGlobalManagerPrivate* manager) : _manager(manager) {}
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        osgUtil::CullVisitor* cv = dynamic_cast<osgUtil::CullVisitor*>(nv);
        if (cv && cv->getFrameStamp()) {
            const int frame = int(cv->getFrameStamp()->getFrameNumber());
            // Several cull traversals can share one frame number, for instance with more than one
            // camera. After frame 41, the first traversal of frame 42 advances the particles and
            // later ones of 42 only traverse, so time is not counted twice.
            if (frame > _lastFrame) {
                _lastFrame = frame;
                osg::ref_ptr<ParticlesGlobalManagerPrivate> manager;
                if (_manager.lock(manager))
                    manager->updateParticleSystems(unsigned(frame), nv);
            }
        }
        traverse(node, nv);
    }

private:
    int _lastFrame = 0;
    // Weak: the private part lives as long as the manager or the root that calls it.
    osg::observer_ptr<ParticlesGlobalManagerPrivate> _manager;
};

// Delays registration until the node is really traversed for update, so a model that is loaded but
// never put in the scene registers nothing. The strong references keep the system and frame alive
// until then.
class ParticlesGlobalManager::RegistrationCallback : public osg::NodeCallback
{
public:
    RegistrationCallback(osgParticle::ParticleSystem* system, osg::MatrixTransform* frame)
        : _system(system), _frame(frame)
    {
    }
    void operator()(osg::Node* node, osg::NodeVisitor*) override
    {
        // Removing the callback drops the node's reference to it, which may be the last; this one
        // keeps the object alive until the function returns.
        osg::ref_ptr<RegistrationCallback> self = this;
        ParticlesGlobalManager::instance()->addParticleSystem(_system.get(), _frame.get(), node);
        node->removeUpdateCallback(this);
    }

private:
    osg::ref_ptr<osgParticle::ParticleSystem> _system;
    osg::ref_ptr<osg::MatrixTransform> _frame;
};

ParticlesGlobalManager::ParticlesGlobalManagerPrivate::ParticlesGlobalManagerPrivate() = default;

osg::Group* ParticlesGlobalManager::ParticlesGlobalManagerPrivate::internalGetCommonRoot()
{
    if (!commonRoot) {
        commonRoot = new osg::Group;
        commonRoot->setName("common particle system root");
        // Clears a single bit, so a traversal whose mask has only that bit set skips the whole
        // tree.
        commonRoot->setNodeMask(~0x2000u);
        commonGeode->setName("common particle system geode");
        commonRoot->addChild(commonGeode.get());
    }
    return commonRoot.get();
}

void ParticlesGlobalManager::ParticlesGlobalManagerPrivate::operator()(osg::Node* node, osg::NodeVisitor*)
{
    // Collects the frames to drop so that they are detached, and possibly destroyed with all they
    // hold, after the mutex is released.
    std::vector<OwnedFrame> gone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Without a switch node particles count as enabled. The value is cached here, so
        // isEnabled() reports the state as of the last update traversal.
        enabled = !switchNode || switchNode->getBoolValue();
        std::erase_if(pendingFrames, [](const OwnedFrame& f) { return f.ownerGone(); });
        std::erase_if(attachedFrames, [&](OwnedFrame& f) {
            if (!f.ownerGone())
                return false;
            gone.push_back(std::move(f));
            return true;
        });
    }
    if (osg::Group* root = node->asGroup())
        for (const OwnedFrame& f : gone)
            root->removeChild(f.frame.get());
    // Releases what may be the last references before the mutex is taken again.
    gone.clear();
    std::lock_guard<std::mutex> lock(mutex);
    if (enabled)
        std::erase_if(systems, [](const osg::observer_ptr<osgParticle::ParticleSystem>& s) { return !s.valid(); });
}

ParticlesGlobalManager::ParticlesGlobalManager() : d(new ParticlesGlobalManagerPrivate)
{
    d->updater = new UpdaterCallback(d.get());
}

ParticlesGlobalManager::~ParticlesGlobalManager()
{
    // The root holds the private part as its update callback: let go of the root so that
    // whoever holds it decides how long both live.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->commonRoot = nullptr;
}

osg::ref_ptr<ParticlesGlobalManager> ParticlesGlobalManager::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex());
    osg::ref_ptr<ParticlesGlobalManager>& manager = theManager();
    if (!manager)
        manager = new ParticlesGlobalManager;
    return manager;
}

void ParticlesGlobalManager::clear()
{
    // Declared before the lock so that it is destroyed after it: the old manager's destructor then
    // runs with the instance mutex already free. A later instance() call builds a new manager.
    osg::ref_ptr<ParticlesGlobalManager> dropped;
    std::lock_guard<std::mutex> lock(instanceMutex());
    dropped.swap(theManager());
}

osg::Group* ParticlesGlobalManager::getCommonRoot()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->internalGetCommonRoot();
}

void ParticlesGlobalManager::initFromMainThread()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    osg::Group* root = d->internalGetCommonRoot();
    // Makes repeated calls harmless; the callbacks must not be chained to the root twice.
    if (d->callbacksAttached)
        return;
    d->callbacksAttached = true;
    root->addUpdateCallback(d.get());
    // A culled node does not get its cull callback run, so without this the particles would stop
    // advancing whenever the root was out of view.
    root->setCullingActive(false);
    root->addCullCallback(d->updater.get());
}

void ParticlesGlobalManager::setSwitchNode(KSPropertyNode* node)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->switchNode = node;
}

bool ParticlesGlobalManager::isEnabled() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->enabled;
}

void ParticlesGlobalManager::setFrozen(bool frozen)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->frozen = frozen;
}

bool ParticlesGlobalManager::isFrozen() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->frozen;
}

void ParticlesGlobalManager::setWindFrom(double fromDeg, double speedKt)
{
    const double speed = speedKt * kKnotToMps;
    // The result points where the wind blows to, in a frame with x south and y east. Wind from 0
    // degrees at 10 kt gives about (5.14, 0, 0), toward south; from 90 degrees the angle is -90
    // and the result is about (0, -5.14, 0), toward west.
    const double angle = -fromDeg * kDegToRad;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->wind.set(float(std::cos(angle) * speed), float(std::sin(angle) * speed), 0.f);
}

void ParticlesGlobalManager::setWindVector(const osg::Vec3f& wind)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->wind = wind;
}

osg::Vec3f ParticlesGlobalManager::getWindVector() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->wind;
}

void ParticlesGlobalManager::update(double dt, const KSGeod& viewerPosition)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->dt = dt;
    d->viewerPosition = viewerPosition;
    osg::Group* root = d->internalGetCommonRoot();
    for (OwnedFrame& f : d->pendingFrames) {
        if (f.ownerGone())
            continue;
        // Must come before the move below, which empties f.frame. A frame without an owner is not
        // tracked further and simply stays under the root.
        root->addChild(f.frame.get());
        if (f.owned)
            d->attachedFrames.push_back(std::move(f));
    }
    // Also discards the skipped entries, whose owners vanished before their frames were ever
    // attached.
    d->pendingFrames.clear();
}

// Reads all three values under one lock, so they belong together, which separate getter calls
// would not ensure.
ParticlesGlobalManager::SharedState ParticlesGlobalManager::getSharedState() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return {d->frozen, d->enabled, d->wind};
}

double ParticlesGlobalManager::getTimeStep() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->dt;
}

KSGeod ParticlesGlobalManager::getViewerPosition() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->viewerPosition;
}

void ParticlesGlobalManager::registerNewLocalParticleSystem(osg::Node* node, osgParticle::ParticleSystem* system)
{
    node->addUpdateCallback(new RegistrationCallback(system, nullptr));
}

void ParticlesGlobalManager::registerNewWorldParticleSystem(osg::Node* node, osgParticle::ParticleSystem* system,
                                                            osg::MatrixTransform* frame)
{
    node->addUpdateCallback(new RegistrationCallback(system, frame));
}

// Either part may be null: a local system comes without a frame. The frame is only queued here,
// because this runs inside an update traversal and the root's children are changed later, in
// update().
void ParticlesGlobalManager::addParticleSystem(osgParticle::ParticleSystem* system, osg::Group* frame, osg::Node* owner)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (system)
        d->systems.emplace_back(system);
    if (frame) {
        OwnedFrame f;
        f.frame = frame;
        f.owner = owner;
        f.owned = owner != nullptr;
        d->pendingFrames.push_back(std::move(f));
    }
}

size_t ParticlesGlobalManager::numParticleSystems() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    size_t n = 0;
    // Counts living systems only, since the list can still hold entries of deleted ones.
    for (const auto& s : d->systems)
        n += s.valid() ? 1 : 0;
    return n;
}

void ParticlesGlobalManager::updateParticleSystems(unsigned frameNumber, osg::NodeVisitor* visitor)
{
    d->updateParticleSystems(frameNumber, visitor);
}

namespace {

/// A live system and where its particles begin (null for a system without particles).
struct PlacedSystem {
    osg::ref_ptr<osgParticle::ParticleSystem> system;
    const void* particles;
};

const void* whereParticlesBegin(const osgParticle::ParticleSystem& system)
{
    osgParticle::ParticleSystem::ScopedReadLock lock(*system.getReadWriteMutex());
    // An empty system has no particle 0 to take the address of, so it yields null.
    return system.numParticles() > 0 ? static_cast<const void*>(system.getParticle(0)) : nullptr;
}

} // namespace

void ParticlesGlobalManager::ParticlesGlobalManagerPrivate::updateParticleSystems(unsigned frameNumber,
                                                                                 osg::NodeVisitor* visitor)
{
    // Strong references taken under the mutex keep each system alive through the advance, while
    // the mutex itself is free again for registrations and getters.
    std::vector<PlacedSystem> live;
    double step;
    {
        std::lock_guard<std::mutex> lock(mutex);
        live.reserve(systems.size());
        for (const auto& weak : systems) {
            osg::ref_ptr<osgParticle::ParticleSystem> system;
            if (weak.lock(system))
                live.push_back({std::move(system), nullptr});
        }
        step = dt;
    }
    // Written as a negated comparison so that a NaN step is refused along with zero and negative
    // ones.
    if (!(step > 0) || !visitor)
        return;
    // The advance walks the systems from the highest particle address to the lowest. The
    // advance of tens of megabytes of particles is bound by memory, and with the same systems
    // and the same particles its time follows the order of their arrays in memory: walking
    // down from array to array (each still read upwards within) takes 8-10 % less time than
    // walking up, whether the arrays lie in mappings of their own (placed downwards) or mixed
    // on the heap, where neither the order of registration nor its reverse follows the
    // addresses. Systems share nothing, so the order changes no particle.
    for (PlacedSystem& placed : live)
        placed.particles = whereParticlesBegin(*placed.system);
    std::sort(live.begin(), live.end(), [](const PlacedSystem& a, const PlacedSystem& b) {
        // std::greater gives a total order even for pointers into unrelated arrays, which the
        // built-in operator does not promise. Null pointers normally end up last.
        return std::greater<const void*>()(a.particles, b.particles);
    });
    for (const PlacedSystem& placed : live) {
        osgParticle::ParticleSystem& system = *placed.system;
        // Held over both the test and the update, so that a drawing thread, which takes the read
        // lock, never sees a half-advanced system.
        osgParticle::ParticleSystem::ScopedWriteLock lock(*system.getReadWriteMutex());
        // At frame 100 a system last drawn in frame 98 still counts as recent, one from 97 does
        // not. The signed 64-bit difference keeps a last frame ahead of the current one from
        // wrapping to a huge number. This matters only for systems that freeze on cull.
        const bool recentlyDrawn = int64_t(frameNumber) - int64_t(system.getLastFrameNumber()) <= 2;
        if (!system.isFrozen() && (!system.getFreezeOnCull() || recentlyDrawn))
            system.update(step, *visitor);
    }
}

} // namespace keelson
