// Installing packages and applying catalogues.
//
// Install: a 32 MB tree of 800 files as tar.gz, tar.xz and zip, served by nginx on
// 127.0.0.1, installed through the package root (download, MD5, streaming extraction, the
// move into place), against libcurl fetching the same bytes in the same run while OpenSSL's
// MD5 digests them and libarchive extracts them as they arrive. The peak resident size is
// reported after each of our installs: it stays far below the archive's size.
//
// Catalogue: loading a stored catalogue of 1000 and of 5000 packages (read, applied,
// validated), against readProperties of the same file followed by a read of the fields each
// package record is made of (id, name, dir, md5, archive path, tags, variant ids): a loader
// that builds the tree first must come back to those nodes after the parse, when a large
// catalogue's tree no longer sits in the caches, and readProperties alone never does.
// readProperties alone stays beside it as the floor, without a goal.
//
// Refresh: the root's forced refresh of 20 catalogues of 1000 packages each, downloaded
// from nginx on 127.0.0.1, checked, applied and stored, against "curl --parallel" fetching
// the same 20 files over as many connections as our client opens, plus readProperties of each.
//
// Search: a name and a description term over 10k packages, against "grep -ci" of the same
// terms over a file of the same texts.

#include "keelson/io/http_client.hpp"
#include "keelson/io/tests/free_port.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"
#include "keelson/platform/heap_policy.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include "bench/common/archive_reference.hpp"
#include "bench/common/nginx_server.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace pkg = keelson::pkg;

// 50 folders took two of this program's two and a half minutes, 15 half of its minute.
constexpr int kFolders = 8;
constexpr int kFilesPerFolder = 100;
constexpr size_t kFileSize = 40000; // 800 files, 32 MB

struct Inputs {
    keelson::Dir folder;
    std::string root;
    int port = 0;
    std::unique_ptr<keelson::platform::ChildProcess> nginx;
};
Inputs* inputs = nullptr;

/// The archives, their catalogue and the server, made the first time an install benchmark
/// runs, so that the catalogue benchmarks alone start at once; false when they cannot be.
bool installInputsReady();
bool serverReady();

const char* const kKinds[] = {"tgz", "txz", "zip"};
std::string archiveName(const std::string& kind) { return kind == "zip" ? "plane.zip" : "plane." + kind; }
std::string archiveUrl(const std::string& kind)
{
    return "http://127.0.0.1:" + std::to_string(inputs->port) + "/" + archiveName(kind);
}

long peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// ---- Ours ------------------------------------------------------------------------------------

void BM_Install_Ours(benchmark::State& state, const std::string& kind)
{
    if (!installInputsReady()) {
        state.SkipWithError("the archives or the server are missing");
        return;
    }
    const std::string rootDir = inputs->root + "/root";
    HTTP::Client client;
    pkg::RootRef root(new pkg::Root(KSPath(rootDir), "1.0.0"));
    root->setHTTPClient(&client);
    pkg::PackageRef package = root->getPackageById("bench." + kind);
    if (!package) {
        state.SkipWithError("no package in the catalogue");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (pkg::InstallRef old = package->existingInstall())
            old->uninstall();
        state.ResumeTiming();
        pkg::InstallRef install = package->install();
        while (root->hasQueuedInstalls())
            client.update(10);
        if (install->status() != pkg::Success)
            state.SkipWithError("install failed");
    }
    state.counters["peak_rss_MB"] = static_cast<double>(peakResidentMegabytes());
    state.SetBytesProcessed(state.iterations() * kFolders * kFilesPerFolder * int64_t(kFileSize));
}

// ---- Reference: libcurl feeding OpenSSL's MD5 and libarchive -------------------------------

struct CurlFeed {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    std::string buffer;    // bytes received, not yet handed to libarchive
    std::string handedOut; // the block libarchive is reading
    EVP_MD_CTX* md5 = nullptr;
    bool running = true;

