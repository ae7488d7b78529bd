/*
 * Turns simulator properties into the byte images one cockpit board shows: meter readings as
 * two-byte values and radio readings as packed decimal digits. Opening a side binds the radio
 * properties and reads the configured meter and lamp entries. Each later cycle reads those bound
 * nodes and fills the images in memory; a separate call hands them to the device. The radio image
 * is rebuilt each cycle at fixed byte offsets, one range per unit. Numbers are printed first and
 * then picked apart by character position, which ties each format string to the indices that read
 * it.
 */
#include "src/Network/atc_outputs.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// DME bytes 0-5 while the DME is out of range: dashes.
constexpr uint8_t kDmeOutOfRange[6] = {0xBB, 0xFB, 0xBB, 0xFB, 0xBB, 0x0B};
// Transponder bytes 36-40 while it is tested (knob 2): every segment lit.
constexpr uint8_t kXpdrTest[5] = {0x88, 0x88, 0xFF, 0x8F, 0x88};

// A number printed for the display; its characters are read one by one as digits.
class DigitText
{
public:
    // snprintf returns the length the whole text needs, so _n can exceed the buffer, or be
    // negative on failure; operator[] allows for both.
    DigitText(const char* format, double v) { _n = std::snprintf(_text, sizeof _text, format, v); }
    DigitText(const char* format, int a, int b) { _n = std::snprintf(_text, sizeof _text, format, a, b); }
    explicit DigitText(int v, const char* format) { _n = std::snprintf(_text, sizeof _text, format, v); }
    /// Character k as a digit; a blank (0xF) where it is no digit or past the end.
    uint8_t operator[](int k) const
    {
        // The last byte of the buffer holds the terminator, so a cut-off text ends one character
        // before it.
        if (k < 0 || k >= _n || k >= int(sizeof _text) - 1)
            return 0xF;
        const char c = _text[k];
        return c >= '0' && c <= '9' ? uint8_t(c - '0') : 0xF;
    }

private:
    // Room for any double printed with these formats' precision.
    char _text[400] = {};
    int _n = 0;
};

// Both halves are masked to four bits, so a caller's digit cannot spill into its neighbour:
// pack(0xF, 3) gives 0xF3.
uint8_t pack(uint8_t high, uint8_t low) { return uint8_t((high & 0xF) << 4 | (low & 0xF)); }

std::string boardFile(int board, const char* name)
{
    return std::string(AVATCDriverFiles::kDefaultRoot) + "/board" + std::to_string(board) + "/" + name;
}

// Creates the property when it is absent, which is why the display code can read its nodes without
// null checks.
KSPropertyNode_ptr node(const std::string& path) { return avGetNode(path, true); }

} // namespace

AVATCOutput::AVATCOutput(int boardNumber, KSPath configPath)
    : _boardNumber(boardNumber), _configPath(std::move(configPath))
{
}

AVATCOutput::~AVATCOutput() = default;

// A second open is refused before anything is bound again, and the flag is set last, once both
// bindings are done.
bool AVATCOutput::open()
{
    if (_isOpen) {
        KS_LOG(KS_IO, KS_ALERT, "This board is already open for output! " << _boardNumber);
        return false;
    }
    KS_LOG(KS_IO, KS_ALERT, "Initializing ATC output hardware, please wait ...");
    _analogOutFile = boardFile(_boardNumber, "analog_out");
    _lampsFile = boardFile(_boardNumber, "lamps");
    _radiosFile = boardFile(_boardNumber, "radios");
    _steppersFile = boardFile(_boardNumber, "steppers");
    bindRadios();
    configure();
    _isOpen = true;
    return true;
}

