/*
 * Turns a tuned frequency and the aircraft's position into needle deflections, flags and an ident.
 * On each update the radio walks its receivers in a fixed order: when a search is due it lets each
 * pick a station, then steps it, then lets it write to the shared indicator. A receiver keeps its
 * results in properties below its own node, and later stages read them back from there, so
 * geometry must be written before range, range before signal quality, and quality before the
 * needles. Stations are held by reference and may be null, which is why nearly every stage first
 * asks whether the receiver is usable.
 */
#include "src/Instrumentation/radios/nav_radio_component.hpp"

#include "src/Instrumentation/gyros/gyro.hpp"
#include "src/Instrumentation/radios/nav_radio.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Instrumentation {

namespace {

constexpr double kMetresToNm = 0.0005399568034557235;
constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;

/// Into (−180, 180) in one step; −180 for what lands outside.
double norm180(double x)
{
    // The floor picks the whole number of turns to remove, so 190 gives -170 and exactly 180 gives
    // -180. NaN fails both comparisons below and also comes out as -180.
    const double r = x - std::floor((x + 180) / 360) * 360;
    return r > -180 && r < 180 ? r : -180;
}

/// Into (0, 360) in one step; 0 for what lands outside.
double norm360(double x)
{
    // A tiny negative angle can round up to exactly 360 here; the range test then turns it into 0,
    // as it does NaN.
    const double r = x - std::floor(x / 360) * 360;
    return r > 0 && r < 360 ? r : 0;
}

// A triangle wave of period 1 and amplitude 1, shaped like a sine: 0 at x = 0, +1 at 0.25, 0 again
// at 0.5 but falling, and -1 at 0.75. The falling zeros become the false courses with reversed
// sensing.
double triangle(double x) { return std::fabs(x + 0.25 - std::floor(x + 0.75)) * 4 - 1; }

KSPropertyNode* serviceableNode(KSPropertyNode* node)
{
    KSPropertyNode* s = node->getChild("serviceable", 0, true);
    // Only a node without a value gets the default, so a false set beforehand by the aircraft's
    // configuration survives.
    if (!s->hasValue() || s->getType() == KSPropertyNode::UNSPECIFIED)
        s->setBoolValue(true);
    return s;
}

} // namespace

KSSharedPtr<KSSubsystem> NavRadio::createInstance(KSPropertyNode* config)
{
    // The choice is made once, at creation; changing the property later does not swap a radio that
    // already exists.
    if (avGetBool("/instrumentation/use-new-navradio", false))
        return KSSharedPtr<KSSubsystem>(new NavRadioImpl(config));
    return KSSharedPtr<KSSubsystem>(new AVNavRadio(config));
}

// ---- Indicator -----------------------------------------------------------------------------------

NavIndicator::NavIndicator(KSPropertyNode* root)
{
    auto n = [root](const char* path) { return KSPropertyNode_ptr(root->getNode(path, true)); };
    cdi = n("heading-needle-deflection");
    cdiNorm = n("heading-needle-deflection-norm");
    selectedCourse = n("radials/selected-deg");
    toFlag = n("to-flag");
    fromFlag = n("from-flag");
    quality = n("signal-quality-norm");
    hasGs = n("has-gs");
    gs = n("gs-needle-deflection");
    gsDeg = n("gs-needle-deflection-deg");
    gsNorm = n("gs-needle-deflection-norm");
}

void NavIndicator::glideslope(double x)
{
    // The normalised deflection is the master value. Full scale is 0.7 degrees, or 3.5 on the
    // plain needle, so 0.5 is shown as 0.35 degrees and 1.75.
    gsNorm->setDoubleValue(x);
    gsDeg->setDoubleValue(x * 0.7);
    gs->setDoubleValue(x * 3.5);
}

// ---- Components ----------------------------------------------------------------------------------

