#pragma once
// The AVOCET aircraft model in flight: every model step turns the pilot's controls into
// surface deflections, sums the coefficient terms the aircraft file gave (in file order),
// turns the coefficients into aerodynamic forces and moments, and adds the engine and the
// landing gear. `AvocetModel` plugs all of it into the legacy core as its "avocet" kind.
//
// The step's own values (coefficients, each term's last contribution, surfaces, engine and
// gear outputs) live in AvocetModelState beside the aircraft record; the record itself is
// only read while flying. The terms of each group and the engine lines are decoded once,
// after the file is read, into lists of codes in file order: a step does no keyword lookup
// and no allocation.
//
// At rest (no airspeed) every term that divides by the speed or by the dynamic pressure
// gives 0, with one warning per kind.
//
// Threads: one model per core, on the thread that steps the core.

#include "src/FDM/avocet-model/aircraft_record.hpp"
#include "src/FDM/Heronsim/larc_core.hpp"
#include "src/FDM/Heronsim/larc_state.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace avocet {

struct Recorder;

/// The eight coefficients of one step.
struct Coefficients {
    double CD = 0, CX = 0, CL = 0, CZ = 0, Cm = 0, CY = 0, Cl = 0, Cn = 0;
};

/// Control-surface positions (radians) of the last step.
struct Surfaces {
    double elevator = 0, aileron = 0, rudder = 0;
    double flap_cmd = 0, flap_pos = 0, flap_pos_norm = 0;
    double spoiler_handle = 0, spoiler_cmd = 0, spoiler_pos = 0, spoiler_pos_norm = 0;
    double elevator_sas = 0, aileron_sas = 0, rudder_sas = 0;
    bool elevator_override = false, aileron_override = false, rudder_override = false, throttle_override = false;
};

/// What an outside cockpit sends when the aircraft file names one ("use_avocet_network"): the
/// elevator-trim switches and the flap command (0 to 1), with the trim the model holds from
/// the switches (-1 to 1, moved 0.001 a step while a switch is held). Written by the flight
/// model's owner between steps, on the thread that steps the core.
struct OutsideControls {
    bool trim_up = false, trim_down = false;
    double flap_command = 0;
    double trim = 0;
};

/// The nonlinear ice model's increments of one step.
struct IceIncrements {
    double CL = 0, CD = 0, Cm = 0, Ch = 0, Cl = 0, Cn = 0;
};

/// The autopilot laws' states, kept from their first run on, and the switches and references
/// in force: the aircraft file's, until the icing demonstration moves them.
struct Autopilot {
    double pah[4] = {}, alh[5] = {}, rah[7] = {}, hh[7] = {};
    int pah_run = 0, alh_run = 0, rah_run = 0, hh_run = 0;
    int pah_on = 0, alh_on = 0, rah_on = 0, hh_on = 0;
    double Theta_ref_rad = 0, alt_ref_ft = 0, Phi_ref_rad = 0, Psi_ref_rad = 0;
    bool any() const { return pah_on || alh_on || rah_on || hh_on; }
};

/// What the icing demonstration drives from its schedules besides the autopilot: the
/// envelope-protection limits, the boot-cycle and ice switches (recorded, read by nothing
/// else in the model), and the tactile cue of the last step.
struct IceDemo {
    double eps_alpha_max = 0, eps_pitch_max = 0, eps_pitch_min = 0, eps_roll_max = 0, eps_thrust_min = 0,
           eps_airspeed_max = 0, eps_airspeed_min = 0, eps_flap_max = 0;
    int eps_pitch_input = 0, boot_cycle_tail = 0, boot_cycle_wing_left = 0, boot_cycle_wing_right = 0;
    int ice_tail = 0, ice_left = 0, ice_right = 0;
    double tactilefadefI = 0;
};

/// The flapping wing of the last step: frequency (Hz), phase (rad), the table's forces and
/// moment, and the body-axis X and Z forces they make.
struct FlapperState {
    double freq = 0, phi = 0, Lift = 0, Thrust = 0, Inertia = 0, Moment = 0, F_X = 0, F_Z = 0;
};

/// The wing and tail shares of CX, CL and CZ, clean and iced, which the iced terms add while
/// the ice is on and a beta probe was given, and the flow angles the probes read from them.
/// Every array is [clean = 0, iced = 1][wing = 0, tail = 1].
struct BetaProbe {
    enum { kClean = 0, kIced = 1 };
    enum { kWing = 0, kTail = 1 };
    double CX[2][2] = {}, CL[2][2] = {}, CZ[2][2] = {};
    double Lift[2][2] = {}, Gamma[2][2] = {}, w[2][2] = {}, V_total[2][2] = {}, beta_flow[2][2] = {};
    double Dbeta_flow[2] = {}, pct_beta_flow[2] = {};
};

