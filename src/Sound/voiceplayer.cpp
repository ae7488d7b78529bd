/*
 * Plays spoken messages as sequences of words and silences, one voice at a time, with room for one
 * more waiting behind it. Nothing advances by itself: each call of update moves the current voice
 * on by at most one element, then decides whether to switch, repeat or end. A current voice
 * without an element has ended, is empty or is held by a pause. bind sets the file prefix and init
 * the sample group; get_sample uses both, so they have to run before words are appended.
 */
#include "src/Sound/voiceplayer.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/plain_path.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/sound/sound_mgr.hpp"

#include <algorithm>

namespace {

double simulatedSeconds() { return theGlobalState ? theGlobalState->getElapsedSimSeconds() : 0.0; }

} // namespace

// ---- Elements -------------------------------------------------------------------------------

AVVoicePlayer::Voice::SampleElement::SampleElement(KSSoundSample_ptr sample, float volume, std::string word)
    : Element(false), _sample(std::move(sample)), _volume(volume), _word(std::move(word))
{
}

void AVVoicePlayer::Voice::SampleElement::play(float volume)
{
    if (_sample && volume > 0.05f) {
        setVolume(volume);
        _sample->play(false);
    }
}

void AVVoicePlayer::Voice::SampleElement::stop()
{
    if (_sample)
        _sample->stop();
}

bool AVVoicePlayer::Voice::SampleElement::isPlaying()
{
    // A word whose file was not found or could not be loaded has ended: it never sounds.
    if (!_sample || _sample->get_name().empty() || _sample->get_buffer() == KS_FAILED_BUFFER)
        return false;
    return _sample->is_playing();
}

void AVVoicePlayer::Voice::SampleElement::setVolume(float volume)
{
    if (_sample)
        _sample->set_volume(std::clamp(volume * _volume, 0.0f, 1.0f));
}

void AVVoicePlayer::Voice::SilenceElement::play(float) { _start = simulatedSeconds(); }

// With a start at 10 s and a duration of 0.5 s this turns false when the clock reads 10.5 s.
bool AVVoicePlayer::Voice::SilenceElement::isPlaying() { return _duration > simulatedSeconds() - _start; }

// ---- Voice ----------------------------------------------------------------------------------

float AVVoicePlayer::Voice::effectiveVolume() const
{
    return _player->speaker.getVolume() * _player->volume * _volume;
}

void AVVoicePlayer::Voice::play()
{
    if (_elements.empty())
        return;
    _position = 0;
    element = _elements.front().get();
    startElement();
}

void AVVoicePlayer::Voice::startElement()
{
    element->play(effectiveVolume());
    // A word is announced even when play did not start it because the volume was too low or the
    // sample is missing. The cast relies on each element that is not silence being a
    // SampleElement.
    if (!element->silence && _player->onWordStarted)
        _player->onWordStarted(static_cast<SampleElement*>(element)->word());
}

void AVVoicePlayer::Voice::stop(bool now)
{
    if (!element)
        return;
    if (now || element->silence) {
        element->stop();
        element = nullptr;
    } else {
        // Lets the current word finish: with five elements the position becomes 4, and once the
        // word has ended update raises it to 5 and clears element. A set element means the list is
        // not empty, so the subtraction cannot wrap.
        _position = _elements.size() - 1;
    }
}

void AVVoicePlayer::Voice::setVolume(float v)
{
    _volume = v;
    volumeChanged();
}

void AVVoicePlayer::Voice::volumeChanged()
{
    if (element)
        element->setVolume(effectiveVolume());
}

void AVVoicePlayer::Voice::update()
{
    if (!element || element->isPlaying())
        return;
    if (++_position < _elements.size()) {
        element = _elements[_position].get();
        startElement();
    } else {
        element = nullptr;
    }
}

// ---- Speaker --------------------------------------------------------------------------------

void AVVoicePlayer::Speaker::bind(KSPropertyNode* node)
{
    _properties->Tie(node->getNode("speaker/volume", true),
                     KSRawValueMethods<Speaker, float>(*this, &Speaker::getVolume, &Speaker::setVolume), true);
    _properties->Tie(node->getNode("speaker/pitch", true),
                     KSRawValueMethods<Speaker, double>(*this, &Speaker::getPitch, &Speaker::setPitch), true);
}

void AVVoicePlayer::Speaker::setPitch(double pitch)
{
    _pitch = pitch;
    applySettings();
}

void AVVoicePlayer::Speaker::setVolume(float volume)
{
    _volume = volume;
    applySettings();
}

void AVVoicePlayer::Speaker::applySettings()
{
    // The clamp affects the samples only: a pitch of 3 plays at 2.0 while _pitch keeps 3.
    for (auto& [name, sample] : _player->_samples)
        sample->set_pitch(float(std::clamp(_pitch, 0.01, 2.0)));
    if (_player->voice)
        _player->voice->volumeChanged();
}

// ---- Player ---------------------------------------------------------------------------------

