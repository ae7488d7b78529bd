/*
 * Simulates a piston engine from manifold pressure to shaft power, with an optional supercharger
 * of up to three speeds. The constructor reads the definition, derives the constants it was not
 * given and ties the properties. Each UpdateEngine then takes the RPM from the thruster, settles
 * whether the engine runs, and computes manifold pressure, air flow, fuel flow and power in that
 * order, each stage reading members the one before it wrote. Temperatures and oil pressure follow,
 * and the power finally goes to the thruster, whose RPM feeds the next step. Internally pressures
 * are in pascals and temperatures in kelvin, converted from psf and Rankine inputs.
 */
#include "src/FDM/Tessim/propulsion/piston.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/propulsion/propeller.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

namespace Tessim {

namespace {

// The list alternates key and value, so 24 numbers make a table of 12 rows.
KSSharedPtr<AVTable> BuiltInTable(std::initializer_list<double> pairs)
{
    KSSharedPtr<AVTable> t = new AVTable(int(pairs.size() / 2));
    for (double v : pairs)
        *t << v;
    return t;
}

} // namespace

AVPiston::AVPiston(AVFDMExec* exec, Element* el, int engineNumber, Inputs& input) : AVEngine(exec, engineNumber, input)
{
    // Load comes first because it creates the thruster, which the resets and every later update
    // use.
    Load(exec, el);
    EngineType = etPiston;
    ResetToInitial();

    // Each row pairs an XML element with the member it fills. A null unit means a plain number,
    // and an absent element leaves the member's default, which the negative-value tests further
    // down rely on.
    struct Keyword { const char* name; const char* unit; double* value; };
    const Keyword keywords[] = {
        {"minmp", "INHG", &minManifoldPressureInHg}, {"maxmp", "INHG", &maxManifoldPressureInHg},
        {"man-press-lag", nullptr, &ManifoldPressureLag}, {"displacement", "IN3", &Displacement},
        {"maxhp", "HP", &MaxHP}, {"static-friction", "HP", &StaticFrictionHP}, {"cycles", nullptr, &Cycles},
        {"idlerpm", nullptr, &IdleRPM}, {"maxrpm", nullptr, &MaxRPM}, {"maxthrottle", nullptr, &MaxThrottle},
        {"minthrottle", nullptr, &MinThrottle}, {"bsfc", "LBS/HP*HR", &ISFC},
        {"volumetric-efficiency", nullptr, &VolumetricEfficiency}, {"compression-ratio", nullptr, &CompressionRatio},
        {"bore", "IN", &Bore}, {"stroke", "IN", &Stroke}, {"cylinders", nullptr, &Cylinders},
        {"cylinder-head-mass", "KG", &CylinderHeadMass}, {"air-intake-impedance-factor", nullptr, &IntakeImpedanceFactor},
        {"ram-air-factor", nullptr, &RamAirFactor}, {"cooling-factor", nullptr, &CoolingFactor},
        {"starter-rpm", nullptr, &StarterRPM}, {"starter-torque", nullptr, &StarterTorque},
        {"dynamic-fmep", "PA", &DynamicFMEPFactor}, {"static-fmep", "PA", &StaticFMEPFactor},
        {"peak-piston-speed", nullptr, &PeakMeanPistonSpeed_fps}};
    for (const Keyword& k : keywords)
        if (el->FindChild(k.name))
            *k.value = k.unit ? el->FindElementValueInUnit(k.name, k.unit) : el->FindElementNumber(k.name);
    // This is the fraction of power lost when not both magnetos are on: a drop of 0.1 gives a
    // factor of 0.9.
    if (el->FindChild("sparkfaildrop"))
        SparkFailFactor = std::clamp(1.0 - el->FindElementNumber("sparkfaildrop"), 0.0, 1.0);
    int boostManual = 0, boostOverride = 0;
    if (el->FindChild("numboostspeeds")) {
        // The supercharger has three speeds at the most.
        BoostSpeeds = std::clamp(static_cast<int>(el->FindElementNumber("numboostspeeds")), 0, 3);
        if (el->FindChild("boostoverride"))
            boostOverride = static_cast<int>(el->FindElementNumber("boostoverride"));
        if (el->FindChild("boostmanual"))
            boostManual = static_cast<int>(el->FindElementNumber("boostmanual"));
        if (el->FindChild("takeoffboost"))
            TakeoffBoost = el->FindElementValueInUnit("takeoffboost", "PSI");
        if (el->FindChild("boost-loss-factor"))
            BoostLossFactor = el->FindElementNumber("boost-loss-factor");
        for (int i = 0; i < 3; ++i) {
            // The elements are numbered from 1 and the arrays from 0, so ratedboost1 fills
            // RatedBoost[0].
            const std::string n = std::to_string(i + 1);
            if (el->FindChild("ratedboost" + n))
                RatedBoost[i] = el->FindElementValueInUnit("ratedboost" + n, "PSI");
            if (el->FindChild("ratedpower" + n))
                RatedPower[i] = el->FindElementValueInUnit("ratedpower" + n, "HP");
            if (el->FindChild("ratedrpm" + n))
                RatedRPM[i] = el->FindElementNumber("ratedrpm" + n);
            if (el->FindChild("ratedaltitude" + n))
                RatedAltitude[i] = el->FindElementValueInUnit("ratedaltitude" + n, "FT");
        }
    }
    // This default needs the final MaxRPM, so it follows the keyword loop; an explicit
    // oil-pressure-rpm-max replaces it below.
    OilPressureRPMMax = MaxRPM * 0.75;
    if (el->FindChild("oil-pressure-relief-valve-psi"))
        OilReliefPressure = el->FindElementValueInUnit("oil-pressure-relief-valve-psi", "PSI");
    if (el->FindChild("design-oil-temp-degK"))
        DesignOilTemperature = el->FindElementValueInUnit("design-oil-temp-degK", "DEGK");
    if (el->FindChild("oil-pressure-rpm-max"))
        OilPressureRPMMax = el->FindElementNumber("oil-pressure-rpm-max");
    if (el->FindChild("oil-viscosity-index"))
        OilViscosityIndex = el->FindElementNumber("oil-viscosity-index");
    for (Element* t = el->FindChild("table"); t; t = el->FindNextChild("table")) {
        const std::string name = t->GetAttribute("name");
        // Published under this engine's path: the engines of a twin must not claim one property.
        if (name == "COMBUSTION")
            CombustionEfficiencyTable = new AVTable(exec->GetPropertyManager(), t, prefix);
        else if (name == "MIXTURE")
            MixtureEfficiencyTable = new AVTable(exec->GetPropertyManager(), t, prefix);
        else
            std::cerr << "Unknown table type: " << name << " in piston engine definition." << std::endl;
    }
    // These values end up as divisors in the derivations below and in the per-step formulas, so
    // zero or negative ones are refused before any of that runs.
    if (IdleRPM <= 0.0 || MaxRPM <= 0.0 || Stroke <= 0.0 || Displacement <= 0.0 || Cycles <= 0.0 ||
        minManifoldPressureInHg <= 0.0 || maxManifoldPressureInHg <= 0.0 || MaxHP <= 0.0)
        throw el->Error("A piston engine needs positive speeds, stroke, displacement, cycles, power and manifold pressures");

    VolumetricEfficiencyReduced = VolumetricEfficiency;
    // A negative value here means that none was given. An idle of 600 RPM yields a starter speed
    // of 1200, and 200 HP yields a starter torque of 80.
    if (StarterRPM < 0.0)
        StarterRPM = 2.0 * IdleRPM;
    if (StarterTorque < 0.0)
        StarterTorque = 0.4 * MaxHP;
    DisplacementSI = Displacement * 1.6387064e-05;
    // The piston covers two strokes per revolution, and 12 inches times 60 seconds over 2 gives
    // the 360: a 4 in stroke at 2700 RPM averages 30 ft/s.
    meanPistonSpeedAtMaxRpmFps = Stroke * MaxRPM / 360.0;
    // Derives the fuel consumption from rated power, with f as the friction and pumping loss in HP
    // at full speed. It has to precede the cap on the maximum manifold pressure, or a rating above
    // 29.9 inHg would be lost from the result.
    if (ISFC < 0.0) {
        const double f = (meanPistonSpeedAtMaxRpmFps * DynamicFMEPFactor * 0.3048 + StaticFMEPFactor +
                          (29.92 - maxManifoldPressureInHg) * VolumetricEfficiency * 3386.38) *
                         DisplacementSI * MaxRPM / (Cycles * 22371.0);
        ISFC = (Displacement * 1.1 * MaxRPM * VolumetricEfficiency * maxManifoldPressureInHg / 29.92) /
               (9411.0 * (MaxHP - StaticFrictionHP + f));
    }
    // The cap keeps MaxMAP just under standard sea-level pressure. The impedance below equals k
    // times (StandardPressure / MaxMAP - 1), which would reach zero or turn negative at a higher
    // value.
    maxManifoldPressureInHg = std::min(maxManifoldPressureInHg, 29.9);
    MinMAP = minManifoldPressureInHg * 3386.38;
    MaxMAP = maxManifoldPressureInHg * 3386.38;
    if (IntakeImpedanceFactor < 0.0) {
        const double k = PeakMeanPistonSpeed_fps / meanPistonSpeedAtMaxRpmFps;
        IntakeImpedanceFactor = k * StandardPressure / MaxMAP - k;
    }
    // Inverts the target formula of ComputeManifoldPressure so that a closed throttle at idle RPM
    // and standard pressure settles at MinMAP. The intake impedance is subtracted here, so it must
    // be final by now.
    ThrottleConstant = (PeakMeanPistonSpeed_fps / (Stroke * IdleRPM / 360.0)) * (StandardPressure / MinMAP - 1.0) -
                       IntakeImpedanceFactor;
    if (!CombustionEfficiencyTable)
        CombustionEfficiencyTable = BuiltInTable({0.0, 0.98, 0.9, 0.98, 1.0, 0.97, 1.05, 0.95, 1.1, 0.90, 1.15, 0.85,
                                                  1.2, 0.79, 1.3, 0.70, 1.4, 0.63, 1.5, 0.57, 1.6, 0.525, 2.0, 0.345});
    if (!MixtureEfficiencyTable)
        MixtureEfficiencyTable = BuiltInTable({0.05, 0.0, 0.05137, 0.00862, 0.05179, 0.21552, 0.0543, 0.48276,
                                               0.05842, 0.7069, 0.06312, 0.83621, 0.06942, 0.93103, 0.07786, 1.0,
                                               0.08845, 1.0, 0.0927, 0.98276, 0.1012, 0.93103, 0.11455, 0.72414,
                                               0.12158, 0.4569, 0.12435, 0.23276, 0.125, 0.0});

    AVPropertyManager* pm = exec->GetPropertyManager();
    const std::string p = prefix + "/";
    pm->Tie(p + "power-hp", this, &AVPiston::GetPowerHP, &AVPiston::SetPowerHP);
    pm->Tie(p + "friction-hp", this, &AVPiston::GetStaticFrictionHP, &AVPiston::SetStaticFrictionHP);
    pm->Tie(p + "bsfc-lbs_hphr", this, &AVPiston::GetISFC, &AVPiston::SetISFC);
    pm->Tie(p + "starter-norm", this, &AVPiston::GetStarterGain, &AVPiston::SetStarterGain);
    pm->Tie(p + "volumetric-efficiency", this, &AVPiston::GetVolumetricEfficiency, &AVPiston::SetVolumetricEfficiency);
    pm->Tie(p + "map-pa", this, &AVPiston::GetMAP, &AVPiston::SetMAP);
    pm->Tie(p + "map-inhg", this, &AVPiston::GetMAPinHg, &AVPiston::SetMAPinHg);
    pm->Tie(p + "air-intake-impedance-factor", this, &AVPiston::GetIntakeImpedanceFactor,
            &AVPiston::SetIntakeImpedanceFactor);
    pm->Tie(p + "ram-air-factor", this, &AVPiston::GetRamAirFactor, &AVPiston::SetRamAirFactor);
    pm->Tie(p + "cooling-factor", this, &AVPiston::GetCoolingFactor, &AVPiston::SetCoolingFactor);
    pm->Tie(p + "boost-speed", this, &AVPiston::GetBoostSpeed, &AVPiston::SetBoostSpeed);
    pm->Tie(p + "cht-degF", this, &AVPiston::GetCHTdegF);
    pm->Tie(p + "oil-temperature-degF", this, &AVPiston::GetOilTempDegF);
    pm->Tie(p + "oil-pressure-psi", this, &AVPiston::GetOilPressure);
    pm->Tie(p + "egt-degF", this, &AVPiston::GetEGTdegF);
    // The boost loss properties exist only for engines whose definition gives a positive loss
    // factor.
    if (BoostLossFactor > 0.0) {
        pm->Tie(p + "boostloss-factor", this, &AVPiston::GetBoostLossFactor, &AVPiston::SetBoostLossFactor);
        pm->Tie(p + "boostloss-hp", this, &AVPiston::GetBoostLossHP, &AVPiston::SetBoostLossHP);
    }
    pm->Tie(p + "AFR", this, &AVPiston::GetAFR);

    for (int i = 0; i < BoostSpeeds; ++i) {
        if ((i > 0 && RatedAltitude[i] < RatedAltitude[i - 1]) || RatedAltitude[i] < 0.0 || RatedPower[i] <= 0.0 ||
            RatedBoost[i] <= 0.0) {
            --BoostSpeeds;
            break;
        }
        if (i < BoostSpeeds - 1) {
            // A change altitude below the rated altitude moves to 1000 ft above it: 8000 ft rated
            // gives 9000 ft. SelectBoostSpeed compares ambient pressure, so the altitude is stored
            // as pascals.
            if (RatedAltitude[i] > SpeedChangeAltitude[i])
                SpeedChangeAltitude[i] = RatedAltitude[i] + 1000.0;
            SpeedChangePressure[i] = StandardPressureAtAltitude(SpeedChangeAltitude[i]) * 47.88;
            SpeedChangeMargin = 1000.0;
        }
        // Boost is given in psi above standard pressure while the limits are absolute: 8 psi adds
        // 55160 Pa.
        RatedManifoldPressure[i] = RatedBoost[i] * 6895.0 + StandardPressure;
        // Takeoff boost counts only if it exceeds the first speed's rating. The excess is then
        // added to the limit of each speed, so 12 psi against 9 raises them by 20685 Pa.
        TakeoffBoostEnabled = TakeoffBoost > RatedBoost[0];
        TakeoffManifoldPressure[i] = TakeoffBoostEnabled
                                         ? (TakeoffBoost - RatedBoost[0]) * 6895.0 + RatedManifoldPressure[i]
                                         : RatedManifoldPressure[i];
        // The gain is chosen so that unthrottled air at the rated altitude is brought exactly to
        // the rated manifold pressure at rated RPM.
        BoostPressureGain[i] = RatedManifoldPressure[i] / (StandardPressureAtAltitude(RatedAltitude[i]) * 47.88);
    }
    if (BoostSpeeds > 0) {
        Boosted = true;
        BoostSpeed = 0;
    }
    BoostOverride = boostOverride == 1;
    BoostManual = boostManual == 1;
    if (DebugLevel > 0 && (DebugLevel & 1))
        std::cout << DebugReport();
}

// The ties made by this class reach its own members, which are already destroyed when the base
// destructor runs, so they are released here first.
AVPiston::~AVPiston()
{
    FDMExec->GetPropertyManager()->UntieOwner(this);
}

// Takes feet and returns psf, 2116.217 at zero, which is why callers multiply by 47.88 to get
// pascals. The height is capped because the positive fourth-power term would eventually make the
// pressure rise again.
double AVPiston::StandardPressureAtAltitude(double h)
{
    h = std::min(h, 100000.0);
    return 2116.217 - 0.07648932746 * h + 1.0925498604e-6 * h * h - 7.1135726027e-12 * h * h * h +
           1.7470331356e-17 * h * h * h * h;
}

double AVPiston::GetAFR() const
{
    // Infinity stands for air without fuel and avoids a division by zero when the engine is
    // starved or still.
    return FuelMassFlow > 0.0 ? AirMassFlow / FuelMassFlow : std::numeric_limits<double>::infinity();
}

bool AVPiston::StartRunning()
{
    Magnetos = 3;
    const size_t n = static_cast<size_t>(EngineNumber);
    // The mixture is set leaner at a low pressureRatio, because ComputeFuelFlow divides it by
    // ambient pressure.
    if (n < in.mixtureCommands.size())
        in.mixtureCommands[n] = in.mixturePositions[n] = in.pressureRatio * 1.3;
    // Spins the thruster so that the engine side turns at twice idle, well above the 0.8 idle
    // limit in UpdateEngine. With an idle of 600 and a gear ratio of 2 the thruster gets 600 RPM.
    Thruster->SetRPM(2.0 * IdleRPM / Thruster->GetGearRatio());
    Running = true;
    return true;
}

// Starts the engine cold and stopped: manifold, exhaust, head and oil take the ambient values
// found in the inputs at the time of the call. Construction runs it twice, once through Load and
// once directly.
void AVPiston::ResetToInitial()
{
    AVEngine::ResetToInitial();
    manifoldPressureInHg = in.pressure * 0.014138;
    ManifoldPressure = ThrottledManifoldPressure = in.pressure * 47.88;
    ExhaustTemperature = CylinderHeadTemperature = OilTemperature = in.temperature / 1.8;
    if (Thruster)
        Thruster->SetRPM(0.0);
    RPM = 0.0;
    OilPressure = 0.0;
    BoostLossHP = 0.0;
}

void AVPiston::SelectBoostSpeed()
{
    // In manual mode the speed is the pilot's choice, writable as a property, so it is merely held
    // within the array range.
    if (BoostManual) {
        BoostSpeed = std::clamp(BoostSpeed, 0, BoostSpeeds - 1);
        return;
    }
    // The margin on both sides stops the gear from hunting around the change point. With a change
    // pressure of 70000 Pa and a margin of 1000, it shifts up below 69000 and back down above
    // 71000. A call moves at most one speed.
    if (BoostSpeed < BoostSpeeds - 1 && AmbientPressure < SpeedChangePressure[BoostSpeed] - SpeedChangeMargin)
        ++BoostSpeed;
    if (BoostSpeed > 0 && AmbientPressure > SpeedChangePressure[BoostSpeed - 1] + SpeedChangeMargin)
        --BoostSpeed;
}

void AVPiston::ComputeManifoldPressure()
{
    const size_t n = static_cast<size_t>(EngineNumber);
    const double t = n < in.throttlePositions.size() ? in.throttlePositions[n] : 0.0;
    // Throttle, intake and engine act as impedances in series, and the engine's falls as the
    // pistons speed up. At rest it is set huge, which brings the target close to ram pressure.
    const double ze = MeanPistonSpeed_fps > 0.0 ? PeakMeanPistonSpeed_fps / MeanPistonSpeed_fps : 999999.0;
    const double zt = (1.0 - t) * (1.0 - t) * ThrottleConstant;
    const double target = RamPressure * ze / (ze + IntakeImpedanceFactor + zt);
    double delta = ThrottledManifoldPressure - target;
    // With a lag of 0.1 s and a 0.01 s step, a tenth of the gap closes per step. A lag no longer
    // than the step lets the pressure jump straight to the target, so it cannot overshoot.
    if (ManifoldPressureLag > in.modelTimeStep)
        delta *= in.modelTimeStep / ManifoldPressureLag;
    ThrottledManifoldPressure -= delta;
    // Throttling below ambient makes this negative, which ComputePower counts as a loss. It uses
    // the pressure ahead of the supercharger.
    PumpingMEP = (ThrottledManifoldPressure - AmbientPressure) * VolumetricEfficiency;
    if (Boosted) {
        const int s = BoostSpeed;
        // The gain grows linearly with RPM: a rated gain of 1.5 gives 1.25 at half the rated RPM.
        // Unless overridden, the result is limited to the rated pressure, or to the takeoff limit
        // when the throttle is above 0.98.
        ManifoldPressure = ThrottledManifoldPressure * (1.0 + (BoostPressureGain[s] - 1.0) * RPM / RatedRPM[s]);
        if (!BoostOverride)
            ManifoldPressure = std::min(ManifoldPressure, TakeoffBoostEnabled && t > 0.98 ? TakeoffManifoldPressure[s]
                                                                                         : RatedManifoldPressure[s]);
    } else {
        ManifoldPressure = ThrottledManifoldPressure;
    }
    // Power for adiabatic compression, where the exponent is 0.414 / 1.414, in line with the
    // factor below. AirVolumeFlow is still that of the previous step, since ComputeAirFlow runs
    // later.
    if (BoostLossFactor > 0.0 && ThrottledManifoldPressure > 0.0)
        BoostLossHP = (std::pow(ManifoldPressure / ThrottledManifoldPressure, 0.29278642149929274) - 1.0) *
                      (ThrottledManifoldPressure * AirVolumeFlow * 1.414 / (1.414 - 1.0)) * BoostLossFactor / 745.7;
    else
        BoostLossHP = 0.0;
    manifoldPressureInHg = ManifoldPressure / 3386.38;
}

void AVPiston::ComputeAirFlow()
{
    // A near-zero manifold pressure would blow up the ratio, so it is replaced by the compression
    // ratio, which makes the first term below zero.
    const double pr = ManifoldPressure < 1.0 ? CompressionRatio : AmbientPressure / ManifoldPressure;
    const double gasT = GasConstantAir * AmbientTemperature;
    AirDensity = gasT > 0.0 ? AmbientPressure / gasT : 0.0;
    // The added constant is 0.3 / 1.3, so equal ambient and manifold pressures give the full
    // volumetric efficiency. At compression 8.5 and a ratio of 2 the factor is about 0.897; the
    // inner minimum keeps the first term from going negative.
    VolumetricEfficiencyReduced =
        VolumetricEfficiency * ((CompressionRatio - std::min(CompressionRatio, pr)) / ((CompressionRatio - 1.0) * 1.3) +
                                0.23076923076923078);
    // The 0.5 counts one filling of the displacement per two revolutions.
    AirVolumeFlow = RPM / 60.0 * DisplacementSI * 0.5 * VolumetricEfficiencyReduced;
    AirMassFlow = gasT > 0.0 ? ManifoldPressure / gasT * AirVolumeFlow : 0.0;
}

void AVPiston::ComputeFuelFlow()
{
    const size_t n = static_cast<size_t>(EngineNumber);
    const double mixture = n < in.mixturePositions.size() ? in.mixturePositions[n] : 0.0;
    // A fixed lever position grows richer as the air thins: full mixture gives 1.3 at 101325 Pa
    // and about 1.88 at 70000 Pa.
    EquivalenceRatio = AmbientPressure > 0.0 ? mixture * 1.3 * 101325.0 / AmbientPressure : 0.0;
    FuelMassFlow = EquivalenceRatio * AirMassFlow / 14.7;
    FuelFlowRate = FuelMassFlow * 2.2046;
    // Clearing the flow also stops the engine, because UpdateEngine tests FuelFlowRate at the
    // start of the next step.
    if (FuelStarved)
        EquivalenceRatio = FuelMassFlow = FuelFlowRate = 0.0;
    fuelFlowPph = FuelFlowRate * 3600.0;
    fuelFlowGph = FuelDensity > 0.0 ? fuelFlowPph / FuelDensity : 0.0;
}

void AVPiston::ComputePower()
{
    indicatedPowerHp = -StaticFrictionHP;
    FrictionMEP = 0.0;
    if (Running) {
        const double me = AirMassFlow > 0.0 ? MixtureEfficiencyTable->GetValue(FuelMassFlow / AirMassFlow) : 0.0;
        FrictionMEP = -(MeanPistonSpeed_fps * DynamicFMEPFactor * 0.3048 + StaticFMEPFactor);
        const double spark = Magnetos == 3 ? 1.0 : SparkFailFactor;
        // Fuel per hour over specific consumption gives horsepower: 60 lbs/hr at 0.5 makes 120 HP,
        // before the mixture and spark factors and the static friction.
        indicatedPowerHp = (ISFC > 0.0 ? fuelFlowPph / ISFC : 0.0) * me * spark - StaticFrictionHP;
    } else if (Cranking) {
        // Starter torque fades linearly to nothing at StarterRPM, and 5252 turns ft-lbs times RPM
        // into HP. Counting at least 1 RPM gives a standing engine some power to begin turning.
        const double f = RPM < StarterRPM ? 1.0 - RPM / StarterRPM : 0.0;
        indicatedPowerHp = f * StarterTorque * StarterGain * std::max(1.0, RPM) / 5252.0;
    }
    // Both mean pressures are signed, so losses enter as negative power. The divisor 22371 is 30
    // times 745.7, which for four cycles gives one working stroke per two revolutions, in HP.
    powerHp = (PumpingMEP + FrictionMEP) * DisplacementSI * RPM / (Cycles * 22371.0) + indicatedPowerHp - BoostLossHP;
    PowerFraction = powerHp / MaxHP;
}

void AVPiston::UpdateEngine()
{
    const double dt = in.modelTimeStep;
    AmbientPressure = in.pressure * 47.88;
    RamPressure = AmbientPressure + (in.totalPressure * 47.88 - AmbientPressure) * RamAirFactor;
    AmbientTemperature = in.temperature / 1.8;
    EvaluatePreFunctions();
    RPM = Thruster->GetEngineRPM();
    MeanPistonSpeed_fps = RPM * Stroke / 360.0;
    calibratedAirspeedKts = in.calibratedAirspeedKts;

    // This is the flow left by the previous step, as the new one is computed further down. An
    // engine with fuel just restored therefore needs one step before it can catch.
    const bool fuelFlowing = FuelFlowRate > 0.0;
    Cranking = Starter;
    if (Running) {
        if (Magnetos == 0 || !fuelFlowing || RPM < 0.8 * IdleRPM)
            Running = false;
    } else if (Magnetos != 0 && fuelFlowing && RPM > 0.8 * IdleRPM) {
        Running = true;
    }
    if (Boosted)
        SelectBoostSpeed();
    ComputeManifoldPressure();
    ComputeAirFlow();
    ComputeFuelFlow();
    ComputePower();
    // Too little indicated power stops the engine, for instance when static friction eats up what
    // the fuel delivers. The temperature branch below already sees the new state.
    if (indicatedPowerHp < 0.125)
        Running = false;

    if (Running && AirMassFlow > 0.0) {
        CombustionEfficiency = CombustionEfficiencyTable->GetValue(EquivalenceRatio);
        // Puts 30% of the combustion heat into warming the fuel and air passing through; the test
        // on AirMassFlow keeps the divisor above zero.
        ExhaustTemperature = AmbientTemperature + FuelMassFlow * FuelHeatingValue * CombustionEfficiency * 0.3 /
                                                      (FuelMassFlow * FuelSpecificHeat + AirSpecificHeat * AirMassFlow);
    } else {
        // Zero efficiency also removes the combustion heat from the cylinder head balance below.
        // The exhaust drifts back to ambient with a time constant of 100 s.
        CombustionEfficiency = 0.0;
        ExhaustTemperature += (in.temperature / 1.8 - ExhaustTemperature) / 100.0 * dt;
    }
    const double area = Displacement / 360.0;
    const double d = CylinderHeadTemperature - AmbientTemperature;
    // The head gains 33% of the combustion heat and loses some through engine speed, airflow and
    // still air. The losses scale with d, so without combustion the head tends back to ambient.
    const double heat = FuelMassFlow * FuelHeatingValue * CombustionEfficiency * 0.33 - 140.0 * RPM * d / MaxRPM -
                        3.95 * CoolingFactor * calibratedAirspeedKts * area * AirDensity * d - 95.0 * area * d;
    CylinderHeadTemperature += heat / (CylinderHeadMass * Cylinders * 800.0) * dt;
    // Oil aims two thirds of the way from head to ambient temperature: 400 K and 300 K give about
    // 333 K.
    const double oilTarget = CylinderHeadTemperature + 0.667 * (AmbientTemperature - CylinderHeadTemperature);
    // More pressure speeds the exchange: 50 psi gives 100 s. The two cases meet at 5 psi, where
    // both give 1000 s.
    const double oilTau = OilPressure > 5.0 ? 5000.0 / OilPressure : 1000.0;
    OilTemperature += (oilTarget - OilTemperature) / oilTau * dt;
    // Pressure rises in proportion to RPM up to the relief setting. The temperature correction
    // comes after that limit, so oil colder than the design temperature can read above it when the
    // viscosity index is positive.
    double p = OilReliefPressure / OilPressureRPMMax * RPM;
    if (p >= OilReliefPressure)
        p = OilReliefPressure;
    OilPressure = p + (DesignOilTemperature - OilTemperature) * OilViscosityIndex * p / OilReliefPressure;

    const size_t n = static_cast<size_t>(EngineNumber);
    // The type test makes the cast valid. Advance and feather have to be set before ComputeThrust
    // so that they act in this step; missing entries count as zero and unfeathered.
    if (Thruster->GetType() == AVThruster::ttPropeller) {
        auto* prop = static_cast<AVPropeller*>(Thruster.get());
        prop->SetAdvance(n < in.propellerAdvance.size() ? in.propellerAdvance[n] : 0.0);
        prop->SetFeather(n < in.propellerFeather.size() && in.propellerFeather[n]);
    }
    PassInputsToThruster();
    Thruster->ComputeThrust(powerHp * 550.0);
    EvaluatePostFunctions();
}

double AVPiston::ComputeFuelBurned()
{
    // The flow comes from ComputeFuelFlow, so this belongs after UpdateEngine in a step; the base
    // formula based on PowerFraction is bypassed.
    return BurnAtFlow(FuelFlowRate);
}

// The four engine columns and the thruster's own must keep the order of GetOutputValues, or the
// values end up under the wrong headings.
std::string AVPiston::GetOutputLabels(const std::string& d) const
{
    const std::string n = std::to_string(EngineNumber);
    return Name + " Power Available (engine " + n + " in ft-lbs/sec)" + d + Name + " HP (engine " + n + ")" + d + Name +
           " equivalent ratio (engine " + n + ")" + d + Name + " MAP (engine " + n + " in inHg)" + d +
           Thruster->GetOutputLabels(EngineNumber, d);
}

std::string AVPiston::GetOutputValues(const std::string& d) const
{
    std::ostringstream out;
    out << powerHp * 550.0 << d << powerHp << d << EquivalenceRatio << d << manifoldPressureInHg << d;
    return out.str() + Thruster->GetOutputValues(EngineNumber, d);
}

// Both tables are dereferenced, so it can run only once the constructor has read or built them.
// The maximum manifold pressure shown is the capped one.
std::string AVPiston::DebugReport() const
{
    std::ostringstream out;
    out << "\n    Engine Name: " << Name << "\n"
        << "      MinManifoldPressure: " << minManifoldPressureInHg << "\n"
        << "      MaxManifoldPressure: " << maxManifoldPressureInHg << "\n"
        << "      MinMaP (Pa):         " << MinMAP << "\n"
        << "      MaxMaP (Pa):         " << MaxMAP << "\n"
        << "      Displacement: " << Displacement << "\n"
        << "      Bore: " << Bore << "\n"
        << "      Stroke: " << Stroke << "\n"
        << "      Cylinders: " << Cylinders << "\n"
        << "      Cylinders Head Mass: " << CylinderHeadMass << "\n"
        << "      Compression Ratio: " << CompressionRatio << "\n"
        << "      MaxHP: " << MaxHP << "\n"
        << "      Cycles: " << Cycles << "\n"
        << "      IdleRPM: " << IdleRPM << "\n"
        << "      MaxRPM: " << MaxRPM << "\n"
        << "      Throttle Constant: " << ThrottleConstant << "\n"
        << "      ISFC: " << ISFC << "\n"
        << "      Volumetric Efficiency: " << VolumetricEfficiency << "\n"
        << "      PeakMeanPistonSpeed_fps: " << PeakMeanPistonSpeed_fps << "\n"
        << "      Intake Impedance Factor: " << IntakeImpedanceFactor << "\n"
        << "      Dynamic FMEP Factor: " << DynamicFMEPFactor << "\n"
        << "      Static FMEP Factor: " << StaticFMEPFactor << "\n"
        << "      Starter Motor Torque: " << StarterTorque << "\n"
        << "      Starter Motor RPM:    " << StarterRPM << "\n\n"
        << "      Combustion Efficiency table:\n" << CombustionEfficiencyTable->PrintText() << "\n\n"
        << "      Mixture Efficiency Correlation table:\n" << MixtureEfficiencyTable->PrintText() << "\n\n";
    return out.str();
}

} // namespace Tessim
