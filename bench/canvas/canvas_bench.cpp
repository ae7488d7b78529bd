// The canvas element tree against the plain scene-graph and container code it stands on:
//   - 10,000 elements in nested groups, 1,000 "tf/t" writes a frame and the update, against
//     writing the same matrices straight into osg::MatrixTransform nodes;
//   - 1,000 z-index changes in a group of 10,000 children, against a sorted std::vector of
//     the same keys, each moved with upper_bound and rotate;
//   - getElementById over 100,000 elements, against an osg::NodeVisitor search of the same
//     tree by node name.

#include "keelson/canvas/elements/group.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include <benchmark/benchmark.h>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace keelson::canvas;

namespace {

double g_sink = 0;

class Root : public Group
{
public:
    explicit Root(KSPropertyNode* node) : Group(CanvasWeakPtr(), node) {}
};

// A root group with `outer` child groups of `inner` groups each, ids "e<n>" in creation order.
struct Tree {
    Tree(int outer, int inner)
        : props(new KSPropertyNode), root(new Root(props.get())), sceneNode(root->releaseSceneNode())
    {
        int n = 0;
        for (int i = 0; i < outer; ++i) {
            ElementPtr g = root->createChild("group", "e" + std::to_string(n++));
            auto* group = static_cast<Group*>(g.get());
            for (int k = 0; k + 1 < inner; ++k)
                elements.push_back(group->createChild("group", "e" + std::to_string(n++)));
            elements.push_back(g);
        }
    }
    ~Tree() { root->onDestroy(); }
    KSPropertyNode_ptr props;
    KSSharedPtr<Root> root;
    osg::ref_ptr<osg::MatrixTransform> sceneNode;
    std::vector<ElementPtr> elements;
};

constexpr int kWrites = 1000;

// The trees only read from, or written with values alone, are built once per program rather
// than once per trial count (100,000 elements take most of a second to make). The z-index
// cases build theirs in each loop: the order they change starts from the fresh tree's.
Tree& tfTree()
{
    static Tree tree(100, 100);
    return tree;
}

void BM_Canvas_TfWritesAndUpdate(benchmark::State& state)
{
    Tree& tree = tfTree();
    std::vector<KSPropertyNode*> t0;
    for (const ElementPtr& e : tree.elements)
        t0.push_back(e->getProps()->getChild("tf", 0, true)->getChild("t", 0, true));
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pick(0, t0.size() - 1);
    double v = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i)
            t0[pick(rng)]->setDoubleValue(v += 0.5);
        tree.root->update(1.0 / 60);
    }
    g_sink += tree.elements.front()->getTransformMatrix()(3, 0);
}

void BM_Osg_MatrixTransformWrites(benchmark::State& state)
{
    std::vector<osg::ref_ptr<osg::MatrixTransform>> nodes;
    for (int i = 0; i < 10000; ++i)
        nodes.push_back(new osg::MatrixTransform);
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pick(0, nodes.size() - 1);
    double v = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i)
            nodes[pick(rng)]->setMatrix(osg::Matrix::translate(static_cast<float>(v += 0.5), 0, 0));
        benchmark::ClobberMemory();
    }
    g_sink += nodes.front()->getMatrix()(3, 0);
}

constexpr int kChildren = 10000;
constexpr int kZChanges = 1000;

/// A group of 10,000 children, z-index 0 each; each run gives 1,000 of them, picked at
/// random, a new z-index from -100 to 100.
struct CanvasZIndices {
    CanvasZIndices()
    {
        for (const ElementPtr& e : tree.elements)
            z.push_back(e->getProps()->getChild("z-index", 0, true));
    }
    ~CanvasZIndices() { g_sink += static_cast<double>(tree.root->numChildren()); }
    void run()
    {
        for (int i = 0; i < kZChanges; ++i)
            z[pick(rng)]->setIntValue(value(rng));
    }
    Tree tree{kChildren, 1};
    std::vector<KSPropertyNode*> z;
    std::mt19937 rng{11};
    std::uniform_int_distribution<size_t> pick{0, kChildren - 1};
    std::uniform_int_distribution<int> value{-100, 100};
};

/// The same changes to a std::vector of (z, id) kept sorted by z, each child moved to the back
/// and then after every key up to its new one.
struct VectorZIndices {
    struct Child {
        int z;
        int id;
    };
    VectorZIndices()
    {
        for (int i = 0; i < kChildren; ++i)
            children.push_back({0, i});
    }
    ~VectorZIndices() { g_sink += children.front().z; }
    void run()
    {
        for (int i = 0; i < kZChanges; ++i) {
            const int id = pick(rng), z = value(rng);
            auto it = std::find_if(children.begin(), children.end(), [id](const Child& c) { return c.id == id; });
            // To the back, then into place after every key up to z.
            std::rotate(it, it + 1, children.end());
            const auto last = children.end() - 1;
            *last = {z, id};
            auto to = std::upper_bound(children.begin(), last, z, [](int key, const Child& c) { return key < c.z; });
            std::rotate(to, last, children.end());
        }
    }
    std::vector<Child> children;
    std::mt19937 rng{11};
    std::uniform_int_distribution<int> pick{0, kChildren - 1};
    std::uniform_int_distribution<int> value{-100, 100};
};

