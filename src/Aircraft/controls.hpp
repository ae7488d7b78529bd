#pragma once
// The "controls" subsystem: the value of every control input of the user's aircraft, each
// published as a tied property under /controls. Whoever writes a control (a binding through
// the tree, a script, a protocol, a flight model calling a setter) goes through that
// control's setter, so each value is range-limited once, in one place; every read returns
// the member's present value.
//
// The tables below list every tied property in tie order, one root node per table; a root
// with several instances ties all of its properties for instance 0 first, then 1, and so on.
// A row is (kind, root, instances, type, member, Setter, property, default, reset, low, high):
// kind S is a single control, M an instanced one; SX and MX are the same with a setter
// written by hand. Reset says whether resetAll (and so reinit) restores the default. Doubles
// and ints are clamped to [low, high]; a double that is not finite stores the default, so a
// NaN never reaches a flight model. Bools are stored as written.
//
// Instanced setters take the instance first: -1 writes every instance, any other index
// outside the range is ignored.
//
// Before the subsystem exists (flight-model tests, tools), avControls() hands out a reader
// that ties nothing and reads and writes the same properties in the tree, clamping as here.
//
// Threads: main thread only, like the tree.

#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

#include <climits>

#define AVC_FLIGHT(X) \
    X(SX, "/controls/flight", 1, double, aileron, Aileron, "aileron", 0, true, -1, 1) \
    X(S, "/controls/flight", 1, double, aileron_trim, AileronTrim, "aileron-trim", 0, true, -1, 1) \
    X(S, "/controls/flight", 1, double, elevator, Elevator, "elevator", 0, true, -1, 1) \
    X(S, "/controls/flight", 1, double, elevator_trim, ElevatorTrim, "elevator-trim", 0, true, -1, 1) \
    X(S, "/controls/flight", 1, double, rudder, Rudder, "rudder", 0, true, -1, 1) \
    X(S, "/controls/flight", 1, double, rudder_trim, RudderTrim, "rudder-trim", 0, true, -1, 1) \
    X(S, "/controls/flight", 1, double, flaps, Flaps, "flaps", 0, false, 0, 1) \
    X(S, "/controls/flight", 1, double, slats, Slats, "slats", 0, false, 0, 1) \
    X(S, "/controls/flight", 1, bool, BLC, BLC, "BLC", false, true, 0, 0) \
    X(S, "/controls/flight", 1, double, spoilers, Spoilers, "spoilers", 0, true, 0, 1) \
    X(S, "/controls/flight", 1, double, speedbrake, Speedbrake, "speedbrake", 0, true, 0, 1) \
    X(S, "/controls/flight", 1, double, wing_sweep, WingSweep, "wing-sweep", 0, true, 0, 1) \
    X(S, "/controls/flight", 1, bool, wing_fold, WingFold, "wing-fold", false, true, 0, 0) \
    X(S, "/controls/flight", 1, bool, drag_chute, DragChute, "drag-chute", false, true, 0, 0)

#define AVC_ENGINES(X) \
    X(S, "/controls/engines", 1, bool, throttle_idle, ThrottleIdle, "throttle_idle", true, true, 0, 0)

#define AVC_ENGINE(X) \
    X(M, "/controls/engines/engine", 12, double, throttle, Throttle, "throttle", 0, true, 0, 1) \
    X(M, "/controls/engines/engine", 12, bool, starter, Starter, "starter", false, true, 0, 0) \
    X(M, "/controls/engines/engine", 12, bool, fuel_pump, FuelPump, "fuel-pump", false, true, 0, 0) \
    X(M, "/controls/engines/engine", 12, bool, fire_switch, FireSwitch, "fire-switch", false, true, 0, 0) \
    X(M, "/controls/engines/engine", 12, bool, fire_bottle_discharge, FireBottleDischarge, "fire-bottle-discharge", false, true, 0, 0) \
    X(M, "/controls/engines/engine", 12, bool, cutoff, Cutoff, "cutoff", true, true, 0, 0) \
    X(M, "/controls/engines/engine", 12, double, mixture, Mixture, "mixture", 1, true, 0, 1) \
    X(M, "/controls/engines/engine", 12, double, prop_advance, PropAdvance, "propeller-pitch", 1, true, 0, 1) \
    X(M, "/controls/engines/engine", 12, int, magnetos, Magnetos, "magnetos", 0, true, 0, 3) \
    X(M, "/controls/engines/engine", 12, int, feed_tank, FeedTank, "feed_tank", -1, true, -1, 4) \
    X(M, "/controls/engines/engine", 12, bool, nitrous_injection, NitrousInjection, "WEP", false, true, 0, 0) \
    X(M, "/controls/engines/engine", 12, double, cowl_flaps_norm, CowlFlapsNorm, "cowl-flaps-norm", 0, true, 0, 1) \
    X(M, "/controls/engines/engine", 12, bool, feather, Feather, "propeller-feather", false, true, 0, 0) \
    X(M, "/controls/engines/engine", 12, int, ignition, Ignition, "ignition", 0, true, 0, 3) \
    X(M, "/controls/engines/engine", 12, bool, augmentation, Augmentation, "augmentation", false, true, 0, 0) \
    X(M, "/controls/engines/engine", 12, bool, reverser, Reverser, "reverser", false, true, 0, 0) \
    X(M, "/controls/engines/engine", 12, bool, water_injection, WaterInjection, "water-injection", false, true, 0, 0) \
    X(M, "/controls/engines/engine", 12, double, condition, Condition, "condition", 1, true, 0, 1)

