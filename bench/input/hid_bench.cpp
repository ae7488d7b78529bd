// The HID input's hot paths against their references:
// - decoding 1000 input reports of 64 fields (32 buttons, 16 10-bit and 16 signed 16-bit
//   axes, every value changing) through the report layouts, against a plain streaming
//   bit reader over the same bytes and the same change tests;
// - parsing a 4 KB report descriptor, against a plain C++ port of the reference decoder
//   the parser's tests compare with (src/Input/tests/hid_reference.py).

#include "src/Input/hid_parser.hpp"
#include "src/Input/hid_report_layout.hpp"

#include "bench/common/ratio_reporter.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/heap_policy.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- Decoding ------------------------------------------------------------------------

constexpr int kReports = 1000;

// A field's width in bits and whether it reads as two's complement. Both decoders are built from
// the same list, so they agree on where each value lies.
struct FieldSpec {
    uint32_t size;
    bool isSigned;
};

// The fields lie end to end in this order: 32 x 1 + 16 x 10 + 16 x 16 = 448 bits, or 56 bytes. The
// order is part of the layout, as each offset is the sum of the widths before it.
std::vector<FieldSpec> fieldSpecs()
{
    std::vector<FieldSpec> specs;
    for (int i = 0; i < 32; ++i)
        specs.push_back({1, false});
    for (int i = 0; i < 16; ++i)
        specs.push_back({10, false});
    for (int i = 0; i < 16; ++i)
        specs.push_back({16, true});
    return specs;
}

std::vector<std::vector<uint8_t>> reportBytes()
{
    // The fixed seed gives every call the same bytes, so the two decoding benchmarks read
    // identical reports although each makes its own.
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> reports(kReports, std::vector<uint8_t>(avhid::kMaxReportBytes));
    for (auto& r : reports)
        for (uint8_t& b : r)
            b = uint8_t(random());
    return reports;
}

avhid::ReportLayout& layout()
{
    // Built on the first call and kept, so that repeated runs of the benchmark share one layout
    // and its building stays out of the timed loop.
    static avhid::ReportLayout made = [] {
        avhid::ReportLayout l;
        l.type = avhid::REPORT_INPUT;
        uint32_t offset = 0;
        for (const FieldSpec& s : fieldSpecs()) {
            auto f = std::make_unique<avhid::ReportField>();
            f->bitOffset = offset;
            f->bitSize = uint8_t(s.size);
            f->signedValue = s.isSigned;
            // The running sum puts the first 10-bit axis at bit 32 and the first 16-bit one at bit
            // 32 + 160 = 192, where the plain reader gets to by consuming bits in turn.
            offset += s.size;
            l.fields.push_back(std::move(f));
        }
        return l;
    }();
    return made;
}

