// Segment queries on a terrain-sized random heightfield: every hit and miss as Embree 3
// finds them, and as a plain scan of every triangle for a sample, with the triangle's
// material and, inside a moving body, the body's velocity.

#include "keelson/scene/collision/bvh_intersect.hpp"
#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"
#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/collision/bvh_transform.hpp"

#include <gtest/gtest.h>

#include <embree3/rtcore.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace keelson;

class Surface : public BVHMaterial
{
};

struct Heightfield {
    static constexpr int kSide = 317; // 316 x 316 cells, 199712 triangles
    static constexpr float kSpacing = 10;
    std::vector<KSTriangle<float>> triangles;
    std::vector<const BVHMaterial*> materials;
    KSSharedPtr<BVHStaticGeometry> geometry;
    KSSharedPtr<Surface> rock = new Surface, grass = new Surface;

    Heightfield()
    {
        std::mt19937 rng(4242);
        std::uniform_real_distribution<float> height(-40, 40);
        std::vector<float> h(size_t(kSide * kSide));
        for (float& v : h)
            v = height(rng);
        // Centred on the origin, as a tile's frame is.
        const float half = (kSide - 1) * kSpacing / 2;
        auto at = [&](int r, int c) {
            return KSVec3<float>(c * kSpacing - half, r * kSpacing - half, h[size_t(r * kSide + c)]);
        };
        BVHStaticGeometryBuilder builder;
        for (int r = 0; r + 1 < kSide; ++r)
            for (int c = 0; c + 1 < kSide; ++c) {
                const BVHMaterial* m = c < kSide / 2 ? grass.get() : rock.get();
                builder.setCurrentMaterial(m);
                const KSVec3<float> a = at(r, c), b = at(r, c + 1), d = at(r + 1, c + 1), e = at(r + 1, c);
                for (const KSTriangle<float>& t : {KSTriangle<float>(a, b, d), KSTriangle<float>(a, d, e)}) {
                    builder.addTriangle(t.getVertex(0), t.getVertex(1), t.getVertex(2));
                    triangles.push_back(t);
                    materials.push_back(m);
                }
            }
        geometry = builder.buildTree();
    }
    float half() const { return (kSide - 1) * kSpacing / 2; }
};

const Heightfield& field()
{
    static const Heightfield f;
    return f;
}

struct Hit {
    KSVec3<double> point;
    size_t triangle;
};

/// Embree's first hit along a segment (t in [0, 1]).
class EmbreeScene
{
public:
    explicit EmbreeScene(const Heightfield& f)
    {
        _device = rtcNewDevice("threads=1");
        _scene = rtcNewScene(_device);
        RTCGeometry geom = rtcNewGeometry(_device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                              3 * sizeof(float), f.triangles.size() * 3));
        auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                   3 * sizeof(unsigned), f.triangles.size()));
        for (size_t i = 0; i < f.triangles.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                for (int c = 0; c < 3; ++c)
                    v[9 * i + 3 * size_t(k) + size_t(c)] = f.triangles[i].getVertex(k)[size_t(c)];
                idx[3 * i + size_t(k)] = unsigned(3 * i + size_t(k));
            }
        rtcCommitGeometry(geom);
        rtcAttachGeometry(_scene, geom);
        rtcReleaseGeometry(geom);
        rtcCommitScene(_scene);
    }
    ~EmbreeScene()
    {
        rtcReleaseScene(_scene);
        rtcReleaseDevice(_device);
    }

    std::optional<Hit> first(const KSVec3<double>& a, const KSVec3<double>& b) const
    {
        RTCRayHit rh{};
        rh.ray.org_x = float(a.x());
        rh.ray.org_y = float(a.y());
        rh.ray.org_z = float(a.z());
        const KSVec3<double> d = b - a;
        rh.ray.dir_x = float(d.x());
        rh.ray.dir_y = float(d.y());
        rh.ray.dir_z = float(d.z());
        rh.ray.tnear = 0;
        rh.ray.tfar = 1;
        rh.ray.mask = 0xFFFFFFFFu;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        rtcIntersect1(_scene, &context, &rh);
        if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            return std::nullopt;
        return Hit{a + d * double(rh.ray.tfar), rh.hit.primID};
    }

private:
    RTCDevice _device;
    RTCScene _scene;
};

