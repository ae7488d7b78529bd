// nav-probe: runs one piece of the navigation code from the command line.
//   nav-probe init --home DIR [--version V] [--readonly]   open (or make) the cache, print its path
//   nav-probe sql "STATEMENT" [--home DIR] [--version V]     run one statement on the cache
//   nav-probe record TYPE IDENT FREQ RANGE MULTIUSE [LAT LON [NAME...]]
//                                                           a navaid as a data file gives it
//   nav-probe runway LAT,LON,IDENT LAT,LON,IDENT [ELEV_M]    a runway's geometry from its ends
//   nav-probe add-fix IDENT LAT LON                         store a fix
//   nav-probe add-airport IDENT LAT LON ELEV_M NAME [LAT,LON,IDENT:LAT,LON,IDENT[:WIDTH_M]]...
//                                                           store an airport and its runways
//   nav-probe nearest LAT LON N CUTOFF_NM [TYPES]            the N nearest objects
//   nav-probe within LAT LON RANGE_NM [TYPES]                every object within the range
//   nav-probe ident TEXT [--exact]                           objects by ident (prefix unless exact)
//   nav-probe airport IDENT [--scenery DIR]...               an airport with its elevation, weather
//                                                           reports, runways and tower, its
//                                                           per-airport files applied
//   nav-probe rebuild [--root DIR] [--scenery DIR[:DIR...]]  rebuild the cache from the data files
//                                                           when they changed; prints the stages
//   nav-probe tune FREQ LAT LON [TYPES]                      the navaid a radio tuned there receives
// and the route layer's commands of nav_probe_route.hpp (waypoints, airways, procedures),
// the airport ground layer's of nav_probe_ground.hpp (taxi routes, runways in use), and the
// flight plans' of nav_probe_plan.hpp.
// The cache commands take --home DIR, --version V and --readonly anywhere; without --home the
// cache lives in a temporary folder removed at the end.
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/nav_probe_ground.hpp"
#include "src/Navaids/nav_probe_plan.hpp"
#include "src/Navaids/nav_probe_route.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navlist.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/timing/timestamp.hpp"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Prints the whole command list and returns 2, so a caller can end with `return usage();`. That
// sets a malformed command line apart from a command that ran and failed, which exits with 1. The
// text goes to the error stream, so output piped from the probe holds no usage text.
int usage()
{
    std::cerr << "usage: nav-probe init --home DIR [--version V] [--readonly]\n"
                 "       nav-probe sql STATEMENT [--home DIR] [--version V]\n"
                 "       nav-probe record TYPE IDENT FREQ RANGE MULTIUSE [LAT LON [NAME...]]\n"
                 "       nav-probe runway LAT,LON,IDENT LAT,LON,IDENT [ELEV_M]\n"
                 "       nav-probe add-fix IDENT LAT LON\n"
                 "       nav-probe add-airport IDENT LAT LON ELEV_M NAME [LAT,LON,IDENT:LAT,LON,IDENT[:WIDTH_M]]...\n"
                 "       nav-probe nearest LAT LON N CUTOFF_NM [TYPES]\n"
                 "       nav-probe within LAT LON RANGE_NM [TYPES]\n"
                 "       nav-probe ident TEXT [--exact]\n"
                 "       nav-probe airport IDENT [--scenery DIR]...\n"
                 "       nav-probe rebuild [--root DIR] [--scenery DIR[:DIR...]]\n"
                 "       nav-probe tune FREQ LAT LON [TYPES]\n"
              << routeProbeUsage() << groundProbeUsage() << planProbeUsage();
    return 2;
}

// Reads the whole word as a number or throws. std::stod stops quietly at the first character it
// can't use, so the count of characters read is compared with the length: "12abc" reads 12 with 3
// of 6 characters used, and is refused. A word with no number in front, or one out of range, makes
// std::stod itself throw. Either way the exception ends the command in main's handlers.
double number(const std::string& text)
{
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used != text.size())
        throw std::invalid_argument("not a number: " + text);
    return value;
}

