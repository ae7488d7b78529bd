#pragma once
// AvocetAircraft: everything an AVOCET aircraft file sets, with the keyword maps it is read
// through and the line lists the model walks every step. A keyword's result is kept under
// the keyword's name (`K`, its flag `K` or `use_K`, its table `K` with the table's file and
// points); the terms of the six coefficient groups and the ice group's values are kept by
// keyword code, since the coefficient build-up and the ice model dispatch on those codes.
// Initial state and mass go straight into the legacy core's records, not here.
//
// Tables live in the record at their fixed capacities; the two- and three-dimensional ones
// (160 KB and 4.8 MB each) are made when their keyword is first read, so an aircraft pays
// only for the tables it names. Lookups never allocate.
//
// Threads: one record per model, read and written on the thread that flies it.

#include "src/FDM/avocet-model/flapper.hpp"
#include "src/FDM/avocet-model/keyword_maps.hpp"
#include "src/FDM/avocet-model/parse_file.hpp"
#include "src/FDM/avocet-model/tables.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace avocet {

/// A time history or schedule read from a table file, switched on by its keyword, running
/// from its start time.
struct TimeHistory {
    explicit TimeHistory(int capacity = kTableSize) : table(capacity) {}
    bool on = false;
    double startTime = 0;
    Table1D table;
};

struct IntSchedule {
    explicit IntSchedule(int capacity = kTableSize) : table(capacity) {}
    bool on = false;
    double startTime = 0;
    Table1DInt table;
};

/// A value the file gives for the initial state, applied at every initialisation.
struct InitialValue {
    double value = 0;
    bool set = false;
};

/// The terms of one coefficient group ("CD" ... "Cn"), indexed by code less the group's
/// first code: constants with their values before icing, and tables.
struct CoefficientGroup {
    static constexpr int kMaxTerms = 40;
    std::array<double, kMaxTerms> value{}, base{};
    std::array<std::unique_ptr<Table1D>, kMaxTerms> table1D;
    std::array<std::unique_ptr<Table2D>, kMaxTerms> table2D;
    std::array<std::unique_ptr<SlottedTable2D>, kMaxTerms> slotted;
    /// Where each term stands on `lines` (-1: not there), so a term given twice is summed once.
    std::array<int, kMaxTerms> line{};
    AvocetParseFile lines;
    CoefficientGroup() { line.fill(-1); }
};

struct AvocetAircraft {
    AvocetAircraft();
    AvocetAircraft(const AvocetAircraft&) = delete;
    AvocetAircraft& operator=(const AvocetAircraft&) = delete;

    KeywordMaps maps;
    /// The factors the latest table keyword set (convert_x, _y, _z).
    Conversion convert;

    // ---- init ---------------------------------------------------------------------------------
    bool ignore_unknown_keywords = false;
    int recordRate = 1; // model steps between two records
    double recordStartTime = 0;
    double dyn_on_speed = 33, dyn_on_speed_zero = 16.5; // ft/s
    bool use_V_rel_wind_2U = false, nondim_rate_V_rel_wind = false, use_abs_U_body_2U = false,
         use_dyn_on_speed_curve1 = false, trim_case_2 = false, icing_demo = false, outside_control = false;
    bool use_Alpha_dot_on_speed = false, use_gamma_horiz_on_speed = false;
    double Alpha_dot_on_speed = 0, gamma_horiz_on_speed = 0;
    bool use_downwash = false;
    int downwashMode = 0;
    double downwashCoef = 0;
    bool use_avocet_network = false;
    std::string network_server;
    int network_port = 0;
    InitialValue P_body_init, Q_body_init, R_body_init, Phi_init, Theta_init, Psi_init, Alpha_init, Beta_init,
        U_body_init, V_body_init, W_body_init;

    // ---- geometry (ft, ft^2, rad) -------------------------------------------------------------
    double bw = 0, cbar = 0, Sw = 0, ih = 0, bh = 0, chord_h = 0, Sh = 0;

    // ---- mass ---------------------------------------------------------------------------------
    double Weight = 0; // lb
    double Mass_appMass_ratio = 0, I_xx_appMass_ratio = 0, I_yy_appMass_ratio = 0, I_zz_appMass_ratio = 0;
    double Mass_appMass = 0, I_xx_appMass = 0, I_yy_appMass = 0, I_zz_appMass = 0;

    // ---- gear ---------------------------------------------------------------------------------
    static constexpr int kGearPoints = 16;
    double D_gear[kGearPoints][3] = {};
    double cgear[kGearPoints] = {}, kgear[kGearPoints] = {}, muGear[kGearPoints] = {}, strutLength[kGearPoints] = {};
    bool gear_defined[kGearPoints] = {};
    double gear_max = 0, gear_rate = 0;
    bool use_gear = false;
    double gear_pos_norm = 1;

