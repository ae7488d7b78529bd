// A 10-node expression tree over 4 properties, read from its XML form and simplified,
// evaluated 1e7 times, against the same formula written as a C++ function that reads the
// same held nodes, in the same run. The last line gives the tree's time over the
// function's (above 1: the tree is slower).
//
//   sum( prod(a, b), div(c, d), sin(a), 0.5 )      10 nodes, properties a b c d

#include "keelson/misc/xml_reader.hpp"
#include "keelson/structure/expression_readers.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int64_t kEvaluations = 10'000'000;

/// Turns a small XML element tree into property nodes (text leaves as unspecified values).
class Builder : public XMLVisitor
{
public:
    explicit Builder(KSPropertyNode* root) { _stack.push_back(root); }
    void startElement(const char* name, const XMLAttributes&) override
    {
        _text.clear();
        _stack.push_back(_stack.back()->addChild(name));
    }
    void data(const char* s, int n) override { _text.append(s, n); }
    void endElement(const char*) override
    {
        if (_stack.back()->nChildren() == 0 && !_text.empty())
            _stack.back()->setUnspecifiedValue(_text);
        _text.clear();
        _stack.pop_back();
    }

private:
    std::vector<KSPropertyNode*> _stack;
    std::string _text;
};

struct Fixture
{
    KSPropertyNode_ptr root{new KSPropertyNode};
    KSPropertyNode_ptr config{new KSPropertyNode};
    KSPropertyNode* a;
    KSPropertyNode* b;
    KSPropertyNode* c;
    KSPropertyNode* d;
    KSExpressionPtr<double> tree;

    Fixture()
    {
        a = root->getNode("/controls/a", true);
        b = root->getNode("/controls/b", true);
        c = root->getNode("/velocities/c", true);
        d = root->getNode("/velocities/d", true);
        a->setDoubleValue(0.3);
        b->setDoubleValue(1.7);
        c->setDoubleValue(12.0);
        d->setDoubleValue(4.0);
        const std::string xml =
            "<sum><prod><property>/controls/a</property><property>/controls/b</property></prod>"
            "<div><property>/velocities/c</property><property>/velocities/d</property></div>"
            "<sin><property>/controls/a</property></sin><value>0.5</value></sum>";
        Builder builder(config.get());
        readXML(xml.data(), static_cast<int>(xml.size()), builder);
        tree = ksReadDoubleExpression(root.get(), config->getChild(0));
        tree = tree->simplify();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The reference: the same formula over the same held nodes.
__attribute__((noinline)) double formula(const KSPropertyNode* a, const KSPropertyNode* b, const KSPropertyNode* c,
                                         const KSPropertyNode* d)
{
    return a->getDoubleValue() * b->getDoubleValue() + c->getDoubleValue() / d->getDoubleValue() +
           std::sin(a->getDoubleValue()) + 0.5;
}

void BM_Function(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        double sum = 0;
        for (int64_t i = 0; i < kEvaluations; ++i) {
            sum += formula(f.a, f.b, f.c, f.d);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_ExpressionTree(benchmark::State& state)
{
    Fixture& f = fixture();
    const KSExpression<double>* tree = f.tree.get();
    if (std::fabs(tree->getValue() - formula(f.a, f.b, f.c, f.d)) > 1e-12) {
        state.SkipWithError("the tree and the function disagree");
        return;
    }
    for (auto _ : state) {
        double sum = 0;
        for (int64_t i = 0; i < kEvaluations; ++i) {
            double v = 0;
            tree->eval(v, nullptr);
            sum += v;
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_Function)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExpressionTree)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_ExpressionTree", "BM_Function", "expression tree, 1e7 evaluations",
         "the same formula as a C++ function (a stated limit, as for the flight model's functions)", 5.0},
    });
}
