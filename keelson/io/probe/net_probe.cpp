// net-probe: runs one HTTP exchange or DNS question, reads or hashes a file through the file
// channel, unpacks an archive, mirrors a repository, or runs a socket or serial channel.
//
//   net-probe get|put|post URL [FILE]     state, version code, status, reason, headers
//   net-probe dns srv|txt|naptr NAME [--server ADDRESS[:PORT]]   the records, in their order
//   net-probe read FILE --repeat N --chunk K
//   net-probe sha1 FILE
//   net-probe untar ARCHIVE DIR [--chunk N] [--limit BYTES]
//   net-probe reposync URL DIR [--timeout SECONDS]   mirrors a tree of .dirindex files
//   net-probe chan socket DIR,HOST,PORT,STYLE [--lines N]
//   net-probe chan serial DIR,DEVICE,BAUD [--lines N]
//       DIR is in, out or bi. Prints each line the channel gives and writes each line of
//       the standard input to it (one write per line); ends after N lines when asked.
//       A socket channel first prints "port P" (the port it is bound to), a serial one
//       "opened DEVICE".

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/dns_client.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/io/http_repository.hpp"
#include "keelson/io/ks_file.hpp"
#include "keelson/io/ks_serial.hpp"
#include "keelson/io/ks_socket.hpp"
#include "keelson/io/untar.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/socket.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Returns the exit status for a bad command line, so callers can return it directly; a command
// that ran and failed gives 1.
int usage()
{
    std::cerr << "usage: net-probe get|put|post URL [FILE]\n"
                 "       net-probe dns srv|txt|naptr NAME [--server ADDRESS[:PORT]]\n"
                 "       net-probe read FILE [--repeat N] [--chunk K]\n"
                 "       net-probe sha1 FILE\n"
                 "       net-probe untar ARCHIVE DIR [--chunk N] [--limit BYTES]\n"
                 "       net-probe reposync URL DIR [--timeout SECONDS]\n"
                 "       net-probe chan socket in|out|bi,HOST,PORT,tcp|udp [--lines N]\n"
                 "       net-probe chan serial in|out|bi,DEVICE,BAUD [--lines N]\n";
    return 2;
}

// A request whose method name is chosen at run time, so one class serves all three HTTP verbs and
// keeps the reply body for its size to be printed.
class Method : public HTTP::MemoryRequest
{
public:
    Method(const std::string& url, std::string method) : MemoryRequest(url), _method(std::move(method)) {}
    std::string method() const override { return _method; }

private:
    std::string _method;
};

int http(const std::string& verb, const std::string& url, const std::string& file)
{
    std::string method = verb == "put" ? "PUT" : verb == "post" ? "POST" : "GET";
    // The shared pointer keeps the request alive after the client has finished with it, as the
    // results are read from it below.
    KSSharedPtr<Method> r(new Method(url, method));
    if (!file.empty()) {
        // Binary mode keeps the bytes as they are on platforms that translate line ends.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << "net-probe: cannot read " << file << "\n";
            return 1;
        }
        r->setBodyData(std::string(std::istreambuf_iterator<char>(in), {}), "application/octet-stream");
    }
    HTTP::Client client;
    client.makeRequest(r);
    client.waitFor(r, 60000);
    std::cout << "state " << r->readyState() << "\nversion " << r->responseVersion() << "\nstatus "
              << r->responseCode() << "\nreason " << r->responseReason() << "\n";
    for (const auto& [name, value] : r->responseHeaderMap())
        std::cout << name << ": " << value << "\n";
    std::cout << "body-bytes " << r->responseBody().size() << "\n";
    // A request that failed or was still running when the wait ended gives 1. The HTTP status does
    // not matter here: a completed 404 exchange still counts as success.
    return r->readyState() == HTTP::Request::COMPLETE ? 0 : 1;
}

int readFile(const std::string& path, int repeat, int chunk)
{
    // Checked before the buffer is made, since a negative count cast to size_t would ask for an
    // enormous one. The largest chunk is 16777216 bytes.
    if (chunk <= 0 || chunk > (1 << 24))
        return usage();
    KSFile file(path, repeat);
    if (!file.open(KS_IO_IN))
        return 1;
    std::vector<char> buffer(static_cast<size_t>(chunk));
    for (;;) {
        const int n = file.read(buffer.data(), chunk);
        // Printed before the test, so the final zero or negative count shows in the output too.
        std::cout << n << "\n";
        if (n <= 0)
            break;
    }
    std::cout << "eof " << (file.eof() ? "true" : "false") << "\n";
    file.close();
    return 0;
}

