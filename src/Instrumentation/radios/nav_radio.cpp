/*
 * Simulates a VOR and ILS receiver that turns the tuned frequency and the aircraft position into
 * needle, flag, glideslope and autopilot heading properties. Each update with a positive dt runs
 * receive(), which searches for the station about once a second and works out the geometry or
 * copies the GPS, then publish(), which applies instrument failures and writes the results, and
 * last driveIdent() for the Morse tone. Intermediate results travel in members such as _cdi and
 * _xtrack, but range and signal quality live in their property nodes and are read back from there.
 * Listeners on the frequencies, the GPS slaving and the GPS course bring the next search forward
 * or copy the course. init() has to run first, as it fetches the nodes.
 */
#include "src/Instrumentation/radios/nav_radio.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kNmToM = 1852.0;
constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;

struct RangeTables {
    KSSharedPtr<KSInterpTable> term, low, high;
};

/// The three service-volume tables, shared by every radio of the process.
RangeTables& rangeTables()
{
    static RangeTables tables;
    return tables;
}

avradio::NavaidTypes& navFilter()
{
    static avradio::NavaidTypes filter{AVPositioned::VOR, AVPositioned::ILS, AVPositioned::LOCALIZER};
    return filter;
}

avradio::NavaidTypes& gsFilter()
{
    static avradio::NavaidTypes filter{AVPositioned::GLIDESLOPE};
    return filter;
}

/// The triangle wave of the false courses: period 1 in x, amplitude 1, following 4x near 0.
double triangle(double x)
{
    return std::fabs(x + 0.25 - std::floor(x + 0.75)) * 4 - 1;
}

KSPropertyNode* child(KSPropertyNode* node, const char* path) { return node->getNode(path, true); }

/// A bool node made true when it holds no value yet.
KSPropertyNode* flagNode(KSPropertyNode* node, const char* path)
{
    KSPropertyNode* n = node->getNode(path, true);
    // A value already present is kept, so a failure set before init() stays in force.
    if (!n->hasValue() || n->getType() == KSPropertyNode::UNSPECIFIED)
        n->setBoolValue(true);
    return n;
}

} // namespace

AVNavRadio::AVNavRadio(const KSPropertyNode* config)
{
    readInstrumentConfig(config, "nav");
    // The first radio loads the tables and later ones find them filled, so the files are not read
    // again for each radio.
    if (!rangeTables().term)
        loadRangeTables((theGlobalState ? theGlobalState->getDataRoot() : KSPath()) / "Navaids");
    _node = avGetNode(instrumentPath(), true);
}

AVNavRadio::~AVNavRadio() = default;

void AVNavRadio::loadRangeTables(const KSPath& folder)
{
    RangeTables& t = rangeTables();
    t.term = new KSInterpTable(folder / "range.term");
    t.low = new KSInterpTable(folder / "range.low");
    t.high = new KSInterpTable(folder / "range.high");
}

// Picks a table by the station's nominal range, reads it at the height above the station and
// scales the result. A nominal 100 nm takes the high table times 100 / 130 * 1.3, which is exactly
// 1; 40 nm takes the low table times 1.3. Without tables the range is 0, and nothing is received
// from a VOR.
double AVNavRadio::stationRangeNm(double heightFt, double nominalNm)
{
    const RangeTables& t = rangeTables();
    if (!t.term)
        return 0;
    // Written as a negation so that NaN, like zero or a negative range, falls back to 50 nm.
    if (!(nominalNm > 0))
        nominalNm = 50;
    // The tiny excess over 25, and over 50 below, keeps stations of exactly that range in the
    // lower class despite rounding.
    if (nominalNm < 25.0000001)
        return t.term->interpolate(heightFt) * 1.3;
    if (nominalNm < 50.0000001)
        return t.low->interpolate(heightFt) * nominalNm / 40 * 1.3;
    return t.high->interpolate(heightFt) * nominalNm / 130 * 1.3;
}