void BM_HID_DecodeReports(benchmark::State& state)
{
    const auto reports = reportBytes();
    avhid::ReportLayout& l = layout();
    int64_t sum = 0;
    for (auto _ : state) {
        for (const auto& r : reports)
            avhid::decodeReport(l, r.data(), r.size(), [&](avhid::ReportField&, int32_t v) { sum += v; });
        // Makes the sum count as used, so that the compiler cannot drop the decoding that feeds
        // it.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kReports);
}
BENCHMARK(BM_HID_DecodeReports)->Apply(keelson::bench::shortRepetitions);

void BM_HID_PlainBitReader(benchmark::State& state)
{
    const auto reports = reportBytes();
    const std::vector<FieldSpec> specs = fieldSpecs();
    // Kept across reports and across iterations: the first report of a pass is compared with the
    // last one of the pass before.
    std::vector<int32_t> last(specs.size(), 0);
    int64_t sum = 0;
    for (auto _ : state) {
        for (const auto& r : reports) {
            uint64_t bits = 0;
            uint32_t have = 0;
            size_t next = 0;
            for (size_t i = 0; i < specs.size(); ++i) {
                // Bytes enter above the bits still held, lowest bits first. No field is wider than
                // 16 bits, so at most 15 + 8 = 23 bits are held at once. Past the report's end
                // zeros are read.
                while (have < specs[i].size) {
                    bits |= uint64_t(next < r.size() ? r[next] : 0) << have;
                    ++next;
                    have += 8;
                }
                // Takes the field from the low end and leaves the rest for the next one. The first
                // 10-bit axis loads two bytes and leaves 6 bits, the second loads one and leaves
                // 4, then 2, then 0: four axes in five bytes.
                uint32_t v = uint32_t(bits & ((uint64_t(1) << specs[i].size) - 1));
                bits >>= specs[i].size;
                have -= specs[i].size;
                int32_t value = int32_t(v);
                // Sign extension: a 16-bit 0xFFFE has its top bit set, so the upper 16 bits are
                // filled with ones and it becomes -2. The shift needs a width below 32.
                if (specs[i].isSigned && (v >> (specs[i].size - 1)))
                    value = int32_t(v | ~((1u << specs[i].size) - 1));
                if (value != last[i]) {
                    last[i] = value;
                    sum += value;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kReports);
}
BENCHMARK(BM_HID_PlainBitReader)->Apply(keelson::bench::shortRepetitions);

// ---- Parsing ---------------------------------------------------------------------------

// A joystick block (numbered reports, axes, a hat, buttons in Push / Pop, an output bit, a
// vendor feature report) repeated to 4 KB, each copy with its own report numbers.
std::vector<uint8_t> descriptor4k()
{
    std::vector<uint8_t> out;
    // A block is 93 bytes, so the loop stops after 43 copies, at 3999 bytes. The copy number,
    // starting at 1 because HID reserves report number 0, still fits the single byte it is given.
    for (int copy = 1; out.size() < 4096 - 160; ++copy) {
        const std::string id = keelson::strutils::encodeHex(std::string(1, char(copy)));
        const std::string block =
            "05 01 09 04 A1 01 85 " + id + " 05 01 09 01 A1 00 09 30 09 31 15 00 26 FF 03 75 0A 95 02"
            " 81 02 C0 09 39 15 00 25 07 75 04 95 01 81 42 A4 05 09 19 01 29 20 15 00 25 01 75 01 95 20 81 02"
            " B4 75 04 95 01 81 03 09 4B 75 01 95 01 91 02 75 07 91 03 06 00 FF 09 01 26 FF 00 75 08 95 08"
            " B1 02 C0";
        const std::vector<uint8_t> bytes = keelson::strutils::decodeHex(block);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// The reference decoder, ported line by line.
struct RefControl {
    // The type is the main item's tag: 8 for input, 9 for output, 11 for feature. The usage holds
    // its page in the upper 16 bits.
    int type, id;
    uint32_t offset, size, usage, flags;
    int32_t lmin, lmax;
};

// Appends a record per field to the table and returns the number of collections. Global items
// change a state that lasts, local items gather usages, and a main item turns both into fields,
// then drops the usages.
size_t referenceParse(const std::vector<uint8_t>& data, std::vector<RefControl>& table)
{
    struct Glob {
        // The state that Push and Pop save and restore whole. In the benchmark's block, Pop brings
        // back page 1 after the buttons' page 9, so the usage 4B that follows reads as 0x0001004B.
        uint32_t page = 0;
        int32_t lmin = 0, lmax = 0;
        uint32_t size = 0, id = 0, count = 1;
    } glob;
    std::vector<Glob> stack;
    std::vector<uint32_t> usages;
    bool haveMin = false, haveMax = false;
    uint32_t rangeMin = 0, rangeMax = 0;
    // The next free bit for each pair of main item tag and report number, so that input, output
    // and feature reports with one number each count from bit 0.
    std::map<std::pair<int, uint32_t>, uint32_t> offsets;
    int depth = 0;
    size_t collections = 0;
    auto flushRange = [&] {
        if (haveMin) {
            // A minimum without a maximum runs to the end of its usage page. A maximum below the
            // minimum leaves the minimum alone.
            const uint32_t top = haveMax ? rangeMax : (rangeMin | 0xFFFF);
            // The counter is 64 bits wide because a 32-bit one would wrap and never pass a top of
            // 0xFFFFFFFF.
            for (uint64_t u = rangeMin; u <= std::max(top, rangeMin); ++u)
                usages.push_back(uint32_t(u));
        } else if (haveMax) {
            usages.push_back(rangeMax);
        }
        haveMin = haveMax = false;
    };
    size_t i = 0;
    while (i < data.size()) {
        const uint8_t prefix = data[i++];
        if (prefix == 0xFE) {
            // A long item: its first byte is the length of its data, and the 2 steps over that
            // byte and the tag after it.
            i += 2 + data[i];
            continue;
        }
        static const size_t sizes[] = {0, 1, 2, 4};
        const size_t n = sizes[prefix & 3];
        // The prefix 0x26, for example, splits into size code 2, kind 1 (global) and tag 2
        // (logical maximum); with the bytes FF 03 its value is 1023.
        const int kind = (prefix >> 2) & 3, tag = prefix >> 4;
        uint32_t value = 0;
        for (size_t k = 0; k < n; ++k)
            value |= uint32_t(data[i + k]) << (8 * k);
        // The sign comes from the item's own width: a one-byte FF is -1, which is why the block
        // writes a maximum of 255 as the two bytes FF 00.
        const int32_t sv = n == 1 ? int8_t(value) : n == 2 ? int16_t(value) : int32_t(value);
        i += n;
        if (kind == 0) {
            // A range still open is settled before the usages are read.
            flushRange();
            if (tag == 8 || tag == 9 || tag == 11) {
                for (uint32_t c = 0; c < glob.count; ++c) {
                    // When there are more fields than usages, the last usage repeats: the eight
                    // feature fields of a block all get 0xFF000001. With none, as for padding, the
                    // usage is 0.
                    const uint32_t usage = usages.empty() ? 0 : usages[std::min<size_t>(c, usages.size() - 1)];
                    uint32_t& offset = offsets[{tag, glob.id}];
                    table.push_back({tag, int(glob.id), offset, glob.size, usage, value & 0xFF, glob.lmin, glob.lmax});
                    offset += glob.size;
                }
            } else if (tag == 10) {
                ++collections;
                ++depth;
            } else if (tag == 12) {
                --depth;
            }
            // Collections clear the usages too, so the usage that names a collection does not pass
            // to the first field inside it.
            usages.clear();
        } else if (kind == 1) {
            switch (tag) {
            case 0: glob.page = (value & 0xFFFF) << 16; break;
            case 1: glob.lmin = sv; break;
            case 2: glob.lmax = sv; break;
            case 7: glob.size = value; break;
            case 8: glob.id = value; break;
            case 9: glob.count = value; break;
            case 10: stack.push_back(glob); break;
            case 11: glob = stack.back(); stack.pop_back(); break;
            default: break;
            }
        } else if (kind == 2) {
            // The page is joined as the usage is read, so a later page item does not alter usages
            // already gathered. A four-byte usage brings its own page.
            const uint32_t usage = n == 4 ? value : (glob.page | (value & 0xFFFF));
            if (tag == 0) {
                // Closing an open range first keeps the usages in the descriptor's order, which
                // decides the field each one goes to.
                flushRange();
                usages.push_back(usage);
            } else if (tag == 1) {
                if (haveMin)
                    flushRange();
                haveMin = true;
                rangeMin = usage;
            } else if (tag == 2) {
                haveMax = true;
                rangeMax = usage;
                // A maximum that comes before its minimum stays pending here, and the pair is
                // joined at the next flush.
                if (haveMin)
                    flushRange();
            }
        }
    }
    return collections;
}

void BM_HID_ParseDescriptor(benchmark::State& state)
{
    const std::vector<uint8_t> d = descriptor4k();
    for (auto _ : state) {
        // The result lives for one iteration, so freeing the tree is timed with building it.
        avhid::ParseResult r = avhid::parseReportDescriptor(d.data(), d.size());
        benchmark::DoNotOptimize(r.root.get());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(d.size()));
}
BENCHMARK(BM_HID_ParseDescriptor)->Apply(keelson::bench::shortRepetitions);

void BM_HID_ReferenceDecoder(benchmark::State& state)
{
    const std::vector<uint8_t> d = descriptor4k();
    for (auto _ : state) {
        // Made anew in each iteration, so that the table's growth and release are timed as the
        // parser's tree is.
        std::vector<RefControl> table;
        benchmark::DoNotOptimize(referenceParse(d, table));
        benchmark::DoNotOptimize(table.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(d.size()));
}
BENCHMARK(BM_HID_ReferenceDecoder)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    // Descriptors are parsed in the simulator's process, under its heap policy. Left to the
    // allocator's default thresholds, the block of the 4 KB descriptor's tree (2,064 records
    // in room for 4,096, 230 KB) went back to the kernel when freed and was faulted in again
    // by the next parse: a fifth of the parse's time was the kernel's, where the reference's
    // table (64 KB) stayed on the heap.
    keelson::platform::applyHeapPolicy();
    ksLogStream().setLogLevels(KS_NONE, KS_MANDATORY_INFO + 1);
    // The names are those of the benchmark functions registered above; renaming a function means
    // changing its string here as well.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_HID_DecodeReports", "BM_HID_PlainBitReader", "decoding 1000 HID reports of 64 fields",
          "a plain bit-reader loop over the same bytes", 1.2},
         {"BM_HID_ParseDescriptor", "BM_HID_ReferenceDecoder", "parsing a 4 KB HID report descriptor",
          "a plain C++ port of the tests' reference decoder", 1.0}});
}
