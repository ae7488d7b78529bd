/*
 * Constant word tables, with two functions that turn a keyword into a number and a group's number
 * into its word list. The keyword readers call code during compilation and use the results as case
 * labels and as ends of code ranges; groupWordList can also run while a file is being read. Both
 * go through kWordLists, which ties each array to its map name and first code. Positions carry
 * meaning: moving a word changes its code and may move it into or out of a range that a reader
 * tests. The data is constant, so there is no set-up and no order of calls to keep.
 */
#pragma once
// The vocabulary of an AVOCET aircraft file: for each of the seventeen keyword maps, its
// words in code order. A word's code is the list's first code plus its position; an empty
// entry is a position that carries no word, whose code is never used (the codes after it are
// not closed up). The group words have the codes 1000 + g; the words of the group with code
// 1000 + g start at (g + 2) * 1000.
//
// The lists are compile-time data, so code that switches on a keyword writes
// `case code("init_map", "recordRate"):` and a misspelt word fails to compile.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace avocet {

using namespace std::string_view_literals;

/// One map's words, in code order from `first`.
struct WordList {
    // Compared exactly, including case: "CL_map" and "Cl_map" are two maps, with codes from 9000
    // and from 12000.
    std::string_view map; // the map's name, "group_map" ...
    // Also the key by which groupWordList finds the list, so it must agree with the group's place
    // in kGroupWords. Lists start at least 1000 apart, which leaves a list room for 1000 positions
    // before its codes would run into the next.
    int32_t first;
    // A view, not a copy. It stays valid because the arrays it refers to are constants that live
    // as long as the program.
    std::span<const std::string_view> words;
};

// The empty entry holds code 1003, whose words would start at 5000, where no list exists. Without
// it "mass" would become 1003 and lead to 5000 instead of 6000. The last word, "fog", is 1016 and
// leads to (16 + 2) * 1000 = 18000.
inline constexpr std::string_view kGroupWords[] = {
    // 1000-1002
    "init", "geometry", "controlSurface", "",
    // 1004-1011
    "mass", "engine", "CD", "CL", "Cm", "CY", "Cl", "Cn",
    // 1012-1016
    "gear", "ice", "record", "misc", "fog"};

// The words mix state-record fields, initial values, plain flags and options. avocet_read_init
// names each one it handles, so no range of codes matters there. The empty entry keeps
// "downwashMode" at 2028, and a new word can follow "outside_control" as 2040 without moving
// another.
inline constexpr std::string_view kInitWords[] = {
    // 2000-2007
    "Dx_pilot", "Dy_pilot", "Dz_pilot", "Dx_cg", "Dy_cg", "Dz_cg", "Altitude", "V_north",
    // 2008-2015
    "V_east", "V_down", "P_body", "Q_body", "R_body", "Phi", "Theta", "Psi",
    // 2016-2023
    "Long_trim", "recordRate", "recordStartTime", "use_V_rel_wind_2U", "nondim_rate_V_rel_wind", "use_abs_U_body_2U",
    "dyn_on_speed", "dyn_on_speed_zero",
    // 2024-2026, 2027 unused
    "use_dyn_on_speed_curve1", "use_Alpha_dot_on_speed", "use_gamma_horiz_on_speed", "",
    // 2028-2035
    "downwashMode", "downwashCoef", "Alpha", "Beta", "U_body", "V_body", "W_body", "ignore_unknown_keywords",
    // 2036-2039
    "trim_case_2", "use_avocet_network", "icing_demo", "outside_control"};

// avocet_read_geometry uses the position as an index into its own array of field pointers.
// Swapping two words here without swapping the pointers would store values in the wrong fields,
// and the compiler would not notice.
inline constexpr std::string_view kGeometryWords[] = {"bw", "cbar", "Sw", "ih", "bh", "chord_h", "Sh"};