// Starts from empty lists, so it can run again at any time after a change of configuration. A
// refused entry is logged and dropped, and the entries after it are still read.
void AVATCOutput::configure()
{
    const std::string base = "/output/atc-board[" + std::to_string(_boardNumber) + "]/";
    // These nodes are looked up without being created: a board with no such section gets a null
    // pointer and simply has no entries.
    _analogOutConfig = avGetNode(base + "analog-outputs", false);
    _lampsConfig = avGetNode(base + "lamps", false);
    _analogOut.clear();
    _lampNodes.clear();
    auto refuse = [this](const KSPropertyNode* entry, const std::string& why) {
        KS_LOG(KS_IO, KS_ALERT, "ATC output board " << _boardNumber << ": " << entry->getPath() << " refused: " << why);
    };
    auto source = [&](KSPropertyNode* entry) -> KSPropertyNode_ptr {
        const KSPropertyNode* prop = entry->getChild("prop");
        if (!prop) {
            refuse(entry, "it names no \"prop\"");
            return nullptr;
        }
        // A path the property tree rejects arrives here as a thrown std::string; catching it costs
        // this one entry and not the whole configuration.
        try {
            return avGetNode(prop->getStringValue(), true);
        } catch (const std::string& why) {
            refuse(entry, std::string("\"prop\" '") + prop->getStringValue() + "': " + why);
            return nullptr;
        }
    };
    if (_analogOutConfig) {
        for (const KSPropertyNode_ptr& held : _analogOutConfig->getChildrenList()) {
            KSPropertyNode* child = held.get();
            if (child->getNameString() != "analog-out") {
                KS_LOG(KS_IO, KS_DEBUG, "Input config error, expecting 'analog-out' but found " << child->getNameString());
                continue;
            }
            AnalogOut e;
            e.channel = child->getIndex();
            e.valueLo = child->getDoubleValue("value-lo", 0.0);
            e.valueHi = child->getDoubleValue("value-hi", 0.0);
            e.meterLo = child->getDoubleValue("meter-lo", 0.0);
            e.meterHi = child->getDoubleValue("meter-hi", 0.0);
            // The channel becomes an index into the image at 2 * channel and 2 * channel + 1 with
            // no further check each cycle, so it must be bounded here.
            if (e.channel >= kATCAnalogOutChannels) {
                refuse(child, "channel " + std::to_string(e.channel) + " is outside 0-" +
                                  std::to_string(kATCAnalogOutChannels - 1));
                continue;
            }
            // The difference is the divisor of the meter scale. The second test also catches NaN
            // ends, which never compare equal, and ends so far apart that the difference
            // overflows.
            if (e.valueHi == e.valueLo || !std::isfinite(e.valueHi - e.valueLo)) {
                refuse(child, "value-lo and value-hi must differ");
                continue;
            }
            // Looked up last because the lookup creates the property: an entry refused above
            // leaves no stray node behind.
            e.source = source(child);
            if (e.source)
                _analogOut.push_back(std::move(e));
        }
    }
    if (_lampsConfig) {
        for (const KSPropertyNode_ptr& held : _lampsConfig->getChildrenList()) {
            KSPropertyNode* child = held.get();
            if (child->getNameString() != "lamp") {
                KS_LOG(KS_IO, KS_DEBUG, "Input config error, expecting 'lamp' but found " << child->getNameString());
                continue;
            }
            if (KSPropertyNode_ptr lamp = source(child))
                _lampNodes.push_back(lamp);
        }
    }
    // Keeps one state per bound lamp, which the indexing in processLamps relies on; all read as
    // off until the next cycle.
    _lampStates.assign(_lampNodes.size(), false);
}

