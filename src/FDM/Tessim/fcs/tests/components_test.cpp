/*
 * Runs flight-control components from small XML snippets and compares what they publish with
 * worked or externally computed numbers. The usual path is that an FcsHarness writes the snippet
 * to a scratch file and loads it, the test writes input properties, steps frames and reads the
 * component's output property back. Other tests launch the probe program and compare its text,
 * read discrete coefficients straight from a loaded filter, or check the message of a refused
 * load. The tables of cases build a fresh harness for each row, so filter history, integrals and
 * property values do not carry over between rows.
 */
#include "fcs_harness.hpp"

#include "src/FDM/Tessim/fcs/filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace Tessim;
using Tessim::fixtures::FcsHarness;
using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;

TEST(Filters, LagAndWashoutStepResponses)
{
    FcsHarness h(0.01);
    ASSERT_TRUE(h.channel("<lag_filter name=\"lag\"><input>fcs/in</input><c1>1</c1></lag_filter>\n"
                          "<washout_filter name=\"wash\"><input>fcs/in</input><c1>1</c1></washout_filter>"));
    h.set("fcs/in", 1.0);
    // With c1 = 1 and a step of 0.01 the lag's gain is 0.01 / 2.01 = 0.004975. The first frame
    // gives 0 and its input is not remembered, so the second frame gives one gain. The third gives
    // two gains plus 1.99 / 2.01 of the value before: 0.009950 + 0.004926 = 0.014876.
    const double lag[] = {0.0, 0.0049751243781094535, 0.014875869409173043, 0.024678099564305653};
    // The washout passes what the lag holds back, so from the second frame on the two add up to
    // the input: 0.004975 + 0.995025 = 1.
    const double wash[] = {0.0, 0.9950248756218907, 0.9851241305908272, 0.9753219004356946};
    for (int i = 0; i < 4; ++i) {
        h.frame();
        EXPECT_DOUBLE_EQ(h.get("fcs/lag"), lag[i]) << i;
        EXPECT_DOUBLE_EQ(h.get("fcs/wash"), wash[i]) << i;
    }
    // A reset starts the step response again.
    h.fcs->ResetToStart();
    // The input property still holds 1 after the reset, so the 0 here comes from the filter's own
    // first-frame rule and not from a cleared input.
    h.frame();
    EXPECT_EQ(h.get("fcs/lag"), 0.0);
    h.frame();
    EXPECT_DOUBLE_EQ(h.get("fcs/lag"), lag[1]);
}

// Repeats the lag step response through the command-line probe, so these numbers must stay equal
// to those of the test above. The harness serves only for its scratch folder; its model is never
// loaded.
TEST(Filters, ProbePrintsTheLagAsCsv)
{
    FcsHarness h;
    keelson::testing::writeFile(h.dir / "lag.xml", "<system>\n <channel name=\"c\">\n  <lag_filter name=\"Lag\">\n"
                                                   "   <input>fcs/in</input>\n   <c1>1</c1>\n  </lag_filter>\n"
                                                   " </channel>\n</system>\n");
    ASSERT_EQ(runTool(std::string(TESSIM_PROBE) + " fcs " + quoted(h.dir / "lag.xml") +
                      " --dt=0.01 --frames=4 --set=fcs/in=1 --print=fcs/lag > " + quoted(h.dir / "out")),
              0);
    // The row at time 0.01 is the first frame, so the clock advances before a row is printed and
    // there is no row for time 0.
    EXPECT_EQ(readFile(h.dir / "out"), "time,fcs/lag\n0.01,0\n0.02,0.0049751243781094535\n"
                                       "0.03,0.014875869409173043\n0.04,0.024678099564305653\n");
    // The misspelled tag stands on the third line of the text, which is the line number the
    // message has to report.
    keelson::testing::writeFile(h.dir / "bad.xml", "<system>\n <channel name=\"c\">\n  <lag_filtr name=\"Lag\">\n"
                                                   "   <input>fcs/in</input>\n  </lag_filtr>\n </channel>\n</system>\n");
    EXPECT_EQ(runTool(std::string(TESSIM_PROBE) + " fcs " + quoted(h.dir / "bad.xml") + " 2> " + quoted(h.dir / "err")),
              1);
    EXPECT_EQ(readFile(h.dir / "err"), "\nIn file " + (h.dir / "bad.xml") + ": line 3\nUnknown FCS component: lag_filtr\n");
}

