#include "keelson/scene/collision/bvh_intersect.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"
#include "keelson/scene/collision/bvh_nearest_point_visitor.hpp"
#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/collision/bvh_subtree_collector.hpp"
#include "keelson/scene/collision/bvh_transform.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace keelson;

struct Soup {
    std::vector<KSTriangle<float>> triangles;
    KSSharedPtr<BVHStaticGeometry> geometry;
};

Soup randomSoup(unsigned seed, int count)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-100, 100), off(-8, 8);
    Soup soup;
    BVHStaticGeometryBuilder builder;
    for (int i = 0; i < count; ++i) {
        const KSVec3<float> a(pos(rng), pos(rng), pos(rng));
        const KSVec3<float> b = a + KSVec3<float>(off(rng), off(rng), off(rng));
        const KSVec3<float> c = a + KSVec3<float>(off(rng), off(rng), off(rng));
        soup.triangles.emplace_back(a, b, c);
        builder.addTriangle(a, b, c);
    }
    soup.geometry = builder.buildTree();
    return soup;
}

// The transform the soup sits under in the second half of the comparisons.
KSMatrix4<double> someFrame()
{
    return KSMatrix4<double>::translate({1000, -500, 250}) * KSMatrix4<double>::rotate(0.7, {1, 2, 3});
}

TEST(BVHQueries, NearestPointAndSegmentHitsEqualABruteForceScan)
{
    const Soup soup = randomSoup(20261227, 2000);
    KSSharedPtr<BVHTransform> framed(new BVHTransform);
    framed->setToWorldTransform(someFrame());
    framed->addChild(soup.geometry);

    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-120, 120);
    int segmentHits = 0;
    for (int q = 0; q < 200; ++q) {
        const KSVec3<double> p(pos(rng), pos(rng), pos(rng));
        const double radius = 30;

        double best = radius;
        for (const KSTriangle<float>& t : soup.triangles) {
            const KSVec3<float> pf(p);
            best = std::min(best, double((t.closestPoint(pf) - pf).length()));
        }
        for (bool inFrame : {false, true}) {
            const KSVec3<double> query = inFrame ? framed->ptToWorld(p) : p;
            BVHNearestPointVisitor visitor(KSSphere<double>(query, radius), 0);
            (inFrame ? static_cast<BVHNode&>(*framed) : *soup.geometry).accept(visitor);
            ASSERT_EQ(visitor.empty(), best >= radius) << q;
            if (!visitor.empty()) {
                EXPECT_NEAR((visitor.getPoint() - query).length(), best, 1e-3) << q;
            }
        }

        // A segment: the nearest crossing by brute force.
        const KSVec3<double> e(pos(rng), pos(rng), pos(rng));
        const KSLineSegment<double> seg(p, e);
        double nearest = 2;
        for (const KSTriangle<float>& t : soup.triangles) {
            KSVec3<float> hit;
            if (t.intersects(KSLineSegment<float>(seg), hit, 1e-4f))
                nearest = std::min(nearest, (KSVec3<double>(hit) - p).length() / (e - p).length());
        }
        for (bool inFrame : {false, true}) {
            const KSLineSegment<double> s = inFrame ? seg.transform(someFrame()) : seg;
            BVHLineSegmentVisitor visitor(s, 0);
            (inFrame ? static_cast<BVHNode&>(*framed) : *soup.geometry).accept(visitor);
            ASSERT_EQ(visitor.empty(), nearest > 1) << q;
            if (!visitor.empty()) {
                ++segmentHits;
                EXPECT_NEAR((visitor.getPoint() - s.getStart()).length() / (e - p).length(), nearest, 1e-5) << q;
                EXPECT_NEAR(visitor.getNormal().length(), 1.0, 1e-6);
            }
        }
    }
    EXPECT_GT(segmentHits, 50) << "the segments should hit often enough to test something";
}

TEST(BVHQueries, HitInsideAMovingBodyReportsItsMotion)
{
    BVHStaticGeometryBuilder builder;
    builder.addTriangle({-50, -50, 0}, {50, -50, 0}, {50, 50, 0});
    builder.addTriangle({-50, -50, 0}, {50, 50, 0}, {-50, 50, 0});
    KSSharedPtr<BVHMotionTransform> body(new BVHMotionTransform);
    body->setToWorldTransform(KSMatrix4<double>::translate({10, 0, 0}));
    body->setLinearVelocity({2, 0, 0});
    body->setAngularVelocity({0, 0, 0.1});
    body->setId(42);
    body->setStartTime(0);
    body->setEndTime(1);
    body->addChild(builder.buildTree());

    BVHLineSegmentVisitor visitor(KSLineSegment<double>({15, 3, 10}, {15, 3, -10}), 0);
    body->accept(visitor);
    ASSERT_FALSE(visitor.empty());
    EXPECT_EQ(visitor.getId(), 42u);
    // Velocity at the local start (5, 3, 10): v + w x p.
    const KSVec3<double> expected = KSVec3<double>(2, 0, 0) + KSVec3<double>(0, 0, 0.1).cross({5, 3, 10});
    EXPECT_NEAR((visitor.getLinearVelocity() - expected).length(), 0.0, 1e-12);
    EXPECT_EQ(visitor.getAngularVelocity(), KSVec3<double>(0, 0, 0.1));

    // The frames at any time are inverse to each other; at the reference time exactly the
    // stored matrix; without rotation a pure translation.
    for (double t : {0.0, 0.3, -2.0}) {
        const KSMatrix4<double> id = body->getToWorldTransform(t) * body->getToLocalTransform(t);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(id(r, c), r == c ? 1.0 : 0.0, 1e-12);
    }
    EXPECT_EQ(body->getToWorldTransform(0.0), KSMatrix4<double>::translate({10, 0, 0}));
    body->setAngularVelocity({});
    EXPECT_NEAR((body->getToWorldTransform(2.0).getTranslation() - KSVec3<double>(14, 0, 0)).length(), 0.0, 1e-12);
}

TEST(BVHQueries, AMovingBodyMadeWithAnothersFrameIsTheOneSetTransformMakes)
{
    // A body scaled, turned and moved, with a motion, times and an id. One made with its
    // frame (FrameOf) and a motion holds the body's frames and that motion, as one whose
    // setTransform() took the body and whose setters then set that motion: with the body's
    // own motion, and with another whose every term differs.
    KSMatrix4<double> twice;
    for (int i = 0; i < 3; ++i)
        twice(i, i) = 2;
    KSSharedPtr<BVHMotionTransform> body(new BVHMotionTransform);
    body->setToWorldTransform(KSMatrix4<double>::translate({1200, -35, 7}) * KSMatrix4<double>::rotate(0.7, {0.2, 0.1, 1})
                              * twice);
    body->setLinearVelocity({3, -1, 0.5});
    body->setAngularVelocity({0.01, 0.02, -0.05});
    body->setReferenceTime(4);
    body->setStartTime(5);
    body->setEndTime(6.5);
    body->setId(17);
    EXPECT_NE(body->getToWorldAmplification(), 1.0) << "the fixture scales";
    const BVHMotionTransform::Motion motions[] = {{{3, -1, 0.5}, {0.01, 0.02, -0.05}, 4, 5, 6.5, 17},
                                                  {{-2, 4, 1}, {0.3, -0.1, 0.02}, 7, 7.5, 9, 23}};
    for (const BVHMotionTransform::Motion& motion : motions) {
        SCOPED_TRACE(::testing::Message() << "id " << motion.id);
        KSSharedPtr<BVHMotionTransform> made(new BVHMotionTransform(BVHMotionTransform::FrameOf{*body}, motion));
        KSSharedPtr<BVHMotionTransform> set(new BVHMotionTransform);
        set->setTransform(*body);
        set->setLinearVelocity(motion.linearVelocity);
        set->setAngularVelocity(motion.angularVelocity);
        set->setReferenceTime(motion.referenceTime);
        set->setStartTime(motion.startTime);
        set->setEndTime(motion.endTime);
        set->setId(motion.id);
        for (const BVHMotionTransform* t : {made.get(), set.get()}) {
            EXPECT_EQ(t->getToWorldReferenceTransform(), body->getToWorldReferenceTransform());
            EXPECT_EQ(t->getToLocalReferenceTransform(), body->getToLocalReferenceTransform());
            EXPECT_EQ(t->getToWorldAmplification(), body->getToWorldAmplification());
            EXPECT_EQ(t->getToLocalAmplification(), body->getToLocalAmplification());
            EXPECT_EQ(t->getLinearVelocity(), motion.linearVelocity);
            EXPECT_EQ(t->getAngularVelocity(), motion.angularVelocity);
            EXPECT_EQ(t->getReferenceTime(), motion.referenceTime);
            EXPECT_EQ(t->getStartTime(), motion.startTime);
            EXPECT_EQ(t->getEndTime(), motion.endTime);
            EXPECT_EQ(t->getId(), motion.id);
            EXPECT_EQ(t->getNumChildren(), 0u);
        }
        // Its sphere follows its children and its travel as the other's does.
        KSSharedPtr<BVHNode> wire(
            new BVHLineGeometry(KSLineSegment<float>({0, 0, 0}, {4, 0, 0}), BVHLineGeometry::CarrierWire));
        made->addChild(wire);
        set->addChild(wire);
        EXPECT_EQ(made->getBoundingSphere().getCenter(), set->getBoundingSphere().getCenter());
        EXPECT_EQ(made->getBoundingSphere().getRadius(), set->getBoundingSphere().getRadius());
    }
}