#define AVC_FUEL(X) \
    X(S, "/controls/fuel", 1, bool, dump_valve, DumpValve, "dump-valve", false, true, 0, 0)

// Each tank is followed by its two boost pumps (pump 2 x tank + node index).
#define AVC_TANK(X) \
    X(M, "/controls/fuel/tank", 8, bool, fuel_selector, FuelSelector, "fuel_selector", false, true, 0, 0) \
    X(M, "/controls/fuel/tank", 8, int, to_engine, ToEngine, "to_engine", 0, true, INT_MIN, INT_MAX) \
    X(M, "/controls/fuel/tank", 8, int, to_tank, ToTank, "to_tank", 0, true, INT_MIN, INT_MAX)

#define AVC_GEAR(X) \
    X(S, "/controls/gear", 1, double, brake_left, BrakeLeft, "brake-left", 0, true, 0, 1) \
    X(S, "/controls/gear", 1, double, brake_right, BrakeRight, "brake-right", 0, true, 0, 1) \
    X(S, "/controls/gear", 1, double, copilot_brake_left, CopilotBrakeLeft, "copilot-brake-left", 0, true, 0, 1) \
    X(S, "/controls/gear", 1, double, copilot_brake_right, CopilotBrakeRight, "copilot-brake-right", 0, true, 0, 1) \
    X(S, "/controls/gear", 1, double, brake_parking, BrakeParking, "brake-parking", 0, true, 0, 1) \
    X(S, "/controls/gear", 1, double, steering, Steering, "steering", 0, true, -80, 80) \
    X(S, "/controls/gear", 1, bool, nose_wheel_steering, NoseWheelSteering, "nose-wheel-steering", true, true, 0, 0) \
    X(S, "/controls/gear", 1, bool, gear_down, GearDown, "gear-down", true, true, 0, 0) \
    X(S, "/controls/gear", 1, bool, antiskid, Antiskid, "antiskid", true, false, 0, 0) \
    X(S, "/controls/gear", 1, bool, tailhook, Tailhook, "tailhook", false, true, 0, 0) \
    X(S, "/controls/gear", 1, bool, launchbar, Launchbar, "launchbar", false, true, 0, 0) \
    X(S, "/controls/gear", 1, bool, catapult_launch_cmd, CatapultLaunchCmd, "catapult-launch-cmd", false, true, 0, 0) \
    X(S, "/controls/gear", 1, bool, tailwheel_lock, TailwheelLock, "tailwheel-lock", true, true, 0, 0)

#define AVC_WHEEL(X) \
    X(M, "/controls/gear/wheel", 3, bool, alternate_extension, AlternateExtension, "alternate-extension", false, true, 0, 0)

#define AVC_ANTI_ICE(X) \
    X(S, "/controls/anti-ice", 1, bool, wing_heat, WingHeat, "wing-heat", false, true, 0, 0) \
    X(S, "/controls/anti-ice", 1, bool, pitot_heat, PitotHeat, "pitot-heat", true, true, 0, 0) \
    X(S, "/controls/anti-ice", 1, int, wiper, Wiper, "wiper", 0, true, INT_MIN, INT_MAX) \
    X(S, "/controls/anti-ice", 1, bool, window_heat, WindowHeat, "window-heat", false, true, 0, 0)

#define AVC_ANTI_ICE_ENGINE(X) \
    X(M, "/controls/anti-ice/engine", 12, bool, carb_heat, CarbHeat, "carb-heat", false, true, 0, 0) \
    X(M, "/controls/anti-ice/engine", 12, bool, inlet_heat, InletHeat, "inlet-heat", false, true, 0, 0)