/// The nearest crossing by testing every triangle in double precision, each reaching
/// `reach` (in barycentric terms) beyond its edges, as the tree's triangles reach 1e-4 so
/// that no segment slips through a shared edge.
std::optional<Hit> scan(const Heightfield& f, const KSVec3<double>& a, const KSVec3<double>& b, double reach)
{
    std::optional<Hit> best;
    double bestT = std::numeric_limits<double>::max();
    const KSVec3<double> d = b - a;
    for (size_t i = 0; i < f.triangles.size(); ++i) {
        const KSVec3<double> p0(f.triangles[i].getVertex(0)), p1(f.triangles[i].getVertex(1)),
            p2(f.triangles[i].getVertex(2));
        const KSVec3<double> e1 = p1 - p0, e2 = p2 - p0, q = d.cross(e2);
        const double det = e1.dot(q);
        if (std::fabs(det) < 1e-12)
            continue;
        const KSVec3<double> s = a - p0;
        const double u = s.dot(q) / det;
        const KSVec3<double> r = s.cross(e1);
        const double v = d.dot(r) / det, t = e2.dot(r) / det;
        if (u < -reach || v < -reach || u + v > 1 + reach || t < 0 || t > 1 || t >= bestT)
            continue;
        bestT = t;
        best = Hit{a + d * t, i};
    }
    return best;
}

TEST(HeightfieldQueries, SegmentsHitWhereEmbreeAndAScanDo)
{
    const Heightfield& f = field();
    const EmbreeScene embree(f);
    // A moving body around the terrain: hits report its velocity.
    KSSharedPtr<BVHMotionTransform> body = new BVHMotionTransform;
    body->addChild(f.geometry.get());
    body->setLinearVelocity(KSVec3<double>(3, -2, 0.5));

    std::mt19937 rng(99);
    const double inner = f.half() - 220;
    std::uniform_real_distribution<double> across(-inner, inner), up(50, 200), down(-200, -50), above(41, 200),
        near(-200, 200);
    int hits = 0, misses = 0;
    for (int i = 0; i < 20000; ++i) {
        // Vertical segments, then slanted ones of a few hundred metres through the surface
        // and, every fourth, above it.
        const bool vertical = i < 10000, clear = !vertical && i % 4 == 0;
        const KSVec3<double> a(across(rng), across(rng), clear ? above(rng) : up(rng));
        const KSVec3<double> b = vertical ? KSVec3<double>(a.x(), a.y(), down(rng))
                                          : KSVec3<double>(a.x() + near(rng), a.y() + near(rng),
                                                           clear ? above(rng) : down(rng));
        BVHLineSegmentVisitor visitor(KSLineSegment<double>(a, b));
        f.geometry->accept(visitor);
        const std::optional<Hit> reference = embree.first(a, b);
        ASSERT_EQ(visitor.empty(), !reference.has_value()) << i;
        if (i % 500 == 0) {
            const std::optional<Hit> scanned = scan(f, a, b, 1e-4);
            ASSERT_EQ(visitor.empty(), !scanned.has_value()) << i;
            if (scanned) {
                EXPECT_LT((visitor.getPoint() - scanned->point).length(), 1e-3) << i;
            }
        }
        if (!reference) {
            ++misses;
            continue;
        }
        ++hits;
        // Where Embree (exact edges, single precision) and the tree part, the segment runs
        // within the tree's reach of an edge: the scan with that reach decides.
        if ((visitor.getPoint() - reference->point).length() >= 1e-3) {
            const std::optional<Hit> scanned = scan(f, a, b, 1e-4);
            ASSERT_TRUE(scanned.has_value()) << i;
            EXPECT_LT((visitor.getPoint() - scanned->point).length(), 1e-3)
                << i << " tree " << visitor.getPoint() << " embree " << reference->point << " scan " << scanned->point;
            continue;
        }
        // The material of the triangle hit; on the seam between the two halves either side.
        const double seam = (Heightfield::kSide / 2) * Heightfield::kSpacing - f.half();
        if (std::fabs(visitor.getPoint().x() - seam) > 1e-3) {
            EXPECT_EQ(visitor.getMaterial(), f.materials[reference->triangle]) << i;
        }
        if (i % 100 == 0) {
            BVHLineSegmentVisitor inBody(KSLineSegment<double>(a, b));
            body->accept(inBody);
            ASSERT_FALSE(inBody.empty());
            EXPECT_LT((inBody.getPoint() - reference->point).length(), 1e-3);
            EXPECT_EQ(inBody.getLinearVelocity(), KSVec3<double>(3, -2, 0.5));
        }
    }
    // Every segment through the surface hits it; those above it miss.
    EXPECT_EQ(hits, 17500);
    EXPECT_EQ(misses, 2500);
}

