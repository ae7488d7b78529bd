// The direction finders, the TACAN and the transponder on the converted navaids of
// data/Navaids/nav.dat.gz (its NDBs, VORs and DMEs loaded into a navigation cache of a
// temporary folder) and the shipped TACAN channel table, against their references:
// - one frame of an ADF on the Sea Island NDB, a KR-87 on the same beacon, a TACAN on channel
//   106X (the Vancouver VORTAC) and a Mode C transponder near Vancouver, against the same
//   geodesic work in a plain loop with GeographicLib's Geodesic::Inverse (three inverses, two
//   straight-line distances) plus the same property writes through held pointers;
// - a TACAN retune's channel lookup, against a std::map lookup of the same table's texts;
//   and, for information, a whole retune through the channel property.

#include "bench/common/ratio_reporter.hpp"

#include "src/Instrumentation/airdata/altimeter.hpp"
#include "src/Instrumentation/radios/adf.hpp"
#include "src/Instrumentation/radios/kr87.hpp"
#include "src/Instrumentation/radios/tacan.hpp"
#include "src/Instrumentation/radios/transponder.hpp"

#include "bench/common/nav_cache_fixture.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navaid_loader.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navlist.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// One step of a 60 Hz frame loop, in seconds. It serves both as the time passed to update() and as
// the time base of Receivers::move().
constexpr double kDt = 1.0 / 60;
constexpr double kLat = 49.1939, kLon = -123.1844;

// Sets up what the receivers read through globals. World keeps its own handle on the channel
// table, because BM_MapChannelLookup fills its map from that same table.
struct World : bench::NavCacheFixture {
    std::shared_ptr<AVTacanChannelTable> channels = std::make_shared<AVTacanChannelTable>();
    World() : NavCacheFixture("direction-finders-bench")
    {
        // The first function turns a row code into a type: 2 gives an NDB, 3 a VOR, and 12 and 13
        // both give a DME. Code 4, for example, falls through to INVALID. The second function
        // converts the row's frequency according to that type.
        loadNavaids(
            [](int code) {
                return code == 2                  ? AVPositioned::NDB
                       : code == 3                ? AVPositioned::VOR
                       : code == 12 || code == 13 ? AVPositioned::DME
                                                  : AVPositioned::INVALID;
            },
            [](AVPositioned::Type type, int freq) { return navaidStoredFrequency(type, freq); });
        // The table is filled before it is handed to globals, so whoever fetches it from there
        // finds the channels already in it.
        NavaidDatReader::readTacanChannelFile(globals->getDataRoot() / "Navaids/TACAN_freq.dat", *channels);
        globals->setTacanChannels(channels);
        for (const char* out : {"adf", "tacan", "transponder"})
            avSetDouble(std::string("/systems/electrical/outputs/") + out, 28);
    }
};

// Built on the first call and kept until the program ends. The loading therefore happens before a
// benchmark's timed loop, and once however many benchmarks ask for it.
World& world()
{
    static World w;
    return w;
}

// Builds a configuration node for an instrument's constructor. With an empty body the encoder-path
// child is not created at all, which differs from creating it with an empty text. Callers pass
// .get() of the returned temporary, whose own reference lasts until the end of that full
// expression.
KSPropertyNode_ptr element(const std::string& body = "")
{
    KSPropertyNode_ptr c(new KSPropertyNode);
    if (!body.empty())
        c->setStringValue("encoder-path", body);
    return c;
}

