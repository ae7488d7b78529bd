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

void writeAll(const std::vector<KSPropertyNode_ptr>& targets, double value)
{
    for (const KSPropertyNode_ptr& t : targets)
        t->setDoubleValue(value);
}

// A compass value brought into [0, 360); fmod keeps a huge value from looping for ever.
float wrapHeading(float v)
{
    if (!std::isfinite(v))
        return v;
    v = std::fmod(v, 360.0f);
    if (v < 0)
        v += 360.0f;
    if (v >= 360.0f)
        v -= 360.0f;
    return v;
}

} // namespace

// ---- resolver ------------------------------------------------------------------------------

int avATCResolverStep(int a, AVATCResolverState& s)
{
    const int b = s.r1;
    const int d = s.r2;
    int step = 0;
    if (b < 30) {
        s.r2 = b;
        step = (d >= 68 && d <= 479) ? -6 : d >= 480 ? 6 : 0;
    } else if (b < 68) {
        step = 0;
    } else if (d < 30) {
        if (b < 480) {
            s.r2 = b;
            step = 6;
        } else {
            s.r2 = std::max(a, b);
            step = -6;
        }
    } else if (b > 980) {
        s.r2 = b;
        step = (d >= 481 && d <= 956) ? 6 : d <= 480 ? -6 : 0;
    } else if (b > 956) {
        step = 0;
    } else if (d > 980) {
        if (b > 480) {
            s.r2 = b;
            step = -6;
        } else {
            s.r2 = std::min(a, b);
            step = 6;
        }
    } else {
        int e = b;
        if (b < 480 && 480 < d && a < b) {
            e = a;
        } else if (d < 480 && 480 < b && a > b) {
            e = a;
        } else if (!(b < 480 && 480 < d) && !(d < 480 && 480 < b)) {
            if (a > 480 && b < 480 && d < 480 && b > d)
                e = d;
            else if (a < 480 && b > 480 && d > 480 && b < d)
                e = d;
        }
        s.r2 = e;
        step = std::abs(e - d) <= 400 ? e - d : 0;
    }
    s.r0 = a;
    s.r1 = a;
    return step;
}

void avATCDecodeSwitchMatrix(const uint8_t image[kATCSwitchBytes], uint8_t matrix[8][16])
{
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
    if (_isOpen) {
        KS_LOG(KS_IO, KS_ALERT, "This board is already open for input! " << _boardNumber);
        return false;
    }
    KS_LOG(KS_IO, KS_ALERT, "Initializing ATC input hardware, please wait ...");
    _analogInFile = boardFile(_boardNumber, "analog_in");
    _radiosFile = boardFile(_boardNumber, "radios");
    _switchesFile = boardFile(_boardNumber, "switches");
    KS_LOG(KS_IO, KS_ALERT, "Done initializing ATC input hardware.");
    _isOpen = true;
    _ignoreFlightControls = avGetNode("/input/atcsim/ignore-flight-controls", true);
    _ignorePedalControls = avGetNode("/input/atcsim/ignore-pedal-controls", true);
    configure();
    return true;
}

void AVATCInput::configure()
{
    const std::string base = "/input/atc-board[" + std::to_string(_boardNumber) + "]/";
    _analogInConfig = avGetNode(base + "analog-in", false);
    _radioSwitchesConfig = avGetNode(base + "radio-switches", false);
    _switchesConfig = avGetNode(base + "switches", false);
    readAnalogEntries();
    readRadioEntries();
    readSwitchEntries();
}

int AVATCInput::entryCount() const { return int(_analog.size() + _radio.size() + _switches.size()); }

void AVATCInput::refuse(const KSPropertyNode* entry, const std::string& why) const
{
    KS_LOG(KS_IO, KS_ALERT, "ATC input board " << _boardNumber << ": " << entry->getPath() << " refused: " << why);
}

std::vector<KSPropertyNode_ptr> AVATCInput::targetsOf(KSPropertyNode* entry, const char* kind)
{
    std::vector<KSPropertyNode_ptr> targets;
    for (const KSPropertyNode_ptr& prop : entry->getChildren("prop")) {
        const std::string path = prop->getStringValue();
        try {
            if (KSPropertyNode* node = avGetNode(path, true))
                targets.emplace_back(node);
        } catch (const std::string& why) {
            refuse(entry, std::string(kind) + " target '" + path + "': " + why);
        }
    }
    return targets;
}

