#pragma once
// Two small analog components.
//
// "pi-simple-controller": a positional PI controller, u = clamp(Kp e) + sum of Ki e dt,
// whose integral sum is set back whenever the output is clamped (so it cannot wind up and
// leaves a limit as soon as the error turns):
//
//   <pi-simple-controller>
//     <input>/y</input> <reference>/r</reference> <output>/u</output>
//     <config> <Kp>0.1</Kp> <Ki>0.01</Ki> <u_min>-1</u_min> <u_max>1</u_max> </config>
//   </pi-simple-controller>
//
// "predict-simple": the input extrapolated `seconds` ahead from its rate of change, the
// raw rate weighted by `filter-gain` and a smoothed rate by the rest.
//
// Threads: main thread only.

#include "src/Autopilot/analog_component.hpp"

namespace AVXMLAutopilot {

class PISimpleController : public AnalogComponent
{
public:
    static const char* staticSubsystemClassId() { return "pi-simple-controller"; }

    using AnalogComponent::configure;
    using AnalogComponent::update;
    bool configure(const KSPropertyNode* child, const std::string& childName,
                   KSPropertyNode* propertyRoot) override;
    void update(bool firstTime, double dt) override;

private:
    InputValueList _Kp;
    InputValueList _Ki;
    double _int_sum = 0.0;
};

class Predictor : public AnalogComponent
{
public:
    static const char* staticSubsystemClassId() { return "predict-simple"; }

    using AnalogComponent::configure;
    using AnalogComponent::update;
    bool configure(const KSPropertyNode* child, const std::string& childName,
                   KSPropertyNode* propertyRoot) override;
    void update(bool firstTime, double dt) override;

private:
    double _previousInput = 0.0;
    double _averageRate = 0.0;
    InputValueList _seconds;
    InputValueList _filterGain;
};

} // namespace AVXMLAutopilot