    static size_t onBody(char* data, size_t size, size_t count, void* self)
    {
        auto* feed = static_cast<CurlFeed*>(self);
        EVP_DigestUpdate(feed->md5, data, size * count);
        feed->buffer.append(data, size * count);
        return size * count;
    }
    // libarchive pulls: the transfer runs until a block has arrived or the transfer ended.
    static la_ssize_t onRead(archive*, void* self, const void** block)
    {
        auto* feed = static_cast<CurlFeed*>(self);
        while (feed->buffer.empty() && feed->running) {
            int still = 0;
            curl_multi_perform(feed->multi, &still);
            feed->running = still > 0;
            if (feed->buffer.empty() && feed->running)
                curl_multi_wait(feed->multi, nullptr, 0, 100, nullptr);
        }
        feed->handedOut.swap(feed->buffer);
        feed->buffer.clear();
        *block = feed->handedOut.data();
        return static_cast<la_ssize_t>(feed->handedOut.size());
    }
};

void BM_Install_CurlLibarchive(benchmark::State& state, const std::string& kind)
{
    if (!installInputsReady()) {
        state.SkipWithError("the archives or the server are missing");
        return;
    }
    const std::string out = inputs->root + "/reference";
    for (auto _ : state) {
        state.PauseTiming();
        keelson::bench::freshFolder(out);
        state.ResumeTiming();
        CurlFeed feed;
        feed.multi = curl_multi_init();
        feed.easy = curl_easy_init();
        feed.md5 = EVP_MD_CTX_new();
        EVP_DigestInit_ex(feed.md5, EVP_md5(), nullptr);
        const std::string url = archiveUrl(kind);
        curl_easy_setopt(feed.easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(feed.easy, CURLOPT_WRITEFUNCTION, CurlFeed::onBody);
        curl_easy_setopt(feed.easy, CURLOPT_WRITEDATA, &feed);
        curl_easy_setopt(feed.easy, CURLOPT_BUFFERSIZE, 524288L);
        curl_multi_add_handle(feed.multi, feed.easy);

        archive* in = archive_read_new();
        archive_read_support_filter_all(in);
        archive_read_support_format_all(in);
        const bool opened = archive_read_open(in, &feed, nullptr, CurlFeed::onRead, nullptr) == ARCHIVE_OK;
        // Every file and folder of the tree: the tree's top folder, its folders and files.
        const int expected = 1 + kFolders + kFolders * kFilesPerFolder;
        const bool ok = opened && keelson::bench::libarchiveExtract(in, out) >= expected;
        // Whatever libarchive did not need still belongs to the digest.
        const void* rest;
        while (CurlFeed::onRead(in, &feed, &rest) > 0) {
        }
        unsigned char digest[16];
        unsigned int length = 0;
        EVP_DigestFinal_ex(feed.md5, digest, &length);
        archive_read_free(in);
        EVP_MD_CTX_free(feed.md5);
        curl_multi_remove_handle(feed.multi, feed.easy);
        curl_easy_cleanup(feed.easy);
        curl_multi_cleanup(feed.multi);
        if (!ok)
            state.SkipWithError("libarchive did not extract the whole archive");
    }
    state.SetBytesProcessed(state.iterations() * kFolders * kFilesPerFolder * int64_t(kFileSize));
}

// ---- Catalogues ------------------------------------------------------------------------------

std::string catalogFolder(int packages) { return inputs->root + "/catalogs/c" + std::to_string(packages); }

void writeCatalogFile(const std::string& file, const std::string& catalogId, const std::string& url, int packages)
{
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<PropertyList>\n<id>" << catalogId << "</id><version>1.*</version>\n"
        << "<name>Large catalogue</name><url>" << url << "</url>\n";
    for (int i = 0; i < packages; ++i) {
        const std::string id = "plane" + std::to_string(i);
        out << "<package><id>" << id << "</id><name>Plane " << i << "</name><dir>Plane" << i << "</dir>"
            << "<revision>" << i % 7 << "</revision><file-size-bytes>" << 1000000 + i << "</file-size-bytes>"
            << "<md5>0123456789abcdef0123456789abcdef</md5>"
            << "<description>An aircraft of the benchmark, number " << i << "</description>"
            << "<tag>jet</tag><tag>t" << i % 13 << "</tag><rating><realism>" << i % 5 << "</realism></rating>"
            << "<url>http://a.example/" << id << ".zip</url><url>http://b.example/" << id << ".zip</url>"
            << "<thumbnail>http://a.example/" << id << ".png</thumbnail><thumbnail-path>t.png</thumbnail-path>"
            << "<variant><id>" << id << "-b</id><name>Plane " << i << " B</name></variant></package>\n";
    }
    out << "</PropertyList>\n";
}

void writeLargeCatalog(int packages)
{
    const std::string dir = catalogFolder(packages);
    keelson::Dir(KSPath(dir)).create();
    writeCatalogFile(dir + "/catalog.xml", "big", "http://127.0.0.1/catalog.xml", packages);
}

// ---- Refreshing catalogues from nginx ----------------------------------------------------

constexpr int kRefreshCatalogs = 20;
// Both sides fetch over this many connections at once: the client's default limit.
constexpr int kRefreshConnections = 4;
constexpr int kRefreshPackages = 1000;

std::string refreshUrl(int i) { return "http://127.0.0.1:" + std::to_string(inputs->port) + "/c" + std::to_string(i) + ".xml"; }

/// The 20 served files, a root holding them as stored catalogues, and nginx; made once.
bool refreshInputsReady()
{
    static const bool ready = [] {
        if (!serverReady())
            return false;
        for (int i = 0; i < kRefreshCatalogs; ++i) {
            const std::string id = "c" + std::to_string(i);
            writeCatalogFile(inputs->root + "/www/" + id + ".xml", id, refreshUrl(i), kRefreshPackages);
            keelson::Dir(KSPath(inputs->root + "/refresh/" + id)).create();
            writeCatalogFile(inputs->root + "/refresh/" + id + "/catalog.xml", id, refreshUrl(i), kRefreshPackages);
        }
        return true;
    }();
    return ready;
}

// The refresh and curl are read from one loop (PairedRuns): each iteration runs one of each,
// one right after the other, which of them first taking turns from one iteration to the next,
// and the row is the median of the repetitions' own ratios. Run apart, ours in five
// repetitions and curl in five more after them, each side met a stretch of the machine of its
// own: ours read 68-105 ms a run within one run of the program and curl 91-97, and the row
// read 0.87-0.94 in three runs here and 0.92, 1.12 and 0.96 in three runs of make bench. As
// before, each repetition's loop has a client of its own, which opens its connections in its
// first run as each curl does in every one.
keelson::bench::PairedRuns& refreshRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void refreshSide(benchmark::State& state, bool ours)
{
    if (refreshRuns().report(state, ours))
        return;
    if (!refreshInputsReady()) {
        state.SkipWithError("the catalogues or the server are missing");
        return;
    }
    HTTP::Client client;
    client.setMaxConnections(kRefreshConnections);
    client.setMaxHostConnections(kRefreshConnections);
    client.recreateMultiHandle();
    pkg::RootRef root(new pkg::Root(KSPath(inputs->root + "/refresh"), "1.0.0"));
    root->setHTTPClient(&client);
    if (root->catalogs().size() != size_t(kRefreshCatalogs)) {
        state.SkipWithError("the stored catalogues did not load");
        return;
    }
    const std::string out = inputs->root + "/curl";
    keelson::Dir(KSPath(out)).create();
    std::vector<std::string> argv = {"curl", "--parallel", "--parallel-max", std::to_string(kRefreshConnections),
                                     "--no-progress-meter", "-s", "-f"};
    for (int i = 0; i < kRefreshCatalogs; ++i) {
        argv.push_back("-o");
        argv.push_back(out + "/c" + std::to_string(i) + ".xml");
        argv.push_back(refreshUrl(i));
    }
    const auto refresh = [&](std::string& error) {
        const auto start = std::chrono::steady_clock::now();
        root->refresh(true);
        while (root->isRefreshing())
            client.update(10);
        const double seconds = keelson::bench::secondsSince(start);
        for (const pkg::CatalogRef& c : root->catalogs())
            if (c->status() != pkg::Refreshed)
                error = "a catalogue was not refreshed";
        return seconds;
    };
    const auto curlParallel = [&](std::string& error) {
        const auto start = std::chrono::steady_clock::now();
        if (keelson::platform::runProgram(argv) != 0)
            error = "curl failed";
        for (int i = 0; i < kRefreshCatalogs; ++i) {
            KSPropertyNode_ptr node(new KSPropertyNode);
            readProperties(KSPath(out + "/c" + std::to_string(i) + ".xml"), node.get());
            benchmark::DoNotOptimize(node);
        }
        return keelson::bench::secondsSince(start);
    };
    refreshRuns().runLoop(state, ours, refresh, curlParallel);
}

void BM_Refresh_Ours(benchmark::State& state) { refreshSide(state, true); }
void BM_Refresh_CurlParallel(benchmark::State& state) { refreshSide(state, false); }

// ---- Searching 10k packages --------------------------------------------------------------

constexpr int kSearchPackages = 10000;
const char* const kNameTerm = "PLANE 12";
const char* const kDescriptionTerm = "NUMBER 12";

void BM_Search_Ours(benchmark::State& state)
{
    pkg::RootRef root(new pkg::Root(KSPath(inputs->root + "/search"), "1.0.0"));
    KSPropertyNode_ptr filter(new KSPropertyNode);
    filter->setStringValue("name", kNameTerm);
    filter->setStringValue("description", kDescriptionTerm);
    size_t found = 0;
    for (auto _ : state) {
        found = root->packagesMatching(filter.get()).size();
        benchmark::DoNotOptimize(found);
    }
    if (found == 0)
        state.SkipWithError("nothing found");
    state.counters["found"] = static_cast<double>(found);
}

void BM_Search_GrepCi(benchmark::State& state)
{
    const std::string texts = inputs->root + "/search-texts.txt";
    for (auto _ : state) {
        std::string count;
        keelson::platform::runProgram({"grep", "-ci", "-e", kNameTerm, "-e", kDescriptionTerm, texts}, &count);
        benchmark::DoNotOptimize(count);
    }
}

void writeSearchInputs()
{
    keelson::Dir(KSPath(inputs->root + "/search/big")).create();
    writeCatalogFile(inputs->root + "/search/big/catalog.xml", "big", "http://127.0.0.1/catalog.xml", kSearchPackages);
    // The texts a search looks at: each package's name, its variant's name, its description.
    std::ofstream out(inputs->root + "/search-texts.txt");
    for (int i = 0; i < kSearchPackages; ++i)
        out << "Plane " << i << "\tPlane " << i << " B\tAn aircraft of the benchmark, number " << i << "\n";
}

// The load and the reference of the same size are read from one loop (PairedRuns): each
// iteration runs one of each, one right after the other, which of them first taking turns from
// one iteration to the next, each in the processor time of the thread, and the row is the
// median of the repetitions' own ratios. Run apart, one side's five repetitions after the
// other's, each met a stretch of the machine of its own: at 5000 packages the load alone read
// 23-28 ms a run within one run of the program, and the row 1.09-1.18 in three runs here and
// 1.14, 1.24 and 1.20 in three runs of make bench.
keelson::bench::PairedRuns& catalogRuns(int packages)
{
    static std::map<int, keelson::bench::PairedRuns> runs;
    return runs.try_emplace(packages, keelson::bench::PairedRuns::Turns::EachIteration).first->second;
}

// What each package record reads of its entry, by name, as a plain walk over the tree.
size_t readPackageFields(const KSPropertyNode& catalog)
{
    size_t sum = 0;
    for (const KSPropertyNode_ptr& p : catalog.getChildrenList()) {
        if (p->getNameString() != "package")
            continue;
        for (const char* key : {"id", "name", "dir", "md5", "archive-path"})
            if (const KSPropertyNode* c = p->getChild(key))
                sum += std::strlen(c->getStringValue());
        for (const KSPropertyNode* t : p->childrenNamed("tag"))
            sum += std::strlen(t->getStringValue());
        for (const KSPropertyNode* v : p->childrenNamed("variant"))
            if (const KSPropertyNode* c = v->getChild("id"))
                sum += std::strlen(c->getStringValue());
    }
    return sum;
}

void catalogSide(benchmark::State& state, int packages, bool ours)
{
    if (catalogRuns(packages).report(state, ours))
        return;
    // A root of its own, holding no catalogue: a root over the benchmark's folder of
    // catalogues loaded them both again before every run and kept one of them (both have the
    // same id) in memory while the timed loads ran, which readProperties never had beside it.
    pkg::RootRef root(new pkg::Root(KSPath(inputs->root + "/catalog-load-root"), "1.0.0"));
    const KSPath folder(catalogFolder(packages));
    const KSPath file(catalogFolder(packages) + "/catalog.xml");
    const auto load = [&](std::string& error) {
        return keelson::bench::threadSeconds([&] {
            pkg::CatalogRef catalog = pkg::Catalog::loadFromDirectory(root.get(), folder);
            if (!catalog || catalog->packages().size() != size_t(packages) || catalog->status() != pkg::Success)
                error = "catalogue not loaded";
            benchmark::DoNotOptimize(catalog);
        });
    };
    const auto readAndFields = [&](std::string&) {
        return keelson::bench::threadSeconds([&] {
            KSPropertyNode_ptr node(new KSPropertyNode);
            readProperties(file, node.get());
            benchmark::DoNotOptimize(readPackageFields(*node));
        });
    };
    catalogRuns(packages).runLoop(state, ours, load, readAndFields);
}

void BM_Catalog_Load(benchmark::State& state, int packages) { catalogSide(state, packages, true); }

void BM_Catalog_ReadPropertiesAndFields(benchmark::State& state, int packages)
{
    catalogSide(state, packages, false);
}

void BM_Catalog_ReadProperties(benchmark::State& state, int packages)
{
    for (auto _ : state) {
        KSPropertyNode_ptr node(new KSPropertyNode);
        readProperties(KSPath(catalogFolder(packages) + "/catalog.xml"), node.get());
        benchmark::DoNotOptimize(node);
    }
}

BENCHMARK_CAPTURE(BM_Install_Ours, tgz, std::string("tgz"))->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Install_Ours, txz, std::string("txz"))->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Install_Ours, zip, std::string("zip"))->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Install_CurlLibarchive, tgz, std::string("tgz"))->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Install_CurlLibarchive, txz, std::string("txz"))->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Install_CurlLibarchive, zip, std::string("zip"))->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
// The paired sides run as many times as each ran alone in a tenth of a second under make bench.
BENCHMARK_CAPTURE(BM_Catalog_Load, 1000, 1000)->Unit(benchmark::kMillisecond)->Iterations(16)->Repetitions(5)->UseManualTime();
BENCHMARK_CAPTURE(BM_Catalog_ReadProperties, 1000, 1000)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_Catalog_ReadPropertiesAndFields, 1000, 1000)->Unit(benchmark::kMillisecond)->Iterations(16)->Repetitions(5)->UseManualTime();
BENCHMARK_CAPTURE(BM_Catalog_Load, 5000, 5000)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(5)->UseManualTime();
BENCHMARK_CAPTURE(BM_Catalog_ReadProperties, 5000, 5000)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_CAPTURE(BM_Catalog_ReadPropertiesAndFields, 5000, 5000)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_Refresh_Ours)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_Refresh_CurlParallel)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_Search_Ours)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_Search_GrepCi)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

