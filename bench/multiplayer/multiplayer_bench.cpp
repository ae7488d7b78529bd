// The multiplayer wire format against libtirpc's XDR stream in the same run:
//   - encoding one full position message (1200-byte buffer, protocol version 2) of 306
//     property values in 216 entries (191 short words, 22 full floats, three bool blocks),
//     against xdrmem_create and xdr_* calls making the same words from the same values;
//   - decoding 1000 such messages into a motion sample, against xdr_* calls reading the same
//     words into values (each side keeps its value storage between messages);
//   - findDefinition over the 420 rows of the property table, against std::unordered_map
//     lookups of the same ids.

#include "src/MultiPlayer/mp_codec.hpp"
#include "src/MultiPlayer/mp_properties.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "keelson/debug/logstream.hpp"

#include <benchmark/benchmark.h>
#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

AVMotionInfo fullSample()
{
    AVMotionInfo m;
    m.time = 1234.5;
    m.lag = 0.1;
    m.position = KSVec3<double>(4180483.8809, 851795.5480, 4725999.7687);
    m.orientation = KSQuat<float>::fromYawPitchRoll(0.5f, 0.1f, -0.2f);
    m.linearVel = KSVec3<float>(50, 1, -2);
    m.angularVel = KSVec3<float>(0.01f, 0.02f, 0.03f);
    int floats = 0;
    for (const AVMPPropertyDef& d : mpPropertyTable()) {
        AVMPPropertyValue v;
        v.id = d.id;
        v.type = d.type;
        const bool isShort = d.encoding >= ENC_SHORT_INT && d.encoding <= ENC_SHORT_TEN_THOUSANDTHS;
        if (isShort) {
            if (d.type == mp::MP_FLOAT)
                v.floatValue = 0.25f + float(d.id % 7) * 0.1f;
            else
                v.intValue = int32_t(d.id % 100);
        } else if (d.encoding == ENC_BOOL_ARRAY) {
            v.intValue = d.id % 3 == 0;
        } else if (d.type == mp::MP_FLOAT && d.id >= 10200 && floats < 22) {
            v.floatValue = float(d.id) * 0.5f;
            ++floats;
        } else {
            continue;
        }
        m.properties.push_back(v);
    }
    return m;
}

mp::EncodeOptions options()
{
    mp::EncodeOptions o;
    o.protocolVersion = 2;
    o.modelPath = "Aircraft/petrel/Models/petrel.xml";
    return o;
}

const AVMotionInfo& sample()
{
    static const AVMotionInfo m = fullSample();
    return m;
}

std::vector<uint8_t> encoded()
{
    std::vector<uint8_t> b(mp::MAX_PACKET_SIZE, 0);
    const size_t n = mp::encodePositionBody(b.data(), sample(), options());
    mp::fillMessageHeader(b.data(), mp::POS_DATA_ID, uint32_t(n), 100, "ALPHA");
    b.resize(n);
    return b;
}

// The encoding row reads both sides from one loop (PairedRuns): each repetition runs a pass of
// kMessages messages of each side, one right after the other, which of them first taking
// turns, each in the processor time of the thread and reported as its time a message, and the
// row is the median of the repetitions' own ratios. A message takes a microsecond or so, and a
// core of this machine runs at one of two speeds for stretches longer than a short
// repetition: in five of their own a side, even shuffled, ours read 1520 ns a message in one
// run of the program and 1720 in the next while libtirpc's read 1690 in both, and the row
// swung between 0.90 and 1.02.
constexpr int kMessages = 2000;

// The length the last pass of each side wrote, for its counter.
size_t encodedBytesOurs = 0, encodedBytesXdr = 0;

double encodeOursSeconds(std::string&)
{
    static std::vector<uint8_t> buffer(mp::MAX_PACKET_SIZE, 0);
    static const mp::EncodeOptions o = options();
    const AVMotionInfo& m = sample();
    size_t n = 0;
    const double seconds = keelson::bench::threadSeconds([&] {
        for (int i = 0; i < kMessages; ++i) {
            n = mp::encodePositionBody(buffer.data(), m, o);
            mp::fillMessageHeader(buffer.data(), mp::POS_DATA_ID, uint32_t(n), 100, "ALPHA");
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
        }
    });
    encodedBytesOurs = n;
    return seconds / kMessages;
}

