#pragma once
// A synthesiser voice of the voice manager: speaks its messages with a synthesiser of its own
// (voice_synthesizer.hpp) and plays them through the sound manager in a group that follows
// the listener, one after another with half a second between them.
//
// Settings of the voice node: `desc` names its samples in the group (the node's path when
// missing, so two voices never share a name); `htsvoice` is the voice file, a plain file name
// in the data folder's "ATC" folder (default "cmu_us_arctic_slt.htsvoice"; empty for the
// built-in voice). A name with a folder part or ".." is refused with a message; a file that
// is missing or does not load is reported once; either way the built-in voice speaks.
//
// Threads: utter() (the synthesis) on the voice manager's worker; the constructor and
// update() (playing) on the main thread. The queue of finished samples is their only shared
// data.

#include "src/Sound/voice.hpp"
#include "src/Sound/voice_synthesizer.hpp"

#include "keelson/sound/sample_group.hpp"

#include <memory>
#include <string>

class AVFLITEVoice : public AVVoiceMgr::AVVoice
{
public:
    static constexpr double kGapSeconds = 0.5;

    AVFLITEVoice(AVVoiceMgr* mgr, KSPropertyNode* node, const std::string& sampleGroupName);
    ~AVFLITEVoice() override;

    void utter(const AVVoiceMgr::Message& message) override;
    void update(double dt) override;

    /// The path of a voice file name in the data folder's "ATC" folder; empty for an empty
    /// name, and (with a message) for one that names a folder or climbs out with "..".
    static std::string voiceFilePath(const std::string& name);

    const std::string& sampleName() const { return _sampleName; }
    KSSampleGroup* sampleGroup() const { return _group.get(); }
    FLITEVoiceSynthesizer& synthesizer() { return *_synthesizer; }

private:
    KSSampleGroup_ptr _group;
    std::unique_ptr<FLITEVoiceSynthesizer> _synthesizer;
    KSLockedQueue<KSSoundSample_ptr> _samples;
    std::string _sampleName;
    double _timeLeft = 0.0;
    KSPropertyNode_ptr _textNode;
};
