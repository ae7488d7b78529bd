#pragma once
// AVFCS: the flight-control model (model 5 of the executive). It stores every control value
// of the aircraft (pilot commands, surface positions in radians, degrees and normalised form,
// per-engine throttle, mixture, advance and feather commands and positions, brakes, gear,
// hook, wing fold), all published below the property root, and runs the control laws: the
// channels of the "system", "autopilot" and "flight_control" elements, each an ordered list
// of components run in file order at the channel's rate.
//
// Hot path: Run walks the channels and components in place; nothing allocates.
// Errors: LoadSystem reports a malformed element (an unknown component, a missing parameter,
// an undefined on/off property ...) with its location on standard error and returns false,
// so the aircraft is refused; nothing is left half-running because the caller drops it.
// Threads: the executive's thread.

#include "src/FDM/Tessim/fcs/fcs_component.hpp"
#include "src/FDM/Tessim/models/model.hpp"

#include <memory>
#include <string>
#include <vector>

namespace Tessim {

class AVFCS;

class AVFCSChannel
{
public:
    AVFCSChannel(AVFCS* fcs, const std::string& name, int rate, KSPropertyNode* onOff);

    void Add(std::unique_ptr<AVFCSComponent> c) { components.push_back(std::move(c)); }
    const std::string& GetName() const { return Name; }
    int GetRate() const { return ExecRate; }
    size_t NumComponents() const { return components.size(); }
    AVFCSComponent* GetComponent(size_t i) const { return components[i].get(); }
    void Reset();
    void Execute();

private:
    AVFCS* fcs;
    std::vector<std::unique_ptr<AVFCSComponent>> components;
    KSPropertyNode_ptr OnOffNode;
    std::string Name;
    int ExecRate;
    int ExecFrameCountSinceLastRun;
};

class AVFCS : public AVModel
{
public:
    enum SurfacePositionForm { ofRad = 0, ofDeg, ofNorm, ofMag };
    enum SystemType { stFCS = 0, stSystem, stAutoPilot };
    enum Surface { eElevator = 0, eLeftAileron, eRightAileron, eRudder, eFlap, eSpeedbrake, eSpoiler, eNumSurfaces };

    explicit AVFCS(AVFDMExec* exec);
    ~AVFCS() override;

    bool ResetToStart() override;
    bool Run(bool holding) override;
    KSPath ResolveModelPath(const KSPath& file) const override;
    void PrintDebug(int code) override;
    /// Reads one "system", "autopilot" or "flight_control" element; false (after its located
    /// message on standard error) when it is malformed.
    virtual bool LoadSystem(Element* el);
    void AddEngine();

    double GetStepTime() const;
    double GetChannelStepTime() const { return GetStepTime() * ChannelRate; }
    size_t NumChannels() const { return SystemChannels.size(); }
    AVFCSChannel* GetChannel(size_t i) const { return SystemChannels[i].get(); }
    std::string GetComponentNames(const std::string& delimiter) const;
    std::string GetComponentValues(const std::string& delimiter) const;

    // --- single values ----------------------------------------------------------------------
    double GetDaCmd() const { return DaCmd; }
    double GetDeCmd() const { return DeCmd; }
    double GetDrCmd() const { return DrCmd; }
    double GetDfCmd() const { return DfCmd; }
    double GetDsbCmd() const { return DsbCmd; }
    double GetDspCmd() const { return DspCmd; }
    double GetPitchTrimCmd() const { return PTrimCmd; }
    double GetYawTrimCmd() const { return YTrimCmd; }
    double GetRollTrimCmd() const { return RTrimCmd; }
    double GetGearCmd() const { return GearCmd; }
    double GetGearPos() const { return GearPos; }
    double GetTailhookPos() const { return TailhookPos; }
    double GetWingFoldPos() const { return WingFoldPos; }
    void SetDaCmd(double v) { DaCmd = v; }
    void SetDeCmd(double v) { DeCmd = v; }
    void SetDrCmd(double v) { DrCmd = v; }
    void SetDfCmd(double v) { DfCmd = v; }
    void SetDsbCmd(double v) { DsbCmd = v; }
    void SetDspCmd(double v) { DspCmd = v; }
    void SetPitchTrimCmd(double v) { PTrimCmd = v; }
    void SetYawTrimCmd(double v) { YTrimCmd = v; }
    void SetRollTrimCmd(double v) { RTrimCmd = v; }
    void SetGearCmd(double v) { GearCmd = v; }
    void SetGearPos(double v) { GearPos = v; }
    void SetTailhookPos(double v) { TailhookPos = v; }
    void SetWingFoldPos(double v) { WingFoldPos = v; }
    double GetBrake(int group) const { return group >= 0 && group < 6 ? BrakePos[group] : 0.0; }
    void SetBrake(int group, double v)
    {
        if (group >= 0 && group < 6)
            BrakePos[group] = v;
    }

