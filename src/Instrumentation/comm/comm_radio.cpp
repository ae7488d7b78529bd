/*
 * Simulates a voice radio: it finds the station on the selected frequency, works out distance,
 * bearings and signal quality, and plays broadcast speech with hiss. bind must come first, since
 * init and update use the nodes and frequency formatters it makes. An update passes position and
 * power checks, searches for a station when the timer or a frequency change asks for it, fills the
 * output record, gives the station's ident to the text bridge and lastly sets the sound volumes.
 * Text written to the "atis" node reaches the speaker as a property change, and the finished
 * samples are collected in updateAudio.
 */
#include "src/Instrumentation/comm/comm_radio.hpp"

#include "src/Instrumentation/comm/eight_point_three.hpp"
#include "src/Instrumentation/comm/flite_synthesizer.hpp"
#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/sound/sound_mgr.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Instrumentation {

namespace {
constexpr double kSearchInterval = 30.0;
constexpr double kMetresToNm = 0.0005399568034557235;
constexpr double kMetresToFeet = 3.2808398950131235;
const char* const kNoiseFile = "Sounds/radionoise.wav";

/// An unset or unwritten node holds no value yet.
bool unset(const KSPropertyNode* node)
{
    const auto type = node->getType();
    return type == KSPropertyNode::NONE || (type == KSPropertyNode::UNSPECIFIED && !*node->getStringValue());
}

float clamp01(double v) { return float(std::clamp(v, 0.0, 1.0)); }
} // namespace

KSSharedPtr<KSSubsystem> CommRadio::createInstance(KSPropertyNode* config)
{
    return KSSharedPtr<KSSubsystem>(new CommRadioImpl(config));
}

// ---- signal quality ----------------------------------------------------------------------

SimpleDistanceSquareSignalQualityComputer::SimpleDistanceSquareSignalQualityComputer()
    : _agl(avGetNode("/position/altitude-agl-ft", true))
{
}

double SimpleDistanceSquareSignalQualityComputer::rangeNm(double heightAglFt)
{
    // Range in nautical miles from the height in feet: 10000 ft gives 1.23 * 100 + 5 = 128; on the
    // ground, or for a height that is not finite, 5 remain.
    return 1.23 * std::sqrt(std::isfinite(heightAglFt) ? std::max(0.0, heightAglFt) : 0.0) + 5;
}

double SimpleDistanceSquareSignalQualityComputer::computeSignalQuality(double slantNm) const
{
    const double r = rangeNm(_agl->getDoubleValue());
    if (!(slantNm >= r))  // inside the horizon, and a distance that is not a number
        return std::isfinite(slantNm) ? 1.0 : 0.0;
    // Falls with the square of the distance and joins the 1.0 inside the range without a step:
    // with a range of 128 nm, 256 nm gives 0.25.
    return r * r / (slantNm * slantNm);
}

// ---- outputs -----------------------------------------------------------------------------

void OutputProperties::bind(KSPropertyNode* root)
{
    _type = root->getNode("station-type", true);
    _name = root->getNode("station-name", true);
    _airport = root->getNode("airport-id", true);
    _quality = root->getNode("signal-quality-norm", true);
    _slant = root->getNode("slant-distance-m", true);
    _to = root->getNode("true-bearing-to-deg", true);
    _from = root->getNode("true-bearing-from-deg", true);
    _track = root->getNode("track-distance-m", true);
    _height = root->getNode("height-above-station-ft", true);
}

void OutputProperties::publish()
{
    if (!_type)
        return;
    _type->setStringValue(stationType);
    _name->setStringValue(stationName);
    _airport->setStringValue(airportId);
    _quality->setDoubleValue(signalQuality);
    _slant->setDoubleValue(slantDistanceM);
    _to->setDoubleValue(trueBearingTo);
    _from->setDoubleValue(trueBearingFrom);
    _track->setDoubleValue(trackDistanceM);
    _height->setDoubleValue(heightAboveStationFt);
}

void OutputProperties::clearStation()
{
    stationType.clear();
    stationName.clear();
    airportId.clear();
    signalQuality = 0;
}

// ---- the radio ---------------------------------------------------------------------------

CommRadioImpl::CommRadioImpl(const KSPropertyNode* config)
    : _metarBridge(new MetarBridge), _quality(new SimpleDistanceSquareSignalQualityComputer)
{
    presetPowerSupply("NO_DEFAULT");
    readInstrumentConfig(config, "comm");
    // Name and number are used after the configuration is read, and they keep the samples of
    // several radios apart within the one "atc" group: "comm" number 0 gets "comm_0__noise".
    const std::string prefix = name() + "_" + std::to_string(number()) + "_";
    _noiseName = prefix + "_noise";
    _atisName = prefix + "_atis";
    _eightPointThree = config && config->getBoolValue("eight-point-three", false);
}

