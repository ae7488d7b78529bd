/*
 * Follows one frequency property, keeps the nearest matching station on it, and turns the distance
 * to that station into display numbers and texts. update() reads the frequency, searches when the
 * countdown runs out, tests reception, sounds the ident, then writes distance, speed and time.
 * Speed needs the distance kept from the previous reception, so each loss of reception goes
 * through resetDisplay(), which forgets it. init() must come before update(), since it obtains the
 * property nodes and the ident player.
 */
#include "src/Instrumentation/radios/dme.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/random.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kMetresToNm = 0.0005399568034557235;
constexpr double kMetresToFeet = 3.2808398950131235;

std::string format(const char* pattern, double value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

/// A value of [0, 1e6) in whole units of 1 / scale, rounded as printf rounds it: to the nearest
/// of the exact binary value, ties to even. The residual of the scaling, exact by the fused
/// multiply-add, settles a product that rounded onto a tie.
long long printfRounded(double value, double scale)
{
    const double product = value * scale;
    const double residual = std::fma(value, scale, -product);
    const double below = std::floor(product);
    // For 0.35 at scale 10 the product rounds to exactly 3.5, but the stored binary value is
    // slightly below 0.35, so the residual is negative and the result is 3. For 0.25 the product
    // 2.5 is exact, and the tie goes to the even 2.
    if (product - below == 0.5 && residual != 0)
        return static_cast<long long>(residual > 0 ? below + 1 : below);
    return static_cast<long long>(std::nearbyint(product));
}

/// The display's numbers, as printf's "%<width>.0f" and "%.1f" write them, without its cost
/// (the display is written at every update); printf itself outside [0, 1e6).
std::string wholeText(double value, int width)
{
    // The comparison is negated so that NaN also goes to printf.
    if (!(value >= 0 && value < 1e6))
        return format(width == 3 ? "%3.0f" : "%2.0f", value);
    std::string text = std::to_string(printfRounded(value, 1));
    if (int(text.size()) < width)
        text.insert(0, size_t(width) - text.size(), ' ');
    return text;
}

std::string tenthsText(double value)
{
    if (!(value >= 0 && value < 1e6))
        return format("%2.1f", value);
    const long long tenths = printfRounded(value, 10);
    return std::to_string(tenths / 10) + '.' + char('0' + tenths % 10);
}

} // namespace

bool DME::DMEFilter::pass(AVPositioned* p) const
{
    switch (p->type()) {
    case AVPositioned::DME:
        return true;
    case AVPositioned::ILS:
    case AVPositioned::LOCALIZER:
        return _acceptLocalizers;
    default:
        return false;
    }
}

DME::DME(const KSPropertyNode* config) : _random([] { return ksRandom(); })
{
    readInstrumentConfig(config, "dme");
    if (config)
        _sourcePreset = config->getStringValue("frequencies/source", "");
}

std::string DME::distanceText(double nm)
{
    // The format is chosen before rounding, so 99.97 still takes the tenths branch and shows as
    // "100.0".
    const double shown = std::min(nm, 389.0);
    return shown >= 100 ? wholeText(shown, 3) : tenthsText(shown);
}

void DME::init()
{
    KSPropertyNode* node = avGetNode(instrumentPath(), true);
    createPowerNodes(node);
    _source = node->getNode("frequencies/source", true);
    if (!*_source->getStringValue() && !_sourcePreset.empty())
        _source->setStringValue(_sourcePreset);
    _selected = node->getNode("frequencies/selected-mhz", true);
    _inRange = node->getChild("in-range", 0, true);
    _distance = node->getChild("indicated-distance-nm", 0, true);
    _speed = node->getChild("indicated-ground-speed-kt", 0, true);
    _time = node->getChild("indicated-time-min", 0, true);
    _ident = node->getChild("ident", 0, true);
    _ident->setBoolValue(_ident->getBoolValue());
    _volume = node->getChild("volume", 0, true);
    // Only a missing volume becomes 1.0; a volume of 0 set beforehand stays.
    _volume->setDoubleValue(_volume->hasValue() ? _volume->getDoubleValue() : 1.0);
    _textNm = node->getNode("KDI572-574/nm", true);
    _textKt = node->getNode("KDI572-574/kt", true);
    _textMin = node->getNode("KDI572-574/min", true);
    _fallbackToLoc = avGetNode("/sim/realism/dme-fallback-to-loc", true);
    if (!_identTone)
        _identTone = avradio::makeRepeatingIdent(avradio::IdentKind::DME, name() + "-ident-" + std::to_string(number()));
    _identTone->init();
    // This comes last because resetDisplay() writes through the nodes fetched above.
    reinit();
}

