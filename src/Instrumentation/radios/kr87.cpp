/*
 * Simulates a direction finder with a needle, two frequencies, a flight timer and an elapsed
 * timer, all reached through tied properties. The setters only store inputs; update() acts on
 * them. It looks for a beacon about once a second, then, when powered, handles the buttons, sets
 * the annunciators and works out range and bearing, and last moves the needle and sounds the
 * ident. beaconGeometry() relies on _valid meaning that _station is set, which searchStation()
 * maintains.
 */
#include "src/Instrumentation/radios/kr87.hpp"

#include "src/Instrumentation/radios/radio_navaids.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navlist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/random.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kIdentToneHz = 1020;
constexpr const char* kSample = "adf-ident";

// Folds an angle into [0, 360): fmod keeps the sign, so -30 stays -30 and becomes 330. A value
// that is not finite becomes 0.
double fold360(double x)
{
    if (!std::isfinite(x))
        return 0;
    x = std::fmod(x, 360.0);
    return x < 0 ? x + 360 : x;
}

// Folds into [-180, 180): 350 becomes -10, and 180 becomes -180.
double fold180(double x)
{
    x = fold360(x);
    return x >= 180 ? x - 360 : x;
}

} // namespace

AVKR_87::AVKR_87(const KSPropertyNode*)
    : _random([] { return ksRandom(); }), _clock([] { return avradio::simulatedSeconds(); })
{
    _supply = avGetNode("/systems/electrical/outputs/adf", true);
    _serviceable = avGetNode("/instrumentation/adf/serviceable", true);
}

// The ties call getters on this object, so they must go before it does.
AVKR_87::~AVKR_87() { _tied.Untie(); }

void AVKR_87::bind()
{
    KSPropertyNode* node = avGetNode("/instrumentation/kr-87", true);
    _tied.setRoot(node);
    // Marks the settings left in place between uses: rotation, power, audio, volume and both
    // frequencies. The other buttons and the timers stay unmarked.
    auto archive = [](const KSPropertyNode_ptr& n) {
        if (n)
            n->setAttribute(KSPropertyNode::ARCHIVE, true);
    };
    using K = AVKR_87;
    _tied.Tie("internal/valid", this, &K::getValid);
    _tied.Tie("internal/inrange", this, &K::getInRange);
    _tied.Tie("internal/dist", this, &K::getDist);
    _tied.Tie("internal/heading", this, &K::getHeading);
    _tied.Tie("modes/ant", this, &K::getAntMode);
    _tied.Tie("modes/stby", this, &K::getStbyMode);
    _tied.Tie("modes/timer", this, &K::getTimerMode);
    _tied.Tie("modes/count", this, &K::getCountMode);
    archive(_tied.Tie("inputs/rotation-deg", this, &K::getRotation, &K::setRotation));
    archive(_tied.Tie("inputs/power-btn", this, &K::getPowerBtn, &K::setPowerBtn));
    archive(_tied.Tie("inputs/audio-btn", this, &K::getAudioBtn, &K::setAudioBtn));
    archive(_tied.Tie("inputs/volume", this, &K::getVolume, &K::setVolume));
    _tied.Tie("inputs/adf-btn", this, &K::getAdfBtn, &K::setAdfBtn);
    _tied.Tie("inputs/bfo-btn", this, &K::getBfoBtn, &K::setBfoBtn);
    _tied.Tie("inputs/frq-btn", this, &K::getFrqBtn, &K::setFrqBtn);
    _tied.Tie("inputs/flt-et-btn", this, &K::getFltEtBtn, &K::setFltEtBtn);
    _tied.Tie("inputs/set-rst-btn", this, &K::getSetRstBtn, &K::setSetRstBtn);
    archive(_tied.Tie("outputs/selected-khz", this, &K::getFreq, &K::setFreq));
    archive(_tied.Tie("outputs/standby-khz", this, &K::getStbyFreq, &K::setStbyFreq));
    _tied.Tie("outputs/needle-deg", this, &K::getNeedlePos);
    _tied.Tie("outputs/flight-timer", this, &K::getFlightTimer);
    _tied.Tie("outputs/elapsed-timer", this, &K::getElapsedTimer, &K::setElapsedTimer);
    _tied.Tie("annunciators/ant", this, &K::getAntAnn);
    _tied.Tie("annunciators/adf", this, &K::getAdfAnn);
    _tied.Tie("annunciators/bfo", this, &K::getBfoAnn);
    _tied.Tie("annunciators/frq", this, &K::getFrqAnn);
    _tied.Tie("annunciators/flt", this, &K::getFltAnn);
    _tied.Tie("annunciators/et", this, &K::getEtAnn);
}

