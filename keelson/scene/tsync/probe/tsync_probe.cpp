// tsync-probe: runs one piece of the scenery synchronisation from the command line.
//
//   tsync-probe findserver DOMAIN --dns ADDR:PORT [--service S] [--protocol P] [--runs N] [--seed N]
//       the server chosen from the domain's NAPTR records, one line per run ("none": no server)
//   tsync-probe plan DIR [--scenery-dir S] [--server URL] [--townmesh URL] [--tree T]
//       how the request folder DIR is synced: root, URL, installed copy; with --tree (a local
//       copy of the server's tree with its .dirindex files) every entry synced or skipped
//   tsync-probe sync LON LAT --server URL --dir DIR [--timeout S]
//       the subsystem, enabled, syncing the tile at LON LAT (degrees) into DIR; prints the
//       /sim/tilepull properties once nothing is pending
//
// Exit status 0 on success, 1 when the work failed, 2 for a bad command line.

#include "keelson/bucket/bucket.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/random.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/tsync/sync_repositories.hpp"
#include "keelson/scene/tsync/tilepull.hpp"
#include "keelson/scene/tsync/worker_thread.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: tsync-probe findserver DOMAIN --dns ADDR:PORT [--service S] [--protocol P] [--runs N] [--seed N]\n"
                 "       tsync-probe plan DIR [--scenery-dir S] [--server URL] [--townmesh URL] [--tree T]\n"
                 "       tsync-probe sync LON LAT --server URL --dir DIR [--timeout S]\n";
    // Commands return this value directly, so a bad command line ends with status 2 wherever it is
    // noticed.
    return 2;
}

// "--name value" pairs after the positional arguments; false on a stray word.
bool readOptions(const std::vector<std::string>& args, size_t from, std::map<std::string, std::string>& options)
{
    // Options are read two words at a time, so a name without a value fails. Only the name needs
    // the leading dashes; a value may start with anything, including a minus sign. A repeated
    // option keeps its last value, and unknown names are stored without complaint.
    for (size_t i = from; i < args.size(); i += 2) {
        if (args[i].rfind("--", 0) != 0 || i + 1 >= args.size())
            return false;
        options[args[i].substr(2)] = args[i + 1];
    }
    return true;
}

