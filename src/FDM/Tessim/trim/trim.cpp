/*
 * Searches for equilibrium by moving one control at a time against one state, sweeping the list of
 * axes repeatedly because one control can disturb the states of the others. runTrim brackets a
 * zero with checkLimits or findInterval and hands the bracket to solve through the shared xlo,
 * xhi, alo, ahi and side. A bracket must be solved before another axis is searched, since the next
 * search overwrites it. The axes hold a pointer to ic, so the condition they change is the one
 * used here for body rates and ground seating.
 */
#include "src/FDM/Tessim/trim/trim.hpp"

#include "src/FDM/Tessim/math/quaternion.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>

namespace Tessim {

AVTrim::AVTrim(AVTrimPlant* plant, int mode) : plant(plant), ic(plant->GetInitialCondition())
{
    targetNlf = ic.targetNlf;
    selectMode(mode);
    if (DebugLevel & 2)
        std::cout << "Instantiated: AVTrim" << std::endl;
}

AVTrim::~AVTrim()
{
    if (DebugLevel & 2)
        std::cout << "Destroyed:    AVTrim" << std::endl;
}

void AVTrim::resizeStatistics()
{
    axisSubIterations.resize(axes.size(), 0.0);
    axisSuccesses.resize(axes.size(), 0.0);
    axisBracketed.resize(axes.size(), false);
}

void AVTrim::selectMode(int m)
{
    // clearAxes sets the mode to tCustom, so the requested mode has to be stored after it.
    clearAxes();
    mode = m;
    auto add = [&](int s, int c) { axes.emplace_back(plant, &ic, s, c); };
    const char* message = nullptr;
    switch (m) {
    case tLongitudinal:
        message = "  Longitudinal Trim";
        add(tWdot, tAlpha), add(tUdot, tThrottle), add(tQdot, tPitchTrim);
        break;
    case tFull:
        message = "  Full Trim";
        add(tWdot, tAlpha), add(tUdot, tThrottle), add(tQdot, tPitchTrim), add(tVdot, tPhi), add(tPdot, tAileron),
            add(tRdot, tRudder);
        break;
    case tGround:
        message = "  Ground Trim";
        // The order is relied on: runTrim sets the limits of axes 0, 1 and 2 as altitude, pitch
        // and roll.
        add(tWdot, tAltAGL), add(tQdot, tTheta), add(tPdot, tPhi);
        break;
    case tPullup:
        // The load factor axis must stay first, because runTrim gives its target to axes[0].
        add(tNlf, tAlpha), add(tUdot, tThrottle), add(tQdot, tPitchTrim), add(tHmgt, tBeta), add(tVdot, tPhi),
            add(tPdot, tAileron), add(tRdot, tRudder);
        break;
    case tTurn:
        add(tWdot, tAlpha), add(tUdot, tThrottle), add(tQdot, tPitchTrim), add(tVdot, tBeta), add(tPdot, tAileron),
            add(tRdot, tRudder);
        break;
    default:
        break;
    }
    if (message && DebugLevel > 0)
        std::cout << message << std::endl;
    resizeStatistics();
}

void AVTrim::clearAxes()
{
    mode = tCustom;
    axes.clear();
    axisSubIterations.clear();
    axisSuccesses.clear();
    axisBracketed.clear();
}

// Refuses a second axis for a state already listed. Even a refused call leaves the mode at
// tCustom, so runTrim skips the set-up that expects a fixed axis order.
bool AVTrim::addAxis(int state, int control)
{
    mode = tCustom;
    for (const AVTrimAxis& a : axes)
        if (a.getStateType() == state)
            return false;
    axes.emplace_back(plant, &ic, state, control);
    resizeStatistics();
    return true;
}

bool AVTrim::replaceAxis(int state, int control)
{
    mode = tCustom;
    for (AVTrimAxis& a : axes)
        if (a.getStateType() == state) {
            a = AVTrimAxis(plant, &ic, state, control);
            return true;
        }
    return false;
}

bool AVTrim::removeAxis(int state)
{
    mode = tCustom;
    bool removed = false;
    for (size_t i = 0; i < axes.size();)
        if (axes[i].getStateType() == state) {
            // Erasing moves the next axis into slot i, so i advances only when nothing was
            // removed. The statistics lose the same slot to stay aligned.
            axes.erase(axes.begin() + long(i));
            axisSubIterations.erase(axisSubIterations.begin() + long(i));
            axisSuccesses.erase(axisSuccesses.begin() + long(i));
            axisBracketed.erase(axisBracketed.begin() + long(i));
            removed = true;
        } else {
            ++i;
        }
    return removed;
}

double AVTrim::flightPathAngle() const
{
    return ic.trueAirspeed != 0.0 ? std::asin(std::clamp(ic.climbRate / ic.trueAirspeed, -1.0, 1.0)) : 0.0;
}

// Called before each axis is searched, because the rates that hold a turn or pull-up depend on
// attitude and speed, which the other axes may have just changed.
void AVTrim::updateBodyRates()
{
    const double g = plant->GetGravity();
    if (mode == tTurn || mode == tPullup)
        plant->Refresh(ic);  // the attitude and velocity as the last run left them
    if (mode == tTurn) {
        const double phi = ic.phi, theta = ic.theta;
        // Near zero bank there is no turn, and near 1.571 rad the tangent runs away, so both give
        // zero rates. At 0.5236 rad of bank, u 200 and g 32.174, the turn rate is 0.0929 rad/s;
        // with level pitch, q is 0.0464 and r 0.0804.
        if (std::abs(phi) > 0.001 && std::abs(phi) < 1.56 && ic.u != 0.0) {
            turnRate = std::tan(phi) * g / ic.u;
            ic.p = -std::sin(theta) * turnRate;
            ic.q = std::sin(phi) * std::cos(theta) * turnRate;
            ic.r = std::cos(phi) * std::cos(theta) * turnRate;
        } else {
            ic.p = ic.q = ic.r = 0.0;
        }
    } else if (mode == tPullup && std::abs(targetNlf - 1.0) > 0.01 && ic.trueAirspeed != 0.0) {
        // A load factor of 2 in level flight at 200 ft/s gives 1 * 32.174 / 200 = 0.161 rad/s.
        // Close to a load factor of 1 the rate is left as it was.
        ic.q = (targetNlf - std::cos(flightPathAngle())) * g / ic.trueAirspeed;
    }
}

void AVTrim::setPitchRateInPullup()
{
    const double g = plant->GetGravity();
    plant->Refresh(ic);
    const double cgamma = std::cos(flightPathAngle());
    const double q = ic.trueAirspeed != 0.0 ? (targetNlf - cgamma) * g / ic.trueAirspeed : 0.0;
    std::cout << "setPitchRateInPullup():  " << g << ", " << cgamma << ", " << ic.trueAirspeed << std::endl;
    std::cout << targetNlf << ", " << q << std::endl;
    ic.q = q;
    std::cout << "setPitchRateInPullup() complete" << std::endl;
}

void AVTrim::prepareTurn()
{
    plant->Refresh(ic);
    const double phi = ic.phi;
    if (std::abs(phi) > 0.001 && std::abs(phi) < 1.56 && ic.u != 0.0) {
        // A level turn needs lift of weight over the cosine of bank: 1.0472 rad gives a load
        // factor of 2.
        targetNlf = 1.0 / std::cos(phi);
        turnRate = std::tan(phi) * plant->GetGravity() / ic.u;
        std::cout << targetNlf << ", " << turnRate << std::endl;
    }
}

bool AVTrim::runTrim()
{
    // Everything the trim may move is kept so that a failure puts it back exactly.
    const int engines = plant->GetNumEngines();
    std::vector<double> throttles;
    for (int i = 0; i < engines; ++i)
        throttles.push_back(plant->GetThrottleCommand(i));
    const double elevator = plant->GetCommand(AVTrimPlant::cmdElevator);
    const double aileron = plant->GetCommand(AVTrimPlant::cmdAileron);
    const double rudder = plant->GetCommand(AVTrimPlant::cmdRudder);
    const double pitchTrim = plant->GetCommand(AVTrimPlant::cmdPitchTrim);
    plant->SetTrimStatus(true);
    ic.p = ic.q = ic.r = 0.0;
    if (mode == tGround) {
        plant->Run(ic);
        seatOnGround();
        // Seating has changed height and attitude, so the limits set when the axes were built give
        // way to a window around the seated values: down to zero height, 5 degrees of pitch and 30
        // of roll either way.
        axes[0].setControlLimits(0.0, ic.altitudeAGL);
        axes[1].setControlLimits(ic.theta - 0.08726646259971647, ic.theta + 0.08726646259971647);
        axes[2].setControlLimits(ic.phi - 0.5235987755982988, ic.phi + 0.5235987755982988);
    }
    for (size_t i = 0; i < axes.size(); ++i) {
        AVTrimAxis& a = axes[i];
        xlo = a.getControlMin();
        xhi = a.getControlMax();
        a.setControl((a.getControlMin() + a.getControlMax()) * 0.5);
        a.settle();
        axisSubIterations[i] = 0.0;
        axisSuccesses[i] = 0.0;
        axisBracketed[i] = false;
    }
    if (mode == tPullup && !axes.empty()) {
        std::cout << "Setting pitch rate and nlf... " << std::endl;
        setPitchRateInPullup();
        std::cout << "pitch rate done ... " << std::endl;
        axes[0].setStateTarget(targetNlf);
        std::cout << "nlf done" << std::endl;
    } else if (mode == tTurn) {
        prepareTurn();
    }
    unsigned n = 0;
    bool failed = false;
    bool success = false;
    for (;;) {
        for (size_t i = 0; i < axes.size(); ++i) {
            AVTrimAxis& a = axes[i];
            updateBodyRates();
            subIterations = 0;
            // Without a bracket the whole control range is tested. Once bracketed, later passes
            // look around the current value first; if that fails, the next pass returns to the
            // full range.
            if (!axisBracketed[i]) {
                if (checkLimits(a)) {
                    axisBracketed[i] = true;
                    solve(a);
                }
            } else if (findInterval(a)) {
                solve(a);
            } else {
                axisBracketed[i] = false;
            }
            axisSubIterations[i] += subIterations;
        }
        size_t within = 0;
        for (size_t j = 0; j < axes.size(); ++j) {
            // Solving later axes can disturb earlier ones, so all states are read again after the
            // pass and judged together.
            axes[j].readState();
            if (axes[j].withinTolerance()) {
                ++within;
                axisSuccesses[j] += 1.0;
            }
        }
        // When a single axis is left outside tolerance, its full range is tested; without a sign
        // change there the trim gives up early. A trim that has only one axis skips this test.
        if (axes.size() - within == 1 && axes.size() > 1) {
            for (AVTrimAxis& a : axes) {
                a.readState();
                if (!a.withinTolerance() && !checkLimits(a)) {
                    std::cout << "  Sorry, " << a.stateName() << " doesn't appear to be trimmable" << std::endl;
                    failed = true;
                }
            }
        }
        ++n;
        // An iteration that brings every axis into tolerance succeeds, also the last allowed.
        if (within == axes.size()) {
            success = !failed;
            break;
        }
        if (n > maxIterations)
            failed = true;
        if (failed)
            break;
    }
    totalIterations = n;
    if (success) {
        if (DebugLevel > 0)
            std::cout << "\n  Trim successful" << std::endl;
    } else {
        // ic is overwritten in place, so the axes' pointers to it stay valid. Commands and
        // throttles go back before the run, so that it computes the restored state.
        ic = plant->GetInitialCondition();
        plant->SetCommand(AVTrimPlant::cmdElevator, elevator);
        plant->SetCommand(AVTrimPlant::cmdAileron, aileron);
        plant->SetCommand(AVTrimPlant::cmdRudder, rudder);
        plant->SetCommand(AVTrimPlant::cmdPitchTrim, pitchTrim);
        for (int i = 0; i < engines; ++i)
            plant->SetThrottle(i, throttles[size_t(i)]);
        plant->Run(ic);
        if (plant->StructureContactOnGround())
            seatOnGround();
        if (DebugLevel > 0)
            std::cout << "\n  Trim failed" << std::endl;
    }
    plant->SetTrimStatus(false);
    return success;
}

double AVTrim::settleAt(AVTrimAxis& axis, double control)
{
    axis.setControl(control);
    axis.settle();
    axis.readState();
    return axis.getState();
}

// Looks for a sign change between the present state and the state at either limit, and keeps that
// half as the bracket; side is -1 for the lower half, 1 for the upper, 0 for none. With control
// 0.2 at state 0.5, and limits -1 and 1 reading -1 and 2, the bracket is -1 to 0.2.
bool AVTrim::checkLimits(AVTrimAxis& axis)
{
    const double c = axis.getControl();
    axis.readState();
    const double a = axis.getState();
    xlo = axis.getControlMin();
    xhi = axis.getControlMax();
    alo = settleAt(axis, xlo);
    ahi = settleAt(axis, xhi);
    side = 0;
    bool result = false;
    if (std::abs(ahi - alo) > axis.getTolerance()) {
        if (alo * a <= 0.0) {
            xhi = c;
            ahi = a;
            side = -1;
            result = true;
        } else if (ahi * a < 0.0) {
            xlo = c;
            alo = a;
            side = 1;
            result = true;
        }
    }
    // The probes moved the control to its limits; put it back and settle so the plant matches it
    // again.
    axis.setControl(c);
    axis.settle();
    return result;
}

// Widens an interval around the current control until its ends differ in sign, then keeps only the
// newly added strip that holds the change. A throttle at 0.5 with its zero at 0.4 tries 0.45 to
// 0.55, then 0.35 to 0.65, and returns 0.35 to 0.45.
bool AVTrim::findInterval(AVTrimAxis& axis)
{
    const double c = axis.getControl();
    axis.readState();
    const double a = axis.getState();
    xlo = xhi = c;
    alo = ahi = a;
    double pxlo = c, pxhi = c, palo = a, pahi = a;
    double step = std::abs(axis.getControlMax()) * 0.025;
    do {
        ++subIterations;
        step *= 2.0;
        xlo = std::max(xlo - step, axis.getControlMin());
        xhi = std::min(xhi + step, axis.getControlMax());
        alo = settleAt(axis, xlo);
        ahi = settleAt(axis, xhi);
        // Ends this close tell nothing: continue jumps to the loop test, so the previous ends stay
        // at the last useful pair.
        if (std::abs(ahi - alo) <= axis.getTolerance())
            continue;
        bool found = false;
        if (alo * ahi <= 0.0) {
            found = true;
            if (alo * a <= 0.0) {
                xhi = pxlo;
                ahi = palo;
                side = -1;
            } else {
                xlo = pxhi;
                alo = pahi;
                side = 1;
            }
        }
        pxlo = xlo, pxhi = xhi, palo = alo, pahi = ahi;
        if (found)
            return true;
    } while (subIterations <= maxSubIterations);
    return false;
}

// False position: the next guess is where the line between the bracket ends crosses zero. Ends 0
// and 1 with states -1 and 3 give 0.25. Sub-iterations spent in findInterval count against the
// same limit. The result tells only whether that limit was left unreached; runTrim judges by the
// tolerances.
bool AVTrim::solve(AVTrimAxis& axis)
{
    if (side == 0)
        return false;
    double x1 = xlo, x3 = xhi, f1 = alo, f3 = ahi;
    const double d0 = std::abs(x3 - x1);
    if (d0 == 0.0)
        return false;  // a bracket without width has nothing to search
    double d = 1.0;
    const double eps = axis.getSolverEps();
    axis.readState();
    while (!axis.withinTolerance() && std::abs(d) > eps && subIterations < maxSubIterations) {
        ++subIterations;
        d = (x3 - x1) / d0;
        const double x2 = f3 != f1 ? x1 - d * d0 * f1 / (f3 - f1) : 0.5 * (x1 + x3);
        const double f2 = settleAt(axis, x2);
        if (f1 * f2 <= 0.0) {
            x3 = x2;
            f3 = f2;
            // Shrinking the value at the end that stays pulls the next guess toward it; otherwise
            // one end could stay fixed and the bracket close slowly.
            f1 *= 0.9;
        } else if (f2 * f3 <= 0.0) {
            x1 = x2;
            f1 = f2;
            f3 *= 0.9;
        }
        axis.readState();
    }
    return subIterations < maxSubIterations;
}

// A contact circles the axis through the pivot, and the angle at which its circle meets the ground
// plane is compared with the best so far. For a level axis along y, a contact 1 ft behind and 1 ft
// above the pivot needs 45 degrees. The axis must have unit length, as the projections assume it.
double AVTrim::calcRotation(const AVColumnVector3& r, const AVColumnVector3& c0, const std::vector<Contact>& contacts,
                            int& which)
{
    double best = 3.0 * M_PI;
    which = -1;
    for (size_t i = 0; i < contacts.size(); ++i) {
        const AVColumnVector3& N = contacts[i].normal;
        const AVColumnVector3 rxN = r * N;
        const double rxNm = rxN.Magnitude();
        if (rxNm == 0.0)
            continue;  // a normal along the axis: turning about it brings nothing down
        const AVColumnVector3 n = rxN / rxNm;
        const AVColumnVector3 t = n * r;
        const AVColumnVector3 d = c0 - contacts[i].location;
        const double rd = DotProduct(r, d);
        const double rho2 = DotProduct(d, d) - rd * rd;
        if (!(rho2 > 0.0))
            continue;  // the contact lies on the axis
        const double m = DotProduct(r, N) * rd / rxNm;
        if (rho2 - m * m < 0.0)
            std::cout << "AVTrim::calcRotation DistPlane^2 larger than sqrRadius" << std::endl;
        // m is the offset of the ground plane from the circle's centre. If it exceeds the radius,
        // the clamp leaves the direction of nearest approach instead of a NaN root.
        const AVColumnVector3 p = m * t + std::sqrt(std::max(0.0, rho2 - m * m)) * n;
        double angle = std::atan2(DotProduct(p, d * r) / rho2, -DotProduct(p, d) / rho2);
        // Only forward turns count, so a small turn back becomes nearly a full turn.
        if (angle < 0.0)
            angle += 2.0 * M_PI;
        if (angle < best) {
            best = angle;
            which = int(i);
        }
    }
    return best;
}

// Lowers the aircraft onto its lowest contact, turns it about that point the way the unbalanced
// moment drives it until a second one touches, then about the line through both to reach a third.
// The plant must have run at ic. With fewer than three usable contacts ic is unchanged.
void AVTrim::seatOnGround()
{
    std::vector<Contact> contacts;
    double hmin = 1.0e10;
    int lowest = -1;
    for (int i = 0; i < plant->GetNumContacts(); ++i) {
        const AVTrimContact unit = plant->GetContact(i);
        if (unit.retractable && !(unit.extension > 0.99))
            continue;
        AVColumnVector3 normal;
        bool solid = false;
        const double h = plant->GroundBelow(unit.location, normal, solid);
        if (unit.structure || solid) {
            contacts.push_back({unit.location, normal});
            if (h < hmin) {
                hmin = h;
                lowest = int(contacts.size()) - 1;
            }
        }
    }
    if (contacts.size() < 3 || lowest < 0)
        return;
    const AVColumnVector3 c0 = contacts[size_t(lowest)].location;
    contacts.erase(contacts.begin() + lowest);
    // The toy aircraft, level at 10 ft with its mains at 4.5, has hmin 5.5 and ends at 4.5 ft.
    ic.altitudeAGL -= hmin;
    plant->Run(ic);
    const AVColumnVector3 moment =
        plant->GetInertiaMatrix() * plant->GetBodyAngularAccel() + (plant->GetMass() * plant->GetBodyAccel()) * c0;
    if (!(moment.Magnitude() > 0.0))
        return;  // nothing turns the aircraft
    const AVColumnVector3 r1 = moment / moment.Magnitude();
    int first = -1;
    const double theta1 = calcRotation(r1, c0, contacts, first);
    if (first < 0)
        return;
    const AVQuaternion q1(std::cos(theta1 / 2), r1(1) * std::sin(theta1 / 2), r1(2) * std::sin(theta1 / 2),
                          r1(3) * std::sin(theta1 / 2));
    const AVMatrix33& R1 = q1.GetInverseMatrix();
    // The contacts are turned within the body axes held before the turn, so the ground normals
    // need no change.
    for (Contact& c : contacts)
        c.location = c0 + R1 * (c.location - c0);
    const AVColumnVector3 c1 = contacts[size_t(first)].location;
    contacts.erase(contacts.begin() + first);
    AVColumnVector3 r2 = c1 - c0;
    // Of the two directions along the line, the one nearer the first axis is chosen, so the second
    // turn continues the first.
    if (DotProduct(r1, r2) < 0.0)
        r2 = c0 - c1;
    if (!(r2.Magnitude() > 0.0))
        return;
    r2 = r2 / r2.Magnitude();
    int second = -1;
    double theta2 = calcRotation(r2, c0, contacts, second);
    // Without a third contact calcRotation returns its starting 3 pi, which must not be applied.
    if (second < 0)
        theta2 = 0.0;
    const AVQuaternion q2(std::cos(theta2 / 2), r2(1) * std::sin(theta2 / 2), r2(2) * std::sin(theta2 / 2),
                          r2(3) * std::sin(theta2 / 2));
    const AVQuaternion attitude = AVQuaternion(ic.phi, ic.theta, ic.psi) * q1 * q2;
    ic.phi = attitude.GetEuler(1);
    ic.theta = attitude.GetEuler(2);
    ic.psi = attitude.GetEuler(3);
}

void AVTrim::printResults()
{
    std::cout << "  Trim Results: " << std::endl;
    for (AVTrimAxis& a : axes)
        a.printReport();
}

void AVTrim::printStatistics() const
{
    std::ostream& out = std::cout;
    out << "\n  Trim Statistics: \n    Total Iterations: " << totalIterations << "\n";
    // The averages below divide by this count.
    if (totalIterations == 0) {
        out << std::flush;
        return;
    }
    out << "    Sub-iterations:\n";
    int runs = 0;
    for (size_t i = 0; i < axes.size(); ++i) {
        out << "   " << std::setw(5) << axes[i].stateName() << ": " << std::setprecision(3) << axisSubIterations[i]
            << " average: " << std::setprecision(5) << axisSubIterations[i] / totalIterations
            << "  successful:  " << std::setprecision(3) << axisSuccesses[i] << "  stability: "
            << std::setprecision(5) << axes[i].meanSettleRuns() << "\n";
        // Sums settling passes, which an axis keeps adding up over repeated trims.
        runs += axes[i].getTotalSettlePasses();
    }
    out << "    Run Count: " << runs << std::endl;
}

} // namespace Tessim