// The discrete coefficients are SciPy's bilinear transform at fs = 1/T.
TEST(Filters, CoefficientsEqualScipyBilinear)
{
    keelson::testing::ScratchFolder dir;
    ASSERT_EQ(runTool("/usr/bin/python3 " + quoted(std::string(KS_TEST_DIR) + "/make_filter_cases.py") + " > " +
                      quoted(dir / "cases")),
              0);
    std::ifstream in(dir / "cases");
    std::string kind;
    int count = 0;
    // Index 0 of c stays unused so that c[i] lines up with the tag <ci>.
    double T, c[7], b0, b1, b2, a1, a2;
    // Each row has the same width for every kind: a lead_lag row must still carry c5 and c6,
    // although they are not put into its XML.
    while (in >> kind >> T >> c[1] >> c[2] >> c[3] >> c[4] >> c[5] >> c[6] >> b0 >> b1 >> b2 >> a1 >> a2) {
        // The step has to be the row's T, because the bilinear transform makes the coefficients
        // depend on it.
        FcsHarness h(T);
        std::ostringstream xml;
        // Seventeen significant digits bring a double back unchanged from text; fewer would shift
        // the coefficients by more than the tolerance allows in some rows.
        xml.precision(17);
        xml << "<" << kind << "_filter name=\"f\"><input>fcs/in</input>";
        for (int i = 1; i <= (kind == "lead_lag" ? 4 : 6); ++i)
            xml << "<c" << i << ">" << c[i] << "</c" << i << ">";
        xml << "</" << kind << "_filter>";
        ASSERT_TRUE(h.channel(xml.str()));
        // The cast is needed because the coefficients belong to the filter class, while the
        // channel hands out its components by a more general type.
        const auto* f = dynamic_cast<const AVFilter*>(h.fcs->GetChannel(0)->GetComponent(0));
        ASSERT_NE(f, nullptr);
        const auto k = f->GetDiscreteCoefficients();
        if (kind == "lead_lag") {
            // y = ca x + cb x1 + cc y1: b = (ca, cb), a = (1, -cc)
            EXPECT_NEAR(k[0], b0, 1e-12);
            EXPECT_NEAR(k[1], b1, 1e-12);
            // The sign flips because the filter adds its feedback term, while the reference keeps
            // a1 on the output's side of the equation. The second-order form below subtracts its
            // feedback terms and needs no flip.
            EXPECT_NEAR(-k[2], a1, 1e-12);
        } else {
            // y = ca x + cb x1 + cc x2 - cd y1 - ce y2: b = (ca, cb, cc), a = (1, cd, ce)
            EXPECT_NEAR(k[0], b0, 1e-12);
            EXPECT_NEAR(k[1], b1, 1e-12);
            EXPECT_NEAR(k[2], b2, 1e-12);
            EXPECT_NEAR(k[3], a1, 1e-12);
            EXPECT_NEAR(k[4], a2, 1e-12);
        }
        ++count;
    }
    // The loop also ends on an empty file or an unreadable number, so without this count a failed
    // generation would pass with few or no rows compared.
    EXPECT_EQ(count, 50);
}

// Each malformed component must make the load return false with a message on stderr that gives
// both the reason and the place.
TEST(Filters, RefusedWhenMalformed)
{
    struct Case {
        const char* component;
        const char* message;
    };
    // The first case depends on the step of 0.01 used below: the lag's denominator is 2 + 0.01 *
    // c1, which is 2 - 2 = 0 for c1 = -200. Another step would make the same text valid.
    const Case cases[] = {
        {"<lag_filter name=\"z\"><input>fcs/in</input><c1>-200</c1></lag_filter>", "zero denominator"},
        {"<lead_lag_filter name=\"l\"><input>fcs/in</input><c1>1</c1><c2>1</c2><c3>1</c3></lead_lag_filter>",
         "does not provide the parameter <c4>"},
        {"<lag_filter name=\"n\"><c1>1</c1></lag_filter>", "has no <input>"},
        {"<lag_filter name=\"e\"><input>fcs/in</input><c1></c1></lag_filter>",
         "The element <c1> must either contain a value number or a property name."},
        {"<pure_gain name=\"g\"><input>fcs/in</input><gain>1</gain><delay type=\"ticks\">2</delay></pure_gain>",
         "Unallowed delay type ticks"},
        // A delay ring the memory could not hold.
        {"<switch name=\"s\"><default value=\"1\"/><delay type=\"frames\">1e12</delay></switch>",
         "The delay of s is longer than 1000000 frames."},
        {"<integrator name=\"X\"><input>fcs/in</input></integrator>",
         "INTEGRATOR component X does not provide the parameter <c1>"},
        {"<aerosurface_scale name=\"a\"><input>fcs/in</input></aerosurface_scale>",
         "No range supplied for aerosurface scale component"},
        {"<scheduled_gain name=\"s\"><input>fcs/in</input></scheduled_gain>",
         "A table must be provided for the scheduled gain component"},
        {"<fcs_function name=\"f\"/>", "FCS Function should contain a \"function\" element"},
        {"<summer name=\"s\"><input>fcs/in</input><output>fcs/bad name</output></summer>", "Invalid output property name"},
    };
    for (const Case& c : cases) {
        // A new harness starts its file numbering at 0, which is why the message can be expected
        // to name sys0.xml.
        FcsHarness h(0.01);
        // Googletest allows one stderr capture at a time, so each capture is fetched before the
        // next case begins.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(h.channel(c.component)) << c.component;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("\nIn file " + (h.dir / "sys0.xml") + ": line "), std::string::npos) << err;
        EXPECT_EQ(h.fcs->NumChannels(), 0u);  // nothing half-loaded runs
    }
}

