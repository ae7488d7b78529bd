// Equal fixed-function passes are one state set; anything bound, read from files or failing
// is built for its effect alone.

#include "keelson/scene/material/pass_cache.hpp"
#include "keelson/scene/material/tests/test_support.hpp"

#include <gtest/gtest.h>

namespace {

using keelson::Effect;
using keelson::test::effectFrom;

// The result of realizing is dropped on purpose of use with broken passes too: the effect comes
// back either way, and callers check isRealized before they look at its pass.
osg::ref_ptr<Effect> realised(const std::string& parameters, const std::string& pass)
{
    osg::ref_ptr<Effect> effect = effectFrom("<PropertyList><parameters>" + parameters +
                                             "</parameters><technique><pass>" + pass + "</pass></technique></PropertyList>");
    keelson::realizeEffect(effect.get(), nullptr);
    return effect;
}

// Returns a plain pointer that does not keep the pass alive, so the effect must outlive its use.
// An effect without a technique or pass makes at() throw instead of reading out of range.
keelson::Pass* passOf(Effect* effect)
{
    return effect->techniques.at(0)->passes.at(0).get();
}

TEST(PassCache, EqualPassesAfterTheirParametersAreOneStateSet)
{
    // The text refers to f, so the same pass element gives equal or different state depending on
    // the parameters it is combined with.
    const std::string depth = "<depth><function><use>f</use></function></depth><lighting>true</lighting>";
    const std::string bound = "<depth><function>lequal</function></depth><lighting><use>lit</use></lighting>";
    // Passes are compared after parameters are resolved, so lequal through f matches lequal
    // written out. Order counts as well: the same two elements the other way round give a separate
    // pass, though the state is the same.
    const struct {
        const char* what;
        std::string parameters, pass;
        bool shared;
    } cases[] = {
        {"the same values written out", "", "<depth><function>lequal</function></depth><lighting>true</lighting>", true},
        {"through a parameter of the same value", "<f>lequal</f>", depth, true},
        {"a parameter of another value", "<f>always</f>", depth, false},
        {"another order", "", "<lighting>true</lighting><depth><function>lequal</function></depth>", false},
        {"bound to a property", "<lit><use>/sim/lit</use></lit>", bound, false},
        {"with a uniform", "",
         "<depth><function>lequal</function></depth><lighting>true</lighting>"
         "<uniform><name>u</name><type>float</type><value>1</value></uniform>",
         false},
    };
    // Starts empty, so that passes from earlier tests play no part.
    keelson::PassCache::instance().clear();
    // Held until the end of the test: the cache does not keep a pass alive, and the rows need this
    // one to compare with.
    osg::ref_ptr<Effect> first = realised("", "<depth><function>lequal</function></depth><lighting>true</lighting>");
    ASSERT_TRUE(first->isRealized());
    for (const auto& c : cases) {
        osg::ref_ptr<Effect> other = realised(c.parameters, c.pass);
        ASSERT_TRUE(other->isRealized()) << c.what;
        EXPECT_EQ(passOf(other.get()) == passOf(first.get()), c.shared) << c.what;
    }
    // Bound and uniform-holding passes stay apart even from their equals.
    osg::ref_ptr<Effect> boundA = realised("<lit><use>/sim/lit</use></lit>", bound);
    osg::ref_ptr<Effect> boundB = realised("<lit><use>/sim/lit</use></lit>", bound);
    ASSERT_TRUE(boundA->isRealized());
    // Both effects come from identical text, yet each needs a pass of its own because its lighting
    // follows a property.
    EXPECT_NE(passOf(boundA.get()), passOf(boundB.get()));
}

TEST(PassCache, AFailingPassIsReportedEveryTimeAndAPassGoesWithItsLastEffect)
{
    keelson::PassCache::instance().clear();
    keelson::test::LogCapture log(KS_ALERT);
    // The second turn shows that a failure is not remembered as a result: the same bad pass must
    // be built, and reported, again.
    for (int i = 0; i < 2; ++i) {
        osg::ref_ptr<Effect> broken = realised("", "<depth><function>lequals</function></depth>");
        EXPECT_FALSE(broken->isRealized());
        EXPECT_NE(log.take().find("findAttr: could not find attribute lequals"), std::string::npos) << i;
    }

    // An observer holds no reference and turns invalid when the pass is deleted, so it can tell
    // whether anything still owns the pass.
    osg::observer_ptr<keelson::Pass> watched;
    {
        osg::ref_ptr<Effect> a = realised("", "<cull-face>back</cull-face>");
        osg::ref_ptr<Effect> b = realised("", "<cull-face>back</cull-face>");
        EXPECT_EQ(passOf(a.get()), passOf(b.get()));
        watched = passOf(a.get());
    }
    // Both effects are gone. A counted reference inside the cache would have kept the pass valid
    // here.
    EXPECT_FALSE(watched.valid());
    // The same description is asked for after its pass has died, so the cache has to build a new
    // one and not hand out the old address.
    osg::ref_ptr<Effect> again = realised("", "<cull-face>back</cull-face>");
    EXPECT_EQ(passOf(again.get())->getAttribute(osg::StateAttribute::CULLFACE) != nullptr, true);
}

} // namespace
