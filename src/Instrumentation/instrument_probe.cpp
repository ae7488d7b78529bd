// instrument-probe: runs an aircraft's systems and instruments on their own against a flight
// state given on the command line or replayed from a flight log, for checking a figure by hand.
//
//   instrument-probe [--systems FILE] [--instruments FILE] [--home DIR]
//                    [--set PATH=VALUE[@T]]... [--replay flight.csv]
//                    [--dt SECONDS] [--steps N] [--utc SECONDS] [--print PATH[,PATH...]]...
//                    [--script FILE] [--words] [--ai FILE]
//
// --set writes the value before the first step whose time is at or after T (default 0).
// --replay takes a flight log's columns whose titles are property paths as the flight state,
// interpolated in its "Time" column; an empty field leaves its property alone, and columns
// of the panel's own outputs (under /instrumentation and /autopilot) are not replayed. After the last step each --print path is written, the
// values of one line separated by blanks. The files named are opened as given; the files
// they name in turn resolve through the aircraft folder (the systems file's folder's parent)
// and the data folder, as in the simulator. Without an environment manager the airspeed
// indicator takes the outside temperature from "/environment/temperature-degc". The simulated
// time of day (for the clock) starts at --utc, seconds since 1970 (default: now), at the
// position the properties give, in the zone the system's zone table gives for it. With --home
// the navigation cache of that folder is opened for the radios (as the simulator leaves it).
// Without --systems the powered instruments' supplies read 28 V unless a --set gives them a
// value.
//
// --script FILE: timed property writes, one per line, "TIME PATH=VALUE" (seconds of
// simulated time; blank lines and lines starting with # are skipped), applied like --set.
// Without --steps a script runs until 3 s after its last write.
// --words: the sound runs on OpenAL Soft's loopback device (rendered frame by frame, nothing
// reaches a sound card) and every word a ground proximity computer starts to say is printed as
// "TIME WORD" on its own line, TIME in seconds of simulated time (the traffic unit's words
// too).
// --ai FILE: traffic under /ai/models, one row per line, "TIME OBJECT LAT LON ALT-FT
// HEADING-DEG SPEED-KT [CALLSIGN]" (OBJECT such as aircraft[0]), or "TIME OBJECT remove". An
// object appears at its first row; between two rows its position and altitude move linearly
// (its vertical speed from them), after its last it stays; a remove row deletes it.

#include "src/Instrumentation/airdata/airspeed_indicator.hpp"
#include "src/Instrumentation/instrument.hpp"
#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Instrumentation/mk_viii/mk_viii.hpp"
#include "src/Instrumentation/tcas/tcas.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Sound/soundmanager.hpp"
#include "src/Systems/system_mgr.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"
#include "keelson/timing/zonefile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: instrument-probe [--systems FILE] [--instruments FILE] [--home DIR]\n"
                         "                        [--set PATH=VALUE[@T]]... [--replay flight.csv]\n"
                         "                        [--dt SECONDS] [--steps N] [--utc SECONDS] [--print PATH[,PATH...]]...\n"
                         "                        [--script FILE] [--words] [--ai FILE]\n");
    return 2;
}

bool number(const std::string& text, double* out)
{
    char* end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0';
}

struct Setting {
    std::string path, value;
    double time = 0;
    bool done = false;
};

/// What the instruments and the autopilot make, which a flight log may hold for reading: the
/// probe computes these itself, so a replay leaves them alone (they may be text, too).
bool isPanelOutput(const std::string& path)
{
    return path.rfind("/instrumentation/", 0) == 0 || path.rfind("/autopilot/", 0) == 0;
}

/// A flight log: the time column and the columns that name properties.
struct Replay {
    std::vector<std::string> paths;
    std::vector<int> columns;
    std::vector<double> times;
    std::vector<std::vector<double>> rows;  // one value per path