// Owns the four instruments and flies the aircraft. The plain reference calls move() on the same
// object, so both sides of the ratio pay for the same position writes.
struct Receivers {
    std::vector<KSSharedPtr<KSSubsystem>> all;
    KSPropertyNode *lat, *lon, *alt;
    int frame = 0;
    Receivers()
    {
        // Must come first: the navaid cache and the channel table have to be in place before a
        // receiver is constructed, bound or tuned.
        world();
        // The order matters to other code: BM_TacanChannelLookup takes index 2 and casts it to
        // TACAN. Insert a new instrument at the end, or change that index too.
        all = {new ADF(element().get()), new AVKR_87(nullptr), new TACAN(element().get()),
               new Transponder(element("/instrumentation/encoder").get())};
        for (auto& r : all) {
            r->bind();
            r->init();
        }
        // Tuning follows bind() and init(), so these values are the last ones written before the
        // first update.
        avSetInt("/instrumentation/adf/frequencies/selected-khz", 368);
        avSetBool("/instrumentation/adf/serviceable", true);
        avSetInt("/instrumentation/kr-87/outputs/selected-khz", 368);
        avSetBool("/instrumentation/tacan/serviceable", true);
        // The channel is set in two parts: index 0 takes the number and index 4 the band letter,
        // which together make 106X.
        avSetInt("/instrumentation/tacan/frequencies/selected-channel[0]", 106);
        avSetString("/instrumentation/tacan/frequencies/selected-channel[4]", "X");
        avSetInt("/instrumentation/transponder/inputs/knob-mode", 5);
        // This node lies under the encoder path that the Transponder was given through element()
        // above.
        avSetDouble("/instrumentation/encoder/mode-c-alt-ft", 3000);
        lat = avGetNode("/position/latitude-deg", true);
        lon = avGetNode("/position/longitude-deg", true);
        alt = avGetNode("/position/altitude-ft", true);
        lat->setDoubleValue(kLat);
        lon->setDoubleValue(kLon);
        alt->setDoubleValue(3000);
        avSetDouble("/orientation/heading-deg", 90);
    }
    // Steps the aircraft south-east along a short track that repeats. The mask works as a modulo
    // because 4096 is a power of two: t runs from 0 to 4095/60 = 68.25 s, the latitude drops by up
    // to 0.0273 degrees, and then the aircraft jumps back to the start. The counter carries on
    // from one benchmark to the next.
    void move()
    {
        const double t = (frame++ & 4095) * kDt;
        lat->setDoubleValue(kLat - t * 0.0004);
        lon->setDoubleValue(kLon + t * 0.0002);
    }
};

Receivers& receivers()
{
    static Receivers r;
    return r;
}

void BM_DirectionFindersPerFrame(benchmark::State& state)
{
    Receivers& r = receivers();
    // The move is timed along with the updates. The reference does the same, so its cost appears
    // on both sides.
    for (auto _ : state) {
        r.move();
        for (auto& s : r.all)
            s->update(kDt);
    }
}
BENCHMARK(BM_DirectionFindersPerFrame)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

/// The geodesic work of that frame by hand, with the same property writes through held
/// pointers: three inverses on WGS84 (ADF, KR-87, TACAN), the two straight-line distances,
/// and the outputs each instrument writes.
void BM_PlainDirectionFinderWork(benchmark::State& state)
{
    Receivers& r = receivers();
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    // Longitude comes first, then latitude, then the elevation in metres; 14 * 0.3048 converts 14
    // ft to about 4.27 m.
    const KSGeod zvr = KSGeod::fromDegM(-123.22000122070312, 49.19139862060547, 14 * 0.3048);
    const KSGeod yvr = KSGeod::fromDegM(-123.14900207519531, 49.07720184326172, 17 * 0.3048);
    // The beacon does not move, so its Cartesian position is computed once here. The aircraft's is
    // recomputed in every pass.
    const KSVec3<double> zvrCart = KSVec3<double>::fromGeod(zvr);
    // The outputs go under /plain/, away from the nodes the real instruments write. They are
    // looked up before the loop, so the timed part pays for writes and not for path searches.
    auto node = [](const char* path) { return avGetNode(std::string("/plain/") + path, true); };
    KSPropertyNode *adfInRange = node("adf/in-range"), *adfIdent = node("adf/ident"), *adfBearing = node("adf/bearing"),
                   *krTimer = node("kr/timer-string"), *tacanOut[9], *xpdrOut[6];
    for (int i = 0; i < 9; ++i)
        tacanOut[i] = node(("tacan/out" + std::to_string(i)).c_str());
    for (int i = 0; i < 6; ++i)
        xpdrOut[i] = node(("xpdr/out" + std::to_string(i)).c_str());
    // Lives outside the loop because it is the state of the smoothing filter below.
    double bearing = 0;
    for (auto _ : state) {
        r.move();
        const KSGeod here = theGlobalState->getAircraftPosition();
        const KSVec3<double> cart = KSVec3<double>::fromGeod(here);
        double s12 = 0, azi1 = 0, azi2 = 0;
        // ADF
        const double adfDistance = (cart - zvrCart).length();
        wgs84.Inverse(here.getLatitudeDeg(), here.getLongitudeDeg(), zvr.getLatitudeDeg(), zvr.getLongitudeDeg(), s12, azi1, azi2);
        // Closes 0.0083 of the gap to the relative bearing per frame; the 90 is the heading set in
        // Receivers. With azi1 at -90 the target is -180, so a bearing of 0 goes to -1.494 and
        // then to about -2.976.
        bearing += (azi1 - 90 - bearing) * 0.0083;
        // Both sides are in metres: 40 nautical miles are 74080 m.
        adfInRange->setBoolValue(adfDistance < 40 * 1852);
        adfIdent->setStringValue("ZVR");
        adfBearing->setDoubleValue(bearing);
        // KR-87
        benchmark::DoNotOptimize((cart - zvrCart).length());
        wgs84.Inverse(here.getLatitudeDeg(), here.getLongitudeDeg(), zvr.getLatitudeDeg(), zvr.getLongitudeDeg(), s12, azi1, azi2);
        benchmark::DoNotOptimize(azi1);
        krTimer->setStringValue("00:00");
        // TACAN
        wgs84.Inverse(here.getLatitudeDeg(), here.getLongitudeDeg(), yvr.getLatitudeDeg(), yvr.getLongitudeDeg(), s12, azi1, azi2);
        // Combines the surface distance with the height difference and converts metres to nautical
        // miles. For s12 = 12964 m and the aircraft 909 m above the station, the slant range is
        // about 12996 m, or 7.02 nm.
        const double slant = std::hypot(s12, here.getElevationM() - yvr.getElevationM()) * 0.0005399568034557235;
        for (int i = 0; i < 7; ++i)
            tacanOut[i]->setDoubleValue(slant + i);
        tacanOut[7]->setStringValue("YVR");
        tacanOut[8]->setBoolValue(true);
        // Transponder
        for (int i = 0; i < 6; ++i)
            xpdrOut[i]->setIntValue(1200 + i);
    }
}
BENCHMARK(BM_PlainDirectionFinderWork)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

