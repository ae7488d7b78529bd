/*
 * Builds the table of properties that can travel in a position message and answers lookups in it
 * by id. The table is made on first use by one function that appends rows in ascending id order,
 * derives a dense id index from them and throws if the order is broken. Lookups, the raw view and
 * the bit mask of defined ids all read that one shared table, which stays unchanged afterwards, so
 * pointers into it remain usable while the program runs. The launchbar state has its own coder
 * pair, which sends a text as a small number under another id.
 */
#include "src/MultiPlayer/mp_properties.hpp"

#include "keelson/debug/exception.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace {

using namespace mp;

// Must equal or exceed the id of the last row, as it sizes the index and bounds the lookups. A new
// row above it makes build() throw until this is raised.
constexpr uint32_t kMaxId = 13002;

// Rows are sorted by id without duplicates. Pointers into both vectors are handed out, so neither
// may grow or be reordered once build() has returned.
struct Table {
    std::vector<AVMPPropertyDef> rows;
    // Row index + 1 of every id up to kMaxId; 0 for an id without a row. A dense index
    // answers a lookup with one load, where the ids' binary search would take nine.
    std::vector<uint16_t> index;
};

// Appends at the end, so the order of the calls is the order of the table. A row's custom coder is
// set through rows.back() straight after its call, before another row is added.
void add(Table& t, uint32_t id, std::string path, int32_t type, int32_t encoding, uint32_t version)
{
    AVMPPropertyDef d;
    d.id = id;
    d.path = std::move(path);
    d.type = type;
    d.encoding = encoding;
    d.version = version;
    t.rows.push_back(std::move(d));
}

// Replaces the first "%d" by the number: "gear/gear[%d]/position-norm" with 3 gives
// "gear/gear[3]/position-norm". A pattern without "%d" makes replace() throw std::out_of_range.
std::string indexed(const char* pattern, int i)
{
    // pattern holds one "%d"
    std::string s(pattern);
    const size_t at = s.find("%d");
    return s.replace(at, 2, std::to_string(i));
}

