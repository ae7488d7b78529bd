/*
 * Advances a piston engine and its propeller by one explicit step per update() call. The inputs
 * and the shaft speed left by the last call give pressures, air and fuel flows and power; power
 * and propeller load then meet as torques on one shaft, whose new speed feeds the next call.
 * Results sit in members that later lines of the same step read, so the order within update()
 * matters. init() must come before startRunning(), because it resets the whole state.
 */
#include "src/FDM/Heronsim/io360.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

float toFahrenheit(float kelvin) { return kelvin * 1.8f - 459.67f; }

/// Walks the points in order: on a point its value, between two points a straight line.
/// Returns false beyond the last point.
bool interpolate(const float* x, const float* y, int n, float at, float& out)
{
    // The x values must rise strictly. An input below the first point also gets false, so a caller
    // has to treat that side itself.
    for (int i = 0; i < n; ++i) {
        if (at == x[i]) {
            out = y[i];
            return true;
        }
        if (i + 1 < n && at > x[i] && at < x[i + 1]) {
            out = y[i] + (y[i + 1] - y[i]) * (at - x[i]) / (x[i + 1] - x[i]);
            return true;
        }
    }
    return false;
}

} // namespace

void AVNewEngine::init(double dt)
{
    // The assignment below clears every member, so the tank nodes are carried across it and
    // bindTanks() may be called before or after init().
    KSPropertyNode_ptr tank0 = _tank0, tank1 = _tank1;
    *this = AVNewEngine{}; // parameters and starting values as declared
    _tank0 = tank0;
    _tank1 = tank1;
    time_step = dt;
}

void AVNewEngine::bindTanks(KSPropertyNode* root)
{
    _tank0 = root ? root->getNode("/consumables/fuel/tank[0]/level-gal_us", true) : nullptr;
    _tank1 = root ? root->getNode("/consumables/fuel/tank[1]/level-gal_us", true) : nullptr;
}

void AVNewEngine::startRunning(float rpm)
{
    Running = true;
    RPM = rpm;
    // Both forms of the speed must agree: 2400 rpm is about 251.3 rad/s.
    angular_velocity_SI = rpm * kTwoPi / 60;
    CHT = 360;
    Oil_Temp = 340;
}

float AVNewEngine::Lookup_Combustion_Efficiency(float phi)
{
    static const float kPhi[] = {0.0f, 0.9f, 1.0f, 1.05f, 1.1f, 1.15f, 1.2f, 1.3f, 1.4f, 1.5f, 1.6f};
    static const float kEfficiency[] = {0.98f, 0.98f, 0.97f, 0.95f, 0.9f, 0.85f, 0.79f, 0.7f, 0.63f, 0.57f, 0.525f};
    float out;
    if (interpolate(kPhi, kEfficiency, 11, phi, out))
        return out;
    return 0.525f - (phi - 1.6f) * 0.45f;
}

float AVNewEngine::Power_Mixture_Correlation(float phi)
{
    static const float kRatio[] = {9.1875f, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 24.5f};
    static const float kPower[] = {78, 86, 93.5f, 98, 100, 99, 96.4f, 92.5f, 88, 83, 78.5f, 74, 58};
    // The table runs on air-fuel ratio, so rich mixtures lie at its low end: phi 1.3 gives r =
    // 11.31 and about 94.9. Past either end the slope of the neighbouring segment is continued.
    const float r = 14.7f / phi;
    if (r < kRatio[0])
        return 78.0f + (r - kRatio[0]) * 9.846154f;
    float out;
    if (interpolate(kRatio, kPower, 13, r, out))
        return out;
    return 58.0f - (r - 24.5f) * 3.5555556f;
}