// Feeds the archive to the extractor in chunks, as a download would arrive.
int untar(const std::string& archive, const std::string& dir, int chunk, long long limit)
{
    // main passes 0 for a chunk above the limit, so that case is refused here as well.
    if (chunk <= 0 || chunk > (1 << 24))
        return usage();
    keelson::Dir(KSPath(dir)).create(0755);
    KSBinaryFile file{KSPath(archive)};
    if (!file.open(KS_IO_IN))
        return 1;
    keelson::ArchiveExtractor extractor{KSPath(dir)};
    // A negative size is raised to 0 first; cast straight to unsigned it would become a huge
    // archive size.
    extractor.setArchiveSize(uint64_t(std::max<int64_t>(KSPath(archive).sizeInBytes(), 0)));
    // The default of -1 leaves the extractor's own limit in place, while 0 is passed on as a real
    // limit.
    if (limit >= 0)
        extractor.setMaxExtractedBytes(static_cast<uint64_t>(limit));
    std::vector<char> buffer(static_cast<size_t>(chunk));
    try {
        int n;
        while ((n = file.read(buffer.data(), chunk)) > 0 && !extractor.hasError())
            extractor.extractBytes(buffer.data(), static_cast<size_t>(n));
        // Called after the last chunk and kept inside the try, so an exception thrown here is
        // reported like one from extractBytes.
        extractor.flush();
    } catch (const ks_exception& e) {
        std::cout << "exception " << e.getFormattedMessage() << "\n";
        return 1;
    }
    std::cout << "state " << extractor.state() << "\nend-of-archive " << (extractor.isAtEndOfArchive() ? "true" : "false")
              << "\nerror " << (extractor.hasError() ? "true" : "false") << "\nbytes " << extractor.extractedBytes()
              << "\n";
    // Both tests are needed: an archive whose end was never reached is a failure even when no
    // error was raised.
    return extractor.isAtEndOfArchive() && !extractor.hasError() ? 0 : 1;
}

// One DNS question, answered or timed out (5 s).
int dns(const std::string& kind, const std::string& name, const std::string& server)
{
    DNS::Client client;
    // Without a server argument the client keeps its own default.
    if (!server.empty() && !client.setServer(server)) {
        std::cerr << "net-probe: not a numeric server address: " << server << "\n";
        return 2;
    }
    KSSharedPtr<DNS::Request> request;
    if (kind == "srv")
        request = new DNS::SRVRequest(name);
    else if (kind == "txt")
        request = new DNS::TXTRequest(name);
    else if (kind == "naptr")
        request = new DNS::NAPTRRequest(name);
    else
        return usage();
    client.makeRequest(request);
    // The request ends the loop by completing or by timing out. The sleep between updates keeps
    // the loop from spinning, and is skipped once the answer is in so that it is printed without
    // delay.
    while (!request->isComplete() && !request->isTimeout()) {
        client.update(0);
        if (!request->isComplete())
            keelson::platform::sleepMilliseconds(5);
    }
    if (!request->isComplete()) {
        std::cout << "timeout\n";
        return 1;
    }
    // The casts choose the output by the request's real type, so the kind text need not be
    // compared again.
    if (auto* srv = dynamic_cast<DNS::SRVRequest*>(request.get()))
        for (const auto& e : srv->entries)
            std::cout << "srv " << e->priority << " " << e->weight << " " << e->port << " " << e->target << "\n";
    if (auto* txt = dynamic_cast<DNS::TXTRequest*>(request.get())) {
        for (const auto& e : txt->entries)
            std::cout << "txt " << e << "\n";
        for (const auto& [k, v] : txt->attributes)
            std::cout << "attribute " << k << "=" << v << "\n";
    }
    if (auto* naptr = dynamic_cast<DNS::NAPTRRequest*>(request.get()))
        for (const auto& e : naptr->entries)
            std::cout << "naptr " << e->order << " " << e->preference << " " << e->flags << " " << e->service << " "
                      << e->regexp << " " << e->replacement << "\n";
    return 0;
}

