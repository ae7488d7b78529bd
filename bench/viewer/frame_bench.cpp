// The drawn frame: the real vanesim in a 1280 x 720 window under an Xvfb this program starts
// (Mesa's software renderer with the threads it uses by default), in the chase view at
// CYVR on the runway and at 3000 ft over the Strait of Georgia, by day and by night.
//
// Each flight runs until its scenery is loaded and the splash has faded; then a one-line
// script dumps the scene (the simulator's own dump-scenegraph) and prints the eye. The
// simulator then stands still while two stock viewers are started on the dumped scene, and
// the three are timed in turns, kRounds rounds of kFrames frames each, by the frame probe
// (frame_probe.cpp, loaded into each), which stamps each buffer swap and holds the programs
// not being timed in their swaps, so that they take nothing from the other's frames and all
// see the same moments of a shared machine. Reported, each the median of the rounds: the
// frame time's median, the processor time per frame of the main thread, of the draw thread
// (the thread that swaps; the main thread itself when single-threaded) and of the
// renderer's own threads (Mesa's rasteriser; the stock viewer's other threads count here
// too), and the resident memory; the 99th percentile is that of all the rounds' frames.
//
// The reference: the scene graph library's stock viewer (osgviewer) drawing the dumped scene
// from the same eye with the same vertical field of view, in a window of the same size
// under the same Xvfb, in the simulator's threading model: one thread runs the frame, its
// cull, draw and swap one after the other (--SingleThreaded; the simulator's viewer runs
// single-threaded unless told otherwise). Left to choose, the stock viewer draws on a thread
// of its own while its main thread culls the next frame, and pins the two to processors 0
// and 2; that viewer is timed in the same turns and reported beside, without a goal (it was
// the goal's reference before). Both stock viewers pin their main thread to processor 0
// after making their window, so Mesa's rasteriser threads (one per processor, as in ours)
// run anywhere; the single-threaded one's frame thread is given back every processor before
// each of its rounds (as ours, which never pins, has them), so that its frame, like ours,
// runs where the scheduler puts it. Both draw what ours draws in the scene: the dump is taken once the splash
// has gone (a dump taken while it faded made the stock viewer draw it over every frame, a
// full-window blend ours no longer has), holds the animated parts and the lights switched
// by conditions (they were left out), and what the simulator's view culls by its mask is
// hidden (the runway lights by day, which the stock viewer drew). They draw none of the
// simulator's own frame: no simulation, GUI or HUD; the headless rows give the simulation's
// share. Ours runs with its data folder's defaults, as `make run` does: its drawing ends with
// a flush and the frame is swapped after the next frame's simulation
// (/sim/rendering/deferred-swap), so Mesa's rasteriser threads finish a frame while the
// simulation runs; the stock viewer has no simulation to hide. Beside them the headless frame: the same flights with --disable-gui, timed by the
// frame loop's own stopwatch (--frame-times), paced at 60 frames a second as a user runs
// it; its cost is the main thread's processor time per frame. The headless flights run side
// by side, each with a home of its own, beside the first windowed start-up, and end before
// any windowed frame is timed.
//
// Rows of the table: ours over the single-threaded stock viewer (goal 1.1), ours over the
// stock viewer in its own threading (no goal), the median over 16.7 ms (60 frames a second)
// and the 99th percentile over 25 ms (goal 1 each), the headless median over 1 ms (goal 1).

#include "bench/common/ratio_reporter.hpp"

#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/ground_lights.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/Switch>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using keelson::platform::ChildProcess;

constexpr int kWidth = 1280, kHeight = 720;
// 60 timed frames a case and side, as twelve rounds of 5 in turns with the other sides: one
// run of 120 frames a side, minutes apart, read 1.12 and 1.46 for the same case on two quiet
// runs; two runs of 300 took ten minutes, more than the rest of `make bench` together. A
// median of many short rounds moves less with one busy moment of the machine than one of a
// few long ones, and the sides of a round follow each other closer in time: with seven
// rounds of 8 the same build read 0.93 and 1.11 on two quiet runs. The first frame after a
// hold is slow on every side, and the simulator's second too: its main thread took 0.6 ms
// more in it than in the three after (most likely a cold cost: the other sides' frames in
// between have taken the caches), where a stock viewer's took what any does; so two frames
// are let go before a round is stamped on every side, as a user's frames never follow a
// hold. A place's run is mostly its start-up and scenery load.
constexpr int kFrames = 5;             // timed frames of each round
constexpr int kRounds = 12;            // rounds of each case and side, their medians kept
constexpr int kStartSkip = 2;          // frames let go after a hold before a round's first stamp
constexpr int kReferenceSkip = 30;     // the stock viewer's first frames load its textures
constexpr int64_t kTimeoutMs = 300000; // one wait, start-up and scenery included
constexpr double kEyeDelayS = 1.0;     // from the splash's having faded to the dump

struct Flight {
    std::string name;
    std::vector<std::string> args;
};

const std::vector<std::string> kStrait = {"--in-air",      "--altitude=3000", "--lat=49.20", "--lon=-123.55",
                                          "--heading=320", "--vc=100",        "--trim"};

/// The stock viewers timed against ours, each on the same dumped scene: the goal's reference
/// in the simulator's threading model, and the viewer in the threading it picks itself.
struct StockViewer {
    const char* name;      // of its benchmarks and files
    const char* threading; // its threading argument; null for its own choice
    bool unpinned;         // its frame thread placed as ours is, on any processor
};
constexpr int kStockViewers = 2;
const StockViewer kStock[kStockViewers] = {{"Osgviewer", "--SingleThreaded", true},
                                           {"OsgviewerThreaded", nullptr, false}};

const Flight kFlights[] = {
    {"runway-day", {"--timeofday=noon"}},
    {"runway-night", {"--timeofday=midnight"}},
    {"strait-day", {}},
    {"strait-night", {}},
};

