// The digital filters: the linear ones against SciPy (filter_reference.py beside this file),
// the others as a table of behaviours, first-time initialisation, and the messages.

#include "autopilot_harness.hpp"

#include "src/Autopilot/digital_filter.hpp"
#include "src/Autopilot/pi_controller.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <bit>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <sstream>
#include <utility>

using namespace AVXMLAutopilot;
using autopilot_test::AutopilotLog;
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

/// Records the autopilot's and the general class's messages (a traced node's reads) in the
/// order they came, while it lives.
class GeneralLog
{
public:
    GeneralLog() : _previous(ksLogStream().getLogPriority())
    {
        ksLogStream().setLogPriority(KS_BULK);
        ksLogStream().addCallback(&_sink);
    }
    ~GeneralLog()
    {
        take();
        ksLogStream().setLogPriority(_previous);
    }
    GeneralLog(const GeneralLog&) = delete;
    GeneralLog& operator=(const GeneralLog&) = delete;
    std::vector<std::string> texts()
    {
        take();
        return _sink.messages;
    }

private:
    void take()
    {
        if (_attached)
            ksLogStream().removeCallback(&_sink);
        _attached = false;
    }
    class Sink : public keelson::LogCallback
    {
    public:
        Sink() : LogCallback(KS_AUTOPILOT | KS_GENERAL, KS_BULK) {}
        std::vector<std::string> messages;

    protected:
        void output(uint32_t c, int32_t p, const char*, int, const std::string& msg) override
        {
            if (shouldLog(c, p))
                messages.push_back(msg);
        }
    };
    int32_t _previous;
    Sink _sink;
    bool _attached = true;
};

KSSharedPtr<DigitalFilter> makeFilter(Harness& h, const std::string& type, const std::string& config)
{
    return h.make<DigitalFilter>("<filter><name>f</name><type>" + type + "</type><input>/x</input><output>/y</output>" +
                                 config + "</filter>");
}

/// Runs the filter one frame per input and returns the outputs.
std::vector<double> run(Harness& h, DigitalFilter& f, const std::vector<double>& inputs, double dt)
{
    std::vector<double> out;
    for (double x : inputs) {
        h.set("/x", x);
        f.update(dt);
        out.push_back(h.get("/y"));
    }
    return out;
}

TEST(DigitalFilter, LinearFiltersEqualScipyLfilter)
{
    keelson::testing::ScratchFolder dir;
    ASSERT_EQ(runTool("/usr/bin/python3 " + quoted(std::string(KS_TEST_DIR) + "/filter_reference.py") + " > " +
                      quoted(dir / "cases")),
              0);
    std::ifstream in(dir / "cases");
    std::string word, type;
    int samples = 0;
    while (in >> word) {
        ASSERT_EQ(word, "case");
        double dt, g, t1, t2;
        int count;
        ASSERT_TRUE(in >> type >> dt >> g >> t1 >> t2 >> count);
        Harness h;
        const std::string times = type == "lead-lag"
                                      ? "<filter-time-a>" + exact(t1) + "</filter-time-a><filter-time-b>" + exact(t2) + "</filter-time-b>"
                                      : "<filter-time>" + exact(t1) + "</filter-time>";
        KSSharedPtr<DigitalFilter> f =
            makeFilter(h, type, "<gain>" + exact(g) + "</gain>" + times + "<initialize-to>none</initialize-to>");
        ASSERT_TRUE(f->hasImplementation()) << type;
        for (int i = 0; i < count; ++i) {
            double x, y;
            ASSERT_TRUE(in >> x >> y);
            h.set("/x", x);
            f->update(dt);
            ASSERT_NEAR(h.get("/y"), y, 1e-12) << type << " sample " << i;
            ++samples;
        }
    }
    EXPECT_EQ(samples, 1000);
}

TEST(DigitalFilter, ExponentialStepResponse)
{
    Harness h;
    KSSharedPtr<DigitalFilter> f = makeFilter(h, "exponential", "<filter-time>1</filter-time><initialize-to>none</initialize-to>");
    const std::vector<double> y = run(h, *f, std::vector<double>(100, 1.0), 0.01);
    EXPECT_NEAR(y.back(), 0.630289, 5e-7);
    EXPECT_DOUBLE_EQ(y.back(), 1.0 - std::pow(100.0 / 101.0, 100));
}

TEST(DigitalFilter, Behaviours)
{
    struct Case {
        const char* type;
        const char* config;
        std::vector<double> inputs;
        std::vector<double> outputs;
        double dt = 0.1;
    };
    const double big = DBL_MAX;
    const Case cases[] = {
        {"gain", "", {2.5, -1}, {2.5, -1}},
        {"gain", "<gain>3</gain><gain>5</gain>", {2}, {6}},
        {"reciprocal", "<gain>2</gain>", {0.0, -0.0, 4, 1e-310}, {big, big, 0.5, big}},
        {"exponential", "<gain>2</gain>", {1.5, -1}, {3, -2}},                 // filter-time 0 passes g x
        {"high-pass", "<filter-time>0</filter-time>", {1, 5}, {0, 0}},
        {"derivative", "<filter-time>0.5</filter-time>", {0, 1, 1}, {0, 5, 0}},
        {"integrator", "<u_min>-1</u_min><u_max>1</u_max>", std::vector<double>(12, 1.0),
         {0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6, 0.7, 0.7999999999999999, 0.8999999999999999, 0.9999999999999999, 1, 1}},
        {"integrator", "", {5, 5}, {0, 0}},
        // A kick moves the output by -dt x and holds it while the input stays.
        {"damped-oscillation", "<a>0.5</a><b>2</b><c>1</c>", {3, 3}, {-0.30000000000000004, -0.30000000000000004}},
        // Without a max rate it never rises; without a min rate it never falls.
        {"rate-limit", "<min-rate-of-change>-1</min-rate-of-change>", {1, 1}, {0, 0}},
        {"rate-limit", "<max-rate-of-change>1</max-rate-of-change>", {-1}, {0}},
        {"noise-spike", "<max-rate-of-change>1</max-rate-of-change>", {5, 0.05}, {0.1, 0.05}},
        {"moving-average", "<samples>2</samples>", {2, 4, 6}, {1, 3, 5}},
    };
    for (const Case& c : cases) {
        Harness h;
        KSSharedPtr<DigitalFilter> f = makeFilter(h, c.type, std::string(c.config) + "<initialize-to>none</initialize-to>");
        ASSERT_TRUE(f->hasImplementation()) << c.type;
        const std::vector<double> out = run(h, *f, c.inputs, c.dt);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_DOUBLE_EQ(out[i], c.outputs[i]) << c.type << " " << c.config << " frame " << i;
    }
}