void DME::reinit()
{
    // Any time step that update() accepts takes a countdown of 0 below zero, so the next update
    // searches.
    _searchCountdown = 0;
    if (_inRange)
        resetDisplay();
}

void DME::resetDisplay()
{
    _lastDistance = 0;
    _haveLastDistance = false;
    _inRange->setBoolValue(false);
    _distance->setDoubleValue(0.0);
    _speed->setDoubleValue(0.0);
    _time->setDoubleValue(0.0);
    _textNm->setStringValue("---");
    _textKt->setStringValue("---");
    _textMin->setStringValue("--");
    if (_identTone)
        _identTone->setIdent("", 0);
}

void DME::update(double dt)
{
    if (!(dt >= DBL_MIN))
        return;
    if (!*_source->getStringValue())
        _source->setStringValue("/instrumentation/" + name() + "/frequencies/selected-mhz");
    double f = 108.0;
    try {
        f = avGetDouble(_source->getStringValue(), 108.0);
    } catch (const std::string&) {
    }
    // NaN differs from itself, so without the second test a NaN frequency would force a search at
    // every update.
    if (f != _lastFrequency && !(std::isnan(f) && std::isnan(_lastFrequency))) {
        _searchCountdown = 0;
        _lastFrequency = f;
    }
    _selected->setDoubleValue(f);

    const KSGeod position = theGlobalState->getAircraftPosition();
    _searchCountdown -= dt;
    if (_searchCountdown < 0) {
        _searchCountdown = 1.0;
        static DMEFilter withLocalizers(true), dmeOnly(false);
        DMEFilter* filter = !_fallbackToLoc->hasValue() || _fallbackToLoc->getBoolValue() ? &withLocalizers : &dmeOnly;
        _station = _search.nearest(f, position, filter);
    }
    if (!isOperable() || !_station) {
        resetDisplay();
        return;
    }

    const KSVec3<double> here = theGlobalState->getAircraftPositionCart();
    const double distance = (here - _station->cart()).length() * kMetresToNm;
    // Radio horizon in nm from the height difference in feet: 10,000 ft gives 1.23 * 100 = 123 nm.
    // The absolute value keeps the root real when the aircraft is below the station.
    const double horizon = 1.23 * std::sqrt(std::fabs(position.getElevationM() * kMetresToFeet - _station->elevationM() * kMetresToFeet));
    const double stationRange = _station->rangeNm();
    const double range = horizon > stationRange ? stationRange : std::max(horizon, 20.0);
    const double m = _random();
    // Squaring the draw makes reception thin out with distance: at 1.5 times the range it needs m
    // * m >= 0.5, so m of about 0.71 or more, roughly 29% of the draws. The negated test counts
    // NaN as out of range.
    if (!std::isfinite(distance) || !(distance <= range + m * range * m)) {
        resetDisplay();
        _identTone->update(dt);
        return;
    }

    const double volume = _volume->getDoubleValue();
    _identTone->setIdent(_station->ident(), _ident->getBoolValue() && std::isfinite(volume) ? float(volume) : 0.0f);
    _identTone->update(dt);
    const bool haveSpeed = _haveLastDistance;
    // A change of 0.1 nm in 1 s gives 360 kt. This is the rate of change of the slant distance,
    // positive both inbound and outbound.
    const double speed = std::fabs(distance - _lastDistance) * (1 / dt * 3600);
    _lastDistance = distance;
    _haveLastDistance = true;
    _inRange->setBoolValue(true);

    // Close in, the bias can exceed the distance, hence the floor at 0; speed and time use the
    // distance before the bias.
    const double indicated = std::max(0.0, distance - _station->multiuse());
    _distance->setDoubleValue(indicated);
    _textNm->setStringValue(distanceText(indicated));
    if (!haveSpeed)
        return;
    _speed->setDoubleValue(speed);
    _textKt->setStringValue(wholeText(std::min(speed, 999.0), 3));
    // Without movement the time would divide by zero, so the last time written stays shown.
    if (std::fabs(speed) > DBL_MIN) {
        const double time = distance / speed * 60;
        _time->setDoubleValue(time);
        _textMin->setStringValue(wholeText(std::min(time, 99.0), 2));
    }
}