// True for frequencies from 108 up to 112 MHz whose first decimal is odd: 110.35 becomes 11035,
// then 35, then 3, so it is a localizer; 110.20 ends in 2 and is not.
bool AVNavRadio::isLocalizerFrequency(double f)
{
    if (!(f >= 108) || !(f < 112))
        return false;
    // Rounding to whole hundredths first keeps 110.3 from becoming 11029 through binary error,
    // which would read as an even decimal.
    const int hundredths = int(std::floor(f * 100 + 0.5));
    return (hundredths % 100) / 10 % 2 == 1;
}

void AVNavRadio::init()
{
    KSPropertyNode* n = _node.get();
    createPowerNodes(n);
    _selected = child(n, "frequencies/selected-mhz");
    _standby = child(n, "frequencies/standby-mhz");
    _selectedFmt = child(n, "frequencies/selected-mhz-fmt");
    _standbyFmt = child(n, "frequencies/standby-mhz-fmt");
    _isLoc = child(n, "frequencies/is-localizer-frequency");
    _selectedRadial = child(n, "radials/selected-deg");
    _actualRadial = child(n, "radials/actual-deg");
    _reciprocalRadial = child(n, "radials/reciprocal-radial-deg");
    _targetRadialOut = child(n, "radials/target-radial-deg");
    _targetAutoHdg = child(n, "radials/target-auto-hdg-deg");
    _heading = child(n, "heading-deg");
    _volume = child(n, "volume");
    _identBtn = child(n, "ident");
    // The ident and audio buttons and the back course are set afresh at each init(), unlike the
    // serviceable flags, which keep a value they already have.
    _identBtn->setBoolValue(true);
    _audioBtn = child(n, "audio-btn");
    _audioBtn->setBoolValue(true);
    _backCourse = child(n, "back-course-btn");
    _backCourse->setBoolValue(false);
    _cdiServiceable = flagNode(n, "cdi/serviceable");
    _gsServiceable = flagNode(n, "gs/serviceable");
    _toFromServiceable = flagNode(n, "to-from/serviceable");
    _dataValid = child(n, "data-is-valid");
    _inRange = child(n, "in-range");
    _quality = child(n, "signal-quality-norm");
    _toFlagNode = child(n, "to-flag");
    _fromFlagNode = child(n, "from-flag");
    _cdiNode = child(n, "heading-needle-deflection");
    _cdiNormNode = child(n, "heading-needle-deflection-norm");
    _xtrackNode = child(n, "crosstrack-error-m");
    _xtrackHdgNode = child(n, "crosstrack-heading-error-deg");
    _timeToIntercept = child(n, "time-to-intercept-sec");
    _hasGs = child(n, "has-gs");
    _navLoc = child(n, "nav-loc");
    _navDistance = child(n, "nav-distance");
    _navId = child(n, "nav-id");
    for (int i = 0; i < 4; ++i)
        _navIdAsc[i] = child(n, ("nav-id_asc" + std::to_string(i + 1)).c_str());
    _gsDeflectionNode = child(n, "gs-needle-deflection");
    _gsDeflectionDegNode = child(n, "gs-needle-deflection-deg");
    _gsDeflectionNormNode = child(n, "gs-needle-deflection-norm");
    _gsDirectNode = child(n, "gs-direct-deg");
    _gsRate = child(n, "gs-rate-of-climb");
    _gsRateFpm = child(n, "gs-rate-of-climb-fpm");
    _gsDistance = child(n, "gs-distance");
    _gsInRange = child(n, "gs-in-range");
    _slaved = child(n, "slaved-to-gps");
    _gpsCdi = avGetNode("/instrumentation/gps/cdi-deflection", true);
    _gpsTo = avGetNode("/instrumentation/gps/to-flag", true);
    _gpsFrom = avGetNode("/instrumentation/gps/from-flag", true);
    _gpsHasGs = avGetNode("/instrumentation/gps/has-gs", true);
    _gpsCourse = avGetNode("/instrumentation/gps/desired-course-deg", true);
    _gpsCourseError = avGetNode("/instrumentation/gps/wp/wp[1]/course-error-nm", true);
    _magVar = avGetNode("/environment/magnetic-variation-deg", true);
    _falseCourses = avGetNode("/sim/realism/false-radio-courses-enabled", true);
    if (!_falseCourses->hasValue())
        _falseCourses->setBoolValue(true);
    _speedNorth = avGetNode("/velocities/speed-north-fps", true);
    _speedEast = avGetNode("/velocities/speed-east-fps", true);
    _orientHeading = avGetNode("/orientation/heading-deg", true);
    // Registered after the nodes above are fetched, because valueChanged() compares against them
    // and may write to the outputs through resetOutputs().
    for (KSPropertyNode* watched : {_selected.get(), _standby.get(), _slaved.get(), _gpsCourse.get()})
        watched->addChangeListener(this, false);
    KSPropertyNode* dmeInRange = child(n, "dme-in-range");
    // On a repeated init() the alias is already in place and is left as it is.
    if (!dmeInRange->isAlias())
        dmeInRange->alias(avGetNode("/instrumentation/dme[0]/in-range", true));
    for (int i = 0; i < 4; ++i)
        _navIdAsc[i]->setIntValue(' ');
    formatFrequencies();
    // A tone that already exists is kept. The name carries the radio's name and number, so that
    // two radios do not share one tone.
    if (!_identTone)
        _identTone = avradio::makeRepeatingIdent(avradio::IdentKind::VOR, name() + "-ident-" + std::to_string(number()));
    _identTone->init();
}