    bool load(const KSPath& file, std::string& error)
    {
        ks_ifstream in(file, std::ios::in | std::ios::binary);
        if (!in) {
            error = "cannot open " + file.utf8Str();
            return false;
        }
        std::string line;
        if (!std::getline(in, line)) {
            error = file.utf8Str() + " is empty";
            return false;
        }
        const std::vector<std::string> header = split(line);
        int timeColumn = -1;
        for (int i = 0; i < int(header.size()); ++i) {
            if (header[i] == "Time")
                timeColumn = i;
            else if (!header[i].empty() && header[i][0] == '/' && !isPanelOutput(header[i])) {
                paths.push_back(header[i]);
                columns.push_back(i);
            }
        }
        if (timeColumn < 0) {
            error = file.utf8Str() + " has no \"Time\" column";
            return false;
        }
        int lineNo = 1;
        while (std::getline(in, line)) {
            ++lineNo;
            if (line.empty() || line == "\r")
                continue;
            const std::vector<std::string> fields = split(line);
            double t = 0;
            if (int(fields.size()) <= timeColumn || !number(fields[timeColumn], &t)) {
                error = file.utf8Str() + ":" + std::to_string(lineNo) + ": no time";
                return false;
            }
            std::vector<double> row;
            for (int c : columns) {
                // An empty field is a property that held no value then: it is not written.
                double v = std::numeric_limits<double>::quiet_NaN();
                if (c < int(fields.size()) && !fields[c].empty() && !number(fields[c], &v)) {
                    error = file.utf8Str() + ":" + std::to_string(lineNo) + ": not a number: " + fields[c];
                    return false;
                }
                row.push_back(v);
            }
            times.push_back(t);
            rows.push_back(std::move(row));
        }
        return true;
    }

    void apply(double t) const
    {
        if (times.empty())
            return;
        size_t i = std::upper_bound(times.begin(), times.end(), t) - times.begin();
        const size_t a = i == 0 ? 0 : i - 1;
        const size_t b = std::min(i, times.size() - 1);
        const double span = times[b] - times[a];
        const double f = span > 0 ? std::clamp((t - times[a]) / span, 0.0, 1.0) : 0.0;
        for (size_t k = 0; k < paths.size(); ++k) {
            const double va = rows[a][k], vb = std::isnan(rows[b][k]) ? va : rows[b][k];
            if (!std::isnan(va))
                avSetDouble(paths[k], va + (vb - va) * f);
        }
    }

    static std::vector<std::string> split(std::string line)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> out;
        std::string field;
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted) {
                if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                    field += '"', ++i;
                else if (c == '"')
                    quoted = false;
                else
                    field += c;
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                out.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        out.push_back(field);
        return out;
    }
};

/// A script of timed writes: "TIME PATH=VALUE" per line.
bool readScript(const std::string& file, std::vector<Setting>& settings, std::string& error)
{
    ks_ifstream in(KSPath::fromUtf8(file), std::ios::in | std::ios::binary);
    if (!in) {
        error = "cannot open the script " + file;
        return false;
    }
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const size_t gap = line.find_first_of(" \t", first);
        const size_t rest = gap == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", gap);
        Setting s;
        if (rest == std::string::npos || !number(line.substr(first, gap - first), &s.time) || !(s.time >= 0)) {
            error = file + ":" + std::to_string(lineNo) + ": wants TIME PATH=VALUE";
            return false;
        }
        const std::string write = line.substr(rest);
        const size_t eq = write.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = file + ":" + std::to_string(lineNo) + ": wants TIME PATH=VALUE";
            return false;
        }
        s.path = write.substr(0, eq);
        s.value = write.substr(eq + 1);
        settings.push_back(s);
    }
    return true;
}

/// Scripted traffic: the rows of each object in time order.
struct AiTraffic {
    struct Row {
        double time = 0, lat = 0, lon = 0, alt = 0, heading = 0, speed = 0;
        std::string callsign;
        bool remove = false;
    };
    std::map<std::string, std::vector<Row>> objects;