// One sync of a mirror, pumped the way the scenery worker pumps it.
int reposync(const std::string& url, const std::string& dir, long long timeoutSeconds)
{
    ksLogStream().setLogLevels(KS_ALL, KS_WARN);
    // Declared before the repository, which holds a pointer to it, so that on every way out the
    // repository is destroyed first.
    HTTP::Client client;
    auto repo = std::make_unique<keelson::HTTPRepository>(KSPath(dir), &client);
    repo->setServerUrl(url);
    // A monotonic clock is not moved by changes to the system time. The default 600 seconds
    // becomes 600000000000 ns, computed in long long.
    const int64_t deadline = keelson::platform::monotonicNanoseconds() + timeoutSeconds * 1000000000LL;
    try {
        repo->startSync();
        // Each turn lets the client move data, then lets the repository act on it. The deadline is
        // looked at only between turns, so a long task can run past it.
        while (repo->isSyncing() && keelson::platform::monotonicNanoseconds() < deadline) {
            client.update(10);
            repo->runPendingTasks();
        }
    } catch (const ks_exception& e) {
        std::cout << "exception " << e.getFormattedMessage() << "\n";
        return 1;
    }
    // Still syncing after the loop means the deadline ended it. This and the other results are
    // copied or printed before the repository is destroyed below.
    const bool timedOut = repo->isSyncing();
    const keelson::HTTPRepository::StatusCode status = repo->status();
    const keelson::HTTPRepository::Counters c = repo->counters();
    std::cout << "status " << int(status) << "\nstatus-text " << keelson::HTTPRepository::statusText(status)
              << "\nindex-requests " << c.indexRequests << "\nfile-requests " << c.fileRequests << "\nremoved "
              << c.removed << "\nextracted " << c.extracted << "\nbytes-received " << repo->bytesReceived() << "\n";
    for (const auto& f : repo->failureList())
        std::cout << "failure " << f.path.utf8Str() << " " << int(f.status) << "\n";
    if (timedOut)
        std::cout << "timed-out\n";
    repo.reset(); // writes the hash caches
    // Logging ends after the repository is gone, so that its teardown can still log.
    ksShutdownLogging();
    return status == keelson::HTTPRepository::StatusOk && !timedOut ? 0 : 1;
}

/// "--name value" options after the positional arguments.
bool options(const std::vector<std::string>& args, size_t from, std::vector<std::pair<std::string, long long*>> known)
{
    // Takes the arguments in pairs and writes through the caller's pointers: with from at 3,
    // "--chunk 512" is read from places 3 and 4. An unknown name, or a last name without a value,
    // gives false. Text that is not a number is read as 0.
    for (size_t i = from; i < args.size(); i += 2) {
        bool found = false;
        for (auto& [name, value] : known)
            if (args[i] == name && i + 1 < args.size()) {
                *value = std::atoll(args[i + 1].c_str());
                found = true;
            }
        if (!found)
            return false;
    }
    return true;
}

// Gives 0 for an unknown word, which chan takes as a usage error.
int directionOf(const std::string& text)
{
    return text == "in" ? KS_IO_IN : text == "out" ? KS_IO_OUT : text == "bi" ? KS_IO_BI : 0;
}

// The channel's lines to the standard output, the standard input's lines to the channel,
// at about a hundred passes a second (the wait is on the standard input).
int runChannel(KSIOChannel& channel, long lines)
{
    namespace kp = keelson::platform;
    // One byte beyond the line capacity leaves room for the ending zero, which the output below
    // relies on.
    std::vector<char> line(KSSocket::kLineCapacity + 1);
    std::string pending;
    bool inputOpen = true;
    long seen = 0;
    // With a count of 0 or less the loop has no end of its own; the end of the standard input does
    // not stop it either.
    while (lines <= 0 || seen < lines) {
        const int n = channel.readline(line.data(), int(line.size()));
        if (n > 0) {
            std::cout << line.data() << std::flush;
            ++seen;
            // Waiting channel lines are all taken before the standard input is looked at, and only
            // printed lines count towards the limit.
            continue;
        }
        kp::PollSet wait;
        // Once the input has ended it is no longer watched, because a descriptor at its end keeps
        // reporting ready and the loop would spin.
        if (inputOpen)
            wait.add(0, true, false);
        if (wait.wait(10) > 0 && (wait.readable(0) || wait.failed(0))) {
            char bytes[4096];
            const int64_t got = kp::readDescriptor(0, bytes, sizeof(bytes));
            if (got <= 0)
                inputOpen = false;
            else
                pending.append(bytes, size_t(got));
            size_t end;
            // A read can stop in the middle of a line, so only whole lines are written: from
            // "ab\ncd" the three bytes "ab\n" go out and "cd" waits for the next read.
            while ((end = pending.find('\n')) != std::string::npos) {
                channel.write(pending.data(), int(end + 1));
                pending.erase(0, end + 1);
            }
        }
    }
    channel.close();
    return 0;
}

