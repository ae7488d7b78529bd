/*
 * Declares an engine that AVPropulsion creates for a piston_engine element, steps through the
 * AVEngine interface and asks for its fuel use. The private steps take no arguments and return
 * nothing, so what one works out for another passes through the member fields. Those fields are
 * configuration with built-in defaults, constants derived from it, and working state that starts
 * at zero.
 */
#pragma once
// A spark-ignition piston engine turning a propeller: manifold pressure with an optional
// supercharger of up to three speeds, air and fuel flow, shaft power from the fuel burned less
// pumping and friction, exhaust, cylinder-head and oil temperatures, oil pressure and the
// start-up logic. SI inside the cycle, the library's English units at its edges.

#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/propulsion/engine.hpp"

namespace Tessim {

class AVPiston : public AVEngine
{
public:
    // The engine number is the index in AVPropulsion's list, by which the per-engine entries of
    // Inputs, such as throttleCommands, are also written. Inputs is a reference into the owning
    // AVPropulsion, which has to outlive the engine.
    AVPiston(AVFDMExec* exec, Element* el, int engineNumber, Inputs& input);
    ~AVPiston() override;

    bool StartRunning() override;
    void ResetToInitial() override;
    void UpdateEngine() override;
    // AVPropulsion calls this after UpdateEngine, for an engine that is not starved, and takes the
    // result out of the tanks. It must therefore be the burn of one time step in pounds, the unit
    // of the tank contents.
    double ComputeFuelBurned() override;
    std::string GetOutputLabels(const std::string& delimiter) const override;
    std::string GetOutputValues(const std::string& delimiter) const override;

    void SetMagnetos(int m) { Magnetos = m; }
    int GetMagnetos() const { return Magnetos; }
    double GetPowerHP() const { return powerHp; }
    void SetPowerHP(double v) { powerHp = v; }
    double GetRPM() const { return RPM; }
    double GetMAP() const { return ManifoldPressure; }
    // Writes the SI field alone; GetMAPinHg reads a separate member and does not follow this
    // write.
    void SetMAP(double v) { ManifoldPressure = v; }
    double GetMAPinHg() const { return manifoldPressureInHg; }
    void SetMAPinHg(double v) { manifoldPressureInHg = v; }
    // The fields behind the three temperature getters are in kelvin: 288.15 K reads as 288.15 *
    // 1.8 - 459.67 = 59 degF. A field still at its initial 0 reads as -459.67.
    double GetEGTdegF() const { return ExhaustTemperature * 1.8 - 459.67; }
    double GetCHTdegF() const { return CylinderHeadTemperature * 1.8 - 459.67; }
    double GetOilTempDegF() const { return OilTemperature * 1.8 - 459.67; }
    double GetOilPressure() const { return OilPressure; }
    double GetAFR() const;
    double GetISFC() const { return ISFC; }
    void SetISFC(double v) { ISFC = v; }
    double GetStaticFrictionHP() const { return StaticFrictionHP; }
    void SetStaticFrictionHP(double v) { StaticFrictionHP = v; }
    double GetStarterGain() const { return StarterGain; }
    void SetStarterGain(double v) { StarterGain = v; }
    double GetVolumetricEfficiency() const { return VolumetricEfficiency; }
    void SetVolumetricEfficiency(double v) { VolumetricEfficiency = v; }
    double GetIntakeImpedanceFactor() const { return IntakeImpedanceFactor; }
    void SetIntakeImpedanceFactor(double v) { IntakeImpedanceFactor = v; }
    double GetRamAirFactor() const { return RamAirFactor; }
    void SetRamAirFactor(double v) { RamAirFactor = v; }
    double GetCoolingFactor() const { return CoolingFactor; }
    void SetCoolingFactor(double v) { CoolingFactor = v; }
    int GetBoostSpeed() const { return BoostSpeed; }
    void SetBoostSpeed(int s) { BoostSpeed = s; }
    double GetBoostLossFactor() const { return BoostLossFactor; }
    void SetBoostLossFactor(double v) { BoostLossFactor = v; }
    double GetBoostLossHP() const { return BoostLossHP; }
    void SetBoostLossHP(double v) { BoostLossHP = v; }
    double GetDisplacementSI() const { return DisplacementSI; }
    double GetMinMAP() const { return MinMAP; }
    double GetMaxMAP() const { return MaxMAP; }
    double GetThrottleConstant() const { return ThrottleConstant; }
    double GetStarterRPM() const { return StarterRPM; }
    double GetStarterTorque() const { return StarterTorque; }
    double GetMeanPistonSpeedAtMaxRpm() const { return meanPistonSpeedAtMaxRpmFps; }
    int GetBoostSpeeds() const { return BoostSpeeds; }
    double GetEquivalenceRatio() const { return EquivalenceRatio; }
    /// The debug report of the configuration and derived constants.
    std::string DebugReport() const;

