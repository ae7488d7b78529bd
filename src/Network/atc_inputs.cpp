/*
 * Turns the byte images of one input board into property writes, as described by the board's
 * configuration in the property tree. configure flattens that description into tables of entries,
 * and groupRuns splits the tables into runs of neighbours that can share a tight loop. process
 * then walks the runs, with a general routine for entries that fit no such loop. Images arrive
 * through readImages or the set functions, and a section is processed only once its image has
 * arrived. open must come before process. The tables refer to each other by index, so they are
 * cleared and rebuilt together.
 */
#include "src/Network/atc_inputs.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr int kAnalogChannels = 32;
constexpr int kRows = 8;
constexpr int kCols = 16;

std::string boardFile(int board, const char* name)
{
    return std::string(AVATCDriverFiles::kDefaultRoot) + "/board" + std::to_string(board) + "/" + name;
}

// A compass value brought into [0, 360); fmod keeps a huge value from looping for ever.
float wrapHeading(float v)
{
    // fmod of an infinity is NaN, so values that are not finite are handed back as they came.
    if (!std::isfinite(v))
        return v;
    v = std::fmod(v, 360.0f);
    // fmod keeps the sign: -10 stays -10 and becomes 350 here.
    if (v < 0)
        v += 360.0f;
    // A tiny negative value such as -0.000001 plus 360 rounds to 360 in float, which is outside
    // the half-open range; this brings it to 0.
    if (v >= 360.0f)
        v -= 360.0f;
    return v;
}

} // namespace

// ---- resolver ------------------------------------------------------------------------------

int avATCResolverStep(int a, AVATCResolverState& s)
{
    // Works one reading behind: b, the reading of the previous call, is judged, and a, the new
    // one, only helps to decide. d is the position last accepted. With all three equal, as
    // processResolver seeds them, the step is 0 in every zone.
    const int b = s.r1;
    const int d = s.r2;
    int step = 0;
    // The scale is circular, so its ends need care. Below 30 is the low end: coming from 68-479
    // the knob turned down into it (-6), coming from 480 or more it went up past the top (+6). The
    // size is fixed because a difference taken across the ends would mean nothing.
    if (b < 30) {
        s.r2 = b;
        step = (d >= 68 && d <= 479) ? -6 : d >= 480 ? 6 : 0;
    } else if (b < 68) {
        // 30-67 is a margin beside the low end: no step, and r2 keeps the old position, so the
        // move is settled by the reading that leaves the margin.
        step = 0;
    } else if (d < 30) {
        // Leaving the low end. A reading in the lower half means upward; one in the upper half
        // means that the knob went down past zero, and the higher of the two readings becomes the
        // position.
        if (b < 480) {
            s.r2 = b;
            step = 6;
        } else {
            s.r2 = std::max(a, b);
            step = -6;
        }
    } else if (b > 980) {
        // The high end, the mirror of the low one: from 481-956 the knob went up into it, from 480
        // or less it came down through zero.
        s.r2 = b;
        step = (d >= 481 && d <= 956) ? 6 : d <= 480 ? -6 : 0;
    } else if (b > 956) {
        step = 0;
    } else if (d > 980) {
        // Leaving the high end. With d = 990, b = 100 and a = 110 the knob went up past the top:
        // r2 becomes 100 and the step is +6.
        if (b > 480) {
            s.r2 = b;
            step = -6;
        } else {
            s.r2 = std::min(a, b);
            step = 6;
        }
    } else {
        // Away from the ends the step is the plain difference: d = 200 and b = 210 give 10. The
        // cases below only treat the crossing of the middle, 480.
        int e = b;
        // b has crossed the middle and a goes further the same way, so the newer reading is taken
        // at once.
        if (b < 480 && 480 < d && a < b) {
            e = a;
        } else if (d < 480 && 480 < b && a > b) {
            e = a;
        } else if (!(b < 480 && 480 < d) && !(d < 480 && 480 < b)) {
            // a is about to cross the middle while b still moves towards it: the position is held
            // and the travel counted in the next call. With d = 470, b = 475, a = 490 the step is
            // 0; then b = 490, a = 495 gives 25 in one go.
            if (a > 480 && b < 480 && d < 480 && b > d)
                e = d;
            else if (a < 480 && b > 480 && d > 480 && b < d)
                e = d;
        }
        s.r2 = e;
        // A jump of more than 400 gives no step, yet r2 has already moved to the new position, so
        // the next difference starts from there.
        step = std::abs(e - d) <= 400 ? e - d : 0;
    }
    s.r0 = a;
    // Makes this reading the b of the next call.
    s.r1 = a;
    return step;
}

