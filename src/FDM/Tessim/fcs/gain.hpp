#pragma once
// The stateless components: AVGain (pure gain, scheduled gain, aerosurface scale, the usual
// way of turning a normalised command into a surface deflection), AVDeadBand (zero inside a
// band, a gained offset outside) and AVSummer (the sum of the inputs plus a bias).

#include "src/FDM/Tessim/fcs/fcs_component.hpp"

#include <memory>

namespace Tessim {

class AVTable;

class AVGain : public AVFCSComponent
{
public:
    AVGain(AVFCS* fcs, Element* el);
    ~AVGain() override;
    bool Run() override;

private:
    enum Kind { ePure, eScheduled, eAerosurface };
    Kind kind = ePure;
    bool ZeroCentered = true;
    AVOperand gain;
    double InMin = -1.0, InMax = 1.0, OutMin = 0.0, OutMax = 0.0;
    std::unique_ptr<AVTable> Table;
    AVParameter_ptr Gain;
};

class AVDeadBand : public AVFCSComponent
{
public:
    AVDeadBand(AVFCS* fcs, Element* el);
    bool Run() override;

private:
    double gain = 1.0;
    AVParameter_ptr Width;
    AVOperand width;
};

class AVSummer : public AVFCSComponent
{
public:
    AVSummer(AVFCS* fcs, Element* el);
    bool Run() override;

private:
    double Bias = 0.0;
};

} // namespace Tessim
