// Scale, distance-scale, flash and billboard: the factors for given eyes and properties, the
// matrices they make, and the .osg text of their nodes.

#include "anim_test_scene.hpp"

#include "keelson/scene/model/model_nodes.hpp"
#include "keelson/scene/model/scale_animation.hpp"

#include <osgDB/WriteFile>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using anim_test::EyeVisitor;
using anim_test::Scene;

// Builds the view-dependent transforms from small XML snippets and checks the factor each computes
// for a given eye, then the matrices, bounds and state sets that follow from it. The scale
// animation is driven differently: a Scene holds a property tree, animate() installs the
// transform, and a scale changes on the next update() after a property is set. The last test
// writes nodes to disk and reads their text back line by line. The constant here is the result
// expected wherever the default lower limit takes over.
constexpr double kEpsilon = 1.1920929e-07;

// The factor is distance times factor plus offset, then clamped between min and max. With factor
// 2, offset 1 and max 10, an eye 30 away gives 61, cut to 10. In the second row the centre is
// subtracted first: (50, 0, 100) is 100 from (50, 0, 0), and 0.01 of that is 1. With a table,
// distance 5 lies halfway between 1 and 3 and gives 2; the factor of 5 would have given 25.
TEST(DistScaleAnimation, FactorFromTheEyesDistance)
{
    struct Case {
        const char* xml;
        osg::Vec3 eye;
        double expected;
    };
    const Case cases[] = {
        {"<factor>0.01</factor>", {100, 0, 0}, 1.0},
        {"<factor>0.01</factor><center><x-m>50</x-m></center>", {50, 0, 100}, 1.0},
        {"", {3, 4, 0}, 5.0},                                     // all defaults: the distance
        {"", {0, 0, 0}, kEpsilon},                                // clamped to the smallest
        {"<factor>2</factor><offset>1</offset><max>10</max>", {0, 30, 0}, 10.0},
        {"<min>4</min>", {0, 1, 0}, 4.0},
        {"<factor>5</factor><interpolation><entry><ind>0</ind><dep>1</dep></entry>"
         "<entry><ind>10</ind><dep>3</dep></entry></interpolation>",
         {5, 0, 0}, 2.0},                                          // the table replaces factor
    };
    for (const Case& c : cases) {
        osg::ref_ptr<KSDistScaleAnimation::Transform> t = new KSDistScaleAnimation::Transform(*anim_test::element(c.xml));
        EyeVisitor eye(c.eye);
        // The tolerance is relative because one expected value is about 1.2e-7: a fixed 1e-6 would
        // accept a plain 0 there and hide a missing lower clamp.
        EXPECT_NEAR(t->computeScaleFactor(&eye), c.expected, 1e-6 * c.expected) << c.xml;
        // Without a visitor there is no eye point to measure from, so the result is 1 whatever the
        // element says, even where min is 4.
        EXPECT_EQ(t->computeScaleFactor(nullptr), 1.0) << "no visitor";
    }
}