NavRadioComponent::NavRadioComponent(const char* name, KSPropertyNode* root) : _name(name), _root(root)
{
    _node = root->getChild(name, 0, true);
    _serviceable = serviceableNode(_node.get());
    auto n = [this](const char* child) { return KSPropertyNode_ptr(_node->getChild(child, 0, true)); };
    _quality = n("signal-quality-norm");
    _bearingTo = n("true-bearing-to-deg");
    _bearingFrom = n("true-bearing-from-deg");
    _trackDistance = n("track-distance-m");
    _slantDistance = n("slant-distance-m");
    _height = n("height-above-station-ft");
    _ident = n("ident");
    _inRange = n("in-range");
    _range = n("range-nm");
}

void NavRadioComponent::tune(double frequency, const KSGeod& position)
{
    // The filter is virtual, so each receiver finds only its own kind of station. The result may
    // be null, and it replaces the previous station even then.
    _navaid = avradio::findByFreq(frequency, position, navaidFilter());
    if (_navaid) {
        KS_LOG(KS_INSTRUMENTS, KS_INFO, "Using " << _name << " '" << _navaid->ident() << "' for " << frequency);
        _ident->setStringValue(_navaid->ident());
    } else {
        KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "No " << _name << " available at " << frequency);
        _ident->setStringValue("");
    }
}

bool NavRadioComponent::isUsable() const { return _navaid && _serviceable->getBoolValue(); }

std::string NavRadioComponent::identText() const { return _ident->getStringValue(); }

double NavRadioComponent::receptionRangeNm(const KSGeod&) const
{
    if (!_navaid)
        return 0;
    // A station without a positive range counts as 25 nm. VOR, LOC and GS each override this
    // method with their own model.
    return _navaid->rangeNm() > 0 ? _navaid->rangeNm() : 25;
}

double NavRadioComponent::computeSignalQuality(const KSGeod&) const
{
    if (!isUsable())
        return 0;
    const double slantNm = _slantDistance->getDoubleValue() * kMetresToNm;
    const double range = _range->getDoubleValue();
    // Testing this first also covers a slant distance of zero, which would otherwise be divided by
    // below.
    if (range >= slantNm)
        return 1;
    // Beyond the range the signal falls with the square of the distance: a range of 20 nm at 40 nm
    // gives 0.25.
    return range * range / (slantNm * slantNm);
}

// Publishes the geometry first, because the virtual range and quality methods called at the end
// take their inputs from these nodes, not from arguments. Moving a call up would make it work on
// the previous frame's values.
void NavRadioComponent::step(double, const KSGeod& position)
{
    if (!isUsable()) {
        for (KSPropertyNode* n : {_quality.get(), _bearingTo.get(), _bearingFrom.get(), _trackDistance.get(), _slantDistance.get()})
            n->setDoubleValue(0.0);
        return;
    }
    _slantDistance->setDoubleValue((KSVec3<double>::fromGeod(position) - _navaid->cart()).length());
    double to = 0, from = 0, track = 0;
    // If the geodesic solution fails, the bearings and track distance of the last good step stay
    // in place.
    if (KSGeodesy::inverse(position, _navaid->geod(), to, from, track)) {
        _bearingTo->setDoubleValue(to);
        _bearingFrom->setDoubleValue(from);
        _trackDistance->setDoubleValue(track);
    }
    // Clamped so that an aircraft below the station counts as level with it; the coverage
    // elevation and the VOR's cone radius therefore never go negative.
    _height->setDoubleValue(std::max(0.0, (position.getElevationM() - _navaid->elevationM()) * kMetresToFeet));
    _range->setDoubleValue(receptionRangeNm(position));
    const double quality = computeSignalQuality(position);
    _quality->setDoubleValue(quality);
    // With the inverse-square falloff, 0.2 is reached at about 2.2 times the nominal range.
    _inRange->setBoolValue(quality > 0.2);
}

// The sample name carries the radio's index, so two radios in one aircraft do not share an ident
// sample.
NavRadioComponentWithIdent::NavRadioComponentWithIdent(const char* name, KSPropertyNode* root, avradio::IdentKind kind)
    : NavRadioComponent(name, root),
      _identTone(avradio::makeRepeatingIdent(kind, std::string(name) + "-ident-" + std::to_string(root->getIndex())))
{
    _identVolume = _node->getChild("ident-volume", 0, true);
    _identEnabled = _node->getChild("ident-enabled", 0, true);
    _identTone->init();
}