/// One term of the build-up, decoded from its keyword: a constant times up to two of the
/// step's inputs (or the absolute value of that), or a table looked up at its inputs. The
/// term's value and clean value are copied from the aircraft when it is decoded; `flat` is
/// the term's place in `save` and `kFactor` (group * kMaxTerms + index); `slip` the factor on
/// what is added (1 without a slipstream factor).
///
/// Every term is summed as value * in[a] * in[b]: a table term's lookup is made before the
/// sums into an input slot of its own, which the term reads with value 1 and b the constant 1
/// (both products exact); an absolute value's term reads |value| and the input's absolute
/// value.
struct TermOp {
    enum Kind : uint8_t { Product, AbsProduct, Table1, Table2, Table3 };
    double value = 0, base = 0, slip = 1;
    const void* table = nullptr;
    uint16_t flat = 0;
    Kind kind = Product;
    uint8_t target = 0; // in the order of Coefficients: CD, CX, CL, CZ, Cm, CY, Cl, Cn
    uint8_t a = 0, b = 0;
};

/// A table term's lookup at inputs a and b (a 3D table also at the flap), into input `slot`;
/// a one- or two-dimensional lookup starts where the last step's found its value.
struct TableLookup {
    const void* table = nullptr;
    uint8_t a = 0, b = 0, slot = 0;
    LookupHint hint;
};

/// The terms of the six groups as operations, one list per coefficient (in the order of
/// Coefficients), each in file order: every coefficient adds its terms in the file's order,
/// and a list sums into a register of its own. CL and CZ are walked first, since drag and
/// moment terms read the completed lift. The table lookups come before each of the two
/// walks (those of the CL and CZ terms, then the rest), one list per kind of table.
struct BuildUpProgram {
    std::array<std::vector<TermOp>, 8> terms;
    std::array<std::array<std::vector<TableLookup>, 3>, 2> lookups; // [lift first][1D, 2D, 3D]
    bool tailDownwash = false; // a Cmfade term with the downwash on
};

enum class EngineKind : uint8_t { SimpleSingle, SimpleSingleModel, C172, Cherokee, ForceMoment };

struct AvocetModelState {
    Coefficients c;
    double cbar_2U = 0, b_2U = 0, ch_2U = 0;
    /// The last contribution of each term ("_save", or "I" for a table), by group (CD, CL,
    /// Cm, CY, Cl, Cn) and code less the group's first code.
    std::array<std::array<double, CoefficientGroup::kMaxTerms>, 6> save{};
    double F_X_wind = 0, F_Y_wind = 0, F_Z_wind = 0;
    double gammaWing = 0, downwashVelocity = 0, downwashAngle = 0, alphaTail = 0;
    Surfaces s;
    OutsideControls outside;
    /// The landing gear's lever (1 down) and position (0 up to 1 down), for aircraft whose
    /// file moves the gear ("gear_rate").
    double Gear_handle = 1, gear_cmd_norm = 1, gear_pos_norm = 1;
    Autopilot ap;
    FlapperState flapper;
    double Throttle_3 = 0;
    double omega = 0, eta_q = 0, w_induced = 0;
    /// Weight on wheels of each gear in the last step.
    std::array<bool, AvocetAircraft::kGearPoints> wow{};
    /// How far each wheel's tyre has given (gears 0 to 2).
    std::array<heronsim::TyreGive, AvocetAircraft::kGearPoints> tyreGive{};
    /// Fog: current point, time of the next event, direction of the step (-1, 0, +1).
    int fog_index = 0;
    double fog_next_time = 0;
    int fog_direction = 0;
    /// The fog directions summed since the simulator last took them (fog_steps()).
    int fog_pending = 0;

    /// The linear ice model: on once the onset time is reached; the severity; the onset time
    /// (moved on by each boot cycle) and the next boot slot.
    bool ice_on = false;
    double eta_ice = 0, iceTime = 0;
    int boot_index = 0;
    /// The nonlinear ice model: severities and the increments of the last step.
    double eta_wing_left = 0, eta_wing_right = 0, eta_tail = 0;
    IceIncrements delta;
    IceDemo demo;
    BetaProbe probe;
    /// Each term's ice factor ("k" + keyword; 0 for a term without one), like `save`.
    std::array<std::array<double, CoefficientGroup::kMaxTerms>, 6> kFactor{};

    /// Decoded once from the aircraft: the terms of each group and the engine lines, in order.
    std::array<std::vector<int32_t>, 6> order;
    BuildUpProgram program;
    std::vector<EngineKind> engines;
    /// Warnings already given (division by zero speed or pressure).
    bool warnedSlipstream = false;

    double save_of(int32_t code) const
    {
        return save[static_cast<std::size_t>(code / 1000 - 8)][static_cast<std::size_t>(code % 1000)];
    }
};

/// Decodes the aircraft's term lists and engine lines into `state`.
void avocet_decode(const AvocetAircraft& ac, AvocetModelState& state);

/// Faults of an aircraft that read well but cannot fly (a zero chord or area, a mass or
/// inertia that is not positive, dyn_on_speed 0): an empty text when it can fly.
std::string avocet_check_aircraft(const AvocetAircraft& ac, const heronsim::GenericRecord& g);