TEST(PID, IntegrationMethodsTriggerAndInitialValue)
{
    struct Case {
        const char* attributes;  // of the pid element
        const char* ki;          // the ki element
        std::vector<double> outputs;
    };
    // With input 1, kp 2, ki 0.5 and a step of 0.1, a full step of integral is 0.05. Rect adds it
    // whole, and standard multiplies the integral by kp too: 2 * (1 + 0.05) = 2.1. Trap averages
    // with an earlier input of 0, so it starts with half a step. With no type the weights are 1.5
    // and -0.5, giving 1.5, then 1 per step. For ab3 they are 23, -16 and 5 over 12, so the steps
    // add 23, 7 and 12.
    const Case cases[] = {
        {"", "<ki type=\"rect\">0.5</ki>", {2.05, 2.1, 2.15}},
        {"type=\"standard\"", "<ki type=\"rect\">0.5</ki>", {2.1, 2.2, 2.3}},
        {"", "<ki type=\"trap\">0.5</ki>", {2.025, 2.075, 2.125}},
        {"", "<ki>0.5</ki>", {2.0 + 0.05 * 1.5, 2.0 + 0.05 * 2.5, 2.0 + 0.05 * 3.5}},
        {"", "<ki type=\"ab3\">0.5</ki>",
         {2.0 + 0.05 * 23 / 12, 2.0 + 0.05 * (23 + 7) / 12, 2.0 + 0.05 * (23 + 7 + 12) / 12}},
    };
    for (const Case& c : cases) {
        FcsHarness h(0.1);
        ASSERT_TRUE(h.channel(std::string("<pid name=\"p\" ") + c.attributes + "><input>fcs/in</input><kp>2</kp>" +
                              c.ki + "</pid>"));
        h.set("fcs/in", 1.0);
        const std::vector<double> out = h.run("fcs/p", 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[i], c.outputs[i], 1e-12) << c.ki << " step " << i;
    }
    FcsHarness h(0.1);
    h.set("fcs/trigger", 0.0);  // a trigger is looked up when the controller is built
    ASSERT_TRUE(h.channel("<pid name=\"Roll Hold\"><input>fcs/in</input><kp>2</kp><ki type=\"rect\">0.5</ki>"
                          "<trigger>fcs/trigger</trigger></pid>"));
    h.set("fcs/in", 1.0);
    // A negative trigger leaves just the proportional part, 2 * 1, on both frames.
    h.set("fcs/trigger", -1.0);
    EXPECT_EQ(h.run("fcs/roll-hold", 2), (std::vector<double>{2.0, 2.0}));  // the integral is held at 0
    // A positive trigger stops integration but keeps the integral, so the output is 2 + 3 = 5 with
    // nothing added for the frame.
    h.set("fcs/trigger", 1.0);
    h.set("fcs/roll-hold/initial-integrator-value", 3.0);
    EXPECT_DOUBLE_EQ(h.run("fcs/roll-hold", 1)[0], 5.0);  // held at the value written
    // At zero, integration resumes from the held 3 and adds one rect step of 0.5 * 0.1 * 1.
    h.set("fcs/trigger", 0.0);
    EXPECT_DOUBLE_EQ(h.run("fcs/roll-hold", 1)[0], 2.0 + 3.0 + 0.05);
    // The initial value is an input only: the property takes writes but does not offer reading.
    EXPECT_FALSE(h.node("fcs/roll-hold/initial-integrator-value")->getAttribute(KSPropertyNode::READ));

    FcsHarness i(0.1);
    ASSERT_TRUE(i.channel("<integrator name=\"int\"><input>fcs/in</input><c1>1</c1></integrator>"));
    i.set("fcs/in", 1.0);
    const std::vector<double> out = i.run("fcs/int", 2);
    // The integrator is trapezoidal and starts from an earlier input of 0: 0.1 / 2 * (1 + 0) =
    // 0.05, then 0.1 / 2 * (1 + 1) = 0.1 more.
    EXPECT_DOUBLE_EQ(out[0], 0.05);
    EXPECT_DOUBLE_EQ(out[1], 0.15);
}