CommRadioImpl::~CommRadioImpl()
{
    // The speaker is a member, so the node must let go of it before it is destroyed; _atis is null
    // if bind never ran.
    if (_atis)
        _atis->removeChangeListener(&_speaker);
}

int CommRadioImpl::searchKhz(double mhz)
{
    // 0 stands for a frequency that cannot be searched. The upper limit keeps the conversion
    // within int: 1e6 MHz is 1e9 kHz.
    if (!std::isfinite(mhz) || mhz <= 0 || mhz > 1e6)
        return 0;
    return int(std::lround(mhz * 1000));
}

void CommRadioImpl::bind()
{
    _root = avGetNode(instrumentPath(), true);
    _out.bind(_root.get());
    _volume = _root->getNode("volume", true);
    _atis = _root->getNode("atis", true);
    _addNoise = _root->getNode("add-noise", true);
    _cutoff = _root->getNode("cutoff-signal-quality", true);

    // The bridge needs both nodes before its own bind, which looks for "valid" below the METAR
    // node. Each radio number has a METAR node of its own: number 0 uses index 3, number 1 index
    // 4.
    _metarBridge->setAtisNode(_atis.get());
    _atis->addChangeListener(&_speaker, false);
    _metarBridge->setMetarNode(avGetNode("/environment/metar", number() + 3, true));
    _metarBridge->bind();

    KSPropertyNode* frequencies = _root->getNode("frequencies", true);
    if (_eightPointThree) {
        _selected = new EightPointThreeFrequencyFormatter(frequencies, "selected-mhz", "selected-mhz-fmt",
                                                          "selected-channel-width-khz",
                                                          "selected-real-frequency-mhz", "selected-channel");
        _standby = new EightPointThreeFrequencyFormatter(frequencies, "standby-mhz", "standby-mhz-fmt",
                                                         "standby-channel-width-khz", "standby-real-frequency-mhz",
                                                         "standby-channel");
    } else {
        _selected = new FrequencyFormatter(frequencies->getNode("selected-mhz", true),
                                           frequencies->getNode("selected-mhz-fmt", true), 0.025, 118.0, 137.0);
        _standby = new FrequencyFormatter(frequencies->getNode("standby-mhz", true),
                                          frequencies->getNode("standby-mhz-fmt", true), 0.025, 118.0, 137.0);
    }
}

void CommRadioImpl::unbind()
{
    if (_atis)
        _atis->removeChangeListener(&_speaker);
    stopAudio();
    _metarBridge->unbind();
    _selected.reset();
    _standby.reset();
    AbstractInstrument::unbind();
}

void CommRadioImpl::init()
{
    createPowerNodes(_root.get());
    // Defaults are written only to nodes without a value, so settings made earlier survive.
    if (unset(_cutoff.get()))
        _cutoff->setDoubleValue(0.4);
    if (unset(_addNoise.get()))
        _addNoise->setBoolValue(true);
    // Until the sound manager brings its own synthesisers, speech comes from flite when found.
    if (avGetBool("/sim/sound/working", false))
        installFliteSynthesizers();
    findGroup();
}

void CommRadioImpl::findGroup()
{
    // The sound manager makes its "atc" group when it starts, which may be after the
    // instruments: until then the radio keeps looking.
    if (_groupSet || _group)
        return;
    auto* sound = theGlobalState ? dynamic_cast<KSSoundMgr*>(theGlobalState->getSubsystem("sound")) : nullptr;
    _group = sound ? sound->find("atc", false) : nullptr;
}

void CommRadioImpl::loseStation()
{
    _station.reset();
    _out.clearStation();
    _speaker.setStationId("");
    // Cleared before the text: a late report then no longer matches the requested ident and cannot
    // fill "atis" again.
    _metarBridge->clearMetar();
    _atis->setStringValue("");
    stopAudio();
}

