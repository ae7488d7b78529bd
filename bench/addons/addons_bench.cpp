// Add-on versions and metadata files against the floors of the same work:
//  - parsing and comparing version texts, against sscanf of the three numbers and a memcmp
//    of the suffix (no grammar, no range checks, no order of suffixes);
//  - reading metadata files, against readProperties of the same files followed by the two
//    looks at the file system a reader must take for each (the licence file's status, and
//    whether the folder on its way is a link that could lead out of the add-on): readProperties
//    alone, which takes neither, stays beside it without a goal;
//  - resolving "[addon=<id>]<path>" resource names against 50 registered add-ons, against
//    the C library's realpath of the same joined paths (the name's parsing, the registry
//    lookup, the containment, file type and whitelist checks are what the provider adds).

#include "bench/common/ratio_reporter.hpp"

#include "src/Addons/addon_manager.hpp"
#include "src/Addons/metadata_parser.hpp"
#include "src/Addons/resource_provider.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/filesystem.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace aerovane::addons;

namespace {

constexpr int kVersions = 1000000;
constexpr int kFiles = 1000;

// Builds the million texts on the first call and hands out the same vector afterwards, so both
// version benchmarks read equal input. The texts stay in place for the whole program, which the
// floor relies on when it keeps a pointer to the previous suffix.
const std::vector<std::string>& versionTexts()
{
    static const std::vector<std::string> texts = [] {
        const char* suffixes[] = {"", "a1", "b2", "rc3", ".dev4", "rc1.dev2", "", ""};
        std::vector<std::string> t;
        t.reserve(kVersions);
        uint32_t x = 12345;
        for (int i = 0; i < kVersions; ++i) {
            // A linear congruential step in 32-bit unsigned arithmetic, where wrapping is well
            // defined, gives the same texts in every run. The first x is 3554416254 (0xD3DC167E):
            // the top byte gives 211, the next byte 220, bits 8 to 17 give 22, and bits 4 to 6
            // pick slot 7, an empty suffix, so the first text is "211.220.22".
            x = x * 1103515245u + 12345u;
            t.push_back(std::to_string(x >> 24) + "." + std::to_string((x >> 16) & 0xff) + "." +
                        std::to_string((x >> 8) & 0x3ff) + suffixes[(x >> 4) & 7]);
        }
        return t;
    }();
    return texts;
}

void BM_Versions_Floor(benchmark::State& state)
{
    const auto& texts = versionTexts();
    for (auto _ : state) {
        int lower = 0;
        int prev[3] = {0, 0, 0};
        const char* prevSuffix = "";
        for (const std::string& t : texts) {
            int v[3];
            int end = 0;
            // %n stores how many characters were read and does not count as a conversion, so a
            // full match returns 3. For "1.2.3rc1" end becomes 5 and the suffix is "rc1"; for a
            // text without a suffix it lands on the terminating zero.
            if (std::sscanf(t.c_str(), "%d.%d.%d%n", &v[0], &v[1], &v[2], &end) != 3)
                continue;
            const char* suffix = t.c_str() + end;
            const int c = std::memcmp(v, prev, sizeof v);
            lower += c < 0 || (c == 0 && std::strcmp(suffix, prevSuffix) < 0);
            std::memcpy(prev, v, sizeof v);
            // Keeps a pointer, not a copy: the text it points into lives in the static vector, so
            // it is still there on the next turn.
            prevSuffix = suffix;
        }
        benchmark::DoNotOptimize(lower);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVersions);
}

// Times construction from text, comparison and assignment together. The first text meets a
// default-constructed AddonVersion, where the floor starts from three zeros and an empty suffix.
void BM_Versions_Parse_Compare(benchmark::State& state)
{
    const auto& texts = versionTexts();
    for (auto _ : state) {
        int lower = 0;
        AddonVersion prev;
        for (const std::string& t : texts) {
            AddonVersion v(t);
            lower += v < prev;
            prev = v;
        }
        benchmark::DoNotOptimize(lower);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVersions);
}

// Writes the add-on folders on the first call, ahead of the timed loop that needs them, and
// returns the same root after that. The process id in the name keeps two running benchmarks apart,
// and remove_all clears what an earlier process with the same id may have left.
const std::filesystem::path& addonsRoot()
{
    static const std::filesystem::path root = [] {
        const std::filesystem::path r = std::filesystem::temp_directory_path() / ("av-addons-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(r);
        for (int i = 0; i < kFiles; ++i) {
            const std::filesystem::path dir = r / ("addon" + std::to_string(i));
            std::filesystem::create_directories(dir / "docs");
            // The stream is a temporary, so the file is closed and complete when the statement
            // ends. The path docs/LICENSE is the one the metadata's file element names below, and
            // the one the licence checks look at.
            std::ofstream(dir / "docs" / "LICENSE") << "GPL-2.0-or-later\n";
            // The number goes into the identifier, the name and the version, so no two files are
            // alike: add-on 37 gets org.example.addon37 and version 1.7.37rc1.
            std::ofstream(dir / "addon-metadata.xml")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PropertyList>\n"
                   "  <meta>\n    <file-type type=\"string\">Aerovane add-on metadata</file-type>\n"
                   "    <format-version type=\"int\">1</format-version>\n  </meta>\n"
                   "  <addon>\n    <identifier>org.example.addon"
                << i
                << "</identifier>\n    <name>Add-on " << i
                << "</name>\n    <version>1." << i % 10 << "." << i
                << "rc1</version>\n"
                   "    <authors>\n      <author><name>Ada</name><email>ada@example.org</email>"
                   "<url>https://example.org/ada</url></author>\n"
                   "      <author><name>Bob</name></author>\n    </authors>\n"
                   "    <maintainers><maintainer><name>Max</name></maintainer></maintainers>\n"
                   "    <short-description>A livery for the Petrel</short-description>\n"
                   "    <long-description>A longer text about the livery, its colours and what it needs.</long-description>\n"
                   "    <license><designation>GPL-2.0-or-later</designation><file>docs/LICENSE</file>"
                   "<url>https://www.gnu.org/licenses/</url></license>\n"
                   "    <tags><tag>livery</tag><tag>petrel</tag><tag>red</tag></tags>\n"
                   "    <min-AV-version>2020.1.0</min-AV-version><max-AV-version>none</max-AV-version>\n"
                   "    <urls><home-page>https://example.org</home-page><download>https://example.org/d</download>"
                   "<support>https://example.org/s</support><code-repository>https://example.org/c</code-repository></urls>\n"
                   "    <localized><fr-FR><name>Livrée</name></fr-FR><de><name>Lackierung</name></de></localized>\n"
                   "  </addon>\n</PropertyList>\n";
        }
        return r;
    }();
    return root;
}

std::vector<KSPath> addonFolders()
{
    std::vector<KSPath> dirs;
    for (int i = 0; i < kFiles; ++i)
        dirs.emplace_back((addonsRoot() / ("addon" + std::to_string(i))).string());
    return dirs;
}

void BM_Metadata_ReadProperties(benchmark::State& state)
{
    const std::vector<KSPath> dirs = addonFolders();
    for (auto _ : state)
        for (const KSPath& d : dirs) {
            // A fresh root for each file keeps the nodes of one file out of the tree of the next;
            // making the tree is part of the measured time.
            KSPropertyNode_ptr root(new KSPropertyNode);
            readProperties(d / AddonMetadataParser::fileName, root.get());
            benchmark::DoNotOptimize(root->nChildren());
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

// The licence file's status and its folder's link status, as plain calls, after the read.
void BM_Metadata_ReadPropertiesAndLicenceChecks(benchmark::State& state)
{
    const std::vector<KSPath> dirs = addonFolders();
    for (auto _ : state)
        for (const KSPath& d : dirs) {
            KSPropertyNode_ptr root(new KSPropertyNode);
            readProperties(d / AddonMetadataParser::fileName, root.get());
            const std::string base = d.utf8Str();
            const auto status = keelson::platform::fileStatus(base + "/docs/LICENSE");
            const bool linked = keelson::platform::isSymbolicLink(base + "/docs");
            // The status is tested before it is dereferenced, so a missing one counts as 0. All
            // three results go into one sum so that none of the calls can be dropped as unused.
            benchmark::DoNotOptimize(root->nChildren() + (status && status->isRegularFile) + linked);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void BM_Metadata_Parse(benchmark::State& state)
{
    const std::vector<KSPath> dirs = addonFolders();
    const std::vector<std::string> languages = {"fr_FR.UTF-8"};
    for (auto _ : state)
        for (const KSPath& d : dirs) {
            AddonMetadata m = AddonMetadataParser::parseMetadataFile(d, languages);
            benchmark::DoNotOptimize(m.name.size());
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

constexpr int kRegistered = 50;
constexpr int kFilesPerAddon = 20;
constexpr int kNames = 100000;

// 50 add-ons registered with a global state of their own, each with 20 data files; the
// names and the joined paths of 10^5 lookups spread over them.
struct Registry {
    std::filesystem::path root;
    std::unique_ptr<AVGlobals> globals;
    // names[n] and joined[n] mean the same file, so both resource benchmarks look up the same
    // targets in the same order.
    std::vector<std::string> names;
    std::vector<std::string> joined;

    // The order matters: the global state is published before the add-on manager is made, each
    // metadata file is written and closed before its add-on is registered, and the allowed paths
    // are set up after the last registration.
    Registry()
    {
        root = std::filesystem::temp_directory_path() / ("av-addons-resource-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "data");
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setHomeDir(KSPath((root / "home").string()));
        globals->setDataRoot(KSPath((root / "data").string()));
        AddonManager::createInstance();
        std::vector<std::string> bases;
        for (int i = 0; i < kRegistered; ++i) {
            const std::filesystem::path dir = root / "addons" / ("addon" + std::to_string(i));
            std::filesystem::create_directories(dir / "data");
            for (int k = 0; k < kFilesPerAddon; ++k)
                std::ofstream(dir / "data" / ("f" + std::to_string(k) + ".xml")) << "<PropertyList/>\n";
            std::ofstream(dir / "addon-metadata.xml")
                << "<PropertyList><meta><file-type>Aerovane add-on metadata</file-type><format-version>1</format-version>"
                   "</meta><addon><identifier>org.example.bench"
                << i << "</identifier><name>Bench " << i << "</name><version>1.0.0</version></addon></PropertyList>";
            AddonManager::instance()->registerAddon(KSPath(dir.string()));
            bases.push_back(dir.string());
        }
        avInitAllowedPaths();
        uint32_t x = 777;
        for (int n = 0; n < kNames; ++n) {
            x = x * 1103515245u + 12345u;
            // The low bits of such a generator repeat soon, so both picks shift them out. The
            // first x after 777 is 2732865806: x >> 8 is 10675257, which leaves 7 modulo 50, and x
            // >> 20 is 2606, which leaves 6 modulo 20. The first name is therefore
            // "[addon=org.example.bench7]data/f6.xml", and its joined path ends in
            // addon7/data/f6.xml.
            const int i = int((x >> 8) % kRegistered), k = int((x >> 20) % kFilesPerAddon);
            const std::string rel = "data/f" + std::to_string(k) + ".xml";
            names.push_back("[addon=org.example.bench" + std::to_string(i) + "]" + rel);
            joined.push_back(bases[size_t(i)] + "/" + rel);
        }
    }
    // The manager goes while the global state still exists, then the state itself; the global
    // pointer is cleared so that it does not dangle, and the files go last.
    ~Registry()
    {
        AddonManager::reset();
        globals.reset();
        theGlobalState = nullptr;
        std::filesystem::remove_all(root);
    }
};

// Shared by both resource benchmarks and built once, on first use, outside the timed loops. It is
// destroyed at program exit, after main has returned, so the global state stays in place between
// repetitions.
Registry& registry()
{
    static Registry r;
    return r;
}

void BM_Resources_Realpath(benchmark::State& state)
{
    const Registry& r = registry();
    for (auto _ : state) {
        size_t found = 0;
        for (const std::string& path : r.joined)
            found += keelson::platform::systemRealPath(path).has_value();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kNames);
}

void BM_Resources_Resolve(benchmark::State& state)
{
    const Registry& r = registry();
    const aerovane::addons::ResourceProvider provider;
    for (auto _ : state) {
        size_t found = 0;
        for (const std::string& name : r.names)
            found += !provider.resolve(name, KSPath()).isNull();
        // A failed lookup could end early and look fast, so a single null path among the 10^5
        // turns the run into an error instead of a time.
        if (found != r.names.size())
            state.SkipWithError("a name did not resolve");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kNames);
}

BENCHMARK(BM_Versions_Floor)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Versions_Parse_Compare)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Metadata_ReadProperties)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Metadata_ReadPropertiesAndLicenceChecks)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Metadata_Parse)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Resources_Realpath)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Resources_Resolve)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    // Each row holds the measured benchmark, its floor, a label for each and the goal; the names
    // must match the functions registered above. BM_Metadata_Parse appears twice, set against two
    // different floors.
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Versions_Parse_Compare", "BM_Versions_Floor", "parse and compare 10^6 add-on versions",
         "sscanf of three numbers and a compare of the suffix", 3.0},
        {"BM_Metadata_Parse", "BM_Metadata_ReadPropertiesAndLicenceChecks", "read 1,000 add-on metadata files",
         "readProperties of the same files + the licence file's two status calls", 1.3},
        {"BM_Metadata_Parse", "BM_Metadata_ReadProperties", "read 1,000 add-on metadata files",
         "readProperties of the same files", 0},
        {"BM_Resources_Resolve", "BM_Resources_Realpath", "resolve 10^5 add-on resource names against 50 add-ons",
         "realpath of the same joined paths", 1.3},
    });
    // The status is stored first and returned after the cleanup. If a filter skipped the metadata
    // benchmarks, addonsRoot() makes the tree here and it is deleted at once.
    std::filesystem::remove_all(addonsRoot());
    return status;
}