std::string option(const std::map<std::string, std::string>& options, const std::string& name, const std::string& fallback = {})
{
    // The fallback applies only when the option is absent; one given as an empty string comes back
    // empty.
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

int findServer(const std::string& domain, const std::map<std::string, std::string>& options)
{
    // The fixed default seed makes repeated invocations start from the same random sequence, while
    // --seed selects another.
    ksSeedRandom(uint32_t(std::strtoul(option(options, "seed", "1").c_str(), nullptr, 10)));
    KSTilepull::WorkerThread worker;
    worker.setDnsDomain(domain);
    worker.setDnsServer(option(options, "dns"));
    const std::string protocol = option(options, "protocol");
    const std::string service = option(options, "service", "ws20");
    // With the defaults this is "ws20"; --protocol P turns it into "P+ws20".
    const std::string queried = protocol.empty() ? service : protocol + "+" + service;
    // Text that is not a number reads as 0 and is raised to 1, so at least one lookup is made.
    const int runs = std::max(1, std::atoi(option(options, "runs", "1").c_str()));
    bool any = false;
    for (int i = 0; i < runs; ++i) {
        const std::string url = worker.lookupServer(queried);
        std::cout << (url.empty() ? "none" : url) << "\n";
        // One successful run is enough for exit status 0, even if others printed "none".
        any = any || !url.empty();
    }
    return any ? 0 : 1;
}

// The entries of one index file: type letter and name.
std::vector<std::pair<char, std::string>> readIndex(const std::string& file)
{
    std::vector<std::pair<char, std::string>> entries;
    std::ifstream in(file);
    std::string line;
    // A file that cannot be opened yields no lines, so the folder simply counts as having no
    // entries.
    while (std::getline(in, line)) {
        // An entry needs its type letter, a colon and at least one more character. Other lines of
        // the index, such as headers with longer keywords, are passed over.
        if (line.size() < 3 || line[1] != ':' || (line[0] != 'd' && line[0] != 'f' && line[0] != 't'))
            continue;
        // The name ends at the second colon: in "f:a.btg:x" that colon is at index 7, so 5
        // characters from index 2 give "a.btg". Without a second colon the rest of the line is the
        // name.
        const size_t end = line.find(':', 2);
        entries.emplace_back(line[0], line.substr(2, end == std::string::npos ? std::string::npos : end - 2));
    }
    return entries;
}

void walkTree(const std::string& folder, const std::string& relative, const keelson::HTTPRepository::SyncFilter& filter)
{
    using keelson::HTTPRepository;
    // The folder on disk and the path relative to the request's root grow together on the way
    // down; the first finds the index files, the second is what the filter and the output see.
    for (const auto& [type, name] : readIndex(folder + "/.dirindex")) {
        HTTPRepository::SyncItem item;
        item.relativeDir = relative;
        item.entryName = name;
        item.entryType = type == 'd' ? HTTPRepository::EntryDirectory
                         : type == 't' ? HTTPRepository::EntryTarball
                                       : HTTPRepository::EntryFile;
        const std::string path = relative.empty() ? name : relative + "/" + name;
        // A plan without a filter accepts everything. Skipping a directory also skips all that
        // lies beneath it, because the walk never enters it.
        if (filter && !filter(item)) {
            std::cout << "skip " << path << "\n";
            continue;
        }
        // A directory is printed before its contents. Tarballs are listed but not opened.
        std::cout << "sync " << path << "\n";
        if (type == 'd')
            walkTree(folder + "/" + name, path, filter);
    }
}

int plan(const std::string& directory, const std::map<std::string, std::string>& options)
{
    KSSyncLayout layout;
    layout.sceneryDir = option(options, "scenery-dir", ".");
    layout.sceneryServer = option(options, "server", "http://127.0.0.1");
    layout.townmeshServer = option(options, "townmesh");
    SyncRequest request{directory, SyncRequest::NamedDataDir, SyncRequest::Queued};
    // Two slashes make a tile request: "Objects/w130n30/w122n37" is a tile, or a townmesh tile if
    // the part before the first slash is a townmesh suffix. "Objects/w130n30" has only one slash
    // and stays a named data directory, as does any single word other than Airports and Models.
    const size_t slash = directory.find('/');
    const std::string top = directory.substr(0, slash);
    if (directory == "Airports")
        request.kind = SyncRequest::AirportsDir;
    else if (directory == "Models")
        request.kind = SyncRequest::ModelsDir;
    else if (slash != std::string::npos && directory.find('/', slash + 1) != std::string::npos)
        request.kind = ksIsTownmeshSuffix(top) ? SyncRequest::TownmeshTileDir : SyncRequest::TileDir;
    const std::string local = layout.sceneryDir + "/" + directory;
    // Whether the folder already exists on disk is an input to the plan, so the same command can
    // print a different result once the folder is there.
    const bool missing = !KSPath::fromUtf8(local).isDir();
    const KSRepositoryPlan p = ksPlanRequest(request, missing, layout);
    if (!p.ok) {
        std::cout << "cannot start\n";
        return 1;
    }
    std::cout << "root " << p.root.utf8Str() << "\nurl " << p.url << "\n";
    if (!p.installedCopy.isNull())
        std::cout << "installed-copy " << p.installedCopy.utf8Str() << "\n";
    if (p.archive)
        std::cout << "archive yes\n";
    const std::string tree = option(options, "tree");
    if (!tree.empty()) {
        // Townmesh tiles are served from their own address, so the prefix to cut off depends on
        // the kind of request. If the server is S and the URL S/Airports, "/Airports" is left and
        // is appended to the local tree. The min keeps substr from throwing when the URL is
        // shorter than the server's address.
        const std::string server = request.kind == SyncRequest::TownmeshTileDir ? layout.townmeshServer : layout.sceneryServer;
        walkTree(tree + p.url.substr(std::min(p.url.size(), server.size())), std::string(), p.filter);
    }
    return 0;
}

int sync(double lon, double lat, const std::map<std::string, std::string>& options)
{
    const std::string server = option(options, "server"), dir = option(options, "dir");
    if (server.empty() || dir.empty())
        return usage();
    // Fractions of a second count: 1.5 becomes 1500 milliseconds.
    const int64_t timeoutMs = int64_t(std::atof(option(options, "timeout", "60").c_str()) * 1000);
    // Declared before the subsystem, the tree is destroyed after it, and it keeps alive the node
    // that is read through a plain pointer below. The settings are in place before bind and init
    // run.
    KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
    root->setBoolValue("/sim/tilepull/enabled", true);
    root->setStringValue("/sim/tilepull/http-server", server);
    root->setStringValue("/sim/tilepull/scenery-dir", dir);
    root->setIntValue("/sim/tilepull/max-errors", std::atoi(option(options, "max-errors", "5").c_str()));
    KSTilepull tilepull;
    tilepull.setRoot(root.get());
    tilepull.bind();
    tilepull.init();
    tilepull.update(0);
    const KSBucket bucket(lon, lat);
    tilepull.scheduleTile(bucket);
    const int64_t deadline = keelson::platform::monotonicNanoseconds() / 1000000 + timeoutMs;
    const KSPropertyNode* t = root->getNode("/sim/tilepull");
    // Each round waits on the queue of finished requests rather than spinning, then lets update
    // handle what arrived.
    while (keelson::platform::monotonicNanoseconds() / 1000000 < deadline) {
        tilepull.worker().finishedRequests().waitNotEmpty(100);
        tilepull.update(0);
        // The tile alone is not enough: the shared Models and Airports folders must also be done
        // and the worker no longer busy.
        if (!tilepull.isTileDirPending(bucket.basePath()) && !tilepull.isDataDirPending("Models") &&
            !tilepull.isDataDirPending("Airports") && t->getIntValue("busy") == 0)
            break;
        // An inactive subsystem will not finish the remaining work, so the loop ends without using
        // up the timeout.
        if (!t->getBoolValue("active"))
            break;
    }
    // One more update brings the properties up to date before they are printed.
    tilepull.update(0);
    for (const char* name : {"active", "busy", "stalled", "update-count", "tile-count", "error-count", "cache-hits",
                             "downloaded-kbytes"})
        std::cout << name << " " << t->getStringValue(name) << "\n";
    // This is read before shutdown, while the subsystem's pending state still stands. A tile still
    // pending after the timeout gives status 1 even when no error was counted.
    const bool pending = tilepull.isTileDirPending(bucket.basePath());
    tilepull.shutdown();
    return pending || t->getIntValue("error-count") > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Every command needs at least one argument, which makes reading args[1] below valid.
    if (args.size() < 2)
        return usage();
    ksLogStream().setLogLevels(KS_TILEPULL, KS_INFO);
    std::map<std::string, std::string> options;
    // Options are parsed only once the command name matches. If parsing fails, no later name can
    // match either, and control falls through to the usage text.
    if (args[0] == "findserver" && readOptions(args, 2, options))
        return findServer(args[1], options);
    if (args[0] == "plan" && readOptions(args, 2, options))
        return plan(args[1], options);
    // Both coordinates are positional and options start at the fourth word, so a negative
    // longitude is not mistaken for an option.
    if (args[0] == "sync" && args.size() >= 3 && readOptions(args, 3, options)) {
        char* end1 = nullptr;
        char* end2 = nullptr;
        const double lon = std::strtod(args[1].c_str(), &end1), lat = std::strtod(args[2].c_str(), &end2);
        // The end pointers must have reached the end of the text, so "12x" is refused rather than
        // read as 12. The limits themselves, such as 180 and -90, are accepted.
        if (*end1 || *end2 || lon < -180 || lon > 180 || lat < -90 || lat > 90)
            return usage();
        return sync(lon, lat, options);
    }
    return usage();
}