    static double StandardPressureAtAltitude(double h);

private:
    void SelectBoostSpeed();
    void ComputeManifoldPressure();
    void ComputeAirFlow();
    void ComputeFuelFlow();
    void ComputePower();

    const double GasConstantAir = 287.3, FuelHeatingValue = 47.3e6, AirSpecificHeat = 1005.0;
    const double FuelSpecificHeat = 1700.0, StandardPressure = 101320.73;
    KSSharedPtr<AVTable> CombustionEfficiencyTable, MixtureEfficiencyTable;
    // These limits are in inHg, while MinMAP and MaxMAP below are in Pa. The defaults roughly
    // agree: 6.5 inHg is about 22000 Pa against 21950, and 28.5 inHg about 96500 Pa against 96250.
    double minManifoldPressureInHg = 6.5, maxManifoldPressureInHg = 28.5, ManifoldPressureLag = 1.0;
    // Displacement is in cubic inches and should agree with bore, stroke and cylinder count. The
    // defaults do: pi / 4 * 5.125^2 * 4.375 * 4 is about 361, against 360.
    double Displacement = 360.0, DisplacementSI = 0.0, MaxHP = 200.0, StaticFrictionHP = 1.5, SparkFailFactor = 1.0;
    double Cycles = 4.0, IdleRPM = 600.0, MaxRPM = 2800.0, Bore = 5.125, Stroke = 4.375, Cylinders = 4.0;
    double CylinderHeadMass = 2.0, CompressionRatio = 8.5, IntakeImpedanceFactor = -999.0, ThrottleConstant = 0.0;
    double PeakMeanPistonSpeed_fps = 100.0, meanPistonSpeedAtMaxRpmFps = 0.0, RamAirFactor = 1.0;
    // The defaults of -1 here and for ISFC, like the -999 of IntakeImpedanceFactor, are values no
    // real engine has, so they can mark a setting that was not given.
    double StarterTorque = -1.0, StarterRPM = -1.0, StarterGain = 1.0, DynamicFMEPFactor = 18400.0;
    double StaticFMEPFactor = 46500.0, ISFC = -1.0, VolumetricEfficiency = 0.85, CoolingFactor = 0.5144444;
    double MinMAP = 21950.0, MaxMAP = 96250.0, OilReliefPressure = 60.0, OilPressureRPMMax = 2100.0;
    // In kelvin like OilTemperature: 358 K is 184.7 degF.
    double DesignOilTemperature = 358.0, OilViscosityIndex = 0.25;
    int BoostSpeeds = 0, BoostSpeed = 0;
    bool Boosted = false, BoostManual = false, BoostOverride = false, TakeoffBoostEnabled = false;
    double TakeoffBoost = 0.0;
    // One entry for each of up to three supercharger speeds. Three speeds have two changes between
    // them, so the SpeedChange arrays hold two entries.
    double RatedBoost[3] = {0, 0, 0}, RatedAltitude[3] = {0, 0, 0}, RatedRPM[3] = {2500, 2500, 2500};
    double RatedPower[3] = {0, 0, 0}, SpeedChangeAltitude[2] = {0, 0}, SpeedChangePressure[2] = {0, 0};
    double BoostPressureGain[3] = {1, 1, 1}, RatedManifoldPressure[3] = {100000, 100000, 100000};
    double TakeoffManifoldPressure[3] = {100000, 100000, 100000};
    double SpeedChangeMargin = 0.0, BoostLossFactor = 0.0;
    int Magnetos = 0;
    double AmbientPressure = 0.0, RamPressure = 0.0, AmbientTemperature = 0.0, RPM = 0.0, MeanPistonSpeed_fps = 0.0;
    double calibratedAirspeedKts = 0.0, ThrottledManifoldPressure = 0.0, ManifoldPressure = 0.0;
    double manifoldPressureInHg = 0.0, PumpingMEP = 0.0, FrictionMEP = 0.0, indicatedPowerHp = 0.0, powerHp = 0.0;
    double BoostLossHP = 0.0, AirDensity = 0.0, VolumetricEfficiencyReduced = 0.0, AirVolumeFlow = 0.0;
    double AirMassFlow = 0.0, EquivalenceRatio = 0.0, FuelMassFlow = 0.0, CombustionEfficiency = 0.0;
    double ExhaustTemperature = 0.0, CylinderHeadTemperature = 0.0, OilTemperature = 0.0, OilPressure = 0.0;
};

} // namespace Tessim
