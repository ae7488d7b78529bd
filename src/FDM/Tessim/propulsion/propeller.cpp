/*
 * Reads a propeller from its XML element, publishes it in the property tree and turns engine power
 * into thrust, moments and shaft speed. ComputeThrust first derives tip Mach number and advance
 * ratio from the current shaft speed, then calls GetPowerRequired, which moves the governed blade
 * angle and sets the reaction torque, and only then looks up thrust and integrates the speed. The
 * order matters because the methods hand their results to one another through member fields.
 */
#include "src/FDM/Tessim/propulsion/propeller.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>
#include <sstream>

namespace Tessim {

namespace {
constexpr double kPi = std::numbers::pi;
}

AVPropeller::AVPropeller(AVFDMExec* exec, Element* el, int engineNumber) : AVThruster(exec, el, engineNumber)
{
    // Without these the propeller has no size, mass or blades to compute with.
    for (const char* required : {"ixx", "diameter", "numblades"})
        if (!el->FindChild(required))
            throw el->Error(std::string("A propeller needs its ") + required);
    // The floors here and on diameter and gear ratio keep later divisions defined: ComputeThrust
    // divides by Ixx and Diameter, SetEngineRPM by GearRatio.
    Ixx = std::max(el->FindElementValueInUnit("ixx", "SLUG*FT2"), 0.001);
    // A version above 1.0 flips the sign of the spin's angular momentum alone; the reaction torque
    // keeps the sign given by Sense.
    if (el->HasAttribute("version") && el->GetAttributeNumber("version") > 1.0)
        GyroSense = -1.0;
    Diameter = std::max(el->FindElementValueInUnit("diameter", "FT"), 0.001);
    NumBlades = static_cast<int>(el->FindElementNumber("numblades"));
    if (el->FindChild("gearratio"))
        GearRatio = std::max(el->FindElementNumber("gearratio"), 0.001);
    if (el->FindChild("minpitch"))
        MinPitch = el->FindElementNumber("minpitch");
    if (el->FindChild("maxpitch"))
        MaxPitch = el->FindElementNumber("maxpitch");
    if (el->FindChild("minrpm"))
        MinRPM = el->FindElementNumber("minrpm");
    // A maxrpm makes the propeller constant-speed unless a constspeed element, read afterwards,
    // says otherwise.
    if (el->FindChild("maxrpm")) {
        MaxRPM = el->FindElementNumber("maxrpm");
        ConstantSpeedMode = 1;
    }
    if (el->FindChild("constspeed"))
        ConstantSpeedMode = static_cast<int>(el->FindElementNumber("constspeed"));
    if (el->FindChild("reversepitch"))
        ReversePitch = el->FindElementNumber("reversepitch");
    for (Element* t = el->FindChild("table"); t; t = el->FindNextChild("table")) {
        const std::string name = t->GetAttribute("name");
        KSSharedPtr<AVTable>* slot = name == "C_THRUST" ? &ThrustTable
                                     : name == "C_POWER" ? &PowerTable
                                     : name == "CT_MACH" ? &ThrustMachTable
                                     : name == "CP_MACH" ? &PowerMachTable : nullptr;
        if (!slot) {
            std::cerr << "Unknown table type: " << name << " in propeller definition." << std::endl;
            continue;
        }
        // Published under this engine's path: the engines of a twin must not claim one property.
        *slot = new AVTable(PropertyManager, t, prefix);
    }
    if (!ThrustTable || !PowerTable)
        throw el->Error("Propeller configuration must contain C_THRUST and C_POWER tables!");
    // Sense and p-factor come from the parent element, so one propeller definition can serve both
    // turning directions. Sense is reduced to 1 or -1, with 0 counting as 1.
    if (Element* parent = el->GetParent()) {
        if (parent->FindChild("sense"))
            Sense = parent->FindElementNumber("sense") >= 0.0 ? 1.0 : -1.0;
        if (parent->FindChild("p_factor")) {
            PFactor = parent->FindElementNumber("p_factor");
            if (PFactor < 0.0)
                std::cerr << "P-Factor value in propeller configuration file must be greater than zero" << std::endl;
        }
    }
    if (el->FindChild("ct_factor"))
        ThrustFactor = el->FindElementNumber("ct_factor");
    if (el->FindChild("cp_factor"))
        PowerFactor = el->FindElementNumber("cp_factor");

    ThrusterKind = ttPropeller;
    RPM = 0.0;
    D4 = std::pow(Diameter, 4.0);
    D5 = D4 * Diameter;
    Pitch = MinPitch;

    const std::string& p = prefix;
    PropertyManager->Tie(p + "/engine-rpm", this, &AVPropeller::GetEngineRPM);
    PropertyManager->Tie(p + "/advance-ratio", this, &AVPropeller::GetAdvanceRatio, &AVPropeller::SetAdvanceRatio);
    PropertyManager->Tie(p + "/blade-angle", this, &AVPropeller::GetPitch, &AVPropeller::SetPitch);
    PropertyManager->Tie(p + "/thrust-coefficient", this, &AVPropeller::GetThrustCoefficient);
    PropertyManager->Tie(p + "/propeller-rpm", this, &AVPropeller::GetRPM);
    PropertyManager->Tie(p + "/helical-tip-Mach", this, &AVPropeller::GetHelicalTipMach);
    PropertyManager->Tie(p + "/constant-speed-mode", this, &AVPropeller::GetConstantSpeedMode,
                         &AVPropeller::SetConstantSpeedMode);
    PropertyManager->Tie(p + "/prop-induced-velocity_fps", this, &AVPropeller::GetInducedVelocity,
                         &AVPropeller::SetInducedVelocity);
    if (DebugLevel > 0 && (DebugLevel & 1)) {
        std::cout << "\n    Propeller Name: " << Name << "\n      IXX = " << Ixx << "\n      Diameter = " << Diameter
                  << " ft.\n      Number of Blades  = " << NumBlades << "\n      Gear Ratio  = " << GearRatio
                  << "\n      Minimum Pitch  = " << MinPitch << "\n      Maximum Pitch  = " << MaxPitch
                  << "\n      Minimum RPM  = " << MinRPM << "\n      Maximum RPM  = " << MaxRPM << std::endl;
    }
}

AVPropeller::~AVPropeller()
{
    PropertyManager->UntieOwner(this);
}

double AVPropeller::ComputeThrust(double enginePower)
{
    const double rho = in.density, dt = in.modelTimeStep;
    // The thrust axis is the first column of the thruster's matrix: the air speed along it.
    const AVMatrix33& T = Transform();
    const AVColumnVector3 axis(T(1, 1), T(2, 1), T(3, 1));
    const AVColumnVector3& uvw = in.aeroVelocity;
    const double V = axis(1) * uvw(1) + axis(2) * uvw(2) + axis(3) * uvw(3);
    const double n = RPM / 60.0, D = Diameter;
    HelicalTipMach = in.soundSpeed > 0.0 ? std::sqrt(V * V + (kPi * D * n) * (kPi * D * n)) / in.soundSpeed : 0.0;
    // At V = 120 ft/s, n = 40 rev/s and D = 6 ft this is 0.5. A stopped shaft would divide by
    // zero, so n is then taken as 1.
    AdvanceRatio = n > 0.0 ? V / (D * n) : V / D;
    // Must come after the two lines above, whose results it looks up, and before the thrust table,
    // since it may change Pitch.
    const double excess = enginePower - GetPowerRequired();

    double ct = MaxPitch == MinPitch ? ThrustTable->GetValue(AdvanceRatio) : ThrustTable->GetValue(AdvanceRatio, Pitch);
    ct *= ThrustFactor;
    if (ThrustMachTable)
        ct *= ThrustMachTable->GetValue(HelicalTipMach);
    ThrustCoefficient = ct;
    Thrust = ct * n * n * D4 * rho;

    // Momentum theory: the slipstream speed induced at the disc.
    const double area = kPi * D * D / 4.0;
    // Solves T = 2 * rho * A * v * (V + v) for v. At rest with 500 lb of thrust, D = 6 ft and rho
    // = 0.002377, q is about 14880 and v about 61 ft/s. A negative q, from reversed flow or
    // braking thrust, takes the second form, which keeps the square root defined.
    const double q = std::fabs(V) * V + (rho > 0.0 ? 2.0 * Thrust / (area * rho) : 0.0);
    InducedVelocity = q > 0.0 ? 0.5 * (std::sqrt(q) - V) : 0.5 * (-V - std::sqrt(-q));

    if (PFactor > 0.0001) {
        const AVColumnVector3 vel = T.Transposed() * uvw;
        const double t = std::sqrt(vel(2) * vel(2) + vel(3) * vel(3));
        if (t > 0.0001) {
            // The inflow angle divided by the cross speed t, so that multiplying by a cross
            // velocity component gives that component's part of the offset. The offset is added to
            // GetLocation afresh and so does not build up.
            const double k = std::atan2(t, V + InducedVelocity) * Sense * PFactor / t;
            AVColumnVector3 acting = GetLocation();
            acting(2) += k * vel(3);
            acting(3) += k * vel(2);
            SetActingLocation(acting);
        }
    }
    vFn = AVColumnVector3(Thrust, 0.0, 0.0);

    // The spin's angular momentum and the reaction torque both lie along the thrust axis.
    const double omega = 2.0 * kPi * n;
    const double h = Ixx * omega * Sense * GyroSense;
    // Power over angular speed is torque: an excess of 55000 ft-lb/s at 2400 rpm gives about 219
    // lb-ft. At standstill the power itself is used, which lets the shaft start to turn.
    ExcessTorque = omega > 0.0 ? excess / omega : excess;
    // One Euler step from the speed at the start of the call. With 219 lb-ft, Ixx = 1.5 and dt =
    // 1/120 s, 2400 rpm becomes about 2411.6; the floor keeps a braked shaft from turning
    // backwards.
    RPM = std::max(0.0, ((ExcessTorque / Ixx) / (2.0 * kPi) * dt + n) * 60.0);
    vMn = in.bodyRatesInertial * (axis * h) + axis * TorqueVector(1);
    return Thrust;
}

// Despite its name this also advances the blade angle and sets TorqueVector, so a second call in
// one step would move the governor twice.
double AVPropeller::GetPowerRequired()
{
    const double dt = in.modelTimeStep;
    double cp;
    if (MaxPitch == MinPitch) {
        cp = PowerTable->GetValue(AdvanceRatio);
    } else {
        if (ConstantSpeedMode != 0) {
            // Feathering closes 1/300 of the remaining gap per call, so its rate follows the
            // number of calls and not dt.
            if (Feathered) {
                Pitch += (MaxPitch - Pitch) / 300.0;
            } else if (!Reversed) {
                const double target = MinRPM + Advance * (MaxRPM - MinRPM);
                // Too slow a shaft gets a finer blade, too fast a coarser one. With MinRPM 500,
                // MaxRPM 2700 and Advance 0.5 the target is 1600; at 1700 rpm and dt = 0.01 the
                // pitch grows by 1. Up to 200 rpm the angle is held.
                if (RPM > 200.0)
                    Pitch -= (target - RPM) * dt;
                // std::clamp needs its bounds in order, which the configuration does not
                // guarantee.
                Pitch = std::clamp(Pitch, std::min(MinPitch, MaxPitch), std::max(MinPitch, MaxPitch));
            } else {
                // ReverseCoefficient slides the target from MinPitch at 0 to ReversePitch at 1:
                // with 12 and -10, a coefficient of 0.5 aims at 1.
                if (RPM > 200.0)
                    Pitch += (MinPitch - (MinPitch - ReversePitch) * ReverseCoefficient - Pitch) / 200.0;
                if (RPM > MaxRPM) {
                    Pitch += (MaxRPM - RPM) / 50.0;
                    Pitch = std::clamp(Pitch, std::min(ReversePitch, MaxPitch), std::max(ReversePitch, MaxPitch));
                }
            }
        }
        cp = PowerTable->GetValue(AdvanceRatio, Pitch);
    }
    cp *= PowerFactor;
    if (PowerMachTable)
        cp *= PowerMachTable->GetValue(HelicalTipMach);
    // The floor keeps the torque division below defined when the shaft stands still.
    const double n = std::max(RPM / 60.0, 0.01);
    PowerRequired = cp * n * n * n * D5 * in.density;
    TorqueVector = AVColumnVector3(-Sense * PowerRequired / (2.0 * kPi * n), 0.0, 0.0);
    return PowerRequired;
}

AVColumnVector3 AVPropeller::GetPFactorMoments() const
{
    // The offset of the acting point from the mount is in inches, hence the division by 12 to get
    // lb-ft.
    const AVColumnVector3& a = GetActingLocation();
    const AVColumnVector3& l = GetLocation();
    return {0.0, (a(3) - l(3)) * Sense * Thrust / 12.0, (a(2) - l(2)) * Sense * Thrust / 12.0};
}

void AVPropeller::ResetToInitial()
{
    AVThruster::ResetToInitial();
    InducedVelocity = 0.0;
}

std::string AVPropeller::GetOutputLabels(int n, const std::string& d) const
{
    const std::string e = std::to_string(n);
    std::string out = Name + " Torque (engine " + e + ")" + d + Name + " PFactor Pitch (engine " + e + ")" + d + Name +
                      " PFactor Yaw (engine " + e + ")" + d + Name + " Thrust (engine " + e + " in lbs)" + d;
    // GetOutputValues makes the same test for the pitch column; the two must stay in step or the
    // values slide under the wrong headings.
    if (MaxPitch != MinPitch)
        out += Name + " Pitch (engine " + e + ")" + d;
    return out + Name + " RPM (engine " + e + ")";
}

std::string AVPropeller::GetOutputValues(int, const std::string& d) const
{
    std::ostringstream out;
    const AVColumnVector3 pf = GetPFactorMoments();
    out << TorqueVector(1) << d << pf(2) << d << pf(3) << d << Thrust << d;
    if (MaxPitch != MinPitch)
        out << Pitch << d;
    out << RPM;
    return out.str();
}

} // namespace Tessim