// Both sides of the z-index row are read from one loop (SharedRuns): each iteration runs
// both, which of them first turning from one iteration to the next, each timed in the
// processor time of this thread (both are single-threaded), and the row is the median of the
// repetitions' own ratios. Run apart, each in repetitions of its own whose iteration count a
// trial run fixed, the two met stretches of the machine of their own, and the row read 1.13
// in one quiet run of make bench and 1.44 in another. Each loop starts from a fresh group and
// a fresh vector, so that the order they change starts from the fresh tree's, as each side's
// runs did apart.
enum ZSide { kZCanvas, kZVector, kZSides };
constexpr int kZIterations = 10;  // a multiple of the two sides' turns
using ZTimes = keelson::bench::SideTimes<kZSides>;

void zIndexSide(benchmark::State& state, int side)
{
    static keelson::bench::SharedRuns<ZTimes> runs;
    if (runs.reportSide(state, side))
        return;
    CanvasZIndices canvas;
    VectorZIndices vector;
    const auto run = [&](int s) {
        return keelson::bench::threadSeconds([&] {
            if (s == kZCanvas)
                canvas.run();
            else
                vector.run();
        });
    };
    int turn = 0;
    runs.runTurns(state, side, turn, run);
}

void BM_Canvas_ZIndexChanges(benchmark::State& state) { zIndexSide(state, kZCanvas); }
void BM_Vector_ZIndexChanges(benchmark::State& state) { zIndexSide(state, kZVector); }

void BM_Canvas_GetElementById(benchmark::State& state)
{
    static Tree tree(100, 1000);
    const std::string last = "e" + std::to_string(100 * 1000 - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.root->getElementById(last));
}

class FindByName : public osg::NodeVisitor
{
public:
    explicit FindByName(std::string name) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _name(std::move(name)) {}
    void apply(osg::Node& node) override
    {
        if (found)
            return;
        if (node.getName() == _name) {
            found = &node;
            return;
        }
        traverse(node);
    }
    osg::Node* found = nullptr;

private:
    std::string _name;
};

osg::ref_ptr<osg::Group> namedTree()
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    int n = 0;
    for (int i = 0; i < 100; ++i) {
        osg::ref_ptr<osg::MatrixTransform> g = new osg::MatrixTransform;
        g->setName("e" + std::to_string(n++));
        for (int k = 0; k + 1 < 1000; ++k) {
            osg::ref_ptr<osg::MatrixTransform> c = new osg::MatrixTransform;
            c->setName("e" + std::to_string(n++));
            g->addChild(c);
        }
        root->addChild(g);
    }
    return root;
}

void BM_Osg_NodeVisitorByName(benchmark::State& state)
{
    static const osg::ref_ptr<osg::Group> root = namedTree();
    const std::string last = "e" + std::to_string(100 * 1000 - 1);
    for (auto _ : state) {
        FindByName find(last);
        root->accept(find);
        benchmark::DoNotOptimize(find.found);
    }
}

} // namespace

BENCHMARK(BM_Canvas_TfWritesAndUpdate)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Osg_MatrixTransformWrites)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
// A fixed count: the other side of each repetition reports the loop the first ran.
void zIndexRuns(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kZIterations)->Repetitions(keelson::bench::kShortRepetitions);
}
BENCHMARK(BM_Canvas_ZIndexChanges)->Apply(zIndexRuns);
BENCHMARK(BM_Vector_ZIndexChanges)->Apply(zIndexRuns);
BENCHMARK(BM_Canvas_GetElementById)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Osg_NodeVisitorByName)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Canvas_TfWritesAndUpdate", "BM_Osg_MatrixTransformWrites",
         "10,000 canvas elements, 1,000 tf/t writes and the update", "the same matrices into MatrixTransforms"},
        {"BM_Canvas_ZIndexChanges", "BM_Vector_ZIndexChanges", "1,000 z-index changes among 10,000 children",
         "sorted std::vector moved with upper_bound", 1.5, {}, true},
        {"BM_Canvas_GetElementById", "BM_Osg_NodeVisitorByName", "getElementById over 100,000 elements",
         "osg::NodeVisitor search by name", 1.0},
    });
    return g_sink == 12345.678 ? 1 : status;
}