TEST(BVHQueries, AGroupOfGeometriesGivesTheNearestHitWhateverTheirOrder)
{
    // Three stacked layers, each a geometry of its own material, in a group in every order,
    // packed and linked: a segment through them all ends on the nearest layer, so each
    // geometry after the first is searched only up to the hit so far.
    class Surface : public BVHMaterial
    {
    };
    const float heights[3] = {0, 10, 20};
    std::vector<KSSharedPtr<Surface>> surfaces;
    std::vector<KSSharedPtr<BVHStaticGeometry>> packed, linked;
    for (float z : heights) {
        surfaces.push_back(new Surface);
        BVHStaticGeometryBuilder builder;
        builder.setCurrentMaterial(surfaces.back().get());
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 12; ++c) {
                const KSVec3<float> a(c * 10.0f, r * 10.0f, z), b(c * 10.0f + 10, r * 10.0f, z),
                    d(c * 10.0f + 10, r * 10.0f + 10, z), e(c * 10.0f, r * 10.0f + 10, z);
                builder.addTriangle(a, b, d);
                builder.addTriangle(a, d, e);
            }
        packed.push_back(builder.buildTree());
        ASSERT_NE(packed.back()->getPacked(), nullptr);
        linked.push_back(new BVHStaticGeometry(packed.back()->getStaticTreePtr(), packed.back()->getStaticDataPtr()));
    }
    int order[3] = {0, 1, 2};
    do {
        for (const auto* layers : {&packed, &linked}) {
            KSSharedPtr<BVHGroup> group(new BVHGroup);
            for (int i : order)
                group->addChild((*layers)[size_t(i)]);
            for (const bool down : {true, false}) {
                // From above the top layer is nearest, from below the bottom one.
                const KSVec3<double> top(37, 61, 30), bottom(41, 58, -10);
                BVHLineSegmentVisitor visitor(down ? KSLineSegment<double>(top, bottom)
                                                   : KSLineSegment<double>(bottom, top));
                group->accept(visitor);
                const size_t nearest = down ? 2 : 0;
                ASSERT_FALSE(visitor.empty());
                EXPECT_NEAR(visitor.getPoint().z(), heights[nearest], 1e-9);
                EXPECT_EQ(visitor.getMaterial(), surfaces[nearest].get())
                    << order[0] << order[1] << order[2] << (layers == &packed ? " packed" : " linked")
                    << (down ? " down" : " up");
            }
        }
    } while (std::next_permutation(order, order + 3));
}

TEST(StaticGeometryBuilder, KeepsTheFirstOfEachTriangleAcrossManyAdds)
{
    // A grid of 11 x 11 quads, then the same grid again with each triangle's corners turned
    // and another material: every triangle and vertex counts once, with its first material.
    class Surface : public BVHMaterial
    {
    };
    KSSharedPtr<Surface> first = new Surface, second = new Surface;
    BVHStaticGeometryBuilder builder;
    auto at = [](int r, int c) { return KSVec3<float>(float(c) * 10, float(r) * 10, float((r * 7 + c * 3) % 5)); };
    size_t added = 0;
    for (int pass = 0; pass < 2; ++pass) {
        builder.setCurrentMaterial(pass == 0 ? first.get() : second.get());
        for (int r = 0; r < 11; ++r)
            for (int c = 0; c < 11; ++c) {
                const KSVec3<float> a = at(r, c), b = at(r, c + 1), d = at(r + 1, c + 1), e = at(r + 1, c);
                if (pass == 0) {
                    builder.addTriangle(a, b, d);
                    builder.addTriangle(a, d, e);
                } else {
                    builder.addTriangle(d, a, b);
                    builder.addTriangle(e, a, d);
                }
                added += 2;
                if (added == 78) { // counts asked for part way through
                    EXPECT_EQ(builder.getNumTriangles(), 78u);
                }
            }
    }
    EXPECT_EQ(builder.getNumTriangles(), 242u);
    EXPECT_EQ(builder.getNumVertices(), 144u);
    KSSharedPtr<BVHStaticGeometry> tree = builder.buildTree();
    ASSERT_TRUE(tree);
    // Every point of the grid is found on a triangle of the first material.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> across(0.5, 109.5);
    for (int i = 0; i < 300; ++i) {
        const double x = across(rng), y = across(rng);
        BVHLineSegmentVisitor down(KSLineSegment<double>({x, y, 10}, {x, y, -10}));
        tree->accept(down);
        ASSERT_FALSE(down.empty()) << x << " " << y;
        EXPECT_EQ(down.getMaterial(), first.get());
    }
}

TEST(BVHSubTreeCollector, CopiesOnlyWhatTheSphereTouches)
{
    const Soup soup = randomSoup(99, 300);
    struct Case {
        KSSphere<double> sphere;
        const char* what;
    };
    BVHSubTreeCollector all(KSSphere<double>({0, 0, 0}, 1000));
    soup.geometry->accept(all);
    KSSharedPtr<BVHNode> whole = all.getNode();
    auto* copy = dynamic_cast<BVHStaticGeometry*>(whole.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getStaticTree(), soup.geometry->getStaticTree()) << "the whole tree is shared";
    ASSERT_NE(soup.geometry->getPacked(), nullptr);
    EXPECT_EQ(copy->getPacked(), soup.geometry->getPacked()) << "and so is its packed form";

    BVHSubTreeCollector none(KSSphere<double>({0, 0, 5000}, 10));
    soup.geometry->accept(none);
    EXPECT_FALSE(none.getNode());

    // A small sphere at one triangle's corner: the copy holds that triangle, and nearest
    // queries in it agree with the original.
    const KSVec3<double> corner(soup.triangles[17].getBaseVertex());
    BVHSubTreeCollector some(KSSphere<double>(corner, 5));
    soup.geometry->accept(some);
    KSSharedPtr<BVHNode> part = some.getNode();
    ASSERT_TRUE(part);
    BVHNearestPointVisitor inPart(KSSphere<double>(corner, 5), 0), inAll(KSSphere<double>(corner, 5), 0);
    part->accept(inPart);
    soup.geometry->accept(inAll);
    ASSERT_FALSE(inPart.empty());
    EXPECT_EQ(inPart.getPoint(), inAll.getPoint());

    // A transform whose children give nothing adds nothing.
    KSSharedPtr<BVHTransform> far(new BVHTransform);
    far->setToWorldTransform(KSMatrix4<double>::translate({0, 0, 5000}));
    far->addChild(new BVHLineGeometry(KSLineSegment<float>({0, 0, 0}, {1, 0, 0}), BVHLineGeometry::CarrierWire));
    BVHSubTreeCollector nothing(KSSphere<double>({0, 0, 0}, 10));
    far->accept(nothing);
    EXPECT_FALSE(nothing.getNode());
}

