// Techniques on a real graphics context: a private Xvfb with Mesa, whose answers are compared
// with what glxinfo reports for the same display.

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/scene/material/probe/effect_quad.hpp"
#include "keelson/scene/material/probe/effect_report.hpp"
#include "keelson/scene/material/technique.hpp"
#include "keelson/structure/tests/test_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <osgDB/ReadFile>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include <unistd.h>

namespace {

using keelson::platform::ChildProcess;
using testing::HasSubstr;

/// Every line a program prints; empty when it cannot be started.
std::vector<std::string> outputOf(const std::vector<std::string>& argv, int* status = nullptr)
{
    std::vector<std::string> lines;
    std::unique_ptr<ChildProcess> child = ChildProcess::start(argv, true);
    // After a failed start status keeps the caller's value. Callers that check it begin with -1,
    // so a program that did not start cannot pass for one that exited with 0.
    if (!child)
        return lines;
    for (std::string line; child->readLine(line);)
        lines.push_back(line);
    const int code = child->wait();
    if (status)
        *status = code;
    return lines;
}

// One virtual display serves the whole suite, from before the first test until after the last.
// When it cannot start, each test of the fixture is skipped in SetUp() rather than failed.
class EffectContext : public testing::Test
{
protected:
    static void SetUpTestSuite() { display = keelson::platform::VirtualDisplay::start(); }
    static void TearDownTestSuite() { display.reset(); }
    void SetUp() override
    {
        if (!display)
            GTEST_SKIP() << "Xvfb could not be started";
    }
    static std::unique_ptr<keelson::platform::VirtualDisplay> display;
};

std::unique_ptr<keelson::platform::VirtualDisplay> EffectContext::display;

// Evaluates one predicate, given as XML, for one context. T must be the type the expression really
// yields, such as float for glversion and bool for glsl-supported, because the cast at the end is
// unchecked.
template <typename T>
T evaluate(const std::string& xml, unsigned contextId)
{
    auto cfg = keelson::test::tree("<PropertyList>" + xml + "</PropertyList>");
    keelson::expression::ExpressionParser parser;
    parser.getBindingLayout().addVariable("__contextId", keelson::expression::INT);
    KSSharedPtr<keelson::Expression> e = parser.read(cfg->getChild(0));
    keelson::expression::FixedLengthBinding<1> binding;
    binding.getBindings()[0] = keelson::expression::TypedValue(int(contextId));
    return static_cast<KSExpression<T>*>(e.get())->getValue(&binding);
}

TEST_F(EffectContext, ContextPredicatesAgreeWithGlxinfo)
{
    std::string version;
    for (const std::string& line : outputOf({"glxinfo", "-B"}))
        if (line.rfind("OpenGL version string: ", 0) == 0)
            version = line.substr(23, line.find(' ', 23) - 23);
    std::set<std::string> extensions;
    bool inList = false;
    for (const std::string& line : outputOf({"glxinfo"})) {
        // The whole line has to match, so other headings such as "OpenGL core profile extensions:"
        // do not open the list. It closes at the first empty or unindented line.
        if (line == "OpenGL extensions:") {
            inList = true;
            continue;
        }
        if (inList && (line.empty() || line[0] != ' '))
            inList = false;
        if (inList) {
            std::istringstream words(line);
            for (std::string w; words >> w;)
                extensions.insert(w.substr(0, w.find(',')));
        }
    }
    // std::stof throws on an empty string, and an empty set would expect each extension to be
    // missing, so both are ruled out first.
    ASSERT_FALSE(version.empty()) << "glxinfo printed no version";
    ASSERT_FALSE(extensions.empty()) << "glxinfo printed no extensions";

    keelson::probe::GLDriverAllocations driver;
    osg::ref_ptr<osg::GraphicsContext> gc = keelson::probe::openContext();
    ASSERT_TRUE(gc);
    ASSERT_TRUE(gc->makeCurrent());
    const unsigned id = gc->getState()->getContextID();
    EXPECT_FLOAT_EQ(evaluate<float>("<glversion/>", id), std::stof(version));
    // The made-up name covers the negative answer, which the other three may not give on a capable
    // driver.
    for (const char* name : {"GL_ARB_multitexture", "GL_ARB_vertex_buffer_object", "GL_EXT_framebuffer_object",
                             "GL_VANESIM_made_up_extension"})
        EXPECT_EQ(evaluate<bool>(std::string("<extension-supported>") + name + "</extension-supported>", id),
                  extensions.count(name) == 1)
            << name;
    EXPECT_TRUE(evaluate<bool>("<glsl-supported/>", id));
    EXPECT_GE(evaluate<float>("<shader-language/>", id), 1.2f);
    gc->releaseContext();
    gc->close();
}

TEST_F(EffectContext, TheProbeValidatesEachTechnique)
{
    int status = -1;
    const std::vector<std::string> lines =
        outputOf({EFFECT_PROBE, "--validate", std::string(KS_TEST_DIR) + "/data/probe_effect.xml"}, &status);
    EXPECT_EQ(status, 0);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    // The colon and space matter here: ": invalid" does not contain ": valid".
    EXPECT_THAT(text, HasSubstr("technique \"shaders\": valid\n"));
    EXPECT_THAT(text, HasSubstr("technique \"impossible\": invalid\n"));
    EXPECT_THAT(text, HasSubstr("technique \"2\": valid\n"));
}

// Uses no fixture, so it runs without Xvfb too. The last run is the control: the same program
// exits with 0 for a good file, so 1 is not its answer to everything.
TEST(EffectProbe, AnUnknownKeywordExitsWithStatus1)
{
    int status = -1;
    outputOf({EFFECT_PROBE, std::string(KS_TEST_DIR) + "/data/unknown_keyword.xml"}, &status);
    EXPECT_EQ(status, 1);
    outputOf({EFFECT_PROBE, std::string(KS_TEST_DIR) + "/data/no_such_file.xml"}, &status);
    EXPECT_EQ(status, 1);
    outputOf({EFFECT_PROBE, std::string(KS_TEST_DIR) + "/data/probe_effect.xml"}, &status);
    EXPECT_EQ(status, 0);
}

} // namespace

