// The probe's "ident" and "beacon" commands: the Morse ident of a navaid and the keyed tone
// of a marker beacon as the tone generators make them, written as sound files anyone can play.
//
//   sound-probe ident TEXT HZ --out id.wav
//       Prints the ident's size in bytes (8-bit samples at 22050 Hz) and its length in
//       seconds, and writes it as 16-bit PCM (the silence byte as 0).
//   sound-probe beacon inner|middle|outer SECONDS --out marker.wav
//       Writes the marker's sample looped for SECONDS, as the receiver plays it.
#include "src/Sound/beacon.hpp"

#include "keelson/sound/sound_probe_commands.hpp"
#include "keelson/sound/wav_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

bool writeBytes(const std::vector<unsigned char>& data, const std::string& out)
{
    std::vector<int16_t> pcm(data.size());
    std::transform(data.begin(), data.end(), pcm.begin(), [](unsigned char b) {
        return int16_t(std::min(32767, (int(b) - AVSoundGenerator::kSilence) * 256));
    });
    if (ksWriteWav(KSPath(out), pcm, 1, AVSoundGenerator::kSampleRate))
        return true;
    std::cerr << "cannot write " << out << "\n";
    return false;
}

int beacon(const std::vector<std::string>& args)
{
    char* end = nullptr;
    const double seconds = args.size() == 5 ? std::strtod(args[2].c_str(), &end) : 0;
    if (args.size() != 5 || args[3] != "--out" || *end != '\0' || !(seconds > 0 && seconds <= 600) ||
        (args[1] != "inner" && args[1] != "middle" && args[1] != "outer")) {
        std::cerr << "usage: sound-probe beacon inner|middle|outer SECONDS --out marker.wav\n";
        return 2;
    }
    AVBeacon* markers = AVBeacon::instance();
    const KSSoundSample_ptr sample =
        args[1] == "inner" ? markers->get_inner() : args[1] == "middle" ? markers->get_middle() : markers->get_outer();
    if (!sample || !sample->get_data()) {
        std::cerr << "no marker sample\n";
        return 1;
    }
    const size_t total = size_t(seconds * AVSoundGenerator::kSampleRate);
    std::vector<unsigned char> data(total);
    for (size_t i = 0; i < total; ++i)
        data[i] = sample->get_data()[i % sample->get_size()];
    std::printf("pattern: %zu samples\n", sample->get_size());
    return writeBytes(data, args[4]) ? 0 : 1;
}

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
    std::printf("bytes: %zu\nseconds: %.3f\ntone: %d Hz\n", data.size(),
                double(data.size()) / AVSoundGenerator::kSampleRate,
                AVSoundGenerator::kSampleRate / AVSoundGenerator::period(int(hz)));
    return writeBytes(data, args[4]) ? 0 : 1;
}

const KSSoundProbeCommandRegistrant registerIdent({"ident", "ident TEXT HZ --out id.wav", ident});
const KSSoundProbeCommandRegistrant registerBeacon({"beacon", "beacon inner|middle|outer SECONDS --out marker.wav",
                                                    beacon});

} // namespace
