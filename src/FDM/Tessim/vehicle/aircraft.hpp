#pragma once
// AVAircraft (executive model 13): the reference geometry of the vehicle from the `metrics`
// element (wing area, span, chord and incidence, tail areas and arms with their ratios and
// volume coefficients, the aerodynamic reference point, the eye point and the visual
// reference point) and, each frame, the sums of the body forces and moments of the five
// force-producing models: aerodynamics, propulsion, ground reactions, external reactions and
// buoyant forces. The accelerations add gravity to these totals.
//
// Hot path: Run adds ten vectors; nothing allocates.
// Errors: a unit the conversion table does not know is a located error (AVElementError).
// Threads: the executive's thread.

#include "src/FDM/Tessim/models/model.hpp"

#include <string>

namespace Tessim {

class AVAircraft : public AVModel
{
public:
    struct Inputs {
        AVColumnVector3 aeroForce, propulsionForce, groundForce, externalForce, buoyantForce;  // lbs
        AVColumnVector3 aeroMoment, propulsionMoment, groundMoment, externalMoment, buoyantMoment;  // lbs ft
    } in;

    explicit AVAircraft(AVFDMExec* exec);
    ~AVAircraft() override;

    /// Reads the `metrics` element.
    bool Load(Element* el);
    bool ResetToStart() override;
    bool Run(bool holding) override;
    /// Bit 1 with `from` 2: the metrics report; bit 2 with 0 or 1: construction and destruction.
    void PrintDebug(int from) override;

    const AVColumnVector3& GetForces() const { return totalForce; }
    const AVColumnVector3& GetMoments() const { return totalMoment; }
    double GetForces(int i) const { return totalForce(i); }
    double GetMoments(int i) const { return totalMoment(i); }

    double GetWingArea() const { return wingArea; }
    void SetWingArea(double s) { wingArea = s; }
    double GetWingSpan() const { return wingSpan; }
    double GetWingChord() const { return chord; }
    double GetWingIncidence() const { return wingIncidence; }
    double GetWingIncidenceDeg() const { return wingIncidence * 57.29577951308232; }
    double GetHTailArea() const { return hTailArea; }
    double GetHTailArm() const { return hTailArm; }
    double GetVTailArea() const { return vTailArea; }
    double GetVTailArm() const { return vTailArm; }
    double GetHTailArmRatio() const { return hTailArmRatio; }
    double GetVTailArmRatio() const { return vTailArmRatio; }
    double GetHTailVolume() const { return hTailVolume; }
    double GetVTailVolume() const { return vTailVolume; }
    /// The three points, structural frame, inches.
    const AVColumnVector3& GetAeroRefPoint() const { return aeroRefPoint; }
    const AVColumnVector3& GetEyePoint() const { return eyePoint; }
    const AVColumnVector3& GetVisualRefPoint() const { return visualRefPoint; }
    double GetAeroRefPoint(int i) const { return aeroRefPoint(i); }
    double GetEyePoint(int i) const { return eyePoint(i); }
    double GetVisualRefPoint(int i) const { return visualRefPoint(i); }
    void SetAeroRefPoint(int i, double v) { aeroRefPoint(i) = v; }
    const std::string& GetAircraftName() const { return aircraftName; }
    void SetAircraftName(const std::string& name) { aircraftName = name; }

private:
    void bind();

    AVColumnVector3 totalMoment, totalForce;
    AVColumnVector3 aeroRefPoint, visualRefPoint, eyePoint;
    double wingArea = 0.0, wingSpan = 0.0, chord = 0.0, wingIncidence = 0.0;
    double hTailArea = 0.0, vTailArea = 0.0, hTailArm = 0.0, vTailArm = 0.0;
    double hTailArmRatio = 0.0, vTailArmRatio = 0.0, hTailVolume = 0.0, vTailVolume = 0.0;
    std::string aircraftName;
};

} // namespace Tessim