// The same words through libtirpc: header, body, then the entries from the same values, each
// value's row found through the table's view taken once, as the encoder finds it, so that the
// two sides differ in how they write words and not in how they look rows up.
double encodeXdrSeconds(std::string&)
{
    static std::vector<char> buffer(mp::MAX_PACKET_SIZE, 0);
    const AVMotionInfo& m = sample();
    char model[96] = "Aircraft/petrel/Models/petrel.xml";
    char callsign[8] = "ALPHA";
    u_int n = 0;
    const AVMPDefinitions& definitions = mpDefinitions();
    const double seconds = keelson::bench::threadSeconds([&] {
        for (int message = 0; message < kMessages; ++message) {
            XDR x;
            xdrmem_create(&x, buffer.data(), u_int(buffer.size()), XDR_ENCODE);
            u_int magic = mp::MSG_MAGIC, version = mp::PROTO_VER, id = 7, length = 0, range = 100, reply = 0;
            xdr_u_int(&x, &magic);
            xdr_u_int(&x, &version);
            xdr_u_int(&x, &id);
            xdr_u_int(&x, &length);
            xdr_u_int(&x, &range);
            xdr_u_int(&x, &reply);
            xdr_opaque(&x, callsign, 8);
            xdr_opaque(&x, model, 96);
            double t = m.time, lag = m.lag, px = m.position.x(), py = m.position.y(), pz = m.position.z();
            xdr_double(&x, &t);
            xdr_double(&x, &lag);
            xdr_double(&x, &px);
            xdr_double(&x, &py);
            xdr_double(&x, &pz);
            const KSVec3<float> aa = mp::toAngleAxis(m.orientation);
            float vec[15] = {aa.x(), aa.y(), aa.z(), m.linearVel.x(), m.linearVel.y(), m.linearVel.z(), m.angularVel.x(),
                             m.angularVel.y(), m.angularVel.z(), 0, 0, 0, 0, 0, 0};
            for (float& f : vec)
                xdr_float(&x, &f);
            u_int pad = mp::V2_PAD_MAGIC;
            xdr_u_int(&x, &pad);
            u_int bits[3] = {0, 0, 0};
            for (int pass = 1; pass <= 2; ++pass)
                for (const AVMPPropertyValue& v : m.properties) {
                    const AVMPPropertyDef* d = definitions.find(v.id);
                    if (d->protocolVersion() != uint32_t(pass))
                        continue;
                    if (d->encoding == ENC_BOOL_ARRAY) {
                        if (v.intValue)
                            bits[(v.id - 11000) / 40] |= 1u << ((v.id - 11000) % 40);
                    } else if (d->encoding >= ENC_SHORT_INT && d->encoding <= ENC_SHORT_TEN_THOUSANDTHS) {
                        const double factor = mpShortFloatFactor(d->encoding);
                        const int32_t value = factor != 0 ? int32_t(float(v.floatValue * factor)) : v.intValue;
                        u_int word = mp::xdrEncodeShortPair(int32_t(v.id), value);
                        xdr_u_int(&x, &word);
                    } else {
                        u_int word = v.id;
                        float f = v.floatValue;
                        xdr_u_int(&x, &word);
                        xdr_float(&x, &f);
                    }
                }
            for (u_int b = 0; b < 3; ++b) {
                u_int base = 11000 + 40 * b;
                xdr_u_int(&x, &base);
                xdr_u_int(&x, &bits[b]);
            }
            n = xdr_getpos(&x);
            xdr_setpos(&x, 12);
            xdr_u_int(&x, &n);
            xdr_destroy(&x);
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
        }
    });
    encodedBytesXdr = n;
    return seconds / kMessages;
}

keelson::bench::PairedRuns& encodeRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

void BM_Encode_Ours(benchmark::State& state)
{
    encodeRuns().run(state, true, encodeOursSeconds, encodeXdrSeconds);
    state.counters["bytes"] = double(encodedBytesOurs);
}