AVVoicePlayer::AVVoicePlayer(PropertiesHandler* properties, const std::string& name)
    : speaker(this, properties), dev_name(name)
{
}

AVVoicePlayer::~AVVoicePlayer()
{
    // Both point at voices owned by _voices, so they are cleared before their targets go.
    voice = next_voice = nullptr;
    _voices.clear();
    _samples.clear();
    _sgr = nullptr;
}

bool AVVoicePlayer::isAcceptablePrefix(const std::string& prefix) { return avIsPlainRelativePath(prefix); }

void AVVoicePlayer::bind(KSPropertyNode* node, const char* default_dir_prefix)
{
    const KSPropertyNode* prefix = node->getNode("voice/file-prefix");
    dir_prefix = default_dir_prefix;
    if (prefix) {
        const std::string text = prefix->getStringValue();
        if (isAcceptablePrefix(text))
            dir_prefix = text;
        else
            KS_LOG(KS_SOUND, KS_WARN, dev_name << ": the voice file prefix \"" << text
                                               << "\" leaves the aircraft and data folders; \"" << default_dir_prefix
                                               << "\" is used");
    }
    speaker.bind(node);
}

void AVVoicePlayer::init()
{
    auto* mgr = theGlobalState ? dynamic_cast<KSSoundMgr*>(theGlobalState->getSubsystem("sound")) : nullptr;
    // Without a sound manager _sgr stays null and get_sample returns empty samples; voices then
    // still run through their words, silently, one element per update.
    if (mgr) {
        _sgr = mgr->find("avionics", true);
        _sgr->follow_listener(true);
    }
    speaker.applySettings();
}

KSSoundSample_ptr AVVoicePlayer::get_sample(const char* name)
{
    // The device name keeps equal words of different players apart in the group. With dev_name
    // "radio", dir_prefix "Sounds/" and name "two" the key is "radio/Sounds/two" and the file
    // "Sounds/two.wav"; a second request for the word returns the same sample object.
    const std::string refname = dev_name + "/" + dir_prefix + name;
    if (!_sgr)
        return {};
    if (KSSoundSample* existing = _sgr->find(refname))
        return existing;
    KSSoundSample_ptr sample = new KSSoundSample(dir_prefix + name + ".wav", KSPath());
    _sgr->add(sample, refname);
    _samples[refname] = sample;
    return sample;
}

AVVoicePlayer::Voice* AVVoicePlayer::newVoice()
{
    _voices.push_back(std::make_unique<Voice>(this));
    return _voices.back().get();
}

void AVVoicePlayer::append(Voice* v, const char* sample_name)
{
    v->append(std::make_unique<Voice::SampleElement>(get_sample(sample_name), 1.0f, sample_name));
}

void AVVoicePlayer::play(Voice* v, unsigned int flags)
{
    if (!v)
        return;
    // Without PLAY_NOW a new voice replaces a current one at once only during a silence; otherwise
    // it waits. There is one waiting place, so a later call displaces an earlier one.
    if (!(flags & PLAY_NOW) && voice && (!voice->element || !voice->element->silence)) {
        next_voice = v;
        next_looped = (flags & PLAY_LOOPED) != 0;
        return;
    }
    if (voice && voice->element) {
        voice->element->stop();
        voice->element = nullptr;
    }
    voice = v;
    looped = (flags & PLAY_LOOPED) != 0;
    next_voice = nullptr;
    next_looped = false;
    // While paused the voice is only made current; resume starts it.
    if (!paused)
        voice->play();
}

void AVVoicePlayer::stop(unsigned int flags)
{
    if (!voice)
        return;
    voice->stop((flags & STOP_NOW) != 0);
    // A word still sounding is left to finish, and looped is cleared so that update does not start
    // the voice again after it.
    if (voice->element)
        looped = false;
    else
        voice = nullptr;
    next_voice = nullptr;
}

void AVVoicePlayer::pause()
{
    if (paused)
        return;
    paused = true;
    if (voice)
        voice->stop(true);
}

void AVVoicePlayer::resume()
{
    if (!paused)
        return;
    paused = false;
    // play resets the position, so the voice starts again from its first element and not from the
    // word that pause cut off.
    if (voice)
        voice->play();
}

void AVVoicePlayer::setVolume(float v)
{
    volume = v;
    if (voice)
        voice->volumeChanged();
}

void AVVoicePlayer::update()
{
    // A paused voice stays current (its element was stopped, not finished) until resume.
    if (!voice || paused)
        return;
    voice->update();
    if (next_voice) {
        // If the next voice is queued during word A of the sequence A, B, silence, then B still
        // sounds and the change comes in the update that reaches the silence.
        if (voice->element && !voice->element->silence)
            return;
        looped = next_looped;
        voice = next_voice;
        next_voice = nullptr;
        next_looped = false;
        voice->play();
        return;
    }
    if (voice->element)
        return;
    if (looped)
        voice->play();
    else
        voice = nullptr;
}