TEST(HeightfieldQueries, ThePackedWalkFindsWhatTheLinkedTreeFinds)
{
    // The same tree without its packed form walks the linked nodes.
    const Heightfield& f = field();
    ASSERT_NE(f.geometry->getPacked(), nullptr);
    KSSharedPtr<BVHStaticGeometry> linked =
        new BVHStaticGeometry(f.geometry->getStaticTreePtr(), f.geometry->getStaticDataPtr());
    ASSERT_EQ(linked->getPacked(), nullptr);

    // A patch of the field, whose grid of entries fits 16 bits a cell.
    BVHStaticGeometryBuilder patchBuilder;
    patchBuilder.setCurrentMaterial(f.rock.get());
    for (size_t i = 0; i < 30000; ++i)
        patchBuilder.addTriangle(f.triangles[i].getVertex(0), f.triangles[i].getVertex(1), f.triangles[i].getVertex(2));
    KSSharedPtr<BVHStaticGeometry> patch = patchBuilder.buildTree();
    ASSERT_NE(patch->getPacked(), nullptr);
    ASSERT_FALSE(patch->getPacked()->entryGrid().narrow.empty());
    ASSERT_TRUE(f.geometry->getPacked()->entryGrid().narrow.empty());

    // The walk's four-lane and (where the processor has them) eight-lane tests alike.
    const bool wideAtStart = BVHLineSegmentVisitor::usesWideLanes();
    for (const bool wide : {false, true}) {
        BVHLineSegmentVisitor::setWideLanes(wide);
        SCOPED_TRACE(BVHLineSegmentVisitor::usesWideLanes() ? "eight lanes" : "four lanes");
        std::mt19937 rng(7);
        const double inner = f.half() - 220;
        std::uniform_real_distribution<double> across(-inner, inner), up(50, 200), down(-200, -50), near(-200, 200);
        std::uniform_int_distribution<int> cell(-120, 120);
        auto same = [](const KSVec3<double>& a, const KSVec3<double>& b) { return a == b; };
        auto check = [&](const KSVec3<double>& a, const KSVec3<double>& b, int i) {
            BVHLineSegmentVisitor packed(KSLineSegment<double>(a, b)), plain(KSLineSegment<double>(a, b));
            f.geometry->accept(packed);
            linked->accept(plain);
            ASSERT_EQ(packed.empty(), plain.empty()) << i;
            EXPECT_TRUE(same(packed.getPoint(), plain.getPoint()) && same(packed.getNormal(), plain.getNormal()) &&
                        packed.getMaterial() == plain.getMaterial())
                << i << " packed " << packed.getPoint() << " linked " << plain.getPoint();
        };
        for (int i = 0; i < 6000; ++i) {
            // Random segments, then vertical and slanted ones through mesh vertices and along
            // cell edges and diagonals, where neighbouring triangles tie.
            KSVec3<double> a(across(rng), across(rng), up(rng)), b;
            if (i < 2000) {
                b = KSVec3<double>(a.x() + near(rng), a.y() + near(rng), down(rng));
            } else {
                const double x = cell(rng) * Heightfield::kSpacing, y = cell(rng) * Heightfield::kSpacing;
                const double along = (i % 3) * 0.5 * Heightfield::kSpacing;
                a = KSVec3<double>(x + along, y + (i % 2 ? along : 0.0), up(rng));
                const double diagonal = Heightfield::kSpacing * 3;
                b = i % 4 ? KSVec3<double>(a.x(), a.y(), down(rng))
                          : KSVec3<double>(a.x() + diagonal, a.y() + diagonal, down(rng));
            }
            check(a, b, i);
        }

        // Vertical segments on the edges of the cells a walk starts from, short slanted ones
        // across an edge, and ones beside the surface: a walk starts in a subtree, at the root
        // or nowhere.
        const BVHStaticPacked::EntryGrid& grid = f.geometry->getPacked()->entryGrid();
        ASSERT_GT(grid.cells[0] * grid.cells[1], 1000u);
        const int u = grid.axis[0], v = grid.axis[1], w = 3 - u - v;
        for (int i = 0; i < 1200; ++i) {
            KSVec3<double> a;
            a[u] = grid.origin[0] + double(1 + uint32_t(7 * i) % (grid.cells[0] - 1)) / grid.scale[0];
            a[v] = grid.origin[1] + double(1 + uint32_t(13 * i) % (grid.cells[1] - 1)) / grid.scale[1];
            a[w] = up(rng);
            KSVec3<double> b = a;
            b[w] = down(rng);
            if (i % 3 == 1)
                b[u] += (i % 2 ? 0.02 : -0.02);
            if (i % 3 == 2) {
                a[u] = grid.origin[0] - 1 - i % 5;
                b[u] = a[u] + (i % 2 ? 1.5 : -1.5);
            }
            check(a, b, i);
        }

        // Segments within the cells that start a walk at their set of leaves (cells on split
        // lines high in the tree): vertical ones at the cell's corners and centre, and short
        // slanted ones inside it, which meet the leaves of several subtrees; each also cut
        // short, ending among the leaves' boxes or above them all, so that a walk meets some
        // of a set's boxes or none. In the whole field's grid of 32 bits a cell, and in that
        // of 16 of a patch of it.
        for (BVHStaticGeometry* tree : {f.geometry.get(), patch.get()}) {
            KSSharedPtr<BVHStaticGeometry> plainTree =
                new BVHStaticGeometry(tree->getStaticTreePtr(), tree->getStaticDataPtr());
            const BVHStaticPacked::EntryGrid& g = tree->getPacked()->entryGrid();
            SCOPED_TRACE(g.narrow.empty() ? "32-bit grid" : "16-bit grid");
            const int gu = g.axis[0], gv = g.axis[1], gw = 3 - gu - gv;
            int inSets = 0;
            for (uint32_t cv = 0; cv < g.cells[1]; ++cv)
                for (uint32_t cu = 0; cu < g.cells[0]; ++cu) {
                    if (!BVHStaticPacked::isLeafSet(g.at(size_t(cv) * g.cells[0] + cu)) || ++inSets % 7 != 0)
                        continue;
                    for (const double along : {0.02, 0.5, 0.98}) {
                        KSVec3<double> a;
                        a[gu] = g.origin[0] + (cu + along) / g.scale[0];
                        a[gv] = g.origin[1] + (cv + (1.0 - along)) / g.scale[1];
                        a[gw] = up(rng);
                        KSVec3<double> b = a;
                        b[gw] = down(rng);
                        for (int slant : {0, 1}) {
                            b[gu] += slant * (along - 0.5) * 0.9 / g.scale[0];
                            for (const double part : {1.0, 0.6, 0.3}) {
                                const KSVec3<double> end = a + (b - a) * part;
                                BVHLineSegmentVisitor packed(KSLineSegment<double>(a, end)),
                                    plain(KSLineSegment<double>(a, end));
                                tree->accept(packed);
                                plainTree->accept(plain);
                                ASSERT_EQ(packed.empty(), plain.empty()) << a << " " << end;
                                EXPECT_TRUE(same(packed.getPoint(), plain.getPoint()) &&
                                            same(packed.getNormal(), plain.getNormal()) &&
                                            packed.getMaterial() == plain.getMaterial())
                                    << a << " " << end << " packed " << packed.getPoint() << " linked "
                                    << plain.getPoint();
                            }
                        }
                    }
                }
            EXPECT_GT(inSets, 100);
        }

        // A lone triangle, whose tree is one leaf, and a tree of two.
        for (int count : {1, 2}) {
            BVHStaticGeometryBuilder builder;
            builder.setCurrentMaterial(f.rock.get());
            builder.addTriangle(KSVec3<float>(0, 0, 0), KSVec3<float>(10, 0, 0), KSVec3<float>(0, 10, 0));
            if (count == 2)
                builder.addTriangle(KSVec3<float>(10, 0, 1), KSVec3<float>(10, 10, 1), KSVec3<float>(0, 10, 1));
            KSSharedPtr<BVHStaticGeometry> small = builder.buildTree();
            ASSERT_NE(small->getPacked(), nullptr);
            BVHLineSegmentVisitor down(KSLineSegment<double>(KSVec3<double>(6, 3, 5), KSVec3<double>(6, 3, -5)));
            small->accept(down);
            ASSERT_FALSE(down.empty()) << count;
            EXPECT_DOUBLE_EQ(down.getPoint().z(), 0.0) << count;
            EXPECT_EQ(down.getMaterial(), f.rock.get());
            BVHLineSegmentVisitor beside(KSLineSegment<double>(KSVec3<double>(20, 3, 5), KSVec3<double>(20, 3, -5)));
            small->accept(beside);
            EXPECT_TRUE(beside.empty()) << count;
        }
    }
    BVHLineSegmentVisitor::setWideLanes(wideAtStart);
}

