#include "src/AIModel/multiplayer/ai_multiplayer.hpp"

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/props/property_handle.hpp"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kDegToRad = M_PI / 180;
constexpr double kEquatorRadius = 6378137.0;
constexpr double kKtToMps = 1852.0 / 3600.0;

/// A peer in a fresh global tree, bound under /ai/models/multiplayer[0], driven by the
/// local multiplayer clock the test sets.
struct Peer : ::testing::Test {
    KSPropertyNode_ptr root{new KSPropertyNode};
    KSSharedPtr<AVAIMultiplayer> peer;
    double clock = 1000;

    Peer() { keelson::PropertyHandleBase::setDefaultRoot(root.get()); }
    ~Peer() override
    {
        if (peer)
            peer->unbind();
        keelson::PropertyHandleBase::setDefaultRoot(nullptr);
    }
    void make(const std::string& callsign = "PEER")
    {
        peer = new AVAIMultiplayer;
        peer->setCallSign(callsign);
        peer->setProps(root->getNode("/ai/models/multiplayer", 0, true));
        peer->init(AVAIBase::PREFER_DATA);
        peer->bind();
    }
    KSPropertyNode* node() { return root->getNode("/ai/models/multiplayer[0]"); }
    void step(double dt)
    {
        clock += dt;
        root->setDoubleValue("/sim/time/mp-clock-sec", clock);
        peer->update(dt);
    }
    static AVMotionInfo at(double time, const KSGeod& where, double lag = 0.1)
    {
        AVMotionInfo m;
        m.time = time;
        m.lag = lag;
        m.position = KSGeodesy::geodToCart(where);
        m.orientation = KSQuat<float>::fromLonLat(float(where.getLongitudeRad()), float(where.getLatitudeRad()));
        return m;
    }
};

/// The earth-centred orientation of a body at a longitude and latitude (radians) with a
/// heading, pitch and roll (degrees), built with Eigen: the local frame (x north, y east,
/// z down) is the earth frame turned by the longitude about z, then by -90° - latitude
/// about y; the body is the local frame turned by yaw, pitch and roll.
KSQuat<float> eigenBody(double lon, double lat, double hdg, double pitch, double roll)
{
    using Eigen::AngleAxisd;
    using Eigen::Vector3d;
    const Eigen::Quaterniond local = AngleAxisd(lon, Vector3d::UnitZ()) * AngleAxisd(-M_PI / 2 - lat, Vector3d::UnitY());
    const Eigen::Quaterniond body = local * AngleAxisd(hdg * kDegToRad, Vector3d::UnitZ()) *
                                    AngleAxisd(pitch * kDegToRad, Vector3d::UnitY()) *
                                    AngleAxisd(roll * kDegToRad, Vector3d::UnitX());
    return {float(body.x()), float(body.y()), float(body.z()), float(body.w())};
}

} // namespace

using PeerTrack = Peer;
using PeerBuffer = Peer;
using PeerAttitude = Peer;

