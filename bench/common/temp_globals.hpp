// A global state over data and home folders of its own in a temporary folder, with the path
// whitelist built: what a benchmark needs that starts subsystems reading files or scripts.
// The folder goes with the object.
#pragma once

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/misc/dir.hpp"

#include <memory>

namespace bench {

struct TempGlobals {
    keelson::Dir folder;
    std::unique_ptr<AVGlobals> globals;

    explicit TempGlobals(const char* prefix) : folder(keelson::Dir::tempDir(prefix))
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
        globals.reset();
        theGlobalState = nullptr;
    }
    TempGlobals(const TempGlobals&) = delete;
    TempGlobals& operator=(const TempGlobals&) = delete;
};

} // namespace bench
