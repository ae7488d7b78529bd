#pragma once
// A global state for the targets whose readers work on the simulator's property tree: one
// AVGlobals for the whole process, its home and data folders in the scratch folder, made on
// the first input and kept (each target resets what its inputs change).

#include "fuzz/fuzz_support.hpp"

#include "keelson/misc/dir.hpp"
#include "src/Main/globals.hpp"

namespace fuzz {

struct GlobalState {
    AVGlobals* globals = nullptr;
    KSPath home, data;
};

inline const GlobalState& globalState()
{
    static const GlobalState state = [] {
        quietLog();
        GlobalState s;
        s.home = scratchFolder() / "home";
        s.data = scratchFolder() / "data";
        keelson::Dir(s.home).create(0755);
        keelson::Dir(s.data).create(0755);
        s.globals = new AVGlobals;  // lives as long as the process
        theGlobalState = s.globals;
        s.globals->setHomeDir(s.home);
        s.globals->setDataRoot(s.data);
        return s;
    }();
    return state;
}

} // namespace fuzz
