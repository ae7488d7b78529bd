// sound-probe: one piece of the sound layer from the command line.
//
//   sound-probe wavinfo FILE [--raw OUT]
//       What the WAV reader makes of FILE (format code, frequency, size, block alignment),
//       every compressed encoding expanded to signed 16-bit PCM, written raw to OUT if asked.
//   sound-probe devices
//       Opens the default output device and lists the OpenAL implementation and its devices.
//   sound-probe place FILE --ref R --max M --at D1,D2,... --out capture.wav
//       Plays FILE looped on the loopback device at each distance in turn (metres straight
//       above the listener), one second each, and writes what the listener hears.

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/sound/sound_mgr.hpp"
#include "keelson/sound/wav_reader.hpp"
#include "keelson/sound/wav_writer.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: sound-probe wavinfo FILE [--raw OUT]\n"
                 "       sound-probe devices\n"
                 "       sound-probe place FILE --ref R --max M --at D1,D2,... --out capture.wav\n";
    return 2;
}

std::string option(const std::vector<std::string>& args, const std::string& name)
{
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return args[i + 1];
    return {};
}

bool number(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(value);
}

int wavinfo(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        return usage();
    unsigned format = 0, blockAlign = 0;
    size_t size = 0;
    float frequency = 0;
    KSSoundData data = loadWAVFromFile(KSPath(args[1]), KSWavPassThrough{}, format, size, frequency, blockAlign);
    ksShutdownLogging();  // the reader's reason, if any, is printed before the verdict
    if (!data) {
        std::cerr << "not loaded: " << args[1] << "\n";
        return 1;
    }
    const unsigned tracks = format & 3, bits = format & 0x1c;
    std::cout << "format: " << format << "\n"
              << "tracks: " << tracks << "\n"
              << "bits: " << bits << "\n"
              << "frequency: " << frequency << "\n"
              << "size: " << size << "\n"
              << "frames: " << (tracks && bits ? size * 8 / (tracks * bits) : 0) << "\n"
              << "block alignment: " << blockAlign << "\n";
    const std::string raw = option(args, "--raw");
    if (!raw.empty()) {
        ks_ofstream out(KSPath(raw), std::ios_base::out | std::ios_base::binary);
        out.write(reinterpret_cast<const char*>(data.get()), std::streamsize(size));
        out.flush();
        if (!out) {
            std::cerr << "cannot write " << raw << "\n";
            return 1;
        }
    }
    return 0;
}

int devices()
{
    KSSoundMgr mgr;
    mgr.init();
    std::cout << "vendor: " << mgr.get_vendor() << "\n"
              << "renderer: " << mgr.get_renderer() << "\n"
              << "sources: " << mgr.free_source_count() << "\n"
              << "devices:\n";
    for (const std::string& device : mgr.get_available_devices())
        std::cout << "  " << device << "\n";
    const bool ok = mgr.has_device();
    mgr.stop();
    return ok ? 0 : 1;
}

int place(const std::vector<std::string>& args)
{
    double ref = 0, max = 0;
    const std::string out = option(args, "--out");
    std::vector<double> distances;
    std::istringstream at(option(args, "--at"));
    for (std::string item; std::getline(at, item, ',');) {
        double d = 0;
        if (!number(item, d) || d < 0)
            return usage();
        distances.push_back(d);
    }
    if (args.size() < 2 || !number(option(args, "--ref"), ref) || !number(option(args, "--max"), max) ||
        out.empty() || distances.empty())
        return usage();

    constexpr unsigned kRate = 44100, kFramesPerUpdate = 735;
    KSSoundMgr mgr;
    mgr.use_loopback(kRate);
    mgr.init();
    if (!mgr.has_device()) {
        std::cerr << "no loopback device\n";
        return 1;
    }
    mgr.set_volume(1);
    mgr.activate();
    KSPath file(args[1]);
    if (!file.isAbsolute())
        file = KSPath(keelson::Dir::current().path(), args[1]);
    KSSoundSample_ptr sample = new KSSoundSample(file.file(), file.dirPath());
    if (sample->get_name().empty()) {
        std::cerr << "not found: " << args[1] << "\n";
        return 1;
    }
    sample->set_reference_dist(float(ref));
    sample->set_max_dist(float(max));
    KSSampleGroup* group = mgr.find("probe", true);
    group->add(sample, "sound");
    group->play_looped("sound");

    const KSGeod listener = KSGeod::fromRadM(0.1, 0.8, 100.0);
    std::vector<int16_t> capture, frame(2 * kFramesPerUpdate);
    for (double d : distances) {
        group->set_position(KSGeod::fromRadM(listener.getLongitudeRad(), listener.getLatitudeRad(),
                                             listener.getElevationM() + d));
        double sum = 0;
        for (int f = 0; f < 65; ++f) {
            mgr.set_position(KSVec3<double>::fromGeod(listener), listener);
            mgr.update(1.0 / 60);
            mgr.render(frame.data(), kFramesPerUpdate);
            if (f < 5)
                continue;  // the move's gain ramp
            capture.insert(capture.end(), frame.begin(), frame.end());
            for (int16_t s : frame)
                sum += double(s) * s;
        }
        const double rms = std::sqrt(sum / (60.0 * frame.size())) / 32768.0;
        std::printf("at %g m: %s, rms %.2f dB\n", d, sample->has_source() ? "sounding" : "out of range",
                    rms > 0 ? 20 * std::log10(rms) : -INFINITY);
    }
    mgr.stop();
    if (!ksWriteWav(KSPath(out), capture, 2, kRate)) {
        std::cerr << "cannot write " << out << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    if (args[0] == "wavinfo")
        return wavinfo(args);
    if (args[0] == "devices")
        return devices();
    if (args[0] == "place")
        return place(args);
    return usage();
}
