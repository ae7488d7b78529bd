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
//   sound-probe fx FILE [--set PATH=VALUE@T ...] [--seconds S] --out capture.wav
//       Loads the sounds of the sound configuration FILE, writes each PATH=VALUE at T
//       seconds and runs frames of 1/60 s (for S seconds, else one second past the last
//       write), listener and sounds at one place; prints "T NAME start" and "T NAME stop"
//       as each sound starts and stops, and writes what the listener hears.
//
// Libraries above the core add commands of their own (sound_probe_commands.hpp).

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/sound/sound_mgr.hpp"
#include "keelson/sound/sound_probe_commands.hpp"
#include "keelson/sound/wav_reader.hpp"
#include "keelson/sound/wav_writer.hpp"
#include "keelson/sound/xmlsound.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns 2, the exit status for a bad command line, so a command can end with "return usage()".
// Status 1 is for a device or file that failed. Registered commands are listed after the built-in
// ones.
int usage()
{
    std::cerr << "usage: sound-probe wavinfo FILE [--raw OUT]\n"
                 "       sound-probe devices\n"
                 "       sound-probe place FILE --ref R --max M --at D1,D2,... --out capture.wav\n"
                 "       sound-probe fx FILE [--set PATH=VALUE@T ...] [--seconds S] --out capture.wav\n";
    for (const KSSoundProbeCommand& command : ksSoundProbeCommands())
        std::cerr << "       sound-probe " << command.usage << "\n";
    return 2;
}

// Finds the first argument equal to the name and returns the one after it, whatever that looks
// like. An absent option and one given last without a value both give an empty string, so callers
// can't tell them apart. Writing the bound as i + 1 < size also holds for an empty list, where
// size - 1 would wrap round.
std::string option(const std::vector<std::string>& args, const std::string& name)
{
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return args[i + 1];
    return {};
}

// Accepts the text only if strtod uses all of it and the result is finite: "12.5" passes, while
// "", "12x", "inf" and "1e999" fail. The value is overwritten even when the result is false, so a
// default kept in it is lost.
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
    // The low two bits of the format code are the channel count and the next three, read in place,
    // the bits per sample: 0x12 means 2 tracks of 16 bits. Then 4000 bytes make 4000 * 8 / (2 *
    // 16) = 1000 frames. The frame count is given as 0 when either part is 0, which avoids a
    // division by zero.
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
        // Flushed before the stream is tested, as a full disk may only show when the buffered
        // bytes are written out.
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
    // Read before stop(), which releases the device. The listing above is printed either way; only
    // the exit status tells whether a device was opened.
    const bool ok = mgr.has_device();
    mgr.stop();
    return ok ? 0 : 1;
}