void avATCDecodeSwitchMatrix(const uint8_t image[kATCSwitchBytes], uint8_t matrix[8][16])
{
    // The two halves are laid out differently. Bytes 0-7 are columns with a bit per row, so byte 3
    // bit 2 is row 2, col 3; bytes 8-15 are rows with a bit per column, so byte 10 bit 5 is row 2,
    // col 13.
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < kRows; ++r)
            matrix[r][c] = (image[c] >> r) & 1;
    for (int r = 0; r < kRows; ++r)
        for (int k = 0; k < 8; ++k)
            matrix[r][8 + k] = (image[8 + r] >> k) & 1;
}

// ---- the board side ------------------------------------------------------------------------

AVATCInput::AVATCInput(int boardNumber, KSPath configPath)
    : _boardNumber(boardNumber), _configPath(std::move(configPath))
{
}

AVATCInput::~AVATCInput() = default;

bool AVATCInput::open()
{
    // A second open is refused and leaves the entries as they are; configure alone rebuilds them.
    if (_isOpen) {
        KS_LOG(KS_IO, KS_ALERT, "This board is already open for input! " << _boardNumber);
        return false;
    }
    KS_LOG(KS_IO, KS_ALERT, "Initializing ATC input hardware, please wait ...");
    // Only names are made here. The bytes come through the device given to readImages, whatever
    // its root folder is.
    _analogInFile = boardFile(_boardNumber, "analog_in");
    _radiosFile = boardFile(_boardNumber, "radios");
    _switchesFile = boardFile(_boardNumber, "switches");
    KS_LOG(KS_IO, KS_ALERT, "Done initializing ATC input hardware.");
    _isOpen = true;
    // Created when absent, because the process functions use both nodes without a null test.
    _ignoreFlightControls = avGetNode("/input/atcsim/ignore-flight-controls", true);
    _ignorePedalControls = avGetNode("/input/atcsim/ignore-pedal-controls", true);
    configure();
    return true;
}

void AVATCInput::configure()
{
    const std::string base = "/input/atc-board[" + std::to_string(_boardNumber) + "]/";
    // Not created when absent: a null section is skipped both when reading entries and in process.
    _analogInConfig = avGetNode(base + "analog-in", false);
    _radioSwitchesConfig = avGetNode(base + "radio-switches", false);
    _switchesConfig = avGetNode(base + "switches", false);
    clearEntries();
    readAnalogEntries();
    readRadioEntries();
    readSwitchEntries();
    // Must come last: runs hold index ranges into the finished tables.
    groupRuns();
}

void AVATCInput::clearEntries()
{
    // Entries hold indexes into the other tables and bare pointers to nodes that _held keeps
    // alive, so clearing only some would leave them pointing at nothing. The images and their
    // flags stay, so process can go on after a new configure.
    _analog.clear();
    _analogMore.clear();
    _radio.clear();
    _switches.clear();
    _positions.clear();
    _targets.clear();
    _held.clear();
    _analogRuns.clear();
    _radioRuns.clear();
    _switchRuns.clear();
}

int AVATCInput::entryCount() const { return int(_analog.size() + _radio.size() + _switches.size()); }

void AVATCInput::refuse(const KSPropertyNode* entry, const std::string& why) const
{
    KS_LOG(KS_IO, KS_ALERT, "ATC input board " << _boardNumber << ": " << entry->getPath() << " refused: " << why);
}

KSPropertyNode* AVATCInput::hold(KSPropertyNode* node)
{
    // The tables store bare pointers; the reference kept here makes sure that a node taken out of
    // the tree is not destroyed while an entry still writes to it.
    if (node)
        _held.emplace_back(node);
    return node;
}

AVATCInput::Targets AVATCInput::targetsOf(KSPropertyNode* entry, const char* kind)
{
    Targets t;
    // An entry's targets lie side by side in _targets from index on. That holds because one entry
    // is finished before the next begins.
    t.index = uint32_t(_targets.size());
    for (const KSPropertyNode_ptr& prop : entry->getChildren("prop")) {
        const std::string path = prop->getStringValue();
        try {
            if (KSPropertyNode* node = hold(avGetNode(path, true))) {
                _targets.push_back(node);
                ++t.count;
            }
        } catch (const std::string& why) {
            // A path that avGetNode throws on costs only this target; the entry keeps its others.
            refuse(entry, std::string(kind) + " target '" + path + "': " + why);
        }
    }
    // The first target is kept as a pointer to the node itself, so it stays good when _targets
    // grows and moves. It is null when there are no targets.
    t.first = t.count ? _targets[t.index] : nullptr;
    return t;
}