// A filter's own step calls its rule by type and writes a lone output straight to its node;
// the general step (Component::update) reaches the rule through its interface and the output
// through the clamp. Both give the same bits, bare and with a reference, limits, a period and
// an enable rule that switches the filter off and on, and whether the input is a node holding
// a double, a node tied to a variable or a node holding a float (the own step reads the first
// kind on a road of its own).
// Each frame's reports of a filter's own step and of the general step, split at the marks
// "own N" and "general N" logged before each.
using FrameReports = std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>;
FrameReports splitAtMarks(const std::vector<std::string>& texts)
{
    FrameReports reports;
    std::vector<std::string>* into = nullptr;
    for (const std::string& text : texts) {
        if (text.starts_with("own ")) {
            reports.emplace_back();
            into = &reports.back().first;
        } else if (text.starts_with("general ")) {
            into = &reports.back().second;
        } else if (into) {
            into->push_back(text);
        }
    }
    return reports;
}

TEST(DigitalFilter, OwnStepAgreesWithTheGeneralStep)
{
    const std::pair<const char*, const char*> rules[] = {
        {"gain", "<gain>1.5</gain>"},
        {"reciprocal", "<gain>2</gain>"},
        {"derivative", "<filter-time>0.2</filter-time>"},
        {"exponential", "<filter-time>0.5</filter-time>"},
        {"double-exponential", "<filter-time>0.5</filter-time>"},
        {"high-pass", "<filter-time>0.5</filter-time>"},
        {"lead-lag", "<filter-time-a>0.4</filter-time-a><filter-time-b>1.5</filter-time-b>"},
        {"integrator", "<u_min>-1</u_min><u_max>1</u_max>"},
        {"damped-oscillation", "<a>0.5</a><b>2</b><c>0.1</c>"},
        {"moving-average", "<samples>4</samples>"},
        {"noise-spike", "<max-rate-of-change>3</max-rate-of-change>"},
        {"rate-limit", "<max-rate-of-change>2</max-rate-of-change><min-rate-of-change>-2</min-rate-of-change>"},
    };
    const char* shapes[] = {
        "",
        "<reference>/r</reference><u_min>-0.8</u_min><u_max><prop>/hi</prop></u_max>"
        "<period><min>-1</min><max>1</max></period><enable><prop>/on</prop></enable>",
    };
    // Each rule's parameters as the constants above and read from properties that hold them.
    const std::regex parameter("<([a-z_-]+)>([-0-9.]+)</\\1>");
    enum class Input { Double, Tied, Float };
    for (const auto& [type, constants] : rules)
        for (const char* shape : shapes)
            for (bool fromProperties : {false, true})
                for (Input input : {Input::Double, Input::Tied, Input::Float}) {
                    Harness h;
                    double tied = 0;
                    if (input == Input::Tied) {
                        ASSERT_TRUE(h.node("/x")->tie(KSRawValuePointer<double>(&tied)));
                    }
                    const auto setX = [&](double x) {
                        if (input == Input::Tied)
                            tied = x;
                        else if (input == Input::Float)
                            h.node("/x")->setFloatValue(float(x));
                        else
                            h.set("/x", x);
                    };
                    setX(0);
                    std::string config = constants;
                    if (fromProperties) {
                        for (std::sregex_iterator m(config.begin(), config.end(), parameter), end; m != end; ++m)
                            h.set("/param/" + (*m)[1].str(), std::stod((*m)[2].str()));
                        config = std::regex_replace(config, parameter, "<$1><prop>/param/$1</prop></$1>");
                    }
                    const std::string body =
                        std::string("<type>") + type + "</type>" + config + "<input>/x</input>" + shape;
                    KSSharedPtr<DigitalFilter> own =
                        h.make<DigitalFilter>("<filter>" + body + "<output>/a</output></filter>");
                    KSSharedPtr<DigitalFilter> general = h.make<DigitalFilter>(
                        "<filter>" + body + "<output><prop>/b</prop><prop>/b2</prop></output></filter>");
                    h.set("/r", 0.1);
                    h.set("/hi", 0.9);
                    h.setBool("/on", true);
                    for (int i = 0; i < 200; ++i) {
                        setX(i % 37 == 0 ? 0.0 : 0.02 * ((i * 7) % 50) - 0.5 + (i % 61 == 0 ? 3.0 : 0.0));
                        h.setBool("/on", i % 50 < 40);
                        own->update(0.05);
                        general->Component::update(0.05);
                        ASSERT_EQ(h.get("/a"), h.get("/b"))
                            << type << " " << config << shape << " input " << int(input) << " frame " << i;
                    }
                    if (input == Input::Tied)
                        h.node("/x")->untie();
                }
}

