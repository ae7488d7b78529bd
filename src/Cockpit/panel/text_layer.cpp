/*
 * Turns a layer's chunks into one string and draws it in a texture font. Each chunk formats a
 * literal or a property value into its own buffer, refreshText() joins the results, and draw()
 * puts the string on screen. Drawing rebuilds the string through refreshIfDue(), so formatting
 * runs at intervals and not on each frame, while avRefreshPanelTexts() rebuilds a whole panel at
 * once. The renderer is shared between layers, so draw() sets font, size and slant anew before it
 * writes.
 */
#include "src/Cockpit/panel/text_layer.hpp"

#include "src/GUI/fonts/font_cache.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/printf_format.hpp"

#include <osg/GL>
#include <plib/fnt.h>

#include <cmath>
#include <cstdio>

namespace {

/// The text output state every text layer shares: font, point size, slant, position.
fntRenderer& renderer()
{
    static fntRenderer shared;
    return shared;
}

fntTexFont* findFont(const std::string& name) { return AVFontCache::instance()->getTexFont(name, 15, 0); }

/// The panel file's format when it fits the chunk's one argument, else the chunk's default.
std::string chunkFormat(const std::string& format, keelson::strutils::PrintfArgument argument,
                        const char* fallback)
{
    if (format.empty())
        return fallback;
    // getText() hands this string to snprintf with a single argument, so a second conversion or
    // one of another type would read an argument that is not there. An empty result counts as
    // refused and selects the fallback.
    std::string safe = keelson::strutils::sanitizePrintfFormat(format, {argument});
    return safe.empty() ? fallback : safe;
}

} // namespace

AVTextLayer::Chunk::Chunk(const std::string& text, const std::string& format)
    : _type(TEXT), _text(text), _fmt(chunkFormat(format, keelson::strutils::PrintfArgument::String, "%s"))
{
}

AVTextLayer::Chunk::Chunk(Type type, KSPropertyNode* node, const std::string& format, float mult, float offs,
                          bool truncation)
    : _type(type), _node(node), _mult(mult), _offs(offs), _trunc(truncation)
{
    // The argument kind chosen here must match what getText() passes for the type: a double for
    // DOUBLE_VALUE, a C string otherwise.
    _fmt = type == DOUBLE_VALUE ? chunkFormat(format, keelson::strutils::PrintfArgument::Double, "%.2f")
                                : chunkFormat(format, keelson::strutils::PrintfArgument::String, "%s");
}

// The result points into the chunk's own buffer and holds until the next call; text beyond 1023
// bytes is cut.
const char* AVTextLayer::Chunk::getText()
{
    _buf[0] = '\0';
    if (!test())
        return _buf;
    switch (_type) {
    case TEXT:
        std::snprintf(_buf, sizeof _buf, _fmt.c_str(), _text.c_str());
        break;
    case TEXT_VALUE:
        std::snprintf(_buf, sizeof _buf, _fmt.c_str(), _node ? _node->getStringValue() : "");
        break;
    case DOUBLE_VALUE: {
        // A missing node counts as 0, so the offset still shows. Truncation comes after scale and
        // offset and goes toward zero: 1.5 with mult 2 and offs 0.75 gives 3.75, then 3.
        float v = (_node ? _node->getFloatValue() : 0.0f) * _mult + _offs;
        if (_trunc)
            v = std::trunc(v);
        std::snprintf(_buf, sizeof _buf, _fmt.c_str(), double(v));
        break;
    }
    }
    return _buf;
}

AVTextLayer::AVTextLayer(int w, int h) : AVInstrumentLayer(w, h), _lastUpdate(KSTimeStamp::now()) {}

void AVTextLayer::setFontName(const std::string& name)
{
    _fontName = name + ".txf";
    if (!findFont(_fontName))
        KS_LOG(KS_COCKPIT, KS_WARN, "unable to find font:" << name);
}

void AVTextLayer::refreshText()
{
    _value.clear();
    for (const auto& chunk : _chunks)
        _value += chunk->getText();
}

bool AVTextLayer::refreshIfDue(const KSTimeStamp& now)
{
    const int64_t elapsedUs = (now - _lastUpdate).toUSecs();
    // A clock set back makes the elapsed time negative; without the second test the text would
    // stay frozen until the clock caught up.
    if (elapsedUs > 100000 || now < _lastUpdate) {
        refreshText();
        _lastUpdate = now;
        return true;
    }
    return false;
}

void AVTextLayer::draw(osg::State& state)
{
    if (!test())
        return;
    glColor4fv(_color.ptr());
    applyTransformations();
    fntTexFont* font = findFont(_fontName);
    if (!font)
        return;
    fntRenderer& text = renderer();
    text.setFont(font);
    text.setPointSize(_pointSize);
    text.setSlant(0);
    text.begin();
    text.start3f(0, 0, 0);
    refreshIfDue(KSTimeStamp::now());
    glFrontFace(GL_CW);
    text.puts(_value.c_str());
    glFrontFace(GL_CCW);
    text.end();
    glColor4f(1, 1, 1, 1);
    // The font bound its own texture behind the scene graph's back.
    state.haveAppliedTextureAttribute(0, osg::StateAttribute::TEXTURE);
}

namespace {

// Calls refreshText() directly, so _lastUpdate stays as it was and layers whose condition fails
// are refreshed too. Groups are followed down through their nested groups.
void refreshLayers(const std::vector<KSSharedPtr<AVInstrumentLayer>>& layers)
{
    for (const auto& layer : layers) {
        if (auto* text = dynamic_cast<AVTextLayer*>(layer.get()))
            text->refreshText();
        else if (auto* group = dynamic_cast<AVGroupLayer*>(layer.get()))
            refreshLayers(group->layers());
    }
}

} // namespace

void avRefreshPanelTexts(AVPanel& panel)
{
    for (const auto& instrument : panel.instruments())
        if (auto* layered = dynamic_cast<AVLayeredInstrument*>(instrument.get()))
            refreshLayers(layered->layers());
}