    bool load(const std::string& file, std::string& error)
    {
        ks_ifstream in(KSPath::fromUtf8(file), std::ios::in | std::ios::binary);
        if (!in) {
            error = "cannot open the traffic script " + file;
            return false;
        }
        std::string line;
        for (int lineNo = 1; std::getline(in, line); ++lineNo) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string w; fields >> w;)
                f.push_back(w);
            if (f.empty() || f[0][0] == '#')
                continue;
            Row r;
            const bool plainName = f.size() >= 2 && f[1].find('/') == std::string::npos && f[1].find("..") == std::string::npos;
            if (f.size() == 3 && f[2] == "remove" && plainName && number(f[0], &r.time)) {
                r.remove = true;
            } else if ((f.size() == 7 || f.size() == 8) && plainName && number(f[0], &r.time) && number(f[2], &r.lat) &&
                       number(f[3], &r.lon) && number(f[4], &r.alt) && number(f[5], &r.heading) && number(f[6], &r.speed)) {
                if (f.size() == 8)
                    r.callsign = f[7];
            } else {
                error = file + ":" + std::to_string(lineNo) +
                        ": wants TIME OBJECT LAT LON ALT-FT HEADING-DEG SPEED-KT [CALLSIGN], or TIME OBJECT remove";
                return false;
            }
            auto& rows = objects[f[1]];
            if (!rows.empty() && r.time < rows.back().time) {
                error = file + ":" + std::to_string(lineNo) + ": the rows of " + f[1] + " go back in time";
                return false;
            }
            rows.push_back(r);
        }
        return true;
    }

    void apply(double t) const
    {
        KSPropertyNode* models = avGetNode("/ai/models", true);
        for (const auto& [name, rows] : objects) {
            if (rows.empty() || t < rows.front().time)
                continue;
            size_t i = 0;
            while (i + 1 < rows.size() && rows[i + 1].time <= t)
                ++i;
            const Row& a = rows[i];
            if (a.remove) {
                if (KSPropertyNode* o = models->getNode(name))
                    o->getParent()->removeChild(o->getName(), o->getIndex());
                continue;
            }
            const Row& b = i + 1 < rows.size() && !rows[i + 1].remove ? rows[i + 1] : a;
            const double span = b.time - a.time;
            const double f = span > 0 ? (t - a.time) / span : 0;
            KSPropertyNode* o = models->getNode(name, true);
            o->setDoubleValue("position/latitude-deg", a.lat + (b.lat - a.lat) * f);
            o->setDoubleValue("position/longitude-deg", a.lon + (b.lon - a.lon) * f);
            o->setDoubleValue("position/altitude-ft", a.alt + (b.alt - a.alt) * f);
            o->setDoubleValue("velocities/vertical-speed-fps", span > 0 ? (b.alt - a.alt) / span : 0);
            o->setDoubleValue("orientation/true-heading-deg", a.heading);
            o->setDoubleValue("velocities/true-airspeed-kt", a.speed);
            o->setStringValue("callsign", a.callsign);
        }
    }
};

KSPropertyNode_ptr readFile(const std::string& file, const char* what)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    try {
        readProperties(KSPath::fromUtf8(file), root.get());
    } catch (const ks_exception& e) {
        std::fprintf(stderr, "instrument-probe: cannot read the %s %s: %s\n", what, file.c_str(),
                     e.getFormattedMessage().c_str());
        return {};
    }
    return root;
}

} // namespace

