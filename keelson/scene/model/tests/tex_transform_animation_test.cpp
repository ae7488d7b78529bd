// Texture transforms: the texture matrix each step kind builds, their order, the trapezoid
// against OpenCV's perspective transform, and what bad elements leave.

#include "anim_test_scene.hpp"

#include "keelson/scene/model/tex_transform_animation.hpp"

#include <osg/TexMat>

#include <cmath>

namespace {

using anim_test::Scene;

// The texture matrix of the animation's group after one update.
struct TexScene : Scene {
    // The scene is only built here. Tests set properties after construction, and those values
    // count from the first matrix() call on.
    explicit TexScene(const std::string& xml)
    {
        add("disc");
        animate("<object-name>disc</object-name>" + xml);
    }
    // Each call runs one update first, so a property has to be set before the call that should see
    // it. The result is a reference to the matrix inside the scene's TexMat, not a copy.
    const osg::Matrix& matrix()
    {
        update();
        auto* group = child<osg::Group>();
        EXPECT_EQ(group->getName(), "texture transform group");
        auto* texMat = dynamic_cast<osg::TexMat*>(group->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXMAT));
        EXPECT_NE(texMat, nullptr);
        return texMat->getMatrix();
    }
};

// A texture coordinate (s, t) through the matrix, divided by q.
osg::Vec2d mapped(const osg::Matrix& m, double s, double t)
{
    // OSG multiplies row vectors from the left, so translations sit in the last row and q comes
    // out of the last column. Without the division by q a trapezoid matrix would give wrong points
    // wherever q is not 1.
    const osg::Vec4d v = osg::Vec4d(s, t, 0, 1) * m;
    return {v.x() / v.w(), v.y() / v.w()};
}

TEST(TexTransformAnimation, TrapezoidMatchesOpenCV)
{
    TexScene s("<type>textrapezoid</type><side>top</side><property>/v</property>");
    // With v = 0.5 the top edge (t = 0) runs from s = -v = -0.5 to s = 1 + v = 1.5, while the edge
    // at t = 1 keeps its length.
    s.props->setDoubleValue("/v", 0.5);
    const osg::Matrix m = s.matrix();
    struct Case {
        double s, t, expectedS, expectedT;
    };
    // Worked for (1, 0.5): q = 1 - 0.5 * 0.5 = 0.75, s = (0.5 - 0.125 + 0.25) / 0.75 = 5/6 and t =
    // 0.25 / 0.75 = 1/3. At (1, 1) q is 0.5 and the corner stays in place.
    for (const Case& c : {Case{0.5, 0.5, 0.5, 1.0 / 3}, Case{0, 0, 0.25, 0}, Case{1, 0.5, 5.0 / 6, 1.0 / 3},
                          Case{-0.5, 0, 0, 0}, Case{1, 1, 1, 1}}) {
        const osg::Vec2d p = mapped(m, c.s, c.t);
        EXPECT_NEAR(p.x(), c.expectedS, 1e-12) << c.s << " " << c.t;
        EXPECT_NEAR(p.y(), c.expectedT, 1e-12) << c.s << " " << c.t;
    }
    // cv2.getPerspectiveTransform from (-0.5, 0), (1.5, 0), (0, 1), (1, 1) onto the unit square
    // (data/quad_reference.py), for column vectors.
    const double opencv[3][3] = {{0.5, -0.25, 0.25}, {0.0, 0.5, 0.0}, {-0.0, -0.5, 1.0}};
    // Index 2, the third coordinate, is left out because the OpenCV matrix has only s, t and q.
    const int rows[3] = {0, 1, 3}, cols[3] = {0, 1, 3}; // the s, t and q rows of the 4 x 4
    // The indices are swapped to transpose: OpenCV's matrix is for column vectors, OSG's for row
    // vectors. For example opencv[2][1] = -0.5, the share of t in q, is found at m(1, 3).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m(rows[c], cols[r]), opencv[r][c], 1e-12) << r << " " << c;
    EXPECT_EQ(m(2, 2), 1.0) << "the third coordinate passes through";
}