// A walk asked for the point and material only (a ground cache's refill probe) finds the same
// hit, bit for bit, as one that makes the normal: through the packed and the linked tree, and
// inside a tile's frame within a moving body, with the body's velocity and id.
TEST(HeightfieldQueries, EveryTriangleHitGivesItsOwnMaterialWhateverTheirNumber)
{
    // Patches of the field whose triangles take materials in turn, none every seventh and
    // before the first is set: few materials, many, and more than a packed leaf can name
    // (none counts as one of them; such a tree is walked unpacked).
    const Heightfield& f = field();
    struct Case {
        size_t materials;
        bool packed;
    } const cases[] = {{2, true}, {5000, true}, {65534, true}, {65535, false}, {70000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.materials);
        std::vector<KSSharedPtr<Surface>> surfaces(c.materials);
        for (KSSharedPtr<Surface>& s : surfaces)
            s = new Surface;
        // Enough triangles that every material is taken.
        const size_t count = std::max<size_t>(c.materials + c.materials / 5 + 10, 20000);
        std::vector<const BVHMaterial*> expected(count);
        BVHStaticGeometryBuilder builder;
        size_t next = 0;
        for (size_t i = 0; i < count; ++i) {
            expected[i] = i < 5 || i % 7 == 3 ? nullptr : surfaces[next++ % c.materials].get();
            if (i >= 5)
                builder.setCurrentMaterial(expected[i]);
            builder.addTriangle(f.triangles[i].getVertex(0), f.triangles[i].getVertex(1), f.triangles[i].getVertex(2));
        }
        KSSharedPtr<BVHStaticGeometry> patch = builder.buildTree();
        ASSERT_EQ(patch->getPacked() != nullptr, c.packed);
        for (size_t i = 0; i < count; i += 3) {
            // Down through the triangle's centre, well inside it.
            const KSTriangle<float>& t = f.triangles[i];
            const KSVec3<float> centre = (t.getVertex(0) + t.getVertex(1) + t.getVertex(2)) / 3.0f;
            BVHLineSegmentVisitor visitor(KSLineSegment<double>(KSVec3<double>(centre.x(), centre.y(), 100.0),
                                                                KSVec3<double>(centre.x(), centre.y(), -100.0)));
            patch->accept(visitor);
            ASSERT_FALSE(visitor.empty()) << i;
            EXPECT_EQ(visitor.getMaterial(), expected[i]) << i;
        }
    }
}