// What parseCacheOptions makes of the command line. The command and its positional words are kept
// apart from the options, so each run function can check its arguments by the size of `words` and
// index them from 0, wherever the options stood. An empty `home` asks for a temporary folder, and
// an empty `root` leaves the data root unset.
struct CacheOptions {
    std::string command;
    std::vector<std::string> words;
    std::string home;
    std::string version;
    std::string root;
    bool readOnly = false;
    bool exact = false;
    std::vector<std::string> scenery;
    RouteProbeOptions route;
    GroundProbeOptions ground;
};

// Sorts the arguments in one pass. Returns nothing for an option it does not know, which main
// turns into the usage text. The first word that is not an option becomes the command and later
// ones its arguments, in order. Only a double dash marks an option, so a negative coordinate such
// as -122.4 passes as a plain word.
std::optional<CacheOptions> parseCacheOptions(int argc, char** argv)
{
    CacheOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The `i + 1 < argc` tests keep a value option given last from reading past the arguments.
        // It then falls through to the "--" test below and is refused as unknown.
        if (arg == "--scenery" && i + 1 < argc) {
            // Both ways of giving several folders add to one list in the order written: "--scenery
            // /a:/b --scenery /c" gives /a, /b, /c. Empty pieces, as from "/a::/b", are dropped.
            for (const std::string& folder : keelson::strutils::split(argv[++i], ":"))
                if (!folder.empty())
                    options.scenery.push_back(folder);
        } else if (arg == "--root" && i + 1 < argc)
            options.root = argv[++i];
        else if ((arg == "--home" || arg == "--version") && i + 1 < argc)
            (arg == "--home" ? options.home : options.version) = argv[++i];
        else if (arg == "--level" && i + 1 < argc)
            options.route.level = static_cast<int>(number(argv[++i]));
        else if (arg == "--procedures" && i + 1 < argc)
            options.route.procedures = argv[++i];
        else if (arg == "--readonly")
            options.readOnly = true;
        else if (arg == "--exact")
            options.exact = true;
        else if (parseGroundProbeOption(argc, argv, i, options.ground))
            continue;
        else if (arg.rfind("--", 0) == 0)
            return std::nullopt;
        else if (options.command.empty())
            options.command = arg;
        else
            options.words.push_back(arg);
    }
    // Done after the loop because the default depends on the command, which may come after any
    // option. A --root given by the user wins.
    if (options.root.empty())
        options.root = groundProbeDefaultRoot(options.command);
    return options;
}

// A global state whose user folder is the probe's home, and the cache opened in it.
class ProbeCache
{
public:
    // The order matters: the global state must exist before the home folder, data root, scenery
    // paths and read-only property are set on it, and all of these, with the version text, are in
    // place before the cache instance is created.
    explicit ProbeCache(const CacheOptions& options)
    {
        // With no --home, a fresh temporary folder takes its place and is removed when `_tmp` is
        // destroyed. A folder the user named is created but never marked for removal, so its cache
        // can be used again by the next run.
        KSPath home(options.home);
        if (options.home.empty()) {
            _tmp = std::make_unique<keelson::Dir>(keelson::Dir::tempDir("nav-probe"));
            _tmp->setRemoveOnDestroy();
            home = _tmp->path();
        } else {
            keelson::Dir(home).create(0755);
        }
        _globals = std::make_unique<AVGlobals>();
        // The global pointer only borrows the object. `_globals` owns it, which is why the
        // destructor has to clear the pointer.
        theGlobalState = _globals.get();
        _globals->setHomeDir(home);
        if (!options.root.empty())
            _globals->setDataRoot(KSPath(options.root));
        for (const std::string& folder : options.scenery)
            _globals->appendSceneryPath(KSPath(folder));
        avSetBool("/sim/avhome-readonly", options.readOnly);
        NavDataCache::setVersionText(options.version);
        _cache.reset(NavDataCache::createInstance());
    }
    // Tears down in the reverse of the constructor's order: the cache goes while the global state
    // it was created under still exists, and the pointer is cleared once that state is gone.
    ~ProbeCache()
    {
        _cache.reset();
        _globals.reset();
        theGlobalState = nullptr;
    }
    NavDataCache& cache() { return *_cache; }

private:
    // Declared first so that it is destroyed last: members go in reverse order of declaration and
    // after the destructor's body, so the temporary folder is removed only once the cache in it
    // has been closed.
    std::unique_ptr<keelson::Dir> _tmp;
    std::unique_ptr<AVGlobals> _globals;
    std::unique_ptr<NavDataCache> _cache;
};

