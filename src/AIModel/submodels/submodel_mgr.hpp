#pragma once
// The submodel manager: objects an aircraft or an AI object lets go of (a rocket, a store,
// a supply canister). Submodel files of the user's aircraft ("/sim/submodels/path") and of
// AI objects define records; while a record's trigger is true the manager releases it, as
// its count, delay and repeat allow, as a ballistic object handed to the AI manager, from
// the parent's position moved by the offsets and with the parent's velocity plus the
// record's own speed. Sub-submodels named by a record leave, without a trigger, from the
// point where an object of that record hits, collides or expires.
//
// Threads: main thread only (post-fdm, after the AI manager).

#include "src/Autopilot/input_value.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

class AVAIManager;

struct SubmodelRecord {
    using Input = KSSharedPtr<AVXMLAutopilot::InputValue>;
    KSPropertyNode_ptr trigger;
    KSPropertyNode_ptr node;
    KSPropertyNode_ptr contents;
    KSPropertyNode_ptr speedSource;
    std::string name;
    std::string model;
    double speed = 2329.4;
    bool slaved = false;
    bool repeat = false;
    double delay = 0.25;
    double timer = 0;
    int32_t count = 1;
    bool offsetsInMetres = false;
    Input xOffset, yOffset, zOffset, yawOffset, pitchOffset;
    double dragArea = 0.034;
    double life = 900;
    double buoyancy = 0;
    Input azimuthError, elevationError, cdRandomness, lifeRandomness;
    bool wind = false;
    bool firstTime = false;
    double cd = 0.193;
    double weight = 0.25;
    double contentsWeight = 0;
    bool aeroStabilised = true;
    int32_t id = 0;
    bool noRoll = false, serviceable = true, random = false, collision = false, expiry = false, impact = false;
    std::string impactReports;
    double fuseRange = 0;
    std::string submodelPath;
    int32_t subId = 0;
    bool forceStabilised = false, externalForce = false;
    std::string forcePath;
    keelson::TiedPropertyList tied;
};

class AVSubmodelMgr : public KSSubsystem
{
public:
    AVSubmodelMgr();
    ~AVSubmodelMgr() override;

    static const char* staticSubsystemClassId() { return "submodel-mgr"; }

    void init() override;
    void postinit() override;
    void shutdown() override;
    void bind() override {}
    void unbind() override;
    void update(double dt) override;

    /// The AI manager the released objects go to; by default the subsystem "ai-model".
    void setAIManager(AVAIManager* manager) { _aiOverride = manager; }
    const std::vector<std::unique_ptr<SubmodelRecord>>& records() const { return _submodels; }

    /// The earth-centred release point of a record for a parent at a position with an
    /// attitude (degrees).
    static KSVec3<double> releasePoint(const SubmodelRecord& record, const KSGeod& parent, double hdg, double pitch,
                                       double roll);

private:
    struct LaunchState {
        double lat = 0, lon = 0, alt = 0, roll = 0, hdg = 0, pitch = 0, speed = 0;
        double windFromEast = 0, windFromNorth = 0, speedDown = 0, speedEast = 0, speedNorth = 0, mass = 0;
        double azimuth = 0, elevation = 0;
    };

    void loadUserSubmodels();
    void loadAISubmodels();
    bool loadSubSubmodels();
    void loadSubmodelFile(int id, const std::string& path, bool serviceable, const std::string& rootPath,
                          std::vector<std::unique_ptr<SubmodelRecord>>& list);
    bool release(SubmodelRecord& record, double dt);
    void computeLaunchState(SubmodelRecord& record);
    bool findAIParent(int id);
    void untie(SubmodelRecord& record);
    AVAIManager* aiManager() const;

    std::vector<std::unique_ptr<SubmodelRecord>> _submodels, _subsubmodels;
    std::set<std::string> _subFilesRead;
    int32_t _index = 0;
    double _impactLat = 0, _impactLon = 0, _impactElevFt = 0, _impactHdg = 0, _impactPitch = 0, _impactRoll = 0;
    bool _impact = false, _collision = false, _expiry = false;
    double _contrailAltitude = 0;
    KSPropertyNode_ptr _serviceable, _userLat, _userLon, _userAlt, _userHdg, _userPitch, _userRoll;
    KSPropertyNode_ptr _userDown, _userEast, _userNorth, _windEast, _windNorth, _contrails;
    KSPropertyNode_ptr _aiParent;
    LaunchState _launch;
    KSGeod _releaseGeod;
    AVAIManager* _aiOverride = nullptr;
    bool _missingTriggerLogged = false;
};