// The two empty entries hold 4018 and 4021. Dropping the first would move "spoiler_max" from 4019
// to 4018 and shift the words after it as well. Words that begin alike, such as "set_Long_trim"
// (4003) and "set_Long_trim_deg" (4004), stay apart because code compares whole words.
inline constexpr std::string_view kControlSurfaceWords[] = {
    // 4000-4007
    "de", "da", "dr", "set_Long_trim", "set_Long_trim_deg", "zero_Long_trim", "elevator_step", "elevator_singlet",
    // 4008-4015
    "elevator_doublet", "elevator_input", "aileron_input", "rudder_input", "flap_pos_input", "pilot_elev_no",
    "pilot_ail_no", "pilot_rud_no",
    // 4016-4017, 4018 unused
    "flap_max", "flap_rate", "",
    // 4019-4020, 4021 unused
    "spoiler_max", "spoiler_rate", "",
    // 4022-4029
    "aileron_sas_KP", "aileron_sas_max", "aileron_stick_gain", "elevator_sas_KQ", "elevator_sas_max",
    "elevator_sas_min", "elevator_stick_gain", "rudder_sas_KR",
    // 4030-4037
    "rudder_sas_max", "rudder_stick_gain", "use_elevator_sas_type1", "use_aileron_sas_type1", "use_rudder_sas_type1",
    "ap_pah", "ap_alh", "ap_Theta_ref",
    // 4038-4042
    "ap_alt_ref", "ap_rah", "ap_Phi_ref", "ap_hh", "ap_Psi_ref"};

// "Weight", "Mass" and the inertias appear in the record list too. The map name tells them apart:
// "Mass" is 6001 here and 16006 in "record_map", so a case label with the wrong map still compiles
// but does not match.
inline constexpr std::string_view kMassWords[] = {
    // 6000-6007
    "Weight", "Mass", "I_xx", "I_yy", "I_zz", "I_xz", "Mass_appMass_ratio", "I_xx_appMass_ratio",
    // 6008-6013
    "I_yy_appMass_ratio", "I_zz_appMass_ratio", "Mass_appMass", "I_xx_appMass", "I_yy_appMass", "I_zz_appMass"};

// The sixteen words from "eta_q_Cm_q" (7011) to "eta_q_Cn_dr" (7026) must stay together and in
// order. avocet_read_engine recognises them by that range and takes the distance from the first as
// the array index. A word inserted among them would be stored as a factor, and those behind it
// would move to other entries.
inline constexpr std::string_view kEngineWords[] = {
    // 7000-7007
    "simpleSingle", "simpleSingleModel", "c172", "cherokee", "gyroForce_Q_body", "gyroForce_R_body", "omega",
    "omegaRPM",
    // 7008-7015
    "polarInertia", "slipstream_effects", "propDia", "eta_q_Cm_q", "eta_q_Cm_adot", "eta_q_Cmfade", "eta_q_Cm_de",
    "eta_q_Cl_beta",
    // 7016-7023
    "eta_q_Cl_p", "eta_q_Cl_r", "eta_q_Cl_dr", "eta_q_CY_beta", "eta_q_CY_p", "eta_q_CY_r", "eta_q_CY_dr",
    "eta_q_Cn_beta",
    // 7024-7031
    "eta_q_Cn_p", "eta_q_Cn_r", "eta_q_Cn_dr", "Throttle_pct_input", "forcemom", "Xp_input", "Zp_input", "Mp_input"};

// The CX words share this list and have no map of their own. "CXo" is therefore looked up in
// "CD_map" and has the code 8000 + 19 = 8019.
inline constexpr std::string_view kCDWords[] = {
    // 8000-8007
    "CDo", "CDK", "CLK", "CD_a", "CD_adot", "CD_q", "CD_ih", "CD_de",
    // 8008-8015
    "CD_dr", "CD_da", "CD_beta", "CD_df", "CD_ds", "CD_dg", "CDfa", "CDfCL",
    // 8016-8023
    "CDfade", "CDfdf", "CDfadf", "CXo", "CXK", "CX_a", "CX_a2", "CX_a3",
    // 8024-8031
    "CX_adot", "CX_q", "CX_de", "CX_dr", "CX_df", "CX_adf", "CXfabetaf", "CXfadef",
    // 8032
    "CXfaqf"};

