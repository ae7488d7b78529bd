#pragma once
// AVSwitch: the value of the first test whose condition holds, else the default, else 0;
// the one basic component that applies the delay ring.
// AVKinemat: moves its output toward the command through settings (detents), each with its
// own travel time, as flaps or gear move.

#include "src/FDM/Tessim/fcs/fcs_component.hpp"
#include "src/FDM/Tessim/math/condition.hpp"

#include <memory>
#include <vector>

namespace Tessim {

class AVSwitch : public AVFCSComponent
{
public:
    AVSwitch(AVFCS* fcs, Element* el);
    bool Run() override;

private:
    struct Test {
        std::unique_ptr<AVCondition> condition;
        bool Default = false;
        AVParameter_ptr OutputValue;
    };
    std::vector<Test> tests;
    bool initialized = false;
};

class AVKinemat : public AVFCSComponent
{
public:
    AVKinemat(AVFCS* fcs, Element* el);
    bool Run() override;
    double GetTravelFraction() const override;

private:
    std::vector<double> Detents;
    std::vector<double> TransitionTimes;
    bool DoScale = true;
};

} // namespace Tessim