/// nginx over the folder "www", started once for the install and the refresh benchmarks.
bool serverReady()
{
    static const bool ready = [] {
        keelson::Dir(KSPath(inputs->root + "/nginx/tmp")).create();
        keelson::Dir(KSPath(inputs->root + "/www")).create();
        inputs->nginx = keelson::bench::startNginx(inputs->root + "/nginx", inputs->root + "/www", inputs->port);
        return inputs->nginx != nullptr;
    }();
    return ready;
}

bool prepareInstalls(Inputs& in)
{
    keelson::bench::makeTextTree(in.root + "/tree/Plane", kFolders, kFilesPerFolder, kFileSize);
    const std::string r = "'" + in.root + "'";
    // The three archives are packed side by side: one after another they were most of the set-up.
    if (keelson::platform::runProgram({"sh", "-c", "set -e; cd " + r + "/tree; mkdir -p ../www; "
                                                   "tar -czf ../www/plane.tgz Plane & tgz=$!; "
                                                   "tar -I 'xz -T0 -1' -cf ../www/plane.txz Plane & txz=$!; "
                                                   "zip -qr ../www/plane.zip Plane; wait $tgz; wait $txz"}) != 0)
        return false;
    keelson::Dir(KSPath(in.root + "/tree")).remove(true);
    std::ofstream catalog;
    keelson::Dir(KSPath(in.root + "/root/bench")).create();
    catalog.open(in.root + "/root/bench/catalog.xml");
    catalog << "<?xml version=\"1.0\"?>\n<PropertyList><id>bench</id><version>1.*</version>\n";
    for (const char* kind : kKinds) {
        std::string sum;
        if (keelson::platform::runProgram({"sh", "-c", "md5sum " + r + "/www/" + archiveName(kind) + " | cut -c1-32"},
                                          &sum) != 0)
            return false;
        catalog << "<package><id>" << kind << "</id><name>" << kind << "</name><dir>Plane</dir><revision>1</revision>"
                << "<md5>" << sum.substr(0, 32) << "</md5><url>" << archiveUrl(kind) << "</url></package>\n";
    }
    catalog << "</PropertyList>\n";
    return serverReady();
}

