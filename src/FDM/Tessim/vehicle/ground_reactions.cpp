/*
 * Runs the contact units once a frame and gathers what they produce. Each unit returns its strut
 * force, then its moment, and while computing may add friction constraints to the shared list,
 * whose values are solved later by the accelerations. Strut totals and friction therefore stay
 * apart until the output columns add them up. The units keep pointers to this object and its
 * inputs, so the inputs must be filled before Run and the object must stay at its address.
 */
#include "src/FDM/Tessim/vehicle/ground_reactions.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <cmath>
#include <iostream>
#include <sstream>

namespace Tessim {

AVGroundReactions::AVGroundReactions(AVFDMExec* exec) : AVModel(exec), AVSurface(exec, -1)
{
    Name = "AVGroundReactions";
    surfaceKind = Ground;
    BindProperties();
    PrintDebug(0);
}

AVGroundReactions::~AVGroundReactions()
{
    // The units go first, while the inputs and the model they point to still exist.
    units.clear();
    PropertyManager->UntieOwner(this);
    // The surface part lies at a different address from the whole object, so properties owned
    // through that pointer need an untie of their own.
    PropertyManager->UntieOwner(static_cast<AVSurface*>(this));
    PrintDebug(1);
}

void AVGroundReactions::BindProperties()
{
    AVSurface::BindProperties();
    PropertyManager->Tie("gear/num-units", this, &AVGroundReactions::GetNumUnits);
    PropertyManager->TieAccessor("gear/wow", KSRawValueMethods<AVGroundReactions, bool>(*this, &AVGroundReactions::HasWeightOnWheels),
                                 true, false, this);
    PropertyManager->Tie("fcs/steer-cmd-norm", this, &AVGroundReactions::GetSteerCommand,
                         &AVGroundReactions::SetSteerCommand);
}

// Replaces all units, numbering them from 0 in the order of their elements. Returns false if the
// element cannot be merged, in which case the units already present are kept.
bool AVGroundReactions::Load(Element* el)
{
    Name = "Ground Reactions Model: " + el->GetAttribute("name");
    PrintDebug(2);
    if (!MergeModelElement(el))
        return false;
    const unsigned count = el->CountChildren("contact");
    units.clear();
    units.reserve(count);
    int number = 0;
    for (Element* c = el->FindChild("contact"); c; c = el->FindNextChild("contact"))
        units.push_back(std::make_unique<AVLGear>(c, FDMExec, number++, &in, this));
    // Every unit hands over at most two constraints a frame: the list never grows in flight.
    constraints.reserve(2 * units.size());
    // Binding waits until every contact has been built, so one that throws leaves none of the new
    // units bound by this loop.
    for (const auto& unit : units)
        unit->BindProperties();
    LoadPostFunctions(el, FDMExec, "");
    return true;
}

bool AVGroundReactions::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    totalForce = totalMoment = AVColumnVector3();
    steerCommand = 0.0;
    constraints.clear();
    for (const auto& unit : units)
        unit->ResetState();
    return true;
}

// When the base Run returns true, or on hold, the totals and the constraint list keep the contents
// of the last full run.
[[gnu::hot]] bool AVGroundReactions::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    if (holding)
        return false;
    EvaluatePreFunctions();
    totalForce = totalMoment = AVColumnVector3();
    // Must be emptied before the units run, because they append to it from ComputeForces;
    // otherwise old constraints would be solved again.
    constraints.clear();
    for (const auto& unit : units) {
        totalForce += unit->ComputeForces(*this);
        // Read only after ComputeForces, so that the moment belongs to the force just added.
        totalMoment += unit->GetMoments();
    }
    EvaluatePostFunctions();
    return false;
}

bool AVGroundReactions::HasWeightOnWheels() const
{
    for (const auto& unit : units)
        if (unit->GetContactKind() == AVLGear::Bogey && unit->GetWOW())
            return true;
    return false;
}

// Keeps the command and passes it to every unit at once, whatever its contact kind.
void AVGroundReactions::SetSteerCommand(double command)
{
    steerCommand = command;
    for (const auto& unit : units)
        unit->Steer(command);
}

AVColumnVector3 AVGroundReactions::FrictionForce() const
{
    AVColumnVector3 f;
    for (const AVFrictionConstraint* c : constraints)
        f += c->direction * c->value;
    return f;
}

