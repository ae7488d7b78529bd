/*
 * Keeps one Morse sample in a sample group and replays it on a countdown. setIdent() swaps the
 * sample and starts it, then update() counts the interval down and restarts it. The calls depend
 * on init() having found the group: until then they end at the null group pointer or the cleared
 * running flag.
 */
#include "src/Sound/audioident.hpp"

#include "src/Main/globals.hpp"
#include "src/Sound/beacon.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/sound/sound_mgr.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace {
// Smallest positive normal double: comparing below it asks, in effect, whether an interval or
// countdown is zero or less.
constexpr double kTiny = std::numeric_limits<double>::min();
}

AudioIdent::AudioIdent(const std::string& fx_name, double interval_secs, int frequency_hz)
    : _fx_name(fx_name), _frequency(frequency_hz), _interval(interval_secs)
{
}

AudioIdent::~AudioIdent() = default;

void AudioIdent::init()
{
    auto* mgr = theGlobalState ? dynamic_cast<KSSoundMgr*>(theGlobalState->getSubsystem("sound")) : nullptr;
    if (!mgr)
        return;
    _timer = 0.0;
    _ident.clear();
    _running = false;
    _sgr = mgr->find("avionics", true);
    _sgr->follow_listener(true);
}

void AudioIdent::stopAudio()
{
    if (_sgr && _sgr->exists(_fx_name))
        _sgr->stop(_fx_name);
    _running = false;
}

void AudioIdent::startAudio()
{
    if (!_sgr)
        return;
    // An ident still sounding when its interval ran out: the group would neither cut a
    // sample that plays once nor start it again within the frame, so its source is stopped
    // here and a fresh copy starts from the beginning.
    KSSoundSample* current = _sgr->find(_fx_name);
    auto* mgr = current && current->has_source() && theGlobalState
                    ? dynamic_cast<KSSoundMgr*>(theGlobalState->getSubsystem("sound"))
                    : nullptr;
    if (mgr && current->get_data()) {
        const unsigned char* data = current->get_data();
        // The bytes belong to the old sample, so they are copied before it is discarded and
        // removed.
        KSSoundSample_ptr again = avMakeToneSample(std::vector<unsigned char>(data, data + current->get_size()));
        again->set_volume(current->get_volume());
        mgr->sample_discard(current);
        _sgr->remove(_fx_name);
        _sgr->add(again, _fx_name);
    }
    _timer = _interval;
    _sgr->play(_fx_name, false);
    _running = true;
}

void AudioIdent::setVolume(float volume)
{
    if (!_sgr)
        return;
    if (KSSoundSample* sample = _sgr->find(_fx_name))
        sample->set_volume(std::clamp(volume, 0.0f, 1.0f));
}

void AudioIdent::setIdent(const std::string& ident, float volume)
{
    if (!_sgr)
        return;
    const float effective = ident.empty() ? 0.0f : volume;
    // A new ident at zero volume is not loaded: the old one is muted and _ident keeps its name, so
    // the new ident still counts as a change once the volume rises.
    if (ident == _ident || effective == 0.0f) {
        if (!_ident.empty())
            setVolume(effective);
        return;
    }
    try {
        stopAudio();
        if (_sgr->exists(_fx_name))
            _sgr->remove(_fx_name);
        KSSoundSample_ptr sound = AVMorse::instance()->make_ident(ident, _frequency);
        sound->set_volume(std::clamp(volume, 0.0f, 1.0f));
        if (!_sgr->add(sound, _fx_name)) {
            KS_LOG(KS_SOUND, KS_WARN, "Failed to add sound '" << _fx_name << "' for ident '" << ident << "'");
            return;
        }
        startAudio();
        // Recorded only after the sample was made and added, so after an exception the next call
        // with this ident tries again.
        _ident = ident;
    } catch (const ks_io_exception& e) {
        KS_LOG(KS_SOUND, KS_ALERT, e.getFormattedMessage());
    }
}

void AudioIdent::update(double dt)
{
    if (!_running || _interval < kTiny)
        return;
    _timer -= dt;
    // Overrun is dropped, not carried over: with 0.02 s left and a frame of 0.05 s the timer
    // reaches -0.03, and a 10 s interval then starts again at a full 10.
    if (_timer < kTiny) {
        stopAudio();
        startAudio();
    }
}