TEST(HeightfieldQueries, AWalkLeavingTheNormalUnmadeFindsTheSameHit)
{
    const Heightfield& f = field();
    KSSharedPtr<BVHStaticGeometry> linked =
        new BVHStaticGeometry(f.geometry->getStaticTreePtr(), f.geometry->getStaticDataPtr());
    KSSharedPtr<BVHTransform> frame = new BVHTransform;
    frame->setToWorldTransform(KSMatrix4<double>::translate({700, -300, 20}) * KSMatrix4<double>::rotate(0.3, {0, 0, 1}));
    frame->addChild(f.geometry.get());
    KSSharedPtr<BVHMotionTransform> body = new BVHMotionTransform;
    body->setLinearVelocity(KSVec3<double>(3, -2, 0.5));
    body->setAngularVelocity(KSVec3<double>(0, 0, 0.01));
    body->setId(7);
    body->addChild(frame.get());
    BVHNode* const trees[] = {f.geometry.get(), linked.get(), body.get()};

    std::mt19937 rng(31);
    const double inner = f.half() - 400;
    std::uniform_real_distribution<double> across(-inner, inner), up(50, 200), down(-200, -50), near(-200, 200);
    std::uniform_int_distribution<int> cell(-100, 100);
    int hits = 0;
    for (int i = 0; i < 3000; ++i) {
        // Random slanted segments, then vertical ones through mesh vertices, where triangles tie.
        KSVec3<double> a(across(rng), across(rng), up(rng)), b(a.x() + near(rng), a.y() + near(rng), down(rng));
        if (i % 2) {
            a = KSVec3<double>(cell(rng) * Heightfield::kSpacing, cell(rng) * Heightfield::kSpacing, up(rng));
            b = KSVec3<double>(a.x(), a.y(), down(rng));
        }
        for (BVHNode* tree : trees) {
            BVHLineSegmentVisitor made(KSLineSegment<double>(a, b), 0.5),
                unmade(KSLineSegment<double>(a, b), 0.5, BVHLineSegmentVisitor::Normal::Unmade);
            tree->accept(made);
            tree->accept(unmade);
            ASSERT_EQ(made.empty(), unmade.empty()) << i;
            if (made.empty())
                continue;
            ++hits;
            EXPECT_EQ(unmade.getPoint(), made.getPoint()) << i;
            EXPECT_EQ(unmade.getMaterial(), made.getMaterial()) << i;
            EXPECT_EQ(unmade.getLinearVelocity(), made.getLinearVelocity()) << i;
            EXPECT_EQ(unmade.getAngularVelocity(), made.getAngularVelocity()) << i;
            EXPECT_EQ(unmade.getId(), made.getId()) << i;
            EXPECT_EQ(unmade.getNormal(), KSVec3<double>()) << i;
            EXPECT_NEAR(made.getNormal().length(), 1.0, 1e-12) << i;
        }
    }
    EXPECT_GT(hits, 8000);
}