TEST(BVHSubTreeCollector, TakingTheNodeHandsOverWhatGetNodeGivesAndEmptiesTheList)
{
    // Nothing, one node and several: takeNode() gives the node getNode() gives (the same
    // one, or a new group over the same children in the same order), each held as often as
    // getNode() and clearNodes() leave it, and the collector is left empty and collects anew.
    const Soup soup = randomSoup(7, 200);
    KSSharedPtr<BVHNode> wire(new BVHLineGeometry(KSLineSegment<float>({0, 0, 0}, {1, 0, 0}), BVHLineGeometry::CarrierWire));
    struct Case {
        std::vector<BVHNode*> walked;
        KSSphere<double> sphere;
        size_t children; // of the group made over several nodes; 0: the single node
        const char* what;
    };
    const Case cases[] = {
        {{soup.geometry.get()}, KSSphere<double>({0, 0, 5000}, 10), 0, "nothing"},
        {{wire.get()}, KSSphere<double>({0, 0, 0}, 10), 0, "one node"},
        {{soup.geometry.get(), wire.get()}, KSSphere<double>({0, 0, 0}, 1000), 2, "several nodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BVHSubTreeCollector given(c.sphere), taken(c.sphere);
        for (BVHNode* n : c.walked) {
            n->accept(given);
            n->accept(taken);
        }
        KSSharedPtr<BVHNode> expected = given.getNode();
        given.clearNodes();
        KSSharedPtr<BVHNode> node = taken.takeNode();
        EXPECT_FALSE(taken.haveNodes());
        EXPECT_FALSE(taken.getNode());
        ASSERT_EQ(bool(node), bool(expected));
        if (!node)
            continue;
        if (c.children == 0) {
            EXPECT_EQ(node.get(), expected.get()) << "the single node itself";
            EXPECT_EQ(node.getNumRefs(), 3u) << "the case's handle and the two taken";
        } else {
            auto* group = dynamic_cast<BVHGroup*>(node.get());
            auto* expectedGroup = dynamic_cast<BVHGroup*>(expected.get());
            ASSERT_TRUE(group && expectedGroup);
            EXPECT_EQ(node.getNumRefs(), 1u);
            ASSERT_EQ(group->getNumChildren(), c.children);
            ASSERT_EQ(expectedGroup->getNumChildren(), c.children);
            for (size_t i = 0; i < c.children; ++i) {
                EXPECT_EQ(group->getChild(i), c.walked[i]) << i;
                EXPECT_EQ(expectedGroup->getChild(i), c.walked[i]) << i;
                EXPECT_EQ(KSReferenced::ksRefCount(group->getChild(i)), 3u) << "the case's handle and both groups'";
            }
        }
        // A second walk collects again into the list taken from.
        c.walked.back()->accept(taken);
        EXPECT_TRUE(taken.haveNodes());
    }
}

// Every static node of a tree, with its reference count.
void countsOf(const BVHStaticNode* node, std::vector<std::pair<const BVHStaticNode*, uint32_t>>& out)
{
    out.emplace_back(node, BVHStaticNode::ksRefCount(node));
    if (node->getKind() == BVHStaticNode::kBinary) {
        const auto* binary = static_cast<const BVHStaticBinary*>(node);
        countsOf(binary->getLeftChild(), out);
        countsOf(binary->getRightChild(), out);
    }
}

/// A collected hierarchy of groups, transforms and wires as a string: "G(...)" for a group,
/// "T(...)" for a transform, "w<i>" for the wire `wires[i]`.
std::string shapeOf(BVHNode* node, const std::vector<KSSharedPtr<BVHNode>>& wires)
{
    if (!node)
        return "";
    for (size_t i = 0; i < wires.size(); ++i)
        if (wires[i].get() == node)
            return "w" + std::to_string(i);
    auto* group = dynamic_cast<BVHGroup*>(node);
    if (!group)
        return "?";
    std::string shape = dynamic_cast<BVHTransform*>(node) ? "T(" : "G(";
    for (size_t i = 0; i < group->getNumChildren(); ++i)
        shape += (i ? "," : "") + shapeOf(group->getChild(i), wires);
    return shape + ")";
}

TEST(BVHSubTreeCollector, EachLevelGivesWhatItCollectedAsItselfOrUnderItsGroupWhateverCameBefore)
{
    // root: A = group(w0, w1), N = transform(w2, w3), B = group(w4), w5,
    //       C = group(D = group(w6), w7), F = transform far up (w8).
    // A level gives one node as itself and several under a group (a transform under its
    // copy), whether or not the levels before it gave something.
    std::vector<KSSharedPtr<BVHNode>> wires;
    for (int i = 0; i < 9; ++i)
        wires.emplace_back(new BVHLineGeometry(KSLineSegment<float>({i * 10.0f, 0, 0}, {i * 10.0f + 1, 0, 0}),
                                               BVHLineGeometry::CarrierWire));
    auto group = [](std::initializer_list<BVHNode*> children) {
        KSSharedPtr<BVHGroup> g(new BVHGroup);
        for (BVHNode* c : children)
            g->addChild(KSSharedPtr<BVHNode>(c));
        return g;
    };
    KSSharedPtr<BVHTransform> near(new BVHTransform), far(new BVHTransform);
    near->addChild(wires[2]);
    near->addChild(wires[3]);
    far->setToWorldTransform(KSMatrix4<double>::translate({0, 0, 5000}));
    far->addChild(wires[8]);
    KSSharedPtr<BVHGroup> a = group({wires[0].get(), wires[1].get()}), b = group({wires[4].get()}),
                          d = group({wires[6].get()}), c = group({d.get(), wires[7].get()});
    KSSharedPtr<BVHGroup> root = group({a.get(), near.get(), b.get(), wires[5].get(), c.get(), far.get()});
    struct Case {
        KSSphere<double> sphere;
        bool somethingBefore; // a wire collected before the root is walked
        const char* shape;
    };
    const Case cases[] = {
        {KSSphere<double>({35, 0, 0}, 100), false, "G(G(w0,w1),T(w2,w3),w4,w5,G(w6,w7))"},
        {KSSphere<double>({35, 0, 0}, 100), true, "G(w4,G(G(w0,w1),T(w2,w3),w4,w5,G(w6,w7)))"},
        {KSSphere<double>({5, 0, 0}, 6), false, "G(w0,w1)"},
        {KSSphere<double>({5, 0, 0}, 6), true, "G(w4,G(w0,w1))"},
        {KSSphere<double>({25, 0, 0}, 6), false, "T(w2,w3)"},
        {KSSphere<double>({45, 0, 0}, 6), false, "G(w4,w5)"},
        {KSSphere<double>({65, 0, 0}, 6), false, "G(w6,w7)"},
        {KSSphere<double>({60, 0, 0}, 2), false, "w6"},
        {KSSphere<double>({60, 0, 0}, 2), true, "G(w4,w6)"},
        {KSSphere<double>(far->getBoundingSphere().getCenter(), 5), false, "T(w8)"},
        {KSSphere<double>({0, 0, -1000}, 5), false, ""},
        {KSSphere<double>({0, 0, -1000}, 5), true, "w4"},
    };
    BVHSubTreeCollector again; // one collector for every case, as a ground cache keeps one
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.shape << (k.somethingBefore ? " after a wire" : ""));
        BVHSubTreeCollector fresh(k.sphere);
        again.setSphere(k.sphere);
        for (BVHSubTreeCollector* collector : {&fresh, &again}) {
            if (k.somethingBefore) {
                collector->setSphere(KSSphere<double>({40, 0, 0}, 2));
                wires[4]->accept(*collector);
                collector->setSphere(k.sphere);
            }
            root->accept(*collector);
        }
        EXPECT_EQ(shapeOf(fresh.getNode().get(), wires), k.shape);
        EXPECT_EQ(shapeOf(again.takeNode().get(), wires), k.shape);
        EXPECT_FALSE(again.haveNodes());
    }
}

TEST(StaticGeometryBuilder, EachNodeOfABuiltTreeIsHeldOnce)
{
    // Trees of one triangle (a lone leaf at the root), two, and a grid of many: every node is
    // held by its parent alone and the root by the geometry alone, so letting the geometry go
    // frees the whole tree (a count too high leaks it, one too low frees a node still used).
    for (int squares : {0, 1, 40}) {
        BVHStaticGeometryBuilder builder;
        auto at = [](int i, int j) { return KSVec3<float>(float(i * 10), float(j * 10), float(i + j)); };
        if (squares == 0)
            builder.addTriangle(at(0, 0), at(1, 0), at(1, 1));
        for (int i = 0; i < squares; ++i)
            for (int j = 0; j < squares; ++j) {
                builder.addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                builder.addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            }
        KSSharedPtr<BVHStaticGeometry> tree = builder.buildTree();
        ASSERT_TRUE(tree) << squares;
        std::vector<std::pair<const BVHStaticNode*, uint32_t>> counts;
        countsOf(tree->getStaticTree(), counts);
        EXPECT_EQ(counts.size(), squares == 0 ? 1u : size_t(4 * squares * squares - 1)) << squares;
        for (const auto& [node, count] : counts)
            EXPECT_EQ(count, 1u) << squares << " " << node;
        BVHLineSegmentVisitor down(KSLineSegment<double>({5, 2, 100}, {5, 2, -100}));
        tree->accept(down);
        EXPECT_FALSE(down.empty()) << squares;
    }
}

/// A digest of a built tree's shape: each node in depth-first order, an inner node's split
/// axis and box (their bits), a leaf's vertex indices and material.
uint64_t shapeOf(const BVHStaticNode* node)
{
    uint64_t digest = 14695981039346656037ull;
    const auto mix = [&digest](const void* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            digest ^= static_cast<const unsigned char*>(bytes)[i];
            digest *= 1099511628211ull;
        }
    };
    std::vector<const BVHStaticNode*> todo{node};
    while (!todo.empty()) {
        const BVHStaticNode* at = todo.back();
        todo.pop_back();
        if (at->getKind() == BVHStaticNode::kBinary) {
            const auto* binary = static_cast<const BVHStaticBinary*>(at);
            const int32_t axis = binary->getSplitAxis();
            mix(&axis, sizeof axis);
            mix(&binary->getBoundingBox().getMin(), sizeof(KSVec3<float>));
            mix(&binary->getBoundingBox().getMax(), sizeof(KSVec3<float>));
            todo.push_back(binary->getRightChild());
            todo.push_back(binary->getLeftChild());
        } else {
            const auto* leaf = static_cast<const BVHStaticTriangle*>(at);
            const uint32_t fields[4] = {leaf->getIndex(0), leaf->getIndex(1), leaf->getIndex(2),
                                        leaf->getMaterialIndex()};
            mix(fields, sizeof fields);
        }
    }
    return digest;
}