void AVNewEngine::update()
{
    const float dt = float(time_step);

    Magnetos_On = Magneto_Switch_Pos != 0;
    // Position 1 is left alone, 2 right alone, 3 and above both.
    const bool leftLive = Magneto_Switch_Pos == 1 || Magneto_Switch_Pos > 2;
    const bool rightLive = Magneto_Switch_Pos > 1;

    const float tank0 = _tank0 ? _tank0->getFloatValue() : 0.0f;
    Fuel_Available = tank0 > 0 || (_tank1 && _tank1->getFloatValue() > 0);

    // The counter counts updates, not seconds, and restarts whenever the starter flag changes, so
    // a start needs more than 120 updates of unbroken cranking.
    if (Starter != Cranking) {
        Cranking = Starter;
        crank_counter = 0;
    }
    if (Cranking) {
        ++crank_counter;
        if (RPM <= 480) {
            RPM += 100;
            RPM = std::min(RPM, 480.0f);
        }
    }

    if (!Running && Magnetos_On && Fuel_Available && crank_counter > 120 && RPM > 450)
        Running = true;
    else if (Running && (!Magnetos_On || !Fuel_Available))
        Running = false;

    Manifold_Pressure = std::max(Min_Manifold_Pressure,
                                 Min_Manifold_Pressure + (Max_Manifold_Pressure - Min_Manifold_Pressure) * Throttle_Lever_Pos / 100);
    if (RPM == 0)
        Manifold_Pressure = 29.92f;
    True_Manifold_Pressure = Manifold_Pressure * p_amb / p_amb_sea_level;

    rho_air = p_amb / (R_air * T_amb);
    rho_air_manifold = rho_air * Manifold_Pressure / 29.6f;
    swept_volume = RPM / 60 * displacement_SI * 0.5f;
    m_dot_air = swept_volume * 0.8f * rho_air_manifold;
    // Thinner air enriches the mixture: a full lever gives 1.3 at sea-level pressure but 2.6 at
    // half of it.
    equivalence_ratio = Mixture_Lever_Pos / 100 * 1.3f * p_amb_sea_level / p_amb;
    m_dot_fuel = m_dot_air / 14.7f * equivalence_ratio;
    Fuel_Flow_gals_hr = m_dot_fuel / rho_fuel * 264.172f * 3600;

    const float x = True_Manifold_Pressure * RPM;
    // For 23 inches and 2400 rpm at 59 degrees F, x = 55200 and p is about 58.95; mixture ratio
    // 1.3 then brings it to about 55.9 per cent.
    float p = (58.73f - toFahrenheit(T_amb)) * 7 / 120 + (7e-9f * x * x + 7e-4f * x - 1);
    p = Power_Mixture_Correlation(equivalence_ratio) * p / 100;
    if (!Running)
        p = 0;
    else if (leftLive != rightLive)
        p = p * (100 - Mag_Derate_Percent) / 100;
    // Written as a negated test so that a NaN also becomes 0.
    if (!(p > 0))
        p = 0;
    Percentage_Power = p;
    HP = p * MaxHP / 100;
    Power_SI = HP * CONVERT_HP_TO_WATTS;

    // Friction brakes the shaft only while the engine is not running; near zero speed it amounts
    // to about 72.7 N m.
    FMEP = Running ? 0.0f
                   : (1e-12f * RPM * RPM * RPM * RPM - 1e-8f * RPM * RPM * RPM + 5e-5f * RPM * RPM - 0.0722f * RPM + 154.85f) *
                         1000;
    Torque_FMEP = displacement_SI * FMEP / (n_R * kTwoPi);
    Torque_Imep = RPM != 0 ? Power_SI * 60 / (RPM * kTwoPi) - Torque_FMEP : -Torque_FMEP;

    if (Running) {
        combustion_efficiency = Lookup_Combustion_Efficiency(equivalence_ratio);
        const float heatCapacityFlow = m_dot_air * cp_air + m_dot_fuel * cp_fuel;
        const float heat = m_dot_fuel * calorific_value_fuel * combustion_efficiency * 0.33f;
        EGT = heatCapacityFlow > 0 ? (0.444f + (0.544f - 0.444f) * p / 100) * (heat / heatCapacityFlow + T_amb) : T_amb;
    } else {
        EGT = 298;
    }

    const float dT = CHT - T_amb;
    const float k = MaxHP / 180;
    const float chtRate = (-0.05f * RPM * dT - IAS * 0.5144444f * k * rho_air * 3.95f * dT +
                           m_dot_fuel * calorific_value_fuel * combustion_efficiency * 0.33f - 95 * dT) /
                          (k * 8 * 800);
    CHT += chtRate * dt;

    float target = 298, timeConstant = 1000;
    if (Running) {
        target = 363;
        timeConstant = p > 2.3f ? 500 / (p / 2.3f / 10) : 500;
    }
    Oil_Temp += (target - Oil_Temp) / timeConstant * dt;
    // Cold oil is thick: the pressure rises as the oil temperature falls below the reference.
    Oil_Pressure = std::min(60.0f, RPM / 30) + (Oil_Temp_Reference - (Oil_Temp - 273.15f)) * 0.25f;

    n = RPM / 60;
    angular_velocity_SI = RPM * kTwoPi / 60;
    const float v = IAS * 0.514444444444f;
    const float J = n != 0 ? float(v / (n * prop_diameter)) : 0.0f;
    // Blends the 20 and 25 degree blade curves linearly: 23 degrees gives b = 0.6.
    const float b = float((blade_angle - 20) / 5);
    const float J2 = J * J, J3 = J2 * J, J4 = J3 * J;
    const float c20 = 0.0342f * J4 - 0.1102f * J3 + 0.0365f * J2 - 0.0133f * J + 0.064f;
    const float c25 = 0.0119f * J4 - 0.0652f * J3 + 0.018f * J2 - 0.0077f * J + 0.0921f;
    const float Cp = c20 + (c25 - c20) * b;
    prop_power_absorbed = Cp * rho_air * std::pow(n, 3.0f) * float(std::pow(prop_diameter, 5.0));
    prop_torque = angular_velocity_SI != 0 ? prop_power_absorbed / angular_velocity_SI : 0.0f;
    if (v < 0.0001f) {
        prop_thrust = 0;
    } else {
        const float e20 = 0.1328f * J4 - 1.3073f * J3 + 0.3525f * J2 + 1.5591f * J + 0.0007f;
        const float e25 = -0.3121f * J4 + 0.4234f * J3 - 0.7686f * J2 + 1.5237f * J - 0.0004f;
        prop_thrust = (e20 + (e25 - e20) * b) * prop_power_absorbed / v;
    }

    Torque_Net = Torque_Imep - prop_torque;
    angular_acceleration = Torque_Net / (engine_inertia + prop_inertia);
    // The floor at 0 keeps friction from turning a stopped shaft backwards.
    angular_velocity_SI = std::max(0.0f, angular_velocity_SI + angular_acceleration * dt);
    RPM = angular_velocity_SI * 60 / kTwoPi;

    if (Running && RPM == 0) {
        Running = false;
    } else if (Running && RPM <= 480 && Cranking) {
        Running = false;
        EGT = 298;
    }

    EGT_degF = toFahrenheit(EGT);
    CHT_degF = toFahrenheit(CHT);
}
