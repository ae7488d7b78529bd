#pragma once
// AVTessim, the flight model "tes": a Tessim executive flying the aircraft that /sim/aero
// names, as the flight shell sees it. Construction loads the definition (from the aircraft
// folder, engines and systems from the data folder's generic Tessim folders) and installs
// the simulator's ground below the executive; init applies the start position, starts the
// engines when asked (and always in an air start) and trims on request; each update copies
// the controls, engine switches, fuel and environment in, runs one executive frame per
// step, moves the tail hook and the AI wakes, and copies the results out into the interface
// state and the simulator's properties.
//
// Errors: an aircraft that cannot be loaded (unknown /sim/aero, a refused definition, no
// contact unit) throws a ks_exception with its cause out of the constructor; the shell
// reports it and flies the null model. A crash (the executive ending its run, its crash
// message, or the aircraft more than 100 ft below the ground) publishes that step's
// results, then freezes the aircraft and sets /sim/crashed.
// Hot path: the nodes of the per-step exchange, engines, tanks and gear included, are
// resolved once after loading; update allocates nothing.
// Threads: main thread only (the shell's update), like the executive and its ground.

#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/math/location.hpp"
#include "src/FDM/flight.hpp"

#include "keelson/props/props.hpp"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace Tessim {
class AVFDMExec;
class AVPropertyManager;
class AVInitialCondition;
class AVPropagate;
class AVInertial;
class AVAtmosphere;
class AVStandardAtmosphere;
class AVWinds;
class AVFCS;
class AVMassBalance;
class AVAuxiliary;
class AVPropulsion;
class AVAerodynamics;
class AVGroundReactions;
class AVAircraft;
class AVAccelerations;
} // namespace Tessim

class AVTessim : public AVInterface
{
public:
    explicit AVTessim(double dt);
    ~AVTessim() override;

    void init() override;
    void unbind() override;
    void update(double dt) override;
    using AVInterface::suspend;
    void suspend(bool suspended) override;

    /// Switches the executive's outputs off; always false.
    bool toggle_data_logging() override;
    /// Switches the executive's outputs on or off; returns the argument.
    bool toggle_data_logging(bool on) override;

    void set_Latitude(double lat) override;
    void set_Longitude(double lon) override;
    void set_Altitude(double altFt) override;
    void set_V_calibrated_kts(double kts) override;
    void set_Mach_number(double mach) override;
    void set_Velocities_Local(double north, double east, double down) override;
    void set_Velocities_Body(double u, double v, double w) override;
    void set_Euler_Angles(double phi, double theta, double psi) override;
    void set_Climb_Rate(double fps) override;
    void set_Gamma_vert_rad(double gamma) override;

    /// Height above the simulator's ground (ft) of an earth-centred point (ft), with the
    /// contact point, normal and ground velocities (any output may be null). Copies the
    /// ground's material into the executive's ground surface.
    double query_ground_ft(double t, const double pt[3], double maxAltOffsetFt, double contact[3], double normal[3],
                           double linearVel[3], double angularVel[3]);

    Tessim::AVFDMExec* executive() const { return _exec.get(); }
    /// One step's exchange alone: the inputs copied in and the results out, without the
    /// ground cache or a frame (what the exchange costs is measured so).
    void exchange()
    {
        copy_to_model();
        copy_from_model();
    }
    bool crashed() const { return _crashed; }
    bool trimPending() const { return _trimPending; }

private:
    struct EngineNodes
    {
        // What the exchange publishes of the engine (below its node) and of its propeller
        // (below the thruster node); each node is made on its first use.
        enum Output { oEgt, oOilTemp, oOilPressure, oMpOsi, oMpInhg, oCht, oRpm, oN1, oN2, oAugmentation,
            oWaterInjection, oIgnition, oNozzle, oInlet, oEpr, oReversed, oCutoff, oItt, oStarting, oGenerator,
            oDamaged, oIelu, oFuelFlowGph, oThrust, oFuelFlowPph, oRunning, oStarter, oCranking, oPropRpm, oPitch,
            oTorque, oFeathered, kOutputs };
        static const char* const kOutputNames[kOutputs];
        KSPropertyNode* out(Output o)
        {
            KSPropertyNode_ptr& node = outputs[o];
            if (!node) [[unlikely]]
                return make(o);
            return node.get();
        }
        KSPropertyNode* make(Output o);
        std::array<KSPropertyNode_ptr, kOutputs> outputs;

        KSPropertyNode_ptr engine, thruster;
        KSPropertyNode_ptr throttle, mixture, advance, feather, magnetos, augmentation, reverser, cutoff, ignition,
            condition, generator, starter, waterInjection, running;
    };
    struct TankNodes
    {
        KSPropertyNode_ptr density, level, unusable, capacity, temperature, arm;
    };
    struct GearNodes
    {
        KSPropertyNode_ptr wow, rollspeed, position, compressionNorm, compressionFt, steering;
    };

    void resolveNodes();
    void publishTanksAtLoad();
    /// The ground query; the height along the local vertical (a geodetic conversion) is
    /// worked out only when `wantHeight` is set, else 0 is returned.
    double query_ground(double t, const double pt[3], double maxAltOffsetFt, double contact[3], double normal[3],
                        double linearVel[3], double angularVel[3], bool wantHeight);
    bool copy_to_model();
    bool copy_from_model();
    void prepare_ground(const Tessim::AVLocation& location, double dt);
    void publish_gear_geometry();
    void publish_gear_state();
    void run_trim();
    void apply_hook_and_wake_forces(double t);
    void drainMessages();
    void setBodyVelocity(const Tessim::AVColumnVector3& uvw);
    double speedOfSound() const;
    void logInitialState();
    /// After the seat on the ground: a warning when no wheel carries the aircraft.
    void warnWithoutWheelsOnTheGround() const;

