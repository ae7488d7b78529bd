// nav-probe: runs one piece of the navigation code from the command line.
//   nav-probe init --home DIR [--version V] [--readonly]   open (or make) the cache, print its path
//   nav-probe sql "STATEMENT" [--home DIR] [--version V]     run one statement on the cache
//   nav-probe record TYPE IDENT FREQ RANGE MULTIUSE [LAT LON [NAME...]]
//                                                           a navaid as a data file gives it
//   nav-probe runway LAT,LON,IDENT LAT,LON,IDENT [ELEV_M]    a runway's geometry from its ends
// Without --home the cache lives in a temporary folder removed at the end.
#include "src/Airports/runways.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: nav-probe init --home DIR [--version V] [--readonly]\n"
                 "       nav-probe sql STATEMENT [--home DIR] [--version V]\n"
                 "       nav-probe record TYPE IDENT FREQ RANGE MULTIUSE [LAT LON [NAME...]]\n"
                 "       nav-probe runway LAT,LON,IDENT LAT,LON,IDENT [ELEV_M]\n";
    return 2;
}

double number(const std::string& text)
{
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used != text.size())
        throw std::invalid_argument("not a number: " + text);
    return value;
}

struct CacheOptions {
    std::vector<std::string> words;
    std::string home;
    std::string version;
    bool readOnly = false;
};

std::optional<CacheOptions> parseCacheOptions(int argc, char** argv)
{
    CacheOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--home" || arg == "--version") && i + 1 < argc)
            (arg == "--home" ? options.home : options.version) = argv[++i];
        else if (arg == "--readonly")
            options.readOnly = true;
        else if (arg.rfind("--", 0) == 0)
            return std::nullopt;
        else
            options.words.push_back(arg);
    }
    return options;
}

// A global state whose user folder is the probe's home, and the cache opened in it.
class ProbeCache
{
public:
    explicit ProbeCache(const CacheOptions& options)
    {
        KSPath home(options.home);
        if (options.home.empty()) {
            _tmp = std::make_unique<keelson::Dir>(keelson::Dir::tempDir("nav-probe"));
            _tmp->setRemoveOnDestroy();
            home = _tmp->path();
        } else {
            keelson::Dir(home).create(0755);
        }
        _globals = std::make_unique<AVGlobals>();
        theGlobalState = _globals.get();
        _globals->setHomeDir(home);
        avSetBool("/sim/avhome-readonly", options.readOnly);
        NavDataCache::setVersionText(options.version);
        _cache.reset(NavDataCache::createInstance());
    }
    ~ProbeCache()
    {
        _cache.reset();
        _globals.reset();
        theGlobalState = nullptr;
    }
    NavDataCache& cache() { return *_cache; }

private:
    std::unique_ptr<keelson::Dir> _tmp;
    std::unique_ptr<AVGlobals> _globals;
    std::unique_ptr<NavDataCache> _cache;
};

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

int runSql(const CacheOptions& options)
{
    if (options.words.size() != 1)
        return usage();
    ProbeCache probe(options);
    for (const std::vector<std::string>& row : probe.cache().runDeveloperSql(options.words[0]))
        std::cout << keelson::strutils::join(row, "|") << "\n";
    return 0;
}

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
    if (argc >= 9)
        pos = KSGeod::fromDeg(number(argv[8]), number(argv[7]));
    std::vector<std::string> nameWords(argv + std::min(argc, 9), argv + argc);
    const std::string name = keelson::strutils::join(nameWords, " ");

    const bool marker = type >= AVPositioned::OUTER_MARKER && type <= AVPositioned::INNER_MARKER;
    std::cout << "type " << type << " " << AVPositioned::nameForType(type) << "\n";
    if (marker) {
        AVMarkerBeaconRecord record(0, type, 0, pos);
        std::cout << "ident '" << record.ident() << "'\n";
    } else {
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

struct RunwayEnd {
    KSGeod pos;
    std::string ident;
};

RunwayEnd parseEnd(const std::string& text, double elevM)
{
    const std::vector<std::string> parts = keelson::strutils::split(text, ",");
    if (parts.size() != 3)
        throw std::invalid_argument("a runway end is LAT,LON,IDENT: " + text);
    return {KSGeod::fromDegM(number(parts[1]), number(parts[0]), elevM), parts[2]};
}

int runRunway(int argc, char** argv)
{
    if (argc < 4 || argc > 5)
        return usage();
    const double elevM = argc == 5 ? number(argv[4]) : 0.0;
    const RunwayEnd a = parseEnd(argv[2], elevM);
    const RunwayEnd b = parseEnd(argv[3], elevM);
    double course, reverse, length;
    if (!KSGeodesy::inverse(a.pos, b.pos, course, reverse, length)) {
        std::cerr << "nav-probe: the runway ends give no geodesic\n";
        return 1;
    }
    const AVRunway first(1, 0, a.ident, a.pos, course, length, 45.0, 0.0, 0.0, 1);
    const AVRunway second(2, 0, b.ident, b.pos, reverse, length, 45.0, 0.0, 0.0, 1);
    char text[256];
    std::snprintf(text, sizeof text, "length-m %.3f\n", length);
    std::cout << text;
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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    try {
        if (command == "record")
            return runRecord(argc, argv);
        if (command == "runway")
            return runRunway(argc, argv);
        if (command == "init" || command == "sql") {
            const std::optional<CacheOptions> options = parseCacheOptions(argc, argv);
            if (!options)
                return usage();
            return command == "init" ? runInit(*options) : runSql(*options);
        }
    } catch (const ks_exception& e) {
        std::cerr << "nav-probe: " << e.getMessage() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "nav-probe: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