TEST(StaticGeometryBuilder, BuildsTheSameTreeForTheSameTriangles)
{
    // The tree's shape decides which boxes every query tests and in what order its hits come:
    // these meshes' trees are the ones the builder has always made (any change to how it
    // splits, orders or bounds shows here). A random soup; a grid whose quads' centres share
    // their rows and columns, on both sides of zero; and a fan of triangles around one point
    // between two far ones, whose centres all fall on one side of their box's middle, where
    // the split falls back to the median.
    struct Case {
        const char* name;
        uint64_t shape;
    };
    std::vector<std::pair<Case, KSSharedPtr<BVHStaticGeometry>>> trees;
    trees.push_back({{"soup", 8894253355718537847ull}, randomSoup(11, 3000).geometry});
    {
        BVHStaticGeometryBuilder builder;
        auto at = [](int i, int j) { return KSVec3<float>(float(i) * 2.5f, float(j) * 2.5f, -0.0f); };
        for (int i = -20; i < 20; ++i)
            for (int j = -20; j < 20; ++j) {
                builder.addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                builder.addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            }
        trees.push_back({{"grid", 12162820155725783814ull}, builder.buildTree()});
    }
    {
        BVHStaticGeometryBuilder builder;
        // Corners a few eighths of a metre out, exact in floats: every box's middle is (5, 5, 5).
        const KSVec3<float> c(5, 5, 5);
        for (int k = 0; k < 35; ++k) {
            const KSVec3<float> d(float(k % 7 + 1) * 0.125f, float(k % 5 + 1) * 0.0625f, 0.25f);
            builder.addTriangle(c + d, c - d, c + KSVec3<float>(d[0] * 0.5f, -d[1] * 0.5f, 0));
        }
        builder.addTriangle({-100, 0, 0}, {-99, 0, 0}, {-100, 1, 0});
        builder.addTriangle({100, 0, 0}, {99, 0, 0}, {100, 1, 0});
        trees.push_back({{"fan", 14721500310927836600ull}, builder.buildTree()});
    }
    for (const auto& [which, tree] : trees) {
        ASSERT_TRUE(tree) << which.name;
        EXPECT_EQ(shapeOf(tree->getStaticTree()), which.shape) << which.name;
    }
}

