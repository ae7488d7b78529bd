#pragma once
// Navigation and writing components: AVWaypoint (great-circle heading or distance between two
// positions given by properties), AVAngles (the difference of two angles wrapped to a half
// turn), AVDistributor (writes properties case by case, inclusive or exclusive) and
// AVLinearActuator (turns a wrapping input such as an angle into a continuous output).

#include "src/FDM/Tessim/fcs/fcs_component.hpp"
#include "src/FDM/Tessim/math/condition.hpp"

#include <memory>
#include <vector>

namespace Tessim {

class AVWaypoint : public AVFCSComponent
{
public:
    AVWaypoint(AVFCS* fcs, Element* el);
    bool Run() override;

private:
    enum Unit { eDeg = 1, eRad, eFeet, eMeters };
    KSPropertyNode_ptr target_latitude, target_longitude, source_latitude, source_longitude;
    double target_latitude_unit = 1, target_longitude_unit = 1, source_latitude_unit = 1, source_longitude_unit = 1;
    double radius = 0;
    Unit eUnit = eRad;
    int WaypointType = 0;
};

class AVAngles : public AVFCSComponent
{
public:
    AVAngles(AVFCS* fcs, Element* el);
    bool Run() override;

private:
    KSPropertyNode_ptr target_angle_pNode, source_angle_pNode;
    double target_angle_unit = 1, source_angle_unit = 1, output_unit = 1;
};

class AVDistributor : public AVFCSComponent
{
public:
    AVDistributor(AVFCS* fcs, Element* el);
    bool Run() override;

private:
    struct PropValPair {
        KSSharedPtr<AVPropertyValue> Prop;
        KSSharedPtr<AVParameterValue> Val;
    };
    struct Case {
        std::unique_ptr<AVCondition> Test;
        std::vector<PropValPair> PropValPairs;
    };
    bool Exclusive = false;
    std::vector<Case> Cases;
};

class AVLinearActuator : public AVFCSComponent
{
public:
    AVLinearActuator(AVFCS* fcs, Element* el);
    bool Run() override;

private:
    AVParameter_ptr ptrSet, ptrReset, ptrVersus, ptrBias;
    bool set = true, reset = false;
    int direction = 0, countSpin = 0, versus = 0;
    double bias = 0, input_offset = 0, input_mem = 0, module = 1, hysteresis = 0.1, rate = 0.3, gain = 1, lag = 0;
    double previousLagInput = 0, previousLagOutput = 0, ca = 0, cb = 0;
};

} // namespace Tessim
