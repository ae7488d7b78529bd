// Other pilots and released objects against their floors:
// - one frame of 100 multiplayer peers, each with 20 samples waiting (shown 2 s behind the
//   newest), against Eigen's Quaterniond::slerp and linear interpolation of the same
//   samples, the attitude seen from the local horizon, plus the same property writes;
// - the collision search of 500 ballistic objects against 1000 AI objects (the AI
//   manager's scan), against the same test over a uniform grid of ours.

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/multiplayer/ai_multiplayer.hpp"
#include "src/Main/globals.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/props/property_handle.hpp"

#include <cmath>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kPeers = 100;
constexpr int kSamples = 20;
// Six of these steps make 0.1 s, the spacing of the samples, which is why a new sample is due on
// each sixth frame.
constexpr double kFrame = 1.0 / 60;

// A pure function of peer and time, so both benchmarks get identical samples without sharing a
// buffer. Peers sit 0.001 degree apart and creep east with time: peer 3 at t = 100 has longitude
// 0.003 + 0.001 = 0.004 degrees.
AVMotionInfo sampleAt(int peer, double t)
{
    AVMotionInfo m;
    m.time = t;
    // The floor takes the same 2.0 s off its clock when it works out d, so the two numbers have to
    // change together.
    m.lag = 2.0;
    const double lon = 0.001 * peer + 1e-5 * t, lat = 0.5;
    m.position = KSGeodesy::geodToCart(KSGeod::fromDegM(lon, lat, 1000));
    // Takes radians, unlike the position above, which takes degrees.
    m.orientation = KSQuat<float>::fromLonLat(float(lon * M_PI / 180), float(lat * M_PI / 180));
    m.linearVel = KSVec3<float>(120, 0, 0);
    return m;
}

// The peers under test, with their own property tree and clock. The constructor makes this tree
// the default root for property handles and the destructor clears it again; that setting is
// shared, so two of these must not be alive at once.
struct PeerSet {
    KSPropertyNode_ptr root{new KSPropertyNode};
    std::vector<KSSharedPtr<AVAIMultiplayer>> peers;
    double clock = 100;
    PeerSet()
    {
        keelson::PropertyHandleBase::setDefaultRoot(root.get());
        for (int i = 0; i < kPeers; ++i) {
            KSSharedPtr<AVAIMultiplayer> p(new AVAIMultiplayer);
            p->setProps(root->getNode("/ai/models/multiplayer", i, true));
            p->init(AVAIBase::PREFER_DATA);
            p->bind();
            for (int s = 0; s < kSamples; ++s) {
                // Fills the buffer with times 98.1, 98.2 and so on up to 100.0, so the newest
                // sample carries the starting clock.
                AVMotionInfo m = sampleAt(i, clock - 1.9 + 0.1 * s);
                p->addMotionInfo(m, 0);
            }
            peers.push_back(p);
        }
    }
    ~PeerSet()
    {
        // Peers are unbound while the tree and the default root are still in place.
        for (auto& p : peers)
            p->unbind();
        keelson::PropertyHandleBase::setDefaultRoot(nullptr);
    }
};

// Times whole frames: the clock moves on, its property is written, and then each peer takes in a
// sample if one is due and updates. The clock must be written before the updates, so that they run
// against this frame's time.
void BM_PeersFrame(benchmark::State& state)
{
    PeerSet set;
    int frame = 0;
    for (auto _ : state) {
        set.clock += kFrame;
        set.root->setDoubleValue("/sim/time/mp-clock-sec", set.clock);
        // A new sample of every peer each sixth frame (10 a second), as the network brings them.
        const bool arrive = ++frame % 6 == 0;
        for (auto& p : set.peers) {
            if (arrive) {
                // The peer's index is recovered from its address in the vector, which works only
                // because p is a reference into contiguous storage. It must equal the index used
                // in the constructor, or the peer would jump to another one's track.
                AVMotionInfo m = sampleAt(int(&p - set.peers.data()), set.clock + 0.1);
                p->addMotionInfo(m, 0);
            }
            p->update(kFrame);
        }
    }
    // Counts peers rather than frames, as the floor does, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * kPeers);
}