// Crosses each contact point with its friction force. A point 5 ft below the centre of gravity
// with -100 lbs along x gives (0, 0, 5) x (-100, 0, 0) = (0, -500, 0) lbs ft, a nose-down moment.
AVColumnVector3 AVGroundReactions::FrictionMoment() const
{
    AVColumnVector3 m;
    for (const AVFrictionConstraint* c : constraints)
        m += c->contactPoint * (c->direction * c->value);
    return m;
}

// Four labels for every unit, nine more for a wheel, then six totals without a trailing delimiter.
// One wheel and one structure point give 13 + 4 + 6 = 23 columns. ColumnValues has to write the
// same number in the same order, or the values shift under the wrong labels.
std::string AVGroundReactions::ColumnNames(const std::string& delimiter) const
{
    std::ostringstream os;
    for (const auto& unit : units) {
        const std::string& n = unit->GetName();
        os << n << " WOW" << delimiter << n << " stroke (ft)" << delimiter << n << " stroke velocity (ft/sec)"
           << delimiter << n << " compress force (lbs)" << delimiter;
        if (unit->GetContactKind() == AVLGear::Bogey)
            for (const char* label : {" wheel side force (lbs)", " wheel roll force (lbs)", " body X force (lbs)",
                                      " body Y force (lbs)", " wheel velocity vec X (ft/sec)",
                                      " wheel velocity vec Y (ft/sec)", " wheel rolling velocity (ft/sec)",
                                      " wheel side velocity (ft/sec)", " wheel slip (deg)"})
                os << n << label << delimiter;
    }
    os << " Total Gear Force_X (lbs)" << delimiter << " Total Gear Force_Y (lbs)" << delimiter
       << " Total Gear Force_Z (lbs)" << delimiter << " Total Gear Moment_L (ft-lbs)" << delimiter
       << " Total Gear Moment_M (ft-lbs)" << delimiter << " Total Gear Moment_N (ft-lbs)";
    return os.str();
}

std::string AVGroundReactions::ColumnValues(const std::string& delimiter)
{
    std::ostringstream os;
    os.precision(6);
    for (const auto& unit : units) {
        os << (unit->GetWOW() ? "1" : "0") << delimiter;
        os.precision(5);
        os << unit->GetCompression() << delimiter;
        os.precision(6);
        os << unit->GetCompressionRate() << delimiter;
        // A precision holds until the next change, so ten digits also cover a wheel's side, roll
        // and body forces.
        os.precision(10);
        os << unit->GetStrutForce() << delimiter;
        if (unit->GetContactKind() != AVLGear::Bogey)
            continue;
        os << unit->GetWheelSideForce() << delimiter << unit->GetWheelRollForce() << delimiter;
        const AVColumnVector3& body = unit->GetBodyForce();
        os << body(1) << delimiter << body(2) << delimiter;
        os.precision(6);
        const AVColumnVector3& v = unit->GetStrutVelocity();
        const double a = unit->GetSteeringAngle();
        // Turns the strut velocity by the steering angle into rolling and side speed. With 10 ft/s
        // straight ahead and 0.1 rad of steering, the wheel rolls at 9.95 and slides at -1.00
        // ft/s.
        os << v(1) << delimiter << v(2) << delimiter << v(1) * std::cos(a) + v(2) * std::sin(a) << delimiter
           << v(2) * std::cos(a) - v(1) * std::sin(a) << delimiter << unit->GetSlipAngleDeg() << delimiter;
    }
    // The friction values are meaningful here only once the accelerations have solved this frame's
    // constraints.
    const AVColumnVector3 force = totalForce + FrictionForce();
    const AVColumnVector3 moment = totalMoment + FrictionMoment();
    os << force(1) << delimiter << force(2) << delimiter << force(3) << delimiter << moment(1) << delimiter
       << moment(2) << delimiter << moment(3);
    return os.str();
}

void AVGroundReactions::PrintDebug(int from)
{
    // Negative levels must leave here, since their bit pattern would pass the tests below: -1 has
    // every bit set.
    if (DebugLevel <= 0)
        return;
    if ((DebugLevel & 1) && from == 2)
        std::cout << std::endl << "  Ground Reactions: " << std::endl;
    if (DebugLevel & 2) {
        if (from == 0)
            std::cout << "Instantiated: AVGroundReactions" << std::endl;
        if (from == 1)
            std::cout << "Destroyed:    AVGroundReactions" << std::endl;
    }
}

} // namespace Tessim
