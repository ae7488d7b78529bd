/*
 * Runs one script from the command line and prints the time and chosen properties as
 * comma-separated rows, one per frame. Loading and the initial condition must both succeed before
 * the header is written. The exit code is 0 for a completed run, 1 for a refused or stopped one
 * and 2 for wrong usage.
 */
#include "src/FDM/Tessim/script/script_probe.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/io/io_settings.hpp"
#include "src/FDM/Tessim/script/script.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace Tessim {

namespace {

// Writes up to 12 significant digits, independent of the locale. to_chars adds no terminating
// zero, so the string is built from the returned end.
std::string number(double v)
{
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 12);
    return std::string(text, r.ptr);
}

} // namespace

int RunScriptProbe(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    double dt = 0.0;
    std::vector<std::string> prints;
    std::string aircraftFolder;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // Text that is no number becomes 0, which leaves the script's own time step in force.
        if (arg.rfind("--dt=", 0) == 0)
            dt = std::atof(arg.c_str() + 5);
        else if (arg.rfind("--print=", 0) == 0)
            prints = AVTesBase::SplitText(arg.substr(8), ',');
        else if (arg.rfind("--aircraft=", 0) == 0)
            aircraftFolder = arg.substr(11);
        else {
            std::cerr << "usage: tessim-probe script FILE [--aircraft=FOLDER] [--dt=S] [--print=PROPERTY,...]"
                      << std::endl;
            return 2;
        }
    }
    const KSPath file = KSPath::fromUtf8(argv[2]);
    const KSPath here = file.dirPath().isNull() ? KSPath::fromUtf8(".") : file.dirPath();
    const KSPath aircraft = aircraftFolder.empty() ? here : KSPath::fromUtf8(aircraftFolder);
    AVFDMExec exec(nullptr);
    exec.SetAircraftPath(aircraft);
    exec.SetEnginePath(aircraft);
    exec.SetSystemsPath(aircraft);
    IOSettings().outputFolder = here;
    if (!exec.LoadScript(file, dt) || !exec.RunIC())
        return 1;
    std::vector<KSPropertyNode*> nodes;
    std::cout << "time";
    for (const std::string& p : prints) {
        nodes.push_back(exec.GetPropertyManager()->GetNode(p, true));
        std::cout << "," << p;
    }
    std::cout << std::endl;
    while (exec.Run()) {
        std::cout << number(exec.GetSimTime());
        for (KSPropertyNode* node : nodes)
            std::cout << "," << number(node->getDoubleValue());
        std::cout << "\n";
    }
    std::cout << std::flush;
    // Run returns false at the normal end as well as after an error, so the refusal and the
    // script's error decide which it was.
    const bool failed = !exec.GetRefusal().empty() || !exec.GetScript() || !exec.GetScript()->GetError().empty();
    return failed ? 1 : 0;
}

} // namespace Tessim
