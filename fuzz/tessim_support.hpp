#pragma once
// What the Tessim targets share: an aircraft folder of the process's own in the scratch
// folder, holding the engine and thruster files the project ships and tests with (so the
// definitions of the seeds find theirs) and copies of the trainer with its initial
// condition; the executive's console quietened; and a load-and-fly helper that runs an
// executive as the simulator's adapter does: load, apply the initial condition, a few frames.
//
// Output files go to an export folder inside the scratch folder that every run empties.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/path.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/io/io_settings.hpp"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace fuzz::tessim {

struct Folders {
    KSPath aircraft;  // the aircraft folder: <name>.xml of every model loaded
    KSPath engines;   // engine and thruster files
    KSPath systems;
    KSPath exports;   // output files
};

inline void copyFile(const std::string& from, const KSPath& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to.utf8Str(), std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

inline const Folders& folders()
{
    static const Folders f = [] {
        fuzz::quietLog();
        // The executive reports on the console; nobody reads it here.
        static fuzz::NullBuffer sink;
        std::cout.rdbuf(&sink);
        std::cerr.rdbuf(&sink);
        Folders out;
        const KSPath root = fuzz::scratchFolder() / "tessim";
        out.aircraft = root / "aircraft";
        out.engines = out.aircraft / "Engines";
        out.systems = out.aircraft / "Systems";
        out.exports = root / "export";
        for (const KSPath& dir : {out.engines, out.systems, out.exports})
            keelson::Dir(dir).create(0755);
        const std::string src = FUZZ_SOURCE_DIR;
        for (const char* file : {"data/Aircraft/petrel/Engines/petrel-engine.xml",
                                 "data/Aircraft/petrel/Engines/petrel-propeller.xml",
                                 "src/FDM/Tessim/tests/data/trainer/Engines/push.xml",
                                 "src/FDM/Tessim/tests/data/trainer/Engines/motor.xml",
                                 "src/FDM/Tessim/propulsion/tests/data/Engines/stand_motor.xml",
                                 "src/FDM/Tessim/propulsion/tests/data/Engines/governed_propeller.xml",
                                 "src/FDM/Tessim/propulsion/tests/data/Engines/srb.xml",
                                 "src/FDM/Tessim/propulsion/tests/data/Engines/srb_nozzle.xml",
                                 "src/FDM/Tessim/propulsion/tests/data/Engines/stand_propeller.xml"})
            copyFile(src + "/" + file, out.engines / KSPath::fromUtf8(file).file());
        // The trainer twice: a file of the aircraft folder, and a model folder of its own there
        // (which child models and scripts name).
        keelson::Dir(out.aircraft / "trainer").create(0755);
        for (const KSPath& dir : {out.aircraft, out.aircraft / "trainer"}) {
            copyFile(src + "/src/FDM/Tessim/tests/data/trainer/trainer.xml", dir / "trainer.xml");
            copyFile(src + "/src/FDM/Tessim/tests/data/trainer/cruise.xml", dir / "cruise.xml");
        }
        Tessim::IOSettings().outputFolder = out.exports;
        return out;
    }();
    return f;
}

/// Writes `name` into the aircraft folder.
inline KSPath writeAircraftFile(const std::string& name, const std::string& text)
{
    const KSPath path = folders().aircraft / name;
    std::ofstream(path.utf8Str(), std::ios::binary | std::ios::trunc) << text;
    return path;
}

/// Loads `model` from the aircraft folder as the simulator's adapter does.
inline bool load(Tessim::AVFDMExec& exec, const std::string& model)
{
    const Folders& f = folders();
    exec.SetDeltaT(1.0 / 120);
    return exec.LoadModel(f.aircraft, f.engines, f.systems, model, false);
}

/// Applies the initial condition and runs `frames` frames, stopping when the run ends.
inline void fly(Tessim::AVFDMExec& exec, int frames)
{
    if (!exec.RunIC())
        return;
    for (int i = 0; i < frames; ++i)
        if (!exec.Run())
            return;
}

/// Empties the export folder.
inline void clearExports()
{
    for (const KSPath& entry : keelson::Dir(folders().exports).children())
        entry.isDir() ? (void)keelson::Dir(entry).remove(true) : (void)KSPath(entry).remove();
}

} // namespace fuzz::tessim