void AVKR_87::unbind() { _tied.Untie(); }

void AVKR_87::init()
{
    _orientation = avGetNode("/orientation/heading-deg", true);
    _timerString = avGetNode("/instrumentation/kr-87/outputs/timer-string", true);
    // Sought only while there is none, so a repeated init() can still pick up a group that was not
    // available earlier.
    if (!_group)
        _group = avradio::avionicsGroup();
}

void AVKR_87::reinit()
{
    _searchCountdown = 0;
    _search.reset();
}

void AVKR_87::setVolume(double v)
{
    // NaN is refused here because std::clamp would let it through.
    if (std::isnan(v)) {
        _complain("volume is not a number");
        return;
    }
    _volume = std::clamp(v, 0.0, 1.0);
}

void AVKR_87::setRotation(double r)
{
    if (std::isfinite(r))
        _rotation = r;
}

bool AVKR_87::acceptFrequency(int khz)
{
    if (khz == 0 || (khz >= 100 && khz <= 1799))
        return true;
    _complain("frequency " + std::to_string(khz) + " kHz is outside the band");
    return false;
}

void AVKR_87::setFreq(int khz)
{
    if (acceptFrequency(khz))
        _freq = khz;
}

void AVKR_87::setStbyFreq(int khz)
{
    if (acceptFrequency(khz))
        _stbyFreq = khz;
}

// The standby window doubles as the timer display: once _stbyMode is 1 this returns whole seconds
// instead of kHz, so a flight timer of 75.6 reads 75.
int AVKR_87::getStbyFreq() const
{
    if (_stbyMode == 0)
        return _stbyFreq;
    return int(_timerMode == 0 ? _flightTimer : _elapsedTimer);
}

// A time written while _countMode is 2 is the start value of the countdown that the next short
// press of set/rst begins.
void AVKR_87::setElapsedTimer(double seconds)
{
    if (!(seconds >= 0) || !std::isfinite(seconds)) {
        _complain("elapsed timer " + std::to_string(seconds) + " s refused");
        return;
    }
    _elapsedTimer = seconds;
}

