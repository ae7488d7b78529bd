#pragma once
// The thruster base: turns what an engine produces into a force at a point of the airframe.
// The `direct` kind is this class itself: the engine's value passes through as thrust along
// the thruster axis (turbines compute their thrust themselves).

#include "src/FDM/Tessim/vehicle/force.hpp"

#include <string>

namespace Tessim {

class Element;
class AVPropertyManager;

class AVThruster : public AVForce
{
public:
    enum ThrusterType { ttNozzle = 0, ttRotor, ttPropeller, ttDirect };

    struct Inputs {
        double modelTimeStep = 0.0, heightAboveGround = 0.0;
        AVColumnVector3 bodyRatesInertial, aeroRates, aeroVelocity;
        double density = 0.0, pressure = 0.0, soundSpeed = 0.0, alpha = 0.0, beta = 0.0, trueAirspeed = 0.0;
    } in;

    AVThruster(AVFDMExec* exec, Element* el, int engineNumber);
    ~AVThruster() override;

    virtual double ComputeThrust(double value);
    virtual void SetRPM(double) {}
    virtual void SetEngineRPM(double) {}
    virtual double GetPowerRequired() { return 0.0; }
    virtual double GetRPM() const { return 0.0; }
    virtual double GetEngineRPM() const { return 0.0; }
    virtual std::string GetOutputLabels(int engineNumber, const std::string& delimiter) const;
    virtual std::string GetOutputValues(int engineNumber, const std::string& delimiter) const;
    virtual void ResetToInitial();

    int GetType() const { return ThrusterKind; }
    const std::string& GetName() const { return Name; }
    double GetThrust() const { return Thrust; }
    double GetGearRatio() const { return GearRatio; }
    double GetReverserAngle() const { return ReverserAngle; }
    void SetReverserAngle(double a) { ReverserAngle = a; }
    double GetPitchAngle() const { return Pitch; }
    double GetYawAngle() const { return Yaw; }
    void SetPitchAngle(double a)
    {
        Pitch = a;
        SetAnglesToBody(Roll, Pitch, Yaw);
    }
    void SetYawAngle(double a)
    {
        Yaw = a;
        SetAnglesToBody(Roll, Pitch, Yaw);
    }
    /// The properties' prefix, "propulsion/engine[n]".
    const std::string& PropertyPrefix() const { return prefix; }

protected:
    int ThrusterKind = ttDirect;
    std::string Name;
    double Thrust = 0.0, PowerRequired = 0.0, GearRatio = 1.0, ThrustCoefficient = 0.0, ReverserAngle = 0.0;
    int EngineNumber;
    AVPropertyManager* PropertyManager;
    std::string prefix;

private:
    double Roll = 0.0, Pitch = 0.0, Yaw = 0.0;
};

} // namespace Tessim
