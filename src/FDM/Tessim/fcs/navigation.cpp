/*
 * Computes headings, distances and angle differences, writes properties case by case, and unwraps
 * a cyclic input into a running total. The constructors turn the XML element into property nodes,
 * unit factors and modes, so Run has only to read, compute and write. Angle inputs are brought to
 * radians by one factor per node, which stays 1 unless the unit is DEG. The distributor has no
 * Output of its own and writes straight to the properties of its cases. The linear actuator alone
 * keeps its own state from step to step, so its result depends on the sequence of inputs and not
 * just on the latest one.
 */
#include "src/FDM/Tessim/fcs/navigation.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/math/location.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <cmath>
#include <iostream>

namespace Tessim {

namespace {

// Degrees in, with the exact factor: 190 against 10 is then the half turn it is.
constexpr double kDegToRad = M_PI / 180.0;
constexpr double kRadToDeg = 57.29577951308232;

} // namespace

AVWaypoint::AVWaypoint(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    // Any Type other than WAYPOINT_HEADING is treated as a distance, and this choice decides below
    // which output units are accepted.
    WaypointType = Type == "WAYPOINT_HEADING" ? 1 : 2;
    struct Item {
        const char* element;
        const char* what;
        KSPropertyNode_ptr* node;
        double* unit;
    };
    const Item items[] = {
        {"target_latitude", "Target latitude", &target_latitude, &target_latitude_unit},
        {"target_longitude", "Target longitude", &target_longitude, &target_longitude_unit},
        {"source_latitude", "Source latitude", &source_latitude, &source_latitude_unit},
        {"source_longitude", "Source longitude", &source_longitude, &source_longitude_unit},
    };
    for (const Item& item : items) {
        Element* child = el->FindChild(item.element);
        if (!child)
            throw el->Error(std::string(item.what) + " is required for waypoint component: " + Name);
        *item.node = NodeOf(child, true);
        if (child->GetAttribute("unit") == "DEG")
            *item.unit = kDegToRad;
    }
    if (el->FindChild("radius")) {
        radius = el->FindElementValueInUnit("radius", "FT");
    } else {
        // Without a radius element the sea level radius is taken once, at the source position read
        // during construction. Run keeps using it, so a source that moves later does not change
        // the radius.
        const AVLocation source(source_longitude->getDoubleValue() * source_longitude_unit,
                                source_latitude->getDoubleValue() * source_latitude_unit, 1.0);
        radius = fcs->GetExec()->GetGroundCallback()->SeaLevelRadiusAt(source);
    }
    const std::string unit = el->GetAttribute("unit");
    // Heading accepts RAD or DEG and distance FT or M. An empty unit means RAD or FT, the units in
    // which Run receives the raw result, so no conversion follows.
    if (WaypointType == 1) {
        if (unit.empty() || unit == "RAD")
            eUnit = eRad;
        else if (unit == "DEG")
            eUnit = eDeg;
        else
            throw el->Error("Unknown unit " + unit + " in HEADING waypoint component, " + Name);
    } else {
        if (unit.empty() || unit == "FT")
            eUnit = eFeet;
        else if (unit == "M")
            eUnit = eMeters;
        else
            throw el->Error("Unknown unit " + unit + " in DISTANCE waypoint component, " + Name);
    }
    BindProperties(el);
}

bool AVWaypoint::Run()
{
    const double target_lon = target_longitude->getDoubleValue() * target_longitude_unit;
    const double target_lat = target_latitude->getDoubleValue() * target_latitude_unit;
    const double source_lon = source_longitude->getDoubleValue() * source_longitude_unit;
    const double source_lat = source_latitude->getDoubleValue() * source_latitude_unit;
    // Longitude comes before latitude in this constructor and in HeadingTo and DistanceTo, the
    // reverse of the order in the element table. The radius in feet makes the distance come out in
    // feet.
    const AVLocation source(source_lon, source_lat, radius);
    if (WaypointType == 1) {
        const double heading = source.HeadingTo(target_lon, target_lat);
        Output = eUnit == eDeg ? heading * kRadToDeg : heading;
    } else {
        const double distance = source.DistanceTo(target_lon, target_lat);
        Output = eUnit == eMeters ? distance * 0.3048 : distance;
    }
    ApplyClip();
    PublishOutput();
    return true;
}

// Both angle properties must already exist, since nothing would give a meaningful difference
// without them; a missing one is reported with its property name.
AVAngles::AVAngles(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    struct Item {
        const char* element;
        const char* what;
        KSPropertyNode_ptr* node;
        double* unit;
    };
    const Item items[] = {{"target_angle", "Target angle", &target_angle_pNode, &target_angle_unit},
                          {"source_angle", "Source angle", &source_angle_pNode, &source_angle_unit}};
    for (const Item& item : items) {
        Element* child = el->FindChild(item.element);
        if (!child)
            throw el->Error(std::string(item.what) + " is required for component: " + Name);
        *item.node = NodeOf(child, false);
        if (!*item.node)
            throw child->Error(std::string(item.what) + " property " + child->GetDataLine(0) +
                               " of component " + Name + " does not exist.");
        if (child->GetAttribute("unit") == "DEG")
            *item.unit = kDegToRad;
    }
    const std::string unit = el->GetAttribute("unit");
    if (unit == "DEG")
        output_unit = kRadToDeg;
    else if (!unit.empty() && unit != "RAD")
        throw el->Error("Unknown unit " + unit + " in angle component, " + Name);
    BindProperties(el);
}

// Gives the signed turn from source to target, at most half a turn either way. For source 350 and
// target 10 degrees, y is sin(20) = 0.342 and x is cos(20) = 0.940, so the output is +20 and not
// -340; with the two exchanged it is -20.
bool AVAngles::Run()
{
    const double source = source_angle_pNode->getDoubleValue() * source_angle_unit;
    const double target = target_angle_pNode->getDoubleValue() * target_angle_unit;
    // The difference from its sine and cosine: the arc cosine alone loses half the digits near
    // the half turn (190 against 10 would come out 179.9999991).
    const double y = std::sin(target) * std::cos(source) - std::cos(target) * std::sin(source);
    const double x = std::sin(target) * std::sin(source) + std::cos(target) * std::cos(source);
    // The absolute value of y keeps the angle between zero and a half turn; the sign is put back
    // below, where a y of exactly zero counts as positive.
    const double d = std::atan2(std::fabs(y), x) * output_unit;
    Output = y >= 0.0 ? d : -d;
    ApplyClip();
    PublishOutput();
    return true;
}

AVDistributor::AVDistributor(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    BindProperties(el);
    const std::string type = el->GetAttribute("type");
    if (type == "inclusive")
        Exclusive = false;
    else if (type == "exclusive")
        Exclusive = true;
    else
        throw el->Error("Not a known Distributor type, " + type);
    // Cases are stored in document order, which Run follows, so a later case that writes the same
    // property overrides an earlier one. A case without a test keeps a null Test.
    for (Element* c = el->FindChild("case"); c; c = el->FindNextChild("case")) {
        Case entry;
        if (Element* test = c->FindChild("test"))
            entry.Test = std::make_unique<AVCondition>(test, PropertyManager);
        for (Element* p = c->FindChild("property"); p; p = c->FindNextChild("property"))
            entry.PropValPairs.push_back({new AVPropertyValue(p->GetDataLine(0), PropertyManager),
                                          new AVParameterValue(p->GetAttribute("value"), PropertyManager)});
        Cases.push_back(std::move(entry));
    }
}

// Walks the cases and writes the settings of those that apply. In exclusive mode with two true
// tests followed by an untested case, the first and the third are written and the second is
// skipped.
bool AVDistributor::Run()
{
    bool chosen = false;
    for (const Case& c : Cases) {
        try {
            // An untested case applies in both modes and does not set chosen, so it never blocks a
            // tested case after it.
            bool apply = !c.Test;
            // Evaluate comes before the check of chosen, so the tests of later cases are still
            // evaluated after a match, and an error in one of them still ends the step.
            if (c.Test && c.Test->Evaluate() && (!Exclusive || !chosen)) {
                apply = true;
                chosen = true;
            }
            if (!apply)
                continue;
            for (const PropValPair& pv : c.PropValPairs) {
                try {
                    pv.Prop->SetValue(pv.Val->GetValue());
                } catch (const AVEvaluationError&) {
                    throw AVEvaluationError(pv.Prop->GetName() + " in distributor component is not known");
                }
            }
        } catch (const AVEvaluationError& e) {
            // Reported, and the step ends here: the settings before it stay written.
            std::cerr << "Distributor " << Name << ": " << e.getMessage() << std::endl;
            return true;
        }
    }
    return true;
}

// Out-of-range numbers are reported and replaced here instead of being refused, so the component
// still loads.
AVLinearActuator::AVLinearActuator(AVFCS* fcs, Element* el) : AVFCSComponent(fcs, el)
{
    RequireInput(el);
    WarnUnusedDelay(el);
    struct Item {
        const char* element;
        AVParameter_ptr* param;
    };
    for (const Item& item : {Item{"set", &ptrSet}, Item{"reset", &ptrReset}, Item{"versus", &ptrVersus},
                             Item{"bias", &ptrBias}}) {
        if (!el->FindChild(item.element))
            continue;
        *item.param = new AVParameterValue(el->FindElementText(item.element), PropertyManager);
        // Constant parameters are read once, here; Run reads the others again at each step and
        // skips these. For set and reset, 0.5 and above counts as true.
        if ((*item.param)->IsConstant()) {
            const double v = (*item.param)->GetValue();
            if (item.param == &ptrSet)
                set = v >= 0.5;
            else if (item.param == &ptrReset)
                reset = v >= 0.5;
            else if (item.param == &ptrVersus)
                versus = int(std::trunc(v));
            else
                bias = v;
        }
    }
    const std::string input = InputNodes[0]->GetSignedName();
    // Only prints the message; the caller must assign the replacement itself.
    auto corrected = [&](const char* what, double read, const char* replacement) {
        std::cout << "AVLinearActuator::Run " << input << " <" << what << "> parameter is forced from " << read
                  << " value to " << replacement << " value" << std::endl;
    };
    if (el->FindChild("module")) {
        module = el->FindElementNumber("module");
        if (module < 0.0) {
            corrected("module", module, "1.0");
            module = 1.0;
        }
    }
    if (el->FindChild("hysteresis")) {
        hysteresis = el->FindElementNumber("hysteresis");
        if (hysteresis < 0.0) {
            corrected("hysteresis", hysteresis, "0.0");
            hysteresis = 0.0;
        }
    }
    if (el->FindChild("lag")) {
        lag = el->FindElementNumber("lag");
        if (lag > 0.0) {
            // Coefficients of a first-order lag by the trapezoidal rule. With lag 10 and dt 0.01,
            // k is 0.1, ca 0.0476 and cb 0.9048; 2 * ca + cb is 1, so a steady input passes
            // unchanged.
            const double k = lag * dt;
            ca = k / (k + 2.0);
            cb = (2.0 - k) / (k + 2.0);
        } else if (lag < 0.0) {
            corrected("lag", lag, "0.0");
            lag = 0.0;
        }
    }
    if (el->FindChild("rate")) {
        rate = el->FindElementNumber("rate");
        if (rate <= 0.0 || rate > 1.0) {
            corrected("rate", rate, "0.5");
            rate = 0.5;
        }
    }
    if (el->FindChild("gain"))
        gain = el->FindElementNumber("gain");
    BindProperties(el);
}

// Follows the input through its wraps by counting full turns in countSpin. With module 360 and
// rate 0.3, a move from 340 to 350 sets direction to 1; the next from 350 to 5 is a jump of 345,
// above 108, so one turn is counted and the output is 360 + 5 = 365 at unit gain and no bias.
bool AVLinearActuator::Run()
{
    try {
        if (ptrSet && !ptrSet->IsConstant())
            set = ptrSet->GetValue() >= 0.5;
        if (ptrReset && !ptrReset->IsConstant())
            reset = ptrReset->GetValue() >= 0.5;
        // Reset takes precedence over set and clears the whole count. The lag below still runs, so
        // with a lag the published value decays to zero instead of dropping there.
        if (reset) {
            input_mem = 0.0;
            direction = countSpin = 0;
            Output = input_offset = 0.0;
        } else {
            // While set is false the memory holds, yet the output is still rebuilt, so a changing
            // bias keeps its effect.
            if (set) {
                Input = InputValue(0) - input_offset;
                const double e = Input - input_mem;
                const double f = std::fabs(e);
                // Changes smaller than the hysteresis leave input_mem alone, so slow movement adds
                // up until it passes the threshold.
                if (f >= hysteresis) {
                    if (ptrVersus && !ptrVersus->IsConstant()) {
                        const int v = int(std::trunc(ptrVersus->GetValue()));
                        versus = v >= 1 ? 1 : (v <= -1 ? -1 : 0);
                    }
                    const double g = rate * module;
                    // A move up to g is real motion and tells the direction; a larger one is taken
                    // as a wrap and leaves the direction from before it.
                    if (f <= g)
                        direction = e > 0.0 ? 1 : (e < 0.0 ? -1 : direction);
                    if (versus == 0 || versus == direction) {
                        input_mem = Input;
                        // The turn is counted in the direction held before the jump. Clearing
                        // direction then means that another jump is not counted until a small move
                        // has set it again.
                        if (direction != 0 && f >= g) {
                            countSpin += direction;
                            direction = 0;
                        }
                    } else if (direction != 0) {
                        // Motion against versus is absorbed in the offset. With versus 1 and
                        // input_mem 10, a drop to 7 makes the offset -3, so the next reading of 7
                        // becomes 10 again; a rise to 9 then gives 12.
                        input_offset += e;
                    }
                }
            }
            if (ptrBias && !ptrBias->IsConstant())
                bias = ptrBias->GetValue();
            Output = (countSpin * module + (input_mem + bias)) * gain;
        }
    } catch (const AVEvaluationError& e) {
        // On a failed evaluation Output keeps its last value, and the lag and publishing below
        // still run.
        std::cerr << "Linear actuator " << Name << ": " << e.getMessage() << std::endl;
    }
    if (lag > 0.0) {
        // The unfiltered value is saved because Output is overwritten and the next step needs
        // both.
        const double y = Output;
        Output = (y + previousLagInput) * ca + previousLagOutput * cb;
        previousLagInput = y;
        previousLagOutput = Output;
    }
    PublishOutput();
    return true;
}

} // namespace Tessim