// A peer due east along the equator at 250 kt, 10 samples a second, shown at 60 frames a
// second. The equator is a geodesic, so `GeodSolve` direct from (0, 0) at azimuth 90 gives
// longitude s / a exactly ("echo 0 0 90 1286.11 | GeodSolve -p 12" prints
// 0.011553322700590 = 1286.11 / 6378137 in degrees), which is the analytic track here.
TEST_F(PeerTrack, FollowsTheAnalyticTrackAndStopsExtrapolating)
{
    make();
    const double speed = 250 * kKtToMps;
    const double start = clock;
    auto trackAt = [&](double t) { return KSGeod::fromRadM(speed * (t - start) / kEquatorRadius, 0, 3000); };
    auto sample = [&](double t) {
        AVMotionInfo m = at(t, trackAt(t));
        m.orientation = eigenBody(trackAt(t).getLongitudeRad(), 0, 90, 0, 0);
        m.linearVel = KSVec3<float>(float(speed), 0, 0);
        return m;
    };
    double nextSample = start;
    double worst = 0;
    for (int frame = 0; frame < 60 * 60; ++frame) {
        if (clock >= nextSample - 1e-9) {
            AVMotionInfo m = sample(nextSample);
            peer->addMotionInfo(m, int64_t(clock));
            nextSample += 0.1;
        }
        step(1.0 / 60);
        const double shown = clock + peer->getTimeOffset();
        const KSVec3<double> expected = KSGeodesy::geodToCart(trackAt(shown));
        const KSVec3<double> got = KSGeodesy::geodToCart(KSGeod::fromDegM(peer->getLongitude(), peer->getLatitude(), peer->getAltitude() * 0.3048));
        if (frame > 10)
            worst = std::max(worst, length(got - expected));
        EXPECT_LE(peer->sampleCount(), 4u) << frame;
    }
    EXPECT_LT(worst, 0.5);
    EXPECT_NEAR(node()->getDoubleValue("lag/pps-averaged"), 10, 0.05);
    EXPECT_NEAR(node()->getDoubleValue("orientation/true-heading-deg"), 90, 1e-3);
    EXPECT_NEAR(node()->getDoubleValue("velocities/true-airspeed-kt"), 250, 1e-3);
    EXPECT_NEAR(node()->getDoubleValue("velocities/uBody-fps"), speed * 3.2808398950131235, 1e-3);
    EXPECT_NEAR(node()->getDoubleValue("velocities/vertical-speed-fps"), 0, 0.01);

    // The samples stop. With the offset held (adjust speed 0) the display time runs on past
    // the last sample: the peer is carried on for 3 s past it, then holds.
    node()->setDoubleValue("controls/lag-adjust-system-speed", 0);
    const double last = nextSample - 0.1;
    KSVec3<double> held;
    for (int frame = 0; frame < 6 * 60; ++frame) {
        step(1.0 / 60);
        const KSVec3<double> got = KSGeodesy::geodToCart(KSGeod::fromDegM(peer->getLongitude(), peer->getLatitude(), peer->getAltitude() * 0.3048));
        const double past = clock + peer->getTimeOffset() - last;
        if (past < 2.9)
            EXPECT_LT(length(got - KSGeodesy::geodToCart(trackAt(clock + peer->getTimeOffset()))), 0.5) << past;
        if (past >= 3.0 && past < 3.1)
            held = got;
        if (past > 3.2)
            EXPECT_EQ(got, held) << past;
    }
    EXPECT_LT(length(held - KSGeodesy::geodToCart(trackAt(last + 3))), 0.5);
}

// A joined peer is seen: the traffic unit passes over multiplayer peers whose
// controls/invisible is set, so a new peer starts with it clear; setting it hides the peer.
TEST_F(PeerBuffer, StartsVisible)
{
    make();
    AVMotionInfo m = at(clock + 0.05, KSGeod::fromDegM(13, 52, 1800));
    m.linearVel = KSVec3<float>(float(120 * kKtToMps), 0, 0);
    peer->addMotionInfo(m, 1);
    step(0.1);
    ASSERT_NE(node()->getNode("controls/invisible"), nullptr);
    EXPECT_FALSE(node()->getBoolValue("controls/invisible", true));
    EXPECT_GT(node()->getDoubleValue("velocities/true-airspeed-kt"), 40);
    node()->setBoolValue("controls/invisible", true);
    EXPECT_TRUE(node()->getBoolValue("controls/invisible", false));
    node()->setBoolValue("controls/invisible", false);
    EXPECT_FALSE(node()->getBoolValue("controls/invisible", true));
}