void NavRadioComponentWithIdent::step(double dt, const KSGeod& position)
{
    // The base step must come first, since the quality tested below is the one it has just
    // written.
    NavRadioComponent::step(dt, position);
    _identTone->update(dt);
    const double volume = _identVolume->getDoubleValue();
    // The volume is checked for being finite because clamp would pass NaN through; a non-finite
    // volume is played as 0.
    if (isUsable() && _identEnabled->getBoolValue() && signalQuality() > 0.1)
        _identTone->setIdent(identText(), std::isfinite(volume) ? float(std::clamp(volume, 0.0, 1.0)) : 0.0f);
    else
        _identTone->setIdent("", 0);
}

CoveragePattern::CoveragePattern()
{
    // Pairs of degrees off the front course and range factor. Coverage is full within 10 degrees,
    // weak at the sides, and recovers to half behind the antenna.
    const double azimuth[][2] = {{0, 1},   {10, 1},    {30, 0.75}, {40, 0.5},  {50, 0.2},  {60, 0.1},  {70, 0.2}, {80, 0.1},
                                 {90, 0.05}, {105, 0.1}, {130, 0.05}, {150, 0.3}, {160, 0.4}, {170, 0.5}, {180, 0.5}};
    for (const auto& [deg, f] : azimuth)
        _azimuth.addEntry(deg, f);
    // Full range holds from 1.05 to 7 degrees, which takes in a normal 3 degree approach; at the
    // horizon only a tenth remains.
    const double elevation[][2] = {{0, 0.1}, {1.05, 1}, {7, 1}, {45, 0.3}, {90, 0.1}, {180, 0.01}};
    for (const auto& [deg, f] : elevation)
        _elevation.addEntry(deg, f);
}

double CoveragePattern::factor(double azimuthDeg, double elevationDeg) const
{
    // The absolute values make the pattern symmetric, so each table needs only 0 to 180. At 30
    // degrees azimuth and 45 degrees elevation the factor is 0.75 * 0.3 = 0.225.
    return _azimuth.interpolate(std::fabs(azimuthDeg)) * _elevation.interpolate(std::fabs(elevationDeg));
}

// ---- VOR ----------------------------------------------------------------------------------------

VOR::VOR(KSPropertyNode* root) : NavRadioComponentWithIdent("vor", root, avradio::IdentKind::VOR)
{
    _radial = _node->getNode("vor/radial", true);
    _radialInbound = _node->getNode("vor/radial-inbound", true);
}

AVPositioned::Filter* VOR::navaidFilter() const
{
    // One filter serves every VOR receiver and lives until the program ends, so callers may use
    // the returned pointer but must not delete it.
    static avradio::NavaidTypes filter{AVPositioned::VOR};
    return &filter;
}

double VOR::receptionRangeNm(const KSGeod&) const
{
    if (!_navaid)
        return 0;
    return AVNavRadio::stationRangeNm(_height->getDoubleValue(), _navaid->rangeNm());
}

double VOR::computeSignalQuality(const KSGeod& position) const
{
    // The radius in metres is about half the height, taking 6000 ft as one nautical mile: at 6000
    // ft it is 926 m.
    const double radius = _height->getDoubleValue() * 0.5 / 6000 * 1852;  // the cone of silence
    const double track = _trackDistance->getDoubleValue();
    if (isUsable() && radius > track) {
        if (!(radius > DBL_MIN))
            return 0;
        // Inside the cone the quality depends on track distance alone: 0 overhead, 1 at the edge.
        // Halfway out, at 463 m of 926 m, f is 0.5 and the quality 0.75.
        const double f = 1 - track / radius;
        return 1 - f * f;
    }
    return NavRadioComponent::computeSignalQuality(position);
}

