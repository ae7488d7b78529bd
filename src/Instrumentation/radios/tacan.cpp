/*
 * Turns channel entries into a tuned frequency and the station on it into distance, speed, time
 * and bearing outputs. Property writes arrive in valueChanged(), which settles on one
 * four-character channel, looks up its frequency in the channel index and asks for a search.
 * update() then runs that search, measures the slant distance to _station and either publishes a
 * full set of outputs or clears them. init() must come before update(), because it fetches the
 * property nodes both work on.
 */
#include "src/Instrumentation/radios/tacan.hpp"

#include "src/Instrumentation/radios/radio_navaids.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navlist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/random.hpp"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

constexpr double kMetresToNm = 0.0005399568034557235;
constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kDegToRad = 0.01745329238474369;
constexpr int kChannels = TACAN::kChannels;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// Tries the padded text first and the bare one second, so channel 29 X is found as "029X" or
// "29X". Row 0 stays unused, which lets the channel number index directly.
void TACAN::ChannelIndex::build(const AVTacanChannelTable* t)
{
    table = t;
    byFrequency.clear();
    for (auto& row : frequency)
        row = {0, 0};
    if (!t)
        return;
    for (int n = 1; n <= kChannels; ++n) {
        for (int s = 0; s < 2; ++s) {
            char padded[8], bare[8];
            std::snprintf(padded, sizeof padded, "%03d%c", n, "XY"[s]);
            std::snprintf(bare, sizeof bare, "%d%c", n, "XY"[s]);
            KSSharedPtr<AVTacanChannel> entry = t->findByChannel(padded);
            if (!entry)
                entry = t->findByChannel(bare);
            if (!entry)
                continue;
            // A zero pairing would read as "not in the table"; keep it out of range instead.
            frequency[n][s] = entry->frequency() ? entry->frequency() : INT32_MIN;
            // emplace keeps the first entry, so where channels share a frequency the lowest number
            // wins, X before Y.
            byFrequency.emplace(entry->frequency(), padded);  // padded texts come in text order
        }
    }
}

const TACAN::ChannelIndex& TACAN::channelIndex() const
{
    const AVTacanChannelTable* table = theGlobalState ? theGlobalState->getTacanChannels() : nullptr;
    // Only the pointers are compared: a table altered in place does not cause a rebuild.
    if (_index.table != table || !_index.built) {
        _index.build(table);
        _index.built = true;
    }
    return _index;
}

// An aircraft at 10000 ft and a station at 0 ft have a horizon of 1.23 × 100 = 123 nm. With a
// nominal range of 40 nm the result is 40, and a draw of 0.5 stretches it by 0.15² to 40.9.
double tacanReceptionRange(double transmitterFt, double aircraftFt, double nominalNm, double u)
{
    double horizon = 0;
    if (transmitterFt > 5)
        horizon += 1.23 * std::sqrt(transmitterFt);
    if (aircraftFt > 5)
        horizon += 1.23 * std::sqrt(aircraftFt);
    double r = horizon <= nominalNm ? horizon : nominalNm;
    if (r <= 20)
        r = 20;
    const double stretch = 0.3 * u;
    return r * (1 + stretch * stretch);
}

TACAN::TACAN(const KSPropertyNode* config) : _random([] { return ksRandom(); })
{
    _name = config ? config->getStringValue("name", "tacan") : "tacan";
    _number = config ? config->getIntValue("number", 0) : 0;
}

TACAN::~TACAN()
{
    for (KSPropertyNode* node : std::vector<KSPropertyNode*>(registeredNodes()))
        node->removeChangeListener(this);
}

double TACAN::frequencyForChannel(const std::string& channel) const
{
    const ChannelIndex& index = channelIndex();
    int32_t f = 0;
    if (channel.size() == 4 && isDigit(channel[0]) && isDigit(channel[1]) && isDigit(channel[2]) &&
        (channel[3] == 'X' || channel[3] == 'Y')) {
        const int n = (channel[0] - '0') * 100 + (channel[1] - '0') * 10 + (channel[2] - '0');
        // The comparison gives 1 for Y and 0 for X, the column order build() uses. Channel 000 and
        // numbers above 126 leave f at 0.
        if (n >= 1 && n <= kChannels)
            f = index.frequency[n][channel[3] == 'Y'];
    }
    if (f == 0) {
        KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "Invalid TACAN channel: " << channel);
        return 0;
    }
    // Table values are hundredths of a MHz, so this admits 96.20 to 1213.00 MHz. The INT32_MIN
    // that build() stores for a zero pairing is rejected here.
    if (f < 9620 || f > 121300) {
        KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "TACAN frequency out of range: " << channel << ": " << f << "kHz");
        return 0;
    }
    return f / 100.0;
}

std::string TACAN::channelForFrequency(int32_t khz) const
{
    const ChannelIndex& index = channelIndex();
    const auto it = index.byFrequency.find(khz / 10);
    return it == index.byFrequency.end() ? std::string() : it->second;
}

