/*
 * Computes two analog outputs each frame: a proportional-integral control value, and a forecast of
 * an input from its rate of change. Both read their gains as input values, so these may vary while
 * running, and both limit the result before writing it. Each keeps memory from the previous frame,
 * which makes the order of updates inside a step matter.
 */
#include "src/Autopilot/pi_controller.hpp"

#include <iostream>

namespace AVXMLAutopilot {

bool PISimpleController::configure(const KSPropertyNode* child, const std::string& childName,
                                   KSPropertyNode* propertyRoot)
{
    if (childName == "config") {
        Component::configure(propertyRoot, child);
        return true;
    }
    if (childName == "Kp") {
        _Kp.emplace_back(new InputValue(propertyRoot, child));
        return true;
    }
    if (childName == "Ki") {
        _Ki.emplace_back(new InputValue(propertyRoot, child));
        return true;
    }
    return AnalogComponent::configure(child, childName, propertyRoot);
}

void PISimpleController::update(bool firstTime, double dt)
{
    if (firstTime)
        _int_sum = 0.0;
    const bool trace = debug();
    if (trace)
        std::cout << "Updating " << subsystemId() << std::endl;
    const double y = _valueInput.getValue();
    const double r = _referenceInput.getValue();
    const double e = r - y;
    if (trace)
        std::cout << "input = " << y << " reference = " << r << " error = " << e << std::endl;

    // The proportional part is limited on its own first, so the sum set back below is measured
    // against the limited part.
    const double prop_comp = clamp(_Kp.getValue() * e);
    _int_sum = _Ki.getValue() * e * dt + _int_sum;
    const double u = _int_sum + prop_comp;
    // With Kp 2, Ki 0.5, error 3, dt 0.1 and an upper limit of 5, the proportional part is 5, the
    // sum 0.15 and u 5.15; the output is 5 and the sum returns to 0.
    const double uc = clamp(u);
    // Clamped (a NaN counts): the sum is set back so that it and the output agree.
    if (!(uc == u))
        _int_sum = uc - prop_comp;
    if (trace)
        std::cout << "prop_comp = " << prop_comp << " int_sum = " << _int_sum << std::endl;
    setOutputValue(uc);
    if (trace)
        std::cout << "output = " << uc << std::endl;
}

bool Predictor::configure(const KSPropertyNode* child, const std::string& childName,
                          KSPropertyNode* propertyRoot)
{
    if (childName == "config") {
        Component::configure(propertyRoot, child);
        return true;
    }
    if (childName == "seconds") {
        _seconds.emplace_back(new InputValue(propertyRoot, child));
        return true;
    }
    if (childName == "filter-gain") {
        _filterGain.emplace_back(new InputValue(propertyRoot, child));
        return true;
    }
    return AnalogComponent::configure(child, childName, propertyRoot);
}

void Predictor::update(bool firstTime, double dt)
{
    const double x = _valueInput.getValue();
    // Makes the first rate zero instead of a jump from an old input.
    if (firstTime)
        _previousInput = x;
    const double rate = (x - _previousInput) / dt;
    // dt is the weight of the new rate: 0.1 keeps nine tenths of the average. From 1 second on,
    // the old share would be zero or negative, so the rate is taken whole.
    if (dt < 1.0)
        _averageRate = (1.0 - dt) * _averageRate + dt * rate;
    else
        _averageRate = rate;
    const double s = _seconds.getValue();
    const double g = _filterGain.getValue();
    // The gain blends averaged and momentary rate. With x 100, s 5, average 2, rate 4 and g 0.25,
    // y is 100 + 7.5 + 5 = 112.5.
    const double y = x + s * _averageRate * (1.0 - g) + g * s * rate;
    setOutputValue(clamp(y));
    _previousInput = x;
}

} // namespace AVXMLAutopilot