// Shows minutes and seconds below one hour, hours and minutes from there on: 125 s is "02:05",
// 3725 s is "01:02". The first field stops at 99.
std::string AVKR_87::timerText(double t)
{
    if (!(t > 0) || !std::isfinite(t))
        t = 0;
    const double hours = std::floor(t / 3600);
    const double minutes = std::floor((t - hours * 3600) / 60);
    const double seconds = std::floor(t - hours * 3600 - minutes * 60);
    const int first = int(std::min(hours >= 1 ? hours : minutes, 99.0));
    const int second = int(hours >= 1 ? minutes : seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", first, second);
    return text;
}

void AVKR_87::update(double dt)
{
    if (!(dt >= 0) || !std::isfinite(dt)) {
        _complain("time step " + std::to_string(dt) + " ignored");
        return;
    }
    const KSGeod position = theGlobalState->getAircraftPosition();
    _searchCountdown -= dt;
    // The search runs without power too, so a station is already known at power-up.
    if (_searchCountdown < 0)
        searchStation(position);

    const bool powered = _powerBtn && _supply->getDoubleValue() > 1.0 && _serviceable->getBoolValue();
    // Timers restart from zero after a power loss, but the modes keep their values because
    // buttons() is not run.
    if (!powered) {
        _goal = 0;
        _flightTimer = _elapsedTimer = 0;
        _antAnn = _adfAnn = _bfoAnn = _frqAnn = _fltAnn = _etAnn = false;
    } else {
        _antMode = _adfBtn ? 0 : 1;
        // Runs before the annunciators are set, since they show the modes it changes.
        buttons(dt);
        _antAnn = !_adfBtn;
        _adfAnn = _adfBtn;
        _bfoAnn = _bfoBtn;
        _frqAnn = _stbyMode == 0;
        _fltAnn = _stbyMode == 1 && _timerMode == 0;
        if (_countMode < 2) {
            _etAnn = _stbyMode == 1 && _timerMode == 1;
        } else {
            // While the elapsed time waits to be set, its annunciator blinks, 0.5 s lit and 0.2 s
            // dark. Subtracting the period instead of zeroing the counter carries the overshoot
            // into the next phase.
            _etBlink += dt;
            if (_etAnn && _etBlink > 0.5) {
                _etAnn = false;
                _etBlink -= 0.5;
            } else if (!_etAnn && _etBlink > 0.2) {
                _etAnn = true;
                _etBlink -= 0.2;
            }
        }
        if (_valid)
            beaconGeometry(position);
        else
            _inRange = false;
        // Antenna mode parks the needle at 90, overriding the bearing that beaconGeometry() may
        // just have set.
        if (_antMode == 1)
            _goal = 90;
    }

    _timerString->setStringValue(timerText(_timerMode == 0 ? _flightTimer : _elapsedTimer));

    // The step never passes the remaining difference, so the needle settles at any time step.
    _goal = fold360(_goal);
    // fold180 picks the shorter way round: from 350 to 10 the difference is +20, and a step of 0.1
    // s moves the needle 8 degrees to 358.
    const double diff = fold180(_goal - _needle);
    _needle = fold360(_needle + diff * std::min(dt * 4.0, 1.0));

    ident(powered);
}

void AVKR_87::buttons(double dt)
{
    if (_frqBtn) {
        // Swaps once per press, and only while the standby frequency is showing. A press during a
        // timer display just brings that frequency back; holding the button keeps both modes at 0.
        if (!_lastFrqBtn && _stbyMode == 0)
            std::swap(_freq, _stbyFreq);
        else {
            _stbyMode = 0;
            _countMode = 0;
        }
    }
    _lastFrqBtn = _frqBtn;

    if (_fltEtBtn && !_lastFltEtBtn) {
        // The first press from the frequency display shows the flight timer; further presses
        // alternate between the two timers.
        _timerMode = _stbyMode == 0 ? 0 : 1 - _timerMode;
        _stbyMode = 1;
    }
    _lastFltEtBtn = _fltEtBtn;

    if (_setRstBtn) {
        if (!_lastSetRstBtn)
            _setRstHold = 0;
        _setRstHold += dt;
        // Holding for more than 2 s clears the elapsed timer and enters setting mode. The release
        // after such a hold does nothing, because the branch below needs a hold of 2 s or less.
        if (_setRstHold > 2.0) {
            _timerMode = 1;
            _countMode = 2;
            _elapsedTimer = 0;
        }
    } else if (_lastSetRstBtn && _setRstHold <= 2.0) {
        // A short press in setting mode starts the countdown; in the other modes it zeroes the
        // timer and counts up.
        if (_countMode == 2) {
            _countMode = 1;
        } else {
            _countMode = 0;
            _elapsedTimer = 0;
        }
    }
    _lastSetRstBtn = _setRstBtn;

    _flightTimer += dt;
    if (!_setRstBtn) {
        if (_countMode == 0) {
            _elapsedTimer += dt;
        } else if (_countMode == 1) {
            _elapsedTimer -= dt;
            // The countdown ends below 1 s, and the timer then counts up from zero.
            if (_elapsedTimer < 1.0) {
                _countMode = 0;
                _elapsedTimer = 0;
            }
        }
    }
}

void AVKR_87::beaconGeometry(const KSGeod& position)
{
    _dist = (theGlobalState->getAircraftPositionCart() - _station->cart()).length();
    const KSGeod beacon = KSGeod::fromDeg(_station->longitude(), _station->latitude());
    double course = 0, reverse = 0, metres = 0;
    if (!KSGeodesy::inverse(position, beacon, course, reverse, metres) || !std::isfinite(_dist)) {
        _complain("no course to the beacon from this position");
        _inRange = false;
        return;
    }
    _heading = course;
    // The height difference scales the nominal range at 5000 ft.
    const double aircraftFt = position.getElevationM() * kMetresToFeet;
    // With a nominal range of 50 nm, 10,000 ft of height difference gives 100 nm, while 1000 ft
    // gives 10 nm, raised to the floor of 25 nm. The ceiling would be 250 nm.
    _effectiveRangeNm = std::clamp(std::fabs((aircraftFt - _stationElevFt) / 5000 * _rangeNm), 0.5 * _rangeNm, 5 * _rangeNm);
    const double range = _effectiveRangeNm * 1852;
    if (_dist < range)
        _inRange = true;
    else if (_dist >= 2 * range)
        _inRange = false;
    else
        _inRange = (2 * range - _dist) / range > _random();
    // Out of range the goal is left alone, so the needle holds its last bearing. A course of 90
    // with a heading of 350 gives -260, which update() folds to 100.
    if (_inRange) {
        double heading = _orientation->getDoubleValue();
        if (!std::isfinite(heading))
            heading = 0;
        _goal = _heading - heading;
    }
}

void AVKR_87::ident(bool powered)
{
    if (!_group)
        return;
    if (!powered) {
        _group->stop(kSample);
        return;
    }
    if (!_valid || !_inRange || !_serviceable->getBoolValue())
        return;
    if (_volume < 0.01 || !_audioBtn) {
        _group->stop(kSample);
        return;
    }
    KSSoundSample* sample = _group->find(kSample);
    // Full volume in antenna mode, a quarter otherwise: 0.8 sounds at 0.2.
    if (sample)
        sample->set_volume(float(std::clamp(_antMode == 1 ? _volume : _volume / 4, 0.0, 1.0)));
    else
        KS_LOG(KS_COCKPIT, KS_ALERT, "Can't find adf-ident sound");
    const time_t now = _clock();
    // Up to four idents sound in a window, and a new window opens once the last one began more
    // than 30 s ago. Only a play that started is counted.
    if (_lastIdentTime < now - 30) {
        _lastIdentTime = now;
        _identCount = 0;
    } else if (_identCount > 3) {
        return;
    }
    if (sample && !sample->is_playing() && _volume > 0.05 && _group->play_once(kSample))
        ++_identCount;
}

void AVKR_87::searchStation(const KSGeod& position)
{
    _searchCountdown = 1.0;
    KSSharedPtr<AVNavRecord> found = _search.nearest(double(_freq), position, AVNavList::ndbOnlyFilter());
    if (!found) {
        _valid = false;
        _station.reset();
        if (_group)
            _group->remove(kSample);
        return;
    }
    _valid = true;
    // The same station keeps its sample and its place in the ident cycle.
    if (found == _station)
        return;
    _station = found;
    _stationElevFt = found->elevationM() * kMetresToFeet;
    _rangeNm = double(found->rangeNm());
    if (!_group)
        return;
    if (_group->exists(kSample)) {
        _group->stop(kSample);
        _group->remove(kSample);
    }
    if (KSSharedPtr<KSSoundSample> tone = avradio::makeIdentTone(found->ident(), kIdentToneHz)) {
        tone->set_volume(0.3f);
        _group->add(tone, kSample);
    }
    // Joins the new station partway through its cycle. An offset of 9 s gives a count of 2,
    // leaving two idents in this window; an offset of 17 s gives 4, so it stays silent until the
    // next window.
    const int offset = int(_random() * 30);
    _identCount = offset / 4;
    _lastIdentTime = _clock() - offset;
}