/// A terrain grid of `squares` x `squares` squares, 10 m each, rising half a metre a square
/// along x.
KSSharedPtr<BVHStaticGeometry> slopedGrid(int squares)
{
    BVHStaticGeometryBuilder builder;
    auto at = [](int i, int j) { return KSVec3<float>(float(i * 10), float(j * 10), float(i) * 0.5f); };
    for (int i = 0; i < squares; ++i)
        for (int j = 0; j < squares; ++j) {
            builder.addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            builder.addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    return builder.buildTree();
}

/// Where a vertical segment through the middle of `geometry`'s bounding sphere, from 100 m
/// above it to 100 m below, meets it; nothing when it misses.
std::optional<KSVec3<double>> hitDownThroughTheMiddle(BVHStaticGeometry& geometry)
{
    const KSSphere<double> sphere = geometry.getBoundingSphere();
    BVHLineSegmentVisitor down(KSLineSegment<double>(sphere.getCenter() + KSVec3<double>(0, 0, 100),
                                                     sphere.getCenter() - KSVec3<double>(0, 0, 100)));
    geometry.accept(down);
    if (down.empty())
        return std::nullopt;
    return down.getPoint();
}

TEST(StaticGeometryBuilder, SubtreesHeldAloneOutliveTheirTreeOnAnyThread)
{
    // Each node lives as long as its last holder: subtrees held by handles of their own (a
    // few leaves and inner nodes, deep and high) answer as before once the tree is let go,
    // and the last handles are let go on another thread. Under the sanitizers a node freed
    // with its tree rather than with its last holder reads freed memory, one never freed
    // leaks.
    KSSharedPtr<BVHStaticGeometry> tree = slopedGrid(80);
    ASSERT_TRUE(tree);
    std::vector<std::pair<const BVHStaticNode*, uint32_t>> nodes;
    countsOf(tree->getStaticTree(), nodes);
    ASSERT_EQ(nodes.size(), size_t(2 * 80 * 80 * 2 - 1));
    std::vector<KSSharedPtr<BVHStaticGeometry>> held;
    std::vector<KSVec3<double>> below;
    for (size_t k : {size_t(1), size_t(2), nodes.size() / 3, nodes.size() / 2 + 1, nodes.size() - 1}) {
        held.push_back(new BVHStaticGeometry(KSSharedPtr<const BVHStaticNode>(nodes[k].first),
                                             tree->getStaticDataPtr()));
        const std::optional<KSVec3<double>> hit = hitDownThroughTheMiddle(*held.back());
        ASSERT_TRUE(hit) << k;
        below.push_back(*hit);
    }
    tree.reset();
    nodes.clear();
    for (size_t i = 0; i < held.size(); ++i) {
        const std::optional<KSVec3<double>> hit = hitDownThroughTheMiddle(*held[i]);
        ASSERT_TRUE(hit) << i;
        EXPECT_EQ(*hit, below[i]) << i;
    }
    held.erase(held.begin() + 2);
    std::thread([&held] { held.clear(); }).join();
    EXPECT_TRUE(held.empty());
}

TEST(StaticGeometryBuilder, InnerNodesFreedOnAThreadGoBackToTheHeapWhenTheThreadEnds)
{
    // A thread keeps the memory of the inner nodes it frees for the next ones it makes; when
    // it ends, what it kept goes back to the heap. Copies' nodes made and let go on a thread
    // of their own (6000, more than a thread keeps, and again to reuse them) leave the heap
    // as it was once the thread is gone, where a thread's kept blocks never given back would
    // stay in use, some 64 bytes a node.
    KSSharedPtr<BVHStaticGeometry> tree = slopedGrid(8);
    ASSERT_TRUE(tree);
    const auto& root = static_cast<const BVHStaticBinary&>(*tree->getStaticTree());
    const auto inUse = [] { return mallinfo2().uordblks; };
    const size_t before = inUse();
    std::thread([&root] {
        for (int round = 0; round < 2; ++round) {
            std::vector<BVHStaticBinary::Child> copies;
            copies.reserve(6000);
            for (int i = 0; i < 6000; ++i)
                copies.push_back(BVHStaticBinary::makeCopy(0, BVHStaticBinary::Child::borrow(root.getLeftChild()),
                                                           BVHStaticBinary::Child::borrow(root.getRightChild()),
                                                           root.getBoundingBox()));
            EXPECT_TRUE(copies.back().holds());
        }
    }).join();
    const size_t after = inUse();
    EXPECT_LT(after, before + 16 * 1024) << "before " << before << " after " << after;
}

TEST(StaticGeometryBuilder, ALargeTreesNodeMemoryGoesBackToTheHeapWithItsLastNode)
{
    // A large tree's nodes share chunks of memory, each freed with the last of its nodes:
    // trees let go whole, on this thread and on another, and a tree whose subtrees are held
    // past it (one deep, one near the root) and let go later on another thread, each leave
    // the heap as it was. A chunk freed with a node of it still held reads freed memory (the
    // held parts answer as before, and the address checker sees it); a chunk never freed
    // stays in use, some 90 bytes a triangle.
    const auto inUse = [] { return mallinfo2().uordblks; };
    for (int pass = 0; pass < 3; ++pass) {
        const size_t before = inUse();
        {
            KSSharedPtr<BVHStaticGeometry> tree = slopedGrid(80);
            ASSERT_TRUE(tree);
            std::vector<std::pair<const BVHStaticNode*, uint32_t>> nodes;
            countsOf(tree->getStaticTree(), nodes);
            std::vector<KSSharedPtr<BVHStaticGeometry>> held;
            std::vector<KSVec3<double>> below;
            if (pass == 2)
                for (size_t k : {size_t(1), nodes.size() / 2 + 1}) {
                    held.push_back(new BVHStaticGeometry(KSSharedPtr<const BVHStaticNode>(nodes[k].first),
                                                         tree->getStaticDataPtr()));
                    below.push_back(hitDownThroughTheMiddle(*held.back()).value());
                }
            nodes.clear();
            if (pass == 1)
                std::thread([&tree] { tree.reset(); }).join();
            tree.reset();
            for (size_t i = 0; i < held.size(); ++i)
                EXPECT_EQ(hitDownThroughTheMiddle(*held[i]), below[i]) << i;
            std::thread([&held] { held.clear(); }).join();
        }
        const size_t after = inUse();
        EXPECT_LT(after, before + 16 * 1024) << "pass " << pass << " before " << before << " after " << after;
    }
}

TEST(StaticGeometryBuilder, ANodeHandledOnManyThreadsAtOnceIsFreedOnceByItsLastHolder)
{
    // Handles on one inner node and one leaf copied and dropped on several threads at once:
    // the counts come back to the handles left, the tree lets go of its own references, and
    // the last holder frees each node (one freed early reads freed memory below, one never
    // freed leaks; both seen by the sanitizers).
    KSSharedPtr<BVHStaticGeometry> tree = slopedGrid(30);
    ASSERT_TRUE(tree);
    std::vector<std::pair<const BVHStaticNode*, uint32_t>> nodes;
    countsOf(tree->getStaticTree(), nodes);
    const BVHStaticNode* inner = nodes[1].first;
    const BVHStaticNode* leaf = nodes.back().first;
    ASSERT_EQ(inner->getKind(), BVHStaticNode::kBinary);
    ASSERT_EQ(leaf->getKind(), BVHStaticNode::kTriangle);
    KSSharedPtr<const BVHStaticNode> handles[2] = {KSSharedPtr<const BVHStaticNode>(inner),
                                                   KSSharedPtr<const BVHStaticNode>(leaf)};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&handles] {
            for (int i = 0; i < 2000; ++i) {
                KSSharedPtr<const BVHStaticNode> a = handles[i & 1];
                KSSharedPtr<const BVHStaticNode> b = a;
                a.reset();
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (const KSSharedPtr<const BVHStaticNode>& h : handles)
        EXPECT_EQ(h.getNumRefs(), 2u) << "the tree's and the handle's";
    const KSSharedPtr<const BVHStaticData> data = tree->getStaticDataPtr();
    KSSharedPtr<BVHStaticGeometry> part(new BVHStaticGeometry(handles[0], data));
    const std::optional<KSVec3<double>> before = hitDownThroughTheMiddle(*part);
    ASSERT_TRUE(before);
    tree.reset();
    nodes.clear();
    for (const KSSharedPtr<const BVHStaticNode>& h : handles)
        EXPECT_EQ(h.getNumRefs(), h.get() == inner ? 2u : 1u) << "the part's and the handle's, or the handle's";
    EXPECT_EQ(hitDownThroughTheMiddle(*part), before);
    std::thread([&handles, &part] {
        handles[0].reset();
        handles[1].reset();
        part.reset();
    }).join();
}

TEST(BVHSubTreeCollector, CopiesLeaveTheTreeAloneAndOutliveIt)
{
    // A terrain grid of 60 x 60 squares, 10 m each, rising along x: a sphere over part of it
    // keeps whole subtrees inside and makes new nodes along its edge.
    KSSharedPtr<BVHStaticGeometry> tree = slopedGrid(60);
    ASSERT_TRUE(tree);
    std::vector<std::pair<const BVHStaticNode*, uint32_t>> before;
    countsOf(tree->getStaticTree(), before);

    BVHSubTreeCollector wide(KSSphere<double>({300, 300, 15}, 120));
    tree->accept(wide);
    KSSharedPtr<BVHNode> copy = wide.getNode();
    ASSERT_TRUE(copy);
    auto* part = dynamic_cast<BVHStaticGeometry*>(copy.get());
    ASSERT_NE(part, nullptr);
    EXPECT_NE(part->getStaticTree(), tree->getStaticTree()) << "a part, not the whole tree";
    // The part reads the tree's own data, through the tree it holds.
    EXPECT_EQ(part->getStaticData(), tree->getStaticData());
    EXPECT_EQ(part->getStaticDataPtr().get(), tree->getStaticData());
    // A copy of the copy, as a refill from a cache's own tree would make.
    BVHSubTreeCollector narrow(KSSphere<double>({330, 280, 16.5}, 45));
    copy->accept(narrow);
    KSSharedPtr<BVHNode> copyOfCopy = narrow.getNode();
    ASSERT_TRUE(copyOfCopy);

    std::vector<std::pair<const BVHStaticNode*, uint32_t>> after;
    countsOf(tree->getStaticTree(), after);
    EXPECT_EQ(after, before) << "copying changed no count of the tree copied from";

    // What the copies answer while the tree is held...
    struct Query {
        KSVec3<double> from;
        double reach;
    };
    const Query queries[] = {{{330, 280, 40}, 45}, {{305, 290, 40}, 45}, {{350, 262, 40}, 45}, {{331.5, 279.5, 40}, 45}};
    std::vector<KSVec3<double>> nearest, below;
    for (const Query& q : queries) {
        BVHNearestPointVisitor nearestInTree(KSSphere<double>(q.from, q.reach), 0);
        tree->accept(nearestInTree);
        ASSERT_FALSE(nearestInTree.empty());
        nearest.push_back(nearestInTree.getPoint());
        BVHLineSegmentVisitor down(KSLineSegment<double>(q.from, q.from - KSVec3<double>(0, 0, 100)));
        tree->accept(down);
        ASSERT_FALSE(down.empty());
        below.push_back(down.getPoint());
    }
    // ... they answer alike once the tree and the first copy are let go: the last copy keeps
    // what it borrows (a copy that did not would read freed nodes here).
    tree.reset();
    copy.reset();
    part = nullptr;
    for (size_t i = 0; i < std::size(queries); ++i) {
        const Query& q = queries[i];
        BVHNearestPointVisitor nearestInCopy(KSSphere<double>(q.from, q.reach), 0);
        copyOfCopy->accept(nearestInCopy);
        ASSERT_FALSE(nearestInCopy.empty()) << i;
        EXPECT_EQ(nearestInCopy.getPoint(), nearest[i]) << i;
        BVHLineSegmentVisitor down(KSLineSegment<double>(q.from, q.from - KSVec3<double>(0, 0, 100)));
        copyOfCopy->accept(down);
        ASSERT_FALSE(down.empty()) << i;
        EXPECT_EQ(down.getPoint(), below[i]) << i;
    }
}

/// The triangles a static tree holds, each as its three corners, in a sorted list.
void trianglesOf(const BVHStaticNode& node, const BVHStaticData& data, std::vector<std::array<float, 9>>& out)
{
    if (node.getKind() == BVHStaticNode::kBinary) {
        const auto& binary = static_cast<const BVHStaticBinary&>(node);
        trianglesOf(*binary.getLeftChild(), data, out);
        trianglesOf(*binary.getRightChild(), data, out);
        return;
    }
    ASSERT_EQ(node.getKind(), BVHStaticNode::kTriangle);
    const KSTriangle<float> t = static_cast<const BVHStaticTriangle&>(node).getTriangle(data);
    std::array<float, 9> corners;
    for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a)
            corners[size_t(3 * k + a)] = t.getVertex(k)[a];
    out.push_back(corners);
}

/// What a collector over `sphere` keeps of `geometry`: its triangles, sorted, and the shape of
/// the copy (each node's kind and triangle count, a node before its subtrees).
struct Collected {
    std::vector<std::array<float, 9>> triangles;
    std::vector<size_t> shape;
    KSSharedPtr<BVHNode> copy;
};

size_t shapeOf(const BVHStaticNode& node, std::vector<size_t>& shape)
{
    const size_t at = shape.size();
    shape.push_back(0);
    size_t n = 1;
    if (node.getKind() == BVHStaticNode::kBinary) {
        const auto& binary = static_cast<const BVHStaticBinary&>(node);
        n = shapeOf(*binary.getLeftChild(), shape) + shapeOf(*binary.getRightChild(), shape);
    }
    shape[at] = n;
    return n;
}

Collected collect(BVHStaticGeometry& geometry, const KSSphere<double>& sphere)
{
    BVHSubTreeCollector collector(sphere);
    geometry.accept(collector);
    Collected c;
    c.copy = collector.getNode();
    if (auto* g = dynamic_cast<BVHStaticGeometry*>(c.copy.get())) {
        trianglesOf(*g->getStaticTree(), *g->getStaticData(), c.triangles);
        shapeOf(*g->getStaticTree(), c.shape);
    } else {
        EXPECT_FALSE(c.copy) << "a copy of a static tree is a static geometry";
    }
    std::sort(c.triangles.begin(), c.triangles.end());
    return c;
}

/// A rolling terrain of 9 m squares about the origin (as a tile's frame has it), flat at
/// height 0 over x < -300.
std::vector<KSTriangle<float>> rollingTerrain()
{
    std::vector<KSTriangle<float>> terrain;
    const int side = 100;
    auto height = [](int i, int j) {
        return i < 17 ? 0.0f : float(5 * std::sin(i * 0.31) * std::cos(j * 0.23));
    };
    auto at = [&](int i, int j) { return KSVec3<float>(float(i * 9 - 450), float(j * 9 - 450), height(i, j)); };
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            terrain.emplace_back(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            terrain.emplace_back(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    return terrain;
}

KSSharedPtr<BVHStaticGeometry> treeOf(const std::vector<KSTriangle<float>>& triangles)
{
    BVHStaticGeometryBuilder builder;
    for (const KSTriangle<float>& t : triangles)
        builder.addTriangle(t.getVertex(0), t.getVertex(1), t.getVertex(2));
    return builder.buildTree();
}

/// A copy's static tree node by node, a node before its subtrees: an inner node's split axis
/// and box, a triangle's corners.
void describe(const BVHStaticNode& node, const BVHStaticData& data, std::vector<float>& out)
{
    if (node.getKind() == BVHStaticNode::kBinary) {
        const auto& binary = static_cast<const BVHStaticBinary&>(node);
        out.push_back(float(binary.getSplitAxis()));
        for (int a = 0; a < 3; ++a)
            out.insert(out.end(), {binary.getBoundingBox().getMin()[a], binary.getBoundingBox().getMax()[a]});
        describe(*binary.getLeftChild(), data, out);
        describe(*binary.getRightChild(), data, out);
        return;
    }
    ASSERT_EQ(node.getKind(), BVHStaticNode::kTriangle);
    const KSTriangle<float> t = static_cast<const BVHStaticTriangle&>(node).getTriangle(data);
    for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a)
            out.push_back(t.getVertex(k)[a]);
}

/// The inner nodes of a static tree held more than once (a tree as built holds each once).
int heldAgain(const BVHStaticNode& node)
{
    if (node.getKind() != BVHStaticNode::kBinary)
        return 0;
    const auto& binary = static_cast<const BVHStaticBinary&>(node);
    return (BVHStaticNode::ksRefCount(&node) > 1) + heldAgain(*binary.getLeftChild()) + heldAgain(*binary.getRightChild());
}

TEST(BVHSubTreeCollector, ARoundKeepsThePartsTheLastRoundMadeAndCopiesAsAFreshCollector)
{
    // One collector walks round after round as a ground cache's does, its sphere moving a
    // little each time and the tree it walks changing now and then: swapped for one of the
    // same shape a little higher (the same leaves keep the same triangles), for one with some
    // triangles gone, let go of and built again (perhaps where the old one was). Each round's
    // copy is a fresh collector's, node for node and box for box, and the parts it kept again
    // are the nodes the round before made.
    const std::vector<KSTriangle<float>> terrain = rollingTerrain();
    std::vector<KSTriangle<float>> higher, fewer;
    for (size_t i = 0; i < terrain.size(); ++i) {
        const KSVec3<float> up(0, 0, 0.25f);
        const KSTriangle<float>& t = terrain[i];
        higher.emplace_back(t.getVertex(0) + up, t.getVertex(1) + up, t.getVertex(2) + up);
        if (i % 7 != 3)
            fewer.push_back(t);
    }
    KSSharedPtr<BVHStaticGeometry> tree = treeOf(terrain), other = treeOf(higher);

    BVHSubTreeCollector rounds;
    KSSharedPtr<BVHNode> last, beforeLast;
    int shared = 0;
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        if (step == 30 || step == 31 || step == 50)
            std::swap(tree, other); // the higher one, back, the higher one again
        if (step == 60)
            other = treeOf(fewer);
        if (step == 70)
            std::swap(tree, other); // the one with fewer triangles
        if (step == 80) {
            tree.reset(); // the only handle: the tree goes once the rounds let go of it
            tree = treeOf(fewer);
        }
        const KSSphere<double> sphere({-40 + 0.7 * step, 20 + 0.3 * step, 8}, 16 + (step % 5) * 0.5);
        rounds.startRound();
        // The round before last is let go: its copy is held here alone.
        if (beforeLast)
            EXPECT_EQ(beforeLast.getNumRefs(), 1u);
        rounds.setSphere(sphere);
        tree->accept(rounds);
        KSSharedPtr<BVHNode> copy = rounds.getNode();
        rounds.clearNodes();
        // The round holds the copy whose parts it offers the next one, whoever lets it go.
        EXPECT_EQ(copy.getNumRefs(), 2u);
        BVHSubTreeCollector fresh(sphere);
        tree->accept(fresh);
        KSSharedPtr<BVHNode> expected = fresh.getNode();
        auto* a = dynamic_cast<BVHStaticGeometry*>(copy.get());
        auto* b = dynamic_cast<BVHStaticGeometry*>(expected.get());
        ASSERT_TRUE(a && b);
        std::vector<float> mine, theirs;
        describe(*a->getStaticTree(), *a->getStaticData(), mine);
        describe(*b->getStaticTree(), *b->getStaticData(), theirs);
        ASSERT_EQ(mine, theirs);
        // The inner nodes this copy shares with the last one (still held here): parts made
        // once and kept again.
        shared += heldAgain(*a->getStaticTree());
        beforeLast = std::move(last);
        last = copy;
    }
    EXPECT_GT(shared, 100) << "parts are kept again from round to round";
}

TEST(BVHSubTreeCollector, TheWalkOverThePackedFormKeepsWhatTheLinkedWalkKeeps)
{
    // Each fixture's tree twice: as built, whose packed form the collector walks, and as a
    // geometry over the same linked tree that has no packed form (as a copy has none), which
    // the collector walks linked.
    struct Fixture {
        const char* what;
        std::vector<KSTriangle<float>> triangles;
        double reach, low, high; // where the random spheres' centres lie
        KSSharedPtr<BVHStaticGeometry> packed, linked;
    };
    auto make = [](const char* what, const std::vector<KSTriangle<float>>& triangles, double reach, double low,
                   double high) {
        Fixture f{what, triangles, reach, low, high, {}, {}};
        BVHStaticGeometryBuilder builder;
        for (const KSTriangle<float>& t : triangles)
            builder.addTriangle(t.getVertex(0), t.getVertex(1), t.getVertex(2));
        f.packed = builder.buildTree();
        f.linked = new BVHStaticGeometry(f.packed->getStaticTreePtr(), f.packed->getStaticDataPtr());
        EXPECT_NE(f.packed->getPacked(), nullptr) << what;
        EXPECT_EQ(f.linked->getPacked(), nullptr) << what;
        return f;
    };
    const std::vector<KSTriangle<float>> terrain = rollingTerrain();
    // A soup of small triangles, slivers, needles and triangles of one point.
    std::vector<KSTriangle<float>> soup = randomSoup(7, 3000).triangles;
    {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> pos(-100, 100), tiny(-1e-3f, 1e-3f);
        for (int i = 0; i < 600; ++i) {
            const KSVec3<float> a(pos(rng), pos(rng), pos(rng)), b(pos(rng), pos(rng), pos(rng));
            const KSVec3<float> mid = (a + b) * 0.5f + KSVec3<float>(tiny(rng), tiny(rng), tiny(rng));
            soup.emplace_back(a, b, i % 3 == 0 ? a : mid);
        }
    }
    // Thin triangles of every size turned every way, the angle of their narrow corner about
    // the one below which the exact distance hands a triangle to the nearest-point test when
    // that corner comes first.
    std::vector<KSTriangle<float>> thin;
    {
        std::mt19937 rng(13);
        std::uniform_real_distribution<float> pos(-80, 80), unit(-1, 1), length(0.5f, 60);
        const float sines[] = {0.3f, 0.05f, 0.012f, 0.0101f, 0.0099f, 0.008f, 1e-3f, 1e-5f};
        for (int i = 0; i < 2000; ++i) {
            const KSVec3<float> a(pos(rng), pos(rng), pos(rng));
            const KSVec3<float> u = normalize(KSVec3<float>(unit(rng), unit(rng), unit(rng)));
            const KSVec3<float> w = normalize(u.cross(KSVec3<float>(unit(rng), unit(rng), unit(rng))));
            const float sine = sines[i % std::size(sines)], l0 = length(rng), l1 = length(rng);
            const KSVec3<float> b = a + u * l0;
            const KSVec3<float> c = a + (u * std::sqrt(1 - sine * sine) + w * sine) * l1;
            // The narrow corner first, second or third, as the builder may keep any of them first.
            if (i % 3 == 0)
                thin.emplace_back(a, b, c);
            else if (i % 3 == 1)
                thin.emplace_back(b, c, a);
            else
                thin.emplace_back(c, a, b);
        }
    }
    // Specks: clusters of triangles a few units of the last place across, whose boxes lie
    // within rounding of a sphere's surface when one of them does; there the linked walk may
    // keep or drop a triangle by an ancestor's box rather than by its own test.
    std::vector<KSTriangle<float>> specks;
    {
        std::mt19937 rng(17);
        std::uniform_real_distribution<float> pos(-100, 100);
        std::uniform_int_distribution<int> ulps(0, 3);
        auto nudged = [&](KSVec3<float> v) {
            for (int a = 0; a < 3; ++a)
                for (int n = ulps(rng); n > 0; --n)
                    v[a] = std::nextafter(v[a], 1000.0f);
            return v;
        };
        for (int i = 0; i < 800; ++i) {
            const KSVec3<float> a(pos(rng), pos(rng), pos(rng));
            for (int k = 0; k < 3; ++k)
                specks.emplace_back(nudged(a), nudged(a), nudged(a));
        }
    }
    std::vector<Fixture> fixtures;
    fixtures.push_back(make("terrain", terrain, 500, -20, 60));
    fixtures.push_back(make("soup", soup, 120, -120, 120));
    fixtures.push_back(make("thin triangles", thin, 100, -100, 100));
    fixtures.push_back(make("specks", specks, 100, -100, 100));

    struct Case {
        KSSphere<double> sphere;
        const char* what;
    };
    const KSVec3<float> vertex = terrain[20201].getVertex(1);
    const Case table[] = {
        {KSSphere<double>({1.5, 2.5, 30}, 50), "50 m, 30 m up, as a refill"},
        {KSSphere<double>({100.3, -50.2, 3}, 10), "small, about the ground"},
        {KSSphere<double>({2.1, 3.3, 0}, 3), "inside a few triangles"},
        {KSSphere<double>({449, 10, 0}, 40), "at the edge"},
        {KSSphere<double>({449.5, 449.5, 0}, 60), "at a corner"},
        {KSSphere<double>({-420.5, -300.5, 12}, 12), "tangent to the flat part from above"},
        {KSSphere<double>({-380, 0, 25}, 30), "over the flat part, meeting it"},
        {KSSphere<double>({0, 0, 200}, 50), "above everything: empty"},
        {KSSphere<double>({2000, 0, 0}, 100), "beside everything: empty"},
        {KSSphere<double>({0, 0, 0}, 5000), "holding everything"},
        {KSSphere<double>(KSVec3<double>(vertex), 1e-3), "a point on a vertex"},
        {KSSphere<double>({0, 0, 0}, 0), "of no radius"},
        {KSSphere<double>(), "empty"},
    };
    const bool wideAtStart = BVHLineSegmentVisitor::usesWideLanes();
    for (Fixture& f : fixtures) {
        std::vector<Case> cases(std::begin(table), std::end(table));
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> pos(-f.reach, f.reach), up(f.low, f.high), radius(0.5, 150);
        for (int i = 0; i < 400; ++i)
            cases.push_back({KSSphere<double>({pos(rng), pos(rng), up(rng)}, radius(rng)), "random"});
        // Spheres whose surface passes through a corner of a triangle, or touches a triangle
        // where its nearest point lies: the decisions the rounding of the tests settles.
        std::uniform_int_distribution<size_t> pick(0, f.triangles.size() - 1);
        std::uniform_real_distribution<double> near(-60, 60);
        for (int i = 0; i < 300; ++i) {
            const KSTriangle<float>& t = f.triangles[pick(rng)];
            const KSVec3<double> v(t.getVertex(i % 3));
            const KSVec3<double> centre = v + KSVec3<double>(near(rng), near(rng), near(rng));
            const KSVec3<float> c(centre);
            const double touching = i % 2 ? (centre - v).length() : std::sqrt(double((t.closestPoint(c) - c).length2()));
            cases.push_back({KSSphere<double>(centre, touching), i % 2 ? "through a corner" : "touching a triangle"});
        }
        // Spheres whose surface passes through corners of two triangles at once, most often of
        // two leaves: each leaf's triangles near the surface decided by its own ancestors.
        std::uniform_real_distribution<double> aside(-1, 1);
        for (int i = 0; i < 200; ++i) {
            const KSVec3<double> a(f.triangles[pick(rng)].getVertex(0)), b(f.triangles[pick(rng)].getVertex(0));
            const KSVec3<double> d = b - a, side(-d[1], d[0], 0);
            const KSVec3<double> centre = (a + b) * 0.5 + side * aside(rng);
            cases.push_back({KSSphere<double>(centre, (centre - a).length()), "through corners of two triangles"});
        }
        int otherShape = 0;
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(testing::Message() << f.what << ", " << c.what << " (" << i << ")");
            const Collected packed = collect(*f.packed, c.sphere), linked = collect(*f.linked, c.sphere);
            ASSERT_EQ(packed.triangles, linked.triangles);
            // The walk decides every lane alike whether it tests eight lanes at a time or
            // four (where the processor has the wide ones): the same copy, node for node.
            BVHLineSegmentVisitor::setWideLanes(false);
            const Collected fourLanes = collect(*f.packed, c.sphere);
            BVHLineSegmentVisitor::setWideLanes(wideAtStart);
            ASSERT_EQ(fourLanes.triangles, packed.triangles);
            ASSERT_EQ(fourLanes.shape, packed.shape);
            otherShape += packed.shape != linked.shape;
            if (i < std::size(table)) {
                // The table's spheres keep what a scan of every triangle keeps.
                std::vector<std::array<float, 9>> scanned;
                for (const KSTriangle<float>& t : f.triangles)
                    if (!c.sphere.empty() && intersects(t, c.sphere)) {
                        std::array<float, 9> corners;
                        for (int k = 0; k < 3; ++k)
                            for (int a = 0; a < 3; ++a)
                                corners[size_t(3 * k + a)] = t.getVertex(k)[a];
                        scanned.push_back(corners);
                    }
                std::sort(scanned.begin(), scanned.end());
                // The builder keeps a triangle's corners in its own order, and a corner made
                // from another corner and an edge rounds: compare sets of corners, each to a
                // millimetre, by their sorted triples.
                auto canonical = [](std::vector<std::array<float, 9>> list) {
                    for (std::array<float, 9>& t : list) {
                        std::array<std::array<float, 3>, 3> v{};
                        auto mm = [&](int n) { return std::round(t[size_t(n)] * 1000.0f) / 1000.0f; };
                        for (int k = 0; k < 3; ++k)
                            v[size_t(k)] = {mm(3 * k), mm(3 * k + 1), mm(3 * k + 2)};
                        std::sort(v.begin(), v.end());
                        for (int k = 0; k < 3; ++k)
                            for (int a = 0; a < 3; ++a)
                                t[size_t(3 * k + a)] = v[size_t(k)][size_t(a)];
                    }
                    std::sort(list.begin(), list.end());
                    list.erase(std::unique(list.begin(), list.end()), list.end());
                    return list;
                };
                EXPECT_EQ(canonical(packed.triangles), canonical(scanned));
            }
            // The copy answers a segment through the sphere's middle as the whole tree does,
            // where the tree's hit lies within the sphere.
            if (packed.copy && c.sphere.getRadius() > 0.1) {
                const KSVec3<double> top = c.sphere.getCenter() + KSVec3<double>(0.3, 0.2, 1) * c.sphere.getRadius() * 0.5;
                const KSVec3<double> bottom = c.sphere.getCenter() - KSVec3<double>(0.3, 0.2, 1) * c.sphere.getRadius() * 0.5;
                BVHLineSegmentVisitor inTree(KSLineSegment<double>(top, bottom)), inCopy(KSLineSegment<double>(top, bottom));
                f.packed->accept(inTree);
                packed.copy->accept(inCopy);
                ASSERT_EQ(inTree.empty(), inCopy.empty());
                if (!inTree.empty()) {
                    EXPECT_EQ(inTree.getPoint(), inCopy.getPoint());
                    EXPECT_EQ(inTree.getNormal(), inCopy.getNormal());
                }
            }
        }
        // The packed walk was taken (its copies join the kept parts in shapes of their own)
        // for most spheres, not left to the linked walk.
        EXPECT_GT(otherShape, 100) << f.what;
    }
}

