#pragma once
// The "ai-model" subsystem: owns every AI object of the simulation in the order they were
// attached, gives each a subtree "/ai/models/<type>[n]" (the first slot no valid object
// holds), builds objects from definition nodes by their "type", updates them once a frame
// and drops the ones marked for removal at the start of the next. It samples the user's
// aircraft and the radar settings for the objects' user-relative values, publishes the lift
// of the nearest thermal, and answers queries of other subsystems (distances, visibility,
// collisions, the object of a subtree, the user's aircraft as an AI aircraft).
//
// Commands: "add-aiobject" (the argument node is the definition) and "remove-aiobject"
// ("id"). An object whose update throws is logged, marked and dropped next frame; the others
// are updated as usual.
//
// Threads: main thread only.

#include "src/AIModel/base/ai_base.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <memory>
#include <string>
#include <vector>

class AVAIAircraft;
class AVAIScenarios;

class AVAIManager : public KSSubsystem
{
public:
    using ai_list_type = std::vector<KSSharedPtr<AVAIBase>>;

    AVAIManager();
    ~AVAIManager() override;

    static const char* staticSubsystemClassId() { return "ai-model"; }

    void bind() override;
    void unbind() override;
    void init() override;
    void postinit() override;
    void reinit() override;
    void shutdown() override;
    void update(double dt) override;

    /// Gives the object its subtree and a place at the end of the list, then loads its model
    /// and binds it.
    void attach(const KSSharedPtr<AVAIBase>& object);
    /// Builds, configures and attaches the object a definition describes; null for a type
    /// this simulator does not make. An object with an invalid flight plan is returned
    /// marked for removal and not attached.
    KSSharedPtr<AVAIBase> addObject(const KSPropertyNode* definition);
    // Scenarios (see AVAIScenarios): registered at init, the ones listed under "/sim/ai"
    // loaded at postinit, all unloaded at reinit and shutdown.
    /// Registers the scenario files of the search folders under `root` (the global tree,
    /// once, without one).
    static void registerScenarios(KSPropertyNode* root = nullptr);
    static KSPropertyNode_ptr registerScenarioFile(KSPropertyNode* root, const KSPath& path);
    static KSPropertyNode_ptr loadScenarioFile(const std::string& id);
    bool loadScenario(const std::string& name);
    bool unloadScenario(const std::string& name);
    void unloadAllScenarios();
    AVAIScenarios& scenarios() { return *_scenarios; }

    /// Marks the first object with the argument's "id" for removal; true when one was.
    bool removeObject(const KSPropertyNode* args);
    /// The object whose subtree is that very node, or null.
    KSSharedPtr<AVAIBase> findObjectByProps(const KSPropertyNode* props) const;

    const ai_list_type& get_ai_list() const { return _objects; }
    int getNumAiObjects() const { return static_cast<int>(_objects.size()); }
    /// The AI aircraft standing for the user's own aircraft; null before init and after
    /// shutdown. Never listed.
    AVAIAircraft* getUserAircraft() const;

    /// Straight-line distance in feet between an earth-centred position (metres) and the
    /// object.
    double calcRangeFt(const KSVec3<double>& cart, const AVAIBase* object) const;
    /// Whether the position is within the visibility of the viewer; false without
    /// "/environment/visibility-m".
    bool isVisible(const KSGeod& pos) const;
    /// The first listed object a fuse at that altitude (ft) and position (degrees) with
    /// that fuse range (ft) hits, or null. Ballistic objects, storms and thermals are never
    /// hit.
    AVAIBase* calcCollision(double altFt, double latDeg, double lonDeg, double fuseRangeFt) const;

    // The user's values, refreshed by each enabled update.
    double getUserHeading() const { return _userHeading; }
    double getUserPitch() const { return _userPitch; }
    double getUserRoll() const { return _userRoll; }
    double getUserSpeed() const { return _userSpeed; }
    double getWindFromEast() const { return _windFromEast; }
    double getWindFromNorth() const { return _windFromNorth; }
    double getUserAltitudeAgl() const { return _userAltitudeAgl; }
    bool isRadarOn() const { return _radarOn; }
    bool isRadarDebugMode() const { return _radarDebug; }
    double getRadarRangeM() const { return _radarRangeM; }
    /// What the objects' user-relative values are computed from, as of the last enabled
    /// update.
    const AVAIRadarView& radarView() const { return _radarView; }

private:
    class LodListener;

    bool addObjectCommand(const KSPropertyNode* args, KSPropertyNode* root);
    bool removeObjectCommand(const KSPropertyNode* args, KSPropertyNode* root);
    KSPropertyNode* modelsRoot();
    /// Marks a valid slot that shows the id of an object being attached.
    void markInvalid(KSPropertyNode* slot);
    void removeDeadObjects();
    void updateUserState(double dt);

    ai_list_type _objects;
    KSPropertyNode_ptr _modelsRoot, _aiRoot, _enabled, _thermalLift;
    KSPropertyNode_ptr _userAgl, _userUBody, _windEast, _windNorth, _groundSpeed;
    KSPropertyNode_ptr _visibility, _radarSwitch, _radarRange, _radarDebugNode;
    double _userHeading = 0, _userPitch = 0, _userRoll = 0, _userSpeed = 0;
    double _windFromEast = 0, _windFromNorth = 0, _userAltitudeAgl = 0;
    bool _radarOn = true, _radarDebug = false;
    double _radarRangeM = 0;
    AVAIRadarView _radarView;
    double _nearestThermalRangeNm = 10000, _thermalLiftFps = 0;
    KSSharedPtr<AVAIBase> _userAircraft;
    std::vector<std::unique_ptr<LodListener>> _lodListeners;
    bool _commandsAdded = false;
    std::unique_ptr<AVAIScenarios> _scenarios;
};