void CommRadioImpl::update(double dt)
{
    // Skips zero and negative steps, and also a NaN, for which the comparison is false.
    if (!(dt >= DBL_MIN))
        return;
    _searchTimer -= dt;
    // Its destructor publishes on every way out below, so the early returns need no call of their
    // own.
    struct Publish {
        OutputProperties& out;
        ~Publish() { out.publish(); }
    } publishOnExit{_out};

    const KSGeod position = theGlobalState->getAircraftPosition();
    if (!std::isfinite(position.getLongitudeRad()) || !std::isfinite(position.getLatitudeRad()) ||
        !std::isfinite(position.getElevationM()))
        return;

    if (!isOperable()) {
        _metarBridge->clearMetar();
        _atis->setStringValue("");
        // Makes the first update with power search at once instead of waiting out the interval.
        _searchTimer = 0;
        stopAudio();
        return;
    }

    const double f = _selected->currentFrequency();
    if (f != _lastFrequency) {
        _lastFrequency = f;
        _searchTimer = 0;
    }
    if (_searchTimer <= 0) {
        _searchTimer = kSearchInterval;
        KSSharedPtr<CommStation> found = CommStation::findByFreq(searchKhz(f), position, nullptr);
        if (found && found != _station) {
            KSSharedPtr<AVAirport> airport = found->airport();
            KS_LOG(KS_INSTRUMENTS, KS_INFO,
                   name() << "[" << number() << "] on " << EightPointThreeFrequencyFormatter::text(found->freqKHz() / 1000.0) << ": "
                          << (airport ? airport->ident() : std::string("?")) << " " << found->name() << " ("
                          << AVPositioned::nameForType(found->type()) << ")");
        }
        // The search is repeated while the frequency stays the same, because the aircraft moves:
        // another station may now be the match, or none, in which case _station becomes null and
        // is given up below.
        _station = found;
    }
    if (!_station) {
        loseStation();
        return;
    }

    const KSVec3<double> aircraft = KSVec3<double>::fromGeod(position);
    _out.slantDistanceM = (_station->cart() - aircraft).length();
    double to = 0, from = 0, track = 0;
    if (KSGeodesy::inverse(position, _station->geod(), to, from, track)) {
        _out.trueBearingTo = to;
        _out.trueBearingFrom = from;
        _out.trackDistanceM = track;
    }
    KSSharedPtr<AVAirport> airport = _station->airport();
    const double stationElevationM = airport ? airport->elevationM() : _station->elevationM();
    // Measured from the airport's elevation when there is an airport, and not below 0: an aircraft
    // at 1000 m over a field at 400 m gives about 1968.5 ft.
    _out.heightAboveStationFt =
        std::max(0.0, position.getElevationM() * kMetresToFeet - stationElevationM * kMetresToFeet);
    _out.signalQuality = _quality->computeSignalQuality(_out.slantDistanceM * kMetresToNm);
    _out.stationType = AVPositioned::nameForType(_station->type());
    _out.stationName = _station->name();
    _out.airportId = airport ? airport->ident() : std::string();
    // Set before the request below, because with real weather off the request writes "atis" at
    // once and the speaker picks its voice from this ident.
    _speaker.setStationId(_out.airportId);

    const bool broadcast = _station->type() == AVPositioned::ATIS || _station->type() == AVPositioned::AWOS;
    // The quality falls to 0.01 at ten times the range; the cutoff property plays no part here, it
    // acts on volume only.
    if (broadcast && _out.signalQuality > 0.01) {
        _metarBridge->requestMetarForId(_out.airportId);
    } else {
        _metarBridge->clearMetar();
        _atis->setStringValue("");
    }
    updateAudio();
}

void CommRadioImpl::updateAudio()
{
    findGroup();
    if (!_group)
        return;
    const bool noise = _addNoise->getBoolValue();
    // stopAudio removes the hiss, so it is added again here whenever it is missing; the test keeps
    // it from being loaded anew in each update.
    if (noise && !_group->exists(_noiseName)) {
        const KSPath file = theGlobalState->getDataRoot() / kNoiseFile;
        if (file.exists()) {
            _group->add(KSSharedPtr<KSSoundSample>(new KSSoundSample(kNoiseFile, theGlobalState->getDataRoot())),
                        _noiseName);
            _group->play_looped(_noiseName);
        } else if (!_noiseMissingLogged) {
            _noiseMissingLogged = true;
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "comm radio: no radio noise, missing " << file);
        }
    }
    if (_speaker.hasSample()) {
        if (KSSharedPtr<KSSoundSample> sample = _speaker.nextSample()) {
            // The old sample leaves first because both use one name; the new one then loops until
            // it is replaced or stopAudio removes it.
            _group->remove(_atisName);
            _group->add(sample, _atisName);
            _group->play_looped(_atisName);
        }
    }
    const double q = _out.signalQuality, v = _volume->getDoubleValue(), c = _cutoff->getDoubleValue();
    double speech = c <= q ? v : 0.0;
    if (noise) {
        // Once the quality reaches the cutoff, hiss and speech share the volume: quality 0.6 and
        // volume 0.5 give 0.2 hiss and 0.3 speech.
        const double noiseVolume = c <= q ? (1 - q) * v : 0.0;
        speech = v * q;
        if (KSSoundSample* s = _group->find(_noiseName))
            s->set_volume(clamp01(noiseVolume));
    }
    if (KSSoundSample* s = _group->find(_atisName))
        s->set_volume(clamp01(speech));
}

void CommRadioImpl::stopAudio()
{
    if (!_group)
        return;
    _group->remove(_noiseName);
    _group->remove(_atisName);
}

namespace {
// The initialiser runs while static data is set up, so the kind is registered without a call from
// elsewhere; the bool has no other use.
const bool registered = [] {
    avRegisterInstrumentKind({"comm-radio", CommRadio::createInstance, 0});
    return true;
}();
} // namespace

} // namespace Instrumentation

// Named by the library's link options, so that the kind above is linked in.
extern "C" void av_link_comm_kinds() {}