TEST(BVHNodes, GroupsKeepTheirChildrenAndSpheresUpToDate)
{
    KSSharedPtr<BVHGroup> group(new BVHGroup);
    EXPECT_TRUE(group->getBoundingSphere().empty());
    KSSharedPtr<BVHLineGeometry> line(new BVHLineGeometry(KSLineSegment<float>({0, 0, 0}, {2, 0, 0}), 0));
    group->addChild(line);
    group->addChild(line);
    group->addChild(nullptr);
    EXPECT_EQ(group->getNumChildren(), 1u);
    EXPECT_EQ(group->getBoundingSphere().getCenter(), KSVec3<double>(1, 0, 0));
    EXPECT_EQ(group->getBoundingSphere().getRadius(), 1.0);

    KSSharedPtr<BVHTransform> moved(new BVHTransform);
    moved->addChild(group);
    moved->setToWorldTransform(KSMatrix4<double>::translate({0, 5, 0}));
    EXPECT_EQ(moved->getBoundingSphere().getCenter(), KSVec3<double>(1, 5, 0));
    // A change below reaches the parents.
    group->addChild(new BVHLineGeometry(KSLineSegment<float>({0, 0, 0}, {-2, 0, 0}), 0));
    EXPECT_EQ(moved->getBoundingSphere().getCenter(), KSVec3<double>(0, 5, 0));
    group->clear();
    EXPECT_TRUE(moved->getBoundingSphere().empty());

    const uint32_t a = BVHNode::getNewId(), b = BVHNode::getNewId();
    EXPECT_EQ(b, a + 1);
}