TEST(DistScaleAnimation, ScalesAboutItsCentreAndRefusesAZeroInverse)
{
    // The eye's distance counts from the centre (1, 0, 0), not from the origin, so the factor is 4
    // * 0.5 = 2.
    osg::ref_ptr<KSDistScaleAnimation::Transform> t =
        new KSDistScaleAnimation::Transform(*anim_test::element("<factor>0.5</factor><center><x-m>1</x-m></center>"));
    EyeVisitor eye({1, 4, 0}); // distance 4: scale 2
    // A default osg::Matrix is the identity, so what comes back is the transform's own matrix with
    // nothing multiplied in.
    osg::Matrix m;
    ASSERT_TRUE(t->computeLocalToWorldMatrix(m, &eye));
    // The point lies 1 beyond the centre and must end 2 beyond it: 1 + 2 * (2 - 1) = 3. Scaling
    // about the origin would give 4.
    EXPECT_TRUE((osg::Vec3d(2, 0, 0) * m - osg::Vec3d(3, 0, 0)).length() < 1e-9);
    osg::Matrix inverse;
    ASSERT_TRUE(t->computeWorldToLocalMatrix(inverse, &eye));
    EXPECT_TRUE((osg::Vec3d(3, 0, 0) * inverse - osg::Vec3d(2, 0, 0)).length() < 1e-9);
    // Pointer equality: the transform uses the common state set instead of building its own.
    // GL_NORMALIZE matters because scaling the model-view matrix also changes the length of the
    // normals, which would falsify the lighting.
    EXPECT_EQ(t->getStateSet(), getNormalizeStateSet());
    EXPECT_EQ(t->getStateSet()->getMode(GL_NORMALIZE), osg::StateAttribute::ON);
    EXPECT_EQ(t->getName(), "dist scale animation");

    // Both zeros are needed. With the factor alone at 0, the default minimum would lift the scale
    // just above zero and an inverse would exist.
    osg::ref_ptr<KSDistScaleAnimation::Transform> zero =
        new KSDistScaleAnimation::Transform(*anim_test::element("<factor>0</factor><min>0</min>"));
    // Starts as a recognisable translation rather than the identity, so that a refused call which
    // still wrote to the matrix would show.
    osg::Matrix untouched = osg::Matrix::translate(1, 2, 3);
    EXPECT_FALSE(zero->computeWorldToLocalMatrix(untouched, &eye));
    EXPECT_EQ(untouched, osg::Matrix::translate(1, 2, 3));
}

TEST(FlashAnimation, FactorFromTheViewAngle)
{
    struct Case {
        const char* xml;
        osg::Vec3 eye;
        double expected;
    };
    // The cosine of 60 degrees is 0.5, and power 2 makes 0.25 of it. That row's axis has length 2,
    // so without normalising the result would be 1 instead.
    const double c60 = std::cos(M_PI / 3);
    const Case cases[] = {
        {"<axis><x>1</x><z>0</z></axis>", {10, 0, 0}, 1.0},
        {"<axis><x>1</x><z>0</z></axis>", {-10, 0, 0}, kEpsilon},                   // from behind
        {"<axis><x>1</x><z>0</z></axis><offset>0.3</offset>", {0, 10, 0}, kEpsilon}, // side-on: no offset
        {"<axis><x>1</x><z>0</z></axis><two-sides>true</two-sides>", {-10, 0, 0}, 1.0},
        {"<axis><x>2</x><z>0</z></axis><power>2</power>", {float(c60), float(std::sin(M_PI / 3)), 0}, 0.25},
        {"<axis><x>1</x></axis>", {1, 0, 1}, 1.0},                                  // z stays 1: (1, 0, 1)
        {"<axis><x>1</x><z>0</z></axis><factor>3</factor><offset>0.5</offset><max>2</max>", {1, 0, 0}, 2.0},
        {"<axis><x>0</x><y>0</y><z>0</z></axis>", {0, 0, 1}, kEpsilon},           // a zero axis stays
        {"", {0, 0, 5}, 1.0},                                                       // default axis z
    };
    for (const Case& c : cases) {
        osg::ref_ptr<KSFlashAnimation::Transform> t = new KSFlashAnimation::Transform(*anim_test::element(c.xml));
        EyeVisitor eye(c.eye);
        EXPECT_NEAR(t->computeScaleFactor(&eye), c.expected, 1e-6 * c.expected) << c.xml;
    }
}

TEST(FlashAnimation, BoundGrowsByItsMaximum)
{
    // The scale depends on an eye that is not known when the bound is computed, so the bound has
    // to cover the largest scale. The lamp reaches 1 from the origin, and max 3 makes the radius
    // 3. A smaller bound could get the object culled while it is still in view.
    osg::ref_ptr<KSFlashAnimation::Transform> t = new KSFlashAnimation::Transform(*anim_test::element("<max>3</max>"));
    t->addChild(anim_test::object("lamp", {{-1, 0, 0}, {1, 0, 0}}).get());
    EXPECT_NEAR(t->getBound().radius(), 3.0, 1e-6);
    EXPECT_EQ(t->getName(), "flash animation");
}