    // ---- controlSurface (limits in degrees, angles in radians) --------------------------------
    double de_limit_1 = 0, de_limit_2 = 0, da_limit_1 = 0, da_limit_2 = 0, dr_limit_1 = 0, dr_limit_2 = 0;
    bool set_Long_trim = false, zero_Long_trim = false;
    double Long_trim_setting = 0;
    bool elevator_step = false, elevator_singlet = false, elevator_doublet = false;
    double elevator_step_angle = 0, elevator_step_startTime = 0;
    double elevator_singlet_angle = 0, elevator_singlet_startTime = 0, elevator_singlet_duration = 0;
    double elevator_doublet_angle = 0, elevator_doublet_startTime = 0, elevator_doublet_duration = 0;
    TimeHistory elevator_input{7500}, aileron_input{1500}, rudder_input{500}, flap_pos_input{500};
    bool pilot_elev_no = false, pilot_ail_no = false, pilot_rud_no = false;
    double flap_max = 0, flap_rate = 0, spoiler_max = 0, spoiler_rate = 0;
    bool use_flaps = false, use_spoilers = false;
    double elevator_sas_KQ = 0, aileron_sas_KP = 0, rudder_sas_KR = 0;
    double elevator_sas_max = 0, elevator_sas_min = 0, elevator_stick_gain = 0, aileron_sas_max = 0,
           aileron_stick_gain = 0, rudder_sas_max = 0, rudder_stick_gain = 0;
    bool use_elevator_sas_max = false, use_elevator_sas_min = false, use_elevator_stick_gain = false,
         use_aileron_sas_max = false, use_aileron_stick_gain = false, use_rudder_sas_max = false,
         use_rudder_stick_gain = false;
    bool use_elevator_sas_type1 = false, use_aileron_sas_type1 = false, use_rudder_sas_type1 = false;
    double ap_pah_startTime = 0, ap_alh_startTime = 0, ap_rah_startTime = 0, ap_hh_startTime = 0;
    int ap_pah_on = 0, ap_alh_on = 0, ap_rah_on = 0, ap_hh_on = 0;
    double ap_Theta_ref_rad = 0, ap_Phi_ref_rad = 0, ap_Psi_ref_rad = 0, ap_alt_ref_ft = 0;

    // ---- engine -------------------------------------------------------------------------------
    double simpleSingle_maxThrust = 0;
    bool simpleSingleModel = false;
    double simpleSingleModel_thrust = 0, simpleSingleModel_slope = 0, simpleSingleModel_speed = 0,
           simpleSingleModel_exponent = 0;
    TimeHistory Throttle_pct_input{1500}, Xp_input{5400}, Zp_input{5400}, Mp_input{5400};
    bool gyroForce_Q_body = false, gyroForce_R_body = false;
    double omega_min = 0, omega_max = 0, omegaRPM_min = 0, omegaRPM_max = 0; // rad/s; rpm
    double polarInertia = 0, propDia = 0;
    bool slipstream_effects = false;
    /// The sixteen eta_q factors ("eta_q_Cm_q" ...), by code less the first one's.
    std::array<double, 16> eta_q{};
    double etaQ(int32_t code) const { return eta_q[static_cast<std::size_t>(code - kFirstEtaQ)]; }
    static constexpr int32_t kFirstEtaQ = code("engine_map", "eta_q_Cm_q");
    AvocetParseFile engine_lines;

    // ---- misc ---------------------------------------------------------------------------------
    double simpleHingeMomentCoef = 0;
    bool flapper = false;
    std::string flapper_file; // the flapping-wing data file, "flap.dat" beside the aircraft file
    std::unique_ptr<const AvocetFlapData> flapper_data;
    double flapper_phi_init = 0;

    // ---- fog ----------------------------------------------------------------------------------
    bool fog_on = false;
    int fog_segments = 0;
    int fog_point_index = -1; // -1: no "fog_segments" yet
    std::vector<double> fog_time;
    std::vector<int> fog_value;

    // ---- coefficients -------------------------------------------------------------------------
    CoefficientGroup CD, CL, Cm, CY, Cl, Cn;
    bool use_CLK = false;
    double CLK = 0;
    /// The group of a coefficient keyword code (8000 ... 13999), or null.
    CoefficientGroup* coefficientGroup(int32_t code);
    const CoefficientGroup* coefficientGroup(int32_t code) const
    {
        return const_cast<AvocetAircraft*>(this)->coefficientGroup(code);
    }
    /// A constant term's value and its value before icing (0 for a term never given).
    double term(int32_t code) const;
    double termBase(int32_t code) const;

    // ---- ice ----------------------------------------------------------------------------------
    struct Ice {
        static constexpr int kWords = 103;
        static constexpr int32_t kFirst = 15000;
        /// The keywords that take one value (iceTime, the 64 factors, eta_tail ...), by code
        /// less kFirst.
        std::array<double, kWords> value{};
        double get(int32_t code) const { return value[static_cast<std::size_t>(code - kFirst)]; }
        bool ice_model = false, beta_model = false, eta_from_file = false;
        double bootTime[20] = {};
        bool bootTime_set[20] = {};
        int nonlin_ice_case = 0;
        /// The eta inputs and the demonstration schedules, made when first read.
        std::array<std::unique_ptr<TimeHistory>, kWords> history;
        std::array<std::unique_ptr<IntSchedule>, kWords> schedule;
        bool tactilefadef = false;
        std::unique_ptr<SlottedTable2D> tactilefadef_table;
        int tactile_pitch = 0;
    } ice;
    int boot_cycle_index = 0;

    // ---- record -------------------------------------------------------------------------------
    AvocetParseFile record_lines;
    std::unique_ptr<std::ofstream> record_file; // opened at the first "record" line
};

} // namespace avocet