// Opens the cache itself instead of being handed one, so a wrong call is refused before any folder
// is made. --home is required here, since a cache made in a temporary folder would be gone by the
// time its path was read.
int runInit(const CacheOptions& options)
{
    if (options.home.empty() || !options.words.empty())
        return usage();
    ProbeCache probe(options);
    std::cout << probe.cache().path().utf8Str() << "\n"
              << "schema-version " << probe.cache().readIntProperty("schema-version") << "\n"
              << "read-only " << (probe.cache().isReadOnly() ? 1 : 0) << "\n";
    return 0;
}

// The statement has to arrive as a single word, so it must be quoted in the shell; split into
// several words it gets the usage text. Each row prints as one line with its columns joined by
// "|".
int runSql(const CacheOptions& options)
{
    if (options.words.size() != 1)
        return usage();
    ProbeCache probe(options);
    for (const std::vector<std::string>& row : probe.cache().runDeveloperSql(options.words[0]))
        std::cout << keelson::strutils::join(row, "|") << "\n";
    return 0;
}

// Builds a record straight from the arguments without opening a cache, to show what the record
// classes make of a data file's values. It reads `argv` by position: TYPE is argv[2], MULTIUSE
// argv[6], LAT and LON argv[7] and argv[8], and the name starts at argv[9].
int runRecord(int argc, char** argv)
{
    if (argc < 7)
        return usage();
    const AVPositioned::Type type = AVPositioned::typeFromName(argv[2]);
    if (type == AVPositioned::INVALID) {
        std::cerr << "nav-probe: unknown type '" << argv[2] << "'\n";
        return 1;
    }
    const std::string ident = argv[3];
    const auto fileFreq = static_cast<int32_t>(number(argv[4]));
    auto range = static_cast<int32_t>(number(argv[5]));
    const double multiuse = number(argv[6]);
    KSGeod pos;
    // The position is read only when both LAT and LON are there. fromDeg takes the longitude
    // first, the reverse of the command line's order.
    if (argc >= 9)
        pos = KSGeod::fromDeg(number(argv[8]), number(argv[7]));
    // The lower of the two bounds keeps the start of the range from passing its end: with 7
    // arguments both ends are argv + 7 and the name is empty. With 11, the words argv[9] and
    // argv[10] are joined with a space.
    std::vector<std::string> nameWords(argv + std::min(argc, 9), argv + argc);
    const std::string name = keelson::strutils::join(nameWords, " ");

    // This range test relies on the marker types standing next to each other in the type
    // enumeration, from outer to inner. A type inserted between them would be treated as a marker.
    const bool marker = type >= AVPositioned::OUTER_MARKER && type <= AVPositioned::INNER_MARKER;
    std::cout << "type " << type << " " << AVPositioned::nameForType(type) << "\n";
    if (marker) {
        // A marker is built from its type and position alone. The ident, frequency, range and
        // multiuse arguments are not used for it, but the numbers among them must still read or
        // the command has already failed.
        AVMarkerBeaconRecord record(0, type, 0, pos);
        std::cout << "ident '" << record.ident() << "'\n";
    } else {
        // A range of 0 or less stands for none given, and the default for the type takes its place
        // before the record is built.
        if (range < 1)
            range = navaidDefaultRangeNm(type);
        AVNavRecord record(0, type, ident, name, pos, navaidStoredFrequency(type, fileFreq), range, multiuse, 0);
        std::cout << "ident '" << record.ident() << "'\nname '" << record.name() << "'\n"
                  << "frequency " << record.frequency() << "\n"
                  << "range-nm " << record.rangeNm() << "\n"
                  << "multiuse " << std::to_string(record.multiuse()) << "\n"
                  << "vortac " << (record.isVORTAC() ? 1 : 0) << "\n";
        if (type == AVPositioned::GLIDESLOPE) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f", record.glideSlopeAngleDeg());
            std::cout << "glideslope-deg " << text << "\n";
        }
        if (type == AVPositioned::ILS || type == AVPositioned::LOCALIZER)
            std::cout << "localizer-width-deg " << record.localizerWidth() << "\n";
    }
    const KSVec3<double> cart = KSVec3<double>::fromGeod(pos);
    char text[128];
    std::snprintf(text, sizeof text, "cart %.6f %.6f %.6f", cart.x(), cart.y(), cart.z());
    std::cout << text << "\n";
    return 0;
}