inline void AVATCInput::writeAll(Targets t, double value) const
{
    // first is null for an entry without targets.
    if (!t.count)
        return;
    t.first->setDoubleValue(value);
    for (uint32_t i = 1; i < t.count; ++i)
        _targets[t.index + i]->setDoubleValue(value);
}

void AVATCInput::readAnalogEntries()
{
    if (!_analogInConfig)
        return;
    for (const KSPropertyNode_ptr& held : _analogInConfig->getChildrenList()) {
        KSPropertyNode* child = held.get();
        if (child->getNameString() != "channel") {
            KS_LOG(KS_IO, KS_DEBUG, "Input config error, expecting 'channel' but found " << child->getNameString());
            continue;
        }
        AnalogEntry e;
        AnalogMore more;
        // Each channel takes two bytes of the 64-byte image, so an index above 31 would read past
        // its end.
        if (child->getIndex() >= kAnalogChannels) {
            refuse(child, "channel " + std::to_string(child->getIndex()) + " is outside 0-31");
            continue;
        }
        e.channel = uint8_t(child->getIndex());
        more.type = child->getStringValue("type", "");
        e.pedals = std::string(child->getStringValue("type[1]", "")) == "pedals";
        // An unknown type is kept as other; process writes nothing for it and logs the type.
        e.kind = more.type == "flight"             ? AnalogKind::flight
                 : more.type == "avionics-simple"   ? AnalogKind::simple
                 : more.type == "avionics-resolver" ? AnalogKind::resolver
                                                    : AnalogKind::other;
        const int center = child->getIntValue("center", -1);
        const int deadband = child->getIntValue("deadband", 0);
        e.min = child->getIntValue("min", 0);
        const int max = child->getIntValue("max", 1023);
        e.hysteresis = child->getIntValue("hysteresis", 0);
        e.offset = float(child->getDoubleValue("offset", 0.0));
        e.factor = float(child->getDoubleValue("factor", 1.0));
        // Without a centre the scale is one-sided. With centre 512, deadband 10 and a range of
        // 0-1023, lo is 502, hi is 522, lowSpan 502 and highSpan 501; one-sided, lowSpan is the
        // whole travel, 1023.
        e.centred = center >= 0;
        e.lo = center - deadband;
        e.hi = center + deadband;
        e.lowSpan = e.centred ? double(e.lo - e.min) : double(max - e.min);
        e.highSpan = double(max - e.hi);
        if (e.kind == AnalogKind::flight || e.kind == AnalogKind::simple) {
            // Each side of the scale divides by its travel: a side without travel has no
            // meaning and would write NaN into the controls.
            if (e.lowSpan == 0 || (e.centred && e.highSpan == 0)) {
                refuse(child, "the range from min " + std::to_string(e.min) + " to max " + std::to_string(max) +
                                  " leaves no travel");
                continue;
            }
        }
        // The child's presence is what counts, as 0 is a valid limit; without it no clamp applies.
        if (child->getChild("min-clamp"))
            more.minClamp = child->getDoubleValue("min-clamp", 0.0);
        if (child->getChild("max-clamp"))
            more.maxClamp = child->getDoubleValue("max-clamp", 0.0);
        more.compass = child->getChild("compass-heading") && child->getBoolValue("compass-heading", false);
        e.targets = targetsOf(child, "analog");
        more.entry = hold(child);
        // Made only for a flight channel with a positive hysteresis, so a null lastRaw means that
        // readings go through unfiltered.
        if (e.kind == AnalogKind::flight && e.hysteresis > 0)
            e.lastRaw = hold(child->getChild("last-raw-value", 0, true));
        // The resolver's memory lives in the tree and not in the entry, so a new configure picks
        // up where the knob was.
        if (e.kind == AnalogKind::resolver) {
            for (int i = 0; i < 3; ++i)
                more.raw[i] = hold(child->getChild("raw", i, true));
            more.diffAverage = hold(child->getChild("diff-average", 0, true));
        }
        // Taken before the push, when the size is the index the new record will get. An index
        // stays good when the vector moves its storage.
        e.more = uint32_t(_analogMore.size());
        _analogMore.push_back(std::move(more));
        _analog.push_back(e);
    }
}