bool installInputsReady()
{
    static const bool ready = prepareInstalls(*inputs);
    return ready;
}

} // namespace

int main(int argc, char** argv)
{
    // The launcher loads and refreshes catalogues in the simulator's process, under its heap
    // policy. Left to the allocator's own thresholds, whether a catalogue's freed tree went
    // back to the kernel after each run, to be faulted in again page by page by the next,
    // turned on what the heap held above it: at 5000 packages the reference gave back and
    // faulted in some 17 MB a run while the loader reused its free lists, and in another
    // order of the runs the other way round.
    keelson::platform::applyHeapPolicy();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Inputs in;
    in.folder = keelson::Dir::tempDir("package-bench-");
    if (in.folder.isNull())
        return 1;
    in.folder.setRemoveOnDestroy();
    in.root = in.folder.path().utf8Str();
    in.port = kstest::freeLoopbackPort(true);
    inputs = &in;
    writeLargeCatalog(1000);
    writeLargeCatalog(5000);
    writeSearchInputs();

    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_Install_Ours/tgz", "BM_Install_CurlLibarchive/tgz", "install 32 MB tar.gz, 800 files, from nginx",
         "libcurl + OpenSSL MD5 + libarchive", 1.0},
        {"BM_Install_Ours/txz", "BM_Install_CurlLibarchive/txz", "install 32 MB tar.xz, 800 files, from nginx",
         "libcurl + OpenSSL MD5 + libarchive", 1.0},
        {"BM_Install_Ours/zip", "BM_Install_CurlLibarchive/zip", "install 32 MB zip, 800 files, from nginx",
         "libcurl + OpenSSL MD5 + libarchive", 1.0},
        {"BM_Catalog_Load/1000", "BM_Catalog_ReadPropertiesAndFields/1000", "load a catalogue of 1000 packages",
         "readProperties of the file + the records' fields read", 1.3, {}, true},
        {"BM_Catalog_Load/5000", "BM_Catalog_ReadPropertiesAndFields/5000", "load a catalogue of 5000 packages",
         "readProperties of the file + the records' fields read", 1.3, {}, true},
        {"BM_Catalog_Load/1000", "BM_Catalog_ReadProperties/1000", "load a catalogue of 1000 packages",
         "readProperties of the file", 0},
        {"BM_Catalog_Load/5000", "BM_Catalog_ReadProperties/5000", "load a catalogue of 5000 packages",
         "readProperties of the file", 0},
        {"BM_Refresh_Ours", "BM_Refresh_CurlParallel", "refresh 20 catalogues of 1000 packages from nginx",
         "curl --parallel (same connections) + readProperties", 1.2, {}, true},
        {"BM_Search_Ours", "BM_Search_GrepCi", "search name and description over 10k packages",
         "grep -ci over the same texts", 1.0},
    });
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
