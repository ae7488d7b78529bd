/*
 * Listens for marker beacons at two paces: a search about once a second decides which marker the
 * aircraft is over and drives its tone, while each frame advances the blinking of the lights. The
 * search leaves its result in three flags, at most one of them set, and update() combines these
 * with the blink phase into the values that bind() ties to the property tree. init() must run
 * before update(), since it fetches the nodes that both steps read. The tied nodes call back into
 * this object, so they are untied in unbind() or, at the latest, in the destructor.
 */
#include "src/Instrumentation/radios/marker_beacon.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/sound/sound_mgr.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFeetToMetres = 0.3048;
constexpr double kSqFtToSqM = 0.09290304;
// Indexed by marker kind: the empty first entry keeps 1, 2 and 3 in line with the values of
// kindOf(), where 0 means no marker.
constexpr const char* kSampleNames[] = {"", "inner-marker", "middle-marker", "outer-marker"};

class BeaconFilter : public AVPositioned::Filter
{
public:
    AVPositioned::Type minType() const override { return AVPositioned::OUTER_MARKER; }
    AVPositioned::Type maxType() const override { return AVPositioned::INNER_MARKER; }
};

int kindOf(AVPositioned::Type type)
{
    switch (type) {
    case AVPositioned::OUTER_MARKER:
        return 3;
    case AVPositioned::MIDDLE_MARKER:
        return 2;
    case AVPositioned::INNER_MARKER:
        return 1;
    default:
        return 0;
    }
}

} // namespace

AVMarkerBeacon::AVMarkerBeacon(const KSPropertyNode* config) : _clock([] { return KSTimeStamp::now(); })
{
    presetPowerSupply("/systems/electrical/outputs/nav[0]");
    readInstrumentConfig(config, "marker-beacon");
}

AVMarkerBeacon::~AVMarkerBeacon()
{
    for (KSPropertyNode_ptr& node : _tied)
        if (node && node->isTied())
            node->untie();
}

bool AVMarkerBeacon::insideCone(const KSGeod& aircraft, const AVPositioned& marker)
{
    // The cone's radius is horizontal: the distance is taken at the marker's elevation.
    const KSGeod level = KSGeod::fromRadM(aircraft.getLongitudeRad(), aircraft.getLatitudeRad(), marker.elevationM());
    const double d2 = distSqr(KSVec3<double>::fromGeod(level), marker.cart());
    const double h = (aircraft.getElevationM() - marker.elevationM()) / kFeetToMetres;
    // The radius is kept squared, in square feet, so no root is needed: 5.76 is 2.4 squared, and
    // 1000 ft up gives 5,760,000, a radius of 2400 ft. The two formulas meet near 1538 ft at about
    // 13.6 million. From 4000 ft up, or with a NaN height, it stays 0 and the strict comparison
    // below rejects any distance.
    double radius2 = 0;
    if (h < 1538)
        radius2 = 5.76 * h * h;
    else if (h < 4000)
        radius2 = 16000000 - h * h;
    return d2 < radius2 * kSqFtToSqM;
}

void AVMarkerBeacon::bind()
{
    const std::string path = instrumentPath();
    KSPropertyNode* node = avGetNode(path, true);
    const char* names[] = {"inner", "middle", "outer"};
    bool (AVMarkerBeacon::*getters[])() const = {&AVMarkerBeacon::innerBlink, &AVMarkerBeacon::middleBlink,
                                                 &AVMarkerBeacon::outerBlink};
    for (int i = 0; i < 3; ++i) {
        KSPropertyNode* n = node->getChild(names[i], 0, true);
        // A node is remembered only when its tie succeeded, so unbind() and the destructor leave
        // alone a property this object failed to tie.
        if (n->tie(KSRawValueMethods<AVMarkerBeacon, bool>(*this, getters[i]), true))
            _tied[i] = n;
        else
            KS_LOG(KS_GENERAL, KS_DEV_WARN, "Failed to tie property " << path << "/" << names[i] << " to object methods");
    }
}

void AVMarkerBeacon::unbind()
{
    for (KSPropertyNode_ptr& node : _tied) {
        if (node && node->isTied())
            node->untie();
        // With the reference dropped, the destructor has nothing left to untie a second time.
        node.reset();
    }
    AbstractInstrument::unbind();
}