void VOR::step(double dt, const KSGeod& position)
{
    _time += dt;
    NavRadioComponentWithIdent::step(dt, position);
    if (!isUsable()) {
        _radial->setDoubleValue(0.0);
        return;
    }
    // Two slow sines with periods of about 69 and 145 seconds make the radial wander smoothly
    // within plus or minus 1, without random numbers.
    const double noise = (std::sin(_time / 11) + std::sin(_time / 23)) * 0.5;
    // The largest error is 0.1 degrees at full quality and 5 degrees at none.
    const double error = ((1 - signalQuality()) * 0.49 + 0.01) * 10 * noise;
    // For a VOR the multiuse value is the station's twist from true north; a non-finite one is
    // ignored, as it would turn the radial into 0.
    const double twist = std::isfinite(_navaid->multiuse()) ? _navaid->multiuse() : 0;
    const double radial = norm360(_bearingFrom->getDoubleValue() - twist + error);
    _radial->setDoubleValue(radial);
    _radialInbound->setDoubleValue(norm360(radial + 180));
}

void VOR::drive(NavIndicator& indicator)
{
    if (!isUsable())
        return;
    // With course 90 and radial 100 the offset is 10, giving FROM and a full deflection of -1
    // before the quality is applied.
    double o = norm180(_radial->getDoubleValue() - norm360(indicator.selectedCourse->getDoubleValue()));
    const bool to = std::fabs(o) >= 90;
    if (to)
        o = std::copysign(180.0, o) - o;
    // For TO the offset is measured from the reciprocal course. With course 90 and radial 275, o
    // is -175 and becomes -5, which deflects the needle by +0.5.
    indicator.toFlag->setDoubleValue(to ? 1 : 0);
    indicator.fromFlag->setDoubleValue(to ? 0 : 1);
    // Full scale is 10 degrees. Multiplying by the quality draws the needle towards the centre as
    // the signal fades.
    const double d = signalQuality() * std::clamp(o / -10, -1.0, 1.0);
    indicator.cdi->setDoubleValue(d * 10);
    indicator.cdiNorm->setDoubleValue(d);
    indicator.quality->setDoubleValue(signalQuality());
}

// ---- Localizer ----------------------------------------------------------------------------------

LOC::LOC(KSPropertyNode* root) : NavRadioComponentWithIdent("loc", root, avradio::IdentKind::Localizer)
{
    _offsetNorm = _node->getNode("loc/offset-norm", true);
    _offsetM = _node->getNode("loc/offset-m", true);
    _width = _node->getNode("loc/width-deg", true);
}

AVPositioned::Filter* LOC::navaidFilter() const
{
    static avradio::NavaidTypes filter{AVPositioned::ILS, AVPositioned::LOCALIZER};
    return &filter;
}

void LOC::tune(double frequency, const KSGeod& position)
{
    NavRadioComponent::tune(frequency, position);
    _width->setDoubleValue(isUsable() ? _navaid->localizerWidth() : 0.0);
}

double LOC::receptionRangeNm(const KSGeod&) const
{
    if (!_navaid)
        return 0;
    const double elevation = std::atan2(_height->getDoubleValue() * 0.3048, _trackDistance->getDoubleValue()) * 57.2957763671875;
    // For a localizer the multiuse value is its course. An aircraft at bearing 270 from a
    // localizer with course 90 gets azimuth 0, the front course; on the back course it gets -180.
    const double azimuth = norm180(_bearingFrom->getDoubleValue() + 180 - _navaid->multiuse());
    return _navaid->rangeNm() * _coverage.factor(azimuth, elevation);
}

void LOC::step(double dt, const KSGeod& position)
{
    NavRadioComponentWithIdent::step(dt, position);
    if (!isUsable()) {
        _offsetNorm->setDoubleValue(0.0);
        _offsetM->setDoubleValue(0.0);
        return;
    }
    const double o = norm180(_bearingFrom->getDoubleValue() + 180 - _navaid->multiuse());
    _offsetM->setDoubleValue(std::sin(o * kDegToRad) * _trackDistance->getDoubleValue());
    // Near the centreline t is twice the offset, so full deflection comes at half the course
    // width: 2.5 degrees off gives 5, which is 1 for a width of 5. The wave crosses zero again at
    // 60 and 180 degrees with reversed sensing, and at 120 with normal sensing.
    const double t = triangle(o / 120) * 30 * 2;
    const double width = _width->getDoubleValue();
    _offsetNorm->setDoubleValue(width > 0 ? std::clamp(t / width, -1.0, 1.0) : 0.0);
}