void TACAN::init()
{
    KSPropertyNode* node = avGetNode("/instrumentation/" + _name, _number, true);
    KSPropertyNode* frequencies = node->getChild("frequencies", 0, true);
    _mhz = frequencies->getChild("selected-mhz", 0, true);
    for (int i = 0; i < 5; ++i)
        _channels[i] = frequencies->getChild("selected-channel", i, true);
    KSPropertyNode* display = node->getChild("display", 0, true);
    _displayChannel = display->getChild("channel", 0, true);
    _xShift = display->getChild("x-shift", 0, true);
    _yShift = display->getChild("y-shift", 0, true);
    _serviceable = node->getChild("serviceable", 0, true);
    _inRange = node->getChild("in-range", 0, true);
    _distance = node->getChild("indicated-distance-nm", 0, true);
    _speed = node->getChild("indicated-ground-speed-kt", 0, true);
    _time = node->getChild("indicated-time-min", 0, true);
    _bearing = node->getChild("indicated-bearing-true-deg", 0, true);
    _ident = node->getChild("ident", 0, true);
    _stationName = node->getChild("name", 0, true);
    _power = avGetNode("/systems/electrical/outputs/tacan", true);

    _mhz->addChangeListener(this);
    for (int i = 0; i < 4; ++i)
        _channels[i]->addChangeListener(this);
    // Registered last, since the immediate call runs valueChanged(), which uses the nodes fetched
    // above.
    _channels[4]->addChangeListener(this, true);  // takes a channel stored in the digits
    // _cleared starts true, so without the forced call the outputs would keep whatever the
    // property tree held.
    clearOutputs(true);
}

void TACAN::reinit()
{
    _searchCountdown = 0;
    _fixedSearch.reset();
    _mobileSearch.reset();
}

void TACAN::valueChanged(KSPropertyNode* node)
{
    // The writes below go to nodes this object listens to; the guard stops them from re-entering
    // with a half-updated channel.
    if (_guard)
        return;
    ++_guard;
    std::string working = _channel;
    if (node == _mhz) {
        const double mhz = _mhz->getDoubleValue();
        // The 1e6 bound keeps mhz * 1000 within int32_t, and NaN or infinity is turned away first.
        const std::string found = std::isfinite(mhz) && std::fabs(mhz) < 1e6 ? channelForFrequency(int32_t(mhz * 1000)) : std::string();
        if (!found.empty()) {
            working = found;
            for (int i = 0; i < 4; ++i)
                _channels[i + 1]->setStringValue(std::string(1, working[i]));
        } else {
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "Entered TACAN Frequency " << _mhz->getStringValue() << " does not map to a known TACAN channel");
        }
    } else if (node == _channels[1] || node == _channels[2] || node == _channels[3] || node == _channels[4]) {
        // All three digits are reread whichever one changed, and an unusable one keeps its present
        // value. Each write makes a channel of its own: going from 029X to 117Y digit by digit
        // passes through 129X, which has no frequency, then 119X and 117X.
        for (int i = 1; i <= 3; ++i) {
            const char c = *_channels[i]->getStringValue();
            if (isDigit(c))
                working[i - 1] = c;
            else if (c && node == _channels[i])
                _complain(std::string("channel digit \"") + _channels[i]->getStringValue() + "\" is not a digit");
        }
        const char suffix = *_channels[4]->getStringValue();
        if (suffix == 'X' || suffix == 'Y')
            working[3] = suffix;
        else if (suffix && node == _channels[4])
            _complain(std::string("channel suffix \"") + _channels[4]->getStringValue() + "\" is neither X nor Y");
    } else if (node == _channels[0]) {
        const double v = _channels[0]->getDoubleValue();
        if (v >= 1 && v <= kChannels && v == std::floor(v)) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%03d", int(v));
            // The suffix stays as it was. From the initial "0000", entering 29 gives "0290", which
            // tunes 0 until an X or Y arrives.
            working.replace(0, 3, digits, 3);
        } else {
            _complain(std::string("channel number \"") + _channels[0]->getStringValue() + "\" is not 1 to 126");
        }
    }

    if (working != _channel) {
        KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "new channel " << working);
        _channels[0]->setIntValue((working[0] - '0') * 100 + (working[1] - '0') * 10 + (working[2] - '0'));
        for (int i = 0; i < 4; ++i)
            _channels[i + 1]->setStringValue(std::string(1, working[i]));
        const double frequency = frequencyForChannel(working);
        // The first new channel passes this test, since _frequency starts at -1 and a lookup gives
        // 0 or more. A frequency of 0 is searched too: both searches refuse it, and so the old
        // station is dropped.
        if (frequency != _frequency) {
            KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "new frequency " << frequency);
            _mhz->setDoubleValue(frequency);
            _frequency = frequency;
            _pendingSearch = true;
        }
        _channel = working;
        _displayChannel->setStringValue(_channel);
        _searchCountdown = 0;
    }
    --_guard;
}

