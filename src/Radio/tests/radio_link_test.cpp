/*
 * Checks the radio link's margins, published values and message delivery against numbers worked
 * out by hand. The fixture puts a user at a fixed position in the property tree and replaces the
 * ground with a flat one that counts its queries. A test sets properties, asks a link for a margin
 * or a delivery, then reads the outcome from the return value, from station[0]'s properties or
 * from the ATC message. The query count shows whether a path was probed at all or was settled
 * before the terrain was looked at.
 */
#include "src/Radio/radio_link.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Radio/itm.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/props/props.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using aerovane::AVRadioLink;

namespace {

class RadioLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        // The position has to agree with the one in stationAt, which measures its distances from
        // there. The altitude of 3000 ft is 914.4 m, so a test that leaves it alone stays below
        // the free-space altitude of 8000 m.
        avSetDouble("/position/latitude-deg", 49.19);
        avSetDouble("/position/longitude-deg", -123.18);
        avSetDouble("/position/altitude-ft", 3000);
        avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 118.0);
    }
    // Clears the global pointer while the object still exists; the fixture's members are destroyed
    // only after TearDown, so the pointer never dangles.
    void TearDown() override { theGlobalState = nullptr; }

    /// A link over flat ground at `ground` metres, counting its queries.
    std::unique_ptr<AVRadioLink> flatLink(double ground = 0)
    {
        auto link = std::make_unique<AVRadioLink>();
        // The ground height is captured by value but the counter through this, so a link must not
        // be asked for anything after its fixture is gone. The count runs on over all links made
        // within one test.
        link->setGroundQuery([this, ground](const KSGeod&, double& elevation, std::string& cover) {
            ++queries;
            elevation = ground;
            cover = "None";
            return true;
        });
        return link;
    }
    /// `metres` east of the user along the parallel (a station on the ground).
    KSGeod stationAt(double metres, double elevation = 0) const
    {
        // Longitude comes first here, the reverse of the order in which SetUp writes the two.
        const KSGeod user = KSGeod::fromDeg(-123.18, 49.19);
        const KSGeod end = KSGeodesy::direct(user, 90, metres);
        // The end point is rebuilt because the station's elevation has to be put in; only
        // longitude and latitude are taken from the geodesic.
        return KSGeod::fromRadM(end.getLongitudeRad(), end.getLatitudeRad(), elevation);
    }
    // Answers -999 for a value that was never written, which lets a test tell "not published" from
    // a published 0.
    double stationValue(const char* name) { return avGetDouble(std::string("/sim/radio/station[0]/") + name, -999); }

    std::unique_ptr<AVGlobals> globals;
    long queries = 0;
};

} // namespace

TEST_F(RadioLinkTest, FrequencyAndDistanceLimits)
{
    struct Case {
        double mhz, metres;
        bool computed;
    };
    // Pairs on both sides of each limit: 40 and 20000 MHz are themselves accepted while 39.99 and
    // 20000.5 are not, and the distance limit lies between 299999 m and 300100 m. A refusal is
    // reported as a margin of exactly -1.
    const Case cases[] = {{39.99, 10e3, false}, {20000.5, 10e3, false}, {40, 10e3, true},
                          {20000, 10e3, true},  {118, 299999, true},    {118, 300100, false}};
    for (const Case& c : cases) {
        auto link = flatLink();
        const double margin = link->computeTerrainSignal(stationAt(c.metres), c.mhz, 1);
        if (c.computed)
            EXPECT_NE(margin, -1) << c.mhz << " " << c.metres;
        else
            EXPECT_EQ(margin, -1) << c.mhz << " " << c.metres;
    }
}

TEST_F(RadioLinkTest, FreeSpaceAboveEightThousandMetresWritesNothing)
{
    // The property is in feet, so the division places the user at 8000.1 m, a tenth of a metre
    // over the altitude in the test's name.
    avSetDouble("/position/altitude-ft", 8000.1 / 0.3048);
    auto link = flatLink();
    const double margin = link->computeTerrainSignal(stationAt(100e3), 118, 0);
    // ITU-R P.525 free-space loss at 118 MHz and 100 km: 113.89 dB; air to ground budget 146 dB.
    EXPECT_NEAR(146 - margin, 113.89, 0.005);
    // The same result seen as a margin: 146 - 113.89 = 32.11 dB. The loss follows from 20
    // log10(100) + 20 log10(118) + 32.45 = 40 + 41.44 + 32.45.
    EXPECT_NEAR(margin, 32.11, 0.005);
    // The default comes back and no ground was queried, so the free-space answer is given before
    // any probing or publishing.
    EXPECT_EQ(stationValue("link-budget"), -999);
    EXPECT_EQ(queries, 0);
}