// The CZ words follow the CL words in the same way, starting with "CZo" at 9013. Looking one up
// needs "CL_map" as its map name.
inline constexpr std::string_view kCLWords[] = {
    // 9000-9007
    "CLo", "CL_a", "CL_adot", "CL_q", "CL_ih", "CL_de", "CL_df", "CL_ds",
    // 9008-9015
    "CL_dg", "CLfa", "CLfade", "CLfdf", "CLfadf", "CZo", "CZ_a", "CZ_a2",
    // 9016-9023
    "CZ_a3", "CZ_adot", "CZ_q", "CZ_de", "CZ_deb2", "CZ_df", "CZ_adf", "CZfa",
    // 9024-9026
    "CZfabetaf", "CZfadef", "CZfaqf"};

// "Cm_a", "Cm_a2" and "Cm_adot" have the codes 10001, 10002 and 10003; a shared beginning causes
// no mix-up, since the comparison takes the whole word.
inline constexpr std::string_view kCmWords[] = {
    // 10000-10007
    "Cmo", "Cm_a", "Cm_a2", "Cm_adot", "Cm_q", "Cm_ih", "Cm_de", "Cm_b2",
    // 10008-10015
    "Cm_r", "Cm_df", "Cm_ds", "Cm_dg", "Cmfa", "Cmfade", "Cmfdf", "Cmfadf",
    // 10016-10018
    "Cmfabetaf", "Cmfadef", "Cmfaqf"};

// There are no empty entries here, so the list runs unbroken to "CYfarf" at 11014. A word added at
// the end gets 11015 and leaves the others alone.
inline constexpr std::string_view kCYWords[] = {
    // 11000-11007
    "CYo", "CY_beta", "CY_p", "CY_r", "CY_da", "CY_dr", "CY_dra", "CY_bdot",
    // 11008-11014
    "CYfada", "CYfbetadr", "CYfabetaf", "CYfadaf", "CYfadrf", "CYfapf", "CYfarf"};

// Differs from the CL list by the case of one letter: "Clo" is 12000 and "CLo" is 9000. Mixing up
// the case in a call to code gives a build error, because "CL_map" holds no "Clo".
inline constexpr std::string_view kClWords[] = {
    // 12000-12007
    "Clo", "Cl_beta", "Cl_p", "Cl_r", "Cl_da", "Cl_dr", "Cl_daa", "Clfada",
    // 12008-12013
    "Clfbetadr", "Clfabetaf", "Clfadaf", "Clfadrf", "Clfapf", "Clfarf"};

// The engine and ice lists carry related words under a prefix, which makes them separate keywords:
// "Cn_beta" is 13001 here, "eta_q_Cn_beta" is 7023 and "kCn_beta" is 15062.
inline constexpr std::string_view kCnWords[] = {
    // 13000-13007
    "Cno", "Cn_beta", "Cn_p", "Cn_r", "Cn_da", "Cn_dr", "Cn_q", "Cn_b3",
    // 13008-13014
    "Cnfada", "Cnfbetadr", "Cnfabetaf", "Cnfadaf", "Cnfadrf", "Cnfapf", "Cnfarf"};

// In avocet_read_gear the first seven words take a point index before their value, while
// "gear_max" and "gear_rate" take the value alone. That reader names each word, so a new one does
// nothing until it has a case there.
inline constexpr std::string_view kGearWords[] = {
    // 14000-14007
    "Dx_gear", "Dy_gear", "Dz_gear", "cgear", "kgear", "muGear", "strutLength", "gear_max",
    // 14008
    "gear_rate"};