int main(int argc, char** argv)
{
    std::string systemsFile, instrumentsFile, homeDir, replayFile;
    std::vector<Setting> settings;
    std::vector<std::string> printed;
    double dt = 1.0 / 60;
    double steps = 1;
    bool stepsGiven = false, scriptGiven = false;
    double utc = 0;
    bool words = false;
    AiTraffic traffic;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--systems" && more) {
            systemsFile = argv[++i];
        } else if (arg == "--instruments" && more) {
            instrumentsFile = argv[++i];
        } else if (arg == "--home" && more) {
            homeDir = argv[++i];
        } else if (arg == "--replay" && more) {
            replayFile = argv[++i];
        } else if (arg == "--set" && more) {
            const std::string text = argv[++i];
            const size_t eq = text.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "instrument-probe: --set wants PATH=VALUE[@T]: %s\n", text.c_str());
                return 2;
            }
            Setting s{text.substr(0, eq), text.substr(eq + 1)};
            const size_t at = s.value.rfind('@');
            if (at != std::string::npos) {
                if (!number(s.value.substr(at + 1), &s.time)) {
                    std::fprintf(stderr, "instrument-probe: not a time: %s\n", text.c_str());
                    return 2;
                }
                s.value.resize(at);
            }
            settings.push_back(s);
        } else if ((arg == "--dt" || arg == "--steps") && more) {
            double* target = arg == "--dt" ? &dt : &steps;
            stepsGiven = stepsGiven || target == &steps;
            if (!number(argv[++i], target) || !(*target > 0) || (target == &steps && *target > 1e8)) {
                std::fprintf(stderr, "instrument-probe: %s wants a positive number\n", arg.c_str());
                return 2;
            }
        } else if (arg == "--utc" && more) {
            if (!number(argv[++i], &utc) || !(utc >= 0) || utc > 253402300799.0) {
                std::fprintf(stderr, "instrument-probe: --utc wants seconds since 1970\n");
                return 2;
            }
        } else if (arg == "--script" && more) {
            std::string error;
            scriptGiven = true;
            if (!readScript(argv[++i], settings, error)) {
                std::fprintf(stderr, "instrument-probe: %s\n", error.c_str());
                return 2;
            }
        } else if (arg == "--words") {
            words = true;
        } else if (arg == "--ai" && more) {
            std::string error;
            if (!traffic.load(argv[++i], error)) {
                std::fprintf(stderr, "instrument-probe: %s\n", error.c_str());
                return 2;
            }
        } else if (arg == "--print" && more) {
            std::stringstream list(argv[++i]);
            for (std::string path; std::getline(list, path, ',');)
                if (!path.empty())
                    printed.push_back(path);
        } else {
            return usage();
        }
    }

    if (!stepsGiven && scriptGiven) {
        double last = 0;
        for (const Setting& s : settings)
            last = std::max(last, s.time);
        steps = std::ceil((last + 3) / dt);
    }

    AVGlobals globals;
    theGlobalState = &globals;
    std::unique_ptr<keelson::Dir> tempHome;
    if (homeDir.empty()) {
        tempHome = std::make_unique<keelson::Dir>(keelson::Dir::tempDir("instrument-probe"));
        tempHome->setRemoveOnDestroy();
        homeDir = tempHome->path().utf8Str();
    }
    globals.setHomeDir(KSPath::fromUtf8(homeDir));
    const char* root = std::getenv("AV_ROOT");
    globals.setDataRoot(KSPath::fromUtf8(root && *root ? root : VANESIM_SOURCE_DATA_DIR));
    if (!systemsFile.empty()) {
        // The files a systems file names resolve in its aircraft's folder.
        const KSPath aircraftDir = KSPath::fromUtf8(systemsFile).realpath().dirPath().dirPath();
        avSetString("/sim/aircraft-dir", aircraftDir.utf8Str());
        globals.appendReadAllowedPath(aircraftDir);
    }
    avInitAllowedPaths();
    std::unique_ptr<NavDataCache> navCache;
    if (!tempHome) {
        try {
            navCache.reset(NavDataCache::createInstance());
        } catch (const ks_exception& e) {
            std::fprintf(stderr, "instrument-probe: no navigation cache: %s\n", e.getFormattedMessage().c_str());
        }
    }

    KSSharedPtr<KSSubsystemGroup> systems;
    if (!systemsFile.empty()) {
        KSPropertyNode_ptr config = readFile(systemsFile, "systems file");
        if (!config)
            return 1;
        systems = new AVSystemMgr(config.get(), systemsFile);
    }
    KSSharedPtr<KSSubsystemGroup> instruments(new KSSubsystemGroup);
    if (!instrumentsFile.empty()) {
        KSPropertyNode_ptr config = readFile(instrumentsFile, "instrumentation file");
        if (!config)
            return 1;
        try {
            avBuildInstruments(*instruments, config.get());
            // Without an environment manager the outside temperature is the property's.
            for (const std::string& name : instruments->member_names())
                if (auto* asi = dynamic_cast<AirspeedIndicator*>(instruments->get_subsystem(name)))
                    asi->setTemperatureSource([] { return avGetDouble("/environment/temperature-degc", 15); });
        } catch (const ks_exception& e) {
            std::fprintf(stderr, "instrument-probe: %s\n", e.getFormattedMessage().c_str());
            return 1;
        }
    }
    // The words of the ground proximity computers, on a sound manager of the loopback device.
    KSSharedPtr<AVSoundManager> sound;
    constexpr unsigned kRate = 44100;
    if (words) {
        avSetBool("/sim/sound/working", true);
        avSetBool("/sim/sound/enabled", true);
        avSetDouble("/sim/sound/volume", 1.0);
        avSetBool("/sim/sceneryloaded", true);
        sound = new AVSoundManager;
        sound->use_loopback(kRate);
        sound->setEyeSource([&globals](AVListenerEye& eye) {
            eye.geod = globals.getAircraftPosition();
            eye.position = KSVec3<double>::fromGeod(eye.geod);
            return true;
        });
        globals.addSubsystem("sound", sound.get(), KSSubsystemMgr::SOUND);
        sound->init();
        for (const std::string& name : instruments->member_names())
        {
            auto print = [&globals](const std::string& word) {
                std::printf("%.3f %s\n", globals.getElapsedSimSeconds(), word.c_str());
            };
            if (auto* unit = dynamic_cast<MK_VIII*>(instruments->get_subsystem(name)))
                unit->voice_player.onWordStarted = print;
            if (auto* unit = dynamic_cast<TCAS*>(instruments->get_subsystem(name)))
                unit->announcer.voicePlayer.onWordStarted = print;
        }
    }
    Replay replay;
    if (!replayFile.empty()) {
        std::string error;
        if (!replay.load(KSPath::fromUtf8(replayFile), error)) {
            std::fprintf(stderr, "instrument-probe: %s\n", error.c_str());
            return 1;
        }
    }

    auto apply = [&](double t) {
        replay.apply(t);
        traffic.apply(t);
        for (Setting& s : settings)
            if (!s.done && s.time <= t + 1e-9) {
                avGetNode(s.path, true)->setUnspecifiedValue(s.value);
                s.done = true;
            }
    };
    const char* zones = avSystemZoneDirectory();
    const time_t start = time_t(utc);
    try {
        apply(0);
        if (!systems)
            for (const std::string& name : instruments->member_names())
                if (auto* powered = dynamic_cast<AbstractInstrument*>(instruments->get_subsystem(name)))
                    if (KSPropertyNode* supply = avGetNode(powered->powerSupplyPath(), true); !supply->hasValue())
                        supply->setDoubleValue(28.0);
        globals.setTimeOfDay(std::make_unique<KSTime>(globals.getAircraftPosition(), zones, start));
        globals.getTimeOfDay()->update(globals.getAircraftPosition(), start, 0);
        try {
            globals.getTimeOfDay()->updateLocalOffset(globals.getAircraftPosition(), zones);
        } catch (const ks_exception& e) {
            std::fprintf(stderr, "instrument-probe: %s; local time is UTC\n", e.getFormattedMessage().c_str());
        }
        for (KSSubsystemGroup* g : {systems.get(), instruments.get()})
            if (g) {
                g->bind();
                g->init();
            }
        double t = 0;
        for (long n = 0; n < long(steps); ++n) {
            apply(t);
            KSTime* time = globals.getTimeOfDay();
            time->update(globals.getAircraftPosition(), start == 0 ? 0 : time_t(double(start) + t), 0);
            for (KSSubsystemGroup* g : {systems.get(), instruments.get()})
                if (g)
                    g->update(dt);
            if (sound) {
                sound->update(dt);
                std::vector<int16_t> frames(2 * size_t(std::lround(dt * kRate)));
                sound->render(frames.data(), unsigned(frames.size() / 2));
            }
            globals.addElapsedSimSeconds(dt);
            t += dt;
        }
    } catch (const std::string& error) {
        std::fprintf(stderr, "instrument-probe: %s\n", error.c_str());
        return 1;
    }

    std::string line;
    for (const std::string& path : printed) {
        const KSPropertyNode* node = nullptr;
        try {
            node = avGetNode(path);
        } catch (const std::string&) {
        }
        if (!line.empty())
            line += ' ';
        line += node ? node->getStringValue() : "-";
    }
    if (!printed.empty())
        std::printf("%s\n", line.c_str());
    for (KSSubsystemGroup* g : {instruments.get(), systems.get()})
        if (g) {
            g->shutdown();
            g->unbind();
        }
    if (sound)
        sound->shutdown();
    return 0;
}
