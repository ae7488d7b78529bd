// The effect geode's .osg wrapper: registered before main, writing the effect when there is one;
// and its .osgt wrapper, which writes the pass the geode is drawn with as a plain state set.

#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osg/Group>
#include <osg/StateSet>
#include <osg/Uniform>
#include <osgDB/Output>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string writeOsg(const osg::Object& object, const std::string& file)
{
    {
        osgDB::Output out(file.c_str());
        EXPECT_TRUE(out.writeObject(object));
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(file);
    return text.str();
}

TEST(EffectGeode, StartsWithoutEffect)
{
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    EXPECT_EQ(geode->getEffect(), nullptr);
    EXPECT_STREQ(geode->libraryName(), "keelson");
    EXPECT_STREQ(geode->className(), "EffectGeode");
}

TEST(EffectGeode, DotOsgWrapperWritesTheEffect)
{
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    const std::string plain = writeOsg(*geode, keelson::test::scratchFile("effect_geode_plain.osg"));
    EXPECT_NE(plain.find("keelson::EffectGeode {"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("effect\n"), std::string::npos) << plain;

    geode->setEffect(new keelson::Effect);
    const std::string withEffect = writeOsg(*geode, keelson::test::scratchFile("effect_geode_effect.osg"));
    EXPECT_NE(withEffect.find("  effect\n"), std::string::npos) << withEffect;
}

/// The geode written as .osgt text and read back.
osg::ref_ptr<osg::Node> writtenAndRead(const keelson::EffectGeode& geode)
{
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("osgt");
    EXPECT_TRUE(rw);
    if (!rw)
        return nullptr;
    std::stringstream text;
    EXPECT_TRUE(rw->writeNode(geode, text).success());
    return rw->readNode(text).getNode();
}

/// A technique of `scheme` whose one pass sets `name` to `value` and turns blending on.
osg::ref_ptr<keelson::Technique> technique(const std::string& scheme, const char* name, float value)
{
    osg::ref_ptr<keelson::Technique> t = new keelson::Technique(true);
    t->setScheme(scheme);
    osg::ref_ptr<keelson::Pass> pass = new keelson::Pass;
    pass->addUniform(new osg::Uniform(name, value));
    pass->setMode(GL_BLEND, osg::StateAttribute::ON);
    t->passes.push_back(pass);
    return t;
}

TEST(EffectGeode, AWrittenSceneCarriesThePassTheGeodeIsDrawnWith)
{
    // The default scheme's valid technique is written, not the shadow scheme's before it; the
    // geode's own state stays beside it.
    osg::ref_ptr<keelson::Effect> effect = new keelson::Effect;
    effect->techniques.push_back(technique("shadow-cast", "shadowOnly", 1.0f));
    effect->techniques.push_back(technique("", "visibility", 16000.0f));
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    geode->getOrCreateStateSet()->addUniform(new osg::Uniform("own", 2.0f));
    geode->setEffect(effect.get());
    osg::ref_ptr<osg::Node> read = writtenAndRead(*geode);
    ASSERT_TRUE(read);
    const osg::StateSet* state = read->getStateSet();
    ASSERT_TRUE(state);
    float value = 0;
    ASSERT_TRUE(state->getUniform("visibility"));
    EXPECT_TRUE(state->getUniform("visibility")->get(value));
    EXPECT_EQ(value, 16000.0f);
    EXPECT_TRUE(state->getUniform("own"));
    EXPECT_FALSE(state->getUniform("shadowOnly"));
    EXPECT_EQ(state->getMode(GL_BLEND), osg::StateAttribute::ON);

    // Without an effect, or with no technique of the default scheme, only the geode's own state.
    for (bool withEffect : {false, true}) {
        osg::ref_ptr<keelson::EffectGeode> plain = new keelson::EffectGeode;
        plain->getOrCreateStateSet()->addUniform(new osg::Uniform("own", 2.0f));
        if (withEffect) {
            osg::ref_ptr<keelson::Effect> shadowOnly = new keelson::Effect;
            shadowOnly->techniques.push_back(technique("shadow-cast", "shadowOnly", 1.0f));
            plain->setEffect(shadowOnly.get());
        }
        osg::ref_ptr<osg::Node> back = writtenAndRead(*plain);
        ASSERT_TRUE(back && back->getStateSet()) << withEffect;
        EXPECT_TRUE(back->getStateSet()->getUniform("own")) << withEffect;
        EXPECT_EQ(back->getStateSet()->getUniformList().size(), 1u) << withEffect;
        EXPECT_EQ(back->getStateSet()->getMode(GL_BLEND), osg::StateAttribute::INHERIT) << withEffect;
    }
}

TEST(EffectGeode, EveryGeodeOfAWrittenSceneCarriesItsOwnPass)
{
    // Many geodes, each drawn with a pass of its own, and two sharing one: read back, each
    // has its own pass's value. A copy of the pass made and freed for each geode in turn came
    // back at the same address, which the writer took for the state it had already written.
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    constexpr int kGeodes = 40;
    for (int i = 0; i < kGeodes; ++i) {
        osg::ref_ptr<keelson::Effect> effect = new keelson::Effect;
        effect->techniques.push_back(technique("", "visibility", float(i)));
        osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
        geode->setEffect(effect.get());
        scene->addChild(geode.get());
    }
    osg::ref_ptr<keelson::EffectGeode> sharing = new keelson::EffectGeode;
    sharing->setEffect(static_cast<keelson::EffectGeode*>(scene->getChild(7))->getEffect());
    scene->addChild(sharing.get());

    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("osgt");
    ASSERT_TRUE(rw);
    std::stringstream text;
    ASSERT_TRUE(rw->writeNode(*scene, text).success());
    osg::ref_ptr<osg::Node> node = rw->readNode(text).getNode();
    osg::Group* read = node ? node->asGroup() : nullptr;
    ASSERT_TRUE(read);
    ASSERT_EQ(read->getNumChildren(), unsigned(kGeodes + 1));
    for (unsigned i = 0; i < read->getNumChildren(); ++i) {
        const osg::StateSet* state = read->getChild(i)->getStateSet();
        const osg::Uniform* visibility = state ? state->getUniform("visibility") : nullptr;
        float value = -1;
        ASSERT_TRUE(visibility && visibility->get(value)) << i;
        EXPECT_EQ(value, float(i < unsigned(kGeodes) ? i : 7)) << i;
    }
}

osg::ref_ptr<osg::Geometry> texturedQuad(bool texCoords = true)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
        v->push_back(osg::Vec3(float(x), float(y), 0));
        t->push_back(osg::Vec2(float(x), float(y)));
    }
    osg::ref_ptr<osg::Vec3Array> n = new osg::Vec3Array(4);
    for (auto& normal : *n)
        normal.set(0, 0, 1);
    g->setVertexArray(v.get());
    g->setNormalArray(n.get(), osg::Array::BIND_PER_VERTEX);
    if (texCoords)
        g->setTexCoordArray(0, t.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    return g;
}

TEST(EffectGeode, GeneratorsFillTheLocationsTheEffectAsksForAndKeepExistingArrays)
{
    osg::ref_ptr<keelson::Effect> effect = new keelson::Effect;
    effect->setGenerator(keelson::Effect::TANGENT, 6);
    effect->setGenerator(keelson::Effect::BINORMAL, 7);
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    geode->setEffect(effect.get());

    osg::ref_ptr<osg::Geometry> fresh = texturedQuad();
    geode->runGenerators(fresh.get());
    auto* tangents = dynamic_cast<osg::Vec4Array*>(fresh->getVertexAttribArray(6));
    ASSERT_TRUE(tangents);
    ASSERT_EQ(tangents->size(), 4u);
    // Texture s runs along +x on this quad, t along +y.
    EXPECT_NEAR((*tangents)[0].x(), 1.0f, 1e-5f);
    EXPECT_NEAR((*tangents)[0].y(), 0.0f, 1e-5f);
    auto* binormals = dynamic_cast<osg::Vec4Array*>(fresh->getVertexAttribArray(7));
    ASSERT_TRUE(binormals);
    EXPECT_NEAR((*binormals)[0].y(), 1.0f, 1e-5f);
    EXPECT_EQ(fresh->getVertexAttribBinding(6), osg::Array::BIND_PER_VERTEX);
    EXPECT_EQ(fresh->getVertexAttribArrayList().size(), 8u);

    osg::ref_ptr<osg::Geometry> taken = texturedQuad();
    osg::ref_ptr<osg::Vec4Array> own = new osg::Vec4Array(4);
    taken->setVertexAttribArray(6, own.get(), osg::Array::BIND_PER_VERTEX);
    geode->runGenerators(taken.get());
    EXPECT_EQ(taken->getVertexAttribArray(6), own.get());
    EXPECT_TRUE(taken->getVertexAttribArray(7));

    // Nothing asked, nothing to generate from, or nothing to generate for: no new arrays.
    osg::ref_ptr<keelson::EffectGeode> asksNothing = new keelson::EffectGeode;
    asksNothing->setEffect(new keelson::Effect);
    osg::ref_ptr<osg::Geometry> plain = texturedQuad();
    asksNothing->runGenerators(plain.get());
    EXPECT_TRUE(plain->getVertexAttribArrayList().empty());
    osg::ref_ptr<osg::Geometry> untextured = texturedQuad(false);
    geode->runGenerators(untextured.get());
    EXPECT_TRUE(untextured->getVertexAttribArrayList().empty());
    geode->runGenerators(nullptr);
    osg::ref_ptr<keelson::EffectGeode> withoutEffect = new keelson::EffectGeode;
    osg::ref_ptr<osg::Geometry> untouched = texturedQuad();
    withoutEffect->runGenerators(untouched.get());
    EXPECT_TRUE(untouched->getVertexAttribArrayList().empty());
}

} // namespace
