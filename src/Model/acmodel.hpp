#pragma once
// The "aircraft-model" subsystem: the user's own aircraft in the 3D scene. It loads the
// aircraft's exterior model (every "/sim/model" entry not marked "interior", else the glider
// of the data folder) and its interior models, hangs them under the scenery's aircraft and
// interior branches, places them at the aircraft's position and attitude every frame, hides
// the exterior in view 0 unless that view is internal, and feeds the aircraft's sound effects
// with position, attitude, velocity and atmosphere.
//
// The renderer reaches the models through the scenery's aircraft branch
// (avAircraftBranch()), which holds the exterior placement's switch after init.
//
// Threads: main thread only; the viewer's cull and draw read the placements' nodes after
// the update phase of each frame.

#include "src/Model/aircraft_fx.hpp"

#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/model/placement.hpp"
#include "keelson/scene/util/model_data.hpp"
#include "keelson/structure/subsystem.hpp"

#include <memory>
#include <vector>

namespace osg {
class Group;
}

class AVAircraftModel : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "aircraft-model"; }

    /// Makes the sound effects of group "fx" and reads their configuration at once.
    AVAircraftModel();
    ~AVAircraftModel() override;

    void init() override;
    /// Shutdown, the sound effects read again, init, then "/sim/signals/model-reinit".
    void reinit() override;
    void shutdown() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    /// The exterior placement; null before init, after shutdown, and when not even the
    /// glider could be loaded.
    virtual KSModelPlacement* getPlacement() const { return _exterior.get(); }
    /// The last velocity read: north, east, down in feet per second.
    virtual KSVec3<double>& currentVelocity() { return _velocity; }

    /// The interior placement; null unless the aircraft lists an interior model.
    KSModelPlacement* getInteriorPlacement() const { return _interior.get(); }
    AVAircraftFX* getFX() const { return _fx.get(); }

private:
    void detachAndDrop();

    std::unique_ptr<KSModelPlacement> _exterior;
    std::unique_ptr<KSModelPlacement> _interior;
    // One script hook per loaded model: dropping it with the model runs the model's unload script.
    std::vector<osg::ref_ptr<keelson::KSModelData>> _scripts;
    KSVec3<double> _velocity;
    KSSharedPtr<AVAircraftFX> _fx;
    KSPropertyNode_ptr _speedNorth;
    KSPropertyNode_ptr _speedEast;
    KSPropertyNode_ptr _speedDown;
};

/// The scenery's branch the user aircraft's exterior hangs under; null without a scenery
/// that has one.
osg::Group* avAircraftBranch();
/// The scenery's branch of the aircraft's interior models; null as above.
osg::Group* avInteriorBranch();