// A gain filter of one output steps, in an autopilot's walk, through a record of its own
// that keeps each list's form (a constant, a node, a node through a scale or abs, an
// expression, a choice of two plain entries, else the list itself). Against the same filter
// with two outputs (the general step): the same bits and the same NaN reports every frame,
// for every form in each role (input, reference, gain, u_min, u_max), with a period and an
// enable rule, over signed zeros, ones, huge, infinite, NaN and subnormal values.
TEST(DigitalFilter, RecordStepReadsAsTheGeneralStep)
{
    // A role's list in each form; P is the role's property, Q a second one.
    const char* forms[] = {
        "<R>0.5</R>",
        "<R>P</R>",
        "<R><property>P</property><scale>-2</scale></R>",
        "<R><property>P</property><abs>true</abs></R>",
        "<R><property>P</property><scale>3</scale><abs>true</abs></R>",
        "<R><expression><sum><property>P</property><value>0.25</value></sum></expression></R>",
        "<R><condition><property>/c</property></condition><property>P</property></R><R>Q</R>",
        "<R><condition><property>/c</property></condition><property>P</property></R><R>0.75</R>",
        "<R><condition><property>/c</property></condition><value>-1.5</value></R><R>Q</R>",
        "<R><condition><property>/c</property></condition><value>-1.5</value></R><R>2</R>",
        // Forms the record reads through the list: a choice of an adjusted entry, three
        // entries, a constant NaN.
        "<R><condition><property>/c</property></condition><property>P</property><offset>1</offset></R><R>Q</R>",
        "<R><condition><property>/c</property></condition><property>P</property></R>"
        "<R><condition><not><property>/c</property></not></condition><property>Q</property></R><R>7</R>",
        "<R>nan</R>",
    };
    const char* roles[] = {"input", "reference", "gain", "u_min", "u_max"};
    // The other roles while one takes each form.
    const char* bases[] = {
        "",
        "<reference>/p/reference</reference><u_min>-0.8</u_min><u_max><prop>/p/u_max</prop></u_max>",
        "<gain>/p/gain</gain><period><min>-1</min><max>1</max></period><enable><prop>/on</prop></enable>",
        "<reference>/p/reference</reference><u_max>5</u_max><period><min>0</min><max>360</max></period>",
    };
    const double values[] = {0.0,   -0.0,  1.0,   -1.0,   1e300,    -1e300, INFINITY, -INFINITY, NAN,
                             5e-324, -5e-324, 0.3, -2.7, 190.0, -190.0, 359.9, 1e-310};
    const size_t n = std::size(values);
    auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
    for (const char* role : roles)
        for (const char* form : forms)
            for (const char* base : bases) {
                const std::string r = role;
                std::string list = form;
                for (const auto& [from, to] : {std::pair<std::string, std::string>{"<R>", "<" + r + ">"},
                                              {"</R>", "</" + r + ">"},
                                              {"P", "/p/" + r},
                                              {"Q", "/q/" + r}})
                    for (size_t at = list.find(from); at != std::string::npos; at = list.find(from, at + to.size()))
                        list.replace(at, from.size(), to);
                // The base's own list of this role gives way to the form.
                std::string others = base;
                for (size_t at = others.find("<" + r + ">"); at != std::string::npos; at = others.find("<" + r + ">")) {
                    const size_t end = others.find("</" + r + ">", at) + r.size() + 3;
                    others.erase(at, end - at);
                }
                const std::string body =
                    std::string("<type>gain</type>") + (r == "input" ? "" : "<input>/p/input</input>") + list + others;
                Harness h;
                KSSharedPtr<DigitalFilter> own = h.make<DigitalFilter>("<filter>" + body + "<output>/a</output></filter>");
                KSSharedPtr<DigitalFilter> general =
                    h.make<DigitalFilter>("<filter>" + body + "<output><prop>/b</prop><prop>/b2</prop></output></filter>");
                ASSERT_NE(own->step(), general->step()) << body; // the record is there
                const Component::Step step = own->step();
                AutopilotLog log;
                for (int i = 0; i < 100; ++i) {
                    int k = 0;
                    for (const char* each : roles) {
                        ++k;
                        h.set(std::string("/p/") + each, values[(i * k + k) % n]);
                        h.set(std::string("/q/") + each, values[(i * (k + 3) + 2 * k) % n]);
                    }
                    h.setBool("/c", i % 7 < 4);
                    h.setBool("/on", i % 30 < 22);
                    // Each step's reports follow a mark of their own.
                    KS_LOG(KS_AUTOPILOT, KS_ALERT, "own " << i);
                    step(*own, 0.05);
                    KS_LOG(KS_AUTOPILOT, KS_ALERT, "general " << i);
                    general->Component::update(0.05);
                    ASSERT_EQ(bits(h.get("/a")), bits(h.get("/b"))) << body << " frame " << i << ": " << h.get("/a")
                                                                   << " against " << h.get("/b");
                }
                const FrameReports reports = splitAtMarks(log.texts());
                ASSERT_EQ(reports.size(), 100u) << body;
                for (size_t i = 0; i < reports.size(); ++i)
                    ASSERT_EQ(reports[i].first, reports[i].second) << body << " frame " << i;
            }
}