// A negative countdown makes the next receive() with a usable position search at once.
void AVNavRadio::reinit() { _searchCountdown = -1.0; }

void AVNavRadio::formatFrequencies()
{
    char text[32];
    const double f = _selected->getDoubleValue();
    std::snprintf(text, sizeof text, "%.2f", f);
    _selectedFmt->setStringValue(text);
    std::snprintf(text, sizeof text, "%.2f", _standby->getDoubleValue());
    _standbyFmt->setStringValue(text);
    _isLoc->setBoolValue(isLocalizerFrequency(f));
}

// Reacts to the watched nodes: a GPS course is copied to the selected radial while slaved,
// switching the slaving drops the station in either direction, and a frequency change reformats
// the texts. The last two also zero the countdown, so the search waits for the next update and
// does not run inside the property write.
void AVNavRadio::valueChanged(KSPropertyNode* node)
{
    if (node == _gpsCourse.get()) {
        if (_slaved->getBoolValue() && _selectedRadial->getDoubleValue() != _gpsCourse->getDoubleValue())
            _selectedRadial->setDoubleValue(_gpsCourse->getDoubleValue());
    } else if (node == _slaved.get()) {
        if (_slaved->getBoolValue()) {
            resetOutputs();
            _selectedRadial->setDoubleValue(_gpsCourse->getDoubleValue());
        }
        _station.reset();
        _searchCountdown = 0;
    } else if (node == _selected.get() || node == _standby.get()) {
        formatFrequencies();
        _searchCountdown = 0;
    }
}

void AVNavRadio::resetOutputs()
{
    for (KSPropertyNode* flag : {_inRange.get(), _gsInRange.get(), _navLoc.get(), _hasGs.get(), _toFlagNode.get(),
                                 _fromFlagNode.get(), _dataValid.get()})
        flag->setBoolValue(false);
    for (KSPropertyNode* value : {_quality.get(), _cdiNode.get(), _cdiNormNode.get(), _xtrackNode.get(), _xtrackHdgNode.get(),
                                  _timeToIntercept.get(), _heading.get(), _gsDeflectionNode.get(), _gsDeflectionDegNode.get(),
                                  _gsDeflectionNormNode.get(), _gsDirectNode.get()})
        value->setDoubleValue(0.0);
    _navId->setStringValue("");
    // Dropping the station makes a later search treat it as new, so its ident and flags are
    // published again once power returns.
    _station.reset();
}

void AVNavRadio::update(double dt)
{
    // Rejects zero, negative and NaN steps, as the closure and crosstrack rates divide by dt.
    if (!(dt > 0))
        return;
    if (isOperable()) {
        receive(dt);
        publish(dt);
    } else {
        resetOutputs();
    }
    // Called without power too, since this is where the tone is silenced.
    driveIdent(dt);
}

