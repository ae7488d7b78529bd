// 10^6 PID steps with gains and inputs read through input values (properties) and one
// output, against the same velocity-form arithmetic written as a plain loop over held
// property nodes; and 500 mixed PID, logic and flip-flop components run at 120 Hz for 10^4
// frames, reported in microseconds per frame against 5 % of the 8.33 ms frame.

#include "src/Autopilot/logic.hpp"
#include "src/Autopilot/pid_controller.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "bench/common/ratio_reporter.hpp"

#include "keelson/props/props_io.hpp"

#include <cfloat>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPidSteps = 1000000;
constexpr int kComponents = 500;
constexpr int kFrames = 10000;
constexpr double kDt = 1.0 / 120;
constexpr double kBudgetUs = 0.05 * 1e6 / 120;

struct World
{
    World() : globals(std::make_unique<AVGlobals>()) { theGlobalState = globals.get(); }
    ~World()
    {
        documents.clear();
        theGlobalState = nullptr;
    }
    const KSPropertyNode* element(const std::string& xml)
    {
        const std::string text = "<PropertyList>" + xml + "</PropertyList>";
        KSSharedPtr<KSPropertyNode> document(new KSPropertyNode);
        readProperties(text.data(), int(text.size()), document.get());
        documents.push_back(document);
        return document->getChild(0);
    }
    template <class T>
    KSSharedPtr<T> make(const std::string& xml)
    {
        KSSharedPtr<T> component(new T);
        component->configure(avGetNode("/", true), element(xml));
        return component;
    }
    std::unique_ptr<AVGlobals> globals;
    std::vector<KSSharedPtr<KSPropertyNode>> documents;
};

std::string pidXml(const std::string& base)
{
    return "<pid-controller><input><prop>" + base + "/y</prop></input><reference><prop>" + base +
           "/r</prop></reference><output><prop>" + base + "/u</prop></output><config><Kp><prop>" + base +
           "/kp</prop></Kp><Ti><prop>" + base + "/ti</prop></Ti><Td><prop>" + base +
           "/td</prop></Td><u_min>-1</u_min><u_max>1</u_max></config></pid-controller>";
}

void setGains(const std::string& base)
{
    avSetDouble(base + "/kp", 0.8);
    avSetDouble(base + "/ti", 4.0);
    avSetDouble(base + "/td", 0.3);
    avSetDouble(base + "/r", 0.5);
    avSetDouble(base + "/u", 0.0);
}

double measurement(int i) { return 0.001 * (i & 1023) - 0.5; }

void BM_PID_Component(benchmark::State& state)
{
    World world;
    setGains("/pid");
    KSSharedPtr<AVXMLAutopilot::PIDController> pid = world.make<AVXMLAutopilot::PIDController>(pidXml("/pid"));
    KSPropertyNode* y = avGetNode("/pid/y", true);
    KSPropertyNode* u = avGetNode("/pid/u", true);
    for (auto _ : state) {
        for (int i = 0; i < kPidSteps; ++i) {
            y->setDoubleValue(measurement(i));
            pid->update(kDt);
        }
        benchmark::DoNotOptimize(u->getDoubleValue());
    }
}

