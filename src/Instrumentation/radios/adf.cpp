/*
 * Finds the beacon on the selected frequency, decides on each update whether it is heard, and from
 * that drives the pointer, the ident text and the Morse tone. An update passes a chain of gates
 * (time step, power, mode, band, station, range), and one that fails clears the reception outputs
 * and returns early. The tuned record and its ident outlive such a failure, so reception can
 * resume without a new search. init() must run before update(), since it binds the property nodes
 * that update() reads without checking.
 */
#include "src/Instrumentation/radios/adf.hpp"

#include "src/Instrumentation/radios/radio_navaids.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Navaids/navlist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/random.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMetresToNm = 0.0005399568034557235;
constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kIdentToneHz = 1020;
constexpr double kLowestKHz = 100, kHighestKHz = 1799;

} // namespace

double adfReceptionRange(double transmitterFt, double aircraftFt, double nominalNm, double u)
{
    // A receiver on the ground beside a beacon hears it: the range never falls below the
    // share a receiver below the beacon gets, sqrt(0.2) of the nominal range, and grows
    // with the height from 200 ft up, where the height's own share passes it.
    const double d = aircraftFt - transmitterFt;
    const double floor = std::sqrt(0.2);
    double factor = 1;
    if (d < 0)
        factor = floor;
    else if (d <= 1000)
        factor = std::max(floor, std::sqrt(d / 1000));
    else if (d >= 5000)
        factor = std::sqrt(d / 5000);
    // The cap takes hold from 45000 ft above the beacon, where sqrt(d / 5000) reaches 3; at 20000
    // ft the factor is 2.
    const double r = std::min(nominalNm * factor, 3 * nominalNm);
    // The stretch comes after the cap, so the result can approach six times the nominal range.
    // With a fresh u per update, a beacon at 1.25 r is heard when u is at least 0.5, about half of
    // the updates.
    return r + r * u * u;
}

ADF::ADF(const KSPropertyNode* config)
    : _random([] { return ksRandom(); }), _clock([] { return avradio::simulatedSeconds(); })
{
    readInstrumentConfig(config, "adf");
}

void ADF::init()
{
    KSPropertyNode* node = avGetNode(instrumentPath(), true);
    createPowerNodes(node);
    _frequency = node->getNode("frequencies/selected-khz", true);
    _mode = node->getChild("mode", 0, true);
    // A receiver nothing has set yet comes up in ADF mode.
    if (!_mode->hasValue())
        _mode->setStringValue("adf");
    _error = node->getChild("error-deg", 0, true);
    _volume = node->getChild("volume-norm", 0, true);
    _identAudible = node->getChild("ident-audible", 0, true);
    _inRange = node->getChild("in-range", 0, true);
    _bearing = node->getChild("indicated-bearing-deg", 0, true);
    _ident = node->getChild("ident", 0, true);
    _heading = avGetNode("/orientation/heading-deg", true);
    // A group given through setSampleGroup() before init is kept.
    if (!_group)
        _group = avradio::avionicsGroup();
    _sampleName = name() + std::to_string(number());
}

// Leaves the pointer, the tuned station and _stationIdent as they are.
void ADF::notReceived()
{
    _inRange->setBoolValue(false);
    _ident->setStringValue("");
}