TEST_F(RadioLinkTest, TerrainPathPublishesItsBudgetAndEndsAtTheStation)
{
    avSetDouble("/sim/radio/sampling-distance", 90);
    auto link = flatLink(5);
    // Ground to air as the ATC messages send it: the budget gains 4 dB power and 2 dB gain.
    avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 118.0);
    link->deliverAtcMessage(stationAt(20e3, 5), 118.0, "hello", 1);
    // 146 dB and the 4 + 2 dB named above make 152.
    EXPECT_EQ(stationValue("link-budget"), 152);
    // Published in kilometres, although the path is given in metres.
    EXPECT_NEAR(stationValue("distance"), 20.0, 1e-6);
    // Height above the ground under the user, not above sea level: 914.4 - 5 + 2 = 911.4 m. The
    // direct model call below passes the same figure as 3000 * 0.3048 - 3.
    EXPECT_NEAR(stationValue("rx-height"), 3000 * 0.3048 - 5 + 2, 1e-6);
    EXPECT_NEAR(stationValue("tx-height"), 32, 1e-6);
    // K = floor(20000 / 90) = 222 probes + 1, both ends: K + 3 ground queries.
    EXPECT_EQ(queries, 222 + 3);
    // The model saw the path of 20 km, not (K + 2) x 90 m.
    std::vector<double> profile = {224, 20000.0 / 224};
    // Two leading values, the number of intervals and their length, are followed by one height per
    // point. 224 intervals need 225 points, which matches the number of ground queries, and 224
    // steps of 89.29 m end at 20 km where 224 steps of 90 m would reach 20160 m.
    profile.resize(2 + 225, 5.0);
    double loss;
    std::string mode;
    int modeNumber, error;
    std::array<double, 2> horizons;
    // Runs the propagation model directly on the expected profile, so the test compares the link's
    // inputs to the model and not a loss copied from an earlier run.
    aerovane::itmPointToPoint(profile, 32, 3000 * 0.3048 - 3, 15, 0.005, 301, 118, 5, 1, 0.9, 0.9, loss, mode,
                              modeNumber, horizons, error);
    EXPECT_NEAR(stationValue("terrain-attenuation"), loss, 1e-6);
    EXPECT_EQ(avGetString("/sim/radio/station[0]/prop-mode"), mode);
    EXPECT_NEAR(stationValue("signal"), 152 - loss, 1e-6);
    // The constants add up to 47, so this value lies 105 below the signal checked above: 152 - 105
    // = 47.
    EXPECT_NEAR(stationValue("signal-dbm"), 47 - 2 - 2 + 3 + 1 - loss, 1e-6);
    EXPECT_EQ(stationValue("clutter-attenuation"), 0);
    EXPECT_EQ(avGetString("/sim/messages/atc"), "hello");
}

TEST_F(RadioLinkTest, SamplingDistanceOfZeroOrLessIsRefused)
{
    for (double g : {0.0, -90.0}) {
        avSetDouble("/sim/radio/sampling-distance", g);
        auto link = flatLink();
        // A step of 0 gives no finite number of probes and a negative one a negative number, so
        // the link answers -1 before it queries the ground.
        EXPECT_EQ(link->computeTerrainSignal(stationAt(10e3), 118, 1), -1);
        EXPECT_EQ(queries, 0);
    }
}

TEST_F(RadioLinkTest, ConversionsAndTiltLoss)
{
    // Worked through: -107 dBm is about 1.995e-14 W, times 50 is 9.98e-13, whose root is 9.988e-7,
    // or 0.9988 after the factor of 1e6.
    EXPECT_NEAR(AVRadioLink::dbmToFieldStrength(-107), 0.9988, 0.00005);
    EXPECT_NEAR(AVRadioLink::dbmToFieldStrength(-107), 1e6 * std::sqrt(50 * AVRadioLink::dbmToPower(-107)), 1e-12);
    // The power is in watts: 10 log10(20 * 1000) = 43.0103.
    EXPECT_NEAR(AVRadioLink::powerToDbm(20), 43.0103, 0.0001);
    struct Case {
        double roll, pitch, loss;
    };
    // A roll of 60 degrees gives 20 log10(cos 60) = -6.02. Roll and pitch of 45 together give 20
    // log10(1 / sqrt 3) = -4.77, not the -6.02 that multiplying the two cosines would give. At 90
    // degrees the expected value equals 20 log10(cos 85), so the loss stays finite where the
    // cosine of 90 would send it to minus infinity.
    for (const Case& c : {Case{0, 0, 0}, Case{60, 0, -6.02}, Case{45, 45, -4.77}, Case{90, 0, -21.19}}) {
        avSetDouble("/orientation/roll-deg", c.roll);
        avSetDouble("/orientation/pitch-deg", c.pitch);
        EXPECT_NEAR(AVRadioLink().polarizationMismatch(), c.loss, 0.005) << c.roll << " " << c.pitch;
    }
}

