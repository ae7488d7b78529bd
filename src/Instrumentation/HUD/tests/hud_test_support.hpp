// What the HUD's tests share: a GL backend that records every call instead of drawing, a
// fixed-width font that measures without a GL context, and a fixture whose resource folder
// is a temporary data folder the tests write layout files into.
#pragma once

#include "src/Instrumentation/HUD/hud.hpp"
#include "src/Instrumentation/HUD/hud_gl.hpp"
#include "src/Instrumentation/HUD/hud_items.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/resource_manager.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace hudtest {

using avtest::LogCapture;

/// Every call counted; primitives and texts kept with the stipple state they were drawn in.
class RecordingGL : public HUDGL
{
public:
    // `stippled` is copied from the recorder's `stipple` flag when begin() runs, so a later enable
    // or disable does not change a primitive already started.
    struct Primitive {
        GLenum mode;
        std::vector<std::array<float, 2>> points;
        bool stippled;
    };
    struct Text {
        float x, y, size;
        std::string text;
    };

    // Raised once by each GL override and by nothing else, so zero after a draw proves that the
    // item never reached the backend.
    int calls = 0;
    std::vector<Primitive> primitives;
    std::vector<Text> texts;
    std::vector<std::array<double, 16>> matrices; // loadMatrix and multMatrix arguments
    std::vector<std::array<float, 4>> colors;
    std::vector<std::array<double, 4>> clipPlanes;
    std::vector<float> pointSizes;
    std::vector<float> lineWidths;
    std::vector<std::array<float, 4>> rotations;    // degrees, axis
    std::vector<std::array<float, 3>> translations;
    std::vector<std::array<float, 3>> scales;
    std::array<int, 4> lastViewport{};
    bool stipple = false;

    void viewport(int x, int y, int w, int h) override { ++calls; lastViewport = {x, y, w, h}; }
    void enable(GLenum cap) override
    {
        ++calls;
        // Latches for GL_LINE_STIPPLE alone; enabling another capability such as GL_BLEND leaves
        // the flag as it was.
        stipple = stipple || cap == GL_LINE_STIPPLE;
    }
    void disable(GLenum cap) override
    {
        ++calls;
        stipple = stipple && cap != GL_LINE_STIPPLE;
    }
    void blendFunc(GLenum, GLenum) override { ++calls; }
    void alphaFunc(GLenum, float) override { ++calls; }
    void hint(GLenum, GLenum) override { ++calls; }
    // A colour set without alpha is stored with alpha -1, which lets a test tell color3 from
    // color4 in the shared list.
    void color3(float r, float g, float b) override { ++calls; colors.push_back({r, g, b, -1}); }
    void color4(float r, float g, float b, float a) override { ++calls; colors.push_back({r, g, b, a}); }
    void lineWidth(float w) override { ++calls; lineWidths.push_back(w); }
    void pointSize(float s) override { ++calls; pointSizes.push_back(s); }
    void lineStipple(int, unsigned short) override { ++calls; }
    // The plane's index is dropped: entries stand in call order, not by plane number.
    void clipPlane(int, const double p[4]) override { ++calls; clipPlanes.push_back({p[0], p[1], p[2], p[3]}); }
    void pushAttrib(GLbitfield) override { ++calls; }
    void popAttrib() override { ++calls; }
    void matrixMode(GLenum) override { ++calls; }
    void pushMatrix() override { ++calls; }
    void popMatrix() override { ++calls; }
    void loadIdentity() override { ++calls; }
    void ortho(double, double, double, double, double, double) override { ++calls; }
    // Loads and multiplies go into one list in call order, with nothing to tell them apart
    // afterwards.
    void loadMatrix(const double m[16]) override { ++calls; keep(m); }
    void multMatrix(const double m[16]) override { ++calls; keep(m); }
    void scale(float x, float y, float z) override { ++calls; scales.push_back({x, y, z}); }
    void translate(float x, float y, float z) override { ++calls; translations.push_back({x, y, z}); }
    void rotate(float a, float x, float y, float z) override { ++calls; rotations.push_back({a, x, y, z}); }
    void begin(GLenum mode) override { ++calls; primitives.push_back({mode, {}, stipple}); }
    void vertex(float x, float y) override
    {
        ++calls;
        // A vertex before the first begin() has no primitive to join, so it is counted but not
        // stored. end() closes nothing here: a vertex after it would still join the last
        // primitive.
        if (!primitives.empty())
            primitives.back().points.push_back({x, y});
    }
    void end() override { ++calls; }
    void beginText(const HUD::Font&) override { ++calls; }
    void putText(const HUD::Font&, float x, float y, float size, const char* text) override
    {
        ++calls;
        texts.push_back({x, y, size, text});
    }
    void endText(const HUD::Font&) override { ++calls; }