// The buffer's rules, one case a row: what is fed after a first sample at t = 100, and what
// the buffer then holds.
TEST_F(PeerBuffer, OrdersDropsAndResets)
{
    const KSGeod here = KSGeod::fromDegM(13, 52, 500);
    struct Case {
        const char* what;
        double time;
        size_t count;
        double oldest, newest;
    };
    const Case cases[] = {
        {"newer is added", 101, 2, 100, 101},
        {"12 s older empties the buffer", 88, 1, 88, 88},
        {"5 s older is dropped", 95, 1, 100, 100},
        {"the newest's time replaces it", 100, 1, 100, 100},
        {"NaN time is dropped", std::numeric_limits<double>::quiet_NaN(), 1, 100, 100},
        {"infinite time is dropped", std::numeric_limits<double>::infinity(), 1, 100, 100},
    };
    for (const Case& c : cases) {
        make();
        AVMotionInfo first = at(100, here);
        peer->addMotionInfo(first, 7);
        AVMotionInfo m = at(c.time, here);
        m.lag = 0.5; // marks the sample fed second
        m.properties.push_back({1, mp::MP_INT, 4, 0});
        peer->addMotionInfo(m, 9);
        EXPECT_TRUE(m.properties.empty()) << c.what;
        EXPECT_EQ(peer->getLastTimestamp(), 9) << c.what;
        ASSERT_EQ(peer->sampleCount(), c.count) << c.what;
        EXPECT_EQ(peer->samples().begin()->first, c.oldest) << c.what;
        EXPECT_EQ(peer->samples().rbegin()->first, c.newest) << c.what;
        if (std::string(c.what) == "the newest's time replaces it")
            EXPECT_EQ(peer->samples().rbegin()->second->lag, 0.5);
        peer->unbind();
    }

    // Samples with a position, speed or attitude that is not a number are dropped, with one
    // warning for the peer.
    make();
    avtest::LogCapture log(KS_WARN);
    for (int i = 0; i < 4; ++i) {
        AVMotionInfo m = at(100 + i, here);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        if (i == 0) m.position = KSVec3<double>(std::nan(""), 0, 0);
        if (i == 1) m.linearVel = KSVec3<float>(nan, 0, 0);
        if (i == 2) m.orientation = KSQuat<float>(0, 0, 0, nan);
        if (i == 3) m.lag = std::numeric_limits<double>::infinity();
        peer->addMotionInfo(m, 1);
    }
    EXPECT_EQ(peer->sampleCount(), 0u);
    int warnings = 0;
    for (const auto& m : log.take())
        warnings += m.text.find("not a number") != std::string::npos;
    EXPECT_EQ(warnings, 1);
    // A flood of newer samples keeps the buffer bounded.
    for (int i = 0; i < 1000; ++i) {
        AVMotionInfo m = at(200 + i * 0.001, here);
        peer->addMotionInfo(m, 1);
    }
    EXPECT_EQ(peer->sampleCount(), AVAIMultiplayer::kMaxSamples);
    step(1.0 / 60);
    EXPECT_TRUE(std::isfinite(peer->getLatitude()));
}

