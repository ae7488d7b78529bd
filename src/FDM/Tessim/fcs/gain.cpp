/*
 * Computes outputs that depend only on the current inputs and parameters, with no memory of
 * earlier steps. The constructors settle the defaults and refuse missing elements, so that each
 * Run can go straight from reading its operands to the arithmetic, then clip and publish. AVGain
 * serves three component types and picks its formula by the kind found at load.
 */
#include "src/FDM/Tessim/fcs/gain.hpp"

#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <iostream>

namespace Tessim {

AVGain::AVGain(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    RequireInput(el);
    WarnUnusedDelay(el);
    if (Type == "PURE_GAIN")
        kind = ePure;
    else if (Type == "SCHEDULED_GAIN")
        kind = eScheduled;
    else
        kind = eAerosurface;
    if (kind == ePure && !el->FindChild("gain"))
        std::cerr << el->SourceLocation() << "      No GAIN specified (default: 1.0)" << std::endl;
    // A missing gain means 1 for all three kinds, though only a pure gain warns about it.
    if (Element* g = el->FindChild("gain"))
        Gain = new AVParameterValue(g, PropertyManager);
    else
        Gain = new AVRealValue(1.0);
    gain = AVOperand::Of(Gain.get());

    if (kind == eAerosurface) {
        if (Element* domain = el->FindChild("domain")) {
            // The domain counts only with both ends; otherwise -1 to 1 stays in force without a
            // message.
            if (domain->FindChild("max") && domain->FindChild("min")) {
                InMax = domain->FindElementNumber("max");
                InMin = domain->FindElementNumber("min");
            }
        }
        Element* range = el->FindChild("range");
        if (!range)
            throw el->Error("No range supplied for aerosurface scale component");
        if (!range->FindChild("max") || !range->FindChild("min"))
            throw range->Error("Maximum and minimum output values must be supplied for the aerosurface scale component");
        OutMax = range->FindElementNumber("max");
        OutMin = range->FindElementNumber("min");
        if (Element* zc = el->FindChild("zero_centered")) {
            const std::string text = zc->GetDataLine(0);
            // Only these two exact texts turn centring off; any other leaves it on.
            if (text == "0" || text == "false")
                ZeroCentered = false;
        }
    }
    if (kind == eScheduled) {
        Element* table = el->FindChild("table");
        if (!table)
            throw el->Error("A table must be provided for the scheduled gain component");
        // Built before BindProperties, so a scheduled gain without a table is refused before its
        // default property exists.
        Table = std::make_unique<AVTable>(PropertyManager, table);
    }
    BindProperties(el);
    if (DebugLevel > 0 && (DebugLevel & 1)) {
        std::cout << "      INPUT: " << InputNodes[0]->GetSignedName() << std::endl
                  << "      GAIN: " << Gain->GetName() << std::endl
                  << OutputNames();
        if (kind == eAerosurface)
            std::cout << "      In/Out Mapping:" << std::endl
                      << "        Input MIN: " << InMin << std::endl
                      << "        Input MAX: " << InMax << std::endl
                      << "        Output MIN: " << OutMin << std::endl
                      << "        Output MAX: " << OutMax << std::endl;
        if (Table) {
            std::cout << "      Scheduled by table: " << std::endl;
            Table->Print();
        }
    }
}

// Defined here because destroying the unique_ptr needs the complete AVTable, which the header only
// declares.
AVGain::~AVGain() = default;

bool AVGain::Run()
{
    Input = InputValue(0);
    const double g = gain.Value();
    switch (kind) {
    case ePure:
        Output = g * Input;
        break;
    case eScheduled:
        // The table looks up its own arguments; Input does not select the entry, it only
        // multiplies the result.
        Output = g * Table->GetValue() * Input;
        break;
    case eAerosurface: {
        double m;
        // Each side of zero has its own slope, so 0 stays 0 even when the range is uneven. With a
        // domain of -1 to 1 and a range of -20 to 30, 0.5 gives 15 and -0.5 gives -10.
        if (ZeroCentered) {
            // Kept apart so that a domain starting or ending at 0 does not lead to 0 / 0.
            if (Input == 0.0)
                m = 0.0;
            else if (Input > 0.0)
                m = Input / InMax * OutMax;
            else
                m = Input / InMin * OutMin;
        } else {
            // One straight line between the ends: with the same numbers, 0 gives 1 / 2 * 50 - 20 =
            // 5. Neither mapping stops at the ends of the domain, so an input of 2 gives 55 here;
            // only <clipto> limits it.
            m = (Input - InMin) / (InMax - InMin) * (OutMax - OutMin) + OutMin;
        }
        Output = g * m;
        break;
    }
    }
    ApplyClip();
    PublishOutput();
    return true;
}

AVDeadBand::AVDeadBand(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    RequireInput(el);
    WarnUnusedDelay(el);
    // Without a width the band is empty and the component acts as a plain gain.
    if (Element* w = el->FindChild("width"))
        Width = new AVParameterValue(w, PropertyManager);
    else
        Width = new AVRealValue(0.0);
    width = AVOperand::Of(Width.get());
    // Read once as a number, unlike the width, which is read through its operand on each step.
    if (el->FindChild("gain"))
        gain = el->FindElementNumber("gain");
    BindProperties(el);
    if (DebugLevel > 0 && (DebugLevel & 1))
        std::cout << "      INPUT: " << InputNodes[0]->GetName() << std::endl
                  << "      DEADBAND WIDTH: " << Width->GetName() << std::endl
                  << "      GAIN: " << gain << std::endl
                  << OutputNames();
}

bool AVDeadBand::Run()
{
    Input = InputValue(0);
    // The width spans the whole band, half on each side of zero. Subtracting h outside keeps the
    // output free of a jump at the edge: with width 0.2 and gain 2, an input of 0.1 gives 0 and
    // 0.15 gives 0.1.
    const double h = width.Value() * 0.5;
    if (Input < -h)
        Output = (Input + h) * gain;
    else if (Input > h)
        Output = (Input - h) * gain;
    else
        Output = 0.0;
    ApplyClip();
    PublishOutput();
    return true;
}

// Does not call RequireInput: a summer without inputs is accepted and puts out its bias.
AVSummer::AVSummer(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    WarnUnusedDelay(el);
    if (el->FindChild("bias"))
        Bias = el->FindElementNumber("bias");
    BindProperties(el);
    if (DebugLevel > 0 && (DebugLevel & 1)) {
        std::cout << "      INPUTS: " << std::endl;
        for (const auto& in : InputNodes)
            std::cout << "       " << in->GetSignedName() << std::endl;
        if (Bias != 0.0)
            std::cout << "       Bias: " << Bias << std::endl;
        std::cout << OutputNames();
    }
}

bool AVSummer::Run()
{
    // Output still holds the last step's clipped sum, so it must be cleared before adding.
    Output = 0.0;
    for (size_t i = 0; i < inputs.size(); ++i)
        Output += InputValue(i);
    // Added before the clip, so the limits apply to the sum with its bias.
    Output += Bias;
    ApplyClip();
    PublishOutput();
    return true;
}

} // namespace Tessim
