// What the sound library brings to the program: the "sound" subsystem type, registered by
// name so that start-up and the "add-subsystem" command make the simulator's sound manager
// through the subsystem manager's registry.
#include "src/Sound/soundmanager.hpp"
#include "src/Sound/voice.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

namespace {
KSSubsystemMgr::Registrant<AVSoundManager> registerSound(KSSubsystemMgr::SOUND, {{"KSSoundMgr", 0}});
KSSubsystemMgr::Registrant<AVVoiceMgr> registerVoice(KSSubsystemMgr::DISPLAY);
} // namespace

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void av_link_sound_registrations() {}