void AVATCInput::readRadioEntries()
{
    if (!_radioSwitchesConfig)
        return;
    for (const KSPropertyNode_ptr& held : _radioSwitchesConfig->getChildrenList()) {
        KSPropertyNode* child = held.get();
        if (child->getNameString() != "switch")
            continue;
        RadioEntry e;
        e.byte = child->getIntValue("byte", -1);
        if (e.byte < 0 || e.byte >= kATCRadioSwitchBytes) {
            refuse(child, "byte " + std::to_string(e.byte) + " is missing or outside 0-31");
            continue;
        }
        e.shift = child->getIntValue("right-shift", 0);
        // Shifting an int by 32 or more is undefined. Shifts of 8-31 are allowed and always give
        // 0, as the source is one byte.
        if (e.shift < 0 || e.shift > 31) {
            refuse(child, "right-shift " + std::to_string(e.shift) + " is outside 0-31");
            continue;
        }
        e.mask = child->getIntValue("mask", 255);
        e.factor = child->getIntValue("factor", 1);
        e.offset = child->getIntValue("offset", 0);
        e.invert = child->getBoolValue("invert", false);
        e.targets = targetsOf(child, "radio switch");
        _radio.push_back(e);
    }
}

void AVATCInput::readSwitchEntries()
{
    if (!_switchesConfig)
        return;
    auto inMatrix = [](const Cell& c) { return c.row >= 0 && c.row < kRows && c.col >= 0 && c.col < kCols; };
    for (const KSPropertyNode_ptr& held : _switchesConfig->getChildrenList()) {
        KSPropertyNode* child = held.get();
        SwitchEntry e;
        const std::string& name = child->getNameString();
        e.kind = name == "switch"            ? SwitchKind::cell
                 : name == "combo-switch"    ? SwitchKind::combo
                 : name == "additive-switch" ? SwitchKind::additive
                                             : SwitchKind::other;
        const std::string type = child->getStringValue("type", "");
        // An entry with any other type, or with none, is still read and filtered but never
        // written.
        e.write = (type == "engine" || type == "flight") ? SwitchWrite::controls
                  : type == "avionics"                    ? SwitchWrite::avionics
                                                          : SwitchWrite::never;
        e.factor = float(child->getDoubleValue("factor", 1.0));
        e.invert = child->getBoolValue("invert", false);
        e.filter = child->getIntValue("steady-state-filter", -1);
        if (e.kind == SwitchKind::cell) {
            e.cell.row = child->getIntValue("row", -1);
            e.cell.col = child->getIntValue("col", -1);
            if (!inMatrix(e.cell)) {
                refuse(child, "row " + std::to_string(e.cell.row) + ", col " + std::to_string(e.cell.col) +
                                  " is missing or outside the 8 x 16 matrix");
                continue;
            }
            // As avATCDecodeSwitchMatrix lays the bytes out.
            e.cellByte = uint8_t(e.cell.col < 8 ? e.cell.col : 8 + e.cell.row);
            // Row 4, col 9 gives byte 12, bit 1.
            e.cellBit = uint8_t(e.cell.col < 8 ? e.cell.row : e.cell.col - 8);
        } else if (e.kind != SwitchKind::other) {
            // A position without row, col or value keeps the previous position's.
            std::vector<Cell> cells;
            Cell last;
            bool ok = true;
            for (const KSPropertyNode_ptr& p : child->getChildren("position")) {
                last.row = p->getIntValue("row", last.row);
                last.col = p->getIntValue("col", last.col);
                last.value = float(p->getDoubleValue("value", last.value));
                if (!inMatrix(last)) {
                    refuse(child, "position " + std::to_string(p->getIndex()) + " at row " + std::to_string(last.row) +
                                      ", col " + std::to_string(last.col) + " is outside the 8 x 16 matrix");
                    ok = false;
                    break;
                }
                cells.push_back(last);
            }
            // One bad position drops the whole switch. The cells were gathered apart from
            // _positions, so nothing of it is left behind there.
            if (!ok)
                continue;
            e.firstPosition = uint32_t(_positions.size());
            e.positions = uint32_t(cells.size());
            _positions.insert(_positions.end(), cells.begin(), cells.end());
        }
        e.targets = targetsOf(child, "switch");
        // A filter of 1 or less gets no nodes, and the null filterCount then means unfiltered. The
        // state sits in the tree, beside the entry's settings.
        if (e.filter > 1) {
            e.filterValue = hold(child->getChild("filter-value", 0, true));
            e.filterCount = hold(child->getChild("filter-count", 0, true));
        }
        _switches.push_back(e);
    }
}

