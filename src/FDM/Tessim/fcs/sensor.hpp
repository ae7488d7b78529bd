#pragma once
// AVSensor: turns a true value into a measured one: lag, noise (from the Tessim generator),
// drift, gain, bias, delay, failure modes and quantization, then clipping. The inertial
// sensors (accelerometer, magnetometer, gyro) compute their input from the vehicle state and
// run the same chain.

#include "src/FDM/Tessim/fcs/fcs_component.hpp"
#include "src/FDM/Tessim/math/column_vector3.hpp"

namespace Tessim {

class AVFDMExec;

class AVSensor : public AVFCSComponent
{
public:
    AVSensor(AVFCS* fcs, Element* el);
    ~AVSensor() override;
    bool Run() override;
    void ResetHistory() override;

    double GetFailLow() const { return fail_low ? 1.0 : 0.0; }
    double GetFailHigh() const { return fail_high ? 1.0 : 0.0; }
    double GetFailStuck() const { return fail_stuck ? 1.0 : 0.0; }
    void SetFailLow(double v) { fail_low = v > 0.0; }
    void SetFailHigh(double v) { fail_high = v > 0.0; }
    void SetFailStuck(double v) { fail_stuck = v > 0.0; }
    int GetQuantized() const { return quantized; }

protected:
    /// The signal chain from Input to Output.
    void ProcessSignal();
    void BindProperties(Element* el) override;

private:
    void Noise();
    void Quantize();

    enum { ePercent = 0, eAbsolute } NoiseType = ePercent;
    enum { eUniform = 0, eGaussian } DistributionType = eUniform;
    double min = 0, max = 0, span = 0, bias = 0, gain = 0, drift_rate = 0, drift = 0, noise_variance = 0, lag = 0,
           granularity = 0, ca = 0, cb = 0, PreviousOutput = 0, PreviousInput = 0;
    int bits = 0, quantized = 0, divisions = 0;
    bool fail_low = false, fail_high = false, fail_stuck = false;
    std::string quant_property;
};

/// The vehicle state the inertial sensors read, provided by the propagation, accelerations and
/// mass-balance models (all in body axes).
class AVInertialState
{
public:
    virtual ~AVInertialState() = default;
    /// Body angular rates relative to inertial space, rad/s.
    virtual AVColumnVector3 GetInertialBodyRates() const = 0;
    /// Body angular acceleration relative to inertial space, rad/s^2.
    virtual AVColumnVector3 GetInertialAngularAcceleration() const = 0;
    /// Acceleration from every force but gravity, ft/s^2.
    virtual AVColumnVector3 GetBodyAcceleration() const = 0;
    /// Rotation from the local north-east-down frame to body axes.
    virtual AVMatrix33 GetLocalToBodyMatrix() const = 0;
    /// Geodetic latitude and longitude (rad) and height above the ellipsoid (ft).
    virtual void GetGeodeticPosition(double& latitude, double& longitude, double& altitude) const = 0;
    /// A structural point (inches) as an offset from the centre of gravity in body axes, ft.
    virtual AVColumnVector3 StructuralPointToBody(const AVColumnVector3& structural) const = 0;
};

/// Finds the vehicle state among the executive's models.
AVInertialState* FindInertialState(AVFDMExec* exec);

class AVSensorOrientation
{
public:
    explicit AVSensorOrientation(Element* el);

protected:
    AVColumnVector3 vOrient;
    AVMatrix33 mT;
    int axis = 0;
};

class AVInertialSensor : public AVSensor, public AVSensorOrientation
{
protected:
    AVInertialSensor(AVFCS* fcs, Element* el, bool needsLocation);
    AVInertialState* state;
    AVColumnVector3 vLocation;
};

class AVAccelerometer : public AVInertialSensor
{
public:
    AVAccelerometer(AVFCS* fcs, Element* el) : AVInertialSensor(fcs, el, true) {}
    bool Run() override;
};

class AVGyro : public AVInertialSensor
{
public:
    AVGyro(AVFCS* fcs, Element* el) : AVInertialSensor(fcs, el, false) {}
    bool Run() override;
};

/// Reads the field model from its first step, for the date of the simulation time, and again
/// every 1000 steps.
class AVMagnetometer : public AVInertialSensor
{
public:
    AVMagnetometer(AVFCS* fcs, Element* el);
    bool Run() override;

private:
    void UpdateFieldModel();
    double field[6] = {};
    unsigned counter = 0;
    static constexpr unsigned kUpdateInterval = 1000;
};

} // namespace Tessim