TEST(HeightfieldQueries, NoSegmentFindsAHitOutsideThePackedFormsHitBox)
{
    // The hit box lets a tile's caller pass over a segment that misses it: every segment
    // that finds a hit must meet it, including those that reach past the field's edges by
    // the triangles' own reach. It hugs the field (its leaves are 20 m across), where the
    // root box grown as a box of the field's size reaches metres past the edges.
    const Heightfield& f = field();
    const BVHStaticPacked* packed = f.geometry->getPacked();
    ASSERT_NE(packed, nullptr);
    const KSBox<float> root = static_cast<const BVHStaticBinary*>(f.geometry->getStaticTree())->getBoundingBox();
    const KSBox<float>& hitBox = packed->hitBox();
    const KSBox<float> rootGrown = BVHStaticPacked::queryBox(root);
    for (int a = 0; a < 3; ++a) {
        EXPECT_LE(hitBox.getMin()[a], root.getMin()[a]) << a;
        EXPECT_GE(hitBox.getMax()[a], root.getMax()[a]) << a;
        EXPECT_LT(root.getMin()[a] - hitBox.getMin()[a], 0.2f) << a;
        EXPECT_LT(hitBox.getMax()[a] - root.getMax()[a], 0.2f) << a;
    }
    EXPECT_GT(root.getMin()[0] - rootGrown.getMin()[0], 1.0f);
    const KSVec3<double> lo(hitBox.getMin()), hi(hitBox.getMax());
    auto meetsHitBox = [&](const KSLineSegment<double>& s) {
        return ksSegmentMeetsBox((lo + hi) * 0.5, (hi - lo) * 0.5, s);
    };
    // Segments beyond each of the four edges, from inside the field to metres out: straight
    // down, slanted across the edge, and level ones just over the ground running along it.
    const double half = f.half();
    const double outside[] = {-0.5, -1e-3, 0, 1e-5, 1e-4, 5e-4, 2e-3, 0.01, 0.05, 0.3, 1, 2.5};
    int hits = 0, passedOver = 0, inTheBand = 0;
    for (int edge = 0; edge < 4; ++edge)
        for (double d : outside)
            for (double along : {-1234.5, -3.0, 0.0, 777.7, half - 0.5}) {
                // (x, y) at distance d beyond edge `edge`, `along` it.
                auto at = [&](double beyond, double z) {
                    const double across = half + beyond;
                    switch (edge) {
                    case 0: return KSVec3<double>(across, along, z);
                    case 1: return KSVec3<double>(-across, along, z);
                    case 2: return KSVec3<double>(along, across, z);
                    default: return KSVec3<double>(along, -across, z);
                    }
                };
                const KSLineSegment<double> segments[] = {
                    {at(d, 100), at(d, -100)},
                    {at(d + 30, 60), at(d - 30, -60)},
                    {at(d - 30, 60), at(d + 30, -60)},
                    {at(d, 45), at(d, 39.9)},
                };
                for (const KSLineSegment<double>& s : segments) {
                    BVHLineSegmentVisitor visitor(s);
                    f.geometry->accept(visitor);
                    const bool meets = meetsHitBox(s);
                    if (!visitor.empty()) {
                        ++hits;
                        EXPECT_TRUE(meets) << edge << " " << d << " " << along << " hit " << visitor.getPoint();
                    } else if (!meets) {
                        ++passedOver;
                        inTheBand += ksSegmentMeetsBox(KSVec3<double>(rootGrown.getCenter()),
                                                       KSVec3<double>(rootGrown.getSize()) * 0.5, s);
                    }
                }
            }
    EXPECT_GT(hits, 100);
    EXPECT_GT(passedOver, 20);
    EXPECT_GT(inTheBand, 20) << "segments the root's grown box would have let through";
}