// The same step written out by hand: the gains, limits and signals read from held nodes.
void BM_PID_PlainLoop(benchmark::State& state)
{
    World world;
    setGains("/pid");
    KSPropertyNode* kpNode = avGetNode("/pid/kp", true);
    KSPropertyNode* tiNode = avGetNode("/pid/ti", true);
    KSPropertyNode* tdNode = avGetNode("/pid/td", true);
    KSPropertyNode* y = avGetNode("/pid/y", true);
    KSPropertyNode* r = avGetNode("/pid/r", true);
    KSPropertyNode* u = avGetNode("/pid/u", true);
    const double alpha = 0.1, beta = 1.0, gamma = 0.0, uMin = -1, uMax = 1;
    for (auto _ : state) {
        double ep1 = 0, edf1 = 0, edf2 = 0, u1 = u->getDoubleValue(), elapsed = 0;
        for (int i = 0; i < kPidSteps; ++i) {
            y->setDoubleValue(measurement(i));
            elapsed += kDt;
            const double Ts = elapsed;
            elapsed = 0;
            if (Ts <= DBL_MIN)
                continue;
            const double yv = y->getDoubleValue(), rv = r->getDoubleValue();
            const double ep = beta * rv - yv, e = rv - yv;
            const double td = tdNode->getDoubleValue();
            double edf = 0;
            if (td > 0) {
                const double ed = gamma * rv - yv, k = Ts / (alpha * td);
                edf = edf1 / (k + 1) + ed * k / (k + 1);
            } else {
                edf1 = edf2 = 0;
            }
            const double ti = tiNode->getDoubleValue();
            double delta = 0;
            if (ti > 0)
                delta = kpNode->getDoubleValue() * ((ep - ep1) + Ts / ti * e + td / Ts * (edf - 2 * edf1 + edf2));
            if (delta > uMax - u1)
                delta = uMax - u1;
            else if (delta < uMin - u1)
                delta = uMin - u1;
            const double out = u1 + delta;
            u1 = out;
            ep1 = ep;
            edf2 = edf1;
            edf1 = edf;
            u->setDoubleValue(out);
        }
        benchmark::DoNotOptimize(u->getDoubleValue());
    }
}

// A third each of PID controllers, logic gates and flip-flops (RS, JK, monostable), each on
// its own branch of the tree and enabled by a property, as an aircraft's autopilot has them.
void BM_Mixed_Frame(benchmark::State& state)
{
    World world;
    std::vector<KSSharedPtr<AVXMLAutopilot::Component>> components;
    std::vector<KSPropertyNode*> drivers;
    for (int i = 0; i < kComponents; ++i) {
        const std::string base = "/autopilot/bench/c[" + std::to_string(i) + "]";
        const std::string enable = "<enable><prop>" + base + "/on</prop></enable>";
        avSetBool(base + "/on", true);
        drivers.push_back(avGetNode(base + "/y", true));
        switch (i % 3) {
        case 0:
            setGains(base);
            components.emplace_back(world.make<AVXMLAutopilot::PIDController>(pidXml(base)));
            break;
        case 1:
            components.emplace_back(world.make<AVXMLAutopilot::Logic>(
                "<logic>" + enable + "<input><greater-than><property>" + base +
                "/y</property><value>0</value></greater-than><property>" + base + "/on</property></input><output>" +
                base + "/q</output></logic>"));
            break;
        default: {
            static const char* types[] = {"RS", "JK", "monostable"};
            const std::string type = types[(i / 3) % 3];
            components.emplace_back(world.make<AVXMLAutopilot::FlipFlop>(
                "<flipflop>" + enable + "<type>" + type + "</type><time>0.5</time><S><greater-than><property>" +
                base + "/y</property><value>0.4</value></greater-than></S><R><less-than><property>" + base +
                "/y</property><value>-0.4</value></less-than></R><J><property>" + base + "/on</property></J>"
                "<K><property>" + base + "/on</property></K><clock><greater-than><property>" + base +
                "/y</property><value>0</value></greater-than></clock><output>" + base + "/q</output></flipflop>"));
            break;
        }
        }
    }
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            for (size_t i = 0; i < drivers.size(); ++i)
                drivers[i]->setDoubleValue(measurement(f * 7 + int(i)));
            for (const auto& c : components)
                c->update(kDt);
        }
    }
}

BENCHMARK(BM_PID_Component)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PID_PlainLoop)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixed_Frame)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({{"BM_PID_Component", "BM_PID_PlainLoop",
                           "10^6 PID steps through input values, one output",
                           "the same arithmetic on held property nodes", 1.5}});
    const double frameMs = reporter.timeOf("BM_Mixed_Frame");
    if (frameMs > 0) {
        const double usPerFrame = frameMs * 1e3 / kFrames;
        std::printf("%d mixed components at 120 Hz: %.1f us per frame (budget %.0f us)\n", kComponents,
                    usPerFrame, kBudgetUs);
        keelson::bench::printRatioLine("500 mixed PID, logic and flip-flop components, us per frame",
                                       "5 % of the 8.33 ms frame (417 us)", usPerFrame / kBudgetUs, 1.0);
    }
    benchmark::Shutdown();
    return 0;
}