TEST_F(RadioLinkTest, MessagesReachTunedRadiosWithAPositiveMargin)
{
    struct Case {
        double com1, com2, metres;
        const char* heard;
    };
    const Case cases[] = {
        {118.00005, 0, 10e3, "msg"},        // within 0.0001 MHz of COM1
        {118.0002, 121.9, 10e3, ""},        // off both radios
        {121.9, 118.0, 10e3, "msg"},        // on COM2
        {118.0, 0, 310e3, ""},              // refused: too far
    };
    for (const Case& c : cases) {
        // Emptied for each case, since a message left by the case before would look like a
        // delivery.
        avSetString("/sim/messages/atc", "");
        avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", c.com1);
        avSetDouble("/instrumentation/comm[1]/frequencies/selected-mhz", c.com2);
        flatLink()->deliverAtcMessage(stationAt(c.metres), 118.0, "msg", 1);
        EXPECT_EQ(avGetString("/sim/messages/atc"), c.heard) << c.com1 << " " << c.metres;
    }
    // A margin of exactly 0 drops the message: a receiver whose sensitivity the budget only
    // just meets.
    avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 118.0);
    // At 9000 m the margin comes from the free-space formula alone, so the second link can
    // reproduce it without any terrain.
    avSetDouble("/position/altitude-ft", 9000 / 0.3048);
    auto probe = flatLink();
    const double margin = probe->computeTerrainSignal(stationAt(50e3), 118, 0);
    // An assertion that ends the test, because the sensitivity set below only makes sense with a
    // positive margin to use up.
    ASSERT_GT(margin, 0);
    avSetDouble("/sim/radio/station[0]/frequency", 118.0);
    // Raises the sensitivity figure by just the margin found. At 50 km that margin is about 38.1
    // dB, so the figure becomes about -66.9 and nothing is left over.
    avSetDouble("/sim/radio/station[0]/rx-sensitivity", -105 + margin);
    auto exact = flatLink();
    EXPECT_NEAR(exact->computeStationSignal(stationAt(50e3)), 0, 1e-9);
}

TEST_F(RadioLinkTest, LandCoverLoss)
{
    EXPECT_EQ(AVRadioLink::clutterOfLandCover("Urban").height, 30);
    // The lookup is case-sensitive; a name it does not know gets a height of 0, not an error.
    EXPECT_EQ(AVRadioLink::clutterOfLandCover("urban").height, 0);
    EXPECT_EQ(AVRadioLink::clutterOfLandCover("None").density, 0);
    // A line-of-sight path grazing a town in the middle: only the town point adds loss.
    std::vector<double> profile = {4, 1000, 0, 0, 20, 0, 0};
    // One name for each interior point: the profile has four intervals and five heights, and its
    // two ends carry no cover.
    const std::vector<std::string> names = {"None", "Town", "None"};
    const double loss = AVRadioLink::landCoverLoss(118, profile, names, 30, 30, 0, 0, 0);
    // Town: hc 10, density 0.5; j = 2, c = 2, N = 4: r = 548 sqrt(4 / (4 * 118)) = 50.44 m;
    // the ray at 30 m, clearance 30 - 30 - 0.8 r < 0, |e| = 40.35 > hc: 0.5 * 10 / (2r) * 1.18 * 10.
    const double r = 548 * std::sqrt((2e3 * 2e3 / 1e6) / (4e3 * 118 / 1000.0));
    // With r near 50.45 m this comes to about 0.58 dB.
    EXPECT_NEAR(loss, 0.5 * 10 / (2 * r) * 1.18 * 10, 1e-9);
    // Even urban cover at all three points adds nothing with these last three arguments.
    EXPECT_EQ(AVRadioLink::landCoverLoss(118, profile, {"Urban", "Urban", "Urban"}, 30, 30, 2, 1000, 0), 0);
    EXPECT_EQ(AVRadioLink::landCoverLoss(118, profile, {"None", "None", "None"}, 30, 30, 0, 0, 0), 0);
    // An empty profile lacks even its two leading values, so it must be answered before they are
    // read.
    EXPECT_EQ(AVRadioLink::landCoverLoss(118, {}, {}, 30, 30, 0, 0, 0), 0);
}

TEST_F(RadioLinkTest, VeryShortPathsHaveAFiniteMargin)
{
    avSetDouble("/position/altitude-ft", 0);
    auto link = flatLink(0);
    const double margin = link->computeTerrainSignal(stationAt(100), 121.7, 1);
    // Tested apart from the sign, since an infinite margin would pass the comparison with 0. That
    // comparison in turn rules out the -1 of a refusal.
    EXPECT_TRUE(std::isfinite(margin));
    EXPECT_GT(margin, 0);
}
