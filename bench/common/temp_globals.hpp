// A global state over data and home folders of its own in a temporary folder, with the path
// whitelist built: what a benchmark needs that starts subsystems reading files or scripts.
// The folder goes with the object, and the global state in place before it (one a benchmark
// program keeps for several benchmarks, say) is put back, with its whitelist, whatever order
// the benchmarks run in.
#pragma once

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/misc/dir.hpp"

#include <memory>

namespace bench {

struct TempGlobals {
    keelson::Dir folder;
    std::unique_ptr<AVGlobals> globals;
    AVGlobals* previous = nullptr;

    explicit TempGlobals(const char* prefix) : folder(keelson::Dir::tempDir(prefix)), previous(theGlobalState)
    {
        folder.setRemoveOnDestroy();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        keelson::Dir(folder.path() / "data").create(0700);
        keelson::Dir(folder.path() / "home").create(0700);
        globals->setDataRoot(folder.path() / "data");
        globals->setHomeDir(folder.path() / "home");
        avInitAllowedPaths();
    }
    ~TempGlobals()
    {
        // Nested ones end in the reverse order they were made; one that is no longer the
        // current state leaves the current one alone.
        const bool current = theGlobalState == globals.get();
        globals.reset();
        if (current) {
            theGlobalState = previous;
            if (previous)
                avInitAllowedPaths();
        }
    }
    TempGlobals(const TempGlobals&) = delete;
    TempGlobals& operator=(const TempGlobals&) = delete;
};

} // namespace bench