void AVATCInput::groupRuns()
{
    // Only neighbours are joined, never reordered: kinds A A B A give the runs 0-1, 2 and 3. So
    // entries are written in configuration order, and where two share a property the later one
    // wins.
    auto group = [](const auto& entries, std::vector<Run>& runs, auto kindOf) {
        runs.clear();
        for (uint32_t i = 0; i < entries.size(); ++i) {
            const RunKind kind = kindOf(entries[i]);
            if (!runs.empty() && runs.back().kind == kind)
                ++runs.back().end;
            else
                runs.push_back({kind, i, i + 1});
        }
    };
    group(_analog, _analogRuns, [](const AnalogEntry& e) {
        // The tight loops write through targets.first without a test, so exactly one target is the
        // condition for every special run.
        if (e.targets.count != 1)
            return RunKind::general;
        if (e.kind == AnalogKind::flight)
            return e.centred ? RunKind::flightCentred : RunKind::flightOneSided;
        if (e.kind == AnalogKind::simple)
            return e.centred ? RunKind::simpleCentred : RunKind::simpleOneSided;
        return RunKind::general;
    });
    group(_switches, _switchRuns, [](const SwitchEntry& e) {
        // Only a plain cell can be read straight from the image; combos, sums and filtered cells
        // need the general path.
        return e.kind == SwitchKind::cell && !e.filterCount && e.targets.count == 1 ? RunKind::cells
                                                                                     : RunKind::general;
    });
    group(_radio, _radioRuns, [](const RadioEntry& e) {
        // A bit field holds 0-255 (0 or 1 inverted): where its factor and offset keep every
        // such value, and the product on the way, inside the int range, nothing saturates.
        constexpr int64_t kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
        // Worked in 64 bits so that the test itself cannot overflow. A factor of 10000000 gives a
        // span of 2550000000, above the int range, and sends the entry to the general loop. For a
        // negative factor, span is the low end: factor -2 and offset 100 give -410 to 100.
        const int64_t span = int64_t(255) * e.factor;
        const int64_t lo = std::min<int64_t>(0, span) + e.offset;
        const int64_t hi = std::max<int64_t>(0, span) + e.offset;
        const bool exact = span >= kMin && span <= kMax && lo >= kMin && hi <= kMax;
        return exact && e.targets.count == 1 ? RunKind::bitFields : RunKind::general;
    });
}

void AVATCInput::readImages(AVATCDevice& device)
{
    // |= evaluates its right side each time, so the image is read every cycle, while one success
    // keeps the flag set. After a later failure process works on with the bytes held.
    _haveAnalogIn |= device.readImage(_boardNumber, AVATCImage::analogIn, _analogInImage, kATCAnalogInBytes);
    _haveRadioSwitches |=
        device.readImage(_boardNumber, AVATCImage::radioSwitches, _radioSwitchImage, kATCRadioSwitchBytes);
    _haveSwitches |= device.readImage(_boardNumber, AVATCImage::switches, _switchImage, kATCSwitchBytes);
}

void AVATCInput::setAnalogInImage(const uint8_t bytes[kATCAnalogInBytes])
{
    // Puts an image in without a device. The bytes are copied, and the next successful readImages
    // replaces them.
    std::memcpy(_analogInImage, bytes, kATCAnalogInBytes);
    _haveAnalogIn = true;
}

void AVATCInput::setRadioSwitchImage(const uint8_t bytes[kATCRadioSwitchBytes])
{
    std::memcpy(_radioSwitchImage, bytes, kATCRadioSwitchBytes);
    _haveRadioSwitches = true;
}

void AVATCInput::setSwitchImage(const uint8_t bytes[kATCSwitchBytes])
{
    std::memcpy(_switchImage, bytes, kATCSwitchBytes);
    _haveSwitches = true;
}

