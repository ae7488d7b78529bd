/*
 * Synthesises speech on the worker and plays it on the main thread. utter() pushes each finished
 * sample into a locked queue, and update() takes the next one out once the playing time of the
 * previous one and the gap have run down.
 */
#include "src/Sound/flite_voice.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/sound/sound_mgr.hpp"

std::string AVFLITEVoice::voiceFilePath(const std::string& name)
{
    if (name.empty())
        return {};  // the built-in voice
    // Separators of both kinds are refused on every platform, and ".." anywhere in the name, so
    // "a..b" is refused as well.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos) {
        KS_LOG(KS_SOUND, KS_WARN, "VOICE: refused voice file name '" << name << "' (a file name of the ATC folder only)");
        return {};
    }
    if (!theGlobalState)
        return {};
    return (theGlobalState->getDataRoot() / "ATC" / name).utf8Str();
}

AVFLITEVoice::AVFLITEVoice(AVVoiceMgr* mgr, KSPropertyNode* node, const std::string& sampleGroupName)
    : AVVoice(mgr), _sampleName(node->getStringValue("desc", node->getPath().c_str()))
{
    const std::string voice = voiceFilePath(node->getStringValue("htsvoice", "cmu_us_arctic_slt.htsvoice"));
    _synthesizer = std::make_unique<FLITEVoiceSynthesizer>(voice);

    auto* sound = theGlobalState ? dynamic_cast<KSSoundMgr*>(theGlobalState->getSubsystem("sound")) : nullptr;
    if (sound) {
        _group = sound->find(sampleGroupName, true);
        _group->follow_listener(true);
    } else {
        KS_LOG(KS_SOUND, KS_WARN, "VOICE: no sound manager: the voice " << _sampleName << " stays silent");
    }

    _textNode = node->getNode("text", true);
    _textNode->addChangeListener(this);
    KS_LOG(KS_SOUND, KS_DEBUG, "FLITEVoice initialized for sample-group '" << sampleGroupName << "'. Samples will be named '"
                                   << _sampleName << "' voice is '" << KSPath(voice) << "'");
}

AVFLITEVoice::~AVFLITEVoice()
{
    if (_textNode)
        _textNode->removeChangeListener(this);
}

void AVFLITEVoice::utter(const AVVoiceMgr::Message& message)
{
    // Text of nothing but white space yields no sample, and so no gap in the playback.
    if (keelson::strutils::strip(message.text).empty())
        return;
    _samples.push(_synthesizer->synthesize(message.text, 1.0, 0.5, 0.5));
}

void AVFLITEVoice::update(double dt)
{
    _timeLeft -= dt;
    if (_timeLeft >= 0)
        return;
    KSSoundSample_ptr sample = _samples.pop();
    // Without a group the sample just taken is dropped, so the queue does not grow while the voice
    // is silent.
    if (!sample || !_group)
        return;
    // The name is reused for every message, so the previous sample has to leave the group before
    // the new one is added.
    _group->remove(_sampleName);
    _group->add(sample, _sampleName);
    _group->resume();
    _group->play(_sampleName, false);
    // 44100 samples at 22050 Hz give 2.0 + 0.5 = 2.5 seconds until the next sample may start.
    _timeLeft = float(sample->get_no_samples()) / float(sample->get_frequency()) + kGapSeconds;
}
