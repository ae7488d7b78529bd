#pragma once
// The helicopter-rotor thruster: a main rotor, a tail rotor or one of a tandem pair. Its
// description is compact: every value has an estimate derived from the ones read before it,
// so a rotor can be defined by little more than its diameter. It turns either through its own
// drive train (free-wheel, clutch, brake; AVTransmission) from the engine's shaft power, or
// at a speed given from outside (another rotor's speed or a property anyone may write).
//
// Each frame a closed-form blade-element and momentum model gives the inflow (with a
// first-order lag), the thrust and its coefficient, coning and flapping, the in-plane drag and
// side forces, the rotor torque and the downwash angles; the force goes to the force base in
// the thruster frame (thrust along +x like every thruster's) and the hub moment in body axes.
//
// Hot path: ComputeThrust, once a frame; no allocation, two exponentials (lag and ground
// effect) and the powers of the radius and the tip-loss factor computed at load. Degenerate
// states (no thrust coefficient, no air, no blades) give defined values, never a division by
// zero.
//
// Loading never fails: a missing value takes its estimate (some with a warning on the error
// stream), an out-of-range one is limited to its range.
//
// Threads: the executive's, inside the flight model's update.

#include "src/FDM/Tessim/propulsion/thruster.hpp"
#include "src/FDM/Tessim/propulsion/transmission.hpp"

#include "keelson/props/props.hpp"

#include <memory>
#include <string>

namespace Tessim {

class AVRotor : public AVThruster
{
public:
    enum ControlMapping { MainRotor = 0, TailRotor, TandemRotor };

    AVRotor(AVFDMExec* exec, Element* el, int engineNumber);
    ~AVRotor() override;
    AVRotor(const AVRotor&) = delete;
    AVRotor& operator=(const AVRotor&) = delete;

    /// The aerodynamics of this frame at the speed left by the last one, then the drive train
    /// moved by the engine's power (ft·lbf/s); the thrust, lbf.
    double ComputeThrust(double enginePower) override;
    void SetRPM(double rpm) override { RPM = rpm; }
    void SetEngineRPM(double rpm) override { EngineRPM = rpm; }
    double GetRPM() const override { return RPM; }
    double GetEngineRPM() const override { return EngineRPM; }
    std::string GetOutputLabels(int engineNumber, const std::string& delimiter) const override;
    std::string GetOutputValues(int engineNumber, const std::string& delimiter) const override;
    /// The configuration lines the debug level's first bit prints after load.
    std::string ConfigurationReport() const;

    // The blade-element and momentum model of one frame; ComputeThrust runs it.
    void ComputeRotorState();

    double GetRadius() const { return Radius; }
    int GetBladeCount() const { return BladeCount; }
    double GetSense() const { return Sense; }
    double GetNominalRPM() const { return NominalRPM; }
    double GetMinimalRPM() const { return MinimalRPM; }
    double GetMaximalRPM() const { return MaximalRPM; }
    double GetBladeChord() const { return BladeChord; }
    double GetLiftCurveSlope() const { return LiftCurveSlope; }
    double GetBladeTwist() const { return BladeTwist; }
    double GetHingeOffset() const { return HingeOffset; }
    double GetBladeFlappingMoment() const { return BladeFlappingMoment; }
    double GetBladeMassMoment() const { return BladeMassMoment; }
    double GetPolarMoment() const { return PolarMoment; }
    double GetInflowLag() const { return InflowLag; }
    double GetTipLossFactor() const { return TipLossFactor; }
    double GetSolidity() const { return Solidity; }
    double GetLockNumberPerDensity() const { return LockNumberPerDensity; }
    double GetMaxBrakePower() const { return MaxBrakePower; }
    double GetGearLoss() const { return GearLoss; }
    double GetGearMoment() const { return GearMoment; }
    int GetControlMap() const { return ControlMap; }
    bool HasExternalRPM() const { return ExternalRPM; }
    int GetRPMSource() const { return RPMSource; }
    double GetSourceGearRatio() const { return SourceGearRatio; }
    bool HasRPMSourceNode() const { return RPMSourceNode != nullptr; }
    /// The drive train; null when the speed comes from outside.
    AVTransmission* GetTransmission() const { return Transmission.get(); }