void LOC::drive(NavIndicator& indicator)
{
    if (!isUsable())
        return;
    // A localizer has no selectable radial, so the selected course is not consulted and the flag
    // is always TO.
    indicator.toFlag->setDoubleValue(1);
    indicator.fromFlag->setDoubleValue(0);
    const double d = _offsetNorm->getDoubleValue() * signalQuality();
    indicator.cdi->setDoubleValue(d * 10);
    indicator.cdiNorm->setDoubleValue(d);
    indicator.quality->setDoubleValue(signalQuality());
}

// ---- Glideslope ---------------------------------------------------------------------------------

GS::GS(KSPropertyNode* root) : NavRadioComponent("gs", root)
{
    _slope = _node->getNode("gs/slope", true);
    _offsetNorm = _node->getNode("gs/offset-norm", true);
}

AVPositioned::Filter* GS::navaidFilter() const
{
    static avradio::NavaidTypes filter{AVPositioned::GLIDESLOPE};
    return &filter;
}

void GS::tune(double frequency, const KSGeod& position)
{
    NavRadioComponent::tune(frequency, position);
    // Cleared before the search result is looked at, so that no direction of the previous station
    // is carried over.
    _axis = _vertical = KSVec3<double>();
    _slope->setDoubleValue(3.0);
    if (!isUsable())
        return;
    // The multiuse value packs two numbers: the course in the lower three digits, and above them
    // the slope in hundredths of a degree. 300090 means course 90 and slope 3.00.
    const double heading = norm360(std::fmod(_navaid->multiuse(), 1000.0));
    try {
        _axis = avradio::horizontalDirection(_navaid->geod(), heading);
        const KSVec3<double> perpendicular = avradio::horizontalDirection(_navaid->geod(), heading + 90);
        // The operand order matters: the direction to the right of the course crossed with the
        // course points up, and swapping them would point it down.
        _vertical = perpendicular.cross(_axis);
    } catch (const ks_exception& e) {
        KS_LOG(KS_INSTRUMENTS, KS_ALERT, "glideslope " << _navaid->ident() << ": " << e.getFormattedMessage());
        _axis = _vertical = KSVec3<double>();
    }
    // The lower limit also keeps the slope away from zero, since the step divides by it.
    _slope->setDoubleValue(std::max(1.0, std::trunc(_navaid->multiuse() / 1000) / 100));
}

double GS::receptionRangeNm(const KSGeod&) const
{
    if (!_navaid)
        return 0;
    const double elevation = std::atan2(_height->getDoubleValue() * 0.3048, _trackDistance->getDoubleValue()) * 57.2957763671875;
    const double azimuth = norm180(_bearingFrom->getDoubleValue() + 180 - std::fmod(_navaid->multiuse(), 1000.0));
    return _navaid->rangeNm() * _coverage.factor(azimuth, elevation);
}

void GS::step(double dt, const KSGeod& position)
{
    NavRadioComponent::step(dt, position);
    if (!isUsable()) {
        _offsetNorm->setDoubleValue(0.0);
        return;
    }
    const KSVec3<double> p = KSVec3<double>::fromGeod(position) - _navaid->cart();
    // The angle of the aircraft above the horizontal as seen from the station, measured from the
    // approach side; the axis points along the landing course, hence the minus sign.
    double angle = std::atan2(p.dot(_vertical), -p.dot(_axis)) * kRadToDeg;
    // Moves the jump of atan2 out of the way, so that behind and below the station -170 becomes
    // 190 and counts as above the slope rather than far below it.
    if (angle < -90)
        angle += 360;
    const double slope = _slope->getDoubleValue();
    double e = slope - angle;
    if (e < 0) {
        // Above the slope the error is folded into a triangle wave that still equals e close to
        // the path. For a 3 degree slope it returns to zero at 6 degrees with reversed sensing and
        // at 9 degrees with normal sensing.
        const double x = 2 * e / slope * 0.25;
        e = triangle(x) * slope * 0.5;
    }
    _offsetNorm->setDoubleValue(std::clamp(e / 0.7, -1.0, 1.0));
}