// Plays one looped sample and moves its group, not the listener, from distance to distance. Each
// distance gets its own level line on standard output, and the kept audio of all of them goes one
// after another into a single file.
int place(const std::vector<std::string>& args)
{
    double ref = 0, max = 0;
    const std::string out = option(args, "--out");
    std::vector<double> distances;
    std::istringstream at(option(args, "--at"));
    // Splits at the commas. An empty item, as in "10,,20", fails in number() and ends in the usage
    // text; a missing --at gives no items at all and is caught by the test for empty distances
    // below.
    for (std::string item; std::getline(at, item, ',');) {
        double d = 0;
        if (!number(item, d) || d < 0)
            return usage();
        distances.push_back(d);
    }
    if (args.size() < 2 || !number(option(args, "--ref"), ref) || !number(option(args, "--max"), max) ||
        out.empty() || distances.empty())
        return usage();

    // 44100 / 60 = 735 frames, exactly the audio of one 1/60 s update. The rate, this count and
    // the step given to update() must change together, or the simulated time and the rendered time
    // drift apart.
    constexpr unsigned kRate = 44100, kFramesPerUpdate = 735;
    KSSoundMgr mgr;
    // Has to come before init(), which is where the choice between the loopback and a real device
    // takes effect.
    mgr.use_loopback(kRate);
    mgr.init();
    if (!mgr.has_device()) {
        std::cerr << "no loopback device\n";
        return 1;
    }
    // The manager starts with volume 0 and is inactive after init(), and an inactive manager does
    // not update its groups, so both calls are needed before anything can be heard.
    mgr.set_volume(1);
    mgr.activate();
    KSPath file(args[1]);
    // The sample looks its file up by name and directory, so a relative argument is first joined
    // to the current directory to give dirPath() a full path.
    if (!file.isAbsolute())
        file = KSPath(keelson::Dir::current().path(), args[1]);
    KSSoundSample_ptr sample = new KSSoundSample(file.file(), file.dirPath());
    // The constructor stores the path that the lookup found as the name, so an empty name means
    // there is no such file.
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
        // Raising only the elevation moves the group along the vertical through the listener, so
        // the straight-line distance is d itself.
        group->set_position(KSGeod::fromRadM(listener.getLongitudeRad(), listener.getLatitudeRad(),
                                             listener.getElevationM() + d));
        double sum = 0;
        // 65 updates are run and the first 5 dropped, which leaves 60 * 735 = 44100 frames, one
        // second for each distance.
        for (int f = 0; f < 65; ++f) {
            mgr.set_position(KSVec3<double>::fromGeod(listener), listener);
            mgr.update(1.0 / 60);
            mgr.render(frame.data(), kFramesPerUpdate);
            if (f < 5)
                continue;  // the move's gain ramp
            capture.insert(capture.end(), frame.begin(), frame.end());
            // Summed as double: a single squared 16-bit sample can reach 2^30, so an int would
            // overflow after very few of them.
            for (int16_t s : frame)
                sum += double(s) * s;
        }
        // The frame holds both channels, 1470 values, so the mean is over 60 * 1470 = 88200
        // values. Dividing by 32768 relates it to full scale: a steady 16384 gives 0.5, or about
        // -6.02 dB. Complete silence is printed as minus infinity.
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

// A property write waiting for its time, in seconds from the start of the run. The value stays
// text until it is applied, when fx() decides between number and string.
struct TimedWrite {
    double at;
    std::string path;
    std::string value;
};

// "PATH=VALUE@T"; false when it is not of that form.
bool parseWrite(const std::string& text, TimedWrite& write)
{
    const size_t eq = text.find('='), at = text.rfind('@');
    if (eq == std::string::npos || at == std::string::npos || at < eq || eq == 0)
        return false;
    write.path = text.substr(0, eq);
    write.value = text.substr(eq + 1, at - eq - 1);
    return number(text.substr(at + 1), write.at) && write.at >= 0;
}

// Runs a fixed number of frames, each in the same order: due writes, sounds, manager, render. A
// property change thus reaches the sounds and the mixer within the frame it falls in.
int fx(const std::vector<std::string>& args)
{
    const std::string out = option(args, "--out");
    std::vector<TimedWrite> writes;
    // Walks the arguments itself because --set may be repeated, while option() returns only the
    // first match. It starts at 2, past the command and FILE.
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] != "--set")
            continue;
        TimedWrite w;
        if (i + 1 >= args.size() || !parseWrite(args[i + 1], w)) {
            std::cerr << "bad --set: expected PATH=VALUE@SECONDS\n";
            return 2;
        }
        writes.push_back(w);
    }
    // The sort is stable, so writes for the same time keep their command-line order and the last
    // one given for a path wins.
    std::stable_sort(writes.begin(), writes.end(), [](const TimedWrite& a, const TimedWrite& b) { return a.at < b.at; });
    // With a last write at 2.5 s the run lasts 3.5 s. A given --seconds replaces this, and writes
    // due after its end are not made.
    double seconds = writes.empty() ? 1.0 : writes.back().at + 1.0;
    const std::string given = option(args, "--seconds");
    if (args.size() < 2 || out.empty() || (!given.empty() && (!number(given, seconds) || seconds <= 0 || seconds > 3600)))
        return usage();

    KSPath file(args[1]);
    if (!file.isAbsolute())
        file = KSPath(keelson::Dir::current().path(), args[1]);
    KSPropertyNode_ptr config = new KSPropertyNode;
    try {
        readProperties(file, config.get());
    } catch (const ks_exception& e) {
        std::cerr << "cannot read " << args[1] << ": " << e.getFormattedMessage() << "\n";
        return 1;
    } catch (const std::string& e) {
        std::cerr << "cannot read " << args[1] << ": " << e << "\n";
        return 1;
    }

    constexpr unsigned kRate = 44100, kFramesPerUpdate = 735;
    constexpr double kFrame = 1.0 / 60;
    KSSoundMgr mgr;
    mgr.use_loopback(kRate);
    mgr.init();
    if (!mgr.has_device()) {
        std::cerr << "no loopback device\n";
        return 1;
    }
    mgr.set_volume(1);
    mgr.activate();
    const KSGeod place = KSGeod::fromRadM(0.1, 0.8, 100.0);
    KSSampleGroup* group = mgr.find("fx", true);
    group->set_position(place);

    // The live property tree, separate from the configuration: the sounds are initialised against
    // it and --set writes into it. It starts empty.
    KSPropertyNode_ptr root = new KSPropertyNode;
    std::vector<std::unique_ptr<KSXmlSound>> sounds;
    if (KSPropertyNode* entries = config->getNode("fx")) {
        for (int i = 0; i < entries->nChildren(); ++i) {
            auto sound = std::make_unique<KSXmlSound>();
            try {
                // An entry that returns false or throws is left out and the others still run; it
                // does not change the exit status.
                if (sound->init(root.get(), entries->getChild(i), group, nullptr, file.dirPath()))
                    sounds.push_back(std::move(sound));
            } catch (const ks_exception& e) {
                std::cerr << "entry " << i << ": " << e.getFormattedMessage() << "\n";
            } catch (const std::string& e) {
                std::cerr << "entry " << i << ": " << e << "\n";
            }
        }
    }
    for (auto& sound : sounds)
        sound->start();

    std::vector<int16_t> capture, frame(2 * kFramesPerUpdate);
    // Runs parallel to sounds by index, so sounds must not grow or shrink during the loop.
    // Starting from false makes a sound that is active after the first update print a start at
    // 0.000.
    std::vector<bool> active(sounds.size(), false);
    size_t next = 0;
    // Rounded, not cut off: a quotient that comes out just below 210 for 3.5 s would otherwise
    // lose a frame.
    const int frames = int(std::lround(seconds / kFrame));
    for (int f = 0; f < frames; ++f) {
        const double t = f * kFrame;
        // A write happens in the first frame at or after its time: one for 0.02 s waits for frame
        // 2, at 0.033 s. The small tolerance keeps a write meant for a frame's exact time from
        // slipping to the next one through rounding.
        for (; next < writes.size() && writes[next].at <= t + 1e-9; ++next) {
            try {
                double v = 0;
                // Text that reads as a finite number is stored as a double; the rest, such as
                // "true" or "nan", is stored as a string.
                if (number(writes[next].value, v))
                    root->setDoubleValue(writes[next].path, v);
                else
                    root->setStringValue(writes[next].path, writes[next].value);
            } catch (const std::string& e) {
                std::cerr << "bad --set path " << writes[next].path << ": " << e << "\n";
                return 2;
            }
        }
        for (size_t i = 0; i < sounds.size(); ++i) {
            sounds[i]->update(kFrame);
            // Only the state after each update is compared, so a stop and restart within one
            // update prints nothing.
            if (sounds[i]->is_active() != active[i]) {
                active[i] = sounds[i]->is_active();
                std::cout << std::fixed << std::setprecision(3) << t << " " << sounds[i]->get_name()
                          << (active[i] ? " start" : " stop") << "\n";
            }
        }
        mgr.set_position(KSVec3<double>::fromGeod(place), place);
        mgr.update(kFrame);
        mgr.render(frame.data(), kFramesPerUpdate);
        capture.insert(capture.end(), frame.begin(), frame.end());
    }
    mgr.stop();
    // The sounds were given the group at init(), so they are destroyed while mgr still exists.
    sounds.clear();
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
    if (args[0] == "fx")
        return fx(args);
    // Reached only when no built-in name matched, so a registered command cannot replace one of
    // those. Among registered commands with the same name, the first in the list runs.
    for (const KSSoundProbeCommand& command : ksSoundProbeCommands())
        if (args[0] == command.name)
            return command.run(args);
    return usage();
}