bool AVATCInput::process()
{
    // The only case that returns false; a section without configuration or image is passed over
    // and the call still succeeds.
    if (!_isOpen) {
        KS_LOG(KS_IO, KS_ALERT, "This board has not been opened for input! " << _boardNumber);
        return false;
    }
    if (_analogInConfig && _haveAnalogIn)
        processAnalogIn();
    if (_switchesConfig && _haveSwitches)
        processSwitches();
    // Radio switches come last, so they win over the other sections where a property is shared.
    if (_radioSwitchesConfig && _haveRadioSwitches)
        processRadioSwitches();
    return true;
}

template <bool Centred>
inline double AVATCInput::scaleLever(const AnalogEntry& e, int raw)
{
    double r;
    if constexpr (Centred) {
        // With lo 502, hi 522 and spans of 502 and 501, raw 251 gives -0.5, 515 lies in the
        // deadband and gives 0, and 1023 gives 1. The spans are not zero, since readAnalogEntries
        // refused such entries.
        if (raw <= e.lo)
            r = double(raw - e.lo) / e.lowSpan;
        else if (raw < e.hi)
            r = 0;
        else
            r = double(raw - e.hi) / e.highSpan;
        r = std::clamp(r, -1.0, 1.0);
    } else {
        // A range given backwards turns the lever round: min 1023 and max 0 make lowSpan -1023, so
        // raw 0 gives 1.
        r = std::clamp(double(raw - e.min) / e.lowSpan, 0.0, 1.0);
    }
    // Factor and offset come after the first clamp, so they can push the value out again; hence
    // the second clamp.
    const float v = float(r) * e.factor + e.offset;
    return Centred ? std::clamp(v, -1.0f, 1.0f) : std::clamp(v, 0.0f, 1.0f);
}

inline double AVATCInput::scaleAnalog(const AnalogEntry& e, int raw)
{
    return e.centred ? scaleLever<true>(e, raw) : scaleLever<false>(e, raw);
}

namespace {

// The low two bits of the high byte and the low byte: 0-1023.
inline int analogReading(const uint8_t* image, int channel)
{
    // Bytes 0x02 and 0x10 give 2 * 256 + 16 = 528.
    return (image[2 * channel] & 0x03) * 256 + image[2 * channel + 1];
}

} // namespace

void AVATCInput::processAnalogIn()
{
    const bool ignoreFlight = _ignoreFlightControls->getBoolValue();
    const bool ignorePedals = _ignorePedalControls->getBoolValue();
    // A copy of our own: the writes below cannot touch it, so it is not read again.
    uint8_t image[kATCAnalogInBytes];
    std::memcpy(image, _analogInImage, sizeof image);
    const AnalogEntry* entries = _analog.data();
    for (const Run& run : _analogRuns) {
        const AnalogEntry* e = entries + run.begin;
        const AnalogEntry* end = entries + run.end;
        // continue ends a run that a tight loop has dealt with; break leads on to the general loop
        // below.
        switch (run.kind) {
        case RunKind::flightCentred:
            // Ignored flight controls take the general loop, where each entry is logged and
            // nothing is written; their last-raw-value stays as it was.
            if (ignoreFlight)
                break;
            processLevers<AnalogKind::flight, true>(e, end, image, ignorePedals);
            continue;
        case RunKind::flightOneSided:
            if (ignoreFlight)
                break;
            processLevers<AnalogKind::flight, false>(e, end, image, ignorePedals);
            continue;
        case RunKind::simpleCentred:
            processLevers<AnalogKind::simple, true>(e, end, image, ignorePedals);
            continue;
        case RunKind::simpleOneSided:
            processLevers<AnalogKind::simple, false>(e, end, image, ignorePedals);
            continue;
        default:
            break;
        }
        for (; e != end; ++e)
            processAnalogEntry(*e, analogReading(image, e->channel), ignoreFlight, ignorePedals);
    }
}

// Levers and knobs of one kind and scale, each with one target.
template <AVATCInput::AnalogKind Kind, bool Centred>
inline void AVATCInput::processLevers(const AnalogEntry* e, const AnalogEntry* end, const uint8_t* image,
                                      bool ignorePedals)
{
    for (; e != end; ++e) {
        int raw = analogReading(image, e->channel);
        if constexpr (Kind == AnalogKind::flight) {
            // Ignored pedals leave lastRaw alone too.
            if (e->pedals && ignorePedals)
                continue;
            // Must match the flight case of processAnalogEntry, or a lever would behave
            // differently once it gets a second target.
            if (e->lastRaw) {
                const int last = e->lastRaw->getIntValue();
                // Compared with the last accepted reading, not the previous one, so slow creep
                // still gets through: with last 500 and hysteresis 5, 504 is read as 500 and 505
                // is accepted.
                if (std::abs(raw - last) < e->hysteresis)
                    raw = last;
                else
                    e->lastRaw->setIntValue(raw);
            }
        }
        e->targets.first->setDoubleValue(scaleLever<Centred>(*e, raw));
    }
}

