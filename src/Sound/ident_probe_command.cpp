// The probe's "ident" command: the Morse ident of a navaid as the tone generator makes it,
// written as a sound file anyone can play.
//
//   sound-probe ident TEXT HZ --out id.wav
//       Prints the ident's size in bytes (8-bit samples at 22050 Hz) and its length in
//       seconds, and writes it as 16-bit PCM (the silence byte as 0).
#include "src/Sound/beacon.hpp"

#include "keelson/sound/sound_probe_commands.hpp"
#include "keelson/sound/wav_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

int ident(const std::vector<std::string>& args)
{
    if (args.size() != 5 || args[3] != "--out") {
        std::cerr << "usage: sound-probe ident TEXT HZ --out id.wav\n";
        return 2;
    }
    char* end = nullptr;
    const long hz = std::strtol(args[2].c_str(), &end, 10);
    if (args[2].empty() || *end != '\0' || hz < 1 || hz > AVSoundGenerator::kSampleRate / 2) {
        std::cerr << "bad tone frequency: " << args[2] << " (1 to 11025 Hz)\n";
        return 2;
    }
    const std::vector<unsigned char> data = AVMorse::instance()->make_ident_data(args[1], int(hz));
    std::vector<int16_t> pcm(data.size());
    std::transform(data.begin(), data.end(), pcm.begin(), [](unsigned char b) {
        return int16_t(std::min(32767, (int(b) - AVSoundGenerator::kSilence) * 256));
    });
    std::printf("bytes: %zu\nseconds: %.3f\ntone: %d Hz\n", data.size(),
                double(data.size()) / AVSoundGenerator::kSampleRate,
                AVSoundGenerator::kSampleRate / AVSoundGenerator::period(int(hz)));
    if (!ksWriteWav(KSPath(args[4]), pcm, 1, AVSoundGenerator::kSampleRate)) {
        std::cerr << "cannot write " << args[4] << "\n";
        return 1;
    }
    return 0;
}

const KSSoundProbeCommandRegistrant registerIdent({"ident", "ident TEXT HZ --out id.wav", ident});

} // namespace