TEST(TexTransformAnimation, EachSideAndTheDegenerateQuad)
{
    struct Case {
        const char* side;
        double value;
        osg::Vec2d from, to;  // a corner of the widened edge and the square's corner it reaches
    };
    // An empty side and the unknown name "sideways" give the same result as "top". Value 0 widens
    // nothing, so an inner point such as (0.3, 0.7) has to come back unchanged.
    const Case cases[] = {
        {"", 0.25, {-0.25, 0}, {0, 0}},           {"top", 0.25, {1.25, 0}, {1, 0}},
        {"right", 0.25, {1, -0.25}, {1, 0}},      {"bottom", 0.25, {-0.25, 1}, {0, 1}},
        {"left", 0.25, {0, 1.25}, {0, 1}},        {"sideways", 0.25, {-0.25, 0}, {0, 0}},
        {"", 0, {0.3, 0.7}, {0.3, 0.7}},
    };
    for (const Case& c : cases) {
        TexScene s(std::string("<type>textrapezoid</type><side>") + c.side + "</side><property>/v</property>");
        s.props->setDoubleValue("/v", c.value);
        const osg::Vec2d p = mapped(s.matrix(), c.from.x(), c.from.y());
        EXPECT_NEAR(p.x(), c.to.x(), 1e-6) << c.side;
        EXPECT_NEAR(p.y(), c.to.y(), 1e-6) << c.side;
    }
    // -0.5 on top puts the two lower corners on one point: no map, the identity stays.
    model_test::IoLog log;
    // The top corners lie at s = -v and s = 1 + v, which are both 0.5 for v = -0.5.
    TexScene degenerate("<type>textrapezoid</type><property>/v</property>");
    degenerate.props->setDoubleValue("/v", -0.5);
    EXPECT_EQ(degenerate.matrix(), osg::Matrix::identity());
    // A NaN value takes the same way out as the collapsed quad, and no NaN may reach the matrix.
    degenerate.props->setDoubleValue("/v", NAN);
    EXPECT_EQ(degenerate.matrix(), osg::Matrix::identity());
    // The log is taken once after both updates, so this shows that the message came, not which of
    // the two values caused it.
    EXPECT_TRUE(anim_test::logged(log.take(), "has no projective map; left unchanged in file: test-model.xml"));
}