void AVATCInput::processAnalogEntry(const AnalogEntry& e, int raw, bool ignoreFlight, bool ignorePedals)
{
    switch (e.kind) {
    case AnalogKind::flight:
        // break leads to the log line at the end, return skips it.
        if (ignoreFlight)
            break;
        if (e.pedals && ignorePedals)
            return;
        if (e.lastRaw) {
            const int last = e.lastRaw->getIntValue();
            if (std::abs(raw - last) < e.hysteresis)
                raw = last;
            else
                e.lastRaw->setIntValue(raw);
        }
        writeAll(e.targets, scaleAnalog(e, raw));
        return;
    case AnalogKind::simple:
        writeAll(e.targets, scaleAnalog(e, raw));
        return;
    case AnalogKind::resolver:
        processResolver(e, raw);
        return;
    case AnalogKind::other:
        break;
    }
    logInvalidType(e);
}

void AVATCInput::logInvalidType(const AnalogEntry& e) const
{
    KS_LOG(KS_IO, KS_DEBUG, "Invalid channel type =  " << _analogMore[e.more].type);
}

void AVATCInput::processResolver(const AnalogEntry& e, int reading)
{
    const AnalogMore& m = _analogMore[e.more];
    AVATCResolverState s;
    // First use: all three values start from the present reading, so the knob's position at
    // start-up does not count as a turn.
    if (!m.entry->getChild("is-inited")) {
        m.entry->getChild("is-inited", 0, true)->setBoolValue(true);
        s = {reading, reading, reading};
    } else {
        s = {m.raw[0]->getIntValue(), m.raw[1]->getIntValue(), m.raw[2]->getIntValue()};
    }
    const int step = avATCResolverStep(reading, s);
    m.raw[0]->setIntValue(s.r0);
    m.raw[1]->setIntValue(s.r1);
    m.raw[2]->setIntValue(s.r2);
    double avg = m.diffAverage->getDoubleValue();
    // Smooths by halves: from 0, two steps of 6 give 3 and then 4.5, and once the knob rests the
    // average halves each cycle, so the target runs on a little. A jump of 400 from an average of
    // 0 meets neither condition and leaves it at 0.
    if (std::fabs(avg - step) < 400 || std::fabs(avg) > std::abs(step))
        avg = 0.5 * step + 0.5 * avg;
    m.diffAverage->setDoubleValue(avg);
    const float delta = e.factor * float(avg);
    for (uint32_t i = 0; i < e.targets.count; ++i) {
        KSPropertyNode* t = _targets[e.targets.index + i];
        // A resolver adds to what the target holds, so a value set elsewhere is turned on from
        // there, and each target moves by the same delta from its own value.
        float v = t->getFloatValue() + delta;
        if (m.minClamp && *m.minClamp > v)
            v = float(*m.minClamp);
        // Applied after the lower limit, so the upper one wins if the two conflict; the compass
        // wrap comes after both.
        if (m.maxClamp && *m.maxClamp < v)
            v = float(*m.maxClamp);
        if (m.compass)
            v = wrapHeading(v);
        t->setDoubleValue(v);
    }
}