    /// The primitives of one mode.
    std::vector<Primitive> of(GLenum mode) const
    {
        // The matches are copied, so the result stays usable after the recorder is reset or goes
        // out of scope.
        std::vector<Primitive> found;
        for (const Primitive& p : primitives)
            if (p.mode == mode)
                found.push_back(p);
        return found;
    }

private:
    void keep(const double m[16])
    {
        // The parameter m is really a pointer, so the size has to come from `copy`: 16 doubles,
        // 128 bytes.
        std::array<double, 16> copy;
        std::memcpy(copy.data(), m, sizeof copy);
        matrices.push_back(copy);
    }
};

/// Every character 6 units wide and 7 high at point size 10, scaled with the size; no gap.
class FixedFont : public HUD::Font
{
public:
    FixedFont() { setPointSize(10.0f); }
    HUD::TextBox bbox(const char* text, float size) const override
    {
        // "abc" at size 10 measures 3 * 0.6 * 10 = 18 wide and 7 high, from the origin. strlen
        // counts bytes, so a multi-byte UTF-8 character counts more than once.
        const float w = float(std::strlen(text)) * 0.6f * size;
        return {0.0f, w, 0.0f, 0.7f * size};
    }
    float gap() const override { return 0.0f; }
};

class HudTest : public avtest::GlobalsTest
{
protected:
    // The base fixture is set up first, and TearDown undoes the steps in reverse: the HUD goes
    // while the resource manager and the globals are still there.
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        keelson::ResourceManager::instance()->addBasePath(data);
        hud = std::make_unique<HUD>();
        hud->setFont(std::make_unique<FixedFont>());
    }
    void TearDown() override
    {
        hud.reset();
        keelson::ResourceManager::reset();
        avtest::GlobalsTest::TearDown();
    }

    /// Writes a layout file below the data folder; `body` goes inside its PropertyList.
    void write(const std::string& name, const std::string& body)
    {
        const KSPath path = data / name;
        // Two levels are created, outer first: for "Huds/a.xml" the first call names the data
        // folder and the second its Huds folder. A deeper name relies on the first call for
        // everything above its last folder.
        keelson::Dir(path.dirPath().dirPath()).create(0755);
        keelson::Dir(path.dirPath()).create(0755);
        ks_ofstream out(path);
        // The body is written as it stands, without escaping, so it must be valid XML. The stream
        // closes when the function returns, and the file is complete by then.
        out << "<?xml version=\"1.0\"?>\n<PropertyList>" << body << "</PropertyList>\n";
    }

    /// Shows the HUD with the layout file `name` and draws one frame.
    RecordingGL frame(const std::string& name)
    {
        // Both properties are written before init(), and init() runs again on each call, so one
        // test can show several layouts in turn. The recorder is new each time: its counts and
        // lists cover this one draw.
        avGetNode("/sim/hud/path", 0, true)->setStringValue(name);
        avGetNode("/sim/hud/visibility[1]", true)->setBoolValue(true);
        hud->init();
        RecordingGL gl;
        hud->draw(gl, HUD::ViewParams{});
        return gl;
    }

    std::unique_ptr<HUD> hud;
};

} // namespace hudtest