void AVNavRadio::driveIdent(double dt)
{
    if (!_identTone)
        return;
    const bool heard = _station && _inRange->getBoolValue() && isOperable() && _identBtn->getBoolValue() && _audioBtn->getBoolValue();
    if (!heard) {
        _identTone->setIdent("", 0);
        return;
    }
    const double volume = _volume->getDoubleValue();
    // A NaN or infinite volume is taken as silence.
    _identTone->setIdent(_station->ident(), std::isfinite(volume) ? float(volume) : 0.0f);
    _identTone->update(dt);
}

// Looks up the station and, for a localizer, its glideslope. While an ILS stays unchanged the two
// lookups alternate: one search confirms the localizer and clears _retune, the next skips that
// lookup and checks the glideslope, then sets _retune again. A VOR is looked up at every search.
// loadStation() runs when either result changed, not when it is confirmed.
void AVNavRadio::search()
{
    _searchCountdown = 1.0;
    const double f = _selected->getDoubleValue();
    // A new frequency forces the station lookup even if this search was due to check the
    // glideslope.
    if (f != _lastFrequency)
        _retune = true;
    const KSGeod position = theGlobalState->getAircraftPosition();
    if (_retune) {
        _lastFrequency = f;
        KSSharedPtr<AVNavRecord> candidate = _navSearch.nearest(f, position, &navFilter());
        if (candidate == _station) {
            if (candidate && candidate->type() != AVPositioned::VOR)
                _retune = false;
            return;
        }
        _station = candidate;
    }
    if (_station && _station->type() != AVPositioned::VOR) {
        KSSharedPtr<AVNavRecord> gs = _gsSearch.nearest(f, position, &gsFilter());
        if (!_retune && gs == _gsStation) {
            _retune = true;
            return;
        }
        _gsStation = gs;
    }
    _retune = true;
    loadStation();
}

void AVNavRadio::loadStation()
{
    // Four blanks, one for each character property written at the end, so that losing the station
    // blanks the ident.
    std::string buffer = "    ";
    if (_station) {
        _navId->setStringValue(_station->ident());
        buffer = avradio::identBuffer(_station->ident());
        _navLoc->setBoolValue(_station->type() != AVPositioned::VOR);
        // The record's multiuse value depends on its type: for a VOR it is the offset between its
        // radials and true bearings, for a localizer the course itself, so the localizer branch
        // sets the twist back to 0.
        _twist = std::isfinite(_station->multiuse()) ? _station->multiuse() : 0;
        if (_station->type() == AVPositioned::VOR) {
            _targetRadial = _selectedRadial->getDoubleValue();
            _gsStation.reset();
        } else {
            _locWidth = _station->localizerWidth();
            _twist = 0;
            _targetRadial = avradio::norm360(_station->multiuse());
            if (_gsStation) {
                _gsAngle = _gsStation->glideSlopeAngleDeg();
                // The remainder modulo 1000 keeps the heading part of the value: 300123.5 gives
                // 123.5.
                const double heading = avradio::norm360(std::fmod(_gsStation->multiuse(), 1000.0));
                _gsPosition = _gsStation->cart();
                // If the directions cannot be computed the glideslope is dropped, and has-gs below
                // then reports false while the localizer stays usable.
                try {
                    _gsAxis = avradio::horizontalDirection(_gsStation->geod(), heading);
                    _gsPerp = avradio::horizontalDirection(_gsStation->geod(), heading + 90);
                } catch (const ks_exception& e) {
                    KS_LOG(KS_INSTRUMENTS, KS_ALERT, "glideslope " << _gsStation->ident() << ": " << e.getFormattedMessage());
                    _gsStation.reset();
                }
                // The direction 90 degrees to the right crossed with the heading direction points
                // up, so a positive component along it means above the antenna. Swapping the
                // operands would turn the glideslope upside down.
                _gsVertical = _gsPerp.cross(_gsAxis);
            }
        }
    } else {
        _gsStation.reset();
        _navId->setStringValue("");
        _navLoc->setBoolValue(false);
    }
    _hasGs->setBoolValue(bool(_gsStation));
    _dataValid->setBoolValue(bool(_station));
    // The cast keeps characters above 127 from becoming negative numbers.
    for (int i = 0; i < 4; ++i)
        _navIdAsc[i]->setIntValue(static_cast<unsigned char>(buffer[i]));
}