#define AVC_HYDRAULIC(X) \
    X(M, "/controls/hydraulic/system", 4, bool, engine_pump, EnginePump, "engine-pump", true, true, 0, 0) \
    X(M, "/controls/hydraulic/system", 4, bool, electric_pump, ElectricPump, "electric-pump", true, true, 0, 0)

#define AVC_ELECTRIC(X) \
    X(S, "/controls/electric", 1, bool, battery_switch, BatterySwitch, "battery-switch", true, false, 0, 0) \
    X(S, "/controls/electric", 1, bool, external_power, ExternalPower, "external-power", false, false, 0, 0) \
    X(S, "/controls/electric", 1, bool, APU_generator, APUGenerator, "APU-generator", false, false, 0, 0)

#define AVC_ELECTRIC_ENGINE(X) \
    X(M, "/controls/electric/engine", 12, bool, generator_breaker, GeneratorBreaker, "generator", false, true, 0, 0) \
    X(M, "/controls/electric/engine", 12, bool, bus_tie, BusTie, "bus-tie", false, true, 0, 0)

#define AVC_PNEUMATIC(X) \
    X(S, "/controls/pneumatic", 1, bool, APU_bleed, APUBleed, "APU-bleed", false, false, 0, 0)

#define AVC_PNEUMATIC_ENGINE(X) \
    X(M, "/controls/pneumatic/engine", 12, bool, engine_bleed, EngineBleed, "bleed", false, true, 0, 0)

#define AVC_PRESSURIZATION(X) \
    X(S, "/controls/pressurization", 1, int, mode, Mode, "mode", 0, false, INT_MIN, INT_MAX) \
    X(S, "/controls/pressurization", 1, bool, dump, Dump, "dump", false, false, 0, 0) \
    X(S, "/controls/pressurization", 1, double, outflow_valve, OutflowValve, "outflow-valve", 0, false, 0, 1)

#define AVC_PACK(X) \
    X(M, "/controls/pressurization/pack", 4, bool, pack_on, PackOn, "pack-on", false, false, 0, 0)

#define AVC_LIGHTING(X) \
    X(S, "/controls/lighting", 1, bool, landing_lights, LandingLights, "landing-lights", false, true, 0, 0) \
    X(S, "/controls/lighting", 1, bool, turn_off_lights, TurnOffLights, "turn-off-lights", false, true, 0, 0) \
    X(S, "/controls/lighting", 1, bool, taxi_light, TaxiLight, "taxi-light", false, false, 0, 0) \
    X(S, "/controls/lighting", 1, bool, logo_lights, LogoLights, "logo-lights", false, false, 0, 0) \
    X(S, "/controls/lighting", 1, bool, nav_lights, NavLights, "nav-lights", false, false, 0, 0) \
    X(S, "/controls/lighting", 1, bool, beacon, Beacon, "beacon", false, false, 0, 0) \
    X(S, "/controls/lighting", 1, bool, strobe, Strobe, "strobe", false, false, 0, 0) \
    X(S, "/controls/lighting", 1, double, panel_norm, PanelNorm, "panel-norm", 0, false, 0, 1) \
    X(S, "/controls/lighting", 1, double, instruments_norm, InstrumentsNorm, "instruments-norm", 0, false, 0, 1) \
    X(S, "/controls/lighting", 1, double, dome_norm, DomeNorm, "dome-norm", 0, false, 0, 1)

#define AVC_ARMAMENT(X) \
    X(S, "/controls/armament", 1, bool, master_arm, MasterArm, "master-arm", false, true, 0, 0) \
    X(S, "/controls/armament", 1, int, station_select, StationSelect, "station-select", 1, false, 0, 12) \
    X(S, "/controls/armament", 1, bool, release_ALL, ReleaseALL, "release-all", false, false, 0, 0)

// The stations have no start value of their own: 1 stick, nothing released.
#define AVC_STATION(X) \
    X(M, "/controls/armament/station", 12, int, stick_size, StickSize, "stick-size", 1, false, 1, 20) \
    X(M, "/controls/armament/station", 12, bool, release_stick, ReleaseStick, "release-stick", false, false, 0, 0) \
    X(M, "/controls/armament/station", 12, bool, release_all, ReleaseAll, "release-all", false, false, 0, 0) \
    X(M, "/controls/armament/station", 12, bool, jettison_all, JettisonAll, "jettison-all", false, false, 0, 0)

