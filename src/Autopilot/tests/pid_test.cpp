// The PID controller: every sample against the textbook velocity form (pid_reference.py
// beside this file), saturation without wind-up, the minimum sample time, the start from the
// present output, passive mode and the trace.

#include "autopilot_harness.hpp"

#include "src/Autopilot/pid_controller.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <fstream>
#include <sstream>

using namespace AVXMLAutopilot;
using autopilot_test::Harness;
using keelson::testing::quoted;
using keelson::testing::runTool;

namespace {

std::string exact(double v)
{
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

KSSharedPtr<PIDController> makePid(Harness& h, const std::string& config, const std::string& extra = "")
{
    return h.make<PIDController>("<pid-controller><name>pid</name><input>/y</input><reference>/r</reference>"
                                 "<output>/u</output>" + extra + "<config>" + config + "</config></pid-controller>");
}

TEST(PIDController, EverySampleEqualsTheTextbookVelocityForm)
{
    keelson::testing::ScratchFolder dir;
    ASSERT_EQ(runTool("/usr/bin/python3 " + quoted(std::string(KS_TEST_DIR) + "/pid_reference.py") + " > " +
                      quoted(dir / "cases")),
              0);
    std::ifstream in(dir / "cases");
    std::string word;
    int samples = 0;
    int saturated = 0;
    while (in >> word) {
        ASSERT_EQ(word, "config");
        double kp, ti, td, alpha, beta, gamma, uMin, uMax, u0;
        int count;
        ASSERT_TRUE(in >> kp >> ti >> td >> alpha >> beta >> gamma >> uMin >> uMax >> u0 >> count);
        Harness h;
        // Gains and limits come through input values: properties, as an aircraft file gives them.
        h.set("/gains/kp", kp);
        h.set("/gains/ti", ti);
        KSSharedPtr<PIDController> pid =
            makePid(h, "<Kp>/gains/kp</Kp><Ti><prop>/gains/ti</prop></Ti><Td>" + exact(td) + "</Td><alpha>" + exact(alpha) +
                           "</alpha><beta>" + exact(beta) + "</beta><gamma>" + exact(gamma) + "</gamma><u_min>" +
                           exact(uMin) + "</u_min><u_max>" + exact(uMax) + "</u_max>");
        h.set("/u", u0);
        for (int i = 0; i < count; ++i) {
            double dt, y, r, u;
            ASSERT_TRUE(in >> dt >> y >> r >> u);
            h.set("/y", y);
            h.set("/r", r);
            pid->update(dt);
            ASSERT_NEAR(h.get("/u"), u, 1e-12) << "sample " << i << " of Kp " << kp << " Ti " << ti << " Td " << td;
            ASSERT_GE(h.get("/u"), uMin);
            ASSERT_LE(h.get("/u"), uMax);
            saturated += u == uMin || u == uMax;
            ++samples;
        }
    }
    EXPECT_EQ(samples, 1000);
    EXPECT_GT(saturated, 100); // the limits are part of what is compared
    EXPECT_LT(saturated, 900);
}

// Frames of one length and gains that hold for a while, then change: every sample still
// follows the velocity form of its own frame time and gains (a quotient of the previous ones
// must not be reused).
TEST(PIDController, ChangedGainsAndFrameTimesTakeEffectAtOnce)
{
    Harness h;
    KSSharedPtr<PIDController> pid = makePid(h,
        "<Kp>/gains/kp</Kp><Ti>/gains/ti</Ti><Td>/gains/td</Td><alpha>0.2</alpha><u_min>-50</u_min><u_max>50</u_max>");
    double ep1 = 0, edf1 = 0, edf2 = 0, u1 = 0;
    h.set("/u", 0);
    h.set("/r", 1);
    for (int i = 0; i < 120; ++i) {
        const double kp = i < 60 ? 0.8 : 1.3, ti = i < 30 || i >= 90 ? 4.0 : 2.5;
        const double td = (i / 20) % 2 ? 0.3 : 0.6, dt = i < 45 ? 0.01 : 0.025;
        const double y = 0.01 * (i % 17) - 0.05;
        h.set("/gains/kp", kp);
        h.set("/gains/ti", ti);
        h.set("/gains/td", td);
        h.set("/y", y);
        pid->update(dt);
        const double ep = 1 - y, k = dt / (0.2 * td);
        const double edf = edf1 / (k + 1) - y * k / (k + 1); // gamma 0: ed = -y
        const double u = u1 + kp * ((ep - ep1) + dt / ti * ep + td / dt * (edf - 2 * edf1 + edf2));
        ASSERT_NEAR(h.get("/u"), u, 1e-9 * std::max(1.0, std::abs(u))) << "sample " << i;
        u1 = h.get("/u");
        ep1 = ep;
        edf2 = edf1;
        edf1 = edf;
    }
}

// Controllers of the common form (constant gains and limits, no derivative, one plain output)
// against the same controllers with Kp read from a property that holds it, which take the
// general step: every output the same, bit for bit, through saturation, changed frame times,
// a zero frame, the minimum sample time, enable cycles and an output moved while disabled.
TEST(PIDController, CommonFormAgreesWithTheGeneralStep)
{
    struct Case {
        const char* kp;
        const char* config; // the rest of config
        const char* io;     // input, reference and what else the controller has
    };
    const Case cases[] = {
        {"0.8", "<Ti>0.7</Ti><u_min>-0.4</u_min><u_max>0.6</u_max>", "<input>/y</input><reference>/r</reference>"},
        {"-0.03", "<Ti>2</Ti><Td>-0.5</Td><u_max>1</u_max>", "<input>/y</input><reference>/r</reference><beta>0.6</beta>"},
        {"1.5", "<Ti>0.3</Ti><Td>0</Td>", "<input>/y</input><reference>/r</reference><Ts>0.12</Ts>"},
        {"1.5", "<Ti>0.3</Ti><u_min>-2</u_min><u_max>2</u_max>", "<input>/y</input><reference>/r</reference><Ts>nan</Ts>"},
        {"0.9", "<Ti>0.6</Ti><u_min>-2</u_min><u_max>2</u_max>", "<input>/y</input><reference>/r</reference><Ts>-1</Ts>"},
        {"0.6", "<Ti>0.8</Ti><u_min>-1</u_min><u_max>1</u_max>", "<input>/y</input><reference>0.25</reference>"},
        {"0.5", "<Ti>1.2</Ti><u_min>-2</u_min><u_max>2</u_max>",
         "<input><property>/y</property><scale>60</scale></input><reference>0.25</reference>"},
        {"0.5", "<Ti>1.2</Ti><u_min>-2</u_min><u_max>2</u_max>",
         "<input><property>/y</property><scale>-2.5</scale><abs>true</abs></input><reference>/r</reference>"},
        {"-0.4", "<Ti>0.9</Ti><u_min>-2</u_min><u_max>2</u_max>",
         "<input><property>/y</property><abs>true</abs></input><reference>/r</reference>"},
        {"2", "<Ti>0.5</Ti><u_min>-1</u_min><u_max>1</u_max>", "<input>/y</input>"},
        {"0.7", "<Ti>1</Ti><u_min>-1</u_min><u_max>1</u_max>",
         "<input>/y</input><reference>/r</reference><enable><prop>/on</prop></enable>"},
    };
    for (const Case& c : cases) {
        Harness h;
        h.set("/gains/kp", std::stod(c.kp));
        const std::string tail = std::string(c.config) + "</config>" + c.io + "</pid-controller>";
        KSSharedPtr<PIDController> common = h.make<PIDController>(
            std::string("<pid-controller><output>/a</output><config><Kp>") + c.kp + "</Kp>" + tail);
        KSSharedPtr<PIDController> general = h.make<PIDController>(
            "<pid-controller><output>/b</output><config><Kp><prop>/gains/kp</prop></Kp>" + tail);
        h.set("/a", 0.3);
        h.set("/b", 0.3);
        h.setBool("/on", true);
        int saturated = 0;
        for (int i = 0; i < 400; ++i) {
            // Frames of no time and of negative time among them (these accumulate below a
            // minimum sample time of 0).
            const double dt = i % 97 == 50 ? 0.0 : i % 89 == 40 ? -0.03 : i < 150 ? 0.05 : i < 300 ? 0.02 : 0.1;
            h.set("/y", 0.013 * ((i * 7) % 41) - 0.2 + (i % 83 == 0 ? 1.5 : 0.0));
            h.set("/r", i < 200 ? 0.3 : -0.4);
            h.setBool("/on", i % 60 < 45);
            if (i % 60 == 50) { // moved while disabled: the next enabled step starts from it
                h.set("/a", 1.7);
                h.set("/b", 1.7);
            }
            common->update(dt);
            general->update(dt);
            ASSERT_EQ(std::bit_cast<uint64_t>(h.get("/a")), std::bit_cast<uint64_t>(h.get("/b")))
                << "step " << i << " of Kp " << c.kp << c.config << c.io << ": " << exact(h.get("/a")) << " against "
                << exact(h.get("/b"));
            saturated += std::fabs(h.get("/a")) == 1.0 || h.get("/a") == 0.6 || h.get("/a") == -0.4 ||
                         std::fabs(h.get("/a")) == 2.0;
        }
        if (std::string(c.config).find("u_min") != std::string::npos) {
            EXPECT_GT(saturated, 0) << c.config; // the limits are part of what is compared
        }
    }
}

TEST(PIDController, SaturatesWithoutWindingUp)
{
    Harness h;
    KSSharedPtr<PIDController> pid = makePid(h, "<Kp>2</Kp><Ti>0.5</Ti><u_min>-1</u_min><u_max>1</u_max>");
    h.set("/y", 0);
    h.set("/r", 3);
    for (int i = 0; i < 500; ++i) {
        pid->update(0.1);
        ASSERT_LE(h.get("/u"), 1.0);
    }
    EXPECT_EQ(h.get("/u"), 1.0);
    // After 50 s at the limit, the first sample with the error's sign changed leaves it.
    h.set("/r", -0.01);
    pid->update(0.1);
    EXPECT_LT(h.get("/u"), 1.0);
    EXPECT_GE(h.get("/u"), -1.0);
}

TEST(PIDController, MinimumSampleTimeAccumulatesFrames)
{
    Harness h;
    // beta 0: no proportional kick, so each sample moves the output by Ts/Ti * e.
    KSSharedPtr<PIDController> pid =
        makePid(h, "<Kp>1</Kp><Ti>1</Ti><beta>0</beta><u_min>-10</u_min><u_max>10</u_max>", "<Ts>0.5</Ts>");
    h.set("/u", 0.25);
    h.set("/y", 0);
    h.set("/r", 1);
    pid->update(0.2);
    h.set("/u", 7); // not written over on the second frame either
    pid->update(0.2);
    EXPECT_EQ(h.get("/u"), 7.0);
    pid->update(0.2);
    EXPECT_DOUBLE_EQ(h.get("/u"), 0.25 + 0.6);
    pid->update(0.2);
    pid->update(0.2);
    EXPECT_DOUBLE_EQ(h.get("/u"), 0.85);
    pid->update(0.2);
    EXPECT_DOUBLE_EQ(h.get("/u"), 0.85 + 0.6);
}

TEST(PIDController, FirstEnabledFrameStartsFromThePresentOutput)
{
    Harness h;
    KSSharedPtr<PIDController> pid = makePid(h, "<Kp>1</Kp><Ti>1</Ti><u_min>-1</u_min><u_max>1</u_max>",
                                             "<enable><prop>/on</prop></enable>");
    h.set("/y", 0.5);
    h.set("/r", 0.5); // no error: the output holds
    h.set("/u", 0.4);
    pid->update(0.1);
    EXPECT_EQ(h.get("/u"), 0.4); // disabled: untouched
    h.setBool("/on", true);
    pid->update(0.1);
    EXPECT_DOUBLE_EQ(h.get("/u"), 0.4);
    h.setBool("/on", false);
    pid->update(0.1);
    h.set("/u", -0.2);
    h.setBool("/on", true);
    pid->update(0.1);
    EXPECT_DOUBLE_EQ(h.get("/u"), -0.2);
    // A present output outside the limits starts from the limit.
    h.setBool("/on", false);
    pid->update(0.1);
    h.set("/u", 3);
    h.setBool("/on", true);
    pid->update(0.1);
    EXPECT_DOUBLE_EQ(h.get("/u"), 1.0);
}

TEST(PIDController, DocumentedCorners)
{
    struct Case {
        const char* config;
        double u0;
        double expected; // after 20 samples of y 0, r 1
    };
    const Case cases[] = {
        // No limit elements: both limits are 0.
        {"<Kp>1</Kp><Ti>1</Ti>", 0.7, 0.0},
        // Ti not positive: no action, only back inside the limits.
        {"<Kp>1</Kp><Ti>0</Ti><u_min>-1</u_min><u_max>1</u_max>", 0.3, 0.3},
        {"<Kp>1</Kp><u_min>-1</u_min><u_max>0.5</u_max>", 0.9, 0.5},
        // alpha 0 with a derivative: unfiltered, finite (y and r constant: no derivative at all).
        {"<Kp>1</Kp><Ti>10</Ti><Td>1</Td><alpha>0</alpha><u_min>-100</u_min><u_max>100</u_max>", 0.0,
         1.0 + 20 * 0.1 / 10},
    };
    for (const Case& c : cases) {
        Harness h;
        KSSharedPtr<PIDController> pid = makePid(h, c.config);
        h.set("/u", c.u0);
        h.set("/y", 0);
        h.set("/r", 1);
        for (int i = 0; i < 20; ++i)
            pid->update(0.1);
        EXPECT_NEAR(h.get("/u"), c.expected, 1e-12) << c.config;
    }
}

TEST(PIDController, UnfilteredDerivativeFollowsTheErrorChange)
{
    Harness h;
    KSSharedPtr<PIDController> pid =
        makePid(h, "<Kp>1</Kp><Ti>1e9</Ti><Td>0.5</Td><alpha>0</alpha><beta>0</beta><gamma>0</gamma>"
                   "<u_min>-100</u_min><u_max>100</u_max>");
    h.set("/u", 0);
    h.set("/r", 0);
    const double y[] = {0, 1, 1, 1};
    // ep = ed = -y: the proportional step of -1, and Td/Ts (ed - 2 ed1 + ed2) of -5 at the
    // step and +5 one sample later; the integral is negligible.
    const double u[] = {0, -6, -1, -1};
    for (int i = 0; i < 4; ++i) {
        h.set("/y", y[i]);
        pid->update(0.1);
        EXPECT_NEAR(h.get("/u"), u[i], 1e-6) << i;
    }
}

TEST(PIDController, PassiveModeIntegratesWithoutWriting)
{
    Harness h;
    KSSharedPtr<PIDController> pid = makePid(h, "<Kp>1</Kp><Ti>1</Ti><beta>0</beta><u_min>-10</u_min><u_max>10</u_max>",
                                             "<enable><honor-passive>true</honor-passive></enable>");
    h.set("/u", 0);
    h.set("/y", 0);
    h.set("/r", 1);
    h.setBool("/autopilot/locks/passive-mode", true);
    for (int i = 0; i < 10; ++i)
        pid->update(0.1);
    EXPECT_EQ(h.get("/u"), 0.0);
    h.setBool("/autopilot/locks/passive-mode", false);
    pid->update(0.1);
    EXPECT_NEAR(h.get("/u"), 1.1, 1e-12);
}

TEST(PIDController, TraceGoesToStandardOutput)
{
    Harness h;
    KSSharedPtr<PIDController> pid = makePid(h, "<Kp>2</Kp><Ti>1</Ti><u_min>-0.5</u_min><u_max>0.5</u_max>",
                                             "<debug>true</debug>");
    h.set("/u", 0);
    h.set("/y", 0);
    h.set("/r", 1);
    ::testing::internal::CaptureStdout();
    pid->update(0.25);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Updating pid Ts 0.25\n"
              "  input = 0 ref = 1\n"
              "  ep_n = 1  ep_n_1 = 0 e_n = 1 delta_u_n = 2.5\n"
              "P:2 I:0.5 D:0\n"
              " max saturation \n"
              "  output = 0.5\n");
}

TEST(PIDController, ConfigChildrenAreTheControllersOwn)
{
    Harness h;
    autopilot_test::AutopilotLog log;
    KSSharedPtr<PIDController> pid = h.make<PIDController>(
        "<pid-controller><input>/y</input><reference>1</reference><output>/u</output>"
        "<config><Kp>1</Kp><Ti>1</Ti><u_max>5</u_max><bogus/></config><name>named</name></pid-controller>");
    EXPECT_EQ(pid->getName(), "named");
    pid->update(0.5);
    EXPECT_DOUBLE_EQ(h.get("/u"), 1.0 + 0.5);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Component::configure: unknown node: bogus"});
}

} // namespace
