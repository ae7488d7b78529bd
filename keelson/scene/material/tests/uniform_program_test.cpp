// Uniform and program elements: sharing through the caches, the process-wide uniforms,
// property bindings, shader lookup errors and the shader reload.

#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/shader_program.hpp"
#include "keelson/scene/material/uniform_builder.hpp"
#include "keelson/scene/material/tests/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <osg/Program>

#include <filesystem>
#include <fstream>

namespace {

using keelson::Effect;
using keelson::UniformCache;
using keelson::test::LogCapture;
using testing::HasSubstr;
namespace fs = std::filesystem;

// The name is set after the parse, so it replaces any name the XML itself carries. Two calls that
// leave it at "test" build effects of the same name, which matters because uniform sharing depends
// on the effect name. The result is null when the effect cannot be built, and the failure tests
// rely on that.
osg::ref_ptr<Effect> built(const std::string& xml, const char* name = "test")
{
    KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
    readProperties(xml.data(), int(xml.size()), tree.get(), 0, true);
    tree->setStringValue("name", name);
    return keelson::makeEffect(tree.get(), true, nullptr);
}

// An index with no technique or pass throws from at(), while a uniform the pass lacks comes back
// as null. The pointer is not counted here, so the caller must keep the effect alive while using
// it.
osg::Uniform* uniformOf(Effect* effect, int technique, int pass, const char* name)
{
    return effect->techniques.at(technique)->passes.at(pass)->getUniform(name);
}

// The uniform cache is shared by the whole process. It is emptied on both sides of each test so
// that uniforms and queued listeners left by one cannot change pointer comparisons or
// queuedCount() in another.
class Uniforms : public testing::Test
{
protected:
    void SetUp() override { UniformCache::instance()->reset(); }
    void TearDown() override { UniformCache::instance()->reset(); }
};

TEST_F(Uniforms, TwoPassesBindingOneParameterShareOneUniformAndOneListener)
{
    osg::ref_ptr<Effect> effect = built(R"(<PropertyList>
      <parameters><visibility><use>/environment/visibility-m</use></visibility></parameters>
      <technique><pass><uniform><name>visibility</name><type>float</type><value><use>visibility</use></value></uniform></pass>
                 <pass><uniform><name>visibility</name><type>float</type><value><use>visibility</use></value></uniform></pass></technique>
    </PropertyList>)");
    ASSERT_TRUE(effect);
    osg::Uniform* first = uniformOf(effect.get(), 0, 0, "visibility");
    ASSERT_TRUE(first);
    EXPECT_EQ(first, uniformOf(effect.get(), 0, 1, "visibility"));
    EXPECT_EQ(first->getDataVariance(), osg::Object::DYNAMIC);
    // Two passes bind the parameter, yet one entry is queued, because the second pass finds the
    // uniform already made and adds no listener of its own.
    EXPECT_EQ(UniformCache::instance()->queuedCount(), 1u);

    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    // The value is set before the listeners are attached. Nothing changes it between attaching and
    // the first read, so 12000 can reach the uniform only if attaching also copies the current
    // value.
    root->setFloatValue("/environment/visibility-m", 12000.0f);
    LogCapture log;
    UniformCache::instance()->attachQueuedListeners(root.get());
    EXPECT_THAT(log.take(), HasSubstr("Adding 1 listeners for effects."));
    float value = 0;
    ASSERT_TRUE(first->get(value));
    EXPECT_FLOAT_EQ(value, 12000.0f);
    // This second write comes after attaching and tests the listener itself: 800 must be in the
    // uniform as soon as the setter returns, with no update step between.
    root->setFloatValue("/environment/visibility-m", 800.0f);
    ASSERT_TRUE(first->get(value));
    EXPECT_FLOAT_EQ(value, 800.0f);

    // The same declaration in an effect of another name is another uniform.
    osg::ref_ptr<Effect> other = built(R"(<PropertyList>
      <parameters><visibility><use>/environment/visibility-m</use></visibility></parameters>
      <technique><pass><uniform><name>visibility</name><type>float</type><value><use>visibility</use></value></uniform></pass></technique>
    </PropertyList>)", "other");
    EXPECT_NE(uniformOf(other.get(), 0, 0, "visibility"), first);
}

TEST_F(Uniforms, TypesValuesAndTheSharedUniforms)
{
    // These declarations cover the ways a type is found. "scale" gives none and its double value
    // yields a FLOAT uniform; "label" has only a string, from which no type follows, so it is left
    // out; the last has no name. Neither of these two stops the effect from being built.
    osg::ref_ptr<Effect> a = built(R"(<PropertyList><technique><pass>
      <uniform><name>texture</name><type>sampler-2d</type><value type="int">0</value></uniform>
      <uniform><name>colorMode</name><type>int</type><value type="int">2</value></uniform>
      <uniform><name>scale</name><value type="double">0.5</value></uniform>
      <uniform><name>tint</name><type>float-vec4</type><value type="vec4d">1 0.5 0.25 1</value><positioned>true</positioned></uniform>
      <uniform><name>label</name><value>text</value></uniform>
      <uniform><value type="int">1</value></uniform>
    </pass></technique></PropertyList>)", "a");
    osg::ref_ptr<Effect> b = built(R"(<PropertyList><technique><pass>
      <uniform><name>texture</name><type>sampler-2d</type><value type="int">0</value></uniform>
      <uniform><name>normals</name><type>sampler-2d</type><value type="int">1</value></uniform>
      <uniform><name>colorMode</name><type>int</type><value type="int">3</value></uniform>
    </pass></technique></PropertyList>)", "b");
    ASSERT_TRUE(a && b);
    // Effects "a" and "b" have different names, which would normally give them separate uniforms.
    // A sampler-2d "texture" with value 0 is the exception and resolves to one process-wide
    // object.
    EXPECT_EQ(uniformOf(a.get(), 0, 0, "texture"), keelson::texture0Uniform());
    EXPECT_EQ(uniformOf(b.get(), 0, 0, "texture"), keelson::texture0Uniform());
    EXPECT_EQ(uniformOf(a.get(), 0, 0, "colorMode"), keelson::colorModeUniform(2));
    osg::Uniform* mode3 = uniformOf(b.get(), 0, 0, "colorMode");
    ASSERT_TRUE(mode3);
    // Mode 3 must not fall back to the shared uniform for mode 0, so both the pointer and the
    // stored value are checked.
    EXPECT_NE(mode3, keelson::colorModeUniform(0));
    int three = 0;
    EXPECT_TRUE(mode3->get(three));
    EXPECT_EQ(three, 3);
    ASSERT_TRUE(uniformOf(b.get(), 0, 0, "normals"));
    // Same type as "texture" but value 1, so it must not be given the shared uniform that stands
    // for 0.
    EXPECT_NE(uniformOf(b.get(), 0, 0, "normals"), keelson::texture0Uniform());

    osg::Uniform* scale = uniformOf(a.get(), 0, 0, "scale");
    ASSERT_TRUE(scale);
    EXPECT_EQ(scale->getType(), osg::Uniform::FLOAT);
    EXPECT_EQ(uniformOf(a.get(), 0, 0, "label"), nullptr);
    const auto& positioned = a->techniques[0]->passes[0]->getPositionedUniformMap();
    ASSERT_EQ(positioned.count("tint"), 1u);
    // The vec4d value arrives as a Vec4f. Exact comparison works because 1, 0.5 and 0.25 have
    // exact float forms.
    EXPECT_EQ(positioned.at("tint"), osg::Vec4f(1, 0.5f, 0.25f, 1));

    // Capture starts only now, so the alert about "label" must come from the build below and not
    // from effect "a", which has the same faulty declaration.
    LogCapture log(KS_ALERT);
    built("<PropertyList><technique><pass><uniform><name>label</name><value>text</value></uniform></pass></technique></PropertyList>");
    EXPECT_THAT(log.take(), HasSubstr("Can't deduce type of uniform label"));
    // An unknown type name is treated more strictly than a type that can't be deduced: it fails
    // the whole effect instead of dropping one uniform.
    EXPECT_FALSE(built("<PropertyList><technique><pass><uniform><name>x</name><type>float-vec2</type><value>1</value>"
                       "</uniform></pass></technique></PropertyList>"));
    EXPECT_THAT(log.take(), HasSubstr("findAttr: could not find attribute float-vec2"));
}

class Programs : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name keep the directories apart when several tests or test
        // processes run at once.
        _dir = fs::temp_directory_path() /
               ("programs-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(_dir / "Shaders");
        keelson::ResourceManager::reset();
        keelson::ResourceManager::instance()->addBasePath(KSPath(_dir.string()));
    }
    void TearDown() override
    {
        // The resource manager is reset before the directory goes, so it never holds a base path
        // that has been deleted.
        keelson::ResourceManager::reset();
        fs::remove_all(_dir);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call reads it. An existing file is overwritten, which the reload test uses.
    void write(const std::string& name, const std::string& text) { std::ofstream(_dir / name) << text; }
    static osg::Program* programOf(Effect* effect)
    {
        // A pass without a program gives null, and the cast keeps it null.
        return static_cast<osg::Program*>(effect->techniques.at(0)->passes.at(0)->getAttribute(osg::StateAttribute::PROGRAM));
    }
    static std::string pass(const std::string& program) { return "<PropertyList><technique><pass><program>" + program + "</program></pass></technique></PropertyList>"; }

    fs::path _dir;
};

TEST_F(Programs, EqualShaderListsShareOneProgramAndReloadTakesTheNewSource)
{
    const std::string unique = testing::UnitTest::GetInstance()->current_test_info()->name();
    write("Shaders/share.vert", "void main() { gl_Position = ftransform(); }\n");
    write("Shaders/share.frag", "void main() { gl_FragColor = vec4(1.0); }\n");
    osg::ref_ptr<Effect> one = built(pass("<vertex-shader>Shaders/share.vert</vertex-shader><fragment-shader>Shaders/share.frag</fragment-shader>"));
    // The same two shaders in reverse order. The program must still match that of "one", so the
    // order of the elements plays no part in the lookup.
    osg::ref_ptr<Effect> two = built(pass("<fragment-shader>Shaders/share.frag</fragment-shader><vertex-shader>Shaders/share.vert</vertex-shader>"));
    osg::ref_ptr<Effect> other = built(pass("<vertex-shader>Shaders/share.vert</vertex-shader><fragment-shader>Shaders/share.frag</fragment-shader>"
                                            "<geometry-vertices-out>4</geometry-vertices-out>"));
    ASSERT_TRUE(one && two && other);
    ASSERT_TRUE(programOf(one.get()));
    EXPECT_EQ(programOf(one.get()), programOf(two.get()));
    // The geometry parameters belong to the program: another value is another program.
    EXPECT_NE(programOf(other.get()), programOf(one.get()));
    ASSERT_EQ(programOf(one.get())->getNumShaders(), 2u);
    // Shaders are shared separately from programs: "other" has its own program because of the 4
    // output vertices, yet uses the same vertex shader object.
    EXPECT_EQ(programOf(other.get())->getShader(0), programOf(one.get())->getShader(0));

    write("Shaders/share.frag", "void main() { gl_FragColor = vec4(0.5); }\n");
    keelson::reloadShaders();
    // The shader is fetched again after the reload instead of being kept from before, and index 1
    // is valid because two shaders were asserted above.
    const osg::Shader* fragment = programOf(one.get())->getShader(1);
    EXPECT_EQ(fragment->getType(), osg::Shader::FRAGMENT);
    EXPECT_THAT(fragment->getShaderSource(), HasSubstr("vec4(0.5)"));
}

TEST_F(Programs, MissingOrUnreadableShadersFailTheEffect)
{
    // A directory with a shader's name can be located but not read, which separates the "couldn't
    // read" error from the "Could not locate" one.
    fs::create_directories(_dir / "Shaders/folder.frag");
    write("Shaders/ok.vert", "void main() { gl_Position = ftransform(); }\n");
    struct Case {
        std::string program;
        const char* message;
    };
    // The absolute path lies outside the base path and is reported as not located, even on a
    // machine where that file exists. The attribute case has a valid shader and fails because the
    // attribute has a name but no index.
    const Case cases[] = {
        {"<vertex-shader>Shaders/nope.vert</vertex-shader>", "Could not locate shader Shaders/nope.vert"},
        {"<vertex-shader>/etc/hostname</vertex-shader>", "Could not locate shader /etc/hostname"},
        {"<vertex-shader>Shaders/ok.vert</vertex-shader><fragment-shader>Shaders/folder.frag</fragment-shader>",
         "couldn't read shader "},
        {"<vertex-shader>Shaders/ok.vert</vertex-shader><attribute><name>tangent</name></attribute>",
         "malformed attribute property"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps one case's message from satisfying the check of the
        // next.
        LogCapture log(KS_ALERT);
        EXPECT_FALSE(built(pass(c.program))) << c.program;
        EXPECT_THAT(log.take(), HasSubstr(c.message)) << c.program;
        // Nothing broken was cached: the same element fails again.
        EXPECT_FALSE(built(pass(c.program))) << c.program;
    }
}

} // namespace
