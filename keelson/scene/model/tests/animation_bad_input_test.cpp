// Animation elements with bad content: each is reported with the model's path, and the
// animation keeps a sound state instead of scaling its objects to nothing or stopping.

#include "anim_test_scene.hpp"

#include "keelson/scene/model/model_nodes.hpp"
#include "keelson/scene/model/scale_animation.hpp"

#include <osg/Switch>
#include <osg/TexMat>

#include <functional>

namespace {

using anim_test::EyeVisitor;
using anim_test::Scene;

// Each row runs in its own Scene, so what one bad element leaves behind can't reach the next row.
TEST(AnimationBadInput, ReportedWithThePathAndLeftSound)
{
    struct Case {
        const char* xml;
        const char* message;
        std::function<void(Scene&)> check;
    };
    const Case cases[] = {
        {"<type>dist-scale</type><factor>inf</factor>", "'factor' that is not a finite number in file: test-model.xml",
         [](Scene& s) {
             // The object sits at the origin, so the eye is 3 away. With the infinite factor
             // dropped the scale is 3 * 1 = 3.
             EyeVisitor eye({0, 3, 0});
             EXPECT_NEAR(s.child<KSDistScaleAnimation::Transform>()->computeScaleFactor(&eye), 3.0, 1e-6);
         }},
        {"<type>dist-scale</type><interpolation></interpolation><factor>2</factor>",
         "interpolation table without entries in file: test-model.xml",
         [](Scene& s) {
             // The empty table is passed over and the factor still counts: distance 3 * 2 = 6.
             EyeVisitor eye({0, 3, 0});
             EXPECT_NEAR(s.child<KSDistScaleAnimation::Transform>()->computeScaleFactor(&eye), 6.0, 1e-6);
         }},
        {"<type>scale</type><property>/v</property><interpolation/>",
         "interpolation table without entries in file: test-model.xml",
         [](Scene& s) {
             // Without a usable table the property's own value is the scale, 2 on each axis, not
             // 0.
             s.props->setDoubleValue("/v", 2);
             s.update();
             EXPECT_EQ(s.child<KSScaleTransform>()->getScaleFactor(), KSVec3<double>(2, 2, 2));
         }},
        {"<type>flash</type><axis><x>0</x><y>0</y><z>0</z></axis>", "zero axis stays at its minimum in file: test-model.xml",
         [](Scene& s) {
             EyeVisitor eye({0, 0, 3});
             EXPECT_NEAR(s.child<KSFlashAnimation::Transform>()->computeScaleFactor(&eye), 1.1920929e-07, 1e-12);
         }},
        {"<type>textranslate</type><property>/v</property><axis><x>nan</x></axis>",
         "without a usable axis does not move in file: test-model.xml",
         [](Scene& s) {
             s.props->setDoubleValue("/v", 2);
             s.update();
             auto* texMat = static_cast<osg::TexMat*>(
                 s.root->getChild(0)->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXMAT));
             EXPECT_EQ(texMat->getMatrix(), osg::Matrix::identity());
         }},
        {"<type>timed</type><duration-sec>0</duration-sec>", "span of 0 s counts as 0.01 s in file: test-model.xml",
         [](Scene& s) {
             // The switch holds only "part" at first. The second child gives it something to
             // change to.
             auto* sw = s.child<osg::Switch>();
             sw->addChild(anim_test::object("other").get());
             s.update(0);
             // With a span of 0.01 s, 0.015 s lies inside the second span, so child 1 must be on.
             s.update(0.015);
             EXPECT_TRUE(sw->getValue(1));
         }},
    };
    for (const Case& c : cases) {
        Scene s;
        s.add("part");
        // The log has to exist before the element is applied and is read only after the check, so
        // a message counts whether it comes at loading or during an update or a scale computation.
        model_test::IoLog log;
        s.animate(std::string("<object-name>part</object-name>") + c.xml);
        c.check(s);
        EXPECT_TRUE(anim_test::logged(log.take(), c.message)) << c.xml;
    }
}

} // namespace
