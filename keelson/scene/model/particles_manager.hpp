#pragma once
// The one process-wide owner of what every particle system shares: the common root under
// which world-fixed particle frames are drawn, the list of live systems it advances once
// per frame, the wind, and the enabled and frozen flags.
//
//   scenery init:   root = instance()->getCommonRoot(); add it to the scene;
//                   setSwitchNode(/sim/rendering/particles); initFromMainThread()
//   each frame:     setWindFrom(deg, kt); update(dt, viewer position)
//   freeze:         setFrozen(flag)
//   reset, exit:    clear()
//
// Systems register themselves through a callback on their model's align node, on the
// first update traversal after the model was loaded. They are held weakly: a system
// whose model is gone leaves the list. A world frame leaves the common root at the next
// update traversal of the root once the model that made it is gone, so traffic that comes
// and goes does not leave particle frames behind to be advanced for ever.
//
// Wind is in the axes of the particle frames: x toward south, y toward east, z up. A
// wind from 270 degrees (west) blows toward +y.
//
// Threads: instance and clear under a process-wide mutex; every other call under the
// manager's own mutex, from any thread (loader threads ask isEnabled). Systems advance on
// the first cull traversal of each frame, under each system's own lock; the manager's
// mutex is never held while a system advances.

#include "keelson/math/geod.hpp"
#include "keelson/props/props.hpp"

#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/NodeCallback>
#include <osg/Referenced>
#include <osg/ref_ptr>
#include <osg/Vec3f>
#include <osgParticle/ParticleSystem>

#include <cstddef>

namespace keelson {

class ParticlesGlobalManager : public osg::Referenced
{
public:
    /// The manager, made on first use.
    static osg::ref_ptr<ParticlesGlobalManager> instance();
    /// Drops the manager; the next instance() makes a new one. The common root handed out
    /// earlier stays wherever its holder put it.
    static void clear();

    /// The "common particle system root" group (made when missing).
    osg::Group* getCommonRoot();
    /// Hangs the manager's update and cull callbacks on the common root (once).
    void initFromMainThread();
    /// The property whose value is the enabled flag, read at each update of the root.
    void setSwitchNode(KSPropertyNode* node);
    bool isEnabled() const;
    void setFrozen(bool frozen);
    bool isFrozen() const;
    /// The wind from a direction (degrees) at a speed (knots).
    void setWindFrom(double fromDeg, double speedKt);
    void setWindVector(const osg::Vec3f& wind);
    osg::Vec3f getWindVector() const;
    /// Stores the frame time and the viewer's position and adds waiting world frames to
    /// the common root.
    void update(double dt, const KSGeod& viewerPosition);
    double getTimeStep() const;
    /// The flags and the wind in one look, for the per-frame callbacks of the systems.
    struct SharedState {
        bool frozen;
        bool enabled;
        osg::Vec3f wind;
    };
    SharedState getSharedState() const;
    KSGeod getViewerPosition() const;

    /// Registers a system on the first update traversal of `node` (its model's align node).
    void registerNewLocalParticleSystem(osg::Node* node, osgParticle::ParticleSystem* system);
    void registerNewWorldParticleSystem(osg::Node* node, osgParticle::ParticleSystem* system,
                                        osg::MatrixTransform* frame);
    /// Adds a system (weakly) and, when given, its frame for the next update; `owner` is the
    /// model node whose removal takes the frame off the common root (none: it stays).
    void addParticleSystem(osgParticle::ParticleSystem* system, osg::Group* frame = nullptr,
                           osg::Node* owner = nullptr);

    /// Systems still alive in the list (for inspection).
    size_t numParticleSystems() const;
    /// Advances every live system by the stored time step (the cull callback runs this once
    /// per frame number).
    void updateParticleSystems(unsigned frameNumber, osg::NodeVisitor* visitor);

    class ParticlesGlobalManagerPrivate;
    class UpdaterCallback;
    class RegistrationCallback;

protected:
    ~ParticlesGlobalManager() override;

private:
    ParticlesGlobalManager();
    osg::ref_ptr<ParticlesGlobalManagerPrivate> d;
};

} // namespace keelson