void AVNavRadio::receive(double dt)
{
    const KSGeod position = theGlobalState->getAircraftPosition();
    if (!position.isValid()) {
        // Returning here leaves members and nodes as they were, and publish() writes the same
        // needle again; the message is logged once.
        if (!_badPositionLogged)
            KS_LOG(KS_INSTRUMENTS, KS_ALERT, "navigation radio " << name() << ": the aircraft position is not usable; "
                                                                     "the last indication is kept");
        _badPositionLogged = true;
        return;
    }
    const KSVec3<double> aircraft = KSVec3<double>::fromGeod(position);
    _searchCountdown -= dt;
    if (_searchCountdown < 0)
        search();

    double locDistance = 0;
    if (_station) {
        // The straight-line distance, height included, so it does not reach zero directly above a
        // station.
        locDistance = (aircraft - _station->cart()).length();
        _navDistance->setDoubleValue(locDistance);
    }
    // Comes after the search, so the tuned station is still found for the ident while the needle
    // follows the GPS.
    if (_slaved->getBoolValue()) {
        followGps();
        return;
    }
    if (!_station) {
        _cdi = _xtrack = _gsDeflection = _gsDeflectionNorm = 0;
        _toFlag = _fromFlag = false;
        _heading->setDoubleValue(0.0);
        _inRange->setBoolValue(false);
        _quality->setDoubleValue(0.0);
        _gsDistance->setDoubleValue(0.0);
        _gsInRange->setBoolValue(false);
        return;
    }

    const bool isLoc = _navLoc->getBoolValue();
    double toStation = 0, fromStation = 0, geodesic = 0;
    if (!KSGeodesy::inverse(position, _station->geod(), toStation, fromStation, geodesic))
        return;
    _heading->setDoubleValue(toStation);
    // The radial is the bearing from the station to the aircraft in the station's own degrees: a
    // true bearing of 95 with a twist of 5 is radial 90.
    const double radial = fromStation - _twist;
    _actualRadial->setDoubleValue(avradio::norm360(radial));
    _reciprocalRadial->setDoubleValue(avradio::norm360(radial + 180));

    // A VOR follows the course knob each frame, while a localizer keeps the course loaded with the
    // station.
    if (!isLoc)
        _targetRadial = _selectedRadial->getDoubleValue();
    _targetRadialOut->setDoubleValue(avradio::norm360(_twist + _targetRadial));

    if (isLoc) {
        _effectiveRange = 18;
    } else {
        const double heightFt = position.getElevationM() * kMetresToFeet - _station->elevationM() * kMetresToFeet;
        _effectiveRange = stationRangeNm(heightFt, _station->rangeNm());
    }
    const double rangeM = _effectiveRange * kNmToM;
    // Full signal inside the range, then falling with the square of the distance: at twice the
    // range it settles at 0.25, still above the 0.2 needed for reception, which is lost at about
    // 2.24 times. The low-pass filter starts from the published quality, so the signal fades in
    // and out gradually.
    const double target = rangeM > locDistance ? 1.0 : 1 / std::pow(locDistance / rangeM, 2);
    const double quality = avGetLowPass(_quality->getDoubleValue(), std::isfinite(target) ? target : 0.0, dt);
    _quality->setDoubleValue(quality);
    const bool inRange = quality > 0.2;
    _inRange->setBoolValue(inRange);

    if (inRange) {
        const double off = std::fabs(radial - _targetRadial);
        // An aircraft on radial 180 with course 0 selected is 180 off, so the flag shows TO. A
        // localizer in range always shows TO.
        _toFlag = isLoc || (off > 90 && off < 270);
        _fromFlag = !_toFlag;
    } else {
        _toFlag = _fromFlag = false;
    }

    // Wrapped into -180 up to but not including 180: target 10 on radial 350 gives -340, which
    // becomes 20.
    double r = _targetRadial - radial;
    while (r >= 180)
        r -= 360;
    while (r < -180)
        r += 360;

    if (!isLoc) {
        // On the TO side the error is folded about the station, so 170 becomes 10 and -170 becomes
        // -10, and the needle keeps its sense on both sides.
        if (std::fabs(r) > 90)
            r = r < 0 ? -r - 180 : 180 - r;
        _cdi = r;
    } else {
        // On the front course the aircraft lies opposite to the localizer's heading, so r is near
        // 180 in size there. The triangle has a period of 120 degrees and so crosses zero every
        // 60: the front course, the back course and four false ones. Close to the front course
        // both branches agree: r = -178 gives -2.
        if (_falseCourses->getBoolValue()) {
            _cdi = triangle(r / 120) * 30;
        } else {
            _cdi = std::fabs(r) > 90 ? r - std::copysign(180.0, r) : r;
            _cdi = -_cdi;
        }
        // Scales the localizer width to the full needle arc of 20: with a width of 5 degrees, 2.5
        // degrees off is a deflection of 10.
        _cdi = _cdi * 20 / _locWidth;
        if (_backCourse->getBoolValue())
            _cdi = -_cdi;
    }
    // Clamped before the quality is applied, so a weak signal pulls even a pegged needle towards
    // the centre.
    _cdi = std::clamp(_cdi, -10.0, 10.0) * quality;
    // Metres to the side of the course line: 1 degree at 10000 m is about 175 m.
    _xtrack = std::sin(r * kDegToRad) * locDistance;

    // Last, because it needs the in-range value written above for this frame.
    glideslope(dt, aircraft, quality);
}