void AVATCOutput::bindRadios()
{
    _r.dmePower = node("/systems/electrical/outputs/dme");
    _r.dmeServiceable = node("/instrumentation/dme/serviceable");
    _r.dmeInRange = node("/instrumentation/dme/in-range");
    _r.dmeTime = node("/instrumentation/dme/indicated-time-min");
    _r.dmeSpeed = node("/instrumentation/dme/indicated-ground-speed-kt");
    _r.dmeDistance = node("/instrumentation/dme/indicated-distance-nm");
    for (int i = 0; i < 2; ++i) {
        const std::string n = "[" + std::to_string(i) + "]";
        _r.navPower[i] = node("/systems/electrical/outputs/nav" + n);
        _r.navPowerBtn[i] = node("/instrumentation/nav" + n + "/power-btn");
        _r.commServiceable[i] = node("/instrumentation/comm" + n + "/serviceable");
        _r.commStandby[i] = node("/instrumentation/comm" + n + "/frequencies/standby-mhz");
        _r.commSelected[i] = node("/instrumentation/comm" + n + "/frequencies/selected-mhz");
        _r.navServiceable[i] = node("/instrumentation/nav" + n + "/serviceable");
        _r.navStandby[i] = node("/instrumentation/nav" + n + "/frequencies/standby-mhz");
        _r.navSelected[i] = node("/instrumentation/nav" + n + "/frequencies/selected-mhz");
    }
    _r.adfPower = node("/systems/electrical/outputs/adf");
    _r.adfPowerBtn = node("/instrumentation/kr-87/inputs/power-btn");
    _r.adfServiceable = node("/instrumentation/adf/serviceable");
    _r.adfStby = node("/instrumentation/kr-87/modes/stby");
    _r.adfTimerMode = node("/instrumentation/kr-87/modes/timer");
    _r.adfStandby = node("/instrumentation/kr-87/outputs/standby-khz");
    _r.adfSelected = node("/instrumentation/kr-87/outputs/selected-khz");
    _r.adfElapsed = node("/instrumentation/kr-87/outputs/elapsed-timer");
    _r.adfFlight = node("/instrumentation/kr-87/outputs/flight-timer");
    _r.xpdrPower = node("/systems/electrical/outputs/transponder");
    _r.xpdrServiceable = node("/instrumentation/transponder/inputs/serviceable");
    _r.xpdrKnob = node("/instrumentation/transponder/inputs/func-knob");
    _r.xpdrCode = node("/instrumentation/transponder/outputs/id-code");
    _r.xpdrLevel = node("/instrumentation/transponder/outputs/flight-level");
}

// Only fills memory. The caller passes the device to writeImages afterwards, so skipping this call
// would send the previous cycle's images again.
bool AVATCOutput::process()
{
    if (!_isOpen) {
        KS_LOG(KS_IO, KS_ALERT, "This board has not been opened for output! " << _boardNumber);
        return false;
    }
    processAnalogOut();
    processLamps();
    processRadioDisplay();
    return true;
}

void AVATCOutput::writeImages(AVATCDevice& device) const
{
    device.writeImage(_boardNumber, AVATCImage::analogOut, _analogOutImage, kATCAnalogOutBytes);
    device.writeImage(_boardNumber, AVATCImage::radioDisplay, _radioDisplayImage, kATCRadioDisplayBytes);
}

// Maps the source linearly from value-lo..value-hi to meter-lo..meter-hi. With values 0 to 200 and
// meter 0 to 1000, a source of 100 gives 500, stored high byte first as 1 and 244. Bytes of
// channels without an entry are left alone.
void AVATCOutput::processAnalogOut()
{
    for (const AnalogOut& e : _analogOut) {
        double m = (e.meterHi - e.meterLo) / (e.valueHi - e.valueLo) * (e.source->getDoubleValue() - e.valueLo) +
                   e.meterLo;
        // A meter has no reading for NaN: it rests at its low stop.
        if (std::isnan(m))
            m = 0;
        // Clamping before the cast keeps the conversion defined and the result within ten bits:
        // 1500 becomes 1023, stored as 3 and 255. NaN has to be gone by now, since clamp would let
        // it through.
        const int v = int(std::clamp(m, 0.0, 1023.0));
        _analogOutImage[2 * e.channel] = uint8_t(v / 256);
        _analogOutImage[2 * e.channel + 1] = uint8_t(v % 256);
    }
}

