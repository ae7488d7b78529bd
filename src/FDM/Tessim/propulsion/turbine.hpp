/*
 * Holds the state and settings of a turbine engine and the calls that drive it. Construction reads
 * the settings; after that, an UpdateEngine call per frame advances the phase and the spools. The
 * setters only store a value, so a change to Cutoff, Stalled or the injection command takes effect
 * at the next UpdateEngine. The private phase routines share this state, and each returns the
 * thrust for its frame.
 */
#pragma once
// A two-spool turbojet or turbofan that makes its thrust itself: spool speeds N1/N2, the
// phases off, spin-up, start, run, stall, seizure and trim, idle/military/augmented thrust
// functions, fuel flow from the thrust-specific fuel consumption, water injection and bleed.

#include "src/FDM/Tessim/math/parameter.hpp"
#include "src/FDM/Tessim/propulsion/engine.hpp"

namespace Tessim {

class AVTurbine : public AVEngine
{
public:
    // GetPhase hands these out as plain integers, so reordering them changes the numbers its
    // callers see.
    enum TurbinePhase { tpOff = 0, tpRun, tpSpinUp, tpStart, tpStall, tpSeize, tpTrim };

    /// A turbine without its IdleThrust and MilThrust functions (or without AugThrust or
    /// Injection when it has an afterburner or water injection) is an AVElementError.
    AVTurbine(AVFDMExec* exec, Element* el, int engineNumber, Inputs& input);
    ~AVTurbine() override;

    bool StartRunning() override;
    void ResetToInitial() override;
    void UpdateEngine() override;
    double ComputeFuelBurned() override;
    double GetAvailablePower() const override;
    std::string GetOutputLabels(const std::string& delimiter) const override;
    std::string GetOutputValues(const std::string& delimiter) const override;
    bool Load(AVFDMExec* exec, Element* el) override;

    int GetPhase() const { return Phase; }
    double GetN1() const { return N1; }
    void SetN1(double v) { N1 = v; }
    double GetN2() const { return N2; }
    void SetN2(double v) { N2 = v; }
    double GetN2Normalized() const { return N2Normalized; }
    double GetIdleFuelFlow() const { return IdleFuelFlow; }
    double GetEGT() const { return exhaustTemperatureC; }
    double GetEPR() const { return EPR; }
    double GetOilPressure() const { return oilPressurePsi; }
    double GetOilTemperatureK() const { return oilTemperatureK; }
    double GetNozzlePosition() const { return NozzlePosition; }
    double GetInletPosition() const { return InletPosition; }
    bool GetAugmentation() const { return Augmentation; }
    void SetAugmentation(bool a) { Augmentation = a; }
    bool GetCutoff() const { return Cutoff; }
    void SetCutoff(bool c) { Cutoff = c; }
    bool GetReversed() const { return Reversed; }
    void SetReversed(bool r) { Reversed = r; }
    int GetIgnition() const { return Ignition; }
    void SetIgnition(int i) { Ignition = i; }
    bool GetInjectionCmd() const { return InjectionCmd; }
    void SetInjectionCmd(bool b) { InjectionCmd = b; }
    bool GetSeized() const { return Seized; }
    void SetSeized(bool b) { Seized = b; }
    bool GetStalled() const { return Stalled; }
    void SetStalled(bool b) { Stalled = b; }
    double GetBleedFactor() const { return BleedFactor; }
    void SetBleedFactor(double v) { BleedFactor = v; }
    double GetMaxN1() const { return MaxN1; }
    void SetMaxN1(double v) { MaxN1 = v; }
    double GetMaxN2() const { return MaxN2; }
    void SetMaxN2(double v) { MaxN2 = v; }
    double GetInjectionTimer() const { return InjectionTimer; }
    void SetInjectionTimer(double v) { InjectionTimer = v; }
    double GetInjWaterNorm() const { return InjWaterNorm; }
    void SetInjWaterNorm(double v) { InjWaterNorm = v; }
    double GetInjN1increment() const { return InjN1increment; }
    void SetInjN1increment(double v) { InjN1increment = v; }
    double GetInjN2increment() const { return InjN2increment; }
    void SetInjN2increment(double v) { InjN2increment = v; }
    // Gives AVSpoolUp its view of the engine inputs, read afresh at each evaluation.
    double GetDensityRatio() const { return in.densityRatio; }

private:
    // Both accel and decel are rates per second and are passed as non-negative numbers, whichever
    // way var moves.
    double Seek(double var, double target, double accel, double decel) const;
    // A phase routine that writes Phase, as UpdateStart does, chooses the starting point for the
    // next frame; the thrust it returns still counts in this one.
    double UpdateOff();
    double UpdateRun();
    double UpdateSpinUp();
    double UpdateStart();
    double UpdateStall();
    double UpdateSeize();
    double ComputeTrimThrust();
    // The default speeds give 100 - 30 = 70 for N1 and 100 - 60 = 40 for N2. After a change to an
    // idle or maximum speed this has to run again, or the throttle maps onto the old range.
    void SetRanges()
    {
        N1Range = MaxN1 - IdleN1;
        N2Range = MaxN2 - IdleN2;
    }

    int Phase = tpOff;
    double MilThrust = 10000.0, MaxThrust = 10000.0, BypassRatio = 0.0, TSFC = 0.8, ATSFC = 1.7;
    double IdleN1 = 30.0, IdleN2 = 60.0, IgnitionN1 = 5.21, IgnitionN2 = 25.18, N1 = 0.0, N2 = 0.0;
    double N2Normalized = 0.0, MaxN1 = 100.0, MaxN2 = 100.0, IdleFuelFlow = 0.0, N1Range = 0.0, N2Range = 0.0;
    double throttlePosition = 0.0, AugmentationCommand = 0.0;
    // The spin-up and start values are rates in percent per second, but the spin-down values are
    // divisors: UpdateOff slows a spool by its speed divided by them, so a larger value means a
    // longer run-down.
    double N1SpinUp = 1.0, N2SpinUp = 3.0, N1StartRate = 1.4, N2StartRate = 2.0, N1SpinDown = 2.0, N2SpinDown = 2.0;
    bool Stalled = false, Seized = false, InjectionCmd = false, Augmentation = false, Reversed = false;
    // Cutoff starts true because spin-up is entered only with the fuel still cut off.
    bool Cutoff = true, DisableWindmill = false;
    // Injected and Augmented are compared with exactly 1, so another nonzero value does not switch
    // them on.
    int Injected = 0, Ignition = 0, Augmented = 0, AugMethod = 0;
    double exhaustTemperatureC = 0.0, EPR = 1.0, oilPressurePsi = 0.0, oilTemperatureK = 0.0, BleedFactor = 0.0;
    // InjectionTimer counts up towards InjectionTime in seconds while InjWaterNorm falls from 1 to
    // 0 over the same span.
    double InletPosition = 1.0, NozzlePosition = 1.0, AmbientTSFC = 0.8, InjectionTimer = 0.0, InjectionTime = 30.0;
    double InjWaterNorm = 0.0, InjN1increment = 0.0, InjN2increment = 0.0;
    AVParameter_ptr IdleThrustFunction, MilThrustFunction, AugThrustFunction, InjectionFunction;
    AVParameter_ptr N1SpoolUp, N1SpoolDown, N2SpoolUp, N2SpoolDown;
};

} // namespace Tessim
