// The XML front end and the gzip input stream against the libraries under them, in the same
// run, each side fed the same way:
//   - a 10 MB document read from its file in 16 KiB pieces (what the front end does) against
//     expat reading the file in 16 KiB pieces into its own buffer, with handlers that count
//     the events and, in the like-for-like reference, also ask the line and column the front
//     end keeps for every event;
//   - the same document handed over whole, in one call, on both sides (no positions kept);
//   - a 64 MB gzip file read line by line into a std::string per line against zlib's gzread
//     with a 64 KiB buffer, each line split out into a std::string too.
// The input files are made at start in a temporary folder and removed at the end.

#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/xml_reader.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kXmlSize = 10u << 20;
constexpr size_t kGzipPlainSize = 64u << 20; // 200 MB took several seconds to make
constexpr int kPiece = 16384;

struct Inputs {
    keelson::Dir folder;
    KSPath xmlFile;
    std::string xmlText;
    KSPath gzipFile;
};

Inputs* inputs = nullptr;

// A property-list-like document: nested elements with attributes and short texts.
std::string makeDocument()
{
    std::string doc = "<?xml version=\"1.0\"?>\n<PropertyList>\n";
    for (int i = 0; doc.size() < kXmlSize; ++i) {
        doc += "  <entry n=\"" + std::to_string(i) + "\" type=\"double\">\n";
        doc += "    <name>engine-" + std::to_string(i % 97) + "</name>\n";
        doc += "    <value>" + std::to_string(i * 0.125) + "</value>\n";
        doc += "    <flag/>\n  </entry>\n";
    }
    return doc + "</PropertyList>\n";
}

// Navigation-data-like lines of digits and words, compressed at level 6. The lines are cut
// into eight pieces at line ends, each compressed on a thread of its own into a gzip member of
// its own and the members written one after the other, which gzread reads as one stream:
// compressing the 64 MB on one thread was most of the program's time outside its timed loops.
std::string gzipMember(const std::string& plain, size_t from, size_t to)
{
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string packed(deflateBound(&zs, uLong(to - from)), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data() + from));
    zs.avail_in = uInt(to - from);
    zs.next_out = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_out = uInt(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    return packed;
}

bool makeGzip(const KSPath& path)
{
    std::string plain;
    plain.reserve(kGzipPlainSize + 128);
    uint32_t x = 7;
    while (plain.size() < kGzipPlainSize) {
        plain += "FIX ";
        for (int f = 0; f < 6; ++f) {
            x = x * 1664525u + 1013904223u;
            plain += std::to_string(x >> 12);
            plain += f == 5 ? '\n' : ' ';
        }
    }
    constexpr int kMembers = 8;
    std::vector<size_t> cuts{0};
    for (int m = 1; m < kMembers; ++m)
        cuts.push_back(plain.find('\n', plain.size() * size_t(m) / kMembers) + 1);
    cuts.push_back(plain.size());
    std::vector<std::string> members(kMembers);
    std::vector<std::thread> packers;
    for (int m = 0; m < kMembers; ++m)
        packers.emplace_back([&, m] { members[size_t(m)] = gzipMember(plain, cuts[size_t(m)], cuts[size_t(m) + 1]); });
    for (std::thread& t : packers)
        t.join();
    {
        ks_ofstream out(path, std::ios::binary);
        for (const std::string& member : members)
            out.write(member.data(), std::streamsize(member.size()));
        if (!out)
            return false;
    }
    // Its pages go out before the timing starts, not while the first benchmarks read it.
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
    return true;
}

class CountingVisitor : public XMLVisitor
{
public:
    int64_t events = 0;
    void startElement(const char*, const XMLAttributes& atts) override
    {
        ++events;
    }
    void endElement(const char*) override { ++events; }
    void data(const char*, int) override { ++events; }
};


void BM_Xml_KeelsonFile(benchmark::State& state)
{
    int64_t events = 0;
    for (auto _ : state) {
        CountingVisitor v;
        readXML(inputs->xmlFile, v);
        events += v.events;
    }
    state.SetItemsProcessed(events);
}

void BM_Xml_KeelsonBuffer(benchmark::State& state)
{
    int64_t events = 0;
    for (auto _ : state) {
        CountingVisitor v;
        readXML(inputs->xmlText.data(), static_cast<int>(inputs->xmlText.size()), v);
        events += v.events;
    }
    state.SetItemsProcessed(events);
}

// The front end keeps the line and column of every event for its visitors; the
// like-for-like reference asks expat for them too.
struct PositionCount {
    XML_Parser parser;
    bool positions;
    int64_t count = 0;
    int64_t sum = 0;
};
void track(void* user)
{
    auto* pc = static_cast<PositionCount*>(user);
    ++pc->count;
    if (pc->positions)
        pc->sum += static_cast<int64_t>(XML_GetCurrentLineNumber(pc->parser) + XML_GetCurrentColumnNumber(pc->parser));
}
void XMLCALL posStart(void* u, const XML_Char*, const XML_Char**) { track(u); }
void XMLCALL posEnd(void* u, const XML_Char*) { track(u); }
void XMLCALL posData(void* u, const XML_Char*, int) { track(u); }