void AVNavRadio::glideslope(double dt, const KSVec3<double>& aircraft, double quality)
{
    double distance = 0;
    bool received = false;
    if (_gsStation && _inRange->getBoolValue()) {
        distance = (aircraft - _gsPosition).length();
        received = distance < _gsStation->rangeNm() * kNmToM;
    }
    _gsInRange->setBoolValue(received);
    _gsDistance->setDoubleValue(received ? distance : 0.0);
    if (!received) {
        _gsDeflection = _gsDeflectionNorm = 0;
        return;
    }
    const KSVec3<double> p = aircraft - _gsPosition;
    const double a = p.dot(_gsAxis), v = p.dot(_gsVertical);
    // The angle above the horizon at which the antenna sees the aircraft. On approach the
    // component along the heading is negative, hence the sign change: 3000 m out and 157 m up
    // gives about 3 degrees.
    _gsDirect = std::atan2(v, -a) * kRadToDeg;
    // Moves the range to -90 up to 270, so the angle has no jump at 180 once the antenna is
    // passed.
    if (_gsDirect < -90)
        _gsDirect += 360;
    double deviation = _gsAngle - _gsDirect;
    // False glideslopes exist only above the true one, where the deviation is negative. With a 3
    // degree slope the triangle is zero again at a direct angle of 6, with reversed sensing, and
    // at 9 with the normal one.
    if (_falseCourses->getBoolValue() && deviation < 0)
        deviation = triangle(deviation / 6) * 1.5;
    deviation = std::clamp(deviation, -0.7, 0.7);
    // Positive while closing, in metres per second. Each frame adds a hundredth of the new rate,
    // which damps position jitter.
    _gsClosureRate = (_lastGsDistance - distance) / dt * 0.01 + _gsClosureRate * 0.99;
    _lastGsDistance = distance;
    _gsDeflection = deviation * 5 * quality;
    _gsDeflectionNorm = deviation / 0.7 * quality;
    // Steers back to the slope by bending the angle ten times the error: at 2.9 degrees on a 3
    // degree slope it aims for 1.9, a shallower descent. On the slope, closing at 70 m/s, the
    // result is about -12 ft/s, or -721 ft/min.
    const double climb = std::sin((_gsDirect - (_gsAngle - _gsDirect) * 10) * kDegToRad) * _gsClosureRate * -kMetresToFeet;
    _gsRate->setDoubleValue(climb);
    _gsRateFpm->setDoubleValue(climb * 60);
}

