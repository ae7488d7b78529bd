// scenery-probe: drives the tile manager for a number of frames at a position and
// visibility, with a pager whose loads complete at once with empty tiles, and prints frame
// by frame the view's tile, its folder, and what the cache scheduled, loaded and dropped.
//
//   scenery-probe --lon=<deg> --lat=<deg> [--visibility=<m>] [--frames=<n>]
//                 [--step-deg=<deg east per frame>] [--frame-s=<seconds per frame>]
//                 [--no-cache]

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Scenery/fake_pager.hpp"
#include "src/Scenery/tile_mgr.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

// The result is the exit status, so `main` can print the reason and leave with 2 in one return
// statement.
int usage(const char* why)
{
    std::fprintf(stderr,
                 "scenery-probe: %s\n"
                 "usage: scenery-probe --lon=<deg> --lat=<deg> [--visibility=<m>] [--frames=<n>]\n"
                 "                     [--step-deg=<deg>] [--frame-s=<s>] [--no-cache]\n",
                 why);
    return 2;
}

// Accepts the text only if `strtod` uses all of it and the value is finite: "12.5" passes, while
// "", "12x", "nan" and "inf" fail. `out` is written even on failure, so a caller must stop on
// false, as `main` does.
bool number(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

// Copies the keys into a set of its own, so a snapshot taken before an update stays as it was
// while the cache changes. Null entries are skipped in both modes.
std::set<int32_t> keys(TileCache& cache, bool loadedOnly)
{
    std::set<int32_t> out;
    for (const auto& [key, entry] : cache.entries())
        if (entry && (!loadedOnly || entry->isLoaded()))
            out.insert(key);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // NAN marks a position that was not given. `number` refuses "nan", so the check after the loop
    // can only meet it when the option is missing.
    double lon = NAN, lat = NAN, visibility = 20000, frames = 60, step = 0, frameSeconds = 0.1;
    bool cache = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = std::strchr(arg, '=');
        const std::string name = value ? std::string(arg, value - arg) : std::string(arg);
        double* target = name == "--lon"          ? &lon
                         : name == "--lat"        ? &lat
                         : name == "--visibility" ? &visibility
                         : name == "--frames"     ? &frames
                         : name == "--step-deg"   ? &step
                         : name == "--frame-s"    ? &frameSeconds
                                                  : nullptr;
        // The switch takes no value: "--no-cache=1" falls through to the next branch, finds no
        // target and is refused, as is "--lon" without "=".
        if (name == "--no-cache" && !value) {
            cache = false;
        } else if (!target || !value || !number(value + 1, *target)) {
            return usage(("bad option: " + std::string(arg)).c_str());
        }
    }
    if (std::isnan(lon) || std::isnan(lat))
        return usage("--lon and --lat are needed");
    if (lat < -90 || lat > 90 || lon < -180 || lon > 180)
        return usage("the position is off the globe");
    // The upper limit keeps the later `int(frames)` within range. Zero frames is allowed and
    // prints no rows; a fraction is cut, so 2.9 runs two frames.
    if (frames < 0 || frames > 1e6 || visibility < 0 || frameSeconds <= 0)
        return usage("frames, visibility and frame time must be sensible");

    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    auto globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    globals->setRenderer(new AVRenderer);
    avSetDouble("/sim/rendering/static-lod/detailed", 1500);
    avSetDouble("/sim/rendering/static-lod/rough-delta", 9000);
    avSetDouble("/sim/rendering/static-lod/bare-delta", 30000);
    avSetDouble("/environment/visibility-m", visibility);
    avSetBool("/sim/tile-cache/enable", cache);

    osg::ref_ptr<FakeSceneryPager> pager = new FakeSceneryPager;
    osg::ref_ptr<osg::Group> terrain = new osg::Group;
    {
        // This block bounds the manager's life: it is destroyed before the pager is cancelled and
        // the globals go.
        AVTileMgr mgr(pager.get());
        mgr.setTerrainBranch(terrain.get());
        mgr.setLoadingPause(nullptr);
        osg::FrameStamp* stamp = globals->getRenderer()->getViewer()->getFrameStamp();
        mgr.init();
        for (int frame = 1; frame <= int(frames); ++frame) {
            const double here = lon + step * (frame - 1);
            // Wraps the longitude into -180 up to but not including 180, so a run can step across
            // the date line: 180.1 gives floor(360.1 / 360) = 1 and becomes -179.9.
            avSetDouble("/sim/current-view/viewer-lon-deg", here - 360.0 * std::floor((here + 180.0) / 360.0));
            avSetDouble("/sim/current-view/viewer-lat-deg", lat);
            avSetDouble("/sim/current-view/viewer-elev-ft", 1000);
            stamp->setFrameNumber(frame);
            // Simulated time moves only through this stamp, a fixed step per frame however fast
            // the loop runs; the update below is passed 0.
            stamp->setReferenceTime(frame * frameSeconds);
            const std::set<int32_t> before = keys(mgr.getTileCache(), false);
            const std::set<int32_t> loadedBefore = keys(mgr.getTileCache(), true);
            const size_t requestsBefore = pager->requested.size();
            mgr.update(0.0);
            // Queued loads go out only at the end of the frame, so this must come after the update
            // and before the second snapshot for a row to show its own frame's requests and loads.
            pager->signalEndFrame();
            const std::set<int32_t> after = keys(mgr.getTileCache(), false);
            const std::set<int32_t> loadedAfter = keys(mgr.getTileCache(), true);
            // The counts compare keys before and after. A tile that is both added and loaded in
            // one frame counts as scheduled and as loaded; one added and removed between the
            // snapshots counts nowhere.
            int scheduled = 0, dropped = 0, loaded = 0;
            for (int32_t k : after)
                scheduled += before.count(k) ? 0 : 1;
            for (int32_t k : before)
                dropped += after.count(k) ? 0 : 1;
            for (int32_t k : loadedAfter)
                loaded += loadedBefore.count(k) ? 0 : 1;
            const KSBucket view(KSBucket(long(avGetNode("/environment/current-tile-id", true)->getIntValue())));
            std::printf("frame %d t=%.2f tile %d %s entries %zu max %d scheduled %d requested %zu loaded %d dropped %d\n",
                        frame, stamp->getReferenceTime(), view.index(), view.basePath().c_str(),
                        mgr.getTileCache().getSize(), mgr.getTileCache().getMaxCacheSize(), scheduled,
                        pager->requested.size() - requestsBefore, loaded, dropped);
        }
        mgr.shutdown();
    }
    pager->cancel();
    // Cleared before the globals are destroyed, so code that tests the pointer during teardown
    // finds null and not an object half gone.
    theGlobalState = nullptr;
    globals.reset();
    return 0;
}