TEST(Gains, MappingsAsOneTable)
{
    struct Case {
        std::string component;
        std::vector<std::pair<double, double>> inputOutput;
    };
    // Worked with fcs/k at 5. The centred scale uses each side's own limit, -0.5 * 0.35 = -0.175,
    // while the uncentred one maps 0 to the middle of the range, (-0.35 + 0.3) / 2 = -0.025. The
    // deadband's width is the whole band, so 1.5 gives (1.5 - 1) * 3. The table gives 1.5 halfway
    // between 0 and 10, and the function's sum of 6 multiplies the negated input: -2 * 6 = -12,
    // while 10 * 6 is clipped to 0.
    const Case cases[] = {
        {"<aerosurface_scale name=\"o\"><input>fcs/in</input><range><min>-0.35</min><max>0.3</max></range>"
         "</aerosurface_scale>",
         {{1, 0.3}, {-1, -0.35}, {-0.5, -0.175}, {0, 0}}},
        {"<aerosurface_scale name=\"o\"><input>fcs/in</input><zero_centered>false</zero_centered>"
         "<range><min>-0.35</min><max>0.3</max></range></aerosurface_scale>",
         {{0, -0.025}, {1, 0.3}}},
        {"<aerosurface_scale name=\"o\"><input>fcs/in</input><gain>2</gain><domain><max>2</max></domain>"
         "<range><min>-1</min><max>1</max></range></aerosurface_scale>",
         {{0.5, 1.0}}},  // a domain with only max is ignored
        {"<deadband name=\"o\"><input>fcs/in</input><width>2</width><gain>3</gain></deadband>",
         {{0.9, 0}, {1, 0}, {1.5, 1.5}, {-4, -9}}},
        {"<pure_gain name=\"o\"><input>-fcs/in</input><gain>fcs/k</gain><clipto><min>-1</min><max>1</max></clipto>"
         "</pure_gain>",
         {{0.1, -0.5}, {-1, 1}}},
        {"<scheduled_gain name=\"o\"><input>fcs/in</input><gain>2</gain><table><independentVar>fcs/k</independentVar>"
         "<tableData>0 1\n10 2</tableData></table></scheduled_gain>",
         {{1, 2 * 1.5}}},
        {"<summer name=\"o\"><input>fcs/in</input><input>-fcs/k</input><bias>1</bias></summer>", {{7, 7 - 5 + 1}}},
        {"<fcs_function name=\"o\"><input>-fcs/in</input><function><sum><p>fcs/k</p><v>1</v></sum></function>"
         "<clipto><min>-20</min><max>0</max></clipto></fcs_function>",
         {{2, -12}, {-10, 0}}},
    };
    for (const Case& c : cases) {
        FcsHarness h;
        ASSERT_TRUE(h.channel(c.component)) << c.component;
        // Written after the load on purpose: a gain or table given by property name is read when
        // the component runs, not frozen at loading.
        h.set("fcs/k", 5.0);
        // The inputs of one case share a component, which works because these mappings depend on
        // the present input alone.
        for (auto [in, out] : c.inputOutput) {
            h.set("fcs/in", in);
            h.frame();
            EXPECT_NEAR(h.get("fcs/o"), out, 1e-15) << c.component << " input " << in;
        }
    }
}

TEST(Component, OutputsClipAndDelay)
{
    FcsHarness h(0.1);
    // The property must exist with a value before the load, to show that binding an output to it
    // does not overwrite that value.
    h.set("fcs/existing", 9.0);
    // The first name gets lower case, a hyphen for the space and the fcs/ prefix, while a name
    // with a slash is used as a path of its own.
    ASSERT_TRUE(h.channel("<pure_gain name=\"Elevator Filter\"><input>fcs/in</input><gain>1</gain>"
                          "<output>fcs/existing</output><output>fcs/new</output></pure_gain>\n"
                          "<pure_gain name=\"AP/Roll\"><input>fcs/in</input><gain>1</gain>"
                          "<clipto type=\"cyclic\"><min>-180</min><max>180</max></clipto></pure_gain>"));
    EXPECT_EQ(h.get("fcs/existing"), 9.0);  // kept until the first step
    EXPECT_EQ(h.get("fcs/new"), 0.0);
    struct Cyclic {
        double in, out;
    };
    // Cyclic clipping wraps by the width of the range: 190 - 360 = -170. The upper limit belongs
    // to the next turn, so 180 comes out as -180, and a value inside the range passes unchanged.
    for (Cyclic c : {Cyclic{190, -170}, Cyclic{-190, 170}, Cyclic{180, -180}, Cyclic{10, 10}}) {
        h.set("fcs/in", c.in);
        h.frame();
        EXPECT_DOUBLE_EQ(h.get("AP/Roll"), c.out);
        EXPECT_EQ(h.get("fcs/elevator-filter"), c.in);
        EXPECT_EQ(h.get("fcs/existing"), c.in);
    }
}