void AVATCOutput::processLamps()
{
    for (size_t i = 0; i < _lampNodes.size(); ++i)
        _lampStates[i] = _lampNodes[i]->getBoolValue();
}

void AVATCOutput::showFrequencies(int at, const KSPropertyNode_ptr& standby, const KSPropertyNode_ptr& selected,
                                  const char* format)
{
    auto shown = [](const KSPropertyNode_ptr& n) {
        const double f = n->getDoubleValue();
        // Compared as float, so that 999.99 itself still passes. Larger magnitudes of either sign
        // show as zero, while NaN passes and prints as blanks.
        return std::fabs(float(f)) > 999.99f ? 0.0 : f;
    };
    const DigitText s(format, shown(standby));
    uint8_t* b = _radioDisplayImage + at;
    b[0] = pack(s[4], s[5]);
    b[1] = pack(s[1], s[2]);
    b[2] = pack(0xF, s[0]);
    const DigitText a(format, shown(selected));
    b[3] = pack(a[4], a[5]);
    b[4] = pack(a[1], a[2]);
    b[5] = pack(0, a[0]);
}

// Fills bytes 30 to 35. The left window shows the standby frequency or, when stby is not zero, a
// timer; the right one shows the selected frequency.
void AVATCOutput::showADF()
{
    auto clamped = [](const KSPropertyNode_ptr& n) {
        const double f = n->getDoubleValue();
        // Any magnitude above 1799 becomes plus 1799, even from a negative value, which keeps the
        // printed number to four digits.
        return std::fabs(f) > 1799 ? 1799.0 : f;
    };
    uint8_t* b = _radioDisplayImage + 30;
    const int stby = _r.adfStby->getIntValue();
    if (stby == 0) {
        const DigitText f("%04.0f", clamped(_r.adfStandby));
        // A leading zero is blanked: 350 prints as "0350" and gives 0x0F, 0x35, 0xFF, while 1230
        // gives 0x0F, 0x23, 0xF1.
        b[0] = pack(f[3], 0xF);
        b[1] = pack(f[1], f[2]);
        b[2] = f[0] == 0 ? 0xFF : pack(0xF, f[0]);
    } else {
        double t = (_r.adfTimerMode->getIntValue() != 0 ? _r.adfElapsed : _r.adfFlight)->getDoubleValue();
        // The display counts up to 99 hours; a negative or unreadable time shows 0.
        t = std::isfinite(t) ? std::clamp(t, 0.0, 99.0 * 3600 + 3599) : 0.0;
        // From one hour on the display shows hours and minutes, below that minutes and seconds:
        // 3725 s prints "0102" and 125 s prints "0205".
        const int h = int(t / 3600);
        const double rest = t - 3600.0 * h;
        const int m = int(rest / 60);
        const int s = int(rest - 60.0 * m);
        const DigitText p("%02d%02d", h > 0 ? std::min(h, 99) : std::min(m, 99), h > 0 ? m : s);
        b[0] = pack(p[2], p[3]);
        b[1] = pack(p[0], p[1]);
        b[2] = 0xFF;
    }
    const DigitText a("%04.0f", clamped(_r.adfSelected));
    b[3] = pack(a[2], a[3]);
    b[4] = a[0] == 0 ? pack(0xF, a[1]) : pack(a[0], a[1]);
    b[5] = stby != 0 ? 0x0F : 0xFF;
}