// A choice's condition tested in the record's own step (its leaves in place) against the
// same choice in the general step: conditions of every shape the leaves take, over flags with
// and without values, modes that change and numbers that compare or are NaN. The output's
// bits, the reports and the reads a traced flag logs are the general step's.
TEST(DigitalFilter, RecordChoiceTestsItsConditionAsTheGeneralStep)
{
    const char* conditions[] = {
        "<property>/c/f</property>",
        "<property>/c/none</property>",
        "<property>/c/f</property><greater-than-equals><property>/c/x</property><value>0.9</value></greater-than-equals>",
        "<property>/c/none</property><greater-than-equals><property>/c/x</property><value>0.9</value></greater-than-equals>",
        "<or><equals><property>/c/m</property><value>dg-heading-hold</value></equals>"
        "<and><equals><property>/c/m</property><value>gps-true-heading-hold</value></equals><property>/c/g</property></and></or>",
        "<not><or><property>/c/g</property><not><property>/c/none</property></not></or></not>",
        "<less-than><property>/c/x</property><property>/c/y</property></less-than>",
        "<not-equals><property>/c/x</property><value>-1</value></not-equals>",
        "<equals><property>/c/m</property><value>dg-x</value><precision-value>2</precision-value></equals>",
        "<and><true/><property>/c/traced</property></and>",
        "<or><false/><false/></or>",
        "<true/>",
    };
    const char* choices[] = {
        "<R><condition>C</condition><property>/p/a</property></R><R>/p/b</R>",
        "<R><condition>C</condition><value>-2.5</value></R><R>/p/b</R>",
        "<R><condition>C</condition><property>/p/a</property></R><R>0.75</R>",
        "<R><condition>C</condition><value>3</value></R><R>-4</R>",
    };
    const char* modes[] = {"dg-heading-hold", "gps-true-heading-hold", "wing-leveler", "dg-x", ""};
    const double values[] = {0.0, -0.0, 0.95, 0.9, -1.0, NAN, INFINITY, 5e-324, 2.5};
    auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
    // The choice in the input, in the reference, and in both: by the same condition (which
    // the record tests once as the input's) or by the next one of the table.
    enum class Roles { Input, Reference, Both, BothByAnother };
    auto listOf = [](std::string list, const std::string& role, const std::string& condition) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"<R>", "<" + role + ">"},
                                      {"</R>", "</" + role + ">"},
                                      {"C", condition}})
            for (size_t at = list.find(from); at != std::string::npos; at = list.find(from, at + to.size()))
                list.replace(at, from.size(), to);
        return list;
    };
    const size_t n = std::size(conditions);
    for (size_t c = 0; c < n; ++c)
        for (const char* choice : choices)
            for (Roles roles : {Roles::Input, Roles::Reference, Roles::Both, Roles::BothByAnother}) {
                const std::string input = roles == Roles::Reference ? "<input>/p/x</input>" : listOf(choice, "input", conditions[c]);
                const std::string reference = roles == Roles::Input       ? ""
                                              : roles == Roles::BothByAnother ? listOf(choice, "reference", conditions[(c + 1) % n])
                                                                            : listOf(choice, "reference", conditions[c]);
                const std::string body = "<type>gain</type><gain>1.5</gain>" + input + reference +
                                         "<period><min>-180</min><max>180</max></period>";
                SCOPED_TRACE(body);
                Harness h;
                KSPropertyNode* traced = h.node("/c/traced");
                traced->setBoolValue(true);
                traced->setAttribute(KSPropertyNode::TRACE_READ, true);
                KSSharedPtr<DigitalFilter> own = h.make<DigitalFilter>("<filter>" + body + "<output>/a</output></filter>");
                KSSharedPtr<DigitalFilter> general =
                    h.make<DigitalFilter>("<filter>" + body + "<output><prop>/b</prop><prop>/b2</prop></output></filter>");
                ASSERT_NE(own->step(), general->step()); // the record is there
                const Component::Step step = own->step();
                GeneralLog log;
                for (int i = 0; i < 60; ++i) {
                    // The flag as each type a flag may be given: a bool, a number, a text.
                    KSPropertyNode* f = h.node("/c/f");
                    f->clearValue();
                    switch (i % 7) {
                    case 0: f->setBoolValue(true); break;
                    case 1: f->setBoolValue(false); break;
                    case 2: f->setDoubleValue(0.5); break;
                    case 3: f->setStringValue("true"); break;
                    case 4: f->setIntValue(2); break;
                    case 5: f->setStringValue("0"); break;
                    default: break; // no value
                    }
                    h.setBool("/c/g", i % 3 == 0);
                    h.set("/c/x", values[i % std::size(values)]);
                    h.set("/c/y", values[(i * 7 + 3) % std::size(values)]);
                    h.node("/c/m")->setStringValue(modes[(i / 4) % std::size(modes)]);
                    h.set("/p/a", values[(i * 5 + 1) % std::size(values)] * 100);
                    h.set("/p/b", values[(i * 3 + 2) % std::size(values)] * 200);
                    h.set("/p/x", 10.0 * i - 300);
                    // A flag that loses its value and gains one again.
                    if (i % 11 == 10)
                        h.node("/c/none")->setBoolValue(true);
                    else
                        h.node("/c/none")->clearValue();
                    // Each step's reports and traced reads follow a mark of their own.
                    KS_LOG(KS_AUTOPILOT, KS_ALERT, "own " << i);
                    step(*own, 0.05);
                    KS_LOG(KS_AUTOPILOT, KS_ALERT, "general " << i);
                    general->Component::update(0.05);
                    ASSERT_EQ(bits(h.get("/a")), bits(h.get("/b"))) << "frame " << i << ": " << h.get("/a") << " against "
                                                                   << h.get("/b");
                }
                const FrameReports reports = splitAtMarks(log.texts());
                ASSERT_EQ(reports.size(), 60u);
                for (size_t i = 0; i < reports.size(); ++i)
                    ASSERT_EQ(reports[i].first, reports[i].second) << "frame " << i;
            }
}