/// The linear ice model's boot cycles and onset at `Simtime`.
void avocet_ice_step(const AvocetAircraft& ac, AvocetModelState& state, double Simtime, double dt);
/// The nonlinear ice model's increments at an angle of attack and elevator (radians) and the
/// severities of the left wing, the right wing and the tail.
IceIncrements avocet_ice_increments(double Alpha, double elevator, double eta_wing_left, double eta_wing_right,
                                    double eta_tail);

/// The icing demonstration's schedules at `Simtime`: limits, switches, the autopilot's
/// switches and references (in force from the next step).
void avocet_ice_demo_step(const AvocetAircraft& ac, AvocetModelState& state, double Simtime);

/// The flow angles at the wing and tail probes from the split sums of the step, the
/// dynamic pressure, the density, the airspeed and the angle of attack. Where a division
/// would be by zero (at rest, a probe at distance 0, no tail span) its result is 0.
void avocet_flow_angle_probe(const AvocetAircraft& ac, const heronsim::GenericRecord& g, AvocetModelState& state);

/// A clean term value with its ice factor at the current severity.
inline double avocet_ice_scale(double clean, double k, double eta) { return clean * (1 + k * eta); }

/// The non-dimensional rate factors; may clear Alpha_dot.
void avocet_rate_factors(const AvocetAircraft& ac, heronsim::GenericRecord& g, AvocetModelState& state);

/// The eight coefficients of one step from the current state and surfaces.
void avocet_coefficients(const AvocetAircraft& ac, heronsim::GenericRecord& g, heronsim::ControlsRecord& controls,
                         AvocetModelState& state, double Simtime, double dt);

/// An actuator moving towards `command` by at most `step`.
double avocet_rate_limit(double command, double step, double position);

/// Pilot controls to surfaces, stability augmentation, flaps and spoilers.
void avocet_surface_step(const AvocetAircraft& ac, const heronsim::GenericRecord& g,
                         heronsim::ControlsRecord& controls, AvocetModelState& state, double dt);
/// Elevator step, singlet and doublet, and the time-history inputs at `Simtime`.
void avocet_test_inputs(const AvocetAircraft& ac, AvocetModelState& state, double Simtime);

void avocet_engine_step(const AvocetAircraft& ac, heronsim::GenericRecord& g, heronsim::ControlsRecord& controls,
                        AvocetModelState& state, double Simtime);
/// The gear's forces over a step of dt seconds (0: the state of a moment, its tyres' give
/// kept).
void avocet_gear_step(const AvocetAircraft& ac, heronsim::GenericRecord& g, const heronsim::ControlsRecord& controls,
                      AvocetModelState& state, double dt);

/// The flapping wing at `Simtime`: its frequency from the throttle, its phase, and the forces
/// and moment of its tables at the angle of attack and speed.
void avocet_flapper_step(const AvocetAircraft& ac, const heronsim::GenericRecord& g,
                         const heronsim::ControlsRecord& controls, AvocetModelState& state, double Simtime, double dt);

/// Surfaces, coefficients, aerodynamic forces and moments (with apparent mass and
/// gyroscopic terms) and the fog direction of one step.
void avocet_force_moment_step(const AvocetAircraft& ac, heronsim::GenericRecord& g,
                              heronsim::ControlsRecord& controls, AvocetModelState& state, double Simtime, double dt);

/// Copies the initial values the file gave into `g`.
void avocet_apply_initial_state(const AvocetAircraft& ac, heronsim::GenericRecord& g);
/// With all three initial body velocities given: the local velocities they mean.
void avocet_init_local_velocities(const AvocetAircraft& ac, heronsim::GenericRecord& g);

/// The legacy core's "avocet" kind: reads "aircraft.dat" from the core's aircraft folder when
/// selected (a file that fails to load throws ks_exception with the report), then flies it.
class AvocetModel : public heronsim::LarcModelExtension
{
public:
    AvocetModel();
    ~AvocetModel() override;
    void init(heronsim::LarcCore& core) override;
    void initLocalVelocities(heronsim::LarcCore& core) override;
    void step(heronsim::LarcCore& core, double dt, int Initialize) override;

    const AvocetAircraft& aircraft() const { return *_aircraft; }
    const AvocetModelState& state() const { return _state; }
    /// The outside cockpit's switches and flap command, read in the next step.
    OutsideControls& outside() { return _state.outside; }
    /// The spoiler lever (degrees of spoiler), read in the next step.
    void setSpoilerHandle(double degrees) { _state.s.spoiler_handle = degrees; }
    /// The gear lever over `dt` seconds: the gear moves towards it at the file's gear rate
    /// (a share of full travel a second) and stops there.
    void moveGear(bool down, double dt);
    /// The fog steps since the last call: each +1 divides the visibility by 1.01, each -1
    /// multiplies it by 1.01.
    int takeFogSteps()
    {
        const int n = _state.fog_pending;
        _state.fog_pending = 0;
        return n;
    }

private:
    std::unique_ptr<AvocetAircraft> _aircraft;
    AvocetModelState _state;
    std::unique_ptr<Recorder> _recorder;
    bool _read = false;
};

/// Registers AvocetModel as the core's "avocet" kind (idempotent).
void avocet_register_model();

} // namespace avocet