// Ids must rise strictly from one add() to the next, across loops as well; the check at the end
// enforces it. Insert a new row at its place by id, not at the end of a related group.
std::unique_ptr<Table> build()
{
    auto t = std::make_unique<Table>();
    Table& r = *t;
    add(r, 10, "sim/multiplay/protocol-version", MP_INT, ENC_SHORT_INT, MP_V1_NOT_IN_V1);
    const char* surfaces[] = {"surface-positions/left-aileron-pos-norm", "surface-positions/right-aileron-pos-norm",
                              "surface-positions/elevator-pos-norm", "surface-positions/rudder-pos-norm",
                              "surface-positions/flap-pos-norm", "surface-positions/speedbrake-pos-norm"};
    for (int i = 0; i < 6; ++i)
        add(r, 100 + i, surfaces[i], MP_FLOAT, ENC_SHORT_NORM, 1);
    add(r, 106, "gear/tailhook/position-norm", MP_FLOAT, ENC_SHORT_NORM, 1);
    add(r, 107, "gear/launchbar/position-norm", MP_FLOAT, ENC_SHORT_NORM, 1);
    // The text row and row 120 form a pair: the encoder of 108 writes its state under id 120, and
    // the decoder of 120 turns it back into a value with id 108.
    add(r, 108, "gear/launchbar/state", MP_STRING, ENC_NATIVE, 2);
    r.rows.back().encoder = encodeLaunchbarState;
    add(r, 109, "gear/launchbar/holdback-position-norm", MP_FLOAT, ENC_SHORT_NORM, 1);
    add(r, 110, "canopy/position-norm", MP_FLOAT, ENC_SHORT_NORM, 1);
    add(r, 111, "surface-positions/wing-pos-norm", MP_FLOAT, ENC_SHORT_NORM, 1);
    add(r, 112, "surface-positions/wing-fold-pos-norm", MP_FLOAT, ENC_SHORT_NORM, 1);
    add(r, 120, "gear/launchbar/state-value", MP_INT, ENC_NO_SEND, 2);
    r.rows.back().decoder = decodeLaunchbarState;
    // Both rows of a gear are added in the same pass so that the ids run 200, 201, 210, 211 and so
    // on. One loop per property would put 201 after 240 and fail the order check.
    for (int i = 0; i < 5; ++i) {
        add(r, 200 + 10 * i, indexed("gear/gear[%d]/compression-norm", i), MP_FLOAT, ENC_SHORT_NORM, 1);
        add(r, 201 + 10 * i, indexed("gear/gear[%d]/position-norm", i), MP_FLOAT, ENC_SHORT_NORM, 1);
    }
    for (int i = 0; i < 10; ++i) {
        add(r, 300 + 10 * i, indexed("engines/engine[%d]/n1", i), MP_FLOAT, ENC_SHORT_TENTHS, 1);
        add(r, 301 + 10 * i, indexed("engines/engine[%d]/n2", i), MP_FLOAT, ENC_SHORT_TENTHS, 1);
        add(r, 302 + 10 * i, indexed("engines/engine[%d]/rpm", i), MP_FLOAT, ENC_SHORT_TENTHS, 1);
    }
    add(r, 800, "rotors/main/rpm", MP_FLOAT, ENC_SHORT_TENTHS, 1);
    add(r, 801, "rotors/tail/rpm", MP_FLOAT, ENC_SHORT_TENTHS, 1);
    for (int i = 0; i < 4; ++i)
        add(r, 810 + i, indexed("rotors/main/blade[%d]/position-deg", i), MP_FLOAT, ENC_SHORT_THOUSANDTHS, 1);
    for (int i = 0; i < 4; ++i)
        add(r, 820 + i, indexed("rotors/main/blade[%d]/flap-deg", i), MP_FLOAT, ENC_SHORT_THOUSANDTHS, 1);
    add(r, 830, "rotors/tail/blade[0]/position-deg", MP_FLOAT, ENC_SHORT_THOUSANDTHS, 1);
    add(r, 831, "rotors/tail/blade[1]/position-deg", MP_FLOAT, ENC_SHORT_THOUSANDTHS, 1);
    const std::string tow = "sim/hitches/aerotow/tow/";
    const char* towFloats[] = {"length", "elastic-constant", "weight-per-m-kg-m", "dist"};
    for (int i = 0; i < 4; ++i)
        add(r, 900 + i, tow + towFloats[i], MP_FLOAT, ENC_NATIVE, 1);
    add(r, 904, tow + "connected-to-property-node", MP_BOOL, ENC_NATIVE, 1);
    add(r, 905, tow + "connected-to-ai-or-mp-callsign", MP_STRING, ENC_NATIVE, 2);
    const char* towForces[] = {"brake-force", "end-force-x", "end-force-y", "end-force-z"};
    for (int i = 0; i < 4; ++i)
        add(r, 906 + i, tow + towForces[i], MP_FLOAT, ENC_NATIVE, 1);
    const std::string hitch = "sim/hitches/aerotow/";
    add(r, 930, hitch + "is-slave", MP_BOOL, ENC_NATIVE, 1);
    add(r, 931, hitch + "speed-in-tow-direction", MP_FLOAT, ENC_NATIVE, 1);
    add(r, 932, hitch + "open", MP_BOOL, ENC_NATIVE, 1);
    add(r, 933, hitch + "local-pos-x", MP_FLOAT, ENC_NATIVE, 1);
    add(r, 934, hitch + "local-pos-y", MP_FLOAT, ENC_NATIVE, 1);
    add(r, 935, hitch + "local-pos-z", MP_FLOAT, ENC_NATIVE, 1);
    const char* controls[] = {"controls/flight/slats", "controls/flight/speedbrake", "controls/flight/spoilers",
                              "controls/gear/gear-down"};
    for (int i = 0; i < 4; ++i)
        add(r, 1001 + i, controls[i], MP_FLOAT, ENC_SHORT_TEN_THOUSANDTHS, 1);
    add(r, 1005, "controls/lighting/nav-lights", MP_FLOAT, ENC_SHORT_THOUSANDTHS, 1);
    add(r, 1006, "controls/armament/station[0]/jettison-all", MP_BOOL, ENC_SHORT_INT, 1);
    add(r, 1100, "sim/model/variant", MP_INT, ENC_NATIVE, 1);
    add(r, 1101, "sim/model/livery/file", MP_STRING, ENC_NATIVE, 2);
    add(r, 1200, "environment/wildfire/data", MP_STRING, ENC_NATIVE, 2);
    add(r, 1201, "environment/contrail", MP_INT, ENC_SHORT_INT, 1);
    add(r, 1300, "tanker", MP_INT, ENC_SHORT_INT, 1);
    add(r, 1400, "scenery/events", MP_STRING, ENC_NATIVE, 2);
    const std::string xpdr = "instrumentation/transponder/";
    add(r, 1500, xpdr + "transmitted-id", MP_INT, ENC_SHORT_INT, 1);
    add(r, 1501, xpdr + "altitude", MP_INT, ENC_NATIVE, 1);
    add(r, 1502, xpdr + "ident", MP_BOOL, ENC_SHORT_INT, 1);
    add(r, 1503, xpdr + "inputs/mode", MP_INT, ENC_SHORT_INT, 1);
    add(r, 1504, xpdr + "ground-bit", MP_BOOL, ENC_SHORT_INT, 2);
    add(r, 1505, xpdr + "airspeed-kt", MP_INT, ENC_SHORT_INT, 2);
    add(r, 10001, "sim/multiplay/transmission-freq-hz", MP_STRING, ENC_NO_SEND, 2);
    add(r, 10002, "sim/multiplay/chat", MP_STRING, ENC_NATIVE, 2);
    for (int i = 0; i < 20; ++i)
        add(r, 10100 + i, indexed("sim/multiplay/generic/string[%d]", i), MP_STRING, ENC_NATIVE, 2);
    for (int i = 0; i < 40; ++i)
        add(r, 10200 + i, indexed("sim/multiplay/generic/float[%d]", i), MP_FLOAT, ENC_NATIVE, 1);
    for (int i = 0; i < 20; ++i)
        add(r, 10300 + i, indexed("sim/multiplay/generic/int[%d]", i), MP_INT, ENC_NATIVE, 1);
    for (int i = 0; i < 80; ++i)
        add(r, 10500 + i, indexed("sim/multiplay/generic/short[%d]", i), MP_INT, ENC_SHORT_INT, 2);
    // Takes the id and the bool index separately because they do not advance together across the
    // blocks.
    auto boolRow = [&](uint32_t id, int index) {
        add(r, id, indexed("sim/multiplay/generic/bool[%d]", index), MP_BOOL, ENC_BOOL_ARRAY, 2);
    };
    // Three blocks of 31 ids; two index numbers stand out of order (bool[91] and bool[92]).
    for (int i = 0; i <= 30; ++i)
        boolRow(11000 + i, i);
    // The second block, ids 11040 to 11070, holds bool 31 to 41, then 91, then 42 to 60. The
    // third, 11080 to 11110, follows the same pattern with 61 to 71, 92 and 72 to 90. Deriving the
    // index from the id alone would therefore pick wrong paths.
    for (int i = 0; i <= 10; ++i)
        boolRow(11040 + i, 31 + i);
    boolRow(11051, 91);
    for (int i = 0; i <= 18; ++i)
        boolRow(11052 + i, 42 + i);
    for (int i = 0; i <= 10; ++i)
        boolRow(11080 + i, 61 + i);
    boolRow(11091, 92);
    for (int i = 0; i <= 18; ++i)
        boolRow(11092 + i, 72 + i);
    add(r, 11990, "sim/multiplay/mp-clock-mode", MP_INT, ENC_SHORT_INT, 2);
    for (int i = 0; i < 30; ++i)
        add(r, 12000 + i, indexed("sim/multiplay/heraldo/bridge[%d]", i), MP_STRING, ENC_NATIVE, 2);
    for (int i = 0; i < 30; ++i)
        add(r, 12200 + i, indexed("sim/multiplay/heraldo/bridge-type[%d]", i), MP_INT, ENC_SHORT_INT, 2);
    add(r, 13000, "sim/model/fallback-model-index", MP_INT, ENC_SHORT_INT, 2);
    add(r, 13001, "sim/multiplay/comm-transmit-frequency-hz", MP_INT, ENC_INT, 2);
    add(r, 13002, "sim/multiplay/comm-transmit-power-norm", MP_INT, ENC_SHORT_NORM, 2);

    r.index.assign(kMaxId + 1, 0);
    for (size_t i = 0; i < r.rows.size(); ++i) {
        const uint32_t id = r.rows[i].id;
        // The upper bound is tested before the index is written, which keeps the write inside the
        // vector. The second test catches duplicates as well as wrong order. Distinct ids up to
        // 13002 allow at most 13003 rows, so i + 1 fits in 16 bits.
        if (id > kMaxId || (i > 0 && r.rows[i - 1].id >= id))
            throw ks_exception("multiplayer property table out of order at id " + std::to_string(id));
        r.index[id] = uint16_t(i + 1);
    }
    return t;
}