TEST(TexTransformAnimation, QuadToSquareRefusesFlatQuads)
{
    std::array<std::array<double, 3>, 3> h;
    using Quad = std::array<std::array<double, 2>, 4>;
    // Corners go in row by row, (0, 0), (1, 0), (0, 1), (1, 1), not around the outline. The unit
    // square itself is the plain case that has to succeed.
    EXPECT_TRUE(ksQuadToSquare(Quad{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}}, h));
    EXPECT_FALSE(ksQuadToSquare(Quad{{{0, 0}, {1, 1}, {2, 2}, {3, 3}}}, h)) << "all on one line";
    EXPECT_FALSE(ksQuadToSquare(Quad{{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, h)) << "one point";
    // Four distinct corners are not enough: (0, 0), (1, 0) and (2, 0) share a line, so no
    // invertible map exists.
    EXPECT_FALSE(ksQuadToSquare(Quad{{{0, 0}, {1, 0}, {2, 0}, {1, 1}}}, h)) << "three on one line";
    EXPECT_FALSE(ksQuadToSquare(Quad{{{0, 0}, {INFINITY, 0}, {0, 1}, {1, 1}}}, h));
}

TEST(TexTransformAnimation, TranslationRotationAndTheirOrder)
{
    struct Case {
        const char* xml;
        double s, t;
        double expectedS, expectedT;
    };
    // All cases run with /p = 50 and /r = 90. Factor 0.01 makes a shift of 0.5, and the axis (3,
    // 4) is normalised to (0.6, 0.8), giving (0.3, 0.4). Factor 1.8 makes 90 degrees, turning (1,
    // 0.5) about the centre to (0.5, 1). The table puts 50 halfway between 0 and 0.2. In the
    // combined case (1, 0) turns to (0, 1) and then shifts to (0.5, 1); the other order would give
    // (0, 1.5).
    const Case cases[] = {
        {"<type>textranslate</type><property>/p</property><factor>0.01</factor><axis><x>1</x></axis>", 0, 0, 0.5, 0},
        {"<type>textranslate</type><property>/p</property><factor>0.01</factor><axis><x>3</x><y>4</y></axis>", 0, 0,
         0.3, 0.4},
        {"<type>texrotate</type><property>/p</property><factor>1.8</factor><axis><z>1</z></axis>"
         "<center><x>0.5</x><y>0.5</y></center>",
         1, 0.5, 0.5, 1},
        // A table replaces offset and factor.
        {"<type>textranslate</type><property>/p</property><factor>100</factor><offset>7</offset><axis><y>1</y></axis>"
         "<interpolation><entry><ind>0</ind><dep>0</dep></entry><entry><ind>100</ind><dep>0.2</dep></entry>"
         "</interpolation>",
         0, 0, 0, 0.1},
        {"<type>textranslate</type><property>/p</property><max>0.25</max><axis><x>1</x></axis>", 0, 0, 0.25, 0},
        // Translate, then rotate: the rotation moves the coordinates first.
        {"<type>texmultiple</type>"
         "<transform><subtype>textranslate</subtype><property>/p</property><factor>0.01</factor>"
         "<axis><x>1</x></axis></transform>"
         "<transform><subtype>texrotate</subtype><property>/r</property>"
         "<axis><z>1</z></axis></transform>",
         1, 0, 0.5, 1},
        {"<type>texmultiple</type>", 0.3, 0.6, 0.3, 0.6},
    };
    for (const Case& c : cases) {
        TexScene s(c.xml);
        // Both properties are set for every case; a case that doesn't name one of them is not
        // affected by it.
        s.props->setDoubleValue("/p", 50);
        s.props->setDoubleValue("/r", 90);
        const osg::Vec2d p = mapped(s.matrix(), c.s, c.t);
        EXPECT_NEAR(p.x(), c.expectedS, 1e-9) << c.xml;
        EXPECT_NEAR(p.y(), c.expectedT, 1e-9) << c.xml;
    }
}

TEST(TexTransformAnimation, ConditionsAndBadElements)
{
    // /on has no value yet at the first update, which counts as a condition that does not hold.
    TexScene s("<type>textranslate</type><property>/p</property><axis><x>1</x></axis>"
               "<condition><property>/on</property></condition><starting-position>0.1</starting-position>");
    s.props->setDoubleValue("/p", 0.5);
    EXPECT_NEAR(s.matrix().getTrans().x(), 0.1, 1e-12) << "the starting position until the condition holds";
    s.props->setBoolValue("/on", true);
    EXPECT_NEAR(s.matrix().getTrans().x(), 0.5, 1e-12);
    s.props->setBoolValue("/on", false);
    // The new 0.7 arrives while the condition fails, so it must not show in the matrix.
    s.props->setDoubleValue("/p", 0.7);
    EXPECT_NEAR(s.matrix().getTrans().x(), 0.5, 1e-12) << "a failing condition keeps the last value";
    s.props->setBoolValue("/on", true);
    // Here the condition holds again, so only the NaN check can keep 0.5. The skipped 0.7 must not
    // turn up either.
    s.props->setDoubleValue("/p", NAN);
    EXPECT_NEAR(s.matrix().getTrans().x(), 0.5, 1e-12) << "a value that is no number keeps the last one";

    model_test::IoLog log;
    // The unknown subtype comes first, so a loader that stopped at it would lose the translation
    // behind it.
    TexScene mixed("<type>texmultiple</type><transform><subtype>texwobble</subtype></transform>"
                   "<transform><subtype>textranslate</subtype><property>/q</property>"
                   "<axis><y>1</y></axis></transform>");
    mixed.props->setDoubleValue("/q", 0.2);
    EXPECT_NEAR(mixed.matrix().getTrans().y(), 0.2, 1e-12) << "the other children still give steps";
    EXPECT_TRUE(anim_test::logged(log.take(), "Ignoring unknown texture transform subtype in file: test-model.xml"));
}

} // namespace