// Filter times and frame times that hold for a while and then change: each sample follows
// the smoothing factor of its own filter time and frame time (a factor of earlier ones must
// not be reused).
TEST(DigitalFilter, ChangedFilterAndFrameTimesTakeEffectAtOnce)
{
    auto alpha = [](double t, double dt) { return t > 0 ? 1.0 / (t / dt + 1.0) : 1.0; };
    const char* types[] = {"exponential", "double-exponential", "high-pass", "lead-lag"};
    for (int kind = 0; kind < 4; ++kind) {
        Harness h;
        h.set("/t1", 0.5); // lead-lag is refused without a lead time
        KSSharedPtr<DigitalFilter> f = makeFilter(
            h, types[kind], "<filter-time>/t1</filter-time><filter-time-a>/t1</filter-time-a>"
                            "<filter-time-b>/t2</filter-time-b><initialize-to>none</initialize-to>");
        double x1 = 0, y1 = 0, y2 = 0;
        for (int i = 0; i < 90; ++i) {
            const double t1 = i < 30 ? 0.5 : i < 60 ? 0.25 : 0.0, t2 = (i / 20) % 2 ? 1.5 : 0.75;
            const double dt = i % 45 < 20 ? 0.05 : 0.02, x = 0.1 * (i % 13) - 0.4;
            h.set("/t1", t1);
            h.set("/t2", t2);
            h.set("/x", x);
            f->update(dt);
            const double a = alpha(t1, dt), b = alpha(t2, dt);
            double y = 0;
            switch (kind) {
            case 0: y = (1 - a) * y1 + a * x; break;
            case 1: y = 2 * (1 - a) * y1 + a * a * x - (1 - a) * (1 - a) * y2; break;
            case 2: y = (x - x1 + y1) * (1 - a); break;
            default: y = (x / (1 - a) - x1 + y1) * (1 - b); break;
            }
            if (kind == 3 && t1 <= 0)
                break; // lead-lag's equation divides by zero without a lead time
            ASSERT_EQ(h.get("/y"), y) << types[kind] << " sample " << i;
            x1 = x;
            y2 = y1;
            y1 = y;
        }
    }
}

TEST(DigitalFilter, DampedOscillationSettlesAtItsFixedPoint)
{
    Harness h;
    KSSharedPtr<DigitalFilter> f =
        makeFilter(h, "damped-oscillation", "<a>1</a><b>4</b><c>2</c><initialize-to>none</initialize-to>");
    std::vector<double> inputs(2000, 0.0);
    inputs[0] = 1;
    const std::vector<double> out = run(h, *f, inputs, 0.01);
    EXPECT_DOUBLE_EQ(out[0], -0.01);
    EXPECT_NEAR(out.back(), -2.0 / 4.0, 1e-6);
}

TEST(DigitalFilter, RateLimitRampsAndNoiseSpikeWrapsThePeriod)
{
    Harness h;
    KSSharedPtr<DigitalFilter> ramp =
        makeFilter(h, "rate-limit", "<max-rate-of-change>2</max-rate-of-change><min-rate-of-change>-2</min-rate-of-change>");
    h.set("/x", 0);
    ramp->update(0.1);
    h.set("/x", 10);
    double previous = 0;
    for (int step = 1; step <= 50; ++step) {
        ramp->update(0.1);
        EXPECT_NEAR(h.get("/y") - previous, 0.2, 1e-9) << step;
        previous = h.get("/y");
    }
    EXPECT_NEAR(h.get("/y"), 10.0, 1e-9);
    ramp->update(0.1);
    EXPECT_EQ(h.get("/y"), 10.0);

    KSSharedPtr<DigitalFilter> heading = h.make<DigitalFilter>(
        "<filter><type>noise-spike</type><max-rate-of-change>30</max-rate-of-change><input>/hdg</input>"
        "<output>/hdg-out</output><period><min>-180</min><max>180</max></period></filter>");
    h.set("/hdg", 179);
    heading->update(0.1);
    h.set("/hdg", -179);
    heading->update(0.1);
    // +2 across the wrap is within 3 per frame: the new value passes.
    EXPECT_EQ(h.get("/hdg-out"), -179.0);
    h.set("/hdg", 0);
    heading->update(0.1);
    EXPECT_DOUBLE_EQ(h.get("/hdg-out"), -176.0);
}

TEST(DigitalFilter, MovingAverageWindowGrowsAndShrinks)
{
    Harness h;
    h.set("/n", 3);
    KSSharedPtr<DigitalFilter> f = makeFilter(h, "moving-average", "<samples><property>/n</property></samples>");
    const std::vector<double> first = run(h, *f, {3, 6, 9}, 0.1); // initialised to 3 on the first frame
    EXPECT_DOUBLE_EQ(first.back(), 6.0);
    h.set("/n", 5);
    h.set("/x", 6);
    f->update(0.1);
    EXPECT_DOUBLE_EQ(h.get("/y"), 6.0); // two copies of the mean: no jump
    h.set("/n", 2);
    h.set("/x", 6);
    f->update(0.1);
    EXPECT_DOUBLE_EQ(h.get("/y"), (6.0 + 9.0) / 2.0 + (6.0 - 9.0) / 2.0); // the mean of the two newest, then 6 in for 9 out
}

TEST(DigitalFilter, MovingAverageFollowsEveryChangeOfItsSamples)
{
    // The samples value changes between steps, to none and back, to a fraction of the same
    // count and to a longer window; each output is the mean of the window it names.
    struct Step {
        double samples, input, output;
    };
    const Step steps[] = {
        {2, 4, 4},      // initialised to 4: the window is two 4s
        {2, 8, 6},      // 4 and 8
        {0, 100, 100},  // no window: the input passes, the window is kept
        {0, 60, 60},    // again
        {-1, 50, 50},   // and with another value that makes none
        {2, 10, 9},     // the kept window, 8 and 10
        {2.7, 12, 11},  // still two samples: 10 and 12
        {3, 14, 12},    // grown by the mean 11 as its oldest: 10, 12 and 14
        {3, 16, 14},    // 12, 14, 16
        {3, 18, 16},    // 14, 16, 18: the oldest taken from the grown ring's end
        {1, 20, 20},    // shrunk to the newest
    };
    Harness h;
    h.set("/n", steps[0].samples);
    KSSharedPtr<DigitalFilter> f = makeFilter(h, "moving-average", "<samples><property>/n</property></samples>");
    for (size_t i = 0; i < std::size(steps); ++i) {
        h.set("/n", steps[i].samples);
        h.set("/x", steps[i].input);
        f->update(0.1);
        EXPECT_DOUBLE_EQ(h.get("/y"), steps[i].output) << "step " << i;
    }
}