// One end of a runway as typed on the command line, shared by the `runway` and `add-airport`
// commands.
struct RunwayEnd {
    KSGeod pos;
    std::string ident;
};

// Splits "47.4,8.5,16" into latitude 47.4, longitude 8.5 and ident "16", then passes the longitude
// first, as fromDegM wants it. The elevation comes from the caller because the text has none, so
// both ends of a runway get the same one. Anything but three parts throws.
RunwayEnd parseEnd(const std::string& text, double elevM)
{
    const std::vector<std::string> parts = keelson::strutils::split(text, ",");
    if (parts.size() != 3)
        throw std::invalid_argument("a runway end is LAT,LON,IDENT: " + text);
    return {KSGeod::fromDegM(number(parts[1]), number(parts[0]), elevM), parts[2]};
}

// Works out both directions of a runway from its two ends and prints what AVRunway derives from
// each, without a cache.
int runRunway(int argc, char** argv)
{
    if (argc < 4 || argc > 5)
        return usage();
    const double elevM = argc == 5 ? number(argv[4]) : 0.0;
    const RunwayEnd a = parseEnd(argv[2], elevM);
    const RunwayEnd b = parseEnd(argv[3], elevM);
    double course, reverse, length;
    // Gives the length and two headings: `course` from the first end towards the second, and
    // `reverse` from the second back towards the first. Each runway below takes the heading that
    // leaves its own end.
    if (!KSGeodesy::inverse(a.pos, b.pos, course, reverse, length)) {
        std::cerr << "nav-probe: the runway ends give no geodesic\n";
        return 1;
    }
    const AVRunway first(1, 0, a.ident, a.pos, course, length, 45.0, 0.0, 0.0, 1);
    const AVRunway second(2, 0, b.ident, b.pos, reverse, length, 45.0, 0.0, 0.0, 1);
    char text[256];
    std::snprintf(text, sizeof text, "length-m %.3f\n", length);
    std::cout << text;
    // The two lines check each other: the far end printed for one runway should fall on the
    // position given for the other, and both should show the same centre, as each measures half
    // the length from its own end.
    for (const AVRunway* end : {&first, &second}) {
        const KSGeod far = end->endPosition();
        const KSGeod middle = end->pointOnCenterline(length / 2.0);
        std::snprintf(text, sizeof text,
                      "%s heading %.6f reciprocal %s end %.9f,%.9f centre %.9f,%.9f,%.3f\n", end->ident().c_str(),
                      end->heading(), AVRunway::reciprocalIdent(end->ident()).c_str(), far.getLatitudeDeg(),
                      far.getLongitudeDeg(), middle.getLatitudeDeg(), middle.getLongitudeDeg(),
                      middle.getElevationM());
        std::cout << text;
    }
    return 0;
}

