#include "src/FDM/Tessim/script/script_probe.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/io/input.hpp"
#include "src/FDM/Tessim/io/io_frame.hpp"
#include "src/FDM/Tessim/io/io_settings.hpp"
#include "src/FDM/Tessim/io/output_type.hpp"
#include "src/FDM/Tessim/script/script.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace Tessim {

int RunScriptProbe(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    double dt = 0.0;
    std::vector<std::string> prints;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--dt=", 0) == 0)
            dt = std::atof(arg.c_str() + 5);
        else if (arg.rfind("--print=", 0) == 0)
            prints = AVTesBase::SplitText(arg.substr(8), ',');
        else {
            std::cerr << "usage: tessim-probe script FILE [--dt=S] [--print=PROPERTY,...]" << std::endl;
            return 2;
        }
    }
    const KSPath file = KSPath::fromUtf8(argv[2]);
    const KSPath folder = file.dirPath();
    AVFDMExec exec;
    exec.SetAircraftPath(folder);
    IOSettings().outputFolder = folder.isNull() ? KSPath::fromUtf8(".") : folder;
    AVInput input(&exec);
    AVOutput output(&exec);
    AVScript script(&exec);
    AVScript::Loaders loaders;
    loaders.loadModel = [&](const std::string& aircraft) {
        exec.SetAircraftName(aircraft);
        return true;
    };
    loaders.loadInitialCondition = [&](const KSPath& init) {
        const KSPath path = init.isAbsolute() ? init : folder / init.utf8Str();
        if (!path.exists() && !(folder / (init.utf8Str() + ".xml")).exists()) {
            std::cerr << "Could not open file: " << path.utf8Str() << std::endl;
            return false;
        }
        return true;
    };
    loaders.input = &input;
    loaders.output = &output;
    script.SetLoaders(loaders);
    if (!script.ReadScript(file, dt))
        return 1;
    output.ResetToStart();
    input.ResetToStart();
    std::vector<KSPropertyNode*> nodes;
    std::cout << "time";
    for (const std::string& p : prints) {
        nodes.push_back(exec.GetPropertyManager()->GetNode(p, true));
        std::cout << "," << p;
    }
    std::cout << std::endl;
    for (;;) {
        exec.IncrTime();
        if (!script.Step())
            break;
        output.Run(false);
        char text[64];
        auto r = std::to_chars(text, text + sizeof text, exec.GetSimTime(), std::chars_format::general, 12);
        std::cout << std::string(text, r.ptr);
        for (KSPropertyNode* node : nodes) {
            r = std::to_chars(text, text + sizeof text, node->getDoubleValue(), std::chars_format::general, 12);
            std::cout << "," << std::string(text, r.ptr);
        }
        std::cout << "\n";
    }
    std::cout << std::flush;
    return script.GetError().empty() ? 0 : 1;
}

} // namespace Tessim
