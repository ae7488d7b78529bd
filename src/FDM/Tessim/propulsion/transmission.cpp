/*
 * Advances the engine and thruster shaft speeds by one time step, coupled through a clutch and a
 * free wheel. Update turns power into torques, decides whether the free wheel grips, smooths that
 * decision and then moves both speeds. The speeds and the filter state carry over between calls,
 * so each step builds on the last.
 */
#include "src/FDM/Tessim/propulsion/transmission.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <algorithm>
#include <cmath>

namespace Tessim {

AVTransmission::AVTransmission(AVFDMExec* exec, int engineNumber, double dt)
    : PropertyManager(exec->GetPropertyManager())
{
    // A first-order low-pass of 0.005 s on the free-wheel state, in bilinear form.
    const double f = 200.0 * dt;
    FilterB = f / (f + 2.0);
    // FilterA + 2 * FilterB equals 1, so a constant input settles at its own value. With dt =
    // 0.01, f is 2, FilterB 0.5 and FilterA 0.
    FilterA = (2.0 - f) / (f + 2.0);
    const std::string p = IndexedPropertyName("propulsion/engine", engineNumber);
    PropertyManager->Tie(p + "/brake-ctrl-norm", this, &AVTransmission::GetBrakeCtrlNorm, &AVTransmission::SetBrakeCtrlNorm);
    PropertyManager->Tie(p + "/clutch-ctrl-norm", this, &AVTransmission::GetClutchCtrlNorm,
                         &AVTransmission::SetClutchCtrlNorm);
    PropertyManager->Tie(p + "/free-wheel-transmission", this, &AVTransmission::GetFreeWheel);
}

AVTransmission::~AVTransmission()
{
    PropertyManager->UntieOwner(this);
}

void AVTransmission::Update(double enginePower, double thrusterTorque, double dt)
{
    constexpr double kRpm = 9.54929658551372;           // rad/s → rpm
    constexpr double kRad = 0.10471975511965978;        // rpm → rad/s
    const double we = EngineRPM * kRad, wt = ThrusterRPM * kRad;
    // EngineFriction is divided by speed like enginePower, so it acts as a power; the 0.1 rad/s
    // floor avoids dividing by zero at standstill.
    const double qe = enginePower / std::max(we, 0.1) - EngineFriction / std::max(we, 0.1);
    const double qt = thrusterTorque + std::clamp(BrakeCtrlNorm, 0.0, 1.0) * MaxBrakePower / std::max(wt, 0.1);
    // Grips (1) when the thruster, stepped alone, would not outrun the engine; thruster 29.9
    // against engine 29.7 rad/s gives 0.
    FreeWheel = wt - (qt / ThrusterMoment) * dt <= we + (qe / EngineMoment) * dt ? 1.0 : 0.0;
    FreeWheelFiltered = (FreeWheel + FreeWheelLast) * FilterB + FilterA * FreeWheelFiltered;
    // Must follow the filter line, which needs the previous step's state.
    FreeWheelLast = FreeWheel;
    const double c = std::clamp(ClutchCtrlNorm, 0.0, 1.0) * FreeWheelFiltered;
    if (c >= 0.999999) {
        // Locked shafts turn as one inertia, continuing from the thruster's speed.
        EngineRPM = ThrusterRPM = ThrusterRPM + (qe - qt) / (EngineMoment + ThrusterMoment) * dt * kRpm;
    } else {
        const double e1 = EngineRPM + (qe - c * qt) / (ThrusterMoment * c + EngineMoment) * dt * kRpm;
        const double t1 = ThrusterRPM + (c * qe - qt) / (EngineMoment * c + ThrusterMoment) * dt * kRpm;
        const double c2 = c * c;
        // Slip blending grows with c squared: c = 0.5, e1 = 1000 and t1 = 900 give 999.5. The next
        // line uses this updated EngineRPM.
        EngineRPM = (49.0 * e1 + t1) * 0.02 * c2 + (1.0 - c2) * e1;
        ThrusterRPM = (49.0 * t1 + EngineRPM) * 0.02 * c2 + (1.0 - c2) * t1;
        if (std::fabs(EngineRPM - ThrusterRPM) < 0.001)
            EngineRPM = ThrusterRPM = 0.5 * (EngineRPM + ThrusterRPM);
    }
    // Stops braking or friction from driving a shaft backwards.
    EngineRPM = std::max(EngineRPM, 0.0);
    ThrusterRPM = std::max(ThrusterRPM, 0.0);
}

} // namespace Tessim
