/*
 * Turns the command line into a trim mode, a list of axes and property settings, then trims either
 * the toy aircraft or an executive and maps the outcome to an exit code. RunTrimProbe parses every
 * argument before it builds an aircraft, so a usage error costs no loading. Both branches go
 * through runAndReport, which adds the axes, times the solve and prints the reports, and both end
 * in summary. They differ in where the run count and the printed values come from: the toy keeps
 * its own, while the executive is wrapped in CountingPlant and read back through its properties.
 */
#include "src/FDM/Tessim/trim/trim_probe.hpp"

#include "src/FDM/Tessim/exec_probe.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/trim/exec_trim_plant.hpp"
#include "src/FDM/Tessim/trim/toy_aircraft.hpp"
#include "src/FDM/Tessim/trim/trim.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace Tessim {

namespace {

int usage()
{
    std::cerr << "usage: tessim-probe trim longitudinal|full|ground|pullup|custom|turn|none"
                 " (--toy [--speed=FT_PER_S] | FOLDER MODEL INITFILE [--set=PROPERTY=VALUE]...)"
                 " [--axis=STATE,CONTROL]..."
              << std::endl;
    return 2;
}

// The executive's trim view, counting the model runs.
class CountingPlant : public AVExecTrimPlant
{
public:
    using AVExecTrimPlant::AVExecTrimPlant;
    // Counts one per call, although the plant interface has a call run the models twice, so the
    // figure counts conditions tried, not passes through the models.
    void Run(const AVTrimCondition& ic) override
    {
        ++runs;
        AVExecTrimPlant::Run(ic);
    }
    int runs = 0;
};

// Runs the trim and prints its reports; the caller prints the trimmed values.
bool runAndReport(AVTrim& trim, const std::vector<std::pair<int, int>>& axes, double& ms)
{
    // The axes must be in place before runTrim. An empty list adds nothing and leaves the mode as
    // given.
    for (const auto& [state, control] : axes)
        trim.addAxis(state, control);
    // steady_clock cannot jump when the system time is changed, and the time is taken before the
    // reports, so printing is not counted.
    const auto start = std::chrono::steady_clock::now();
    const bool ok = trim.runTrim();
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    trim.printResults();
    trim.printStatistics();
    return ok;
}

void summary(bool ok, const AVTrim& trim, int runs, double ms)
{
    std::cout << "trim " << (ok ? "succeeded" : "failed") << " after " << trim.getTotalIterations() << " iterations, "
              << runs << " model runs, " << ms << " ms" << std::endl;
}

} // namespace