void AVATCInput::processSwitches()
{
    uint8_t image[kATCSwitchBytes];
    std::memcpy(image, _switchImage, sizeof image);
    uint8_t matrix[kRows][kCols];
    bool decoded = false;
    const bool ignoreFlight = _ignoreFlightControls->getBoolValue();
    // Whether a switch of each write kind (controls, avionics, never) writes this cycle.
    static_assert(uint8_t(SwitchWrite::controls) == 0 && uint8_t(SwitchWrite::avionics) == 1 &&
                  uint8_t(SwitchWrite::never) == 2);
    // Indexed by SwitchWrite, hence the assertion on its values. Ignoring the flight controls
    // silences engine and flight switches but not avionics ones.
    const bool writes[3] = {!ignoreFlight, true, false};
    const SwitchEntry* entries = _switches.data();
    for (const Run& run : _switchRuns) {
        const SwitchEntry* e = entries + run.begin;
        const SwitchEntry* end = entries + run.end;
        if (run.kind == RunKind::cells) {
            // Plain cells with one target: the bit straight from the image. Cells are 0 or
            // 1, so inverting is an exclusive or.
            for (; e != end; ++e)
                if (writes[uint8_t(e->write)])
                    e->targets.first->setDoubleValue(
                        float(((image[e->cellByte] >> e->cellBit) & 1) ^ uint8_t(e->invert)) * e->factor);
            continue;
        }
        // The matrix is built at most once a cycle, and only if a general run needs it.
        if (!decoded) {
            avATCDecodeSwitchMatrix(image, matrix);
            decoded = true;
        }
        for (; e != end; ++e)
            processSwitchEntry(*e, matrix, ignoreFlight);
    }
}

void AVATCInput::processSwitchEntry(const SwitchEntry& e, const uint8_t (*matrix)[16], bool ignoreFlight)
{
    float value = 0;
    const Cell* positions = _positions.data() + e.firstPosition;
    switch (e.kind) {
    case SwitchKind::cell:
        value = float(matrix[e.cell.row][e.cell.col] ^ uint8_t(e.invert)) * e.factor;
        break;
    case SwitchKind::combo:
        // The first closed position in configuration order wins, even if several are closed; with
        // none closed the value is 0.
        for (uint32_t i = 0; i < e.positions; ++i)
            if (matrix[positions[i].row][positions[i].col]) {
                value = positions[i].value;
                break;
            }
        value *= e.factor;
        break;
    case SwitchKind::additive:
        // Here all closed positions add up: values 1, 2 and 4 with the first and third closed give
        // 5, before the factor.
        for (uint32_t i = 0; i < e.positions; ++i)
            if (matrix[positions[i].row][positions[i].col])
                value += positions[i].value;
        value *= e.factor;
        break;
    case SwitchKind::other:
        break;
    }
    // Counts the cycles in which the value has stayed the same and starts again at 0 on a change.
    // With a filter of 3 a new value sets 0, then 1, 2 and 3, so it is written in its fourth cycle
    // and in each one after.
    if (e.filterCount) {
        int count = e.filterCount->getIntValue();
        const bool same = std::fabs(value - e.filterValue->getFloatValue()) < 0.0001f;
        // Stops at the largest int, as a switch may rest long enough for the count to overflow.
        count = same ? (count < std::numeric_limits<int>::max() ? count + 1 : count) : 0;
        e.filterValue->setDoubleValue(value);
        e.filterCount->setIntValue(count);
        if (count < e.filter)
            return;
    }
    // Tested after the filter, so the count goes on while writing is off.
    if (e.write == SwitchWrite::avionics || (e.write == SwitchWrite::controls && !ignoreFlight))
        writeAll(e.targets, value);
}

void AVATCInput::processRadioSwitches()
{
    uint8_t image[kATCRadioSwitchBytes];
    std::memcpy(image, _radioSwitchImage, sizeof image);
    const RadioEntry* entries = _radio.data();
    for (const Run& run : _radioRuns) {
        const RadioEntry* e = entries + run.begin;
        const RadioEntry* end = entries + run.end;
        if (run.kind == RunKind::bitFields) {
            // Fields whose factor and offset cannot overflow, with one target each.
            for (; e != end; ++e) {
                // Byte 0xB4 with shift 4 and mask 15 gives 11; factor 10 and offset 5 make it 115.
                // Inverting comes before both and turns any field that is not 0 into 0, and 0 into
                // 1.
                int v = (image[e->byte] >> e->shift) & e->mask;
                if (e->invert)
                    v = v == 0 ? 1 : 0;
                e->targets.first->setIntValue(v * e->factor + e->offset);
            }
            continue;
        }
        for (; e != end; ++e) {
            int64_t v = (image[e->byte] >> e->shift) & e->mask;
            if (e->invert)
                v = v == 0 ? 1 : 0;
            // Worked in 64 bits: a large factor or offset saturates instead of overflowing.
            v = std::clamp<int64_t>(v * e->factor + e->offset, std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max());
            if (!e->targets.count)
                continue;
            e->targets.first->setIntValue(int(v));
            for (uint32_t i = 1; i < e->targets.count; ++i)
                _targets[e->targets.index + i]->setIntValue(int(v));
        }
    }
}