// avocet_read_ice depends on this order in two ways. It takes "iceTime" to "kCn_b3" and "eta_tail"
// to "eta_wing_right" as ranges of plain values, and it turns the distance from its first code
// into a storage slot. Inserting a word shifts the slots behind it and, inside a range, makes the
// new word a plain value. The schedules are listed there by name, so they need not be neighbours.
inline constexpr std::string_view kIceWords[] = {
    // 15000-15007
    "iceTime", "transientTime", "eta_ice_final", "beta_probe_wing", "beta_probe_tail", "kCDo", "kCDK", "kCD_a",
    // 15008-15015
    "kCD_adot", "kCD_q", "kCD_de", "kCXo", "kCXK", "kCX_a", "kCX_a2", "kCX_a3",
    // 15016-15023
    "kCX_adot", "kCX_q", "kCX_de", "kCX_dr", "kCX_df", "kCX_adf", "kCLo", "kCL_a",
    // 15024-15031
    "kCL_adot", "kCL_q", "kCL_de", "kCZo", "kCZ_a", "kCZ_a2", "kCZ_a3", "kCZ_adot",
    // 15032-15039
    "kCZ_q", "kCZ_de", "kCZ_deb2", "kCZ_df", "kCZ_adf", "kCmo", "kCm_a", "kCm_a2",
    // 15040-15047
    "kCm_adot", "kCm_q", "kCm_de", "kCm_b2", "kCm_r", "kCm_df", "kCYo", "kCY_beta",
    // 15048-15055
    "kCY_p", "kCY_r", "kCY_da", "kCY_dr", "kCY_dra", "kCY_bdot", "kClo", "kCl_beta",
    // 15056-15063
    "kCl_p", "kCl_r", "kCl_da", "kCl_dr", "kCl_daa", "kCno", "kCn_beta", "kCn_p",
    // 15064-15071
    "kCn_r", "kCn_da", "kCn_dr", "kCn_q", "kCn_b3", "bootTime", "eta_wing_left_input", "eta_wing_right_input",
    // 15072-15079
    "eta_tail_input", "nonlin_ice_case", "eta_tail", "eta_wing_left", "eta_wing_right", "demo_eps_alpha_max",
    "demo_eps_pitch_max", "demo_eps_pitch_min",
    // 15080-15087
    "demo_eps_roll_max", "demo_eps_thrust_min", "demo_eps_flap_max", "demo_eps_airspeed_max",
    "demo_eps_airspeed_min", "demo_boot_cycle_tail", "demo_boot_cycle_wing_left", "demo_boot_cycle_wing_right",
    // 15088-15095
    "demo_eps_pitch_input", "tactilefadef", "tactile_pitch", "demo_ap_pah_on", "demo_ap_alh_on", "demo_ap_rah_on",
    "demo_ap_hh_on", "demo_ap_Theta_ref_",
    // 15096-15102
    "demo_ap_alt_ref_", "demo_ap_Phi_ref_", "demo_ap_Psi_ref_", "demo_tactile", "demo_ice_tail", "demo_ice_left",
    "demo_ice_right"};

