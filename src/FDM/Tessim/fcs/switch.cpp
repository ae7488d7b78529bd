/*
 * Selects an output by conditions and moves an output between detents in limited time. The switch
 * keeps its default and tests in one list, which Run walks until a test holds. The kinematic
 * component starts each step from the published output property, so the property itself carries
 * its position from one step to the next.
 */
#include "src/FDM/Tessim/fcs/switch.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <cmath>
#include <iostream>

namespace Tessim {

AVSwitch::AVSwitch(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    BindProperties(el);
    auto valueOf = [this](Element* entry) -> AVParameter_ptr {
        const std::string text = entry->GetAttribute("value");
        // An entry without a value could never give one: the switch is refused.
        if (text.empty())
            throw entry->Error("No VALUE supplied for switch component: " + Name);
        return new AVParameterValue(text, PropertyManager);
    };
    // The default goes in first and has no condition, so code that walks the list must check
    // Default before using condition.
    if (Element* d = el->FindChild("default")) {
        Test t;
        t.Default = true;
        t.OutputValue = valueOf(d);
        const std::string text = d->GetAttribute("value");
        // Fills the delay line with a numeric default, so the first delayed outputs are that
        // value; a default given as a property is not filled in here.
        if (delay != 0 && IsNumber(text))
            std::fill(output_array.begin(), output_array.end(), ToNumber(text));
        tests.push_back(std::move(t));
    }
    for (Element* test = el->FindChild("test"); test; test = el->FindNextChild("test")) {
        Test t;
        t.condition = std::make_unique<AVCondition>(test, PropertyManager);
        t.OutputValue = valueOf(test);
        tests.push_back(std::move(t));
    }
    if (DebugLevel > 0 && (DebugLevel & 1)) {
        for (size_t i = 0; i < tests.size(); ++i) {
            if (tests[i].Default) {
                std::cout << "      Switch default value is: " << tests[i].OutputValue->GetName() << std::endl;
            } else {
                std::cout << "      Switch takes test " << i << " value (" << tests[i].OutputValue->GetName() << ")"
                          << std::endl;
                tests[i].condition->Print("      ");
                std::cout << std::endl;
            }
        }
        std::cout << OutputNames();
    }
}

bool AVSwitch::Run()
{
    try {
        // The first step reads every condition and value once, so a missing property is
        // reported at once whatever the conditions select later.
        if (!initialized) {
            // Set before the reads, so if one fails the sweep is not repeated at the next step.
            initialized = true;
            for (const Test& t : tests) {
                if (!t.Default)
                    t.condition->Evaluate();
                t.OutputValue->GetValue();
            }
        }
        // Zero is the result when there is no default and no test holds. The default only sets a
        // starting value and the loop goes on; the first true test ends it.
        Output = 0.0;
        for (const Test& t : tests) {
            if (t.Default) {
                Output = t.OutputValue->GetValue();
            } else if (t.condition->Evaluate()) {
                Output = t.OutputValue->GetValue();
                break;
            }
        }
    } catch (const AVEvaluationError& e) {
        std::cerr << "Switch component " << Name << ": " << e.getMessage() << std::endl;
    }
    if (delay != 0)
        ApplyDelay();
    ApplyClip();
    PublishOutput();
    return true;
}

// Detents and TransitionTimes run in parallel: the time at index i is for the travel from detent i
// - 1 to detent i. Run expects the positions in ascending order.
AVKinemat::AVKinemat(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    RequireInput(el);
    WarnUnusedDelay(el);
    DoScale = el->FindChild("noscale") == nullptr;
    if (Element* traverse = el->FindChild("traverse")) {
        for (Element* s = traverse->FindChild("setting"); s; s = traverse->FindNextChild("setting")) {
            Detents.push_back(s->FindElementNumber("position"));
            TransitionTimes.push_back(s->FindElementNumber("time"));
        }
    }
    if (Detents.size() <= 1)
        throw el->Error("Kinematic component " + Name + " must have more than 1 setting element");
    BindProperties(el);
    if (DebugLevel > 0 && (DebugLevel & 1)) {
        std::cout << "      INPUT: " << InputNodes[0]->GetName() << std::endl
                  << "      DETENTS: " << Detents.size() << std::endl;
        for (size_t i = 0; i < Detents.size(); ++i)
            std::cout << "        " << Detents[i] << " " << TransitionTimes[i] << std::endl;
        std::cout << OutputNames();
        if (!DoScale)
            std::cout << "      NOSCALE" << std::endl;
    }
}

double AVKinemat::GetTravelFraction() const
{
    // The first and last detents must differ; with detents 0 and 30, an output of 15 gives 0.5.
    return (Output - Detents.front()) / (Detents.back() - Detents.front());
}

// Spends the step's time segment by segment. With detents 0, 10, 30, times 0, 2, 10, output 9,
// input 20 and dt 0.5, reaching 10 at 5 per second takes 0.2; the remaining 0.3 at 2 per second
// brings it to 10.6.
bool AVKinemat::Run()
{
    double dt0 = dt;
    const size_t n = Detents.size();
    Input = InputValue(0);
    // A scaled input is a fraction of the last detent, so 0.5 with a last detent of 30 asks for
    // 15.
    if (DoScale)
        Input *= Detents[n - 1];
    // Reading the property back lets a value written there by others become the new starting
    // point.
    if (!OutputNodes.empty())
        Output = OutputNodes[0]->getDoubleValue();
    Input = Input < Detents[0] ? Detents[0] : std::min(Detents[n - 1], Input);
    if (fcs->GetExec()->GetTrimStatus()) {
        // During trim there is no travel time and the output follows at once.
        Output = Input;
    } else {
        while (dt0 > 0.0) {
            if (std::fabs(Input - Output) <= std::max(std::fabs(Output), std::fabs(Input)) * 4.440892098500626e-16)
                break;
            size_t i = 1;
            // On a detent the segment depends on the direction: at 10 in 0, 10, 30, going up picks
            // 10 to 30 and going down 0 to 10. Otherwise the target would equal the output, no
            // time would be used and the loop would not end.
            while (i < n - 1 && (Output > Input ? Output > Detents[i] : Output >= Detents[i]))
                ++i;
            // Handled before the division, so the rate is formed only from positive times.
            if (TransitionTimes[i] <= 0.0) {
                Output = Input;
                break;
            }
            const double rate = (Detents[i] - Detents[i - 1]) / TransitionTimes[i];
            // The target stays inside the segment, because the next one may have another rate.
            const double target = Input < Detents[i - 1] ? Detents[i - 1] : std::min(Detents[i], Input);
            double need = std::fabs((target - Output) / rate);
            if (need > dt0) {
                Output += (Input > Output ? 1.0 : -1.0) * rate * dt0;
                need = dt0;
            } else {
                Output = target;
            }
            dt0 -= need;
        }
    }
    ApplyClip();
    PublishOutput();
    return true;
}

} // namespace Tessim