TEST(HeightfieldQueries, TheEntryLookupOfAllAxesAtOnceFindsTheCellOfEachAxisAlone)
{
    // The lookup every packed walk starts with takes the three axes at once; it must find
    // the reference the lookup axis by axis (the grid's own terms) finds, for segments inside
    // the grid, on its cells' edges, beyond it and not finite, on a ground grid and on a
    // wall's, whose second grid axis is the frame's third.
    const Heightfield& f = field();
    BVHStaticGeometryBuilder builder;
    builder.setCurrentMaterial(f.rock.get());
    for (size_t i = 0; i < 30000; ++i) {
        KSVec3<float> v[3];
        for (int k = 0; k < 3; ++k) {
            const KSVec3<float> p = f.triangles[i].getVertex(k);
            v[k] = KSVec3<float>(p.x(), p.z() * 0.1f, p.y());
        }
        builder.addTriangle(v[0], v[1], v[2]);
    }
    KSSharedPtr<BVHStaticGeometry> wall = builder.buildTree();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const BVHStaticGeometry* geometry : {f.geometry.get(), wall.get()}) {
        const BVHStaticPacked* packed = geometry->getPacked();
        ASSERT_NE(packed, nullptr);
        const BVHStaticPacked::EntryGrid& grid = packed->entryGrid();
        const int u = grid.axis[0], v = grid.axis[1], w = 3 - u - v;
        SCOPED_TRACE(w == 2 ? "ground" : "wall");
        int checked = 0, inCells = 0;
        auto check = [&](const KSVec3<float>& start, const KSVec3<float>& direction) {
            const uint32_t plain = packed->plainEntry(start, direction);
            EXPECT_EQ(packed->entry(start, direction), plain) << start << " " << direction;
            ++checked;
            inCells += plain != packed->root() ? 1 : 0;
        };
        // Short segments anywhere over the grid and a little beyond it, most within a cell.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> over(-1.1f * f.half(), 1.1f * f.half()), step(-2, 2), rise(-300, 300);
        for (int i = 0; i < 3000; ++i) {
            KSVec3<float> start(0, 0, 0), direction(0, 0, 0);
            start[u] = over(rng), start[v] = over(rng), start[w] = rise(rng);
            direction[u] = i % 3 == 0 ? 0.0f : step(rng), direction[v] = i % 5 == 0 ? 0.0f : step(rng);
            direction[w] = rise(rng);
            check(start, direction);
        }
        // Along the third axis on cells' edges and a float step to either side of them.
        for (int i = 0; i < 2000; ++i) {
            KSVec3<float> start(0, 0, 0), direction(0, 0, 0);
            const float a = grid.origin[0] + float(uint32_t(7 * i) % (grid.cells[0] + 1)) / grid.scale[0];
            const float b = grid.origin[1] + float(uint32_t(13 * i) % (grid.cells[1] + 1)) / grid.scale[1];
            const float toward[3] = {-inf, 0, inf};
            start[u] = i % 3 == 1 ? a : std::nextafter(a, toward[i % 3]);
            start[v] = i % 4 == 1 ? b : std::nextafter(b, toward[i % 3]);
            start[w] = 100;
            direction[w] = -200;
            check(start, direction);
        }
        // Ends beyond the grid, no length, and terms that are not finite or overflow.
        const float far = 1e6f, big = 3e38f;
        const struct {
            KSVec3<float> start, direction;
        } cases[] = {
            {{-far, -far, -far}, {0, 0, 1}},
            {{far, far, far}, {0, 0, -1}},
            {{0, 0, 0}, {0, 0, 0}},
            {{-far, 0, 0}, {2 * far, 0, 0}},
            {{big, big, big}, {big, big, big}},
            {{-big, 0, 0}, {-big, 0, 0}},
            {{nan, 0, 0}, {0, 0, -1}},
            {{0, nan, 0}, {0, 0, -1}},
            {{0, 0, nan}, {0, 0, -1}},
            {{0, 0, 0}, {nan, 0, 0}},
            {{0, 0, 0}, {0, nan, 0}},
            {{0, 0, 0}, {0, 0, nan}},
            {{inf, 0, 0}, {0, 0, -1}},
            {{0, -inf, 0}, {0, 0, -1}},
            {{0, 0, inf}, {0, 0, -1}},
            {{0, 0, 0}, {-inf, 0, 0}},
            {{0, 0, 0}, {0, inf, 0}},
            {{0, 0, 10}, {0, 0, -inf}},
            {{-0.0f, -0.0f, 0}, {-0.0f, 0.0f, -1}},
        };
        for (const auto& c : cases)
            check(c.start, c.direction);
        EXPECT_GT(inCells, 1000) << "of " << checked << ": a short segment should start below the root";
    }
}