// The longest list, ending with "T_local_to_body_33" at 16458. The gaps hold 16002 to 16004 and
// 16011 to 16018, which puts "Weight" at 16005 and "Dx_pilot" at 16019; closing one up would
// renumber everything after it. Several names recur in other lists with another code, such as
// "Altitude", 2006 in "init_map" and 16030 here.
inline constexpr std::string_view kRecordWords[] = {
    // 16000-16001, 16002-16004 unused
    "Simtime", "dt", "", "", "",
    // 16005-16010, 16011-16018 unused
    "Weight", "Mass", "I_xx", "I_yy", "I_zz", "I_xz", "", "", "", "", "", "", "", "",
    // 16019-16026
    "Dx_pilot", "Dy_pilot", "Dz_pilot", "Dx_cg", "Dy_cg", "Dz_cg", "Lat_geocentric", "Lon_geocentric",
    // 16027-16034
    "Radius_to_vehicle", "Latitude", "Longitude", "Altitude", "Phi", "Theta", "Psi", "Phi_deg",
    // 16035-16042
    "Theta_deg", "Psi_deg", "V_dot_north", "V_dot_east", "V_dot_down", "U_dot_body", "V_dot_body", "W_dot_body",
    // 16043-16050
    "A_X_pilot", "A_Y_pilot", "A_Z_pilot", "A_X_cg", "A_Y_cg", "A_Z_cg", "N_X_pilot", "N_Y_pilot",
    // 16051-16058
    "N_Z_pilot", "N_X_cg", "N_Y_cg", "N_Z_cg", "P_dot_body", "Q_dot_body", "R_dot_body", "V_north",
    // 16059-16066
    "V_east", "V_down", "V_north_rel_ground", "V_east_rel_ground", "V_down_rel_ground", "V_north_airmass",
    "V_east_airmass", "V_down_airmass",
    // 16067-16074
    "V_north_rel_airmass", "V_east_rel_airmass", "V_down_rel_airmass", "U_gust", "V_gust", "W_gust", "U_body",
    "V_body",
    // 16075-16082
    "W_body", "V_rel_wind", "V_true_kts", "V_rel_ground", "V_inertial", "V_ground_speed", "V_equiv", "V_equiv_kts",
    // 16083-16090
    "V_calibrated", "V_calibrated_kts", "P_local", "Q_local", "R_local", "P_body", "Q_body", "R_body",
    // 16091-16098
    "P_total", "Q_total", "R_total", "Phi_dot", "Theta_dot", "Psi_dot", "Latitude_dot", "Longitude_dot",
    // 16099-16106
    "Radius_dot", "Alpha", "Alpha_deg", "Alpha_dot", "Alpha_dot_deg", "Beta", "Beta_deg", "Beta_dot",
    // 16107-16114
    "Beta_dot_deg", "Gamma_vert", "Gamma_vert_deg", "Gamma_horiz", "Gamma_horiz_deg", "Density", "V_sound",
    "Mach_number",
    // 16115-16122
    "Static_pressure", "Total_pressure", "Impact_pressure", "Dynamic_pressure", "Static_temperature",
    "Total_temperature", "Gravity", "Sea_level_radius",
    // 16123-16130
    "Earth_position_angle", "Runway_altitude", "Runway_latitude", "Runway_longitude", "Runway_heading",
    "Radius_to_rwy", "D_pilot_north_of_rwy", "D_pilot_east_of_rwy",
    // 16131-16138
    "D_pilot_above_rwy", "X_pilot_rwy", "Y_pilot_rwy", "H_pilot_rwy", "D_cg_north_of_rwy", "D_cg_east_of_rwy",
    "D_cg_above_rwy", "X_cg_rwy",
    // 16139-16146
    "Y_cg_rwy", "H_cg_rwy", "Throttle_3", "Throttle_pct", "Long_control", "Long_trim", "Long_trim_deg", "elevator",
    // 16147-16154
    "elevator_deg", "Lat_control", "aileron", "aileron_deg", "Rudder_pedal", "rudder", "rudder_deg", "Flap_handle",
    // 16155-16162
    "flap_cmd", "flap_cmd_deg", "flap_pos", "flap_pos_deg", "flap_pos_norm", "Spoiler_handle", "spoiler_cmd_deg",
    "spoiler_pos_deg",
    // 16163-16170
    "spoiler_pos_norm", "spoiler_pos", "spoiler_cmd", "CD", "CDfaI", "CDfCLI", "CDfadeI", "CDfdfI",
    // 16171-16178
    "CDfadfI", "CX", "CXfabetafI", "CXfadefI", "CXfaqfI", "CDo_save", "CDK_save", "CLK_save",
    // 16179-16186
    "CD_a_save", "CD_adot_save", "CD_q_save", "CD_ih_save", "CD_de_save", "CD_dr_save", "CD_da_save",
    "CD_beta_save",
    // 16187-16194
    "CD_df_save", "CD_ds_save", "CD_dg_save", "CXo_save", "CXK_save", "CX_a_save", "CX_a2_save", "CX_a3_save",
    // 16195-16202
    "CX_adot_save", "CX_q_save", "CX_de_save", "CX_dr_save", "CX_df_save", "CX_adf_save", "CL", "CLfaI",
    // 16203-16210
    "CLfadeI", "CLfdfI", "CLfadfI", "CZ", "CZfaI", "CZfabetafI", "CZfadefI", "CZfaqfI",
    // 16211-16218
    "CLo_save", "CL_a_save", "CL_adot_save", "CL_q_save", "CL_ih_save", "CL_de_save", "CL_df_save", "CL_ds_save",
    // 16219-16226
    "CL_dg_save", "CZo_save", "CZ_a_save", "CZ_a2_save", "CZ_a3_save", "CZ_adot_save", "CZ_q_save", "CZ_de_save",
    // 16227-16234
    "CZ_deb2_save", "CZ_df_save", "CZ_adf_save", "Cm", "CmfaI", "CmfadeI", "CmfdfI", "CmfadfI",
    // 16235-16242
    "CmfabetafI", "CmfadefI", "CmfaqfI", "Cmo_save", "Cm_a_save", "Cm_a2_save", "Cm_adot_save", "Cm_q_save",
    // 16243-16250
    "Cm_ih_save", "Cm_de_save", "Cm_b2_save", "Cm_r_save", "Cm_df_save", "Cm_ds_save", "Cm_dg_save", "CY",
    // 16251-16258
    "CYfadaI", "CYfbetadrI", "CYfabetafI", "CYfadafI", "CYfadrfI", "CYfapfI", "CYfarfI", "CYo_save",
    // 16259-16266
    "CY_beta_save", "CY_p_save", "CY_r_save", "CY_da_save", "CY_dr_save", "CY_dra_save", "CY_bdot_save", "Cl",
    // 16267-16274
    "ClfadaI", "ClfbetadrI", "ClfabetafI", "ClfadafI", "ClfadrfI", "ClfapfI", "ClfarfI", "Clo_save",
    // 16275-16282
    "Cl_beta_save", "Cl_p_save", "Cl_r_save", "Cl_da_save", "Cl_dr_save", "Cl_daa_save", "Cn", "CnfadaI",
    // 16283-16290
    "CnfbetadrI", "CnfabetafI", "CnfadafI", "CnfadrfI", "CnfapfI", "CnfarfI", "Cno_save", "Cn_beta_save",
    // 16291-16298
    "Cn_p_save", "Cn_r_save", "Cn_da_save", "Cn_dr_save", "Cn_q_save", "Cn_b3_save", "F_X_wind", "F_Y_wind",
    // 16299-16306
    "F_Z_wind", "F_X_aero", "F_Y_aero", "F_Z_aero", "F_X_engine", "F_Y_engine", "F_Z_engine", "F_X_gear",
    // 16307-16314
    "F_Y_gear", "F_Z_gear", "F_X", "F_Y", "F_Z", "F_north", "F_east", "F_down",
    // 16315-16322
    "M_l_aero", "M_m_aero", "M_n_aero", "M_l_engine", "M_m_engine", "M_n_engine", "M_l_gear", "M_m_gear",
    // 16323-16330
    "M_n_gear", "M_l_rp", "M_m_rp", "M_n_rp", "M_l_cg", "M_m_cg", "M_n_cg", "flapper_freq",
    // 16331-16338
    "flapper_phi", "flapper_phi_deg", "flapper_Lift", "flapper_Thrust", "flapper_Inertia", "flapper_Moment",
    "debug1", "debug2",
    // 16339-16346
    "debug3", "V_down_fpm", "eta_q", "rpm", "elevator_sas_deg", "aileron_sas_deg", "rudder_sas_deg", "w_induced",
    // 16347-16354
    "downwashAngle_deg", "alphaTail_deg", "gammaWing", "LD", "gload", "gyroMomentQ", "gyroMomentR", "Gear_handle",
    // 16355-16362
    "gear_cmd_norm", "gear_pos_norm", "debug4", "debug5", "debug6", "debug7", "debug8", "debug9",
    // 16363-16370
    "debug10", "CL_clean", "CL_iced", "CD_clean", "CD_iced", "Cm_clean", "Cm_iced", "Ch_clean",
    // 16371-16378
    "Ch_iced", "Cl_clean", "Cl_iced", "Cn_clean", "Cn_iced", "CLclean_wing", "CLiced_wing", "CLclean_tail",
    // 16379-16386
    "CLiced_tail", "Lift_clean_wing", "Lift_iced_wing", "Lift_clean_tail", "Lift_iced_tail", "Gamma_clean_wing",
    "Gamma_iced_wing", "Gamma_clean_tail",
    // 16387-16394
    "Gamma_iced_tail", "w_clean_wing", "w_iced_wing", "w_clean_tail", "w_iced_tail", "V_total_clean_wing",
    "V_total_iced_wing", "V_total_clean_tail",
    // 16395-16402
    "V_total_iced_tail", "beta_flow_clean_wing", "beta_flow_clean_wing_deg", "beta_flow_iced_wing",
    "beta_flow_iced_wing_deg", "beta_flow_clean_tail", "beta_flow_clean_tail_deg", "beta_flow_iced_tail",
    // 16403-16410
    "beta_flow_iced_tail_deg", "Dbeta_flow_wing", "Dbeta_flow_wing_deg", "Dbeta_flow_tail", "Dbeta_flow_tail_deg",
    "pct_beta_flow_wing", "pct_beta_flow_tail", "eta_ice",
    // 16411-16418
    "eta_wing_right", "eta_wing_left", "eta_tail", "delta_CL", "delta_CD", "delta_Cm", "delta_Cl", "delta_Cn",
    // 16419-16426
    "boot_cycle_tail", "boot_cycle_wing_left", "boot_cycle_wing_right", "autoIPS_tail", "autoIPS_wing_left",
    "autoIPS_wing_right", "eps_pitch_input", "eps_alpha_max",
    // 16427-16434
    "eps_pitch_max", "eps_pitch_min", "eps_roll_max", "eps_thrust_min", "eps_flap_max", "eps_airspeed_max",
    "eps_airspeed_min", "tactilefadefI",
    // 16435-16442
    "ap_pah_on", "ap_alh_on", "ap_Theta_ref_deg", "ap_Theta_ref_rad", "ap_alt_ref_ft", "trigger_on", "ap_rah_on",
    "ap_Phi_ref_rad",
    // 16443-16450
    "ap_Phi_ref_deg", "ap_hh_on", "ap_Psi_ref_rad", "ap_Psi_ref_deg", "trigger_num", "trigger_toggle",
    "trigger_counter", "T_local_to_body_11",
    // 16451-16458
    "T_local_to_body_12", "T_local_to_body_13", "T_local_to_body_21", "T_local_to_body_22", "T_local_to_body_23",
    "T_local_to_body_31", "T_local_to_body_32", "T_local_to_body_33"};

