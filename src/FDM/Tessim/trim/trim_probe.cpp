#include "src/FDM/Tessim/trim/trim_probe.hpp"

#include "src/FDM/Tessim/trim/toy_aircraft.hpp"
#include "src/FDM/Tessim/trim/trim.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

namespace Tessim {

int RunTrimProbe(int argc, char** argv)
{
    static const char* const modes[] = {"longitudinal", "full", "ground", "pullup", "custom", "turn", "none"};
    if (argc < 3)
        return 2;
    const std::string name = argv[2];
    int mode = -1;
    for (int i = 0; i < 7; ++i)
        if (name == modes[i] || name == std::to_string(i))
            mode = i;
    bool toy = false;
    double speed = 150.0;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--toy")
            toy = true;
        else if (arg.rfind("--speed=", 0) == 0)
            speed = std::atof(arg.c_str() + 8);
        else
            mode = -1;
    }
    if (mode < 0 || !toy) {
        std::cerr << "usage: tessim-probe trim longitudinal|full|ground|pullup|custom|turn|none --toy [--speed=FT_PER_S]"
                  << std::endl;
        return 2;
    }
    AVToyAircraft aircraft;
    if (mode == tGround)
        aircraft.Rest(5.0);
    else
        aircraft.Fly(speed);
    AVTrim trim(&aircraft, mode);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = trim.runTrim();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    trim.printResults();
    trim.printStatistics();
    const AVTrimCondition& ic = trim.getCondition();
    std::cout << "aero/alpha-rad = " << ic.alpha << "\n"
              << "attitude/theta-rad = " << ic.theta << "\n"
              << "attitude/phi-rad = " << ic.phi << "\n"
              << "position/h-agl-ft = " << ic.altitudeAGL << "\n"
              << "fcs/pitch-trim-cmd-norm = " << aircraft.GetCommand(AVTrimPlant::cmdPitchTrim) << "\n"
              << "fcs/throttle-cmd-norm = " << aircraft.GetThrottleCommand(0) << "\n"
              << "trim " << (ok ? "succeeded" : "failed") << " after " << trim.getTotalIterations()
              << " iterations, " << aircraft.Runs() << " model runs, " << ms << " ms" << std::endl;
    return ok ? 0 : 1;
}

} // namespace Tessim