TEST(BVHNodes, AGroupTakesOverAHandedOnChildAndLeavesAnIgnoredOneAsItWas)
{
    // A child handed on by moving its handle is held by the group with the handle's own
    // reference; one the group ignores (held already, or null) stays with its handle. A
    // count too low frees a child still held (seen by the sanitizers), one too high leaks it.
    KSSharedPtr<BVHGroup> group(new BVHGroup);
    KSSharedPtr<BVHNode> first(new BVHLineGeometry(KSLineSegment<float>({0, 0, 0}, {2, 0, 0}), 0));
    BVHNode* const firstNode = first.get();
    KSSharedPtr<BVHNode> again = first;
    const struct {
        const char* what;
        KSSharedPtr<BVHNode>* handle;
        BVHNode* node;
        bool taken;
        size_t children;
    } steps[] = {
        {"a new child", &first, firstNode, true, 1},
        {"the same child again", &again, firstNode, false, 1},
        {"a null handle", nullptr, nullptr, false, 1},
    };
    for (const auto& step : steps) {
        KSSharedPtr<BVHNode> none;
        KSSharedPtr<BVHNode>& handle = step.handle ? *step.handle : none;
        group->addChild(std::move(handle));
        EXPECT_EQ(group->getNumChildren(), step.children) << step.what;
        EXPECT_EQ(handle.get(), step.taken ? nullptr : step.node) << step.what;
    }
    EXPECT_EQ(KSReferenced::ksRefCount(firstNode), 2u) << "the group's and the ignored handle's";
    EXPECT_EQ(group->getBoundingSphere().getCenter(), KSVec3<double>(1, 0, 0));
    again.reset();
    EXPECT_EQ(KSReferenced::ksRefCount(firstNode), 1u);
    group->removeChild(firstNode); // the last reference: freed here
    EXPECT_EQ(group->getNumChildren(), 0u);
    EXPECT_TRUE(group->getBoundingSphere().empty());
}