// The static is initialised once even when several threads arrive together. If build() throws, the
// exception reaches the caller and the next call tries again.
const Table& table()
{
    static const std::unique_ptr<Table> t = build();
    return *t;
}

// One list serves both directions: the encoder searches it by text, the decoder by code. The text
// comparison is exact, including case.
struct LaunchbarState {
    const char* text;
    int code;
};
constexpr LaunchbarState kLaunchbarStates[] = {{"Engaged", 0}, {"Launching", 1}, {"Completed", 2}, {"Disengaged", 3}};

} // namespace

const std::vector<AVMPPropertyDef>& mpPropertyTable() { return table().rows; }

// Exposes the raw arrays for callers that look up rows themselves. They must keep to the rules of
// findDefinition(): no id above the maximum, 0 means no row, and otherwise the row is at the index
// value minus 1.
const AVMPDefinitions& mpDefinitions()
{
    static const AVMPDefinitions view = [] {
        const Table& t = table();
        return AVMPDefinitions{t.rows.data(), t.index.data(), kMaxId};
    }();
    return view;
}

// The stored value is one more than the row number. Id 10 is the first row, so its entry is 1 and
// rows[0] is returned; id 11 has entry 0 and gives null. Ids above kMaxId give null before the
// index is touched.
const AVMPPropertyDef* findDefinition(uint32_t id)
{
    const Table& t = table();
    if (id > kMaxId)
        return nullptr;
    const uint16_t at = t.index[id];
    return at ? &t.rows[at - 1] : nullptr;
}

