#pragma once
// LarcCore: the legacy rigid-body core. One object holds everything the core keeps from
// step to step — the state record `generic_`, the pilot controls `controls_`, the simulated
// time, the selected model and its private memory (integrator history, flap state) — so two
// cores never share anything and a new one starts from zero.
//
// The step is a fixed-step six-degree-of-freedom integration: `larc_step` advances velocities
// and rates by second-order Adams-Bashforth and positions and the attitude quaternion by the
// trapezoidal rule, `larc_aux` derives everything that follows from the state (geodetic
// position, air data, runway-relative position, Euler rates), the selected aircraft model
// writes its forces and moments, and `larc_accel` turns the sums into accelerations for the
// next step. Nothing is allocated in a step.
//
// Built-in models: "c172" (the default), "basic", "navion" and "cherokee". Other kinds (the
// AVOCET model) plug in through LarcModelExtension; a kind nobody registered is reported and
// the C172 flies instead.
//
// Threads: one thread per core; every call runs to completion on the caller's thread.

#include "src/FDM/Heronsim/larc_state.hpp"
#include "src/FDM/Heronsim/tyre_give.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace heronsim {

class LarcCore;
struct GearPoint;

/// A legacy model kind built in another library: what the core calls for it.
class LarcModelExtension
{
public:
    virtual ~LarcModelExtension() = default;
    /// Model initialisation at selection and on every restart (Initialize < 0).
    virtual void init(LarcCore& core) = 0;
    /// The integrator's initialisation branch, before the attitude is set up.
    virtual void initStep(LarcCore&) {}
    /// Still in the initialisation branch, once the direction cosines exist: may replace
    /// the local velocities.
    virtual void initLocalVelocities(LarcCore&) {}
    /// One model step: forces and moments of aerodynamics, engine and gear.
    virtual void step(LarcCore& core, double dt, int Initialize) = 0;
};

using LarcModelExtensionMaker = std::unique_ptr<LarcModelExtension> (*)();

class LarcCore
{
public:
    enum Model { Navion = 0, C172 = 1, Cherokee = 2, Basic = 3, Avocet = 4 };
    static constexpr int kStateNameCount = 13;

    /// Registers the maker of a model kind built elsewhere (Navion, Cherokee, Avocet); a
    /// later registration replaces an earlier one. Process-wide; call at start-up.
    static void registerExtension(Model kind, LarcModelExtensionMaker maker);

    LarcCore();
    ~LarcCore();
    LarcCore(const LarcCore&) = delete;
    LarcCore& operator=(const LarcCore&) = delete;

    GenericRecord generic_{};
    ControlsRecord controls_{};
    double Simtime = 0;
    int larc_current_model = C172;
    double larc_model_dt = 0;
    /// The folder of the aircraft being flown, for the kinds described by files there (AVOCET),
    /// and where such a kind may write its record file (empty: nowhere).
    std::string aircraft_dir, record_path;

    /// The continuous states the integrator carries (module, parameter).
    struct StateName {
        const char* module;
        const char* parameter;
    };
    StateName larc_init_state_names_list[kStateNameCount] = {};
    int larc_init_state_names_count = 0;

    // ---- Integrator -----------------------------------------------------------------------------
    /// One step of dt. A nonzero Initialize, or the first call, re-initialises from the
    /// current position, attitude and velocities first and then steps with dt = 0.
    void larc_step(double dt, int Initialize);
    void larc_accel();
    void larc_aux();

    // ---- Model interface ------------------------------------------------------------------------
    /// Stores dt, prints the banner and selects the model; returns 1.
    int larc_toplevel_init(double dt, const char* aircraft);
    void larc_set_model_dt(double dt) { larc_model_dt = dt; }
    /// Selects the model by name (case-insensitive) and runs the initialisation step.
    void larc_init(const char* aircraft);
    /// `iterations` steps of larc_model_dt; returns 1.
    int larc_update(int iterations);
    /// One step with the given values; (0, -1) restarts from freshly written initial values.
    void larc_loop(double dt, int Initialize);
    /// The selected model's aerodynamics, engine and gear.
    void larc_model(double dt, int Initialize);
    void larc_init_state_names();