void AVATCInput::readAnalogEntries()
{
    _analog.clear();
    if (!_analogInConfig)
        return;
    for (const KSPropertyNode_ptr& held : _analogInConfig->getChildrenList()) {
        KSPropertyNode* child = held.get();
        if (child->getNameString() != "channel") {
            KS_LOG(KS_IO, KS_DEBUG, "Input config error, expecting 'channel' but found " << child->getNameString());
            continue;
        }
        AnalogEntry e;
        e.channel = child->getIndex();
        if (e.channel >= kAnalogChannels) {
            refuse(child, "channel " + std::to_string(e.channel) + " is outside 0-31");
            continue;
        }
        e.type = child->getStringValue("type", "");
        e.pedals = std::string(child->getStringValue("type[1]", "")) == "pedals";
        e.kind = e.type == "flight"             ? AnalogKind::flight
                 : e.type == "avionics-simple"   ? AnalogKind::simple
                 : e.type == "avionics-resolver" ? AnalogKind::resolver
                                                 : AnalogKind::other;
        e.center = child->getIntValue("center", -1);
        e.min = child->getIntValue("min", 0);
        e.max = child->getIntValue("max", 1023);
        e.deadband = child->getIntValue("deadband", 0);
        e.hysteresis = child->getIntValue("hysteresis", 0);
        e.offset = float(child->getDoubleValue("offset", 0.0));
        e.factor = float(child->getDoubleValue("factor", 1.0));
        if (child->getChild("min-clamp"))
            e.minClamp = child->getDoubleValue("min-clamp", 0.0);
        if (child->getChild("max-clamp"))
            e.maxClamp = child->getDoubleValue("max-clamp", 0.0);
        e.compass = child->getChild("compass-heading") && child->getBoolValue("compass-heading", false);
        if (e.kind == AnalogKind::flight || e.kind == AnalogKind::simple) {
            // Each side of the scale divides by its travel: a side without travel has no
            // meaning and would write NaN into the controls.
            const bool empty = e.center >= 0 ? (e.center - e.deadband) == e.min || e.max == (e.center + e.deadband)
                                             : e.max == e.min;
            if (empty) {
                refuse(child, "the range from min " + std::to_string(e.min) + " to max " + std::to_string(e.max) +
                                  " leaves no travel");
                continue;
            }
        }
        e.targets = targetsOf(child, "analog");
        e.entry = child;
        if (e.kind == AnalogKind::flight && e.hysteresis > 0)
            e.lastRaw = child->getChild("last-raw-value", 0, true);
        if (e.kind == AnalogKind::resolver) {
            for (int i = 0; i < 3; ++i)
                e.raw[i] = child->getChild("raw", i, true);
            e.diffAverage = child->getChild("diff-average", 0, true);
        }
        _analog.push_back(std::move(e));
    }
}

void AVATCInput::readRadioEntries()
{
    _radio.clear();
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
        if (e.shift < 0 || e.shift > 31) {
            refuse(child, "right-shift " + std::to_string(e.shift) + " is outside 0-31");
            continue;
        }
        e.mask = child->getIntValue("mask", 255);
        e.factor = child->getIntValue("factor", 1);
        e.offset = child->getIntValue("offset", 0);
        e.invert = child->getBoolValue("invert", false);
        e.targets = targetsOf(child, "radio switch");
        _radio.push_back(std::move(e));
    }
}

void AVATCInput::readSwitchEntries()
{
    _switches.clear();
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
        } else if (e.kind != SwitchKind::other) {
            // A position without row, col or value keeps the previous position's.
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
                e.positions.push_back(last);
            }
            if (!ok)
                continue;
        }
        e.targets = targetsOf(child, "switch");
        if (e.filter > 1) {
            e.filterValue = child->getChild("filter-value", 0, true);
            e.filterCount = child->getChild("filter-count", 0, true);
        }
        _switches.push_back(std::move(e));
    }
}

void AVATCInput::readImages(AVATCDevice& device)
{
    _haveAnalogIn |= device.readImage(_boardNumber, AVATCImage::analogIn, _analogInImage, kATCAnalogInBytes);
    _haveRadioSwitches |=
        device.readImage(_boardNumber, AVATCImage::radioSwitches, _radioSwitchImage, kATCRadioSwitchBytes);
    _haveSwitches |= device.readImage(_boardNumber, AVATCImage::switches, _switchImage, kATCSwitchBytes);
}

void AVATCInput::setAnalogInImage(const uint8_t bytes[kATCAnalogInBytes])
{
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
    if (!_isOpen) {
        KS_LOG(KS_IO, KS_ALERT, "This board has not been opened for input! " << _boardNumber);
        return false;
    }
    if (_analogInConfig && _haveAnalogIn)
        processAnalogIn();
    if (_switchesConfig && _haveSwitches)
        processSwitches();
    if (_radioSwitchesConfig && _haveRadioSwitches)
        processRadioSwitches();
    return true;
}

double AVATCInput::scaleAnalog(const AnalogEntry& e, int raw)
{
    double r;
    if (e.center >= 0) {
        const int lo = e.center - e.deadband;
        const int hi = e.center + e.deadband;
        if (raw <= lo)
            r = double(raw - lo) / double(lo - e.min);
        else if (raw < hi)
            r = 0;
        else
            r = double(raw - hi) / double(e.max - hi);
        r = std::clamp(r, -1.0, 1.0);
    } else {
        r = std::clamp(double(raw - e.min) / double(e.max - e.min), 0.0, 1.0);
    }
    const float v = float(r) * e.factor + e.offset;
    return e.center >= 0 ? std::clamp(v, -1.0f, 1.0f) : std::clamp(v, 0.0f, 1.0f);
}