TEST(HeightfieldQueries, ThreadsQueryingANewTreeAtOnceShareOnePackedForm)
{
    // The first segment query packs the tree; threads that ask at the same moment wait for
    // that one form and then find what the linked walk finds.
    const Heightfield& f = field();
    BVHStaticGeometryBuilder builder;
    builder.setCurrentMaterial(f.rock.get());
    for (size_t i = 0; i < 40000; ++i)
        builder.addTriangle(f.triangles[i].getVertex(0), f.triangles[i].getVertex(1), f.triangles[i].getVertex(2));
    KSSharedPtr<BVHStaticGeometry> fresh = builder.buildTree();
    KSSharedPtr<BVHStaticGeometry> linked =
        new BVHStaticGeometry(fresh->getStaticTreePtr(), fresh->getStaticDataPtr());

    constexpr int kThreads = 6, kSegments = 400;
    std::vector<std::vector<KSVec3<double>>> found(kThreads);
    std::vector<const BVHStaticPacked*> packedSeen(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            std::mt19937 rng(11);
            std::uniform_real_distribution<double> x(-f.half() + 1, f.half() - 1), y(-f.half() + 1, -f.half() + 120);
            for (int i = 0; i < kSegments; ++i) {
                const double px = x(rng), py = y(rng);
                BVHLineSegmentVisitor visitor(KSLineSegment<double>({px, py, 100}, {px, py, -100}));
                fresh->accept(visitor);
                found[size_t(t)].push_back(visitor.empty() ? KSVec3<double>(0, 0, 1e9) : visitor.getPoint());
            }
            packedSeen[size_t(t)] = fresh->getPacked();
        });
    for (std::thread& t : threads)
        t.join();

    ASSERT_NE(packedSeen[0], nullptr);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> x(-f.half() + 1, f.half() - 1), y(-f.half() + 1, -f.half() + 120);
    for (int i = 0; i < kSegments; ++i) {
        const double px = x(rng), py = y(rng);
        BVHLineSegmentVisitor visitor(KSLineSegment<double>({px, py, 100}, {px, py, -100}));
        linked->accept(visitor);
        ASSERT_FALSE(visitor.empty()) << i;
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(packedSeen[size_t(t)], packedSeen[0]);
            EXPECT_EQ(found[size_t(t)][size_t(i)], visitor.getPoint()) << t << " " << i;
        }
    }
}

} // namespace

TEST(HeightfieldQueries, HitsOnSharedVerticesAndEdgesGoToTheLowestIndexedTriangle)
{
    // Eight triangles round a shared vertex, in one plane, each of its own material; the
    // triangle added first holds the lowest vertex indices. Segments through the shared
    // vertex and through the middle of its two outer edges, from many sides (so the walk
    // meets the triangles in many orders), all end on that triangle, in the packed walk
    // and the linked one alike.
    const KSVec3<float> rim[8] = {{10, 0, 0},   {10, 10, 0},  {0, 10, 0},  {-10, 10, 0},
                                  {-10, 0, 0}, {-10, -10, 0}, {0, -10, 0}, {10, -10, 0}};
    std::vector<KSSharedPtr<Surface>> surfaces;
    for (int i = 0; i < 8; ++i)
        surfaces.push_back(new Surface);
    const KSVec3<double> sides[] = {{3, 7, 20}, {-9, 2, 15}, {0, 0, 30}, {5, -5, -25}, {-12, -1, 8},
                                    {1, 13, 4}, {-2, -8, -6}, {11, 3, 2}, {0, 1, -40}, {-6, 6, 9}};
    for (int first = 0; first < 8; ++first) {
        BVHStaticGeometryBuilder builder;
        for (int k = 0; k < 8; ++k) {
            const int i = (first + k) % 8;
            builder.setCurrentMaterial(surfaces[size_t(i)].get());
            builder.addTriangle(KSVec3<float>(0, 0, 0), rim[i], rim[(i + 1) % 8]);
        }
        KSSharedPtr<BVHStaticGeometry> fan = builder.buildTree();
        ASSERT_NE(fan->getPacked(), nullptr);
        KSSharedPtr<BVHStaticGeometry> linked = new BVHStaticGeometry(fan->getStaticTreePtr(), fan->getStaticDataPtr());
        // The first triangle's edges run to rim points `first` and `first + 1`.
        const KSVec3<double> a(rim[first]), b(rim[(first + 1) % 8]);
        for (const KSVec3<double>& p : {KSVec3<double>(), a * 0.5, b * 0.5}) {
            for (const KSVec3<double>& side : sides) {
                for (BVHStaticGeometry* tree : {fan.get(), linked.get()}) {
                    BVHLineSegmentVisitor visitor(KSLineSegment<double>(p + side, p - side));
                    tree->accept(visitor);
                    ASSERT_FALSE(visitor.empty()) << first << " " << p << " " << side;
                    EXPECT_EQ(visitor.getPoint(), p) << first << " " << side;
                    EXPECT_EQ(visitor.getMaterial(), surfaces[size_t(first)].get())
                        << first << " " << p << " " << side << (tree == fan.get() ? " packed" : " linked");
                }
            }
        }
    }
}