TEST(DigitalFilter, MovingAverageWithoutSamplesPassesAndWarnsOnce)
{
    Harness h;
    AutopilotLog log;
    KSSharedPtr<DigitalFilter> f = makeFilter(h, "moving-average", "");
    EXPECT_EQ(run(h, *f, {1, 2, 3}, 0.1), (std::vector<double>{1, 2, 3}));
    const std::vector<std::string> texts = log.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "DigitalFilter: moving-average of 0 samples passes its input through"), 1);
}

TEST(DigitalFilter, FirstTimeInitialisation)
{
    struct Case {
        const char* mode;
        double expected; // first output of an exponential (T 1, dt 1: alpha 0.5) with input 2, output 10
    };
    const Case cases[] = {{"output", 6}, {"input", 2}, {"none", 1}, {"bogus", 2}};
    for (const Case& c : cases) {
        Harness h;
        h.set("/y", 10);
        h.set("/x", 2);
        KSSharedPtr<DigitalFilter> f =
            makeFilter(h, "exponential", std::string("<filter-time>1</filter-time><initialize-to>") + c.mode + "</initialize-to>");
        f->update(1.0);
        EXPECT_DOUBLE_EQ(h.get("/y"), c.expected) << c.mode;
    }
}

TEST(DigitalFilter, ConfigurationMessages)
{
    Harness h;
    AutopilotLog log;
    KSSharedPtr<DigitalFilter> unknown = makeFilter(h, "x", "<gain>2</gain>");
    KSSharedPtr<DigitalFilter> odd = makeFilter(h, "gain", "<initialize-to>later</initialize-to><bogus/><params/>");
    KSSharedPtr<DigitalFilter> leadLag = makeFilter(h, "lead-lag", "<filter-time-b>1</filter-time-b>");
    EXPECT_FALSE(unknown->hasImplementation());
    EXPECT_TRUE(odd->hasImplementation());
    EXPECT_FALSE(leadLag->hasImplementation());
    h.set("/y", 7);
    h.set("/x", 1);
    unknown->update(0.1);
    leadLag->update(0.1);
    EXPECT_EQ(h.get("/y"), 7.0);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "unhandled filter type 'x'", "DigitalFilter: initialize-to (later) ignored",
                               "DigitalFilter: unknown config node: bogus",
                               "DigitalFilter: lead-lag filter 'f' needs a positive filter-time-a; filter ignored"}));
}

TEST(DigitalFilter, HighPassReportsNaN)
{
    Harness h;
    AutopilotLog log;
    KSSharedPtr<DigitalFilter> f = makeFilter(h, "high-pass", "<filter-time>1</filter-time>");
    h.set("/x", std::nan(""));
    f->update(0.1);
    EXPECT_EQ(h.get("/y"), 0.0);
    const std::vector<std::string> texts = log.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "High pass filter output is NaN."), 2);
}

TEST(DigitalFilter, NaNInputsAreReportedAtEveryStep)
{
    // From the second step a plain filter runs its own short step: it reports as the first
    // (which reads the input twice: to start the rule from it, and for the step).
    Harness h;
    AutopilotLog log;
    KSSharedPtr<DigitalFilter> f = makeFilter(h, "gain", "<gain>2</gain>");
    h.set("/x", std::nan(""));
    for (int i = 0; i < 3; ++i)
        f->update(0.1);
    EXPECT_TRUE(std::isnan(h.get("/y")));
    h.set("/x", 1.5);
    f->update(0.1);
    EXPECT_EQ(h.get("/y"), 3.0);
    const std::vector<std::string> texts = log.texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.starts_with("AP input: read NaN from:"); }),
              4);
}

// Turns the input node /x into the named form: tied to `tied` (which then holds tiedValue),
// aliased to /target holding aliasValue, a float of 0.25, the given text, read-protected, or
// any other name a NaN. False when the node refused the tie or the alias.
bool putInputInForm(Harness& h, KSPropertyNode* x, const std::string& form, double& tied, double tiedValue,
                    double aliasValue, const char* text)
{
    if (form == "tied") {
        if (!x->tie(KSRawValuePointer<double>(&tied))) // takes the node's value
            return false;
        tied = tiedValue;
    } else if (form == "alias") {
        h.set("/target", aliasValue);
        return x->alias("/target");
    } else if (form == "float")
        x->setFloatValue(0.25f);
    else if (form == "text")
        x->setStringValue(text);
    else if (form == "unreadable")
        x->setAttribute(KSPropertyNode::READ, false);
    else
        h.set("/x", std::nan(""));
    return true;
}

// Undoes putInputInForm's tie, alias or read protection; a node given a value of another
// form is made a plain double again by the next value set.
void takeInputOutOfForm(KSPropertyNode* x, const std::string& form)
{
    if (form == "tied")
        x->untie();
    else if (form == "alias")
        x->unalias();
    else if (form == "unreadable")
        x->setAttribute(KSPropertyNode::READ, true);
}