void AVMarkerBeacon::init()
{
    KSPropertyNode* node = avGetNode(instrumentPath(), true);
    createPowerNodes(node);
    _lon = avGetNode("/position/longitude-deg", true);
    _lat = avGetNode("/position/latitude-deg", true);
    _alt = avGetNode("/position/altitude-ft", true);
    _audioBtn = node->getChild("audio-btn", 0, true);
    if (!_audioBtn->hasValue())
        _audioBtn->setBoolValue(true);
    _volume = node->getChild("volume", 0, true);
    _soundWorking = avGetNode("/sim/sound/working", true);
    // A group given earlier through setSampleGroup() wins. Without one and without a sound
    // subsystem the group stays null, which the tone code checks for.
    if (!_group && theGlobalState) {
        if (auto* sound = dynamic_cast<KSSoundMgr*>(theGlobalState->getSubsystem("sound"))) {
            _group = sound->find("avionics", true);
            if (_group)
                _group->follow_listener(true);
        }
    }
    reinit();
}

void AVMarkerBeacon::reinit()
{
    _blinkStamp = _clock();
    _outer = _middle = _inner = false;
    // Any positive dt takes the countdown below zero, so the next such update() searches at once.
    _searchCountdown = 0;
}

std::string AVMarkerBeacon::toneName(int kind) const
{
    // Receivers share the avionics group: each sounds and stops only tones of its own.
    const std::string base = kSampleNames[kind];
    return number() > 0 ? base + "-" + std::to_string(number()) : base;
}

void AVMarkerBeacon::stopTones()
{
    if (!_group)
        return;
    for (int kind = 1; kind <= 3; ++kind)
        _group->stop(toneName(kind));
}

void AVMarkerBeacon::search()
{
    // Set before searching, so a failed search is retried after a second and not in every frame.
    _searchCountdown = 1.0;
    const double lon = _lon->getDoubleValue(), lat = _lat->getDoubleValue(), altFt = _alt->getDoubleValue();
    KSSharedPtr<AVPositioned> marker;
    const KSGeod position = KSGeod::fromDegM(lon, lat, altFt * kFeetToMetres);
    // Non-finite coordinates, like a failed search, leave the marker null; the code below then
    // clears the flags and stops the tones.
    if (std::isfinite(lon) && std::isfinite(lat) && std::isfinite(altFt)) {
        BeaconFilter filter;
        try {
            marker = AVPositioned::findClosest(position, 1.0, &filter);
        } catch (const ks_exception& e) {
            KS_LOG(KS_INSTRUMENTS, KS_ALERT, "marker search failed: " << e.getFormattedMessage());
        }
    }
    const int kind = marker ? kindOf(marker->type()) : 0;
    const bool inside = marker && kind && insideCone(position, *marker);
    _outer = _middle = _inner = false;
    if (inside && isOperable()) {
        (kind == 3 ? _outer : kind == 2 ? _middle : _inner) = true;
        const std::string name = toneName(kind);
        if (_group) {
            // Only this marker sounds, though the search found another one's cone last time.
            for (int other = 1; other <= 3; ++other)
                if (other != kind)
                    _group->stop(toneName(other));
            // The tone joins the group the first time this receiver sounds it.
            if (!_group->exists(name) && _tones)
                if (KSSharedPtr<KSSoundSample> tone = _tones(kind))
                    _group->add(tone, name);
            if (KSSoundSample* sample = _group->find(name)) {
                if (_audioBtn->getBoolValue()) {
                    // The check keeps a tone that is already looping from being started again at
                    // each search.
                    if (!sample->is_playing())
                        _group->play_looped(name);
                } else {
                    _group->stop(name);
                }
                // Volume and audio button are read here, so a change is heard at the next search,
                // up to about a second later.
                sample->set_volume(float(std::clamp(_volume->getDoubleValue(), 0.0, 1.0)));
            }
        }
    } else {
        // Reached outside the cone and also without power: the tone ends at the next search,
        // whereas update() darkens the lights in the same frame.
        stopTones();
    }
}

void AVMarkerBeacon::update(double dt)
{
    _searchCountdown -= dt;
    if (_searchCountdown < 0)
        search();
    if (!isOperable() || !_soundWorking->getBoolValue()) {
        _outerBlink = _middleBlink = _innerBlink = false;
        return;
    }
    // The lights themselves hold the blink phase. Lit at 0 s, a light goes dark on the first frame
    // after 0.4 s and lights again just over 0.1 s later. With no marker, the dark phase keeps
    // restarting its stamp, so a newly found marker lights up within about 0.1 s.
    bool on = _outerBlink || _middleBlink || _innerBlink;
    const KSTimeStamp now = _clock();
    if (on) {
        if (now > _blinkStamp + KSTimeStamp::fromSec(0.4)) {
            _blinkStamp = now;
            on = false;
        }
    } else if (now > _blinkStamp + KSTimeStamp::fromSec(0.1)) {
        _blinkStamp = now;
        on = true;
    }
    _outerBlink = on && _outer;
    _middleBlink = on && _middle;
    _innerBlink = on && _inner;
}