// Bit i tells whether firstId + i has a row, for 31 ids; bit 31 stays 0. From 100 the rows 100 to
// 112 and 120 give 0x00101fff, and from 11040 a full block gives 0x7fffffff.
uint32_t mpDefinedIdBits(uint32_t firstId)
{
    const Table& t = table();
    uint32_t bits = 0;
    // Comparing with kMaxId - i rather than adding i to firstId avoids wraparound for a firstId
    // near the top of 32 bits. Starting at 13000 just three bits are examined, giving 7.
    for (uint32_t i = 0; i <= 30 && firstId <= kMaxId - i; ++i)
        bits |= uint32_t(t.index[firstId + i] != 0) << i;
    return bits;
}

// Units per 1.0 in a 16-bit value. Within the 32767 limit of a short pair, a factor of 10 reaches
// 3276.7 and 10000 reaches 3.2767. Zero marks an encoding that is not a scaled short, so test for
// it before dividing.
double mpShortFloatFactor(int32_t encoding)
{
    switch (encoding) {
    case ENC_SHORT_NORM: return 32767.0;
    case ENC_SHORT_TENTHS: return 10.0;
    case ENC_SHORT_HUNDREDTHS: return 100.0;
    case ENC_SHORT_THOUSANDTHS: return 1000.0;
    case ENC_SHORT_TEN_THOUSANDTHS: return 10000.0;
    default: return 0.0;
    }
}

// Returning out unchanged means nothing was written: the text is absent, fewer than 4 bytes
// remain, or the state is not in the list.
uint8_t* encodeLaunchbarState(const AVMPPropertyDef&, uint8_t* out, uint8_t* end, const AVMPPropertyValue& value)
{
    if (!value.hasText || end - out < 4)
        return out;
    for (const LaunchbarState& s : kLaunchbarStates)
        if (value.text == s.text) {
            // The upper half carries id 120, not the 108 of the row being encoded. "Completed" has
            // code 2 and becomes the word 0x00780002.
            putWord(out, xdrEncodeShortPair(120, s.code));
            return out + 4;
        }
    return out;
}

// Returns the position after the word, or null when fewer than 4 bytes remain, in which case the
// value is left as it was.
const uint8_t* decodeLaunchbarState(const AVMPPropertyDef&, const uint8_t* in, const uint8_t* end, AVMPPropertyValue& value)
{
    if (end - in < 4)
        return nullptr;
    const int code = xdrDecodeShortPair(getWord(in)).low;
    // The value leaves under id 108 as a string, so users of the sample see the state text and not
    // the number it travelled as.
    value.id = 108;
    value.type = MP_STRING;
    // Cleared first so that a value object used before does not keep its old text. An unlisted
    // code such as 7 then yields an absent text, and the word still counts as consumed.
    value.text.clear();
    value.hasText = false;
    for (const LaunchbarState& s : kLaunchbarStates)
        if (s.code == code) {
            value.text = s.text;
            value.hasText = true;
        }
    return in + 4;
}