// The first sample sets the offset; the oldest sample is shown; the lag modes, the adjust
// speed, the tanker flag and the parked peer.
TEST_F(PeerBuffer, TimeOffsetModesAndControls)
{
    const KSGeod here = KSGeod::fromDegM(13, 52, 500);
    {
        make();
        AVMotionInfo m = at(clock + 0.05, here, 0.2);
        peer->addMotionInfo(m, 1);
        avtest::LogCapture log(KS_DEBUG);
        step(0.0); // a zero step does nothing
        EXPECT_FALSE(avtest::LogCapture::contains(log.take(), "Taking oldest packet!"));
        avtest::LogCapture log2(KS_DEBUG);
        step(1.0 / 60);
        EXPECT_TRUE(avtest::LogCapture::contains(log2.take(), "Taking oldest packet!"));
        EXPECT_NEAR(peer->getTimeOffset(), 0.05 - 1.0 / 60 - 0.2, 1e-9);
        EXPECT_NEAR(peer->getLatitude(), 52, 1e-9);
        EXPECT_NEAR(peer->getLongitude(), 13, 1e-9);
        peer->unbind();
    }
    {
        // Mode 2: clocks a whole number of hours apart snap the offset to the hours.
        make();
        node()->setIntValue("controls/compensate-lag", 2);
        AVMotionInfo m = at(clock + 1.0 / 60 + 7199.6, here, 0.1);
        peer->addMotionInfo(m, 1);
        step(1.0 / 60); // first: offset 7199.5, lag modulo remainder(7199.6, 3600) = -0.4
        EXPECT_NEAR(node()->getDoubleValue("lag/lag-mod-averaged"), -0.4, 1e-6);
        AVMotionInfo n = at(clock + 1.0 / 60 + 7199.6 + 0.1, here, 0.1);
        peer->addMotionInfo(n, 1);
        node()->setDoubleValue("lag/lag-mod-averaged", 0); // not read back: the peer keeps its own
        // Drive the averaged modulo under 0.3 with samples whose raw lag modulo is about 0.
        for (int i = 0; i < 200; ++i) {
            AVMotionInfo s = at(clock + 1.0 / 60 + 7200.0, here, 0.1);
            peer->addMotionInfo(s, 1);
            step(1.0 / 60);
        }
        EXPECT_LT(std::fabs(node()->getDoubleValue("lag/lag-mod-averaged")), 0.3);
        AVMotionInfo s = at(clock + 1.0 / 60 + 7199.6, here, 0.1);
        peer->addMotionInfo(s, 1);
        step(1.0 / 60);
        EXPECT_EQ(peer->getTimeOffset(), 7200);
        peer->unbind();
    }
    {
        make();
        node()->setDoubleValue("controls/lag-adjust-system-speed", -5);
        EXPECT_EQ(node()->getDoubleValue("controls/lag-adjust-system-speed"), 0);
        node()->setDoubleValue("controls/lag-adjust-system-speed", 4);
        EXPECT_EQ(peer->getLagAdjustSystemSpeed(), 4);
        peer->unbind();
    }
    const struct {
        const char* callsign;
        bool tanker;
    } tankers[] = {{"MOBIL1", true}, {"XMOBILX", true}, {"mobil1", false}, {"MOBI", false}};
    for (const auto& t : tankers) {
        make(t.callsign);
        EXPECT_EQ(peer->isTanker(), t.tanker) << t.callsign;
        EXPECT_EQ(node()->getBoolValue("tanker"), t.tanker) << t.callsign;
        peer->unbind();
    }
    {
        // Parked: 0.5 m/s and 0.01 rad/s turn nothing and move on at 0.5 m/s.
        make();
        const KSGeod ramp = KSGeod::fromDegM(13, 52, 40);
        AVMotionInfo m = at(clock, ramp, 0);
        m.orientation = eigenBody(ramp.getLongitudeRad(), ramp.getLatitudeRad(), 30, 0, 0);
        m.linearVel = KSVec3<float>(0.5f, 0, 0);
        m.angularVel = KSVec3<float>(0, 0, 0.01f);
        peer->addMotionInfo(m, 1);
        step(1.0 / 60);
        for (int i = 0; i < 120; ++i)
            step(1.0 / 60);
        EXPECT_NEAR(peer->getHeading(), 30, 1e-3);
        const double t = std::min(clock + peer->getTimeOffset() - m.time, 3.0);
        const KSVec3<double> from = KSGeodesy::geodToCart(ramp);
        const KSVec3<double> now = KSGeodesy::geodToCart(KSGeod::fromDegM(peer->getLongitude(), peer->getLatitude(), peer->getAltitude() * 0.3048));
        EXPECT_NEAR(length(now - from), 0.5 * t, 1e-3);
    }
}