#define AVC_SEAT(X) \
    X(S, "/controls/seat", 1, double, vertical_adjust, VerticalAdjust, "vertical-adjust", 0, false, -1, 1) \
    X(S, "/controls/seat", 1, double, fore_aft_adjust, ForeAftAdjust, "fore-aft-adjust", 0, false, -1, 1) \
    X(S, "/controls/seat", 1, int, cmd_selector_valve, CmdSelectorValve, "cmd_selector_valve", -1, true, INT_MIN, INT_MAX)

#define AVC_EJECT(X) \
    X(MX, "/controls/seat/eject", 10, bool, eject, Eject, "initiate", false, true, 0, 0) \
    X(M, "/controls/seat/eject", 10, int, eseat_status, EjectionSeatStatus, "status", -1, true, INT_MIN, INT_MAX)

#define AVC_APU(X) \
    X(S, "/controls/APU", 1, int, off_start_run, OffStartRun, "off-start-run", 0, false, 0, 3) \
    X(S, "/controls/APU", 1, bool, APU_fire_switch, APUFireSwitch, "fire-switch", false, true, 0, 0)

#define AVC_AUTOPILOT(X) \
    X(M, "/controls/autoflight/autopilot", 3, bool, autopilot_engage, AutopilotEngage, "engage", false, true, 0, 0)

// speed-select and mach-select start below their ranges: 0 until the first write.
#define AVC_AUTOFLIGHT(X) \
    X(S, "/controls/autoflight", 1, bool, autothrottle_arm, AutothrottleArm, "autothrottle-arm", false, true, 0, 0) \
    X(S, "/controls/autoflight", 1, bool, autothrottle_engage, AutothrottleEngage, "autothrottle-engage", false, true, 0, 0) \
    X(S, "/controls/autoflight", 1, double, heading_select, HeadingSelect, "heading-select", 0, false, 0, 360) \
    X(S, "/controls/autoflight", 1, double, altitude_select, AltitudeSelect, "altitude-select", 50000, false, -1000, 100000) \
    X(S, "/controls/autoflight", 1, double, bank_angle_select, BankAngleSelect, "bank-angle-select", 30, false, 10, 30) \
    X(S, "/controls/autoflight", 1, double, vertical_speed_select, VerticalSpeedSelect, "vertical-speed-select", 0, false, -3000, 4000) \
    X(S, "/controls/autoflight", 1, double, speed_select, SpeedSelect, "speed-select", 0, false, 60, 400) \
    X(S, "/controls/autoflight", 1, double, mach_select, MachSelect, "mach-select", 0, false, 0.4, 4) \
    X(S, "/controls/autoflight", 1, int, vertical_mode, VerticalMode, "vertical-mode", 0, false, 0, 4) \
    X(S, "/controls/autoflight", 1, int, lateral_mode, LateralMode, "lateral-mode", 0, false, 0, 4)

// Every table in tie order.
#define AVC_ALL_TABLES(T) \
    T(AVC_FLIGHT) T(AVC_ENGINES) T(AVC_ENGINE) T(AVC_FUEL) T(AVC_TANK) T(AVC_GEAR) T(AVC_WHEEL) \
    T(AVC_ANTI_ICE) T(AVC_ANTI_ICE_ENGINE) T(AVC_HYDRAULIC) T(AVC_ELECTRIC) T(AVC_ELECTRIC_ENGINE) \
    T(AVC_PNEUMATIC) T(AVC_PNEUMATIC_ENGINE) T(AVC_PRESSURIZATION) T(AVC_PACK) T(AVC_LIGHTING) \
    T(AVC_ARMAMENT) T(AVC_STATION) T(AVC_SEAT) T(AVC_EJECT) T(AVC_APU) T(AVC_AUTOPILOT) T(AVC_AUTOFLIGHT)

class AVControls : public KSSubsystem
{
public:
    static constexpr int MAX_ENGINES = 12;
    static constexpr int MAX_TANKS = 8;
    static constexpr int MAX_BOOSTPUMPS = 2;
    static constexpr int MAX_WHEELS = 3;
    static constexpr int MAX_HYD_SYSTEMS = 4;
    static constexpr int MAX_PACKS = 4;
    static constexpr int MAX_STATIONS = 12;
    static constexpr int MAX_EJECTION_SEATS = 10;
    static constexpr int MAX_AUTOPILOTS = 3;
    /// The number of properties bind ties.
    static constexpr int TIED_PROPERTY_COUNT = 470;

    /// Takes the control defaults and the auto-coordination nodes of the global tree (the
    /// factor is made, 0.5, when missing).
    AVControls();
    ~AVControls() override;

    static const char* staticSubsystemClassId() { return "controls"; }