// Prints one object on one line for the search commands and `airport`. `from` may be null, in
// which case no distance is shown.
void printObject(const AVPositioned& p, const KSGeod* from)
{
    char text[256];
    std::snprintf(text, sizeof text, "%lld %s %s %.6f %.6f", static_cast<long long>(p.guid()),
                  AVPositioned::nameForType(p.type()), p.ident().c_str(), p.geod().getLatitudeDeg(),
                  p.geod().getLongitudeDeg());
    std::cout << text;
    if (from) {
        // The distance is the straight line between the two earth-centred points in metres,
        // divided by 1852 for nautical miles. It is not measured along the surface: a quarter of
        // the way round the globe it gives about 1.41 earth radii where the surface path is 1.57.
        // Over short distances the two hardly differ.
        std::snprintf(text, sizeof text, " %.3f nm", (p.cart() - KSVec3<double>::fromGeod(*from)).length() / 1852.0);
        std::cout << text;
    }
    if (p.name() != p.ident())
        std::cout << " '" << p.name() << "'";
    std::cout << "\n";
}

// Makes a filter from the optional TYPES word, or returns null when the word was not given. The
// searches take that null as their filter argument, so the caller must keep the returned pointer
// alive until the search has returned.
std::unique_ptr<AVPositioned::TypeFilter> filterOf(const std::vector<std::string>& words, std::size_t index)
{
    if (words.size() <= index)
        return nullptr;
    return std::make_unique<AVPositioned::TypeFilter>(words[index]);
}

int runAddFix(NavDataCache& cache, const CacheOptions& o)
{
    if (o.words.size() != 3)
        return usage();
    std::cout << cache.insertFix(o.words[0], KSGeod::fromDeg(number(o.words[2]), number(o.words[1]))) << "\n";
    return 0;
}

// Stores the airport first, since its id is needed to place it and to attach the runways. NAME is
// a single word, so a name with spaces must be quoted; otherwise its second word would be taken
// for a runway.
int runAddAirport(NavDataCache& cache, const CacheOptions& o)
{
    if (o.words.size() < 5)
        return usage();
    // The one transaction covers the airport and all its runways. A bad runway argument throws
    // before the commit at the end is reached, so the airport is not committed with only some of
    // its runways.
    NavDataCache::Transaction all(&cache);
    const PositionedID apt = cache.insertAirport(AVPositioned::AIRPORT, o.words[0], o.words[4]);
    cache.updatePosition(apt, KSGeod::fromDegM(number(o.words[2]), number(o.words[1]), number(o.words[3])));
    for (std::size_t i = 5; i < o.words.size(); ++i) {
        // "47.48,8.54,16:47.45,8.56,34:60" splits into two ends and a width of 60 m. Without the
        // third part the width is 45 m.
        const std::vector<std::string> ends = keelson::strutils::split(o.words[i], ":");
        if (ends.size() < 2)
            throw std::invalid_argument("a runway is LAT,LON,IDENT:LAT,LON,IDENT[:WIDTH_M]: " + o.words[i]);
        const double elev = number(o.words[3]);
        const RunwayEnd a = parseEnd(ends[0], elev), b = parseEnd(ends[1], elev);
        const double width = ends.size() > 2 ? number(ends[2]) : 45.0;
        double course, reverse, length;
        if (!KSGeodesy::inverse(a.pos, b.pos, course, reverse, length))
            throw std::invalid_argument("the runway ends give no geodesic: " + o.words[i]);
        // Each runway is stored as two rows, one per direction, with the same length and width but
        // opposite headings. The rows can be linked as reciprocals only after both have been
        // inserted and have ids.
        const PositionedID ra = cache.insertRunway(AVPositioned::RUNWAY, a.ident, a.pos, apt, course, length, width, 0, 0, 1);
        const PositionedID rb = cache.insertRunway(AVPositioned::RUNWAY, b.ident, b.pos, apt, reverse, length, width, 0, 0, 1);
        cache.setRunwayReciprocal(ra, rb);
    }
    all.commit();
    std::cout << apt << "\n";
    return 0;
}