TEST_F(PeerAttitude, PublishesTheLocalAttitudeAndSlerpsAsEigen)
{
    make();
    const KSGeod where = KSGeod::fromDegM(13, 52, 1000);
    AVMotionInfo m = at(clock, where, 0);
    m.orientation = eigenBody(where.getLongitudeRad(), where.getLatitudeRad(), 45, 10, 20);
    peer->addMotionInfo(m, 1);
    step(1.0 / 60);
    EXPECT_NEAR(node()->getDoubleValue("orientation/true-heading-deg"), 45, 1e-3);
    EXPECT_NEAR(node()->getDoubleValue("orientation/pitch-deg"), 10, 1e-3);
    EXPECT_NEAR(node()->getDoubleValue("orientation/roll-deg"), 20, 1e-3);

    const Eigen::Quaterniond a = Eigen::Quaterniond::Identity();
    const Eigen::Quaterniond b(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
    const Eigen::Quaterniond e = a.slerp(0.5, b);
    const KSQuat<float> s = AVAIMultiplayer::slerp(KSQuat<float>(0, 0, 0, 1),
                                                   KSQuat<float>(float(b.x()), float(b.y()), float(b.z()), float(b.w())), 0.5f);
    EXPECT_NEAR(s.w(), 0.9238795, 1e-6);
    EXPECT_NEAR(s.z(), 0.3826834, 1e-6);
    EXPECT_NEAR(s.w(), e.w(), 1e-6);
    EXPECT_NEAR(s.z(), e.z(), 1e-6);
    // The far way round is taken the short way, as Eigen does.
    const KSQuat<float> f = AVAIMultiplayer::slerp(KSQuat<float>(0, 0, 0, 1),
                                                   KSQuat<float>(-float(b.x()), -float(b.y()), -float(b.z()), -float(b.w())), 0.5f);
    EXPECT_NEAR(f.w(), 0.9238795, 1e-6);
    EXPECT_NEAR(f.z(), 0.3826834, 1e-6);
}

// Values of the samples: interpolated between two samples when numeric, taken from the
// later one otherwise; an unknown id is skipped.
TEST_F(PeerAttitude, InterpolatesPropertyValues)
{
    make();
    peer->addPropertyId(10, "surface-positions/flap-pos-norm");
    peer->addPropertyId(11, "sim/multiplay/generic/int[0]");
    const KSGeod where = KSGeod::fromDegM(13, 52, 1000);
    // Samples 1 s either side of now; the newer one's lag of 1 s shows the one between.
    for (int i = 0; i < 2; ++i) {
        AVMotionInfo m = at(clock - 1 + 2 * i, where, 1);
        AVMPPropertyValue flap{10, mp::MP_FLOAT, 0, float(i)};
        AVMPPropertyValue gear{11, mp::MP_INT, 5 + i, 0};
        AVMPPropertyValue unknown{99, mp::MP_INT, 1, 0};
        m.properties = {flap, gear, unknown};
        peer->addMotionInfo(m, 1);
    }
    step(1.0 / 60);
    EXPECT_EQ(node()->getIntValue("sim/multiplay/generic/int[0]"), 6);
    EXPECT_NEAR(node()->getFloatValue("surface-positions/flap-pos-norm"), 0.5f, 1e-5);
}

namespace {

/// A tanker peer under a running AI manager, with the user's aircraft at 1000 ft over 0° N
/// 0° E heading north.
class PeerRefuel : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        manager = new AVAIManager;
        manager->bind();
        manager->init();
        manager->postinit();
        props()->setDoubleValue("/position/altitude-ft", 1000);
        props()->setDoubleValue("/orientation/heading-deg", 0);
    }
    void TearDown() override
    {
        manager->shutdown();
        manager->unbind();
        manager.reset();
        GlobalsTest::TearDown();
    }
    /// Shows the peer `ft` from the user on a course and `upFt` above it; true when in contact.
    bool contactAt(double courseDeg, double ft, double upFt)
    {
        const KSGeod user = KSGeod::fromDegM(0, 0, 1000 * 0.3048);
        KSGeod where = KSGeodesy::direct(user, courseDeg, ft * 0.3048);
        where.setElevationM((1000 + upFt) * 0.3048);
        time += 1;
        AVMotionInfo m = Peer::at(time, where, 0);
        peer->addMotionInfo(m, 0);
        props()->setDoubleValue("/sim/time/mp-clock-sec", time);
        manager->update(0.1);
        return props()->getBoolValue("/ai/models/multiplayer[0]/refuel/contact");
    }
    KSSharedPtr<AVAIManager> manager;
    KSSharedPtr<AVAIMultiplayer> peer;
    double time = 100;
};

} // namespace

// Refuelling contact with a tanker peer: closer than 250 ft, ahead of the user and above it;
// the radar switch does not change the geometry (off, a peer 300 ft away is not in contact).
TEST_F(PeerRefuel, ContactNeedsATankerCloseAheadAndAbove)
{
    struct Case {
        const char* callsign;
        double courseDeg, ft, upFt;
        bool radar, contact;
    };
    const Case cases[] = {
        {"MOBIL1", 0, 150, 100, true, true},    // 180 ft ahead and above
        {"MOBIL1", 0, 240, 80, true, false},    // 253 ft
        {"MOBIL1", 0, 200, 0, true, false},     // level
        {"MOBIL1", 90, 150, 100, true, false},  // abeam
        {"MOBIL1", 180, 150, 100, true, false}, // behind
        {"MOBIL1", 0, 240, 180, false, false},  // 300 ft, radar off
        {"MOBIL1", 0, 150, 100, false, true},   // 180 ft, radar off
        {"mobil1", 0, 150, 100, true, false},   // not a tanker
    };
    for (const Case& c : cases) {
        peer = new AVAIMultiplayer;
        peer->setCallSign(c.callsign);
        manager->attach(peer.get());
        props()->setBoolValue("/sim/controls/radar", c.radar);
        EXPECT_EQ(contactAt(c.courseDeg, c.ft, c.upFt), c.contact)
            << c.callsign << " " << c.ft << " ft on " << c.courseDeg << ", " << c.upFt << " ft up, radar " << c.radar;
        peer->markForRemoval();
        manager->update(0.1);
    }
}