// Fills bytes 36 to 40; the caller has already checked power, the serviceable flag and that the
// knob is above 0.
void AVATCOutput::showTransponder()
{
    uint8_t* b = _radioDisplayImage + 36;
    const int knob = _r.xpdrKnob->getIntValue();
    if (knob == 2) {
        std::copy(std::begin(kXpdrTest), std::end(kXpdrTest), b);
        return;
    }
    const int c = _r.xpdrCode->getIntValue();
    if (c >= 0 && c <= 9999) {
        // Leading zeros of the code are kept: 7654 gives 0x54, 0x76 and 21 gives 0x21, 0x00.
        b[0] = pack((c % 100) / 10, c % 10);
        b[1] = pack(c / 1000, (c % 1000) / 100);
    } else {
        // No four-digit code to show.
        b[0] = b[1] = 0xFF;
    }
    b[2] = 0xFF;
    // The level appears only at these two knob positions. Level 85 prints "085" and gives 0x5F,
    // 0x08; the minus sign of a negative level becomes a blank.
    if (knob == 3 || knob == 5) {
        const DigitText l(_r.xpdrLevel->getIntValue(), "%03d");
        b[3] = pack(l[2], 0xF);
        b[4] = pack(l[0], l[1]);
    } else {
        b[3] = b[4] = 0xFF;
    }
}

// Bytes 0-5 are the DME, 6-17 the first COM and NAV pair, 18-29 the second, 30-35 the ADF and
// 36-40 the transponder. An unpowered or unserviceable unit gets 0xFF, two blank digits per byte.
void AVATCOutput::processRadioDisplay()
{
    std::fill(std::begin(_radioDisplayImage), std::end(_radioDisplayImage), uint8_t(0));
    uint8_t* b = _radioDisplayImage;

    if (_r.dmePower->getDoubleValue() > 1.0 && _r.dmeServiceable->getBoolValue()) {
        if (_r.dmeInRange->getBoolValue()) {
            // The cap keeps the text to the three characters read below: 42 prints "042" and gives
            // 0x42, 0xF0.
            const DigitText t("%03.0f", std::min(999.0, _r.dmeTime->getDoubleValue()));
            b[0] = pack(t[1], t[2]);
            b[1] = pack(0xF, t[0]);
            const DigitText g("%03.0f", std::min(999.0, _r.dmeSpeed->getDoubleValue()));
            b[2] = pack(g[1], g[2]);
            b[3] = pack(0xF, g[0]);
            // Index 2 is the decimal point and is skipped: 12.3 gives 0x23, 0x01. Everything above
            // 99.0 shows as 99.0.
            const DigitText d("%04.1f", std::min(99.0, _r.dmeDistance->getDoubleValue()));
            b[4] = pack(d[1], d[3]);
            b[5] = pack(0, d[0]);
        } else {
            std::copy(std::begin(kDmeOutOfRange), std::end(kDmeOutOfRange), b);
        }
    } else {
        std::fill(b, b + 6, uint8_t(0xFF));
    }

    for (int i = 0; i < 2; ++i) {
        // The nav supply and button decide for both radios of the pair; after that each radio
        // depends on its own serviceable flag.
        const bool power = _r.navPower[i]->getDoubleValue() > 1.0 && _r.navPowerBtn[i]->getBoolValue();
        const int comm = 6 + 12 * i;
        const int nav = comm + 6;
        if (power && _r.commServiceable[i]->getBoolValue())
            showFrequencies(comm, _r.commStandby[i], _r.commSelected[i], "%06.3f");
        else
            std::fill(b + comm, b + comm + 6, uint8_t(0xFF));
        if (power && _r.navServiceable[i]->getBoolValue())
            showFrequencies(nav, _r.navStandby[i], _r.navSelected[i], "%06.2f");
        else
            std::fill(b + nav, b + nav + 6, uint8_t(0xFF));
    }

    if (_r.adfPower->getDoubleValue() > 1.0 && _r.adfPowerBtn->getBoolValue() && _r.adfServiceable->getBoolValue())
        showADF();
    else
        std::fill(b + 30, b + 36, uint8_t(0xFF));

    if (_r.xpdrPower->getDoubleValue() > 1.0 && _r.xpdrKnob->getIntValue() > 0 &&
        _r.xpdrServiceable->getBoolValue())
        showTransponder();
    else
        std::fill(b + 36, b + 41, uint8_t(0xFF));
}