    double GetConingAngle() const { return ConingAngle; }
    double GetFlapLong() const { return FlapLong; }
    double GetFlapLat() const { return FlapLat; }
    double GetHForceAngle() const { return HForceAngle; }
    double GetDragForce() const { return DragForce; }
    double GetSideForce() const { return SideForce; }
    double GetInflowRatio() const { return InflowRatio; }
    double GetAdvanceRatio() const { return AdvanceRatio; }
    double GetInducedInflowRatio() const { return InducedInflowRatio; }
    double GetInducedVelocity() const { return InducedVelocity; }
    double GetThrustCoefficient() const { return RotorCT; }
    double GetTorque() const { return Torque; }
    double GetThetaDownwash() const { return ThetaDownwash; }
    double GetPhiDownwash() const { return PhiDownwash; }
    double GetWindAzimuth() const { return WindAzimuth; }
    double GetGroundEffectScale() const { return GroundEffectScale; }
    void SetGroundEffectScale(double s) { GroundEffectScale = s; }
    double GetCollectiveControl() const { return CollectiveControl; }
    void SetCollectiveControl(double c) { CollectiveControl = c; }
    double GetLateralControl() const { return LateralControl; }
    void SetLateralControl(double c) { LateralControl = c; }
    double GetLongitudinalControl() const { return LongitudinalControl; }
    void SetLongitudinalControl(double c) { LongitudinalControl = c; }

private:
    /// A child's number (in `unit` when one is given), or the estimate, with a warning when
    /// `warn` is set.
    static double ReadConfigValue(Element* el, const char* name, double estimate, const char* unit, bool warn);
    void LoadConfiguration(Element* el);
    void TieProperties();
    double LimitedRPM(double rpm) const { return rpm < MinimalRPM ? MinimalRPM : (rpm > MaximalRPM ? MaximalRPM : rpm); }
    double GroundEffectFactor();
    void ComputeFlowAndThrust(double theta0, double U, double W, double groundEffect);

    // Configuration.
    double TimeStep = 0.0, AirDensity = 0.002356, Radius = 0.0;
    int BladeCount = 0;
    double Sense = 1.0, NominalRPM = 0.0, MinimalRPM = 0.0, MaximalRPM = 0.0;
    bool ExternalRPM = false;
    int RPMSource = 0;
    KSPropertyNode_ptr RPMSourceNode;
    double SourceGearRatio = 1.0, BladeChord = 0.0, LiftCurveSlope = 0.0, BladeTwist = 0.0, HingeOffset = 0.0;
    double BladeFlappingMoment = 0.0, BladeMassMoment = 0.0, PolarMoment = 0.0, InflowLag = 0.0, TipLossFactor = 0.0;
    double GroundEffectExponent = 0.0, GroundEffectShift = 0.0, GroundEffectScale = 1.0;
    double LockNumberPerDensity = 0.0, Solidity = 0.0;
    double RadiusPowers[5] = {}, TipLossPowers[5] = {};
    int ControlMap = MainRotor;
    double MaxBrakePower = 0.0, GearLoss = 0.0, GearMoment = 0.0;
    std::unique_ptr<AVTransmission> Transmission;
    // Constant after load: the lag's decay per step and the ground-height filter's coefficients.
    double InflowDecay = 0.0, GroundFilterB = 0.0, GroundFilterA = 0.0;

    // Frames: body → thruster (refreshed each frame), thruster ↔ hub (fixed).
    AVMatrix33 BodyToThruster, ThrusterToHub{0, 0, 1, 0, 1, 0, -1, 0, 0}, HubToThruster{0, 0, -1, 0, 1, 0, 1, 0, 0};

    // State of the last frame.
    double RPM = 0.0, Omega = 0.0, WindAzimuth = 0.0, ConingAngle = 0.0, FlapLongWind = 0.0, FlapLatWind = 0.0;
    double HForceAngle = 0.0, FlapLong = 0.0, FlapLat = 0.0, DragForce = 0.0, SideForce = 0.0, Torque = 0.0;
    double ThrustOverSolidity = 0.0;  // the thrust coefficient over solidity
    double RotorCT = 0.0, InflowRatio = -0.001, AdvanceRatio = 0.0, InducedInflowRatio = 0.001, InducedVelocity = 0.0;
    double ThetaDownwash = 0.0, PhiDownwash = 0.0, GroundHeightLast = 0.0, GroundHeightFiltered = 0.0;
    double CollectiveControl = 0.0, LateralControl = 0.0, LongitudinalControl = 0.0, EngineRPM = 0.0;
};

} // namespace Tessim