void ADF::update(double dt)
{
    // Written as a negation so that a NaN step is refused along with negative ones.
    if (!(dt >= 0)) {
        _complain("time step " + std::to_string(dt) + " ignored");
        return;
    }
    if (!isOperable()) {
        notReceived();
        return;
    }
    const std::string mode = _mode->getStringValue();
    // These modes only move the pointer; the next test then ends the update as not received.
    if (mode == "ant" || mode == "test")
        driveBearing(dt, 90);
    if (mode != "bfo" && mode != "adf") {
        if (mode != "ant" && mode != "test" && !mode.empty())
            _complain("unknown mode \"" + mode + "\"");
        notReceived();
        return;
    }

    const double khz = _frequency->getDoubleValue();
    if (!std::isfinite(khz) || khz < kLowestKHz || khz > kHighestKHz) {
        _complain("frequency " + std::string(_frequency->getStringValue()) + " kHz is outside the band");
        _station.reset();
        // No valid frequency equals -1, so a return to the band counts as a retune even on the old
        // frequency.
        _lastFrequency = -1;
        notReceived();
        return;
    }
    // The fraction is dropped: going from 350.2 to 350.7 kHz is no retune.
    const int frequency = int(khz);
    if (frequency != _lastFrequency) {
        // Zeroed before dt is subtracted, so that any positive step brings on the search within
        // this same update.
        _searchCountdown = 0;
        _lastFrequency = frequency;
    }

    const KSGeod position = theGlobalState->getAircraftPosition();
    _searchCountdown -= dt;
    if (_searchCountdown < 0)
        searchStation(frequency, position);
    if (!_station) {
        notReceived();
        return;
    }

    const double distance = (theGlobalState->getAircraftPositionCart() - _station->cart()).length() * kMetresToNm;
    const double range = adfReceptionRange(_station->elevationM() * kMetresToFeet, position.getElevationM() * kMetresToFeet,
                                           double(_station->rangeNm()), _random());
    if (!(range >= distance)) {
        notReceived();
        if (_group)
            _group->stop(_sampleName);
        return;
    }

    const double heading = _heading->getDoubleValue();
    double course = 0, reverse = 0, metres = 0;
    if (!KSGeodesy::inverse(position, _station->geod(), course, reverse, metres))
        course = std::nan("");
    _inRange->setBoolValue(true);
    _ident->setStringValue(_stationIdent);
    // A bad heading or course holds only the pointer; the beacon still counts as received and its
    // ident still sounds.
    if (!std::isfinite(heading) || !std::isfinite(course)) {
        _complain("heading or course is not a number; the pointer stays");
    } else {
        // Course 10 with heading 350 gives -340, which becomes 20: the beacon is 20° to the right.
        double relative = course - heading;
        if (relative < 0)
            relative += 360;
        driveBearing(dt, relative);
    }

    const double volume = _identAudible->getBoolValue() ? _volume->getDoubleValue() : 0.0;
    applyVolume(volume);
    repeatIdent(volume);
}

void ADF::applyVolume(double volume)
{
    const float v = float(volume);
    // NaN never equals itself, so a NaN volume passes here each time and is applied as silence.
    if (v == _lastVolume)
        return;
    _lastVolume = v;
    if (!_group)
        return;
    if (KSSoundSample* sample = _group->find(_sampleName))
        sample->set_volume(std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f);
    else
        KS_LOG(KS_INSTRUMENTS, KS_ALERT, "Can't find adf-ident sound");
}

// Starts a new round of up to four idents once more than 30 s have passed since the last round
// began. A play that fails to start is not counted, and the next update tries again.
void ADF::repeatIdent(double volume)
{
    const time_t now = _clock();
    if (_lastIdentTime < now - 30) {
        _lastIdentTime = now;
        _identCount = 0;
    }
    if (!_group || _identCount >= 4 || _group->is_playing(_sampleName) || !(volume > 0.05))
        return;
    if (_group->play_once(_sampleName))
        ++_identCount;
}

void ADF::searchStation(double khz, const KSGeod& position)
{
    _searchCountdown = 1.0;
    KSSharedPtr<AVNavRecord> found = _search.nearest(khz, position, AVNavList::ndbOnlyFilter());
    // The beacon is known by its record: another beacon of the same ident is a new beacon.
    _station = found;
    const std::string ident = found ? found->ident() : std::string();
    // The station is already replaced by now; with an equal ident the existing tone and its rhythm
    // simply carry on.
    if (ident == _stationIdent)
        return;
    _stationIdent = ident;
    _ident->setStringValue(ident);
    if (!_group)
        return;
    if (_group->exists(_sampleName)) {
        _group->stop(_sampleName);
        _group->remove(_sampleName);
    }
    if (KSSharedPtr<KSSoundSample> tone = avradio::makeIdentTone(ident, kIdentToneHz)) {
        // Keeps _lastVolume in step with the silent new sample, so the next applyVolume() sets any
        // volume other than zero.
        _lastVolume = 0;
        tone->set_volume(0);
        _group->add(tone, _sampleName);
    }
    // Joins the beacon's cycle at a random point. A draw of 0.5 gives offset 15 and count 3: one
    // more ident may sound before the next round, 16 s later. Offsets from 16 up start silent.
    const int offset = int(_random() * 30);
    _identCount = offset / 4;
    _lastIdentTime = _clock() - offset;
}

void ADF::driveBearing(double dt, double target)
{
    double current = _bearing->getDoubleValue();
    const double error = _error->getDoubleValue();
    if (!std::isfinite(current))
        current = 0;
    if (!std::isfinite(error)) {
        _complain("error-deg is not a number");
        return;
    }
    // Shifts the current value by whole turns until it lies within 180° of the target, so the
    // filter takes the short way: from 350 to a target of 10 it starts at -10 and climbs 20°. The
    // target must be finite here.
    while (target - current >= 180)
        current += 360;
    while (target - current <= -180)
        current -= 360;
    _bearing->setDoubleValue(avGetLowPass(current, target + error, dt * 0.5));
}