// "flapper" (17001) loads the data file and "flapper_phi_init" (17002) sets the starting phase;
// neither word is taken for the other, as the match is on the full text.
inline constexpr std::string_view kMiscWords[] = {"simpleHingeMomentCoef", "flapper", "flapper_phi_init"};

// In an aircraft file "fog_segments" must come before the first "fog_point", because
// avocet_read_fog sizes its arrays on the former and refuses a point without it.
inline constexpr std::string_view kFogWords[] = {"fog_segments", "fog_point"};

/// The seventeen lists, in the order of the group codes (the group words first).
inline constexpr WordList kWordLists[] = {
    {"group_map", 1000, kGroupWords},
    {"init_map", 2000, kInitWords},
    {"geometry_map", 3000, kGeometryWords},
    {"controlSurface_map", 4000, kControlSurfaceWords},
    {"mass_map", 6000, kMassWords},
    {"engine_map", 7000, kEngineWords},
    {"CD_map", 8000, kCDWords},
    {"CL_map", 9000, kCLWords},
    {"Cm_map", 10000, kCmWords},
    {"CY_map", 11000, kCYWords},
    {"Cl_map", 12000, kClWords},
    {"Cn_map", 13000, kCnWords},
    {"gear_map", 14000, kGearWords},
    {"ice_map", 15000, kIceWords},
    {"record_map", 16000, kRecordWords},
    {"misc_map", 17000, kMiscWords},
    {"fog_map", 18000, kFogWords},
};

