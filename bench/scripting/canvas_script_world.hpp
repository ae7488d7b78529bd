#pragma once
// The start of the canvas script benchmarks: a home and data folder of the benchmark's own
// holding the data folder's node class (for props.wrapNode), the log quiet but for alerts,
// and the "Canvas" subsystem and the script system started over them. Each benchmark's world
// adds its script and references, and shuts the script system down itself (before or after
// its own canvases, as it needs).

#include "src/Canvas/canvas_mgr.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "bench/common/bench_globals.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <fstream>
#include <string>

namespace bench {

struct CanvasScriptWorld {
    keelson::Dir home;
    KSSharedPtr<CanvasMgr> canvases;
    KSSharedPtr<AVEmberSys> sys;

    explicit CanvasScriptWorld(const std::string& name) : home(keelson::Dir::tempDir(name))
    {
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        home.setRemoveOnDestroy();
        AVGlobals& g = bench::globals();
        g.setHomeDir(home.path());
        g.setDataRoot(home.path() / "data");
        keelson::Dir(home.path() / "data" / "Ember").create(0755);
        std::ifstream in(std::string(VANESIM_SOURCE_DATA_DIR) + "/Ember/props.emb", std::ios::binary);
        std::ofstream((home.path() / "data" / "Ember" / "props.emb").utf8Str(), std::ios::binary) << in.rdbuf();
        avInitAllowedPaths();
        canvases = new CanvasMgr;
        g.addSubsystem("Canvas", canvases.get(), KSSubsystemMgr::DISPLAY, 0.0);
        canvases->init();
        sys = new AVEmberSys;
        sys->init();
    }
};

} // namespace bench