int RunTrimProbe(int argc, char** argv)
{
    // The position in this list is the number handed to AVTrim and compared with tGround below, so
    // the order has to follow the trim's mode constants.
    static const char* const modes[] = {"longitudinal", "full", "ground", "pullup", "custom", "turn", "none"};
    if (argc < 3)
        return usage();
    const std::string name = argv[2];
    int mode = -1;
    // The bound is the length of modes and has to change with it. "ground" and "2" both give mode
    // 2.
    for (int i = 0; i < 7; ++i)
        if (name == modes[i] || name == std::to_string(i))
            mode = i;
    if (mode < 0)
        return usage();
    bool toy = false;
    double speed = 150.0;
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, double>> sets;
    std::vector<std::pair<int, int>> axes;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--toy") {
            toy = true;
        } else if (arg.rfind("--speed=", 0) == 0) {
            speed = std::atof(arg.c_str() + 8);
        } else if (arg.rfind("--set=", 0) == 0 && arg.find('=', 6) != std::string::npos) {
            // The search starts at 6 to pass the "=" of "--set=" itself. For --set=fcs/x=0.5, eq
            // is 11, the path is the 5 characters from 6, "fcs/x", and the value is 0.5.
            const size_t eq = arg.find('=', 6);
            sets.emplace_back(arg.substr(6, eq - 6), std::atof(arg.c_str() + eq + 1));
        } else if (arg.rfind("--axis=", 0) == 0 && arg.find(',') != std::string::npos) {
            const size_t comma = arg.find(',');
            const int state = AVTrimAxis::StateKindNamed(arg.substr(7, comma - 7));
            const int control = AVTrimAxis::ControlKindNamed(arg.substr(comma + 1));
            if (state < 0 || control < 0) {
                std::cerr << "Unknown trim axis: " << arg.substr(7) << std::endl;
                return 2;
            }
            axes.emplace_back(state, control);
        } else if (arg.rfind("--", 0) != 0) {
            // Only a double dash marks an option, so the lone "-" that stands for no init file
            // arrives here as a positional argument.
            positional.push_back(arg);
        } else {
            return usage();
        }
    }
    if (!(toy ? positional.empty() && sets.empty() : positional.size() == 3))
        return usage();

    double ms = 0.0;
    if (toy) {
        AVToyAircraft aircraft;
        // Ground mode starts from rest, so the speed option has no effect on it.
        if (mode == tGround)
            aircraft.Rest(5.0);
        else
            aircraft.Fly(speed);
        AVTrim trim(&aircraft, mode);
        const bool ok = runAndReport(trim, axes, ms);
        // An axis varies either the condition or a control command, so attitude and height come
        // from the trim's condition and the controls from the aircraft.
        const AVTrimCondition& ic = trim.getCondition();
        std::cout << "aero/alpha-rad = " << ic.alpha << "\n"
                  << "attitude/theta-rad = " << ic.theta << "\n"
                  << "attitude/phi-rad = " << ic.phi << "\n"
                  << "position/h-agl-ft = " << ic.altitudeAGL << "\n"
                  << "fcs/pitch-trim-cmd-norm = " << aircraft.GetCommand(AVTrimPlant::cmdPitchTrim) << "\n"
                  << "fcs/throttle-cmd-norm = " << aircraft.GetThrottleCommand(0) << "\n";
        summary(ok, trim, aircraft.Runs(), ms);
        return ok ? 0 : 1;
    }

    AVFDMExec exec(nullptr);
    if (!LoadProbeAircraft(exec, KSPath::fromUtf8(positional[0]), positional[1], KSPath::fromUtf8(positional[2])))
        return 1;
    for (const auto& [path, value] : sets)
        exec.GetPropertyManager()->GetNode(path, true)->setDoubleValue(value);
    if (!exec.RunIC())
        return 1;
    CountingPlant plant(&exec);
    if (!plant.CanTrim()) {
        std::cerr << "The vehicle lacks the models a trim needs." << std::endl;
        return 1;
    }
    // runTrim takes no plant, so the trim works through this address and the plant has to outlive
    // it.
    AVTrim trim(&plant, mode);
    const bool ok = runAndReport(trim, axes, ms);
    static const char* const shown[] = {
        "aero/alpha-rad",         "aero/beta-rad",          "attitude/phi-rad",      "attitude/theta-rad",
        "attitude/psi-rad",       "position/h-agl-ft",      "velocities/vt-fps",     "velocities/p-rad_sec",
        "velocities/q-rad_sec",   "velocities/r-rad_sec",   "accelerations/Nz",      "fcs/elevator-cmd-norm",
        "fcs/pitch-trim-cmd-norm", "fcs/aileron-cmd-norm",  "fcs/rudder-cmd-norm",   "fcs/throttle-cmd-norm"};
    // A path this aircraft does not define is left out rather than shown as a zero that could pass
    // for a result.
    for (const char* path : shown)
        if (exec.GetPropertyManager()->HasNode(path))
            std::cout << path << " = " << exec.GetPropertyManager()->GetNode(path)->getDoubleValue() << "\n";
    summary(ok, trim, plant.runs, ms);
    return ok ? 0 : 1;
}

} // namespace Tessim