/// The code of `word` in the map named `map` ("init_map" ...), at compile time; a word that is
/// not there does not compile.
consteval int32_t code(std::string_view map, std::string_view word)
{
    // For "init_map" and "recordRate" the search reaches the second list, finds the word at
    // position 17 and returns 2000 + 17 = 2017. Empty entries are skipped, so an empty word cannot
    // be given the code of a gap. If a list held a word twice, the first position would win.
    for (const WordList& list : kWordLists)
        if (list.map == map)
            for (std::size_t i = 0; i < list.words.size(); ++i)
                if (!list.words[i].empty() && list.words[i] == word)
                    return list.first + static_cast<int32_t>(i);
    throw "no such keyword"; // not a constant expression: the call does not compile
}

/// The list that holds the words of the group with this group code, or null.
constexpr const WordList* groupWordList(int32_t groupCode)
{
    // Group code 1005 gives (5 + 2) * 1000 = 7000, the engine list. The argument is meant to be a
    // code from kGroupWords, which start at 1000.
    for (const WordList& list : kWordLists)
        if (list.first == (groupCode - 1000 + 2) * 1000)
            return &list;
    // Reached for the unused group code 1003, whose list would start at 5000, and for codes past
    // 1016; the caller has to test for null before using the list.
    return nullptr;
}

} // namespace avocet