    std::unique_ptr<Tessim::AVPropertyManager> _propertyManager;
    std::unique_ptr<Tessim::AVFDMExec> _exec;
    Tessim::AVInitialCondition* _ic = nullptr;
    bool _trimPending = true;
    // Whether the setters write into the initial condition (from construction to the end of
    // init) or into the running state.
    bool _toInitialCondition = true;

    Tessim::AVPropagate* _propagate = nullptr;
    Tessim::AVInertial* _inertial = nullptr;
    Tessim::AVAtmosphere* _atmosphere = nullptr;
    Tessim::AVWinds* _winds = nullptr;
    /// The atmosphere when it is the standard one (it takes the dew point), found at load.
    Tessim::AVStandardAtmosphere* _standardAtmosphere = nullptr;
    /// The turbulence model last named and its number (-1 before the first step).
    std::string _turbulenceModelName;
    int _turbulenceModelNumber = -1;
    Tessim::AVFCS* _fcs = nullptr;
    Tessim::AVMassBalance* _massBalance = nullptr;
    Tessim::AVAuxiliary* _auxiliary = nullptr;
    Tessim::AVPropulsion* _propulsion = nullptr;
    Tessim::AVAerodynamics* _aerodynamics = nullptr;
    Tessim::AVGroundReactions* _groundReactions = nullptr;
    Tessim::AVAircraft* _aircraft = nullptr;
    Tessim::AVAccelerations* _accelerations = nullptr;

    KSPropertyNode_ptr _presetTrim, _trimmed, _pitchTrim, _throttleTrim, _aileronTrim, _rudderTrim, _stallWarning;
    KSPropertyNode_ptr _elevatorPos, _leftAileronPos, _rightAileronPos, _rudderPos, _flapPos, _speedbrakePos,
        _spoilersPos, _wingFoldPos, _tailhookPos;
    KSPropertyNode_ptr _brakeOverride, _autobrakeEngaged, _autobrakeLeft, _autobrakeRight;
    KSPropertyNode_ptr _altitude, _temperature, _pressure, _pressureSeaLevel, _dewpoint, _wind20ft;
    KSPropertyNode_ptr _turbulenceMagnitude, _turbulenceRate, _turbulenceModel, _windNorth, _windEast, _windDown;
    KSPropertyNode_ptr _surfaceOverride, _surfaceActive, _surfaceValid;
    KSPropertyNode_ptr _hookEngaged, _hookRelease, _slaved, _surface, _aiWakeEnabled, _crashedNode, _fuelFreeze;
    // Controls read every step.
    KSPropertyNode_ptr _aileron, _aileronTrimCtl, _elevator, _elevatorTrimCtl, _rudder, _rudderTrimCtl, _flaps,
        _speedbrake, _spoilers, _brakeParking, _brakeLeft, _brakeRight, _gearDown;
    // The hook's properties, read every executive frame.
    KSPropertyNode_ptr _hookLength, _hookMin, _hookMax, _hookLever, _hookForce, _hookAngle, _hookX, _hookY, _hookZ,
        _hookMagnitude;
    // The AI wake outputs, looked up at init (absent when the definition does not use them).
    KSPropertyNode_ptr _wakeMagnitude, _wakeX, _wakeY, _wakeZ, _wakeMagnitudeMoment, _wakeL, _wakeM, _wakeN;

    std::vector<EngineNodes> _engines;
    std::vector<TankNodes> _tanks;
    std::vector<GearNodes> _gear;

    double _lastHookTip[3] = {0, 0, 0};
    double _lastHookRoot[3] = {0, 0, 0};
    bool _hookPositionKnown = false;
    Tessim::AVColumnVector3 _hookRoot;  // structural, in
    double _hookLengthFt = 6.75;
    bool _crashed = false;
    KSSharedPtr<AircraftMesh> _wakeMesh;

    // The last ground answers (the executive asks at its reference point and the adapter at
    // the visual reference point): a frame without a model step asks the same questions of
    // the same cache, which give the same answers. The last two are kept in turn; the answer
    // at the vehicle's own location has a place of its own (kOwnAnswer), so that the contact
    // units' questions in a frame do not push it out before the exchange asks it again.
    struct GroundAnswer
    {
        bool valid = false, found = false, hasHeight = false;
        uint64_t generation = 0;
        double t = 0, maxAltOffset = 0, pt[3] = {0, 0, 0};
        double c[3], n[3], v[3], w[3], height = 0;
        const keelson::BVHMaterial* material = nullptr;
    };
    static constexpr int kOwnAnswer = 2;
    GroundAnswer _groundAnswers[3];
    int _nextGroundAnswer = 0;
    // Where and for when the ground cache was last filled by prepare_ground (feet, seconds),
    // and the cache's generation right after: a frame without a model step inside that
    // sphere and interval keeps it.
    struct GroundFill
    {
        bool found = false;
        uint64_t generation = 0;
        double t = 0, tEnd = 0, radius = 0, pt[3] = {0, 0, 0};
    };
    GroundFill _groundFill;
};
