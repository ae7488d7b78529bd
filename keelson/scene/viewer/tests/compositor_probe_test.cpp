// The compositor probe on the command line: what it prints of compositor files and of the
// shared uniforms.

#include "keelson/platform/child_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Starts the probe with the given arguments and hands back its output split into lines. When the
// child cannot be started the result is empty, so the callers' checks on line counts or contents
// fail.
std::vector<std::string> run(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{COMPOSITOR_PROBE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> lines;
    std::unique_ptr<keelson::platform::ChildProcess> child = keelson::platform::ChildProcess::start(argv, true);
    if (!child)
        return lines;
    // Output is read to its end before the wait, because a child stuck writing to a full pipe
    // would never exit.
    for (std::string line; child->readLine(line);)
        lines.push_back(line);
    // A non-zero exit marks the calling test as failed but still returns the lines, so the later
    // checks show what was printed.
    EXPECT_EQ(child->wait(), 0);
    return lines;
}

// The data file has to bind one format per texture unit, from unit 0 upwards, in the order of the
// table below, since the unit number is the index used for the comparison.
TEST(CompositorProbe, PrintsEveryFormatAsTheGLHeadersNumberIt)
{
    struct Triple {
        unsigned internal, source, type;
        bool operator==(const Triple&) const = default;
    };
    // The position in the table is the unit: GL_RGB8 is expected on unit 0 and
    // GL_DEPTH_COMPONENT24 on unit 10. GL_RGB8 is paired with a GL_RGBA source, so the source
    // format does not simply mirror the internal one.
    const std::vector<Triple> expected = {
        {GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE},
        {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {GL_RGB16F, GL_RGBA, GL_FLOAT},
        {GL_RGB32F, GL_RGBA, GL_FLOAT},
        {GL_RGBA16F, GL_RGBA, GL_FLOAT},
        {GL_RGBA32F, GL_RGBA, GL_FLOAT},
        {GL_R32F, GL_RED, GL_FLOAT},
        {GL_RG16F, GL_RG, GL_FLOAT},
        {GL_RG32F, GL_RG, GL_FLOAT},
        {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
        {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT},
        {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_FLOAT},
        {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
        {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT},
    };
    // Keyed by unit, so two bindings on one unit collapse into one entry and the size check
    // notices. A gap is noticed too: reading a missing unit yields a zeroed triple that equals no
    // expected one.
    std::map<unsigned, Triple> printed;
    for (const std::string& line : run({"dump", KS_TEST_DIR "/data/all-formats.xml"})) {
        unsigned unit, internal, source, type;
        // Four conversions mean the line had the whole shape, the literal 4x4x1 size included.
        // Other dump lines stop earlier and are skipped.
        if (std::sscanf(line.c_str(), "  binding unit %u Texture2D 4x4x1 internal-format %x source-format %x source-type %x",
                        &unit, &internal, &source, &type) == 4)
            printed[unit] = {internal, source, type};
    }
    ASSERT_EQ(printed.size(), expected.size());
    for (unsigned unit = 0; unit < expected.size(); ++unit)
        EXPECT_EQ(printed[unit], expected[unit]) << "unit " << unit;
}

// The first dump leaves the shadow property unset and must show the forward pass alone; the second
// sets it and gains a pass, its attachment and one more binding.
TEST(CompositorProbe, TheProjectsPipelineDrawsShadowsOnlyWhenAskedTo)
{
    const std::string data = VANESIM_SOURCE_DATA_DIR "/Compositor/default.xml";
    // The forward pass binds the light grid (GL_RGB32UI) and the light indices (GL_R16UI)
    // of its clustered shading.
    const char* grid = "  binding unit 11 Texture3D 0x0x0 internal-format 0x8D71 source-format 0x8D98 source-type 0x1405";
    const char* indices =
        "  binding unit 12 TextureBuffer 0x1x1 internal-format 0x8234 source-format 0x0000 source-type 0x0000";
    // ElementsAre fixes both order and count, so an unexpected extra binding or attachment fails
    // here.
    EXPECT_THAT(run({"dump", data, "--viewport", "1920x1080"}),
                ElementsAre("compositor \"default\" passes 1",
                            "pass \"forward\" type scene scheme \"\" order 10 cull-mask 0xFFFFFFFF viewport 0 0 1920 "
                            "1080 target window clear-mask 0x4500",
                            grid, indices));
    const std::vector<std::string> shadows =
        run({"dump", data, "--viewport", "1280x720", "--set", "/sim/rendering/shadows/enabled=true"});
    // Seven lines: the compositor, the shadow pass and its depth attachment, the forward pass and
    // its three bindings. The assertion also guards the indexing that follows.
    ASSERT_EQ(shadows.size(), 7u);
    // Order 0 puts the shadow map ahead of the forward pass at order 10, which reads it.
    EXPECT_EQ(shadows[1], "pass \"sun_shadow\" type shadow-map scheme \"shadow-cast\" order 0 cull-mask 0x00000004 "
                          "viewport 0 0 2048 2048 target fbo clear-mask 0x0100");
    EXPECT_EQ(shadows[2], "  attachment depth Texture2D 2048x2048x1 internal-format 0x81A6 source-format 0x1902 "
                          "source-type 0x1406");
    EXPECT_THAT(shadows[3], HasSubstr("pass \"forward\" type scene"));
    // Size and internal format equal those of the depth attachment above, as they must when the
    // forward pass samples the map just drawn.
    EXPECT_THAT(shadows[4], HasSubstr("binding unit 10 Texture2D 2048x2048x1 internal-format 0x81A6"));
    EXPECT_EQ(shadows[5], grid);
    EXPECT_EQ(shadows[6], indices);
}

TEST(CompositorProbe, UpdatePrintsThePreviousFrameAtTheSecondUpdate)
{
    const std::vector<std::string> lines =
        run({"update", "--eye", "6378137", "0", "0", "--near", "1", "--far", "10000", "--frames", "2"});
    // Two frames of fifteen uniforms each, so a uniform at index i in the first frame is at i + 15
    // in the second.
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[10], "av_CameraPositionCart = 6378137 0 0");
    // The eye lies on the equator at the WGS84 semi-major axis, which makes longitude, latitude
    // and height zero.
    EXPECT_EQ(lines[11], "av_CameraPositionGeod = 0 0 0");
    EXPECT_EQ(lines[12], "av_NearFarPlanes = -10000 -10000 9999");
    // This is 2 / log2(far + 1): with far at 10000, 2 / log2(10001) is about 0.1505.
    EXPECT_EQ(lines[13], "av_Fcoef = 0.150513366");
    // No frame came before the first, so its previous view is the identity. Index 21 is the same
    // uniform one frame later (6 + 15) and holds the first frame's view, whose last row is the
    // negated eye.
    EXPECT_EQ(lines[6], "av_PrevViewMatrix = 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
    EXPECT_EQ(lines[21], "av_PrevViewMatrix = 1 0 0 0 0 1 0 0 0 0 1 0 -6378137 0 0 1");
}

} // namespace