void AVNavRadio::followGps()
{
    _hasGs->setBoolValue(_gpsHasGs->getBoolValue());
    _toFlag = _gpsTo->getBoolValue();
    _fromFlag = _gpsFrom->getBoolValue();
    // With the GPS in charge, either of its flags counts as reception; with neither set, the
    // needle is centred and the quality is 0.
    _inRange->setBoolValue(_toFlag || _fromFlag);
    _gsDeflection = _gsDeflectionNorm = 0;
    if (!_toFlag && !_fromFlag) {
        _quality->setDoubleValue(0.0);
        _cdi = _xtrack = 0;
        return;
    }
    _quality->setDoubleValue(1.0);
    _cdi = std::clamp(_gpsCdi->getDoubleValue(), -10.0, 10.0);
    _xtrack = _gpsCourseError->getDoubleValue() * kNmToM;
    // The GPS course is magnetic, so the variation is added to publish a true course, as receive()
    // does for a station.
    _targetRadialOut->setDoubleValue(avradio::norm360(_magVar->getDoubleValue() + _gpsCourse->getDoubleValue()));
}

void AVNavRadio::publish(double dt)
{
    const bool toFrom = _toFromServiceable->getBoolValue();
    // A failed indicator hides the flags in the output alone; the members keep what was received.
    _toFlagNode->setBoolValue(toFrom && _toFlag);
    _fromFlagNode->setBoolValue(toFrom && _fromFlag);

    const bool cdiOk = _cdiServiceable->getBoolValue();
    if (!cdiOk)
        _cdi = _xtrack = 0;
    _cdiNode->setDoubleValue(_cdi);
    _cdiNormNode->setDoubleValue(_cdi * 0.1);
    _xtrackNode->setDoubleValue(_xtrack);

    const bool inRange = _inRange->getBoolValue();
    double trackError = 0;
    if (inRange && cdiOk) {
        double track = std::atan2(_speedEast->getDoubleValue(), _speedNorth->getDoubleValue()) * kRadToDeg;
        if (track < 0)
            track += 360;
        // The drift angle: the track over the ground, made positive as a compass direction, less
        // the heading.
        trackError = track - _orientHeading->getDoubleValue();
    }
    _xtrackHdgNode->setDoubleValue(trackError);

    // Three degrees of intercept for each unit of needle: 4 gives 12 degrees, full deflection
    // gives 30.
    const double intercept = std::clamp(_cdi * 3, -30.0, 30.0);
    double t = _targetRadialOut->getDoubleValue();
    // On the back course the aircraft flies the reciprocal, and receive() has already reversed the
    // needle, so the intercept is subtracted.
    if (_navLoc->getBoolValue() && _backCourse->getBoolValue())
        t = avradio::norm360(t + 180) - intercept;
    else
        t += intercept;
    // Taking off the drift turns the wanted track into a heading: track 90 with 5 degrees of drift
    // gives 85.
    _targetAutoHdg->setDoubleValue(avradio::norm360(t - trackError));

    double time = 0;
    if (inRange && cdiOk) {
        // Smoothed like the glideslope closure. A crosstrack of 500 m shrinking by 10 m/s gives 50
        // s, a growing one a negative time, and a nearly constant one 9999.9, which also avoids
        // dividing by zero.
        _xtrackRate = (_lastXtrack - _xtrack) / dt * 0.01 + _xtrackRate * 0.99;
        time = std::fabs(_xtrackRate) > 0.00001 ? _xtrack / _xtrackRate : 9999.9;
    }
    _timeToIntercept->setDoubleValue(time);
    // Stored in each frame, in range or not, so the next rate covers a single step.
    _lastXtrack = _xtrack;

    if (!_gsServiceable->getBoolValue())
        _gsDeflection = _gsDeflectionNorm = 0;
    _gsDeflectionNode->setDoubleValue(_gsDeflection);
    // The normalised needle is 1 at 0.7 degrees, so this gives degrees, already weakened by the
    // signal quality.
    _gsDeflectionDegNode->setDoubleValue(_gsDeflectionNorm * 0.7);
    _gsDeflectionNormNode->setDoubleValue(_gsDeflectionNorm);
    _gsDirectNode->setDoubleValue(_gsDirect);
}
