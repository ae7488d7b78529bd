/*
 * Drives one aircraft through a whole session from the command line: parse, load, write
 * properties, initialise, trim, run frames, answer queries. The order matters. A time step is set
 * before loading, property writes come after loading and before the initial conditions run, and
 * queries come last so they read the state after the final frame. The exit status is 2 for bad
 * arguments, 1 for a refused stage and 0 otherwise.
 */
#include "src/FDM/Tessim/exec_probe.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/initial_condition.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace Tessim {

namespace {

int usage()
{
    std::cerr << "usage: tessim-probe run FOLDER MODEL INITFILE [--frames=N] [--dt=S] [--query=TEXT]..."
                 " [--catalog=TEXT]... [--set=PROPERTY=VALUE]... [--trim=MODE]"
              << std::endl;
    return 2;
}

// Twelve significant digits, and a decimal point always ("1.0", not "1").
std::string valueText(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.12g", v);
    std::string s = text;
    // The letters cover exponents, "inf" and "nan", which must not gain a ".0". So 3 prints as
    // "3.0", while 1e+20 and "nan" stay as they are.
    if (s.find_first_of(".eEni") == std::string::npos)
        s += ".0";
    return s;
}

} // namespace

bool LoadProbeAircraft(AVFDMExec& exec, const KSPath& folder, const std::string& model, const KSPath& init)
{
    // The folder holds the model's own folder, or is that folder itself.
    const bool inOwnFolder = (folder / model / (model + ".xml")).exists();
    const KSPath own = inOwnFolder ? folder / model : folder;
    if (!exec.LoadModel(folder, own / "Engines", own / "Systems", model, inOwnFolder))
        return false;
    if (!init.isNull() && init.utf8Str() != "-") {
        const bool asGiven = init.isAbsolute() || init.exists();
        if (!exec.LoadIC(init, !asGiven))
            return false;
    }
    return true;
}

int RunExecProbe(int argc, char** argv)
{
    // The program name, the subcommand word, the folder, the model and the initialisation file
    // make five; the options start at index 5.
    if (argc < 5)
        return usage();
    const KSPath folder = KSPath::fromUtf8(argv[2]);
    const std::string model = argv[3];
    const KSPath init = KSPath::fromUtf8(argv[4]);
    int frames = 0;
    double dt = 0.0;
    int trimMode = -1;
    std::vector<std::pair<bool, std::string>> queries;  // catalogue only?, text
    std::vector<std::pair<std::string, double>> sets;
    for (int i = 5; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--frames=", 0) == 0)
            frames = std::atoi(arg.c_str() + 9);
        else if (arg.rfind("--dt=", 0) == 0)
            dt = std::atof(arg.c_str() + 5);
        else if (arg.rfind("--query=", 0) == 0)
            queries.emplace_back(false, arg.substr(8));
        else if (arg.rfind("--catalog=", 0) == 0)
            queries.emplace_back(true, arg.substr(10));
        else if (arg.rfind("--trim=", 0) == 0)
            trimMode = std::atoi(arg.c_str() + 7);
        else if (arg.rfind("--set=", 0) == 0 && arg.find('=', 6) != std::string::npos) {
            // The search starts just past "--set=", so "--set=a/b=2" finds the sign at index 9 and
            // splits into "a/b" and 2.
            const size_t eq = arg.find('=', 6);
            sets.emplace_back(arg.substr(6, eq - 6), std::atof(arg.c_str() + eq + 1));
        } else
            return usage();
    }

    AVFDMExec exec(nullptr);
    // Zero stands for "not given", so the executive keeps its own step.
    if (dt > 0.0)
        exec.Setdt(dt);
    if (!LoadProbeAircraft(exec, folder, model, init))
        return 1;
    for (const auto& [path, value] : sets)
        exec.GetPropertyManager()->GetNode(path, true)->setDoubleValue(value);
    if (!exec.RunIC())
        return 1;
    // Mode 0 is a real request, which is why "no trim" is -1.
    if (trimMode >= 0 && !exec.DoTrim(trimMode))
        return 1;
    // A false return ends the frames early but is not a failure in itself: the refusal text below
    // decides the status.
    for (int f = 0; f < frames; ++f)
        if (!exec.Run())
            break;
    if (exec.GetRefusal().size())
        return 1;
    for (const auto& [catalogOnly, text] : queries) {
        const KSPropertyNode* node = catalogOnly || !exec.GetPropertyManager()->HasNode(text)
                                         ? nullptr
                                         : static_cast<const KSPropertyNode*>(exec.GetPropertyRoot())->getNode(text);
        // A node with children is a branch rather than a value, so its text goes to the catalogue
        // just like a text that names no property.
        if (node && node->nChildren() == 0)
            std::cout << valueText(node->getDoubleValue()) << std::endl;
        else
            std::cout << exec.QueryPropertyCatalog(text);
    }
    return 0;
}

} // namespace Tessim