// The floor: the same samples in a plain array, the interval found by a binary search,
// positions lerped, orientations slerped by Eigen, the same shown values written.
void BM_EigenSlerpFloor(benchmark::State& state)
{
    struct Sample {
        double t;
        Eigen::Vector3d p;
        Eigen::Quaterniond q;
        Eigen::Vector3f v;
    };
    KSPropertyNode_ptr root(new KSPropertyNode);
    std::vector<std::vector<Sample>> buffers(kPeers);
    std::vector<std::vector<KSPropertyNode_ptr>> nodes(kPeers);
    double clock = 100;
    for (int i = 0; i < kPeers; ++i) {
        for (int s = 0; s < kSamples; ++s) {
            const AVMotionInfo m = sampleAt(i, clock - 1.9 + 0.1 * s);
            // Eigen's constructor takes w first, then x, y, z.
            buffers[i].push_back({m.time, {m.position.x(), m.position.y(), m.position.z()},
                                  Eigen::Quaterniond(m.orientation.w(), m.orientation.x(), m.orientation.y(), m.orientation.z()),
                                  {m.linearVel.x(), m.linearVel.y(), m.linearVel.z()}});
        }
        KSPropertyNode* n = root->getNode("/ai/models/multiplayer", i, true);
        // The order of these paths is the index used for the writes below: 0 is latitude, 7 is
        // uBody-fps. The nodes are looked up here once, so the timed loop pays only for the
        // writes.
        for (const char* path : {"position/latitude-deg", "position/longitude-deg", "position/altitude-ft",
                                 "orientation/true-heading-deg", "orientation/pitch-deg", "orientation/roll-deg",
                                 "velocities/true-airspeed-kt", "velocities/uBody-fps"})
            nodes[i].push_back(n->getNode(path, true));
    }
    int frame = 0;
    for (auto _ : state) {
        clock += kFrame;
        const bool arrive = ++frame % 6 == 0;
        for (int i = 0; i < kPeers; ++i) {
            auto& b = buffers[i];
            if (arrive) {
                const AVMotionInfo m = sampleAt(i, clock + 0.1);
                // Dropping the oldest sample before adding one keeps the buffer at 20, so the
                // search costs the same however long the run is.
                b.erase(b.begin());
                b.push_back({m.time, {m.position.x(), m.position.y(), m.position.z()},
                             Eigen::Quaterniond(m.orientation.w(), m.orientation.x(), m.orientation.y(), m.orientation.z()),
                             {m.linearVel.x(), m.linearVel.y(), m.linearVel.z()}});
            }
            const double d = clock - 2.0;
            // Finds the first sample later than d. The two clamps below keep next off both ends,
            // so next - 1 and next are both real samples; this needs at least two samples in the
            // buffer.
            auto next = std::upper_bound(b.begin(), b.end(), d, [](double t, const Sample& s) { return t < s.t; });
            if (next == b.begin())
                next = b.begin() + 1;
            if (next == b.end())
                next = b.end() - 1;
            const Sample& p = *(next - 1);
            // Stays within 0 to 1 only while d lies between the two samples. Outside the buffered
            // times the same formula extends the line through the pair: on the first frame d is
            // 98.017 and the samples start at 98.1 and 98.2, so tau is about -0.83.
            const double tau = (d - p.t) / (next->t - p.t);
            const Eigen::Vector3d pos = (1 - tau) * p.p + tau * next->p;
            const Eigen::Quaterniond q = p.q.slerp(tau, next->q);
            const Eigen::Vector3f v = (1 - float(tau)) * p.v + float(tau) * next->v;
            const KSGeod g = KSGeodesy::cartToGeod(KSVec3<double>(pos.x(), pos.y(), pos.z()));
            // Heading, pitch and roll are seen from the local horizon (x north, y east, z
            // down) at the new position, as a peer shows them.
            const Eigen::Quaterniond horizon = Eigen::AngleAxisd(g.getLongitudeRad(), Eigen::Vector3d::UnitZ()) *
                                               Eigen::AngleAxisd(-M_PI / 2 - g.getLatitudeRad(), Eigen::Vector3d::UnitY());
            // The conjugate takes the earth-fixed attitude into the horizon's axes. At latitude
            // and longitude 0 the horizon is a turn of -90 degrees about y, which points x north
            // and z at the earth's centre. Axes 2, 1, 0 give the angles in the order heading,
            // pitch, roll.
            const Eigen::Vector3d e = (horizon.conjugate() * q).toRotationMatrix().eulerAngles(2, 1, 0);
            nodes[i][0]->setDoubleValue(g.getLatitudeDeg());
            nodes[i][1]->setDoubleValue(g.getLongitudeDeg());
            nodes[i][2]->setDoubleValue((g.getElevationM() * 3.2808398950131235));
            nodes[i][3]->setDoubleValue(e[0]);
            nodes[i][4]->setDoubleValue(e[1]);
            nodes[i][5]->setDoubleValue(e[2]);
            // Metres per second to knots, and to feet per second below: a speed of 120 gives about
            // 233.3 kt and 393.7 ft/s.
            nodes[i][6]->setDoubleValue(v.norm() * 1.94384);
            nodes[i][7]->setDoubleValue(v.x() * 3.28084);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPeers);
}

constexpr int kBallistic = 500;
constexpr int kObjects = 1000;

// A bare AI object that only holds a kind and a position; its type string follows from the kind.
class Target : public AVAIBase
{
public:
    explicit Target(int kind) : AVAIBase(kind, false) {}
    const char* getTypeString() const override { return _kind == otShip ? "ship" : "aircraft"; }
};

// The scene both collision benchmarks search. theGlobalState is set before the manager is created
// and cleared only after the manager and the globals are gone. Nothing here updates the manager,
// so objects stay where the constructor put them.
struct Sky {
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    KSSharedPtr<AVAIManager> manager;
    std::vector<KSGeod> shots;
    Sky()
    {
        theGlobalState = globals.get();
        manager = new AVAIManager;
        manager->bind();
        manager->init();
        // The fixed seed gives the same scene on each run.
        std::mt19937_64 rng(20261231);
        std::uniform_real_distribution<double> lat(49.0, 49.5), lon(-123.5, -123.0), alt(0, 10000);
        for (int i = 0; i < kObjects; ++i) {
            // Odd objects are ships at altitude 0, even ones aircraft between 0 and 10000 ft.
            KSSharedPtr<Target> t(new Target(i % 2 ? AVAIBase::otShip : AVAIBase::otAircraft));
            t->setGeodPos(KSGeod::fromDegM(lon(rng), lat(rng), i % 2 ? 0 : alt(rng) * 0.3048));
            manager->attach(t.get());
        }
        for (int i = 0; i < kBallistic; ++i)
            shots.push_back(KSGeod::fromDegM(lon(rng), lat(rng), alt(rng) * 0.3048));
    }
    ~Sky()
    {
        manager->shutdown();
        manager->unbind();
        manager.reset();
        globals.reset();
        theGlobalState = nullptr;
    }
};

// Built on first use and kept until the program ends, so both sides search the same objects and
// neither times the setup.
Sky& sky()
{
    static Sky s;
    return s;
}

void BM_CollisionScan(benchmark::State& state)
{
    Sky& s = sky();
    for (auto _ : state) {
        int hits = 0;
        // Adds at most one hit per shot, however many objects are in reach; the grid counts the
        // same way.
        for (const KSGeod& g : s.shots)
            hits += s.manager->calcCollision((g.getElevationM() * 3.2808398950131235), g.getLatitudeDeg(), g.getLongitudeDeg(), 0) != nullptr;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kBallistic);
}

// The same test over a uniform grid of 1000 ft cells, built anew each frame as the objects move.
void BM_UniformGrid(benchmark::State& state)
{
    Sky& s = sky();
    // Cartesian positions are in metres, hence the conversion. A cell must be at least as long as
    // the greatest hit distance, 200 ft for a ship, or a hit could lie beyond the neighbouring
    // cells that are searched.
    constexpr double kCell = 1000 * 0.3048;
    struct Entry {
        KSVec3<double> p;
        double altFt, height, length;
        const AVAIBase* object;
    };
    auto key = [](const KSVec3<double>& p, int dx, int dy, int dz) {
        // Rounds down rather than towards zero, since coordinates here can be negative: -100 m
        // falls in cell -1, where truncation would merge it with cell 0.
        const int64_t x = int64_t(std::floor(p.x() / kCell)) + dx, y = int64_t(std::floor(p.y() / kCell)) + dy,
                      z = int64_t(std::floor(p.z() / kCell)) + dz;
        // Different cells may share a key. That costs extra tests but no false hits, because each
        // entry is still checked by its own altitude and distance.
        return (x * 73856093) ^ (y * 19349663) ^ (z * 83492791);
    };
    for (auto _ : state) {
        std::unordered_map<int64_t, std::vector<Entry>> grid;
        // Room for twice the objects, so the map never rehashes while it is filled.
        grid.reserve(kObjects * 2);
        for (const auto& o : s.manager->get_ai_list()) {
            const bool ship = o->isa(AVAIBase::otShip);
            const KSVec3<double> p = o->getCartesianPos();
            // The limits are in feet: 100 up or down and 200 away for a ship, 50 and 100 for the
            // rest. An aircraft at 3000 ft is hit by a shot at 3040 ft and 90 ft away, but not by
            // one at 3060 ft.
            grid[key(p, 0, 0, 0)].push_back({p, o->getAltitude(), ship ? 100.0 : 50.0, ship ? 200.0 : 100.0, o.get()});
        }
        int hits = 0;
        for (const KSGeod& g : s.shots) {
            const KSVec3<double> p = KSGeodesy::geodToCart(g);
            const AVAIBase* hit = nullptr;
            // Searches the shot's cell and its 26 neighbours. The break below leaves only the
            // innermost loop, so each loop also tests hit to end the search at the first match.
            for (int dx = -1; dx <= 1 && !hit; ++dx)
                for (int dy = -1; dy <= 1 && !hit; ++dy)
                    for (int dz = -1; dz <= 1 && !hit; ++dz) {
                        auto it = grid.find(key(p, dx, dy, dz));
                        if (it == grid.end())
                            continue;
                        for (const Entry& e : it->second)
                            if (std::fabs(e.altFt - (g.getElevationM() * 3.2808398950131235)) <= e.height &&
                                length(p - e.p) * 3.2808398950131235 < e.length) {
                                hit = e.object;
                                break;
                            }
                    }
            hits += hit != nullptr;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kBallistic);
}

// Each repetition enters its function again, so the peers and the floor's buffers restart at clock
// 100, while the collision scene carries over.
BENCHMARK(BM_PeersFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_EigenSlerpFloor)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_CollisionScan)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_UniformGrid)->Unit(benchmark::kMicrosecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    // The first two strings of each pair are the names BENCHMARK registers, so renaming a function
    // means changing them here too.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_PeersFrame", "BM_EigenSlerpFloor", "100 multiplayer peers, 20 samples each, one frame",
                   "Eigen slerp + lerp + the same writes", 1.3},
         RatioPair{"BM_CollisionScan", "BM_UniformGrid", "collision search, 500 released against 1000 objects",
                   "uniform grid of ours"}});
}
