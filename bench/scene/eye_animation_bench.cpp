// The eye-driven animations: 10k distance-scale, flash and billboard transforms evaluated for
// one eye per frame (each node's matrix, as a cull computes it), against building the same
// matrices in a plain loop from the held parameters of each node.

#include "bench/common/ratio_reporter.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/scale_animation.hpp"

#include <osg/Geode>
#include <osg/NodeVisitor>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Times two ways of producing the same kind of matrices for one fixed eye. A single scene, built
// on first use, holds both the transforms made from XML elements and a parallel list of plain
// parameters. One benchmark calls each transform's computeLocalToWorldMatrix, the other redoes the
// arithmetic from the list. Both start every matrix from the same view and add up one element, so
// that the results are used.
constexpr int kAnimations = 10000;

// The eye point here, the one in kView and the one in the plain loop are the same; change all
// three together.
class Eye : public osg::NodeVisitor
{
public:
    osg::Vec3 getEyePoint() const override { return eye; }
    osg::Vec3 eye{120, -40, 15};
};

// What each node holds, for the plain loop.
struct Held {
    int kind; // 0 distance scale, 1 flash, 2 billboard
    osg::Vec3 center, axis;
    double factor, offset, power, lo, hi;
};

struct Scene {
    Scene()
    {
        root = new osg::Group;
        context.modelNode = root;
        context.modelRoot = props.get();
        context.path = "bench";
        // Each object's name must match the object-name in its element below.
        for (int i = 0; i < kAnimations; ++i) {
            osg::ref_ptr<osg::Geode> object = new osg::Geode;
            object->setName("o" + std::to_string(i));
            root->addChild(object.get());
        }
        const char* types[] = {"dist-scale", "flash", "billboard"};
        for (int i = 0; i < kAnimations; ++i) {
            const int kind = i % 3;
            // Integer division lays the centres on a 100 by 100 grid: i = 1234 gives (34, 12).
            const float x = float(i % 100), y = float(i / 100);
            std::string xml = std::string("<PropertyList><type>") + types[kind] + "</type><object-name>o" +
                              std::to_string(i) + "</object-name><center><x-m>" + std::to_string(x) +
                              "</x-m><y-m>" + std::to_string(y) + "</y-m></center>";
            if (kind == 0)
                xml += "<factor>0.01</factor><offset>0.5</offset><max>4</max>";
            if (kind == 1)
                xml += "<axis><x>1</x><y>0.5</y><z>0</z></axis><power>3</power><two-sides>true</two-sides>";
            if (kind == 2)
                xml += "<spherical>" + std::string(i % 2 ? "true" : "false") + "</spherical>";
            xml += "</PropertyList>";
            KSSharedPtr<KSPropertyNode> element = new KSPropertyNode;
            readProperties(xml.data(), int(xml.size()), element.get());
            context.configNode = element;
            KSAnimation::animate(context);
            osg::Vec3 axis(1, 0.5f, 0);
            axis.normalize();
            // These values repeat by hand what the XML says, so a change to one needs the other.
            // The axis is normalised because the plain loop takes its dot product as a cosine.
            held.push_back({kind, osg::Vec3(x, y, 0), axis, kind == 0 ? 0.01f : 1.0, kind == 0 ? 0.5 : 0.0, 3.0,
                            1.1920929e-07, kind == 0 ? 4.0 : 1.0});
        }
        // Relies on every child of root being a transform by now, as asTransform gives null for
        // other nodes. The raw pointers stay valid through root.
        for (unsigned i = 0; i < root->getNumChildren(); ++i)
            transforms.push_back(root->getChild(i)->asTransform());
    }
    KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    osg::ref_ptr<osg::Group> root;
    KSModelLoadContext context;
    std::vector<Held> held;
    std::vector<osg::Transform*> transforms;
};

Scene& scene()
{
    // Both benchmarks call this before their timed loops, so building the scene is not counted.
    static Scene s;
    return s;
}

const osg::Matrix kView = osg::Matrix::lookAt(osg::Vec3d(120, -40, 15), osg::Vec3d(50, 50, 0), osg::Vec3d(0, 0, 1));

void BM_EyeAnimationsPerFrame(benchmark::State& state)
{
    Scene& s = scene();
    Eye eye;
    double sum = 0;
    for (auto _ : state) {
        for (osg::Transform* t : s.transforms) {
            osg::Matrix m = kView;
            t->computeLocalToWorldMatrix(m, &eye);
            sum += m(0, 0);
        }
    }
    benchmark::DoNotOptimize(sum);
}

// Scales about c, with the translation in row 3 as OSG has it: for f = 0.5 and c.x = 10 the
// translation is 5, and x = 10 maps to 10 * 0.5 + 5 = 10, so the centre stays put.
osg::Matrix scaleAbout(double f, const osg::Vec3d& c)
{
    osg::Matrix m;
    m(0, 0) = m(1, 1) = m(2, 2) = f;
    m(3, 0) = c.x() * (1 - f);
    m(3, 1) = c.y() * (1 - f);
    m(3, 2) = c.z() * (1 - f);
    return m;
}

void BM_HeldValuesPlainLoop(benchmark::State& state)
{
    Scene& s = scene();
    const osg::Vec3 eye(120, -40, 15);
    double sum = 0;
    for (auto _ : state) {
        for (const Held& h : s.held) {
            osg::Matrix m = kView;
            if (h.kind == 0) {
                // For the node at the origin d is about 127.4, giving a scale of 127.4 * 0.01 +
                // 0.5, about 1.77, inside the limits.
                const double d = (osg::Vec3d(eye) - osg::Vec3d(h.center)).length();
                m.preMult(scaleAbout(std::clamp(d * h.factor + h.offset, h.lo, h.hi), h.center));
            } else if (h.kind == 1) {
                osg::Vec3 v = eye - h.center;
                v.normalize();
                // The absolute value makes both directions of the axis flash alike. For node 1 the
                // cosine is about 0.70, and its cube about 0.34.
                const double c = std::fabs(double(v * h.axis));
                m.preMult(scaleAbout(std::clamp(std::pow(c, h.power), h.lo, h.hi), h.center));
            } else {
                const osg::Vec3 z(m(2, 0), m(2, 1), m(2, 2));
                // x is perpendicular to z by construction, since z.x * z.y - z.y * z.x = 0. y is
                // taken from x before normalising, which affects only its length, so it needs its
                // own normalise.
                osg::Vec3 x(z.y(), -z.x(), 0), y = z ^ x;
                x.normalize();
                y.normalize();
                for (int c = 0; c < 3; ++c) {
                    m(0, c) = x[c];
                    m(1, c) = y[c];
                }
            }
            sum += m(0, 0);
        }
    }
    benchmark::DoNotOptimize(sum);
}

} // namespace

BENCHMARK(BM_EyeAnimationsPerFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_HeldValuesPlainLoop)->Unit(benchmark::kMicrosecond)->Repetitions(5);

int main(int argc, char** argv)
{
    // The first two strings must match the names registered above.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_EyeAnimationsPerFrame", "BM_HeldValuesPlainLoop",
          "10k distance-scale, flash and billboard matrices per frame",
          "the same matrices in a loop from held values", 1.5}});
}