    void init() override {}
    void reinit() override { resetAll(); }
    /// Resets, then ties every control under /controls, handing a value already in a node
    /// to its setter; every node is archived.
    void bind() override;
    void unbind() override;
    /// Nothing to do per frame: the first call suspends the subsystem.
    void update(double dt) override;

    /// Restores every control marked for reset to its default.
    void resetAll();

    /// The nodes bind tied, in tie order.
    const TiedPropertyList& tiedProperties() const { return _tiedProperties; }

#define AVC_DECL_S(k, root, n, T, m, C, p, d, r, lo, hi) \
    T get_##m() const { return _tree ? treeRead<T>(root, 0, p, d) : _##m; } \
    void set##C(T v);
#define AVC_DECL_SX AVC_DECL_S
#define AVC_DECL_M(k, root, n, T, m, C, p, d, r, lo, hi) \
    T get_##m(int i) const { return _tree ? treeRead<T>(root, i, p, d) : (unsigned(i) < unsigned(n) ? _##m[i] : T(d)); } \
    void set##C(int i, T v);
#define AVC_DECL_MX AVC_DECL_M
#define AVC_DECL(k, ...) AVC_DECL_##k(k, __VA_ARGS__)
#define AVC_DECL_TABLE(TABLE) TABLE(AVC_DECL)
    AVC_ALL_TABLES(AVC_DECL_TABLE)

    /// Pump 2 x tank + n of a tank's n-th boost-pump node.
    bool get_boost_pump(int i) const
    {
        return unsigned(i) < unsigned(MAX_TANKS * MAX_BOOSTPUMPS) ? _boost_pump[i] : false;
    }
    void setBoostPump(int i, bool v);

    /// Adds a signed delta to a control, then clamps as its setter does.
    void moveAileron(double d);
    void moveAileronTrim(double d);
    void moveAltitudeSelect(double d);
    void moveBankAngleSelect(double d);
    void moveBrakeLeft(double d);
    void moveBrakeRight(double d);
    void moveCowlFlapsNorm(int engine, double d);
    void moveDomeNorm(double d);
    void moveElevator(double d);
    void moveElevatorTrim(double d);
    void moveFlaps(double d);
    void moveForeAftAdjust(double d);
    void moveHeadingSelect(double d);
    void moveInstrumentsNorm(double d);
    void moveMachSelect(double d);
    void moveMagnetos(int engine, int d);
    void moveMixture(int engine, double d);
    void moveOutflowValve(double d);
    void movePanelNorm(double d);
    void movePropAdvance(int engine, double d);
    void moveRudder(double d);
    void moveRudderTrim(double d);
    void moveSlats(double d);
    void moveSpeedSelect(double d);
    void moveSpeedbrake(double d);
    void moveSpoilers(double d);
    void moveSteering(double d);
    void moveThrottle(int engine, double d);
    void moveVerticalAdjust(double d);
    void moveVerticalSpeedSelect(double d);
    void moveWingSweep(double d);

    /// A controls object that ties nothing and reads and writes `root`'s /controls nodes.
    static KSSharedPtr<AVControls> makeTreeReader(KSPropertyNode* root);

private:
    friend AVControls& avControls();
    struct TreeMode {};
    explicit AVControls(TreeMode);

    void applyAutoCoordination();

    template <typename T>
    T treeRead(const char* root, int index, const char* name, T fallback) const;
    template <typename T>
    void treeWrite(const char* root, int index, const char* name, T value);

    // Members in table order.
#define AVC_MEMBER_S(k, root, n, T, m, C, p, d, r, lo, hi) T _##m = d;
#define AVC_MEMBER_SX AVC_MEMBER_S
#define AVC_MEMBER_M(k, root, n, T, m, C, p, d, r, lo, hi) T _##m[n];
#define AVC_MEMBER_MX AVC_MEMBER_M
#define AVC_MEMBER(k, ...) AVC_MEMBER_##k(k, __VA_ARGS__)
#define AVC_MEMBER_TABLE(TABLE) TABLE(AVC_MEMBER)
    AVC_ALL_TABLES(AVC_MEMBER_TABLE)
    bool _boost_pump[MAX_TANKS * MAX_BOOSTPUMPS] = {};

    KSPropertyNode_ptr _autoCoordination;
    KSPropertyNode_ptr _autoCoordinationFactor;
    TiedPropertyList _tiedProperties;

    // Set only for the tree reader; the handle keeps its root alive.
    KSPropertyNode* _tree = nullptr;
    KSPropertyNode_ptr _treeRoot;
};

/// The "controls" subsystem of the running simulator, or, before it exists, a reader of the
/// same properties of the global tree.
AVControls& avControls();