void BM_TacanChannelLookup(benchmark::State& state)
{
    // The static_cast has no run-time check and relies on the order in Receivers::all.
    const auto* tacan = static_cast<const TACAN*>(receivers().all[2].get());
    // These channels carry three digits, so 29X is written 029X. The strings are built before the
    // loop, and the mask of 7 needs exactly eight of them.
    const std::string channels[] = {"029X", "017X", "059Y", "106X", "070X", "126Y", "100X", "045Y"};
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tacan->frequencyForChannel(channels[i++ & 7]));
}
BENCHMARK(BM_TacanChannelLookup)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

/// The same table's texts in a std::map, looked up by the same channels.
void BM_MapChannelLookup(benchmark::State& state)
{
    receivers();
    std::map<std::string, int32_t> table;
    // Tries both bands of channels 17 to 126, 220 names at most. A channel the table lacks is left
    // out of the map.
    for (int n = 17; n <= 126; ++n)
        for (char s : {'X', 'Y'})
            if (auto entry = world().channels->findByChannel(std::to_string(n) + s))
                table[std::to_string(n) + s] = entry->frequency();
    // The same eight channels in the same order as in BM_TacanChannelLookup, but without leading
    // zeros, because the map's keys come from std::to_string.
    const std::string keys[] = {"29X", "17X", "59Y", "106X", "70X", "126Y", "100X", "45Y"};
    int i = 0;
    for (auto _ : state) {
        const auto it = table.find(keys[i++ & 7]);
        // The stored integer is divided by 100, so 11590 becomes 115.9; a channel that is not
        // found yields 0.
        benchmark::DoNotOptimize(it == table.end() ? 0.0 : it->second / 100.0);
    }
}
BENCHMARK(BM_MapChannelLookup)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

void BM_TacanRetuneThroughTheProperty(benchmark::State& state)
{
    receivers();
    KSPropertyNode* number = avGetNode("/instrumentation/tacan/frequencies/selected-channel[0]", true);
    // Neighbouring numbers differ, also across the wrap from 70 to 29, so each write really
    // changes the node. No update() is called: the time covers the write and whatever it triggers
    // on the spot.
    const int numbers[] = {29, 106, 59, 70};
    int i = 0;
    for (auto _ : state)
        number->setIntValue(numbers[i++ & 3]);
    // Puts the shared TACAN back on 106, which the per-frame benchmark and the next repetition
    // expect.
    number->setIntValue(106);
}
BENCHMARK(BM_TacanRetuneThroughTheProperty)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    // The rows find benchmarks by their registered names, so renaming a function means changing
    // its string here as well.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_DirectionFindersPerFrame", "BM_PlainDirectionFinderWork",
          "an ADF, a KR-87, a TACAN and a transponder per frame",
          "the same geodesics (GeographicLib) and property writes in a plain loop", 1.2},
         {"BM_TacanChannelLookup", "BM_MapChannelLookup", "a TACAN retune's channel lookup",
          "a std::map lookup of the same table", 1.0},
         {"BM_TacanRetuneThroughTheProperty", "BM_MapChannelLookup", "a whole TACAN retune through the channel property",
          "a std::map lookup of the same table", 0}});
}
