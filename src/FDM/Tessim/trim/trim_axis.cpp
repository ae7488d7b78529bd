/*
 * Ties one control to one state of the plant and measures how far that state is from its target.
 * After a caller sets a control value, settle writes it to the plant's commands or into the shared
 * condition, runs the plant until the state stops moving and reads it back. The constructor picks
 * limits and tolerances from the two kinds, and the name functions translate between kinds and
 * text.
 */
#include "src/FDM/Tessim/trim/trim_axis.hpp"

#include <cctype>
#include <cmath>
#include <iomanip>
#include <iostream>

namespace Tessim {

namespace {

constexpr double kDeg5 = 0.08726646259971647;
constexpr double kDeg20 = 0.3490658503988659;
constexpr double kDeg30 = 0.5235987755982988;
constexpr double kDeg80 = 1.3962634015954636;
constexpr double kRadToDeg = 57.29577951308232;

// Lower case without spaces, hyphens and underscores.
std::string squeezed(const std::string& name)
{
    std::string out;
    // The cast matters because tolower is undefined for negative char values. "Pitch-Trim" and
    // "pitch trim" both become "pitchtrim".
    for (char c : name)
        if (c != ' ' && c != '-' && c != '_')
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Both tables are indexed directly by the kind, so their entries must follow the enum order.
const char* const kStateNames[] = {"all", "udot", "vdot", "wdot", "qdot", "pdot", "rdot", "hmgt", "nlf"};
const char* const kControlNames[] = {"Throttle",   "Sideslip",    "Angle of Attack", "Elevator",   "Ailerons",
                                     "Rudder",     "Altitude AGL", "Pitch Angle",     "Roll Angle", "Flight Path Angle",
                                     "Pitch Trim", "Roll Trim",   "Yaw Trim",        "Heading"};

} // namespace

AVTrimAxis::AVTrimAxis(AVTrimPlant* plant, AVTrimCondition* ic, int state, int control)
    : plant(plant), ic(ic), state(state), control(control)
{
    static const double tolerances[] = {0.0, 0.001, 0.001, 0.001, 0.0001, 0.0001, 0.0001, 0.01, 0.00001};
    if (state >= tUdot && state <= tNlf)
        stateTolerance = tolerances[state];
    // Steady level flight carries a load factor of 1, so the deviation is zero there until another
    // target is set.
    if (state == tNlf)
        stateTarget = 1.0;
    controlTolerance = stateTolerance;
    switch (control) {
    case tThrottle:
        controlMin = 0.0;
        controlMax = 1.0;
        controlValue = 0.5;
        break;
    case tBeta:
        controlMin = -kDeg30;
        controlMax = kDeg30;
        displayFactor = kRadToDeg;
        break;
    case tAlpha:
        controlMin = plant->GetAlphaLowerLimit();
        controlMax = plant->GetAlphaUpperLimit();
        // An empty or reversed range from the plant is replaced by -5 to 20 degrees, whose middle,
        // 7.5 degrees, is the start value.
        if (controlMin >= controlMax) {
            controlMin = -kDeg5;
            controlMax = kDeg20;
        }
        controlValue = (controlMin + controlMax) * 0.5;
        displayFactor = kRadToDeg;
        break;
    case tAltAGL:
        controlMin = 0.0;
        controlMax = 30.0;
        controlValue = ic->altitudeAGL;
        break;
    case tTheta:
        controlMin = ic->theta - kDeg5;
        controlMax = ic->theta + kDeg5;
        break;
    case tPhi:
        controlMin = ic->phi - kDeg30;
        controlMax = ic->phi + kDeg30;
        displayFactor = kRadToDeg;
        break;
    case tGamma:
        controlMin = -kDeg80;
        controlMax = kDeg80;
        displayFactor = kRadToDeg;
        break;
    case tHeading:
        controlMin = ic->psi - kDeg30;
        controlMax = ic->psi + kDeg30;
        break;
    default:  // the commands
        controlMin = -1.0;
        controlMax = 1.0;
        break;
    }
    switch (control) {
    case tAlpha: case tAltAGL: case tGamma: case tElevator: case tAileron: case tRudder: case tPitchTrim:
    case tRollTrim: case tYawTrim:
        // These controls get a tolerance a hundred times finer than the state's: tWdot with tAlpha
        // gives 0.001 / 100 = 0.00001.
        controlTolerance = stateTolerance / 100.0;
        break;
    default:
        break;
    }
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVTrimAxis" << std::endl;
}

double AVTrimAxis::headingMinusTrack() const
{
    const double d = plant->Read(AVTrimPlant::rdPsi) - plant->Read(AVTrimPlant::rdGroundTrack);
    if (d < -M_PI)
        return d + 2.0 * M_PI;
    if (d > M_PI)
        return d - 2.0 * M_PI;
    return d;
}

// Reads what the last run left, without running the plant. stateValue is the deviation from the
// target, so the search always aims at zero; an unlisted kind keeps the old value.
void AVTrimAxis::readState()
{
    double reading = 0.0;
    switch (state) {
    case tUdot: reading = plant->Read(AVTrimPlant::rdUdot); break;
    case tVdot: reading = plant->Read(AVTrimPlant::rdVdot); break;
    case tWdot: reading = plant->Read(AVTrimPlant::rdWdot); break;
    case tQdot: reading = plant->Read(AVTrimPlant::rdQdot); break;
    case tPdot: reading = plant->Read(AVTrimPlant::rdPdot); break;
    case tRdot: reading = plant->Read(AVTrimPlant::rdRdot); break;
    case tHmgt: reading = headingMinusTrack(); break;
    case tNlf: reading = plant->Read(AVTrimPlant::rdLoadFactor); break;
    default: return;
    }
    stateValue = reading - stateTarget;
}

void AVTrimAxis::applyThrottleFraction()
{
    const int engines = plant->GetNumEngines();
    for (int i = 0; i < engines; ++i) {
        const double lo = plant->GetThrottleMin(i), hi = plant->GetThrottleMax(i);
        // The control is a fraction of the engine's own range: 0.5 between 0 and 2 commands 1. One
        // engine is run and settled before the next is set.
        plant->SetThrottle(i, lo + controlValue * (hi - lo));
        plant->Run(*ic);
        plant->SettleEngines();
    }
}

// Values written to ic reach the plant at the next run, which settle makes. Roll trim shares the
// aileron command and yaw trim the rudder command, so the two kinds of such a pair overwrite each
// other.
void AVTrimAxis::applyControl()
{
    switch (control) {
    case tThrottle: applyThrottleFraction(); break;
    case tBeta: ic->beta = controlValue; break;
    case tAlpha: ic->alpha = controlValue; break;
    case tElevator: plant->SetCommand(AVTrimPlant::cmdElevator, controlValue); break;
    case tAileron: case tRollTrim: plant->SetCommand(AVTrimPlant::cmdAileron, controlValue); break;
    case tRudder: case tYawTrim: plant->SetCommand(AVTrimPlant::cmdRudder, controlValue); break;
    case tPitchTrim: plant->SetCommand(AVTrimPlant::cmdPitchTrim, controlValue); break;
    case tAltAGL: ic->altitudeAGL = controlValue; break;
    case tTheta: ic->theta = controlValue; break;
    case tPhi: ic->phi = controlValue; break;
    // A path angle of 0.1 rad at 200 ft/s is stored as a climb rate of 19.97 ft/s.
    case tGamma: ic->climbRate = std::sin(controlValue) * ic->trueAirspeed; break;
    case tHeading: ic->psi = controlValue; break;
    default: break;
    }
}

// The reverse of applyControl, but angles and height come from the plant's readings rather than
// ic, so they show the last run. Throttle is taken from engine 0.
void AVTrimAxis::readControl()
{
    switch (control) {
    case tThrottle: controlValue = plant->GetThrottleCommand(0); break;
    case tBeta: controlValue = plant->Read(AVTrimPlant::rdBeta); break;
    case tAlpha: controlValue = plant->Read(AVTrimPlant::rdAlpha); break;
    case tElevator: controlValue = plant->GetCommand(AVTrimPlant::cmdElevator); break;
    case tAileron: case tRollTrim: controlValue = plant->GetCommand(AVTrimPlant::cmdAileron); break;
    case tRudder: case tYawTrim: controlValue = plant->GetCommand(AVTrimPlant::cmdRudder); break;
    case tPitchTrim: controlValue = plant->GetCommand(AVTrimPlant::cmdPitchTrim); break;
    case tAltAGL: controlValue = plant->Read(AVTrimPlant::rdAltitudeAGL); break;
    case tTheta: controlValue = plant->Read(AVTrimPlant::rdTheta); break;
    case tPhi: controlValue = plant->Read(AVTrimPlant::rdPhi); break;
    case tGamma: controlValue = plant->Read(AVTrimPlant::rdGamma); break;
    case tHeading: controlValue = plant->Read(AVTrimPlant::rdPsi); break;
    default: break;
    }
}

// Repeats the run until two passes in a row differ by less than the state tolerance, at most 100
// times. Two passes are the minimum because the first compares with a state read before this
// control value was applied. The toy aircraft, whose Run has no memory, stops after two.
void AVTrimAxis::settle()
{
    applyControl();
    int n = 0;
    double previous = 0.0;
    do {
        ++n;
        previous = stateValue;
        plant->Run(*ic);
        readState();
    } while (n < 2 || (std::abs(previous - stateValue) >= stateTolerance && n < 100));
    lastSettlePasses = n;
    totalSettlePasses += n;
    ++settleCount;
}

void AVTrimAxis::printReport()
{
    std::ostream& out = std::cout;
    // std::cout is shared, so its format is saved here and restored at the end.
    const std::ios_base::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    const std::streamsize width = out.width();
    out << "  " << std::setw(20) << std::right << controlName() << ": ";
    out << std::setw(6) << std::setprecision(2) << controlValue * displayFactor << " ";
    out << std::setw(5) << stateName() << ": ";
    readState();
    // Adding the target back shows the plain reading, a load factor of 1 rather than a deviation
    // of 0.
    out << std::setw(9) << std::scientific << std::setprecision(2) << stateValue + stateTarget;
    out << " Tolerance: " << std::setw(3) << std::setprecision(0) << stateTolerance;
    readState();
    out << (std::abs(stateValue) < std::abs(stateTolerance) ? "  Passed" : "  Failed") << std::endl;
    out.flags(flags);
    out.precision(precision);
    out.width(width);
}

std::string AVTrimAxis::stateName() const { return state >= 0 && state <= tNlf ? kStateNames[state] : ""; }

std::string AVTrimAxis::controlName() const
{
    return control >= 0 && control <= tHeading ? kControlNames[control] : "";
}

int AVTrimAxis::StateKindNamed(const std::string& name)
{
    // Starts at tUdot, so "all" is not accepted as a state and gives -1.
    for (int i = tUdot; i <= tNlf; ++i)
        if (squeezed(name) == kStateNames[i])
            return i;
    return -1;
}

int AVTrimAxis::ControlKindNamed(const std::string& name)
{
    // The report's names, and the short ones of the kinds.
    static const char* const shortNames[] = {"throttle", "beta",  "alpha", "elevator", "aileron",
                                             "rudder",   "altagl", "theta", "phi",      "gamma",
                                             "pitchtrim", "rolltrim", "yawtrim", "heading"};
    const std::string wanted = squeezed(name);
    // Either spelling fits: "Altitude AGL" is squeezed to "altitudeagl", and "alt-agl" matches the
    // short name.
    for (int i = tThrottle; i <= tHeading; ++i)
        if (wanted == squeezed(kControlNames[i]) || wanted == shortNames[i])
            return i;
    return -1;
}

} // namespace Tessim
