// voice-probe: one message through a voice, outside the simulator.
//
//   voice-probe say TEXT [--festival HOST:PORT] [--htsvoice VOICEFILE] [--wav FILE]
//       Without --festival: the synthesiser speaks TEXT on the default sound device (and writes
//       it to FILE when asked); prints the length of the speech. It speaks with VOICEFILE when
//       given one that loads, otherwise with the built-in voice. With --festival:
//       a speech-server voice sends TEXT to the Festival server at HOST:PORT and prints
//       whether the server answered.
//
// Exit status: 0 when the text was spoken, 1 when it could not be, 2 for bad arguments.

#include "src/Main/globals.hpp"
#include "src/Sound/festival_voice.hpp"
#include "src/Sound/voice.hpp"
#include "src/Sound/voice_synthesizer.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/sound/sound_mgr.hpp"
#include "keelson/sound/wav_writer.hpp"

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: voice-probe say TEXT [--festival HOST:PORT] [--htsvoice VOICEFILE] [--wav FILE]\n";
    return 2;
}

int sayThroughFestival(const std::string& text, const std::string& server)
{
    const size_t colon = server.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == server.size())
        return usage();
    KSPropertyNode* root = theGlobalState->getPropRoot();
    root->setBoolValue("/sim/sound/working", true);
    root->setBoolValue("/sim/sound/voices/enabled", true);
    root->setStringValue("/sim/sound/voices/host", server.substr(0, colon));
    root->setStringValue("/sim/sound/voices/port", server.substr(colon + 1));
    KSPropertyNode* voice = root->getNode("/sim/sound/voices/voice", true);
    voice->setBoolValue("festival", true);
    voice->setStringValue("desc", "voice-probe");
    voice->setDoubleValue("volume", 1.0);
    voice->setDoubleValue("pitch", 110.0);
    voice->setDoubleValue("speed", 1.0);

    AVVoiceMgr mgr;
    mgr.init();
    if (mgr.voices().empty() || !dynamic_cast<AVFestivalVoice*>(mgr.voices()[0].get())) {
        std::cout << "no Festival server at " << server << "\n";
        mgr.shutdown();
        return 1;
    }
    voice->setStringValue("text", text);
    mgr.waitUntilSpoken();
    mgr.shutdown();
    std::cout << "sent to the Festival server at " << server << "\n";
    return 0;
}

int saySynthesized(const std::string& text, const std::string& voiceFile, const std::string& wav)
{
    FLITEVoiceSynthesizer synthesizer(voiceFile);
    std::cout << "voice: " << (synthesizer.voiceFileLoaded() ? voiceFile : std::string("built-in")) << "\n";
    KSSoundSample_ptr sample = synthesizer.synthesize(text, 1.0, 0.5, 0.5);
    if (!sample) {
        std::cout << "the synthesiser made nothing of the text\n";
        return 1;
    }
    const double seconds = double(sample->get_no_samples()) / sample->get_frequency();
    std::cout << "speech: " << sample->get_no_samples() << " samples at " << sample->get_frequency() << " Hz, "
              << seconds << " s\n";
    if (!wav.empty()) {
        const auto* data = reinterpret_cast<const int16_t*>(sample->get_data());
        if (!ksWriteWav(KSPath(wav), std::vector<int16_t>(data, data + sample->get_no_samples()), 1,
                        sample->get_frequency())) {
            std::cerr << "cannot write " << wav << "\n";
            return 1;
        }
    }

    KSSoundMgr sound;
    sound.init();
    if (!sound.has_device()) {
        std::cout << "no sound device: nothing played\n";
        return 0;
    }
    sound.activate();
    sound.set_volume(1.0f);
    KSSampleGroup* group = sound.find("voice-probe", true);
    group->follow_listener(true);
    group->add(sample, "speech");
    group->play_once("speech");
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 0.3);
    while (std::chrono::steady_clock::now() < end) {
        sound.update(0.02);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sound.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2 || args[0] != "say")
        return usage();
    std::string festival, voiceFile, wav;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--festival" && i + 1 < args.size())
            festival = args[++i];
        else if (args[i] == "--htsvoice" && i + 1 < args.size())
            voiceFile = args[++i];
        else if (args[i] == "--wav" && i + 1 < args.size())
            wav = args[++i];
        else
            return usage();
    }
    ksLogStream().setLogLevels(KS_ALL, KS_WARN);
    auto globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    const int status =
        festival.empty() ? saySynthesized(args[1], voiceFile, wav) : sayThroughFestival(args[1], festival);
    globals.reset();
    theGlobalState = nullptr;
    return status;
}
