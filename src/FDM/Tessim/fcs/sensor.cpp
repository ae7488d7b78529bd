/*
 * Turns true values into measured ones and publishes them. Each Run sets Input, from a property or
 * from the vehicle state, then passes it through ProcessSignal and publishes Output. Lag, drift
 * and delay carry state between steps, so the chain must run once per step. The inertial sensors
 * differ in how they form a body vector; they turn it into sensor axes with mT and take the
 * component along the chosen axis.
 */
#include "src/FDM/Tessim/fcs/sensor.hpp"

#include "keelson/math/magvar.hpp"
#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <cmath>
#include <iostream>
#include <limits>

namespace Tessim {

AVSensor::AVSensor(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    if (Element* q = el->FindChild("quantization")) {
        if (q->FindChild("bits")) {
            const double b = q->FindElementNumber("bits");
            // The upper bound keeps the shift below within an int, and the negated form also
            // refuses NaN. A fraction is dropped later, so 12.7 gives 12 bits.
            if (!(b >= 1.0 && b <= 30.0))
                throw q->Error("Sensor " + Name + " quantizes to 1 to 30 bits, not " + q->FindElementText("bits"));
            bits = int(b);
        }
        divisions = 1 << bits;
        if (q->FindChild("min"))
            min = q->FindElementNumber("min");
        if (q->FindChild("max"))
            max = q->FindElementNumber("max");
        quant_property = q->GetAttribute("name");
        span = max - min;
        // The size of one step: from -10 to 10 with 4 bits it is 20 / 16 = 1.25.
        granularity = span / divisions;
    }
    if (el->FindChild("bias"))
        bias = el->FindElementNumber("bias");
    if (el->FindChild("gain"))
        gain = el->FindElementNumber("gain");
    if (el->FindChild("drift_rate"))
        drift_rate = el->FindElementNumber("drift_rate");
    if (el->FindChild("lag")) {
        lag = el->FindElementNumber("lag");
        const double k = dt * lag;
        ca = k / (k + 2.0);
        cb = (2.0 - k) / (k + 2.0);
    }
    if (Element* n = el->FindChild("noise")) {
        noise_variance = el->FindElementNumber("noise");
        const std::string variation = n->GetAttribute("variation");
        if (variation == "ABSOLUTE")
            NoiseType = eAbsolute;
        else if (variation != "PERCENT")
            std::cerr << "Unknown noise type in sensor: " << Name << std::endl << "  defaulting to PERCENT." << std::endl;
        const std::string distribution = n->GetAttribute("distribution");
        if (distribution == "GAUSSIAN")
            DistributionType = eGaussian;
        else if (distribution != "UNIFORM")
            std::cerr << "Unknown random distribution type in sensor: " << Name << std::endl
                      << "  defaulting to UNIFORM." << std::endl;
    }
    // Must come after quant_property is read, because it ties that property. Inside a constructor
    // the call reaches this class's own version.
    BindProperties(el);
}

AVSensor::~AVSensor() { PropertyManager->UntieOwner(this); }

// Ties the failure switches and, if named, the quantized count. This runs from the constructor,
// where a throw means that the destructor will not run, so the error paths release the ties
// themselves.
void AVSensor::BindProperties(Element* el)
{
    AVFCSComponent::BindProperties(el);
    const std::string path = DefaultOutputPath();
    try {
        PropertyManager->Tie(path + "/malfunction/fail_low", this, &AVSensor::GetFailLow, &AVSensor::SetFailLow);
        PropertyManager->Tie(path + "/malfunction/fail_high", this, &AVSensor::GetFailHigh, &AVSensor::SetFailHigh);
        PropertyManager->Tie(path + "/malfunction/fail_stuck", this, &AVSensor::GetFailStuck, &AVSensor::SetFailStuck);
        if (!quant_property.empty()) {
            // A bare name is placed under fcs/, while a name with a slash is used as a full path.
            const std::string q = quant_property.find('/') == std::string::npos
                                      ? "fcs/" + AVPropertyManager::ToPropertyName(quant_property, true)
                                      : quant_property;
            KSPropertyNode* node = PropertyManager->GetNode(q, true);
            if (node && node->isTied()) {
                PropertyManager->UntieOwner(this);
                throw el->Error("Property " + q +
                                " has already been successfully bound (late). Failed to bind the property to an "
                                "existing already tied node.");
            }
            PropertyManager->Tie(q, this, &AVSensor::GetQuantized);
        }
    } catch (const std::string& refusal) {
        PropertyManager->UntieOwner(this);
        throw el->Error(refusal);
    }
}

void AVSensor::ResetHistory()
{
    AVFCSComponent::ResetHistory();
    Output = PreviousInput = PreviousOutput = 0.0;
}

bool AVSensor::Run()
{
    try {
        Input = InputValue(0);
    } catch (const AVEvaluationError& e) {
        // A failed read leaves Input at its last value, and the chain goes on with that.
        std::cerr << "Sensor " << Name << ": " << e.getMessage() << std::endl;
    }
    ProcessSignal();
    PublishOutput();
    return true;
}

// The order matters: noise and drift are added before the gain and so are scaled by it, while the
// bias is not. A gain of zero means none was set, and the signal passes unscaled.
void AVSensor::ProcessSignal()
{
    // A stuck sensor repeats its last Output, and its lag, drift and delay states stand still
    // meanwhile.
    if (fail_stuck)
        return;
    Output = Input;
    if (lag != 0.0) {
        Output = (Input + PreviousInput) * ca + PreviousOutput * cb;
        PreviousInput = Input;
        // Saved before the noise is added, so noise does not feed back through the filter.
        PreviousOutput = Output;
    }
    if (noise_variance != 0.0)
        Noise();
    if (drift_rate != 0.0) {
        drift += drift_rate * dt;
        Output += drift;
    }
    if (gain != 0.0)
        Output *= gain;
    if (bias != 0.0)
        Output += bias;
    if (delay != 0)
        ApplyDelay();
    if (fail_low)
        Output = -std::numeric_limits<double>::infinity();
    // Tested last, so high wins when both failures are set. Quantize or the clip can then bring
    // the infinity down to a finite limit.
    if (fail_high)
        Output = std::numeric_limits<double>::infinity();
    if (bits != 0)
        Quantize();
    ApplyClip();
}

void AVSensor::Noise()
{
    // As PERCENT, a variance of 0.05 with r = 0.5 turns 100 into 102.5; as ABSOLUTE it adds 0.025.
    const double r = DistributionType == eGaussian ? GaussianRandom() : Random().Uniform();
    if (NoiseType == ePercent)
        Output *= 1.0 + r * noise_variance;
    else
        Output += r * noise_variance;
}

void AVSensor::Quantize()
{
    // Limiting first keeps the conversion to int in range, even for the infinities of a failed
    // sensor.
    if (min > Output)
        Output = min;
    if (Output > max)
        Output = max;
    // Truncates to the step below: with the range -10 to 10 and 4 bits, 3.0 gives 13 / 1.25 =
    // 10.4, so the count is 10 and the output 2.5. An empty range gives count 0 and the output
    // min.
    quantized = granularity > 0.0 ? int((Output - min) / granularity) : 0;
    Output = quantized * granularity + min;
}

// Returns the first of the three models that implements AVInertialState. The cast turns an absent
// model into null, and the caller must handle a null result.
AVInertialState* FindInertialState(AVFDMExec* exec)
{
    for (int model : {AVFDMExec::ePropagate, AVFDMExec::eAccelerations, AVFDMExec::eMassBalance})
        if (auto* state = dynamic_cast<AVInertialState*>(exec->GetModel(model)))
            return state;
    return nullptr;
}

AVSensorOrientation::AVSensorOrientation(Element* el)
{
    if (Element* o = el->FindChild("orientation"))
        vOrient = o->FindElementVectorInUnit("RAD");
    const std::string text = el->FindElementText("axis");
    if (text == "X" || text == "x")
        axis = 1;
    else if (text == "Y" || text == "y")
        axis = 2;
    else if (text == "Z" || text == "z")
        axis = 3;
    // Zero marks that no axis was recognized; valid axes count from 1, as the vector indices do.
    if (axis == 0) {
        std::cerr << "  Incorrect/no axis specified for this sensor; assuming X axis" << std::endl;
        axis = 1;
    }
    const double cp = std::cos(vOrient(1)), sp = std::sin(vOrient(1));
    const double ct = std::cos(vOrient(2)), st = std::sin(vOrient(2));
    const double cs = std::cos(vOrient(3)), ss = std::sin(vOrient(3));
    // Rotation from body to sensor axes, built once since the mounting is fixed; three zero angles
    // give the identity.
    mT = AVMatrix33(ct * cs, ct * ss, -st, sp * st * cs - cp * ss, sp * st * ss + cp * cs, sp * ct,
                    cp * st * cs + sp * ss, cp * st * ss - sp * cs, cp * ct);
}

AVInertialSensor::AVInertialSensor(AVFCS* fcs, Element* el, bool needsLocation)
    : AVSensor(fcs, el), AVSensorOrientation(el), state(FindInertialState(fcs->GetExec()))
{
    if (!state) {
        PropertyManager->UntieOwner(this);
        throw el->Error(Type + " component " + Name + " needs the vehicle state, which this executive does not have.");
    }
    if (needsLocation) {
        Element* location = el->FindChild("location");
        if (!location) {
            PropertyManager->UntieOwner(this);
            throw el->Error("No location given for " + Type + " component " + Name + ".");
        }
        vLocation = location->FindElementVectorInUnit("IN");
    }
}

bool AVAccelerometer::Run()
{
    const AVColumnVector3 r = state->StructuralPointToBody(vLocation);
    const AVColumnVector3 w = state->GetInertialBodyRates();
    // Moves the acceleration from the centre of gravity to the sensor, where * is the cross
    // product. Spinning at 2 rad/s about z, with the sensor 3 ft along x, w * r is 6 along y and
    // the last term is -12 along x.
    AVColumnVector3 sensed =
        state->GetBodyAcceleration() + state->GetInertialAngularAcceleration() * r + w * (w * r);
    sensed = mT * sensed;
    Input = sensed(axis);
    ProcessSignal();
    PublishOutput();
    return true;
}

bool AVGyro::Run()
{
    // Every point of a rigid body turns at the same rate, so no location is needed.
    Input = (mT * state->GetInertialBodyRates())(axis);
    ProcessSignal();
    PublishOutput();
    return true;
}

AVMagnetometer::AVMagnetometer(AVFCS* fcs, Element* el) : AVInertialSensor(fcs, el, true)
{
    // Fills the field before the first Run and uses up count 0, so the next refresh falls in the
    // 1000th Run.
    UpdateFieldModel();
}

void AVMagnetometer::UpdateFieldModel()
{
    // The first call reads the model; then every 1000 steps. The date is that of the
    // simulation time, not of the computer's clock.
    if (counter++ % kUpdateInterval != 0)
        return;
    double lat, lon, alt;
    state->GetGeodeticPosition(lat, lon, alt);
    const AVFDMExec* exec = fcs->GetExec();
    // Whole days of simulation time are added to the epoch: 90000 s moves the date on by one day.
    const long day = exec->GetEpochDay() + long(std::floor(exec->GetSimTime() / 86400.0));
    // The altitude goes from feet to kilometres, so 10000 ft is passed as 3.048.
    computeMagneticField(lat, lon, alt * 0.3048 * 0.001, day, field);
}

bool AVMagnetometer::Run()
{
    UpdateFieldModel();
    const AVColumnVector3 ned(field[KS_FIELD_X], field[KS_FIELD_Y], field[KS_FIELD_Z]);
    // The field vector may be up to 1000 steps old, but the attitude is read anew each step.
    Input = (mT * (state->GetLocalToBodyMatrix() * ned))(axis);
    ProcessSignal();
    PublishOutput();
    return true;
}

} // namespace Tessim