// The eye looks at the origin from `eye`; the billboard's face (local -y) must point back
// along the view direction, towards the eye.
TEST(BillboardAnimation, FacesTheEyeAfterItMoves)
{
    // An empty element leaves the defaults, and spherical is one of them: the object turns freely
    // towards the eye, not about a single axis.
    osg::ref_ptr<KSBillboardAnimation::Transform> t = new KSBillboardAnimation::Transform(*anim_test::element(""));
    ASSERT_TRUE(t->getSpherical());
    for (const osg::Vec3d eye : {osg::Vec3d(0, -10, 0), osg::Vec3d(7, 3, 2), osg::Vec3d(-4, 9, -6)}) {
        const osg::Matrix view = osg::Matrix::lookAt(eye, osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        // The transform rewrites the matrix it is handed, so it must receive the view matrix
        // already accumulated. The model itself adds nothing, which places the billboard at the
        // world's origin.
        osg::Matrix modelView = view;
        ASSERT_TRUE(t->computeLocalToWorldMatrix(modelView, nullptr));
        // The face normal in world coordinates: through the model-view matrix, then back out
        // of the view.
        const osg::Matrix toWorld = modelView * osg::Matrix::inverse(view);
        // transform3x3 leaves the translation out, as a direction needs; the length is normalised
        // away because only the direction is compared.
        osg::Vec3d normal = osg::Matrix::transform3x3(osg::Vec3d(0, -1, 0), toWorld);
        normal.normalize();
        // The billboard stands at the origin, so the eye's position is also the vector from the
        // object to the eye.
        osg::Vec3d towardsEye = eye;
        towardsEye.normalize();
        EXPECT_LT((normal - towardsEye).length(), 1e-6) << eye.x() << " " << eye.y() << " " << eye.z();
        EXPECT_EQ(modelView.getTrans(), view.getTrans()) << "the translation stays";
    }
    osg::Matrix untouched;
    // The inverse is refused through the return value, so a caller has to test it before using the
    // matrix.
    EXPECT_FALSE(t->computeWorldToLocalMatrix(untouched, nullptr));
}

TEST(BillboardAnimation, AxialTurnsAboutLocalZOnly)
{
    osg::ref_ptr<KSBillboardAnimation::Transform> t =
        new KSBillboardAnimation::Transform(*anim_test::element("<spherical>false</spherical>"));
    // Local z goes to the eye's up axis: the objects turn about it and keep it.
    osg::Matrix m = osg::Matrix::rotate(osg::inDegrees(30.0), osg::Vec3d(0, 1, 0)) * osg::Matrix::translate(1, 2, 3);
    // Taken before the call, which overwrites m. Row 2 is where local z goes: after 30 degrees
    // about y it is (0.5, 0, 0.866), and it must come out unchanged.
    const osg::Vec3 z(m(2, 0), m(2, 1), m(2, 2));
    ASSERT_TRUE(t->computeLocalToWorldMatrix(m, nullptr));
    EXPECT_NEAR(m(2, 0), z.x(), 1e-6);
    EXPECT_NEAR(m(2, 2), z.z(), 1e-6);
    // This element starts at -0.5 from the 30 degree rotation, so a call that left the matrix
    // alone would fail here.
    EXPECT_NEAR(m(0, 2), 0, 1e-6) << "x stays in the eye's horizontal plane";
    EXPECT_EQ(m.getTrans(), osg::Vec3d(1, 2, 3));

    // z along the eye's own z: the x row has no length and stays zero.
    osg::Matrix along;
    // The degenerate direction: local z and the eye's z are parallel, so no horizontal axis can be
    // derived from the two. The call still succeeds, and the comparison with zero is exact, which
    // a NaN from dividing by a zero length would fail.
    along(2, 0) = 0, along(2, 1) = 0, along(2, 2) = 1;
    ASSERT_TRUE(t->computeLocalToWorldMatrix(along, nullptr));
    EXPECT_EQ(osg::Vec3(along(0, 0), along(0, 1), along(0, 2)), osg::Vec3(0, 0, 0));
}

// The starting scale of an axis is its starting-scale times factor plus offset, and is not
// clamped: z begins at 1 although z-max is 0.5. After an update each axis uses its own factor,
// offset and limits on the property. For a value of 3, x is 3 * 2 = 6, y is 3 + 1 = 4, and z is
// cut to 0.5. The default minimum is 0, so a value of -1 shows up only on the axis whose minimum
// was lowered.
TEST(ScaleAnimation, ScalesByThePropertyAfterTheFirstUpdate)
{
    struct Case {
        const char* xml;
        double value;
        KSVec3<double> starting;
        KSVec3<double> updated;
    };
    const Case cases[] = {
        // "factor" only sets the starting scale; the axes take the clamped value itself.
        {"<factor>2</factor>", 3, {2, 2, 2}, {3, 3, 3}},
        {"<factor>2</factor>", -1, {2, 2, 2}, {0, 0, 0}},
        {"<x-min>-5</x-min>", -1, {1, 1, 1}, {-1, 0, 0}},
        {"<x-factor>2</x-factor><y-offset>1</y-offset><z-max>0.5</z-max>", 3, {2, 2, 1}, {6, 4, 0.5}},
        {"<x-starting-scale>0.5</x-starting-scale><offset>1</offset>", 3, {1.5, 2, 2}, {3, 3, 3}},
        // A table: no clamp, the three axes agree.
        {"<interpolation><entry><ind>0</ind><dep>-2</dep></entry><entry><ind>10</ind><dep>8</dep></entry>"
         "</interpolation>",
         0, {1, 1, 1}, {-2, -2, -2}},
    };
    for (const Case& c : cases) {
        Scene s;
        s.add("wing");
        s.props->setDoubleValue("/sim/model/scale", c.value);
        s.animate(std::string("<type>scale</type><object-name>wing</object-name>"
                              "<property>/sim/model/scale</property>") +
                  c.xml);
        auto* t = s.child<KSScaleTransform>();
        ASSERT_NE(t, nullptr) << c.xml;
        EXPECT_EQ(t->getName(), "scale animation");
        // Read before the first update, while the property has not yet had an effect.
        EXPECT_EQ(t->getScaleFactor(), c.starting) << c.xml;
        s.update();
        EXPECT_EQ(t->getScaleFactor(), c.updated) << c.xml;
    }
}

TEST(ScaleAnimation, FailingConditionAndBadValuesKeepTheLastScale)
{
    Scene s;
    s.add("wing");
    s.props->setDoubleValue("/v", 2);
    s.props->setBoolValue("/on", true);
    s.animate("<type>scale</type><object-name>wing</object-name><property>/v</property>"
              "<condition><property>/on</property></condition><center><x-m>1</x-m></center>");
    auto* t = s.child<KSScaleTransform>();
    s.update();
    EXPECT_EQ(t->getScaleFactor(), KSVec3<double>(2, 2, 2));
    EXPECT_EQ(t->getCenter(), KSVec3<double>(1, 0, 0));
    // The value changes together with the condition, so a scale of 4 after the update would mean
    // the property was applied in spite of the failing condition.
    s.props->setBoolValue("/on", false);
    s.props->setDoubleValue("/v", 4);
    s.update();
    EXPECT_EQ(t->getScaleFactor(), KSVec3<double>(2, 2, 2));
    // The condition has to hold again, or it would be the condition and not the NaN that keeps the
    // scale. The 4 was never applied, so the last good scale is still 2.
    s.props->setBoolValue("/on", true);
    s.props->setDoubleValue("/v", NAN);
    s.update();
    EXPECT_EQ(t->getScaleFactor(), KSVec3<double>(2, 2, 2)) << "a value that is no number is no scale";
}

TEST(ScaleAnimations, NonFiniteNumbersAreReportedAndLeftAtTheirDefaults)
{
    // Created before the transform, since the message is issued while the element is being read.
    model_test::IoLog log;
    osg::ref_ptr<KSDistScaleAnimation::Transform> t =
        new KSDistScaleAnimation::Transform(*anim_test::element("<factor>nan</factor>"), "bad.xml");
    EyeVisitor eye({0, 7, 0});
    // The rejected factor falls back to 1, so the result is the bare distance of 7.
    EXPECT_NEAR(t->computeScaleFactor(&eye), 7.0, 1e-6);
    EXPECT_TRUE(anim_test::logged(log.take(), "'factor' that is not a finite number in file: bad.xml"));
}

TEST(ScaleAnimations, OsgTextHasTheNodesLines)
{
    model_test::TempFolder folder("scale-osg");
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(new KSDistScaleAnimation::Transform(*anim_test::element(
        "<center><x-m>0.1</x-m><y-m>2</y-m><z-m>-3</z-m></center><factor>0.5</factor><offset>1</offset>")));
    root->addChild(new KSFlashAnimation::Transform(*anim_test::element(
        "<center><x-m>1</x-m></center><axis><y>1</y><z>0</z></axis><power>4</power><two-sides>true</two-sides>")));
    root->addChild(new KSBillboardAnimation::Transform(*anim_test::element("<spherical>false</spherical>")));
    osg::ref_ptr<KSScaleTransform> scale = new KSScaleTransform;
    // More digits than a double's text keeps: the writer prints 15 significant ones. The 0.1 above
    // passes through a float first and therefore appears as 0.100000001490116.
    scale->setCenter({1.234567890123456789, 0, 0});
    root->addChild(scale.get());
    const std::string file = folder.path("scene.osg");
    ASSERT_TRUE(osgDB::writeNodeFile(*root, file));
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The indentation depends on how deep a node sits, so it is dropped. Trailing blanks are
        // kept, because some expected lines end in one, such as "center 1 0 0 ".
        const size_t start = line.find_first_not_of(' ');
        lines.push_back(start == std::string::npos ? "" : line.substr(start));
    }
    // Finds the node's opening line, moves on to the first line equal to the first expected one,
    // and demands that the rest follow directly and in order. The bound on j keeps the copied
    // range inside the vector.
    auto follows = [&](const std::string& head, const std::vector<std::string>& expected) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] != head)
                continue;
            // The writer's own fields come after the node's standard ones: find the first.
            for (size_t j = i; j + expected.size() <= lines.size(); ++j)
                if (lines[j] == expected.front())
                    return std::vector<std::string>(lines.begin() + j, lines.begin() + j + expected.size()) == expected;
        }
        return false;
    };
    EXPECT_TRUE(follows("KSDistScaleAnimation::Transform {",
                        {"center [ 0.100000001490116, 2, -3 ]", "min_v 1.19209e-07", "max_v 3.40282e+38",
                         "factor 0.5", "offset 1"}));
    // Fields the element did not set are written with their defaults, so this also pins those: x
    // of the axis is 0, max 1, factor 1 and offset 0.
    EXPECT_TRUE(follows("KSFlashAnimation::Transform {",
                        {"center 1 0 0 ", "axis 0 1 0 ", "power 4 ", "min_v 1.19209e-07", "max_v 1", "factor 1",
                         "offset 0", "twosides true"}));
    EXPECT_TRUE(follows("KSBillboardAnimation::Transform {", {"false"}));
    EXPECT_TRUE(follows("keelson::KSScaleTransform {", {"center 1.23456789012346 0 0 ", "scaleFactor 1 1 1 "}));
}

} // namespace