int chan(const std::vector<std::string>& args)
{
    if (args.size() < 3)
        return usage();
    // Zero means no limit to runChannel.
    long lines = 0;
    for (size_t i = 3; i + 1 < args.size(); i += 2) {
        if (args[i] != "--lines")
            return usage();
        lines = std::atol(args[i + 1].c_str());
    }
    ksLogStream().setLogLevels(KS_IO, KS_INFO);
    // For example "bi,localhost,5500,udp" gives four parts, the first being the direction; a
    // serial channel needs exactly three.
    const std::vector<std::string> parts = keelson::strutils::split(args[2], ",");
    const int direction = parts.empty() ? 0 : directionOf(parts[0]);
    if (direction == 0)
        return usage();
    if (args[1] == "socket" && parts.size() == 4) {
        KSSocket socket(parts[1], parts[2], parts[3]);
        if (!socket.open(direction))
            return 1;
        // Printed only after open, when the bound port is known, and flushed so that a program
        // reading the output gets it before any channel line.
        std::cout << "port " << socket.getLocalPort() << std::endl;
        return runChannel(socket, lines);
    }
    if (args[1] == "serial" && parts.size() == 3) {
        KSSerial serial(parts[1], parts[2]);
        if (!serial.open(direction))
            return 1;
        std::cout << "opened " << parts[1] << std::endl;
        return runChannel(serial, lines);
    }
    // Reached for an unknown channel kind or the wrong number of parts.
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Each command needs at least one argument, so args[1] exists in all the branches below.
    // Commands that need two test for it themselves and otherwise fall through to the usage text.
    if (args.size() < 2)
        return usage();
    const std::string& cmd = args[0];
    if (cmd == "get" || cmd == "put" || cmd == "post")
        return http(cmd, args[1], args.size() > 2 ? args[2] : std::string());
    if (cmd == "chan")
        return chan(args);
    if (cmd == "sha1") {
        // An empty hash is taken as a failure, and nothing is printed.
        const std::string hash = KSFile(args[1]).computeHash();
        if (hash.empty())
            return 1;
        std::cout << hash << "\n";
        return 0;
    }
    if (cmd == "read") {
        // Defaults for options left out. A chunk that is not a number becomes 0, which readFile
        // refuses.
        int repeat = 1, chunk = 4096;
        for (size_t i = 2; i + 1 < args.size(); i += 2) {
            if (args[i] == "--repeat")
                repeat = std::atoi(args[i + 1].c_str());
            else if (args[i] == "--chunk")
                chunk = std::atoi(args[i + 1].c_str());
            else
                return usage();
        }
        return readFile(args[1], repeat, chunk);
    }
    if (cmd == "dns" && args.size() >= 3) {
        std::string server;
        // Goes on to the last argument, so a final "--server" without an address is refused. If
        // the option is repeated, the last address wins.
        for (size_t i = 3; i < args.size(); i += 2) {
            if (args[i] != "--server" || i + 1 >= args.size())
                return usage();
            server = args[i + 1];
        }
        return dns(args[1], args[2], server);
    }
    if (cmd == "reposync" && args.size() >= 3) {
        long long timeout = 600;
        if (!options(args, 3, {{"--timeout", &timeout}}))
            return usage();
        return reposync(args[1], args[2], timeout);
    }
    if (cmd == "untar" && args.size() >= 3) {
        long long chunk = 65536, limit = -1;
        if (!options(args, 3, {{"--chunk", &chunk}, {"--limit", &limit}}))
            return usage();
        // An oversized chunk becomes 0 before the cast to int, and untar refuses it; 4294967297
        // would otherwise narrow to 1 and be accepted.
        return untar(args[1], args[2], chunk > (1 << 24) ? 0 : static_cast<int>(chunk), limit);
    }
    return usage();
}