// Serves both `nearest` and `within`, which differ in their third word on. The optional TYPES word
// comes right after the required ones, so `needed` is also its index: in "nearest 47.4 8.5 5 20
// vor" four words are required and words[4] is the filter.
int runNearest(const CacheOptions& o, bool within)
{
    const std::size_t needed = within ? 3 : 4;
    if (o.words.size() < needed || o.words.size() > needed + 1)
        return usage();
    const KSGeod pos = KSGeod::fromDeg(number(o.words[1]), number(o.words[0]));
    const auto filter = filterOf(o.words, needed);
    // These searches are static and take no cache argument; runCacheCommand has opened the probe's
    // cache beforehand and keeps it open until this returns.
    const AVPositionedList found =
        within ? AVPositioned::findWithinRange(pos, number(o.words[2]), filter.get())
               : AVPositioned::findClosestN(pos, static_cast<unsigned int>(number(o.words[2])), number(o.words[3]),
                                            filter.get());
    for (const AVPositionedRef& p : found)
        printObject(*p, &pos);
    return 0;
}

int runIdent(const CacheOptions& o)
{
    if (o.words.size() != 1)
        return usage();
    for (const AVPositionedRef& p : AVPositioned::findAllWithIdent(o.words[0], nullptr, o.exact))
        printObject(*p, nullptr);
    return 0;
}

int runAirport(NavDataCache& cache, const CacheOptions& o)
{
    if (o.words.size() != 1)
        return usage();
    // The filter lets through only the three airport types, and the cast to AVAirport below
    // depends on that. Without it, a navaid with the same ident could come first in the list.
    AVPositioned::TypeFilter ports(std::vector<AVPositioned::Type>{AVPositioned::AIRPORT, AVPositioned::HELIPORT,
                                                                   AVPositioned::SEAPORT});
    const AVPositionedList found = cache.findAllWithIdent(o.words[0], &ports, true);
    if (found.empty()) {
        std::cerr << "nav-probe: no airport '" << o.words[0] << "'\n";
        return 1;
    }
    // A plain pointer into the list's first entry, valid while `found` holds its reference. If
    // several airports share the ident, only the first is shown.
    const auto* airport = static_cast<const AVAirport*>(found.front().get());
    printObject(*airport, nullptr);
    char text[256];
    std::snprintf(text, sizeof text, "field elev-m %.1f weather-reports %s\n", airport->geod().getElevationM(),
                  airport->hasMetar() ? "yes" : "no");
    std::cout << text;
    for (const AVRunwayRef& r : airport->getRunways()) {
        const KSGeod t = r->thresholdPosition();
        std::snprintf(text, sizeof text,
                      "runway %s heading %.3f length-m %.3f width-m %.1f threshold %.6f,%.6f displaced-m %.1f "
                      "stopway-m %.1f\n",
                      r->ident().c_str(), r->heading(), r->length(), r->width(), t.getLatitudeDeg(),
                      t.getLongitudeDeg(), r->displacedThreshold(), r->stopway());
        std::cout << text;
    }
    const KSGeod tower = airport->getTowerLocation();
    std::snprintf(text, sizeof text, "tower %.6f,%.6f,%.1f%s\n", tower.getLatitudeDeg(), tower.getLongitudeDeg(),
                  tower.getElevationM(), airport->hasTower() ? "" : " (estimated)");
    std::cout << text;
    return 0;
}