    /// A surface position in a form; `code` is surface * 4 + form.
    double GetSurfacePosition(int code) const { return SurfacePos[code / 4][code % 4]; }
    void SetSurfacePosition(int code, double v);
    double GetSurfacePosition(Surface s, SurfacePositionForm f) const { return SurfacePos[s][f]; }
    void SetSurfacePosition(Surface s, SurfacePositionForm f, double v) { SetSurfacePosition(s * 4 + f, v); }

    // --- per engine (a negative index means every engine) -----------------------------------
    size_t NumEngines() const { return ThrottlePos.size(); }
    double GetThrottleCmd(int n) const;
    double GetThrottlePos(int n) const;
    void SetThrottleCmd(int n, double v);
    void SetThrottlePos(int n, double v);
    double GetMixtureCmd(int n) const { return Valid(n) ? MixtureCmd[n] : 0.0; }
    double GetMixturePos(int n) const { return Valid(n) ? MixturePos[n] : 0.0; }
    void SetMixtureCmd(int n, double v);
    void SetMixturePos(int n, double v);
    double GetPropAdvanceCmd(int n) const { return Valid(n) ? PropAdvanceCmd[n] : 0.0; }
    double GetPropAdvance(int n) const { return Valid(n) ? PropAdvance[n] : 0.0; }
    void SetPropAdvanceCmd(int n, double v);
    void SetPropAdvance(int n, double v);
    bool GetFeatherCmd(int n) const { return Valid(n) && PropFeatherCmd[n]; }
    bool GetPropFeather(int n) const { return Valid(n) && PropFeather[n]; }
    void SetFeatherCmd(int n, bool v);
    void SetPropFeather(int n, bool v);
    const std::vector<double>& GetThrottleCmds() const { return ThrottleCmd; }
    const std::vector<double>& GetThrottlePositions() const { return ThrottlePos; }
    const std::vector<double>& GetMixtureCmds() const { return MixtureCmd; }
    const std::vector<double>& GetMixturePositions() const { return MixturePos; }
    const std::vector<double>& GetPropAdvances() const { return PropAdvance; }
    const std::vector<bool>& GetPropFeathers() const { return PropFeather; }

private:
    bool Valid(int n) const { return n >= 0 && size_t(n) < ThrottlePos.size(); }
    void BindProperties();
    void BindEngineProperties(int n);
    void LoadChannels(Element* el);
    std::unique_ptr<AVFCSComponent> MakeComponent(Element* el);

    double DaCmd = 0, DeCmd = 0, DrCmd = 0, DfCmd = 0, DsbCmd = 0, DspCmd = 0;
    double SurfacePos[eNumSurfaces][4] = {};
    double PTrimCmd = 0, YTrimCmd = 0, RTrimCmd = 0;
    std::vector<double> ThrottleCmd, ThrottlePos, MixtureCmd, MixturePos, PropAdvanceCmd, PropAdvance;
    std::vector<bool> PropFeatherCmd, PropFeather;
    double BrakePos[6] = {};
    double GearCmd = 1.0, GearPos = 1.0;
    double TailhookPos = 0.0, WingFoldPos = 0.0;
    SystemType systype = stFCS;
    int ChannelRate = 1;
    std::vector<std::unique_ptr<AVFCSChannel>> SystemChannels;
};

} // namespace Tessim
