#pragma once
// CYVR's terrain for the air-ground radar's tests and benchmark: the public 2' land and sea
// grid around Vancouver converted with the project's own converter (as `make scenery`
// converts it, with GSHHG's shoreline and the airport's runways) into a folder of the
// caller's, then loaded into the simulator's scenery subsystem. A pager reads every
// requested tile at once on the calling thread, so no loading thread is waited on.
//
// Needs VANESIM_TERRAIN_EXECUTABLE, VANESIM_DEM_FROM_NPZ and VANESIM_SOURCE_DATA_DIR.

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Scenery/scenery.hpp"
#include "src/Scenery/scenery_pager.hpp"
#include "src/Scenery/stg_terrain.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/scene/landdb/reader_writer_stg.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osgDB/ReadFile>

#include <string>

namespace avtest {

/// Reads each requested tile at once, with the tile manager's own options.
class ReadingPager : public aerovane::SceneryPager
{
public:
    void requestNodeFile(const std::string& fileName, osg::NodePath& path, float, const osg::FrameStamp*,
                         osg::ref_ptr<osg::Referenced>&, const osg::Referenced* options) override
    {
        if (path.empty() || !path.back()->asGroup())
            return;
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(fileName, dynamic_cast<const osgDB::Options*>(options));
        if (node)
            path.back()->asGroup()->addChild(node.get());
    }

protected:
    ~ReadingPager() override = default;
};

/// The grid and shoreline the conversion reads (Debian's matplotlib sample data and
/// gmt-gshhg-full).
inline const char* kTopobathy = "/usr/share/matplotlib/mpl-data/sample_data/topobathy.npz";
inline const char* kShoreline = "/usr/share/gmt-gshhg/binned_GSHHS_f.nc";

/// Converts the tiles of `area` ("WEST,SOUTH,EAST,NORTH") into `folder`/Scenery. Empty when
/// it worked, else what failed with the converter's output.
inline std::string convertCyvr(const KSPath& folder, const std::string& area)
{
    const std::string grid = (folder / "cyvr.asc").utf8Str(), scenery = (folder / "Scenery").utf8Str();
    std::string out;
    if (keelson::platform::runProgram({"/usr/bin/python3", VANESIM_DEM_FROM_NPZ, "topobathy", kTopobathy, grid}, &out)
        != 0)
        return "the grid was not written:\n" + out;
    if (keelson::platform::runProgram({VANESIM_TERRAIN_EXECUTABLE, "--dem", grid, "--area", area, "--shoreline",
                                       kShoreline, "--out", scenery},
                                      &out)
        != 0)
        return "the tiles were not converted:\n" + out;
    return {};
}

/// The scenery subsystem over a converted folder, its tiles within `range` metres of
/// `centre` loaded.
struct LoadedScenery {
    osg::ref_ptr<ReadingPager> pager;
    KSSharedPtr<aerovane::AVScenery> ground;

    /// Empty when the tiles around `centre` loaded, else what failed. `props` is the
    /// global state's property root.
    std::string load(AVGlobals& globals, const KSPath& scenery, const KSGeod& centre, double range)
    {
        if (!keelson::stgReaderRegistered())
            return "no tile reader";
        globals.appendSceneryPath(scenery);
        const std::string source = VANESIM_SOURCE_DATA_DIR;
        keelson::ResourceManager::instance()->addBasePath(KSPath(source));
        KSSharedPtr<KSMaterialLib> materials = new KSMaterialLib;
        if (!materials->load(KSPath(source), KSPath(source + "/materials.xml"), globals.getPropRoot()))
            return "the material library did not load";
        globals.setMaterialLibrary(materials);
        globals.setRenderer(new AVRenderer);

        pager = new ReadingPager;
        aerovane::AVScenery::setPagerForNextScenery(pager.get());
        ground = new aerovane::AVScenery;
        aerovane::AVScenery::setPagerForNextScenery(nullptr);
        globals.addSubsystem("scenery", ground.get(), KSSubsystemMgr::DISPLAY);
        ground->init();
        auto* terrain = dynamic_cast<AVStgTerrain*>(ground->getTerrain());
        if (!terrain)
            return "the scenery has no tile terrain";
        terrain->getTileMgr().setLoadingPause(nullptr);
        // The tile manager asks for the tiles one frame and takes them in the next ones.
        for (int frame = 0; frame < 8 && !ground->scenery_available(centre, range); ++frame) {
            ground->schedule_scenery(centre, range, 10.0);
            ground->update(0.0);
            pager->signalEndFrame();
        }
        if (!ground->scenery_available(centre, range))
            return "the converted tiles did not load";
        return {};
    }

    /// Removes the subsystem again (before the global state goes).
    void unload(AVGlobals& globals)
    {
        if (ground)
            globals.getSubsystemMgr()->remove("scenery");
        ground.reset();
        pager = nullptr;
    }
};

} // namespace avtest
