/*
 * Plays the outputs and inputs of a definition for a set number of frames on a small executive.
 * The command line is checked first, then the definition is read, the output folder and the
 * executive are set up, and the streams are loaded and reset. Only then does the loop hand frame
 * after frame to AVRunIOFrame, which decides whether time moves. The loop stays on the calling
 * thread.
 */
#include "src/FDM/Tessim/io/io_probe.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/io/input.hpp"
#include "src/FDM/Tessim/io/io_frame.hpp"
#include "src/FDM/Tessim/io/io_settings.hpp"
#include "src/FDM/Tessim/io/output_type.hpp"
#include "src/FDM/Tessim/xml/element.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace Tessim {

int RunIOProbe(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    long frames = 1;
    double dt = 1.0 / 120.0;
    bool hold = false;
    std::string out = std::filesystem::current_path().string();
    // argv[2] is the definition, so options start at 3. An argument that matches no branch ends
    // the run with status 2.
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--frames=", 0) == 0)
            frames = std::atol(arg.c_str() + 9);
        else if (arg.rfind("--dt=", 0) == 0)
            dt = std::atof(arg.c_str() + 5);
        else if (arg == "--hold")
            hold = true;
        else if (arg.rfind("--out=", 0) == 0)
            out = arg.substr(6);
        else {
            std::cerr << "usage: tessim-probe io FILE [--frames=N] [--dt=S] [--hold] [--out=FOLDER]" << std::endl;
            return 2;
        }
    }
    // Written as !(dt > 0.0) so that a NaN is turned down too. Text that atof cannot read gives 0
    // and ends here as well.
    if (!(dt > 0.0) || frames < 0) {
        std::cerr << "The time step must be positive and the frame count not negative" << std::endl;
        return 2;
    }
    AVXMLParse parser;
    const KSPath file = KSPath::fromUtf8(argv[2]);
    Element_ptr root = LoadTessimDocument(file, parser, true);
    if (!root)
        return 1;
    // The folder must be set before the outputs load, because a file output resolves its name
    // against it while loading.
    IOSettings().outputFolder = KSPath::fromUtf8(out);
    AVFDMExec exec;
    exec.SetDeltaT(dt);
    exec.SetAircraftPath(file.dirPath());
    exec.SetAircraftName(root->GetAttribute("name"));
    exec.SetConfigFileVersion(root->GetAttribute("version"));
    AVInput input(&exec);
    AVOutput output(&exec);
    if (root->GetName() == "output")
        output.Load(root.get());
    if (root->GetName() == "input")
        input.Load(root.get());
    for (Element* el = root->FindChild("output"); el; el = root->FindNextChild("output"))
        output.Load(el);
    for (Element* el = root->FindChild("input"); el; el = root->FindNextChild("input"))
        input.Load(el);
    output.ResetToStart();
    input.ResetToStart();
    if (hold)
        exec.Hold();
    const bool paced = input.NumInputs() > 0;
    const auto step = std::chrono::duration<double>(dt);
    auto next = std::chrono::steady_clock::now();
    for (long done = 0; done < frames;) {
        const bool held = exec.Holding();
        if (held && !paced)
            break;  // nobody could release the hold
        AVRunIOFrame(exec, &input, &output);
        if (!held)
            ++done;
        if (paced) {
            // The deadline moves one step on from the last deadline, not from now, so a slow frame
            // shortens the next sleep and delays do not add up.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step);
            std::this_thread::sleep_until(next);
        }
    }
    return 0;
}

} // namespace Tessim