void GS::drive(NavIndicator& indicator)
{
    if (!isUsable()) {
        // Unlike the VOR and localizer, which leave the needle alone when unusable so that the
        // other can drive it, this receiver clears its own outputs, as no other receiver writes
        // them.
        indicator.hasGs->setDoubleValue(0);
        indicator.glideslope(0);
        return;
    }
    indicator.hasGs->setDoubleValue(1);
    indicator.glideslope(_offsetNorm->getDoubleValue());
}

// ---- The radio ----------------------------------------------------------------------------------

NavRadioImpl::NavRadioImpl(const KSPropertyNode* config)
    : _name(avgyro::configName(config, "nav")), _number(avgyro::configNumber(config))
{
    _root = avgyro::instrumentNode(_name, _number);
    _selected = new FrequencyFormatter(_root->getNode("frequencies/selected-mhz", true),
                                       _root->getNode("frequencies/selected-mhz-fmt", true), 0.05, 108.0, 118.0);
    _standby = new FrequencyFormatter(_root->getNode("frequencies/standby-mhz", true),
                                      _root->getNode("frequencies/standby-mhz-fmt", true), 0.05, 108.0, 118.0);
    _indicator = std::make_unique<NavIndicator>(_root.get());
    _cdiDisconnected = _root->getChild("cdi-disconnected", 0, true);
    _navType = _root->getChild("nav-type", 0, true);
}

NavRadioImpl::~NavRadioImpl() = default;

void NavRadioImpl::init()
{
    // A second call keeps the existing receivers. The order in which they are added is fixed,
    // because the update addresses the VOR as element 0 and the localizer as element 1.
    if (!_components.empty())
        return;
    _components.push_back(std::make_unique<VOR>(_root.get()));
    _components.push_back(std::make_unique<LOC>(_root.get()));
    _components.push_back(std::make_unique<GS>(_root.get()));
    _dataValid = _root->getChild("data-is-valid", 0, true);
    _root->getChild("serviceable", 0, true);
    _navId = _root->getChild("nav-id", 0, true);
    for (int i = 0; i < 4; ++i)
        _navIdAsc[i] = _root->getChild("nav-id_asc" + std::to_string(i + 1), 0, true);
}

void NavRadioImpl::update(double dt)
{
    // Written as a negation so that a NaN time step is refused along with zero and negative ones.
    // Before init there are no receivers to index.
    if (!(dt >= DBL_MIN) || _components.empty())
        return;
    const KSGeod position = theGlobalState->getAircraftPosition();
    if (!position.isValid())
        return;
    _searchCountdown -= dt;
    const double f = _selected->currentFrequency();
    // The initial -1 differs from any frequency in the band, so the first valid update searches at
    // once.
    if (f != _lastFrequency) {
        _lastFrequency = f;
        _searchCountdown = 0;
    }
    for (auto& component : _components) {
        // Tuning precedes the step, so a new station is already measured and shown in the same
        // frame.
        if (_searchCountdown <= 0)
            component->tune(_lastFrequency, position);
        component->step(dt, position);
        // A disconnected indicator is not written at all, while the receivers go on measuring and
        // publishing below their own nodes.
        if (!_cdiDisconnected->getBoolValue())
            component->drive(*_indicator);
    }
    // Restarted only after the loop; doing it inside would let the first receiver tune and leave
    // the others on their old stations.
    if (_searchCountdown <= 0)
        _searchCountdown = 30;

    // Usable means tuned and serviceable, whatever the signal quality. The VOR takes precedence
    // for the type and, below, for the ident.
    const bool vor = _components[0]->isUsable(), loc = _components[1]->isUsable();
    _navType->setStringValue(vor ? "vor" : loc ? "loc" : "");
    _dataValid->setBoolValue(vor || loc);
    std::string ident = _components[0]->identText();
    if (ident.empty())
        ident = _components[1]->identText();
    _navId->setStringValue(ident);
    const std::string buffer = avradio::identBuffer(ident);
    // The buffer must hold at least four characters, whatever the length of the ident. The cast
    // keeps character codes above 127 from turning negative.
    for (int i = 0; i < 4; ++i)
        _navIdAsc[i]->setIntValue(static_cast<unsigned char>(buffer[i]));
}

} // namespace Instrumentation