TEST(BVHNodes, AGroupsListOfChildrenSharesTheNodesFreedMemoryWithoutLosingAChild)
{
    // A group's list of children takes its memory from the blocks the nodes free. Lists of
    // every size class a refill's groups reach and beyond the largest kept one grow a child
    // at a time, while nodes and other lists of every class are made and let go around them,
    // shrink, and die here or on another thread. A block kept in a class other than its own
    // size's is handed out for a larger list or node than it holds, whose writes then land
    // in its neighbour's memory: a child or a line read back changed. Lists made and let go
    // on a thread of their own leave the heap as it was once the thread is gone.
    const auto lineOf = [](int i) {
        return KSLineSegment<float>({float(i), 0, 0}, {float(i), 1, float(-i)});
    };
    const auto sameLine = [](const BVHNode* n, const KSLineSegment<float>& l) {
        const auto& line = static_cast<const BVHLineGeometry*>(n)->getLineSegment();
        return line.getStart() == l.getStart() && line.getEnd() == l.getEnd();
    };
    const auto inUse = [] { return mallinfo2().uordblks; };
    for (const size_t count : {size_t(1), size_t(2), size_t(3), size_t(17), size_t(128), size_t(129), size_t(300)}) {
        SCOPED_TRACE(testing::Message() << count << " children");
        for (const bool otherThread : {false, true}) {
            KSSharedPtr<BVHGroup> group(new BVHGroup);
            std::vector<BVHNode*> added;
            for (size_t i = 0; i < count; ++i) {
                {
                    // Freed around the list's growth: a group with a list of i + 1 children
                    // and a line.
                    KSSharedPtr<BVHGroup> other(new BVHGroup);
                    for (size_t k = 0; k <= i % 40; ++k)
                        other->addChild(new BVHLineGeometry(lineOf(-1), 0));
                }
                BVHNode* line = new BVHLineGeometry(lineOf(int(i)), 0);
                group->addChild(line);
                added.push_back(line);
            }
            ASSERT_EQ(group->getNumChildren(), count);
            for (size_t i = 0; i < count; ++i) {
                ASSERT_EQ(group->getChild(i), added[i]) << i;
                EXPECT_TRUE(sameLine(added[i], lineOf(int(i)))) << i;
            }
            // Every other child let go: the rest keep their order.
            for (size_t i = 0; i < count; i += 2)
                group->removeChild(added[i]);
            for (size_t i = 1, at = 0; i < count; i += 2, ++at) {
                ASSERT_EQ(group->getChild(at), added[i]) << i;
                EXPECT_TRUE(sameLine(added[i], lineOf(int(i)))) << i;
            }
            if (otherThread)
                std::thread([&group] { group.reset(); }).join();
            group.reset();
        }
        const size_t before = inUse();
        std::thread([count] {
            for (int round = 0; round < 3; ++round) {
                std::vector<KSSharedPtr<BVHGroup>> groups;
                for (int g = 0; g < 300; ++g) {
                    groups.emplace_back(new BVHGroup);
                    for (size_t i = 0; i < count; ++i)
                        groups.back()->addChild(new BVHLineGeometry(KSLineSegment<float>(), 0));
                }
            }
        }).join();
        EXPECT_LT(inUse(), before + 16 * 1024) << "before " << before;
    }
}

TEST(BVHNodes, ANodeHeldBySeveralGroupsTellsEachOfAChangeTillItLetsItGo)
{
    // One group held by three, each of whose spheres is then up to date; the first parent is
    // let go first, then one dies, and a change below reaches exactly those still holding it.
    KSSharedPtr<BVHGroup> shared(new BVHGroup);
    shared->addChild(new BVHLineGeometry(KSLineSegment<float>({0, 0, 0}, {2, 0, 0}), 0));
    KSSharedPtr<BVHGroup> parents[3] = {new BVHGroup, new BVHGroup, new BVHGroup};
    for (KSSharedPtr<BVHGroup>& p : parents) {
        p->addChild(shared);
        p->addChild(shared); // held once
        ASSERT_EQ(p->getNumChildren(), 1u);
        EXPECT_EQ(p->getBoundingSphere().getCenter(), KSVec3<double>(1, 0, 0));
    }
    auto centreOf = [](BVHNode& n) { return n.getBoundingSphere().getCenter(); };

    shared->addChild(new BVHLineGeometry(KSLineSegment<float>({0, 0, 0}, {-2, 0, 0}), 0));
    for (KSSharedPtr<BVHGroup>& p : parents)
        EXPECT_EQ(centreOf(*p), KSVec3<double>(0, 0, 0));

    parents[0]->removeChild(shared.get());
    EXPECT_TRUE(parents[0]->getBoundingSphere().empty());
    shared->addChild(new BVHLineGeometry(KSLineSegment<float>({0, 0, 0}, {0, 6, 0}), 0));
    EXPECT_TRUE(parents[0]->getBoundingSphere().empty());
    for (int i : {1, 2})
        EXPECT_GT(centreOf(*parents[i])[1], 0.5) << i;

    // A parent that dies lets go, the last one first: a change below no longer reaches its
    // memory.
    parents[2].reset();
    shared->clear();
    EXPECT_TRUE(parents[1]->getBoundingSphere().empty());
    // Held again by the first, after the other: both are told, and either may die first.
    parents[0]->addChild(shared);
    shared->addChild(new BVHLineGeometry(KSLineSegment<float>({4, 0, 0}, {6, 0, 0}), 0));
    EXPECT_EQ(centreOf(*parents[0]), KSVec3<double>(5, 0, 0));
    EXPECT_EQ(centreOf(*parents[1]), KSVec3<double>(5, 0, 0));
    parents[1].reset();
    shared->addChild(new BVHLineGeometry(KSLineSegment<float>({4, 0, 0}, {4, 8, 0}), 0));
    EXPECT_GT(centreOf(*parents[0])[1], 0.5);
}

TEST(BVHGeometry, TestsOfSegmentsSpheresAndTriangles)
{
    const KSSphere<double> unit({0, 0, 0}, 1);
    const struct {
        KSVec3<double> a, b;
        bool meets;
        const char* what;
    } spheres[] = {
        {{0, 0, 0.5}, {0, 0, 5}, true, "starts inside"},
        {{0, 0, 5}, {0, 0, 2}, false, "stops short"},
        {{0, 2, 5}, {0, 2, -5}, false, "passes beside"},
        {{0, 0, 5}, {0, 0.5, 0.5}, true, "ends inside"},
        {{0.9, 0, 5}, {0.9, 0, -5}, true, "passes through off the centre"},
        {{0, 0, 2}, {0, 0, 7}, false, "leads away from it"},
        {{0.5, 0.5, 0}, {0.5, 0.5, 0}, true, "a point inside"},
        {{0, 0, 1.5}, {0, 0, 1.5}, false, "a point outside"},
    };
    for (const auto& c : spheres)
        EXPECT_EQ(ksSegmentMeetsSphere(KSLineSegment<double>(c.a, c.b), unit), c.meets) << c.what;
    EXPECT_FALSE(ksSegmentMeetsSphere(KSLineSegment<double>({0, 0, 0}, {0, 0, 1}), KSSphere<double>())) << "empty";

    const KSTriangle<float> t({0, 0, 0}, {3, 0, 0}, {0, 3, 0});
    EXPECT_NEAR(t.getCenter()[0], 1.0f, 1e-6f);
    KSVec3<float> hit;
    EXPECT_TRUE(t.intersects(KSLineSegment<float>({1, 1, 1}, {1, 1, 0}), hit, 0.f)) << "ends on it";
    EXPECT_TRUE(t.intersects(KSLineSegment<float>({1, 1, -1}, {1, 1, 1}), hit, 0.f)) << "from behind";
    EXPECT_FALSE(t.intersects(KSLineSegment<float>({-1, 1, 0}, {5, 1, 0}), hit, 0.f)) << "in its plane";
    EXPECT_TRUE(t.intersects(KSLineSegment<float>({0, 1, 1}, {0, 1, -1}), hit, 0.f)) << "on an edge";
    struct Near {
        KSVec3<float> p, closest;
    };
    for (const Near& n : {Near{{1, 1, 5}, {1, 1, 0}}, Near{{-2, -2, 0}, {0, 0, 0}}, Near{{5, -1, 0}, {3, 0, 0}},
                          Near{{2, 2, 0}, {1.5f, 1.5f, 0}}, Near{{1, -4, 2}, {1, 0, 0}}})
        EXPECT_NEAR((t.closestPoint(n.p) - n.closest).length(), 0.0f, 1e-6f);
}

} // namespace