std::vector<std::string> flightArgs(const Flight& f)
{
    std::vector<std::string> args = f.args;
    if (f.name.rfind("strait", 0) == 0) {
        args.insert(args.end(), kStrait.begin(), kStrait.end());
        args.push_back(f.name.find("night") != std::string::npos ? "--timeofday=midnight" : "--timeofday=noon");
    }
    return args;
}

/// One run's figures, per frame, in milliseconds.
struct Figures {
    double median = 0, p99 = 0, mainCpu = 0, drawCpu = 0, rendererCpu = 0, rssMiB = 0;
    double wallMedian = 0;  // headless: the paced frame's wall time
    double sceneryS = 0;    // windowed: seconds from the start to the scenery's being loaded
    int frames = 0;
    int rounds = 1;         // the rounds whose medians these are
    std::vector<double> wallMs; // windowed: each timed frame's wall time
};

/// The eye at the frame the scene was dumped, as the simulator printed it.
struct Eye {
    double x = 0, y = 0, z = 0, qx = 0, qy = 0, qz = 0, qw = 1, fovDeg = 55;
    double sunAngleDeg = 0, visibilityM = 0; // what the view's cull mask follows
};

/// The cull mask the simulator's view draws with at this eye: the ground lights by the sun's
/// angle and the visibility, and none of the masks only picking or the panel use.
unsigned viewCullMask(const Eye& e)
{
    return keelson::GroundLightManager::getLightNodeMask(float(e.sunAngleDeg), e.visibilityM) | 0xFFFFF83Fu;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t rank = size_t(std::ceil(p * double(v.size())));
    return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

double mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

std::string readText(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tail(const std::string& text, size_t lines = 30)
{
    size_t at = text.size();
    for (size_t n = 0; n <= lines && at > 0; ++n)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

/// The probe's file: per frame wall, draw, main and process nanoseconds, then the memory.
Figures readProbe(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<double> wall, draw, main, renderer;
    std::string line;
    Figures f;
    while (std::getline(in, line)) {
        if (line.rfind("rss_kb ", 0) == 0) {
            f.rssMiB = std::stod(line.substr(7)) / 1024.0;
            continue;
        }
        long long w = 0, d = 0, m = 0, p = 0;
        if (std::sscanf(line.c_str(), "%lld %lld %lld %lld", &w, &d, &m, &p) != 4)
            continue;
        wall.push_back(double(w) * 1e-6);
        draw.push_back(double(d) * 1e-6);
        main.push_back(double(m) * 1e-6);
        // The process less the main thread, and less the draw thread when it is another.
        const bool ownDrawThread = d != m;
        renderer.push_back(double(p - m - (ownDrawThread ? d : 0)) * 1e-6);
    }
    f.frames = int(wall.size());
    f.median = percentile(wall, 0.5);
    f.p99 = percentile(wall, 0.99);
    f.wallMs = wall;
    f.drawCpu = mean(draw);
    f.mainCpu = mean(main);
    f.rendererCpu = mean(renderer);
    return f;
}

// ---- the reference's scene ----------------------------------------------------------------
// The dump holds the simulator's own node classes, which the stock viewer cannot read (it
// would skip them with all they hold: the terrain). Read here, where they are known, the
// scene is written again in the library's own classes: an effect geode becomes the geode it
// is, drawn with the pass the simulator draws it with (its shaders, uniforms and textures,
// which the dump carries and the reader merges into the geode's state: without them the
// stock viewer drew the ground with the fixed pipeline, a third of the renderer's work per
// pixel), a paged LOD the LOD of its loaded children (nothing pages in or out while timed), any
// other class of ours the nearest library class; callbacks and user data, which only the
// simulator runs, are left out.

bool stockClass(const osg::Object& object) { return std::string(object.libraryName()).rfind("osg", 0) == 0; }

void stripState(osg::StateSet* state)
{
    if (!state)
        return;
    state->setUpdateCallback(nullptr);
    state->setEventCallback(nullptr);
    for (const auto& attribute : state->getAttributeList())
        attribute.second.first->setUpdateCallback(nullptr);
    for (const auto& unit : state->getTextureAttributeList())
        for (const auto& attribute : unit)
            attribute.second.first->setUpdateCallback(nullptr);
    for (const auto& uniform : state->getUniformList())
        uniform.second.first->setUpdateCallback(nullptr);
}

/// The library's class standing for one of ours; null for a leaf it has nothing for.
osg::ref_ptr<osg::Node> stockNode(osg::Node* node)
{
    // The sky's precipitation draws nothing without rain, and its text form does not read
    // back in this version of the library.
    if (std::string(node->className()) == "PrecipitationEffect")
        return nullptr;
    if (auto* plod = dynamic_cast<osg::PagedLOD*>(node))
        return new osg::LOD(*plod, osg::CopyOp::SHALLOW_COPY);
    if (stockClass(*node))
        return node;
    if (auto* geode = dynamic_cast<osg::Geode*>(node))
        return new osg::Geode(*geode, osg::CopyOp::SHALLOW_COPY);
    if (auto* transform = dynamic_cast<osg::Transform*>(node)) {
        osg::Matrix matrix;
        transform->computeLocalToWorldMatrix(matrix, nullptr);
        osg::ref_ptr<osg::MatrixTransform> stock = new osg::MatrixTransform(matrix);
        stock->setName(node->getName());
        stock->setStateSet(node->getStateSet());
        stock->setNodeMask(node->getNodeMask());
        for (unsigned i = 0; i < transform->getNumChildren(); ++i)
            stock->addChild(transform->getChild(i));
        return stock;
    }
    if (auto* sw = dynamic_cast<osg::Switch*>(node))
        return new osg::Switch(*sw, osg::CopyOp::SHALLOW_COPY);
    if (auto* group = dynamic_cast<osg::Group*>(node))
        return new osg::Group(*group, osg::CopyOp::SHALLOW_COPY);
    return nullptr;
}

class StockSceneVisitor : public osg::NodeVisitor
{
public:
    explicit StockSceneVisitor(unsigned cullMask) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _cullMask(cullMask) {}

    void apply(osg::Node& node) override
    {
        strip(node);
        traverse(node);
    }
    void apply(osg::Geode& geode) override
    {
        strip(geode);
        for (unsigned i = geode.getNumDrawables(); i-- > 0;) {
            osg::Drawable* drawable = geode.getDrawable(i);
            drawable->setUpdateCallback(nullptr);
            drawable->setCullCallback(nullptr);
            drawable->setEventCallback(nullptr);
            drawable->setUserDataContainer(nullptr);
            stripState(drawable->getStateSet());
            if (stockClass(*drawable))
                continue;
            if (auto* geometry = dynamic_cast<osg::Geometry*>(drawable))
                geode.setDrawable(i, new osg::Geometry(*geometry, osg::CopyOp::SHALLOW_COPY));
            else
                geode.removeDrawables(i, 1);
        }
    }
    void apply(osg::Group& group) override
    {
        strip(group);
        for (unsigned i = group.getNumChildren(); i-- > 0;) {
            osg::ref_ptr<osg::Node> stock = stockNode(group.getChild(i));
            if (!stock)
                group.removeChildren(i, 1);
            else if (stock != group.getChild(i))
                group.setChild(i, stock.get());
        }
        traverse(group);
    }

private:
    void strip(osg::Node& node) const
    {
        // The stock viewer culls with every bit: what the simulator's view culls by its mask
        // (the runway and ground lights by day) is hidden here.
        if ((node.getNodeMask() & _cullMask) == 0)
            node.setNodeMask(0);
        node.setUserDataContainer(nullptr);
        node.setUpdateCallback(nullptr);
        node.setEventCallback(nullptr);
        node.setCullCallback(nullptr);
        stripState(node.getStateSet());
    }

    unsigned _cullMask;
};

/// The dump with each precipitation effect replaced by an empty group of the same id: its
/// text form does not read back in this version of the library (the reader loses its place
/// in the stream), and it draws nothing without rain.
std::string withoutPrecipitation(const std::string& text)
{
    std::string out;
    std::istringstream in(text);
    std::string line, closing;  // closing: the last line of the block being left out
    bool idKept = false;
    while (std::getline(in, line)) {
        if (!closing.empty()) {
            if (line == closing) {
                out += line + "\n";
                closing.clear();
            } else if (!idKept && line.find("UniqueID") != std::string::npos) {
                out += line + "\n";
                idKept = true;
            }
            continue;
        }
        const size_t at = line.find("osgParticle::PrecipitationEffect {");
        if (at != std::string::npos && line.find_first_not_of(' ') == at) {
            out += std::string(at, ' ') + "osg::Group {\n";
            closing = std::string(at, ' ') + "}";
            idKept = false;
            continue;
        }
        out += line + "\n";
    }
    return out;
}

/// The dumped scene in the library's own classes, written beside it; false when unreadable.
bool writeStockScene(const fs::path& dump, const fs::path& stock, unsigned cullMask)
{
    // Linked so that the reader knows our geodes.
    static const osg::ref_ptr<keelson::EffectGeode> known = new keelson::EffectGeode;
    const fs::path readable = fs::path(stock).replace_extension(".readable.osgt");
    std::ofstream(readable) << withoutPrecipitation(readText(dump));
    osg::ref_ptr<osg::Node> scene = osgDB::readRefNodeFile(readable.string());
    if (!scene)
        return false;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(scene.get());
    StockSceneVisitor visitor(cullMask);
    root->accept(visitor);
    // Written in the binary form, which keeps every number as it is (the text form's default
    // six digits would move earth-centred positions by metres) and which the stock viewers
    // read in a fraction of the text's time; the textures stay in their files, as in the dump.
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=UseExternal");
    return osgDB::writeNodeFile(*root->getChild(0), stock.string(), options.get());
}

/// A program timed in turns with another (see the probe's hold file): it stands still while
/// not timed, and each batch of its frames is asked for through its start file.
class TimedProgram
{
public:
    TimedProgram(const fs::path& work, const std::string& name)
        : _start(work / (name + ".go")), _hold(work / (name + ".hold")), _log(work / (name + ".log"))
    {
        fs::remove(_start);
        fs::remove(_hold);
        fs::remove(fs::path(_hold).concat(".held"));
    }
    ~TimedProgram()
    {
        // Let go first: a program standing still in its swap would not see that it is asked
        // to end.
        std::error_code ignored;
        fs::remove(_hold, ignored);
        _program.reset();
        fs::remove(fs::path(_hold).concat(".held"), ignored);
    }

    /// The probe's settings for this program; with holdAtOnce it stands still as soon as its
    /// skipped frames have passed; unpinned, its swapping thread gets the processors the
    /// program started with back before each round.
    std::vector<std::string> probeEnvironment(bool holdAtOnce, int skip, bool unpinned) const
    {
        if (holdAtOnce)
            std::ofstream{_hold};
        return {"LD_PRELOAD=" + std::string(FRAME_PROBE_LIBRARY), std::string("FRAME_PROBE_UNPIN=") + (unpinned ? "1" : "0"),
                "FRAME_PROBE_OUT=" + fs::path(_start).concat(".frames").string(),
                "FRAME_PROBE_START=" + _start.string(),
                "FRAME_PROBE_HOLD=" + _hold.string(),
                "FRAME_PROBE_SKIP=" + std::to_string(skip),
                "FRAME_PROBE_START_SKIP=" + std::to_string(kStartSkip),
                "FRAME_PROBE_FRAMES=" + std::to_string(kFrames)};
    }

    bool start(const std::vector<std::string>& argv)
    {
        _program = ChildProcess::start(argv);
        return _program != nullptr;
    }
    const fs::path& log() const { return _log; }

    /// Asks the program to stand still and waits until it does.
    bool hold(int64_t deadlineMs, std::string& error)
    {
        std::ofstream{_hold};
        return waitFor([&] { return fs::exists(fs::path(_hold).concat(".held")); }, deadlineMs, "to stand still", error);
    }

    /// Lets the program go on and waits until it has.
    bool release(int64_t deadlineMs, std::string& error)
    {
        fs::remove(_hold);
        return waitFor([&] { return !fs::exists(fs::path(_hold).concat(".held")); }, deadlineMs, "to go on", error);
    }

    /// One batch of timed frames into `frames`: the program goes on, is timed, and stands still
    /// again.
    bool batch(const fs::path& frames, int64_t deadlineMs, std::string& error)
    {
        fs::remove(frames);
        if (!release(deadlineMs, error))
            return false;
        const fs::path part = fs::path(_start).concat(".part");
        std::ofstream(part) << frames.string() << '\n';
        fs::rename(part, _start);
        return waitFor([&] { return fs::exists(frames); }, deadlineMs, "to draw its timed frames", error)
               && hold(deadlineMs, error);
    }

private:
    template <class Done>
    bool waitFor(Done done, int64_t deadlineMs, const char* what, std::string& error)
    {
        while (!done()) {
            if (keelson::platform::monotonicNanoseconds() / 1000000 > deadlineMs) {
                error = std::string("the program did not come ") + what + " in time:\n" + tail(readText(_log));
                return false;
            }
            // Three waits a round and side: a short pause keeps the frame let go more from
            // lengthening the run.
            keelson::platform::sleepMilliseconds(1);
        }
        return true;
    }

    fs::path _start, _hold, _log;
    std::unique_ptr<ChildProcess> _program;
};

/// The rounds of one flight, ours and the references' in turns: each side's figures are the
/// medians of its rounds' figures, but for the 99th percentile.
Figures medianOfRounds(const std::vector<Figures>& rounds)
{
    const auto median = [&](double Figures::*field) {
        std::vector<double> v;
        for (const Figures& f : rounds)
            v.push_back(f.*field);
        return percentile(v, 0.5);
    };
    Figures f;
    f.median = median(&Figures::median);
    // The 99th percentile of all the rounds' frames together: a round of kFrames frames has no
    // 99th percentile of its own but its slowest frame.
    std::vector<double> all;
    for (const Figures& r : rounds)
        all.insert(all.end(), r.wallMs.begin(), r.wallMs.end());
    f.p99 = percentile(all, 0.99);
    f.mainCpu = median(&Figures::mainCpu);
    f.drawCpu = median(&Figures::drawCpu);
    f.rendererCpu = median(&Figures::rendererCpu);
    f.rssMiB = rounds.empty() ? 0 : rounds.back().rssMiB;
    for (const Figures& r : rounds)
        f.frames += r.frames;
    f.rounds = int(rounds.size());
    return f;
}

/// Where a run's files go, the display and the programs.
class Bench
{
public:
    static Bench& instance()
    {
        static Bench bench;
        return bench;
    }

    bool ready() const { return _display != nullptr; }
    const std::string& problem() const { return _problem; }

    /// Ours in the window. The flights of one place are one simulator, started at the first
    /// one's time of day (the first time one of them is asked for), and each flight is timed
    /// in turns with the stock viewer on that flight's dumped scene (see runPlace); the next
    /// flight's time of day is then set with the "timeofday" command, so that the place's
    /// start-up and scenery load are paid once. The scenery is the same at every hour; only
    /// the light and what it lights change.
    bool runWindowed(const Flight& flight, Figures& figures, std::string& error)
    {
        if (_windowed.find(flight.name) == _windowed.end())
            runPlace(placeOf(flight));
        return take(_windowed, flight.name, figures, error);
    }

    /// The single-threaded stock viewer on the dumped scene from the same eye, timed with ours
    /// (runPlace).
    bool runReference(const Flight& flight, Figures& figures, std::string& error)
    {
        return runStock(0, flight, figures, error);
    }

    /// The stock viewer in its own threading, timed in the same turns.
    bool runThreadedReference(const Flight& flight, Figures& figures, std::string& error)
    {
        return runStock(1, flight, figures, error);
    }

    /// The place of a flight: its name up to the time of day.
    static std::string placeOf(const Flight& flight) { return flight.name.substr(0, flight.name.find('-')); }

    /// The time of day a flight is flown at, as the "timeofday" command names it.
    static std::string timeOfDay(const Flight& flight)
    {
        return flight.name.find("night") != std::string::npos ? "midnight" : "noon";
    }

    /// The same flight without a window, timed by the frame loop's stopwatch: the frames
    /// after the scenery has loaded (less the first second of them). The headless flights
    /// all run at once, started beside the first windowed start-up: what they report is the
    /// main thread's processor time, which a neighbour does not change, and side by side
    /// with the windowed start-up and scenery load they cost no time of their own. They have
    /// ended before any windowed frame is timed.
    bool runHeadless(const Flight& flight, Figures& figures, std::string& error)
    {
        if (_headless.find(flight.name) == _headless.end()) {
            if (_headlessRunning.empty())
                startHeadlessFlights();
            finishHeadlessFlights();
        }
        return take(_headless, flight.name, figures, error);
    }

    /// The flights timed without a window: the day flights (the time of day changes nothing
    /// without drawing).
    static std::vector<const Flight*> headlessFlights()
    {
        std::vector<const Flight*> flights;
        for (const Flight& flight : kFlights)
            if (flight.name.find("day") != std::string::npos)
                flights.push_back(&flight);
        return flights;
    }

private:
    /// A flight's result from a run of several flights, until its case asks for it.
    struct Pending {
        bool ok = false;
        Figures figures;
        std::string error;
    };

    /// Each result is read once: a further run of the same case runs the flights again.
    static bool take(std::map<std::string, Pending>& pending, const std::string& name, Figures& figures,
                     std::string& error)
    {
        const auto found = pending.find(name);
        if (found == pending.end()) {
            error = "no run of " + name;
            return false;
        }
        const Pending result = found->second;
        pending.erase(found);
        figures = result.figures;
        error = result.error;
        return result.ok;
    }

    static int64_t nowMs() { return keelson::platform::monotonicNanoseconds() / 1000000; }

    bool runStock(int viewer, const Flight& flight, Figures& figures, std::string& error)
    {
        if (_reference[viewer].find(flight.name) == _reference[viewer].end())
            runPlace(placeOf(flight));
        return take(_reference[viewer], flight.name, figures, error);
    }

    /// A place's windowed flights in one simulator, each timed in turns with the stock viewer.
    /// The script dumps the scene and prints the eye once the splash has faded and kEyeDelayS
    /// more have passed, and kEyeDelayS after each change of the time of day; the next change
    /// waits for a folder named after the next flight, which this side makes once the flight
    /// before has been timed. While the simulator's eye and scene are being taken over by the
    /// stock viewer (its scene converted and read, its textures loaded) the simulator stands
    /// still; then the two are timed in kRounds turns, each standing still while the other
    /// draws, so that both sides of a ratio see the same moments of the machine.
    void runPlace(const std::string& place)
    {
        std::vector<const Flight*> flights;
        for (const Flight& flight : kFlights)
            if (placeOf(flight) == place)
                flights.push_back(&flight);
        const fs::path signals = _home / "frame-bench";
        fs::remove_all(_home / "Export");
        fs::remove_all(signals);
        fs::create_directories(signals);
        TimedProgram ours(_work, place);
        // A second run must not read the first one's lines.
        fs::remove(ours.log());
        const std::string delay = std::to_string(kEyeDelayS);
        std::string script =
            "var signals = \"" + signals.string() + "\";"
            " var eye = func(name) { _avcommand(\"dump-scenegraph\");"
            // The dump's pop-up ("Entire scene graph saved to ...") is closed before the timed
            // frames: a user's frame has none, nor has the reference's.
            " var shown = props.Node.new(); shown.setValue(\"dialog-name\", getprop(\"/sim/gui/dialogs/current-dialog\"));"
            " _avcommand(\"dialog-close\", shown._g); var v = \"/sim/current-view/\";"
            " print(sprintf(\"frame-bench eye-\" ~ name ~ \" %.3f %.3f %.3f %.9f %.9f %.9f %.9f %.4f %.4f %.1f\","
            " getprop(v ~ \"viewer-x-m\"), getprop(v ~ \"viewer-y-m\"), getprop(v ~ \"viewer-z-m\"),"
            " getprop(v ~ \"raw-orientation[1]\"), getprop(v ~ \"raw-orientation[2]\"),"
            " getprop(v ~ \"raw-orientation[3]\"), getprop(v ~ \"raw-orientation[0]\"),"
            " getprop(v ~ \"field-of-view\"), getprop(\"/sim/time/sun-angle-rad\") * 180 / math.pi,"
            " getprop(\"/environment/visibility-m\"))); };"
            " var signalled = func(name) { var names = directory(signals); if (names != nil)"
            " foreach (var n; names) if (n == name) return 1; return 0; };"
            " var later = func(list, k) { if (k >= size(list)) return;"
            " if (!signalled(list[k][0])) { settimer(func { later(list, k); }, 0.1, 1); return; }"
            " var args = props.Node.new(); args.setValue(\"timeofday\", list[k][1]);"
            " _avcommand(\"timeofday\", args._g);"
            " settimer(func { eye(list[k][0]); later(list, k + 1); }, " + delay + ", 1); };"
            // The dump waits for the splash to have faded: a dump made while it fades holds it,
            // and the stock viewer would draw it over every frame, which ours no longer does.
            " var shown = func(f) { if (getprop(\"/sim/startup/splash-alpha\") > 0)"
            " settimer(func { shown(f); }, 0.1, 1); else settimer(f, " + delay + ", 1); };"
            " var flights = [";
        for (size_t k = 0; k < flights.size(); ++k)
            script += std::string(k ? ", " : "") + "[\"" + flights[k]->name + "\", \"" + timeOfDay(*flights[k]) + "\"]";
        script += "];"
                  " _setlistener(\"/sim/sceneryloaded\", func { if (getprop(\"/sim/sceneryloaded\")) {"
                  " print(\"frame-bench scenery-loaded\"); shown(func { eye(flights[0][0]); later(flights, 1); }); } }, 0, 0);";
        std::vector<std::string> argv = {"env"};
        const std::vector<std::string> probe = ours.probeEnvironment(false, 0, true);
        argv.insert(argv.end(), probe.begin(), probe.end());
        appendLogged(argv, ours.log(), VANESIM_EXECUTABLE);
        argv.insert(argv.end(), {"--log-level=info", "--geometry=" + std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                 "--prop:/sim/current-view/view-number=1", "--max-fps=0", "--max-frames=1000000",
                                 "--prop:/ember/framebench/script=" + script});
        const std::vector<std::string> own = flightArgs(*flights.front());
        argv.insert(argv.end(), own.begin(), own.end());
        // The headless flights start with the first windowed one and end before its timing.
        if (_headless.empty() && _headlessRunning.empty())
            startHeadlessFlights();
        std::string failure = ours.start(argv) ? "" : "vanesim could not be started";
        for (size_t k = 0; k < flights.size(); ++k) {
            const Flight& flight = *flights[k];
            std::vector<Figures> oursRounds;
            std::array<std::vector<Figures>, kStockViewers> referenceRounds;
            if (failure.empty())
                timeFlight(flight, k, ours, oursRounds, referenceRounds, failure);
            const auto keep = [&](std::map<std::string, Pending>& into, const std::vector<Figures>& rounds) {
                Pending& result = into[flight.name];
                result.ok = failure.empty() && int(rounds.size()) == kRounds;
                result.figures = medianOfRounds(rounds);
                if (k == 0 && &into == &_windowed)
                    result.figures.sceneryS = sceneryLoadedS(ours.log());
                result.error = failure.empty() && !result.ok ? "fewer rounds than asked for in " + flight.name : failure;
            };
            keep(_windowed, oursRounds);
            for (int v = 0; v < kStockViewers; ++v)
                keep(_reference[v], referenceRounds[v]);
        }
    }

    /// One flight of a running place: its eye and dumped scene, the stock viewers started on
    /// them, then kRounds rounds of timed frames of each, in turns.
    bool timeFlight(const Flight& flight, size_t k, TimedProgram& ours, std::vector<Figures>& oursRounds,
                    std::array<std::vector<Figures>, kStockViewers>& referenceRounds, std::string& error)
    {
        const fs::path signals = _home / "frame-bench";
        int64_t deadline = nowMs() + kTimeoutMs;
        if (k > 0) {
            if (!ours.release(deadline, error))
                return false;
            fs::create_directories(signals / flight.name); // the script sets the time of day
        }
        const std::string mark = "frame-bench eye-" + flight.name + " ";
        Eye e;
        for (;;) {
            if (nowMs() > deadline) {
                error = "no eye of " + flight.name + " within the time limit:\n" + tail(readText(ours.log()));
                return false;
            }
            const std::string text = readText(ours.log());
            const size_t at = text.find(mark);
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                std::istringstream in(text.substr(at + mark.size()));
                in >> e.x >> e.y >> e.z >> e.qx >> e.qy >> e.qz >> e.qw >> e.fovDeg >> e.sunAngleDeg >> e.visibilityM;
                break;
            }
            keelson::platform::sleepMilliseconds(20);
        }
        // The simulator stands still from here: the dump is written, and its pop-up is closed
        // within the frame that printed the eye.
        if (!ours.hold(deadline, error))
            return false;
        // The dump made just before: the newest scene-graph file of the export folder (the
        // earlier flights' dumps have been moved away).
        fs::path dump;
        if (fs::is_directory(_home / "Export"))
            for (const auto& entry : fs::directory_iterator(_home / "Export"))
                if (entry.path().extension() == ".osgt"
                    && (dump.empty() || fs::last_write_time(entry.path()) > fs::last_write_time(dump)))
                    dump = entry.path();
        if (dump.empty()) {
            error = "the simulator dumped no scene of " + flight.name + ":\n" + tail(readText(ours.log()));
            return false;
        }
        const fs::path scene = _work / (flight.name + ".osgt"), stock = _work / (flight.name + ".stock.osgb");
        fs::rename(dump, scene);
        if (!writeStockScene(scene, stock, viewCullMask(e))) {
            error = "the dumped scene of " + flight.name + " could not be read";
            return false;
        }
        // Both stock viewers start at once (each reads the scene and loads its textures on
        // its own) and stand still once their first kReferenceSkip frames have passed; the
        // headless flights have ended by then.
        std::vector<std::unique_ptr<TimedProgram>> references;
        for (const StockViewer& viewer : kStock) {
            references.push_back(std::make_unique<TimedProgram>(_work, flight.name + "." + viewer.name));
            if (!startReference(flight, e, stock, viewer, *references.back())) {
                error = std::string(viewer.name) + " could not be started";
                return false;
            }
        }
        deadline = nowMs() + kTimeoutMs;
        for (int v = 0; v < kStockViewers; ++v)
            if (!references[size_t(v)]->hold(deadline, error)) {
                error = std::string(kStock[v].name) + ": " + error;
                return false;
            }
        finishHeadlessFlights();
        constexpr int kSides = 1 + kStockViewers; // ours, then the stock viewers
        for (int r = 0; r < kRounds; ++r) {
            // The sides take turns going first, round by round.
            for (int turn = 0; turn < kSides; ++turn) {
                const int side = (turn + r) % kSides;
                TimedProgram& program = side == 0 ? ours : *references[size_t(side - 1)];
                const std::string name = side == 0 ? "vanesim" : kStock[side - 1].name;
                const fs::path frames = _work / (flight.name + "." + name + "-" + std::to_string(r));
                if (!program.batch(frames, nowMs() + kTimeoutMs, error)) {
                    error = name + ": " + error;
                    return false;
                }
                Figures f = readProbe(frames);
                if (f.frames != kFrames) {
                    error = "fewer frames than asked for in " + flight.name;
                    return false;
                }
                (side == 0 ? oursRounds : referenceRounds[size_t(side - 1)]).push_back(f);
            }
        }
        return true;
    }

    /// A stock viewer on the dumped scene from the same eye, standing still once its first
    /// kReferenceSkip frames have passed.
    bool startReference(const Flight& flight, const Eye& e, const fs::path& stock, const StockViewer& viewer,
                        TimedProgram& reference)
    {
        // The camera path: the same eye at every time.
        const fs::path path = _work / (flight.name + "." + viewer.name + ".path");
        {
            std::ofstream out(path);
            out.precision(12);
            for (const double t : {0.0, 1.0e6})
                out << t << ' ' << e.x << ' ' << e.y << ' ' << e.z << ' ' << e.qx << ' ' << e.qy << ' ' << e.qz << ' '
                    << e.qw << '\n';
        }
        // The stock viewer's vertical field of view comes from the screen's height and distance:
        // set them for the simulator's horizontal field of view in this window.
        const double aspect = double(kWidth) / kHeight;
        const double halfV = std::atan(std::tan(e.fovDeg * M_PI / 360.0) / aspect);
        const double screenHeight = 0.26, distance = 0.5 * screenHeight / std::tan(halfV);
        std::vector<std::string> argv = {"env"};
        const std::vector<std::string> probe = reference.probeEnvironment(true, kReferenceSkip, viewer.unpinned);
        argv.insert(argv.end(), probe.begin(), probe.end());
        argv.insert(argv.end(), {"OSG_SCREEN_HEIGHT=" + std::to_string(screenHeight),
                                 "OSG_SCREEN_WIDTH=" + std::to_string(screenHeight * aspect),
                                 "OSG_SCREEN_DISTANCE=" + std::to_string(distance),
                                 // Near and far from the scene's bounds, as the stock viewer
                                 // does, with a near plane as close as ours.
                                 "OSG_NEAR_FAR_RATIO=0.000001", "OSG_FILE_PATH=" + std::string(VANESIM_SOURCE_DATA_DIR)});
        appendLogged(argv, reference.log(), "osgviewer");
        if (viewer.threading)
            argv.push_back(viewer.threading);
        argv.insert(argv.end(), {"--window", "0", "0", std::to_string(kWidth), std::to_string(kHeight), "-p",
                                 path.string(), stock.string()});
        return reference.start(argv);
    }

    /// Seconds from the simulator's start to its scenery's being loaded, from the time its log
    /// gives the line the script prints then.
    static double sceneryLoadedS(const fs::path& log)
    {
        const std::string text = readText(log);
        // The line ends there; the script's own text in the options line does not.
        const size_t at = text.find("frame-bench scenery-loaded\n");
        if (at == std::string::npos)
            return 0;
        const size_t line = text.rfind('\n', at);
        return std::atof(text.c_str() + (line == std::string::npos ? 0 : line + 1));
    }

    /// Every headless flight at once, each with a home of its own (a copy of the primed one,
    /// navigation cache included), so that no two write the same files.
    void startHeadlessFlights()
    {
        const std::string script =
            "_setlistener(\"/sim/sceneryloaded\", func { if (getprop(\"/sim/sceneryloaded\"))"
            " settimer(func { _avcommand(\"exit\"); }, 4, 1); }, 0, 0);";
        for (const Flight* flight : headlessFlights()) {
            const fs::path home = _work / ("headless-" + flight->name), avHome = home / "home";
            fs::remove_all(home);
            fs::create_directories(avHome);
            // The windowed runs' scene dumps stay behind.
            for (const auto& entry : fs::directory_iterator(_home)) {
                if (entry.path().filename() == "Export")
                    continue;
                std::error_code ignored;
                fs::copy(entry.path(), avHome / entry.path().filename(), fs::copy_options::recursive, ignored);
            }
            HeadlessRun r{flight, _work / (flight->name + ".headless.log"), _work / (flight->name + ".times"), nullptr};
            std::vector<std::string> argv = {"env", "HOME=" + home.string(), "AV_HOME=" + avHome.string()};
            appendLogged(argv, r.log, VANESIM_EXECUTABLE);
            // Paced at 60 frames a second, as a user runs it: each frame simulates its sixtieth
            // of a second, and the frame's cost is the main thread's processor time in it.
            argv.insert(argv.end(), {"--log-level=info", "--disable-gui", "--max-frames=1000000",
                                     "--frame-times=" + r.times.string(), "--prop:/ember/framebench/script=" + script});
            const std::vector<std::string> own = flightArgs(*flight);
            argv.insert(argv.end(), own.begin(), own.end());
            r.program = ChildProcess::start(argv);
            _headlessRunning.push_back(std::move(r));
        }
    }

    /// Waits for the headless flights started and keeps their figures.
    void finishHeadlessFlights()
    {
        for (HeadlessRun& r : _headlessRunning) {
            Pending& result = _headless[r.flight->name];
            if (!r.program || r.program->wait() != 0) {
                result.error = "the headless run failed:\n" + tail(readText(r.log));
                continue;
            }
            result.ok = readFrameTimes(r.times, r.log, result.figures, result.error);
        }
        _headlessRunning.clear();
    }

    /// The headless figures from the frame loop's times file.
    static bool readFrameTimes(const fs::path& times, const fs::path& log, Figures& figures, std::string& error)
    {
        std::ifstream in(times);
        std::vector<double> wall, cpu;
        long long w = 0, c = 0;
        int sceneryLoaded = 0;
        double sinceLoaded = 0;
        while (in >> w >> c >> sceneryLoaded) {
            if (!sceneryLoaded)
                continue;
            sinceLoaded += double(w) * 1e-9;
            if (sinceLoaded < 1.0)
                continue;
            wall.push_back(double(w) * 1e-6);
            cpu.push_back(double(c) * 1e-6);
        }
        if (wall.empty()) {
            error = "the headless run timed no frame with the scenery loaded:\n" + tail(readText(log));
            return false;
        }
        figures.frames = int(wall.size());
        figures.median = percentile(cpu, 0.5);
        figures.p99 = percentile(cpu, 0.99);
        figures.mainCpu = mean(cpu);
        figures.wallMedian = percentile(wall, 0.5);
        return true;
    }

    Bench()
    {
        _work = fs::temp_directory_path() / ("vanesim-frame-bench-" + std::to_string(keelson::platform::monotonicNanoseconds()));
        _home = _work / "home";
        fs::remove_all(_work);
        fs::create_directories(_home);
        keelson::platform::setEnv("HOME", _work.string());
        keelson::platform::setEnv("AV_HOME", _home.string());
        keelson::platform::setEnv("AV_ROOT", VANESIM_SOURCE_DATA_DIR);
        // No sound device here: OpenAL Soft's silent one, so the sound system still runs.
        keelson::platform::setEnv("ALSOFT_DRIVERS", "null");
        keelson::platform::setEnv("vblank_mode", "0");
        if (!fs::exists(fs::path(VANESIM_SOURCE_DATA_DIR) / "Scenery" / ".converted")) {
            _problem = "no converted terrain in the data folder: run `make scenery` first";
            return;
        }
        _display = keelson::platform::VirtualDisplay::start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
        if (!_display) {
            _problem = "Xvfb could not be started";
            return;
        }
        // A first headless run builds the navigation cache, which no timed run should wait for.
        std::unique_ptr<ChildProcess> prime = ChildProcess::start(
            {"sh", "-c", "exec \"$0\" \"$@\" >/dev/null 2>&1", VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=1"});
        if (prime)
            prime->wait();
    }
    ~Bench()
    {
        _display.reset();
        std::error_code ignored;
        if (!std::getenv("FRAME_BENCH_KEEP"))
            fs::remove_all(_work, ignored);
    }

    // A program whose output goes into the log file.
    static void appendLogged(std::vector<std::string>& argv, const fs::path& log, const std::string& program)
    {
        argv.insert(argv.end(), {"sh", "-c", "log=$1; shift; exec \"$0\" \"$@\" >\"$log\" 2>&1", program, log.string()});
    }

    fs::path _work, _home;
    std::unique_ptr<keelson::platform::VirtualDisplay> _display;
    std::string _problem;
    struct HeadlessRun {
        const Flight* flight;
        fs::path log, times;
        std::unique_ptr<ChildProcess> program;
    };
    std::map<std::string, Pending> _windowed, _reference[kStockViewers], _headless;
    std::vector<HeadlessRun> _headlessRunning;
};

std::map<std::string, Figures>& results()
{
    static std::map<std::string, Figures> r;
    return r;
}

using RunFunction = bool (Bench::*)(const Flight&, Figures&, std::string&);

void runCase(benchmark::State& state, const Flight& flight, RunFunction run, const std::string& key)
{
    Bench& bench = Bench::instance();
    for (auto _ : state) {
        if (!bench.ready()) {
            state.SkipWithError(bench.problem().c_str());
            return;
        }
        Figures f;
        std::string error;
        if (!(bench.*run)(flight, f, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(f.median * 1e-3);
        results()[key] = f;
        state.counters["p99_ms"] = f.p99;
        state.counters["main_cpu_ms"] = f.mainCpu;
        if (f.rssMiB > 0) {
            state.counters["draw_cpu_ms"] = f.drawCpu;
            state.counters["gl_threads_cpu_ms"] = f.rendererCpu;
            state.counters["rss_MiB"] = f.rssMiB;
        }
        if (f.sceneryS > 0)
            state.counters["scenery_loaded_s"] = f.sceneryS;
        if (f.wallMedian > 0)
            state.counters["wall_median_ms"] = f.wallMedian;
        state.counters["frames"] = f.frames;
        state.counters["rounds"] = f.rounds;
    }
}

void printRows()
{
    const auto& r = results();
    const auto find = [&](const std::string& key) -> const Figures* {
        auto it = r.find(key);
        return it == r.end() ? nullptr : &it->second;
    };
    std::printf("\n%-72s %8s\n", "frame figures (ms)", "ratio");
    for (const Flight& flight : kFlights) {
        const Figures* ours = find("Frame/" + flight.name);
        const Figures* ref = find("Osgviewer/" + flight.name);
        const Figures* threaded = find("OsgviewerThreaded/" + flight.name);
        if (ours && ref && ref->median > 0)
            keelson::bench::printRatioLine("frame CYVR " + flight.name + " (median)",
                                           "osgviewer single-threaded as ours, same dumped scene and eye",
                                           ours->median / ref->median, 1.1, std::min(ours->rounds, ref->rounds));
        // The row's reference before: the stock viewer overlaps its cull with the draw of the
        // frame before on a thread of its own, which the simulator's single-threaded frame
        // does not.
        if (ours && threaded && threaded->median > 0)
            keelson::bench::printRatioLine("frame CYVR " + flight.name + " (median)",
                                           "osgviewer, same dumped scene and eye (its own draw thread; no goal)",
                                           ours->median / threaded->median, 0, std::min(ours->rounds, threaded->rounds));
        if (ours) {
            keelson::bench::printRatioLine("frame CYVR " + flight.name + " (median)", "16.7 ms (60 fps)",
                                           ours->median / 16.7, 1.0, ours->rounds);
            keelson::bench::printRatioLine("frame CYVR " + flight.name + " (99th percentile)", "25 ms",
                                           ours->p99 / 25.0, 1.0, ours->rounds);
        }
    }
    for (const Flight& flight : kFlights) {
        if (const Figures* headless = find("Headless/" + flight.name))
            keelson::bench::printRatioLine("headless frame CYVR " + flight.name + " (median main-thread work)", "1 ms",
                                           headless->median / 1.0, 1.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    keelson::bench::setBenchData("converted scenery under data/Scenery (CYVR), " + std::to_string(kRounds) +
                                 " rounds of " + std::to_string(kFrames) +
                                 " timed frames a case and side, ours and the two stock viewers in turns");
    for (const Flight& flight : kFlights) {
        const struct {
            const char* kind;
            RunFunction run;
        } kinds[] = {{"Frame", &Bench::runWindowed},
                     {kStock[0].name, &Bench::runReference},
                     {kStock[1].name, &Bench::runThreadedReference}};
        for (const auto& k : kinds) {
            const std::string key = std::string(k.kind) + "/" + flight.name;
            benchmark::RegisterBenchmark(key.c_str(),
                                         [&flight, run = k.run, key](benchmark::State& s) { runCase(s, flight, run, key); })
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const Flight* flight : Bench::headlessFlights()) {
        const std::string key = "Headless/" + flight->name;
        benchmark::RegisterBenchmark(key.c_str(),
                                     [flight, key](benchmark::State& s) { runCase(s, *flight, &Bench::runHeadless, key); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRows();
    benchmark::Shutdown();
    return 0;
}
