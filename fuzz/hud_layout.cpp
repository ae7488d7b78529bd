// HUD layout files: the input is a layout file, or two split at a line "%%" (the second is
// the file "Huds/other.xml" the first may import), read by the HUD as it reads its own and
// drawn for two frames, flat and in 3-D, through a backend that draws nothing.

#include "fuzz/globals_support.hpp"

#include "src/Instrumentation/HUD/hud.hpp"
#include "src/Instrumentation/HUD/hud_gl.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/misc/resource_manager.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// One HUD object, built on the first input and kept for the process, takes each input through
// load, two rounds of update and draw, and deleteItems. The two layout files are rewritten before
// every load, so a run reads only its own text. Drawing calls end in empty overrides and text is
// measured by arithmetic, so neither a GL context nor a font file is needed.
class NullGL final : public HUDGL
{
public:
    void viewport(int, int, int, int) override {}
    void enable(GLenum) override {}
    void disable(GLenum) override {}
    void blendFunc(GLenum, GLenum) override {}
    void alphaFunc(GLenum, float) override {}
    void hint(GLenum, GLenum) override {}
    void color3(float, float, float) override {}
    void color4(float, float, float, float) override {}
    void lineWidth(float) override {}
    void pointSize(float) override {}
    void lineStipple(int, unsigned short) override {}
    void clipPlane(int, const double[4]) override {}
    void pushAttrib(GLbitfield) override {}
    void popAttrib() override {}
    void matrixMode(GLenum) override {}
    void pushMatrix() override {}
    void popMatrix() override {}
    void loadIdentity() override {}
    void ortho(double, double, double, double, double, double) override {}
    void loadMatrix(const double[16]) override {}
    void multMatrix(const double[16]) override {}
    void scale(float, float, float) override {}
    void translate(float, float, float) override {}
    void rotate(float, float, float, float) override {}
    void begin(GLenum) override {}
    void vertex(float, float) override {}
    void end() override {}
    void beginText(const HUD::Font&) override {}
    void putText(const HUD::Font&, float, float, float, const char*) override {}
    void endText(const HUD::Font&) override {}
};

class FixedFont final : public HUD::Font
{
public:
    // Width grows by 0.6 of the size per byte, not per character: "ABCD" at size 10 gives 24 wide
    // and 7 high. The text must be non-null and zero-terminated for strlen.
    HUD::TextBox bbox(const char* text, float size) const override
    {
        return {0.0f, float(std::strlen(text)) * 0.6f * size, 0.0f, 0.7f * size};
    }
    float gap() const override { return 1.0f; }
};

// Truncating drops the tail of a longer earlier input; the stream closes on return, before the
// layout is loaded.
void writeFile(const KSPath& path, const std::string& text)
{
    std::ofstream out(path.utf8Str(), std::ios::binary | std::ios::trunc);
    out << text;
}

HUD& hud()
{
    static HUD* made = [] {
        // Must come first: it creates the data folder and the globals that the steps below use.
        const fuzz::GlobalState& state = fuzz::globalState();
        // An ofstream does not create folders, so writeFile needs this one in place.
        keelson::Dir(state.data / "Huds").create(0755);
        keelson::ResourceManager::instance()->addBasePath(state.data);
        auto* h = new HUD; // lives as long as the process
        h->setFont(std::make_unique<FixedFont>());
        avSetDouble("/velocities/uBody-fps", 200);
        avSetDouble("/velocities/wBody-fps", 10);
        avSetDouble("/orientation/pitch-deg", 3);
        avSetDouble("/orientation/roll-deg", 20);
        return h;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HUD& h = hud();
    const fuzz::GlobalState& state = fuzz::globalState();
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string first = input, second;
    const std::size_t split = input.find("\n%%\n");
    if (split != std::string::npos) {
        // The first part keeps its newline and the four separator bytes are skipped: "a\n%%\nb"
        // has split 1 and gives "a\n" and "b". Further separators stay in the second part.
        first = input.substr(0, split + 1);
        second = input.substr(split + 4);
    }
    writeFile(state.data / "Huds/fuzz.xml", first);
    // Written even when empty, so an import cannot pick up the previous input's file.
    writeFile(state.data / "Huds/other.xml", second);

    avSetBool("/sim/hud/enable3d[1]", false);
    avSetBool("/sim/hud/visibility[1]", true);
    h.load("Huds/fuzz.xml", 320, 240, 0, "");
    NullGL gl;
    h.update(0.3);
    h.draw(gl, HUD::ViewParams{});
    // The same loaded items are drawn again, now with the 3-D flag on.
    avSetBool("/sim/hud/enable3d[1]", true);
    h.update(0.3);
    h.draw(gl, HUD::ViewParams{0.5, 60, 10, -5});
    // The HUD outlives this call, so this layout's items are dropped before the next input.
    h.deleteItems();
    return 0;
}