    // ---- Built-in aircraft ----------------------------------------------------------------------
    void larc_c172_init();
    void larc_c172_aero(double dt, int Initialize);
    void larc_c172_engine(double dt, int Initialize);
    void larc_c172_gear(double dt, int Initialize);
    void larc_basic_init();
    void larc_basic_aero(double dt, int Initialize);
    void larc_basic_engine(double dt, int Initialize);
    void larc_basic_gear(double dt, int Initialize);
    void larc_navion_init();
    void larc_navion_aero(double dt, int Initialize);
    void larc_navion_engine(double dt, int Initialize);
    void larc_navion_gear(double dt, int Initialize);
    void larc_cherokee_init();
    void larc_cherokee_aero(double dt, int Initialize);
    void larc_cherokee_engine(double dt, int Initialize);
    void larc_cherokee_gear(double dt, int Initialize);
    /// The Navion's and the Cherokee's mass properties (their models set none: the adapter
    /// gives them before the first step).
    void navionMassProperties();
    void cherokeeMassProperties();

    /// The C172's flap position (degrees).
    double flapPosition() const { return _flaps.position; }
    /// Control deflections of the last aerodynamic step (radians), shared by the models.
    double elevator = 0, aileron = 0, rudder = 0;

    /// The most contact points a built-in aircraft's gear has.
    static constexpr int kMostGearPoints = 4;

    /// The extension flying the selected kind, or null for a built-in model.
    LarcModelExtension* extension() const { return _extension.get(); }

private:
    void setDirectionCosines();
    /// larc_step's work; with deferHeading the heading is left pending (settleHeading).
    void integrate(double dt, int Initialize, bool deferHeading);
    /// Takes the heading from the direction cosines if a step left it pending.
    void settleHeading();
    bool _headingPending = false;
    /// The cosine and tangent of the geocentric latitude: the step, the air data and the
    /// accelerations each want them, mostly of the same latitude (it changes once a step).
    struct LatitudeTrig {
        double cos, tan;
    };
    const LatitudeTrig& latitudeTrig(double lat)
    {
        // By the bits, so that a latitude written from outside is always taken anew.
        if (!_latTrigValid || std::bit_cast<uint64_t>(lat) != _latTrigBits) {
            _latTrig = {std::cos(lat), std::tan(lat)};
            _latTrigBits = std::bit_cast<uint64_t>(lat);
            _latTrigValid = true;
        }
        return _latTrig;
    }
    void groundReactions(const GearPoint* points, int count, bool skipClear, double steering, double dt);

    // Integrator memory: previous derivatives, attitude quaternion and its derivatives.
    struct Integrator {
        double V_dot_north = 0, V_dot_east = 0, V_dot_down = 0;
        double P_dot_body = 0, Q_dot_body = 0, R_dot_body = 0;
        double Latitude_dot = 0, Longitude_dot = 0, Radius_dot = 0;
        double e[4] = {1, 0, 0, 0};
        double e_dot[4] = {0, 0, 0, 0};
        bool initialised = false;
    } _int;

    LatitudeTrig _latTrig{};
    uint64_t _latTrigBits = 0;
    bool _latTrigValid = false;

    // How far each contact point's tyre has given, in the gear table's order.
    TyreGive _tyreGive[kMostGearPoints];

    struct Flaps {
        double position = 0;   // degrees
        double lastHandle = 0; // degrees
        bool moving = false;
        double rate = 0;       // degrees per second
    } _flaps;

    /// The body X and Z force (lbf) the Cherokee's alpha-dot term put into the last
    /// accelerations, and so into the alpha-dot the next step reads.
    struct ApparentMass {
        double f_x = 0, f_z = 0;
    } _cherokeeApparentMass;
    /// The alpha-dot (rad/s) the Cherokee's alpha-dot term is to take at this step.
    double cherokeeAlphaDot(double forcePerAlphaDot);

    std::unique_ptr<LarcModelExtension> _extension;
};

} // namespace heronsim