namespace {

// Every effect the simulator ships builds by name, has a technique valid on Mesa, and its
// shaders compile and link there.
TEST_F(EffectContext, EveryShippedEffectRealisesAValidTechniqueWithLinkedPrograms)
{
    const std::string data = VANESIM_SOURCE_DATA_DIR;
    std::vector<std::string> names;
    // Subdirectories are not searched. Effects/terrain-default.eff becomes
    // "Effects/terrain-default", the form in which the probe is given the name below.
    for (const auto& entry : std::filesystem::directory_iterator(data + "/Effects"))
        if (entry.path().extension() == ".eff")
            names.push_back("Effects/" + entry.path().stem().string());
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        int status = -1;
        const std::vector<std::string> lines = outputOf({EFFECT_PROBE, "--validate", "--data=" + data, name}, &status);
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        EXPECT_EQ(status, 0) << name << "\n" << text;
        EXPECT_THAT(text, testing::ContainsRegex("technique \"[^\"]*\": valid\n")) << name;
        EXPECT_THAT(text, testing::Not(HasSubstr("failed:"))) << name << "\n" << text;
        // Effects/schemes is excused only from showing a linked program; the exit status, the
        // valid technique and the absence of failures are still required of it.
        if (name != "Effects/schemes") {
            EXPECT_THAT(text, HasSubstr(": linked")) << name << "\n" << text;
        }
    }
}

} // namespace

namespace {

// The probe draws a shipped effect's quad into a PNG: lit, the quad grey-white on black.
TEST_F(EffectContext, TheProbeDrawsAQuadWithAShippedEffect)
{
    // The process id keeps runs going on at the same time from sharing a file, and removing a
    // leftover first means the image read below comes from this run.
    const std::string png =
        (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-terrain-default-quad.png")).string();
    std::filesystem::remove(png);
    int status = -1;
    const std::vector<std::string> lines = outputOf(
        {EFFECT_PROBE, "--data=" + std::string(VANESIM_SOURCE_DATA_DIR), "--png=" + png, "Effects/terrain-default"},
        &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(lines.back(), "wrote " + png);
    osg::ref_ptr<osg::Image> image = osgDB::readImageFile(png);
    std::filesystem::remove(png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->s(), 256);
    // In an image 256 pixels wide, column 128 is the middle, while (4, 4) lies outside the quad.
    // The tolerance of 2/255 is two steps of an 8-bit channel.
    const osg::Vec4f centre = keelson::probe::EffectQuadView::pixel(*image, 128, 128);
    const osg::Vec4f corner = keelson::probe::EffectQuadView::pixel(*image, 4, 4);
    EXPECT_GT(centre.r(), 0.5f);
    EXPECT_NEAR(centre.r(), centre.g(), 2.0f / 255);
    EXPECT_NEAR(centre.g(), centre.b(), 2.0f / 255);
    EXPECT_EQ(corner.r() + corner.g() + corner.b(), 0.0f);
}

} // namespace