// Forgetting the last distance makes the next reception show speed 0. _cleared spares repeated
// writes while nothing is received.
void TACAN::clearOutputs(bool always)
{
    if (_cleared && !always)
        return;
    _lastDistance = 0;
    _haveLastDistance = false;
    _inRange->setBoolValue(false);
    _distance->setDoubleValue(0);
    _speed->setDoubleValue(0);
    _time->setDoubleValue(0);
    _bearing->setDoubleValue(0);
    _xShift->setDoubleValue(0);
    _yShift->setDoubleValue(0);
    _stationName->setStringValue("");
    _ident->setStringValue("");
    _cleared = true;
}

void TACAN::update(double dt)
{
    if (dt == 0)
        return;
    // Written as a negation so that NaN is refused along with negative steps.
    if (!(dt > 0) || !std::isfinite(dt)) {
        _complain("time step " + std::to_string(dt) + " ignored");
        return;
    }
    if (!_serviceable->getBoolValue() || !_power->getBoolValue()) {
        clearOutputs();
        return;
    }
    const KSGeod position = theGlobalState->getAircraftPosition();
    _searchCountdown -= dt;
    if ((_searchCountdown < 0 || _pendingSearch) && _frequency >= 0)
        searchStation(_frequency, position);
    if (!_station || !_station->isServiceable()) {
        clearOutputs();
        return;
    }
    const KSGeod at = _station->geod();
    double course = 0, reverse = 0, metres = 0;
    // Serviceability is asked again because geod() can update a carrier's record, and with it that
    // state.
    if (!_station->isServiceable() || !KSGeodesy::inverse(position, at, course, reverse, metres)) {
        clearOutputs();
        return;
    }
    const double height = position.getElevationM() - at.getElevationM();
    const double slant = std::sqrt(height * height + metres * metres) * kMetresToNm;
    // A new draw on each update makes the edge of reception waver: where the station's 40 nm is
    // the limit, it moves between 40 and just under 43.6 nm.
    const double range = tacanReceptionRange(at.getElevationM() * kMetresToFeet, position.getElevationM() * kMetresToFeet,
                                             double(_station->rangeNm()), _random());
    if (!(slant <= range)) {
        clearOutputs();
        return;
    }
    // A speed needs two receptions in a row: after clearing the last distance is unknown.
    const double speed = _haveLastDistance ? std::fabs(slant - _lastDistance) * 3600 / dt : 0;
    // This is the change of slant distance per hour: 0.1 nm in 1 s gives 360 kt, while a level
    // circle around the station gives nearly 0.
    _speed->setDoubleValue(speed);
    _lastDistance = slant;
    _haveLastDistance = true;
    // The bias comes off the shown distance only; time and the shifts use the full slant, so 30 nm
    // at 360 kt shows 5 min.
    _distance->setDoubleValue(std::max(0.0, slant - _station->multiuse()));
    _time->setDoubleValue(speed > 0 ? slant / speed * 60 : 0);
    _bearing->setDoubleValue(course);
    _xShift->setDoubleValue(slant * std::sin(course * kDegToRad));
    _yShift->setDoubleValue(slant * std::cos(course * kDegToRad));
    _stationName->setStringValue(_station->name());
    _ident->setStringValue(_station->ident());
    // Set last, so that a listener on it finds the other outputs already filled in.
    _inRange->setBoolValue(true);
    _cleared = false;
}

void TACAN::searchStation(double mhz, const KSGeod& position)
{
    // Restarted before searching, so a search that finds nothing also waits 5 s for the next.
    _searchCountdown = 5;
    _pendingSearch = false;
    auto distanceTo = [&position](const KSSharedPtr<AVNavRecord>& n) {
        double course = 0, reverse = 0, metres = DBL_MAX;
        if (!n || !KSGeodesy::inverse(position, n->geod(), course, reverse, metres) || !std::isfinite(metres))
            return DBL_MAX;
        return metres;
    };
    KSSharedPtr<AVNavRecord> mobile = _mobileSearch.any(mhz, AVNavList::carrierTacanFilter());
    double mobileDistance = DBL_MAX;
    if (mobile) {
        mobile->geod();  // a carrier's record follows its vehicle, serviceable while one is found
        if (mobile->isServiceable())
            mobileDistance = distanceTo(mobile);
    }
    KSSharedPtr<AVNavRecord> fixed = _fixedSearch.nearest(mhz, position, AVNavList::tacanDmeFilter());
    const double fixedDistance = fixed ? distanceTo(fixed) : DBL_MAX;
    // A distance that is missing or cannot be measured is DBL_MAX. A tie goes to the land station,
    // so with no usable carrier the result is fixed, which may be null.
    _station = fixedDistance > mobileDistance ? mobile : fixed;
}