// A steady gain filter of a constant gain steps inline while its input node holds a plain
// double; an input that turns into another form after the filter went steady (tied, aliased,
// of another type, read-protected, NaN) is read as its getter reads it, and each step after
// it turns back reads the plain value again.
TEST(DigitalFilter, SteadyGainFilterFollowsItsInputsForm)
{
    struct Case {
        const char* form;
        double expected; // the output of the step in that form
    };
    const Case cases[] = {{"tied", 2 * 4.0}, {"alias", 2 * -3.0}, {"float", 2 * 0.25},
                          {"text", 2 * 7.5}, {"unreadable", 0.0}, {"nan", NAN}};
    for (const Case& c : cases) {
        Harness h;
        AutopilotLog log;
        KSSharedPtr<DigitalFilter> f = makeFilter(h, "gain", "<gain>2</gain>");
        h.set("/x", 1.0);
        for (int i = 0; i < 3; ++i) // steady from the second step
            f->update(0.1);
        ASSERT_EQ(h.get("/y"), 2.0) << c.form;
        KSPropertyNode* x = h.node("/x");
        double tied = 0.0;
        const std::string form = c.form;
        ASSERT_TRUE(putInputInForm(h, x, form, tied, 4.0, -3.0, "7.5")) << form;
        f->update(0.1);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(h.get("/y"))) << c.form;
        else
            EXPECT_EQ(h.get("/y"), c.expected) << c.form;
        // Back to a plain double node: the inline step again.
        takeInputOutOfForm(x, form);
        h.set("/x", 5.0);
        ASSERT_TRUE(x->plainRead(KSPropertyNode::DOUBLE)) << c.form;
        f->update(0.1);
        EXPECT_EQ(h.get("/y"), 10.0) << c.form;
    }
}

// Steps a filter of `body` (its input /x, its output /a) beside the same filter with two
// outputs (the general step, /b and /b2), frame by frame: over `inputs` on a plain double
// node, twice with the node put in `form`, then over `inputs` again once it is a plain double
// node once more. Each frame both give the same bits (or both NaN), and each NaN read is
// reported by both filters, once a step. `what` and `label` name a frame in a failure.
void stepBesideTheGeneralStep(Harness& h, AutopilotLog& log, const std::string& body, const std::string& form,
                              const std::string& what, std::span<const double> inputs,
                              const std::function<std::string(double)>& label)
{
    KSSharedPtr<DigitalFilter> own = h.make<DigitalFilter>("<filter>" + body + "<output>/a</output></filter>");
    KSSharedPtr<DigitalFilter> general =
        h.make<DigitalFilter>("<filter>" + body + "<output><prop>/b</prop><prop>/b2</prop></output></filter>");
    KSPropertyNode* x = h.node("/x");
    double tied = 0.0;
    const auto step = [&](const std::string& when) {
        own->update(0.05);
        general->Component::update(0.05);
        const double a = h.get("/a"), b = h.get("/b");
        if (std::isnan(b))
            EXPECT_TRUE(std::isnan(a)) << what << " " << when;
        else
            EXPECT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(b)) << what << " " << when << " " << a
                                                                              << " " << b;
    };
    for (double in : inputs) {
        h.set("/x", in);
        step("plain " + label(in));
    }
    ASSERT_TRUE(putInputInForm(h, x, form, tied, 0.4, -0.6, "0.125")) << what;
    step("in its form");
    step("in its form again");
    takeInputOutOfForm(x, form);
    for (double in : inputs) {
        h.set("/x", in);
        ASSERT_TRUE(x->plainRead(KSPropertyNode::DOUBLE)) << what;
        step("back " + label(in));
    }
    const std::vector<std::string> texts = log.texts();
    const auto reports = std::count_if(texts.begin(), texts.end(),
                                       [](const std::string& t) { return t.starts_with("AP input: read NaN from:"); });
    EXPECT_EQ(reports, form == "nan" ? 4 : 0) << what;
}

// A steady damped oscillation of constant parameters steps inline too. Against the same
// filter with two outputs (the general step), frame by frame over kicks, quiet frames and
// both forms of its state: the same bits when the input node holds a plain double, turns
// into another form (tied, aliased, float, text, unreadable, NaN) and turns back, and the
// same NaN reports.
TEST(DigitalFilter, SteadyDampedOscillationFollowsItsInputsForm)
{
    const char* forms[] = {"tied", "alias", "float", "text", "unreadable", "nan"};
    // Kicks and quiet frames (an input of 0 runs the difference equation).
    const double inputs[] = {0.0, 0.3, 0.0, 0.0, -0.7, 0.0, 1e-16, 0.0, 2.0, 0.0, 0.0};
    for (const char* formName : forms) {
        const std::string form = formName;
        Harness h;
        AutopilotLog log;
        stepBesideTheGeneralStep(h, log,
                                 "<type>damped-oscillation</type><a>0.5</a><b>2</b><c>0.1</c><input>/x</input>",
                                 form, form, inputs, [](double in) { return std::to_string(in); });
    }
}