void AVATCInput::processAnalogIn()
{
    for (int i = 0; i < kAnalogChannels; ++i)
        _analogIn[i] = (_analogInImage[2 * i] & 0x03) * 256 + _analogInImage[2 * i + 1];
    const bool ignoreFlight = _ignoreFlightControls->getBoolValue();
    const bool ignorePedals = _ignorePedalControls->getBoolValue();
    for (AnalogEntry& e : _analog) {
        int raw = _analogIn[e.channel];
        switch (e.kind) {
        case AnalogKind::flight:
            if (ignoreFlight)
                break;
            if (e.pedals && ignorePedals)
                continue;
            if (e.lastRaw) {
                const int last = e.lastRaw->getIntValue();
                if (std::abs(raw - last) < e.hysteresis)
                    raw = last;
                else
                    e.lastRaw->setIntValue(raw);
            }
            writeAll(e.targets, scaleAnalog(e, raw));
            continue;
        case AnalogKind::simple:
            writeAll(e.targets, scaleAnalog(e, raw));
            continue;
        case AnalogKind::resolver:
            processResolver(e, raw);
            continue;
        case AnalogKind::other:
            break;
        }
        KS_LOG(KS_IO, KS_DEBUG, "Invalid channel type =  " << e.type);
    }
}

void AVATCInput::processResolver(AnalogEntry& e, int reading)
{
    AVATCResolverState s;
    if (!e.entry->getChild("is-inited")) {
        e.entry->getChild("is-inited", 0, true)->setBoolValue(true);
        s = {reading, reading, reading};
    } else {
        s = {e.raw[0]->getIntValue(), e.raw[1]->getIntValue(), e.raw[2]->getIntValue()};
    }
    const int step = avATCResolverStep(reading, s);
    e.raw[0]->setIntValue(s.r0);
    e.raw[1]->setIntValue(s.r1);
    e.raw[2]->setIntValue(s.r2);
    double avg = e.diffAverage->getDoubleValue();
    if (std::fabs(avg - step) < 400 || std::fabs(avg) > std::abs(step))
        avg = 0.5 * step + 0.5 * avg;
    e.diffAverage->setDoubleValue(avg);
    const float delta = e.factor * float(avg);
    for (const KSPropertyNode_ptr& t : e.targets) {
        float v = t->getFloatValue() + delta;
        if (e.minClamp && *e.minClamp > v)
            v = float(*e.minClamp);
        if (e.maxClamp && *e.maxClamp < v)
            v = float(*e.maxClamp);
        if (e.compass)
            v = wrapHeading(v);
        t->setDoubleValue(v);
    }
}

void AVATCInput::processSwitches()
{
    uint8_t matrix[kRows][kCols];
    avATCDecodeSwitchMatrix(_switchImage, matrix);
    const bool ignoreFlight = _ignoreFlightControls->getBoolValue();
    for (SwitchEntry& e : _switches) {
        float value = 0;
        switch (e.kind) {
        case SwitchKind::cell: {
            const bool on = matrix[e.cell.row][e.cell.col] != 0;
            value = float(e.invert ? !on : on) * e.factor;
            break;
        }
        case SwitchKind::combo:
            for (const Cell& p : e.positions)
                if (matrix[p.row][p.col]) {
                    value = p.value;
                    break;
                }
            value *= e.factor;
            break;
        case SwitchKind::additive:
            for (const Cell& p : e.positions)
                if (matrix[p.row][p.col])
                    value += p.value;
            value *= e.factor;
            break;
        case SwitchKind::other:
            break;
        }
        if (e.filterCount) {
            int count = e.filterCount->getIntValue();
            const bool same = std::fabs(value - e.filterValue->getFloatValue()) < 0.0001f;
            count = same ? (count < std::numeric_limits<int>::max() ? count + 1 : count) : 0;
            e.filterValue->setDoubleValue(value);
            e.filterCount->setIntValue(count);
            if (count < e.filter)
                continue;
        }
        if (e.write == SwitchWrite::avionics || (e.write == SwitchWrite::controls && !ignoreFlight))
            writeAll(e.targets, value);
    }
}

void AVATCInput::processRadioSwitches()
{
    for (const RadioEntry& e : _radio) {
        int64_t v = (_radioSwitchImage[e.byte] >> e.shift) & e.mask;
        if (e.invert)
            v = v == 0 ? 1 : 0;
        // Worked in 64 bits: a large factor or offset saturates instead of overflowing.
        v = std::clamp<int64_t>(v * e.factor + e.offset, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        for (const KSPropertyNode_ptr& t : e.targets)
            t->setIntValue(int(v));
    }
}
