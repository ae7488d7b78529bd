// The start-up tables against the GL and scene-graph headers, and the render bin they
// register.

#include "keelson/scene/material/startup_tables.hpp"

#include <gtest/gtest.h>

#include <osg/GL>
#include <osg/Texture>

#include <GL/glext.h>

namespace {

using namespace keelson;

TEST(StartupTables, CompositorKeywordsMatchTheHeaders)
{
    using F = compositor::BufferFormat;
    // Internal format, pixel format and type, in that order. The expected values come from the GL
    // headers, so a mistyped number in the table shows up here.
    const struct {
        const char* name;
        F format;
    } formats[] = {
        {"rgb8", {GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE}},
        {"rgba8", {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}},
        {"rgb16f", {GL_RGB16F_ARB, GL_RGBA, GL_FLOAT}},
        {"rgba32f", {GL_RGBA32F_ARB, GL_RGBA, GL_FLOAT}},
        {"rg16f", {GL_RG16F, GL_RG, GL_FLOAT}},
        {"depth16", {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT}},
        {"depth32f", {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT}},
        {"depth-stencil", {GL_DEPTH24_STENCIL8_EXT, GL_DEPTH_STENCIL_EXT, GL_FLOAT}},
    };
    const auto& table = compositor::bufferFormats();
    // Eight of the fourteen entries are compared below; the count catches an entry added or lost
    // among the rest.
    EXPECT_EQ(table.size(), 14u);
    for (const auto& c : formats) {
        // Asserted first because at() throws on a missing name, which would end the test without
        // saying which one.
        ASSERT_TRUE(table.count(c.name)) << c.name;
        EXPECT_EQ(table.at(c.name), c.format) << c.name;
    }
    // The same entry in plain numbers, independent of the header's names.
    EXPECT_EQ(table.at("rgb8"), (F{0x8051, 0x1908, 0x1401}));

    EXPECT_EQ(compositor::textureFilters().at("linear-mipmap-nearest"), GL_LINEAR_MIPMAP_NEAREST);
    EXPECT_EQ(compositor::comparisonFunctions().at("gequal"), GL_GEQUAL);
    EXPECT_EQ(compositor::shadowTextureModes().at("intensity"), GL_INTENSITY);
    EXPECT_EQ(compositor::wrapModes().at("mirror"), GL_MIRRORED_REPEAT);
    EXPECT_EQ(compositor::wrapModes().at("clamp-to-border"), GL_CLAMP_TO_BORDER);

    const auto& components = compositor::attachmentComponents();
    EXPECT_EQ(components.at("color7"), osg::Camera::COLOR_BUFFER7);
    // The numeric values are pinned beside the names, so an enumerator that moves in the
    // scene-graph headers is noticed.
    EXPECT_EQ(int(components.at("color7")), 11);
    EXPECT_EQ(int(components.at("packed-depth-stencil")), 2);
    EXPECT_EQ(int(components.at("depth")), 0);
    EXPECT_EQ(components.count("Color7"), 0u);
}

TEST(StartupTables, RenderBinAndCanvasNamesExist)
{
    EXPECT_TRUE(haveRenderBinPrototype("PreOrderBin"));
    // An unknown name must give false; otherwise the check above would prove nothing about
    // registration.
    EXPECT_FALSE(haveRenderBinPrototype("NoSuchBin"));
    EXPECT_TRUE(canvas::isGeoName("lat-geo"));
    // The ending alone is not enough; something with a hyphen has to stand before it.
    EXPECT_FALSE(canvas::isGeoName("geo"));
    // Shorter than the ending itself, so a comparison from the back must not run past the start of
    // the string.
    EXPECT_FALSE(canvas::isGeoName("-ge"));
    EXPECT_EQ(canvas::names::PROJECTION, "projection");
    // The tables can be used while nothing is registered in them: they are empty, not absent.
    EXPECT_TRUE(canvas::childFactories().empty());
    EXPECT_TRUE(compositor::getPassBuilderMap().empty());
    EXPECT_EQ(canvas::kMaxLayoutSize, 2147483647);
}

} // namespace