// A steady filter of constant parameters on plain nodes steps inline (the short rules, their
// rule chosen once when the filter went steady) or through its runner (the others). Against
// the same filter with two outputs (the general step), frame by frame: the same bits while
// the input node holds a plain double (zero, the smallest normals and a subnormal, kicks and
// quiet frames, jumps beyond a noise spike's rate), turns into another form (tied, aliased,
// float, text, unreadable, NaN) and turns back, and the same NaN reports. A noise spike with
// a period, and a derivative whose filter time is a node, are not stepped inline and must
// agree too: the period still wraps.
TEST(DigitalFilter, SteadyRulesFollowTheirInputsForm)
{
    struct Rule {
        const char* type;
        const char* config;
    };
    const Rule rules[] = {
        {"gain", "<gain>1.5</gain>"},
        {"reciprocal", "<gain>2</gain>"},
        {"derivative", "<gain>-3</gain><filter-time>0.2</filter-time>"},
        {"noise-spike", "<max-rate-of-change>3</max-rate-of-change>"},
        {"damped-oscillation", "<a>0.5</a><b>2</b><c>0.1</c>"},
        {"exponential", "<gain>2</gain><filter-time>0.5</filter-time>"},
        {"double-exponential", "<filter-time>0.5</filter-time>"},
        {"high-pass", "<gain>0.5</gain><filter-time>0.5</filter-time>"},
        {"lead-lag", "<filter-time-a>0.4</filter-time-a><filter-time-b>1.5</filter-time-b>"},
        {"integrator", "<gain>4</gain><u_min>-1</u_min><u_max>1</u_max>"},
        {"moving-average", "<samples>3</samples>"},
        {"rate-limit", "<max-rate-of-change>2</max-rate-of-change><min-rate-of-change>-2</min-rate-of-change>"},
        {"noise-spike", "<max-rate-of-change>3</max-rate-of-change><period><min>-1</min><max>1</max></period>"},
        {"derivative", "<filter-time><prop>/tf</prop></filter-time>"},
    };
    const char* forms[] = {"tied", "alias", "float", "text", "unreadable", "nan"};
    const double inputs[] = {0.0, 0.3, 0.0, DBL_MIN, -DBL_MIN, 5e-324, 0.0, -0.7, 1e-16, 0.9, -0.9, 2.0, 0.0};
    for (const Rule& rule : rules)
        for (const char* formName : forms) {
            const std::string form = formName;
            const std::string what = std::string(rule.type) + " " + rule.config + " " + form;
            Harness h;
            AutopilotLog log;
            h.set("/tf", 0.2);
            const std::string body = std::string("<type>") + rule.type + "</type>" + rule.config + "<input>/x</input>";
            stepBesideTheGeneralStep(h, log, body, form, what, inputs, exact);
        }
}

// The rules whose step writes two values of their state in one 16-byte store keep them on a
// multiple of 16 bytes, so that where the heap puts a filter never splits that store over two
// cache lines or two pages (a split one made a lead-lag filter's step nearly twice as slow).
TEST(DigitalFilter, PairedStateNeverStraddlesALine)
{
    using namespace AVXMLAutopilot;
    const std::pair<const char*, size_t> rules[] = {
        {"exponential", alignof(ExponentialFilterImplementation)},
        {"high-pass", alignof(HighPassFilterImplementation)},
        {"lead-lag", alignof(LeadLagFilterImplementation)},
        {"damped-oscillation", alignof(DampedOscillationFilterImplementation)},
    };
    for (const auto& [type, alignment] : rules)
        EXPECT_EQ(alignment % kStatePairAlignment, 0u) << type;
    // Blocks of the heap start where the pair must: no over-aligned allocation is needed.
    EXPECT_LE(kStatePairAlignment, size_t(__STDCPP_DEFAULT_NEW_ALIGNMENT__));
}

TEST(PISimpleController, ProportionalPlusSummedIntegral)
{
    Harness h;
    KSSharedPtr<PISimpleController> pi = h.make<PISimpleController>(
        "<pi-simple-controller><input>/y</input><reference>/r</reference><output>/u</output>"
        "<config><Kp>2</Kp><Ki>0.5</Ki></config></pi-simple-controller>");
    h.set("/y", 0);
    h.set("/r", 1);
    double sum = 0;
    for (int i = 0; i < 10; ++i) {
        h.set("/r", 1 + 0.1 * i);
        pi->update(0.2);
        sum += 0.5 * (1 + 0.1 * i) * 0.2;
        EXPECT_NEAR(h.get("/u"), 2 * (1 + 0.1 * i) + sum, 1e-12) << i;
    }
}

TEST(PISimpleController, LimitSetsTheSumBack)
{
    Harness h;
    KSSharedPtr<PISimpleController> pi = h.make<PISimpleController>(
        "<pi-simple-controller><input>/y</input><reference>/r</reference><output>/u</output>"
        "<config><Kp>0.5</Kp><Ki>1</Ki><u_min>-1</u_min><u_max>1</u_max></config></pi-simple-controller>");
    h.set("/y", 0);
    h.set("/r", 1);
    for (int i = 0; i < 100; ++i)
        pi->update(0.1);
    EXPECT_EQ(h.get("/u"), 1.0); // int_sum held at 1 - 0.5
    h.set("/r", -0.2);
    pi->update(0.1);
    // int_sum 0.5 - 0.02, prop_comp -0.1: the output leaves the limit at once.
    EXPECT_NEAR(h.get("/u"), 0.5 - 0.02 - 0.1, 1e-12);
}

TEST(Predictor, ExtrapolatesFromTheRate)
{
    struct Case {
        const char* config;
        double expected; // after x goes 0, 1, 2 at dt 0.5
    };
    const Case cases[] = {
        {"<seconds>0</seconds>", 2},
        {"<seconds>3</seconds><filter-gain>1</filter-gain>", 2 + 3 * 2},
        // The smoothed rate: 0, then 0.5*0 + 0.5*2 = 1, then 0.5*1 + 0.5*2 = 1.5.
        {"<seconds>2</seconds><filter-gain>0</filter-gain>", 2 + 2 * 1.5},
    };
    for (const Case& c : cases) {
        Harness h;
        KSSharedPtr<Predictor> p = h.make<Predictor>(std::string("<predict-simple><input>/x</input><output>/y</output>") +
                                                     c.config + "</predict-simple>");
        for (double x : {0.0, 1.0, 2.0}) {
            h.set("/x", x);
            p->update(0.5);
        }
        EXPECT_DOUBLE_EQ(h.get("/y"), c.expected) << c.config;
    }
}

} // namespace
