#pragma once
// AVNewEngine: one normally aspirated piston engine of 360 cubic inches and 200 hp turning a
// fixed-pitch propeller, from first principles: manifold pressure from throttle and ambient
// pressure, air and fuel flows from speed and mixture, power from a manifold-pressure/speed
// correlation corrected for mixture, exhaust, cylinder-head and oil temperatures, a starter
// and magnetos, propeller thrust and torque from advance-ratio polynomials, and the engine
// speed from the torque balance. SI units inside; some outputs in aviation units.
//
// The adapter writes the inputs, calls update() once per frame and reads the outputs. The
// fuel comes from the two tank levels "/consumables/fuel/tank[0]/level-gal_us" and
// "tank[1]" under the root given to bindTanks (no root: no fuel).
//
// Threads: the caller's; no shared state.

#include "keelson/props/props.hpp"

class AVNewEngine
{
public:
    /// Sets the parameters, the starting state and the step length (seconds).
    void init(double dt);
    /// Where the tank levels are read.
    void bindTanks(KSPropertyNode* root);
    /// One step of dt.
    void update();
    /// Makes a stopped engine run at the given speed, as if started and warmed up: for
    /// starts with the engine running and starts in the air.
    void startRunning(float rpm);

    // Inputs.
    void set_IAS(float kts) { IAS = kts; }
    void set_Throttle_Lever_Pos(float percent) { Throttle_Lever_Pos = percent; }
    void set_Mixture_Lever_Pos(float percent) { Mixture_Lever_Pos = percent; }
    void set_Magneto_Switch_Pos(int position) { Magneto_Switch_Pos = position; }
    void setStarterFlag(bool on) { Starter = on; }
    void set_p_amb(float pa) { p_amb = pa; }
    void set_T_amb(float kelvin) { T_amb = kelvin; }

    // Outputs.
    float get_RPM() const { return RPM; }
    float get_Manifold_Pressure() const { return True_Manifold_Pressure; }
    float get_MaxHP() const { return MaxHP; }
    float get_Percentage_Power() const { return Percentage_Power; }
    float get_HP() const { return HP; }
    float get_EGT() const { return EGT_degF; }
    float get_CHT() const { return CHT_degF; }
    float get_prop_thrust_SI() const { return prop_thrust; }
    float get_fuel_flow_gals_hr() const { return Fuel_Flow_gals_hr; }
    float get_oil_temp() const { return Oil_Temp; }
    float get_oil_pressure() const { return Oil_Pressure; }
    bool getRunningFlag() const { return Running; }
    bool getCrankingFlag() const { return Cranking; }
    int get_crank_counter() const { return crank_counter; }

    static float Lookup_Combustion_Efficiency(float equivalence_ratio);
    static float Power_Mixture_Correlation(float equivalence_ratio);

private:
    // Parameters.
    float CONVERT_HP_TO_WATTS = 745.7f;
    float CONVERT_CUBIC_INCHES_TO_METERS_CUBED = 1.638706e-5f;
    float R_air = 287.3f, cp_air = 1005, cp_fuel = 1700, calorific_value_fuel = 47.3e6f, rho_fuel = 800;
    float p_amb_sea_level = 101325;
    float MaxHP = 200, displacement = 360, displacement_SI = 0.005899341776967049f;
    float engine_inertia = 0.2f, prop_inertia = 0.05f;
    float Max_Manifold_Pressure = 28.5f, Min_Manifold_Pressure = 6.5f;
    float Mag_Derate_Percent = 5;
    float n_R = 2;
    double prop_diameter = 1.8, blade_angle = 23;
    float Oil_Temp_Reference = 85; // degrees Celsius at which the oil pressure has no temperature term
    double time_step = 0;

    // Inputs.
    float IAS = 0, Throttle_Lever_Pos = 75, Mixture_Lever_Pos = 100;
    int Magneto_Switch_Pos = 0;
    bool Starter = false;
    float p_amb = 101325, T_amb = 288.15f;

    // State and outputs.
    float RPM = 0, angular_velocity_SI = 0, n = 0;
    float Percentage_Power = 0, HP = 0, Power_SI = 0;
    float Manifold_Pressure = 29.96f, True_Manifold_Pressure = 29.96f;
    float rho_air = 0, rho_air_manifold = 0, swept_volume = 0;
    float m_dot_air = 0, m_dot_fuel = 0, equivalence_ratio = 0, combustion_efficiency = 0;
    float Fuel_Flow_gals_hr = 0;
    float FMEP = 0, Torque_FMEP = 0, Torque_Imep = 0;
    float prop_power_absorbed = 0, prop_torque = 0, prop_thrust = 0;
    float Torque_Net = 0, angular_acceleration = 0;
    float EGT = 0, EGT_degF = 0, CHT = 298, CHT_degF = 0;
    float Oil_Temp = 298, Oil_Pressure = 0;
    bool Running = false, Cranking = false, Magnetos_On = false, Fuel_Available = false;
    int crank_counter = 0;

    KSPropertyNode_ptr _tank0, _tank1;
};