void BM_Encode_Xdr(benchmark::State& state)
{
    encodeRuns().run(state, false, encodeOursSeconds, encodeXdrSeconds);
    state.counters["bytes"] = double(encodedBytesXdr);
}

void BM_Decode1000_Ours(benchmark::State& state)
{
    const std::vector<uint8_t> message = encoded();
    size_t values = 0;
    // Like the reference's value list, the sample's storage is kept from message to message.
    AVMotionInfo m;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            int fallback = 0;
            mp::decodePositionMessage(message.data(), message.size(), "ALPHA", m, fallback);
            values = m.properties.size();
            benchmark::DoNotOptimize(m.properties.data());
        }
    }
    state.counters["values"] = double(values);
}

// The same words read back with xdr_* into values: the body, then each entry's first word
// and, for the full forms, its value word.
void BM_Decode1000_Xdr(benchmark::State& state)
{
    std::vector<uint8_t> message = encoded();
    struct Value {
        uint32_t id;
        float f;
        int32_t i;
    };
    std::vector<Value> out;
    for (auto _ : state) {
        for (int k = 0; k < 1000; ++k) {
            XDR x;
            xdrmem_create(&x, reinterpret_cast<char*>(message.data()), u_int(message.size()), XDR_DECODE);
            u_int header[6];
            for (u_int& h : header)
                xdr_u_int(&x, &h);
            char opaque[104];
            xdr_opaque(&x, opaque, 104);
            double d[5];
            for (double& v : d)
                xdr_double(&x, &v);
            float f[15];
            for (float& v : f)
                xdr_float(&x, &v);
            u_int pad;
            xdr_u_int(&x, &pad);
            out.clear();
            while (xdr_getpos(&x) < message.size()) {
                u_int word;
                xdr_u_int(&x, &word);
                if (word >> 16) {
                    out.push_back({word >> 16, 0, int16_t(word & 0xffff)});
                } else if (word >= 11000 && word <= 11080) {
                    u_int bits;
                    xdr_u_int(&x, &bits);
                    for (u_int i = 0; i <= 30; ++i)
                        out.push_back({word + i, 0, int32_t((bits >> i) & 1)});
                } else {
                    float v;
                    xdr_float(&x, &v);
                    out.push_back({word, v, 0});
                }
            }
            xdr_destroy(&x);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["values"] = double(out.size());
}

void BM_FindDefinition(benchmark::State& state)
{
    std::vector<uint32_t> ids;
    for (const AVMPPropertyDef& d : mpPropertyTable())
        ids.push_back(d.id);
    for (auto _ : state)
        for (uint32_t id : ids)
            benchmark::DoNotOptimize(findDefinition(id));
}

void BM_FindDefinition_UnorderedMap(benchmark::State& state)
{
    std::vector<uint32_t> ids;
    std::unordered_map<uint32_t, const AVMPPropertyDef*> map;
    for (const AVMPPropertyDef& d : mpPropertyTable()) {
        ids.push_back(d.id);
        map.emplace(d.id, &d);
    }
    for (auto _ : state)
        for (uint32_t id : ids) {
            auto it = map.find(id);
            benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
        }
}

// Fifteen pairs of passes of about 2.5 ms a side: the time five short repetitions of each
// side took.
BENCHMARK(BM_Encode_Ours)->Iterations(1)->Repetitions(15)->UseManualTime();
BENCHMARK(BM_Encode_Xdr)->Iterations(1)->Repetitions(15)->UseManualTime();
BENCHMARK(BM_Decode1000_Ours)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Decode1000_Xdr)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_FindDefinition)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_FindDefinition_UnorderedMap)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {
            {"BM_Encode_Ours", "BM_Encode_Xdr", "multiplayer position message, 306 values", "libtirpc xdr_* of the same words", 1.0, {}, true},
            {"BM_Decode1000_Ours", "BM_Decode1000_Xdr", "1000 position messages decoded", "libtirpc xdr_* reading the same words", 1.0},
            {"BM_FindDefinition", "BM_FindDefinition_UnorderedMap", "findDefinition over the 420 rows", "std::unordered_map lookups", 1.0},
        });
}
