/*
 * Tests the flight-model interface through its ties to the property tree, its binary state record,
 * its position updates and its start from the presets. Models built on TestModel are bound, driven
 * by property writes or direct calls, and compared with the state they then hold. An in-memory
 * channel stands in for files and sockets, so a test decides how the bytes of a record are split
 * between reads. Tests that bind a model also unbind it before they end, because the tree's ties
 * lead into that model.
 */
#include "src/FDM/tests/fdm_test_support.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/io/iochannel.hpp"
#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

namespace {

using fdmtest::FdmTest;
using fdmtest::TestModel;

constexpr double kPi = 3.141592653589793;

/// A model that overrides only the primary Euler-angle setter.
class EulerModel : public TestModel
{
public:
    // Notes the call and then passes it on. Without the base call the angles would never change,
    // and the heading read back from the tree would not match the one written.
    void set_Euler_Angles(double phi, double theta, double psi) override
    {
        calls.push_back({phi, theta, psi});
        AVInterface::set_Euler_Angles(phi, theta, psi);
    }
    // Oldest call first, so back() is the newest. Angles are in radians.
    std::vector<KSVec3<double>> calls;
};

/// A channel that hands out the chunks it was given, one per read (or a part of one when
/// the reader asks for fewer bytes), then nothing.
class ChunkChannel : public KSIOChannel
{
public:
    explicit ChunkChannel(Type type) : KSIOChannel(type) {}
    void add(const std::vector<uint8_t>& bytes) { chunks.push_back(bytes); }
    // Gives at most one chunk per call, even when more is asked for. From a chunk of 472 bytes a
    // reader asking for 744 gets 472, while one asking for 372 gets 372 and the other 100 stay at
    // the front for the next call. With no chunks left it returns 0.
    int read(char* buffer, int length) override
    {
        if (chunks.empty())
            return 0;
        std::vector<uint8_t>& front = chunks.front();
        const int n = std::min<int>(length, int(front.size()));
        std::memcpy(buffer, front.data(), size_t(n));
        front.erase(front.begin(), front.begin() + n);
        // An emptied chunk must go at once. Left at the front, it would make the next read return
        // 0 while later chunks still wait.
        if (front.empty())
            chunks.pop_front();
        return n;
    }
    int write(const char* buffer, int length) override
    {
        // Reports no bytes taken and stores none, which the writer sees as a failed write.
        if (refuse)
            return 0;
        written.insert(written.end(), buffer, buffer + length);
        return length;
    }
    std::deque<std::vector<uint8_t>> chunks;
    std::vector<uint8_t> written;
    bool refuse = false;
};

// Encodes the model's present state without a channel. It needs neither bind() nor set_inited(),
// unlike the route through writeState(). The buffer gets its full size first, because
// encodeState() receives only a bare pointer.
std::vector<uint8_t> recordOf(TestModel& model)
{
    std::vector<uint8_t> r(AVInterface::kStateRecordSize);
    model.encodeState(r.data());
    return r;
}

TEST_F(FdmTest, TiedPropertiesReachTheStateAndTheVirtualSetters)
{
    KSSharedPtr<EulerModel> model(new EulerModel);
    // Roll and pitch start non-zero so that the heading row can tell whether they are passed on
    // unchanged. They are set before the first property write.
    model->euler_angles_v = {0.1, 0.2, 0.0};
    model->runway_altitude = 1000;
    model->bind();

    struct Case {
        const char* path;
        double value;
        std::function<void()> check;
    };
    // The rows share one model, so their order matters: the heading row expects the starting roll
    // of 0.1, which the roll row then replaces. Writing 90 degrees must reach the three-angle
    // setter as (0.1, 0.2, pi/2), since a tie for a single angle has to supply the other two from
    // the state. Two rows cover values that cannot be written: ground-elev-m still reads 304.8
    // after a write of 55, and nlf stays 0.
    const Case cases[] = {
        {"/orientation/true-heading-deg", 90,
         [&] {
             EXPECT_DOUBLE_EQ(props()->getDoubleValue("/orientation/heading-deg"), 90);
             ASSERT_FALSE(model->calls.empty());
             const KSVec3<double>& c = model->calls.back();
             EXPECT_EQ(c[0], 0.1);
             EXPECT_EQ(c[1], 0.2);
             EXPECT_DOUBLE_EQ(c[2], kPi / 2);
         }},
        {"/orientation/roll-deg", 30, [&] { EXPECT_DOUBLE_EQ(model->calls.back()[0], kPi / 6); }},
        {"/position/ground-elev-m", 55,
         [&] {
             EXPECT_EQ(props()->getDoubleValue("/position/ground-elev-m"), 1000 * 0.3048);
             EXPECT_EQ(model->runway_altitude, 1000);
         }},
        {"/position/altitude-ft", 3000, [&] { EXPECT_NEAR(model->get_Altitude(), 3000, 1e-9); }},
        {"/velocities/speed-east-fps", 12,
         [&] {
             EXPECT_EQ(model->v_local_v, KSVec3<double>(0, 12, 0));
         }},
        {"/orientation/alpha-deg", 5, [&] { EXPECT_DOUBLE_EQ(model->alpha, 5 * 0.017453292519943295); }},
        {"/orientation/pitch-rate-degps", 10, [&] { EXPECT_DOUBLE_EQ(model->euler_rates_v[1], 10 * 0.017453292519943295); }},
        {"/accelerations/nlf", 3, [&] { EXPECT_EQ(model->nlf, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        props()->setDoubleValue(c.path, c.value);
        c.check();
    }
    model->unbind();
    // The node outlives the model's tie and only stops being tied.
    EXPECT_FALSE(props()->getNode("/orientation/heading-deg")->isTied());
}

// A held node reads most flight values in place, without the getter: each gives exactly
// what its getter gives, at a state where every member differs from the others.
TEST_F(FdmTest, TiedFlightValuesReadInPlaceAsTheirGettersDo)
{
    KSSharedPtr<TestModel> model(new TestModel);
    model->bind();
    // Filled after bind(), which takes the ground speed from the tree and would overwrite the
    // distinct value.
    model->setDistinctState();
    // A std::function, not auto, because the lambda calls itself to walk the children.
    std::function<void(const KSPropertyNode*)> check = [&](const KSPropertyNode* node) {
        if (node->isTied() && node->getType() == KSPropertyNode::DOUBLE) {
            // The cast to a raw double is valid only because the node was just found to be tied
            // and of type DOUBLE. getValue() goes through the getter, so a difference means the
            // in-place read uses the wrong member or factor.
            const auto* raw = static_cast<const KSRawValue<double>*>(node->getRawValue());
            EXPECT_EQ(node->getDoubleValue(), raw->getValue()) << node->getPath();
        }
        for (const KSPropertyNode_ptr& child : node->getChildrenList())
            check(child.get());
    };
    for (const char* branch : {"/position", "/orientation", "/velocities", "/accelerations", "/environment"})
        check(props()->getNode(branch));
    EXPECT_EQ(props()->getDoubleValue("/position/altitude-ft"), model->get_Altitude());
    // Proves that these nodes really have a direct source. Without one the comparison above would
    // only set the getter against itself.
    for (const char* path : {"/position/altitude-ft", "/orientation/roll-deg", "/velocities/airspeed-kt"})
        EXPECT_TRUE(static_cast<const KSRawValue<double>*>(props()->getNode(path)->getRawValue())->directSource())
            << path;
    model->unbind();
}

TEST_F(FdmTest, BindTakesGroundSpeedFromTheTreeAndKeepsItsOwnAirspeed)
{
    props()->setDoubleValue("/velocities/groundspeed-kt", 100);
    props()->setDoubleValue("/velocities/airspeed-kt", 250);
    KSSharedPtr<TestModel> model(new TestModel);
    model->bind();
    // The tree holds knots and the model ft/s: 100 kt becomes about 168.78 ft/s. The 250 kt of
    // airspeed is dropped for the model's own 0.
    EXPECT_DOUBLE_EQ(model->v_ground_speed, 100 / 0.5924838012958963);
    EXPECT_EQ(props()->getDoubleValue("/velocities/airspeed-kt"), 0);
    // A fresh interface publishes zeros, the sea-level radius included.
    for (const char* path : {"/position/latitude-deg", "/position/sea-level-radius-ft", "/orientation/side-slip-deg",
                             "/accelerations/n-z-cg-fps_sec"})
        EXPECT_EQ(props()->getDoubleValue(path, -1), 0) << path;
    model->unbind();
}

TEST_F(FdmTest, StateRecordIsFixedLittleEndianAndPythonReadsIt)
{
    KSSharedPtr<TestModel> model(new TestModel);
    model->nlf = 1.25;
    model->bind();
    ChunkChannel channel(KSIOChannel::ksFileType);
    EXPECT_FALSE(model->writeState(&channel)) << "not initialised yet";
    model->set_inited(true);
    // The refused write before this one must have left nothing in the channel, or the size checked
    // next would exceed one record.
    ASSERT_TRUE(model->writeState(&channel));
    ASSERT_EQ(channel.written.size(), 744u);

    const KSPath file = root / "state.bin";
    avtest::writeFile(file, std::string(channel.written.begin(), channel.written.end()));
    // A reader that shares no code with encodeState() checks the layout. "<d" takes an eight-byte
    // little-endian double whatever the host's byte order, here nlf at byte 560. 1.25 is exact in
    // binary, so it prints without rounding.
    auto python = keelson::platform::ChildProcess::start(
        {"python3", "-c",
         "import struct,sys; rec=open(sys.argv[1],'rb').read(); print(len(rec), struct.unpack_from('<d', rec, 560)[0])",
         file.utf8Str()},
        true);
    ASSERT_TRUE(python);
    std::string line;
    ASSERT_TRUE(python->readLine(line));
    EXPECT_EQ(line, "744 1.25");
    EXPECT_EQ(python->wait(), 0);

    avtest::LogCapture log(KS_ALERT);
    channel.refuse = true;
    EXPECT_FALSE(model->writeState(&channel));
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Error writing data."));
    model->unbind();
}

TEST_F(FdmTest, ReadStateTakesOnlyWholeRecordsAndKeepsAStreamAligned)
{
    KSSharedPtr<TestModel> source(new TestModel);
    std::vector<std::vector<uint8_t>> records;
    // The records differ only in nlf, which therefore tells which one a model took last.
    for (double v : {1.0, 2.0, 3.0}) {
        source->nlf = v;
        records.push_back(recordOf(*source));
    }
    const std::vector<uint8_t> r0 = records[0], r1 = records[1], r2 = records[2];
    // Copies the bytes from "from" up to but not including "to".
    auto part = [](const std::vector<uint8_t>& r, size_t from, size_t to) {
        return std::vector<uint8_t>(r.begin() + long(from), r.begin() + long(to));
    };

    {   // A file gives one record; a short one changes nothing.
        KSSharedPtr<TestModel> model(new TestModel);
        model->nlf = 9;
        ChunkChannel file(KSIOChannel::ksFileType);
        file.add(part(r0, 0, 500));
        avtest::LogCapture log(KS_WARN);
        EXPECT_FALSE(model->readState(&file));
        EXPECT_EQ(model->nlf, 9);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Short flight-state record: 500 of 744 bytes"));
        // The 500 bytes of the short record must not be kept for a file. If they were, this whole
        // record would be joined on behind them and decode to something other than 2.
        file.add(r1);
        EXPECT_TRUE(model->readState(&file));
        EXPECT_EQ(model->nlf, 2);
    }
    {   // A stream: three whole records, the last wins.
        KSSharedPtr<TestModel> model(new TestModel);
        ChunkChannel stream(KSIOChannel::ksSocketType);
        for (const auto& r : records)
            stream.add(r);
        // One call has to read on until the stream is empty. Stopping after one record would leave
        // nlf at 1.
        EXPECT_TRUE(model->readState(&stream));
        EXPECT_EQ(model->nlf, 3);
    }
    {   // Half a record leaves the state; its rest arrives with the next record's start.
        KSSharedPtr<TestModel> model(new TestModel);
        model->nlf = 9;
        model->update_position(KSGeod::fromDegM(10, 20, 300));
        ChunkChannel stream(KSIOChannel::ksSocketType);
        stream.add(part(r0, 0, 372));
        // An incomplete record on a stream is no error, so the call succeeds while nlf and the
        // position stay as they were.
        EXPECT_TRUE(model->readState(&stream));
        EXPECT_EQ(model->nlf, 9);
        EXPECT_NEAR(model->getGeodPosition().getLatitudeDeg(), 20, 1e-9) << "no jump to 0, 0";
        std::vector<uint8_t> rest = part(r0, 372, 744);
        // This chunk has 472 bytes: 372 that finish the first record, giving nlf 1, and 100 that
        // open the second. Those 100 must be held until the 644 bytes added next complete it and
        // nlf becomes 2. Losing them would shift every later record.
        rest.insert(rest.end(), r1.begin(), r1.begin() + 100);
        stream.add(rest);
        EXPECT_TRUE(model->readState(&stream));
        EXPECT_EQ(model->nlf, 1);
        stream.add(part(r1, 100, 744));
        EXPECT_TRUE(model->readState(&stream));
        EXPECT_EQ(model->nlf, 2);
        EXPECT_TRUE(model->readState(&stream)) << "nothing new";
        EXPECT_EQ(model->nlf, 2);
    }
}

TEST_F(FdmTest, PositionFormsAgreeAndDeriveTrackAndPath)
{
    KSSharedPtr<TestModel> model(new TestModel);
    model->bind();
    const KSGeod start = KSGeod::fromDegM(45, 45, 1000);
    model->update_position(start);
    // CartConvert -p 6 of "45 45 1000" (GeographicLib, WGS84).
    const KSVec3<double>& c = model->getCartPosition();
    EXPECT_NEAR(c[0], 3194919.145061, 1e-3);
    EXPECT_NEAR(c[1], 3194919.145061, 1e-3);
    EXPECT_NEAR(c[2], 4488055.515647, 1e-3);
    // About 6367490 m, the ellipsoid's distance from the earth's centre at this latitude. The 1000
    // m of altitude is not part of it.
    EXPECT_NEAR(props()->getDoubleValue("/position/sea-level-radius-ft"), 20890713.727, 1e-3);

    const KSGeod north = KSGeodesy::direct(start, 0.0, 1000.0);
    // The point 1 km north is rebuilt at exactly 1000 m, so the move is level and the path angle
    // must be 0.
    model->update_position(KSGeod::fromRadM(north.getLongitudeRad(), north.getLatitudeRad(), 1000));
    // remainder() folds the circle round north: 359.9999999 and 0.0000001 both come out close to
    // 0.
    EXPECT_NEAR(std::remainder(model->get_Track(), 360.0), 0.0, 1e-6);
    EXPECT_NEAR(model->get_Path(), 0.0, 1e-6);

    struct Step {
        double elev;
        double path;
    };
    // Moves straight up, not at all, then straight down. Standing still gives no new direction, so
    // the second step keeps the path of 90. None of the steps moves sideways, so the track stays
    // north throughout.
    for (const Step& s : {Step{1100, 90}, Step{1100, 90}, Step{900, -90}}) {
        model->update_position(KSGeod::fromRadM(north.getLongitudeRad(), north.getLatitudeRad(), s.elev));
        EXPECT_NEAR(model->get_Path(), s.path, 1e-9) << s.elev;
        EXPECT_NEAR(std::remainder(model->get_Track(), 360.0), 0.0, 1e-6);
    }
    // No elapsed time gives no iterations, while a tiny positive time and a NaN each give one.
    EXPECT_EQ(AVInterface::calc_iterations(0.0), 0);
    EXPECT_EQ(AVInterface::calc_iterations(1e-9), 1);
    EXPECT_EQ(AVInterface::calc_iterations(std::nan("")), 1);
    model->unbind();
}

TEST_F(FdmTest, PositionWithTheGroundKnownLeavesTheGroundAltitudeAlone)
{
    // Ground 1200 ft up; the two models fly the same path, one finding the ground itself.
    loadScene("tile 45 45 365.76\nplane 5000\n");
    KSSharedPtr<TestModel> queried(new TestModel), known(new TestModel);
    const KSGeod start = KSGeod::fromDegM(45, 45, 1000);
    const KSGeod north = KSGeodesy::direct(start, 0.0, 1000.0);
    // The second point is 1 km north and 100 m higher, so track and path are derived from a real
    // move on that pass.
    for (const KSGeod& p : {start, KSGeod::fromRadM(north.getLongitudeRad(), north.getLatitudeRad(), 1100)}) {
        const KSGeoc geoc = KSGeodesy::cartToGeoc(KSGeodesy::geodToCart(p));
        queried->update_position(geoc);
        // Set again on each pass to a height this scene cannot give, so a write by the
        // ground-known update would show.
        known->runway_altitude = -7;
        known->update_position_ground_known(geoc);
        // A flat plane stands about 0.08 m, or 0.26 ft, above the curved earth 1 km from where it
        // touches it, hence the tolerance of 1 ft.
        EXPECT_NEAR(queried->runway_altitude, 1200, 1) << "the flat scene's plane";
        EXPECT_EQ(known->runway_altitude, -7) << "left to the caller";
        // Both models got the same geocentric point, so the results are compared exactly, not
        // within a tolerance.
        EXPECT_EQ(known->getCartPosition(), queried->getCartPosition());
        EXPECT_EQ(known->getGeodPosition().getElevationM(), queried->getGeodPosition().getElevationM());
        EXPECT_EQ(known->getGeodPosition().getLatitudeRad(), queried->getGeodPosition().getLatitudeRad());
        EXPECT_EQ(known->get_Sea_level_radius(), queried->get_Sea_level_radius());
        EXPECT_EQ(known->get_Track(), queried->get_Track());
        EXPECT_EQ(known->get_Path(), queried->get_Path());
        // The ground cache is filled round the position the same way.
        double tq = 0, tk = 0, cq[3], ck[3], rq = 0, rk = 0;
        EXPECT_EQ(known->ground_cache_bounds_m(tk, ck, rk), queried->ground_cache_bounds_m(tq, cq, rq));
        EXPECT_EQ(rk, rq);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ck[i], cq[i]);
    }
}

TEST_F(FdmTest, CommonInitTakesThePresets)
{
    // Ground 1200 ft up.
    loadScene("tile 45 45 365.76\nplane 5000\n");
    struct Case {
        bool onGround;
        double altFt;
        const char* speedSet; // null: no node
        bool glideslope;
        double wantAltFt;
        double wantKts;
        double wantClimb;
        double wantGamma;
    };
    // On the ground, the preset altitude gives way to the ground's 1200 ft plus 0.1 ft. The second
    // row asks for 1000 ft, below the ground, and is placed the same way though not marked as on
    // the ground. "knots" and "KNOTS" are accepted but "Knots" is not, which leaves the airspeed
    // at 0 and still takes the climb rate. With no speed-set node neither is taken. A glideslope
    // of 3 degrees sets the vertical angle in radians, and the climb rate stays 0.
    const Case cases[] = {
        {true, 5000, "knots", false, 1200.1, 120, 5, 0},
        {false, 1000, "KNOTS", false, 1200.1, 120, 5, 0},
        {false, 5000, "Knots", false, 5000, 0, 5, 0},
        {false, 5000, nullptr, false, 5000, 0, 0, 0},
        {false, 5000, "knots", true, 5000, 120, 0, 3 * 0.017453292519943295},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.altFt) + " " + (c.speedSet ? c.speedSet : "(none)"));
        // Clears the presets of the row before. A speed-set or glideslope node left over would
        // count as given, since leaving it out is itself a case.
        props()->removeChildren("sim");
        avSetDouble("/sim/presets/latitude-deg", 45);
        avSetDouble("/sim/presets/longitude-deg", 45);
        avSetDouble("/sim/presets/altitude-ft", c.altFt);
        avSetBool("/sim/presets/onground", c.onGround);
        avSetDouble("/sim/presets/heading-deg", 270);
        avSetDouble("/sim/presets/airspeed-kt", 120);
        avSetDouble("/sim/presets/vertical-speed-fps", 5);
        if (c.speedSet)
            avSetString("/sim/presets/speed-set", c.speedSet);
        if (c.glideslope)
            avSetDouble("/sim/presets/glideslope-deg", 3);
        avtest::LogCapture log(KS_ALERT);
        KSSharedPtr<TestModel> model(new TestModel);
        model->common_init();
        EXPECT_TRUE(model->is_inited());
        EXPECT_NEAR(model->get_Altitude(), c.wantAltFt, 1e-6);
        EXPECT_NEAR(model->get_Runway_altitude(), 1200, 1e-4);
        EXPECT_DOUBLE_EQ(model->get_Psi(), 270 * 0.017453292519943295);
        EXPECT_EQ(model->get_V_calibrated_kts(), c.wantKts);
        EXPECT_EQ(model->get_Climb_Rate(), c.wantClimb);
        EXPECT_DOUBLE_EQ(model->get_Gamma_vert_rad(), c.wantGamma);
        // The model is not bound here, so common_init() itself must have put the corrected
        // altitude in the tree.
        if (c.wantAltFt != c.altFt) {
            EXPECT_NEAR(avGetDouble("/position/altitude-ft"), c.wantAltFt, 1e-6);
        }
        // The message is expected for the "Knots" row alone. A missing node must stay silent.
        const bool unrecognised = c.speedSet && std::string(c.speedSet) == "Knots";
        EXPECT_EQ(avtest::LogCapture::contains(log.take(), "Unrecognized value for /sim/presets/speed-set: Knots"),
                  unrecognised);
    }
}

} // namespace