// Drives the rebuild to its end by polling, then reports the stages, the time taken and the
// outcome. When nothing has changed it returns 0 without starting one.
int runRebuild(NavDataCache& cache, const CacheOptions& o)
{
    if (!o.words.empty())
        return usage();
    if (!cache.isRebuildRequired()) {
        std::cout << "no rebuild required\n";
        return 0;
    }
    const KSTimeStamp started = KSTimeStamp::now();
    bool announced = false;
    // REBUILD_DONE means finished, not succeeded, which is why the error text is checked after the
    // loop. The 20 ms sleep keeps the polling from taking a whole processor core.
    while (cache.rebuild() != REBUILD_DONE) {
        if (cache.isWaitingForOtherProcess() && !announced) {
            // Said once rather than at every poll, and flushed with std::endl so that it shows
            // during the wait even when the output is a pipe.
            std::cout << "waiting for another process's rebuild" << std::endl;
            announced = true;
        }
        keelson::platform::sleepMilliseconds(20);
    }
    const bool ok = cache.lastRebuildError().empty();
    const std::vector<int> stages = cache.rebuildStageHistory();
    for (int stage : stages)
        std::cout << "stage " << stage << "\n";
    // No stages and no error means that this process did none of the work. With an error, the
    // failure line below tells the story instead.
    if (stages.empty() && ok)
        std::cout << "rebuilt by another process\n";
    std::cout << "cache rebuild took: " << started.elapsedMSec() << " msec\n";
    if (!ok) {
        std::cout << "rebuild failed: " << cache.lastRebuildError() << "\n";
        return 1;
    }
    return 0;
}

// Finding no navaid is a valid answer here: it prints "none" and returns 0, whereas `airport`
// returns 1 for an unknown ident.
int runTune(const CacheOptions& o)
{
    if (o.words.size() < 3 || o.words.size() > 4)
        return usage();
    const double freq = number(o.words[0]);
    const KSGeod pos = KSGeod::fromDeg(number(o.words[2]), number(o.words[1]));
    std::unique_ptr<AVPositioned::TypeFilter> filter;
    if (o.words.size() == 4)
        filter = std::make_unique<AVPositioned::TypeFilter>(o.words[3]);
    AVNavRecordRef navaid = AVNavList::findByFreq(freq, pos, filter.get());
    if (!navaid) {
        std::cout << "none\n";
        return 0;
    }
    char text[512];
    std::snprintf(text, sizeof text, "%s %s %s freq %d range-nm %d at %.6f,%.6f distance-nm %.2f\n",
                  navaid->ident().c_str(), AVPositioned::nameForType(navaid->type()), navaid->name().c_str(),
                  navaid->frequency(), navaid->rangeNm(), navaid->geod().getLatitudeDeg(),
                  navaid->geod().getLongitudeDeg(), KSGeodesy::distanceNm(pos, navaid->geod()));
    std::cout << text;
    return 0;
}

// Hands the command to its run function. `init` and `sql` come before `probe` is made because each
// opens a ProbeCache of its own, and two at once would compete for the one global state pointer.
// For the rest, `probe` must stay alive until the command returns, as several of them reach the
// cache without being passed it.
int runCacheCommand(const CacheOptions& o)
{
    if (o.command == "init")
        return runInit(o);
    if (o.command == "sql")
        return runSql(o);
    ProbeCache probe(o);
    if (o.command == "add-fix")
        return runAddFix(probe.cache(), o);
    if (o.command == "add-airport")
        return runAddAirport(probe.cache(), o);
    if (o.command == "nearest" || o.command == "within")
        return runNearest(o, o.command == "within");
    if (o.command == "ident")
        return runIdent(o);
    if (o.command == "airport")
        return runAirport(probe.cache(), o);
    if (o.command == "rebuild")
        return runRebuild(probe.cache(), o);
    if (o.command == "tune")
        return runTune(o);
    if (isRouteProbeCommand(o.command))
        return runRouteProbeCommand(o.command, o.words, o.route);
    if (isGroundProbeCommand(o.command))
        return runGroundProbeCommand(o.command, o.words, o.ground);
    if (isPlanProbeCommand(o.command))
        return runPlanProbeCommand(o.command, o.words);
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // `record` and `runway` are picked out before the options are parsed: they read `argv` by
    // position and need no cache. Exceptions from any command end up here as one line on the error
    // stream and exit code 1.
    try {
        if (command == "record")
            return runRecord(argc, argv);
        if (command == "runway")
            return runRunway(argc, argv);
        const std::optional<CacheOptions> options = parseCacheOptions(argc, argv);
        if (!options)
            return usage();
        return runCacheCommand(*options);
    } catch (const ks_exception& e) {
        std::cerr << "nav-probe: " << e.getMessage() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "nav-probe: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