// One expat parse: from the file in pieces into expat's own buffer, or of the whole text
// in one call.
int64_t expatParse(bool fromFile, bool positions)
{
    PositionCount pc;
    pc.parser = XML_ParserCreate(nullptr);
    pc.positions = positions;
    XML_SetUserData(pc.parser, &pc);
    XML_SetElementHandler(pc.parser, posStart, posEnd);
    XML_SetCharacterDataHandler(pc.parser, posData);
    if (fromFile) {
        std::FILE* in = std::fopen(inputs->xmlFile.c_str(), "rb");
        for (;;) {
            void* piece = XML_GetBuffer(pc.parser, kPiece);
            const size_t n = std::fread(piece, 1, kPiece, in);
            XML_ParseBuffer(pc.parser, static_cast<int>(n), n == 0 ? 1 : 0);
            if (n == 0)
                break;
        }
        std::fclose(in);
    } else {
        XML_Parse(pc.parser, inputs->xmlText.data(), static_cast<int>(inputs->xmlText.size()), 1);
    }
    XML_ParserFree(pc.parser);
    benchmark::DoNotOptimize(pc.sum);
    return pc.count;
}

void runExpat(benchmark::State& state, bool fromFile, bool positions)
{
    int64_t events = 0;
    for (auto _ : state)
        events += expatParse(fromFile, positions);
    state.SetItemsProcessed(events);
}

void BM_Xml_ExpatFile(benchmark::State& state) { runExpat(state, true, false); }
void BM_Xml_ExpatFileWithPositions(benchmark::State& state) { runExpat(state, true, true); }
void BM_Xml_ExpatBuffer(benchmark::State& state) { runExpat(state, false, false); }

void BM_GzLines_Keelson(benchmark::State& state)
{
    int64_t bytes = 0;
    for (auto _ : state) {
        ks_gzifstream in(inputs->gzipFile);
        std::string line;
        int64_t lines = 0;
        while (std::getline(in, line)) {
            ++lines;
            bytes += static_cast<int64_t>(line.size()) + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(bytes);
}

void BM_GzLines_Zlib(benchmark::State& state)
{
    int64_t bytes = 0;
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        gzFile in = gzopen(inputs->gzipFile.c_str(), "rb");
        int64_t lines = 0;
        std::string line, pending;  // pending: the start of a line cut by the buffer's end
        int n;
        while ((n = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
            const char* at = buffer.data();
            const char* end = at + n;
            while (const char* eol = static_cast<const char*>(std::memchr(at, '\n', end - at))) {
                if (pending.empty()) {
                    line.assign(at, eol);
                } else {
                    line.assign(pending);
                    line.append(at, eol);
                    pending.clear();
                }
                benchmark::DoNotOptimize(line.data());
                ++lines;
                bytes += static_cast<int64_t>(line.size()) + 1;
                at = eol + 1;
            }
            pending.append(at, end);
        }
        gzclose(in);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_Xml_KeelsonFile)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Xml_ExpatFile)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Xml_ExpatFileWithPositions)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Xml_KeelsonBuffer)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Xml_ExpatBuffer)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_GzLines_Keelson)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_GzLines_Zlib)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    Inputs in;
    in.folder = keelson::Dir::tempDir("files-bench-");
    if (in.folder.isNull())
        return 1;
    in.folder.setRemoveOnDestroy();
    in.xmlText = makeDocument();
    in.xmlFile = in.folder.file("document.xml");
    {
        ks_ofstream out(in.xmlFile, std::ios::binary);
        out << in.xmlText;
    }
    in.gzipFile = in.folder.file("lines.dat.gz");
    if (!makeGzip(in.gzipFile))
        return 1;
    inputs = &in;

    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_Xml_KeelsonFile", "BM_Xml_ExpatFileWithPositions", "XML front end, 10 MB file",
         "expat, same pieces, positions asked", 1.3},
        {"BM_Xml_KeelsonFile", "BM_Xml_ExpatFile", "XML front end, 10 MB file", "expat, same pieces, no positions", 1.3},
        {"BM_Xml_KeelsonBuffer", "BM_Xml_ExpatBuffer", "XML front end, 10 MB buffer in one call",
         "expat, whole buffer in one call", 1.3},
        {"BM_GzLines_Keelson", "BM_GzLines_Zlib", "gzip stream, 64 MB by lines", "gzread 64 KiB, a string per line", 1.0},
    });
    benchmark::Shutdown();
    inputs = nullptr;
    return 0;
}
