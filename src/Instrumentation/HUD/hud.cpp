/*
 * Supplies what HUD items and the frame draw with: aligned text, line and text batches, a clipping
 * rectangle and damped numeric inputs. A TextEntry copies its string and settles its pen through
 * alignText and alignBox when it is made; TextList::draw later opens one font batch in which each
 * entry puts out its runs. ClipBox::set stores planes from the nodes, and contains answers from
 * those. Input keeps filter state, so one reading affects the next.
 */
#include "src/Instrumentation/HUD/hud.hpp"

#include "src/Instrumentation/HUD/hud_gl.hpp"

#include "src/Main/av_props.hpp"
#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

HUD::TextBox HUD::alignBox(int flags, float& x, float& y, const TextBox& b, float gap)
{
    // The gap enters both the half width and the offset: left 1, right 21 and gap 2 give 9 - 1 =
    // 8, so a pen at 100 goes to 92 and the box spans 93 to 113.
    if (flags & HCENTER)
        x = float(double(x) - ((double(b.right) - b.left - gap) * 0.5 + (double(b.left) - gap)));
    else if (flags & RIGHT)
        x -= b.right;
    else if (flags & LEFT)
        x -= b.left;
    if (flags & VCENTER)
        y = float(double(y) - ((double(b.top) - b.bottom) * 0.5 + b.bottom));
    else if (flags & TOP)
        y -= b.top;
    else if (flags & BOTTOM)
        y -= b.bottom;
    return {b.left + x, b.right + x, b.bottom + y, b.top + y};
}

HUD::TextBox HUD::alignText(const Font* font, const char* text, int flags, float& x, float& y)
{
    const TextBox measured = font ? font->bbox(text, font->pointSize()) : TextBox{0, 0, 0, 0};
    return alignBox(flags, x, y, measured, font ? font->gap() : 0.0f);
}

void HUD::LineList::draw(HUDGL& gl) const { gl.lines(_segments.data(), _segments.size()); }

HUD::TextEntry::TextEntry(const Font* font, float x, float y, std::string_view text, int align, int digits)
    : _font(font), _x(x), _y(y), _digits(digits)
{
    const std::size_t n = std::min(text.size(), kMaxLength);
    std::memcpy(_msg, text.data(), n);
    _msg[n] = '\0';
    if (align && n)
        alignText(font, _msg, align, _x, _y);
}

void HUD::TextEntry::draw(HUDGL& gl) const
{
    if (!_font)
        return;
    const float p = _font->pointSize();
    for (const Run& run : runs())
        gl.putText(*_font, _x + run.xoffset, _y, p * run.scale, run.text.c_str());
}

void HUD::TextList::draw(HUDGL& gl) const
{
    if (!_font || _entries.empty())
        return;
    gl.pushAttrib(GL_COLOR_BUFFER_BIT);
    gl.enable(GL_BLEND);
    gl.beginText(*_font);
    for (const TextEntry& entry : _entries)
        entry.draw(gl);
    gl.endText(*_font);
    // The pushed colour buffer bits bring back the blending state but do not cover texturing, so
    // that is switched off by hand.
    gl.disable(GL_TEXTURE_2D);
    gl.popAttrib();
}

std::vector<HUD::TextEntry::Run> HUD::TextEntry::runs() const
{
    const std::string_view text(_msg);
    if (!_digits)
        return {{std::string(text), 1.0f, 0.0f}};
    const int sign = !text.empty() && text.front() == '-' ? 1 : 0;
    int n = sign;
    for (char c : text)
        n += c >= '0' && c <= '9';
    // "1234.5" has five digits, so k = 2: "34.5" is drawn small at offset 16, then "12" large at
    // x. The sign raises both sides, so "-1234" stays whole.
    if (n > 4 + sign) {
        // The split counts digits and sign only, so it cannot pass the end of the text.
        const std::size_t k = std::min<std::size_t>(std::size_t(n - 3), text.size());
        return {{std::string(text.substr(k)), 0.8f, 8.0f * float(k)}, {std::string(text.substr(0, k)), 1.2f, 0.0f}};
    }
    return {{std::string(text), 1.2f, 0.0f}};
}

HUD::ClipBox::ClipBox(KSPropertyNode* node, float xoffset, float yoffset) : _xoffs(xoffset), _yoffs(yoffset)
{
    if (!node)
        return;
    _top = node->getChild("top", 0, true);
    _bot = node->getChild("bottom", 0, true);
    _left = node->getChild("left", 0, true);
    _right = node->getChild("right", 0, true);
    _active = true;
}

bool HUD::ClipBox::set()
{
    if (!_active)
        return false;
    // Only the distances change, the normals are fixed: top 100 with offset 10 stores 110, and -y
    // + 110 >= 0 admits y up to 110. Bottom and left are negated because their normals are
    // positive.
    _planes[0][3] = _top->getDoubleValue() + _yoffs;
    _planes[1][3] = -(_bot->getDoubleValue() + _yoffs);
    _planes[2][3] = -(_left->getDoubleValue() + _xoffs);
    _planes[3][3] = _right->getDoubleValue() + _xoffs;
    return true;
}

void HUD::ClipBox::set(HUDGL& gl)
{
    if (!set())
        return;
    // The GL transforms a clip plane by the modelview matrix current at this call, so the HUD
    // plane's matrix has to be in place before it.
    for (int i = 0; i < 4; ++i) {
        gl.clipPlane(i, _planes[std::size_t(i)].data());
        gl.enable(GLenum(GL_CLIP_PLANE0 + i));
    }
}

void HUD::ClipBox::unset(HUDGL& gl) const
{
    if (!_active)
        return;
    for (int i = 0; i < 4; ++i)
        gl.disable(GLenum(GL_CLIP_PLANE0 + i));
}

bool HUD::ClipBox::contains(double x, double y) const
{
    if (!_active)
        return true;
    // The z term is left out because its coefficient is zero in all four planes; a point on an
    // edge counts as inside.
    return std::all_of(_planes.begin(), _planes.end(),
                       [&](const Plane& p) { return p[0] * x + p[1] * y + p[3] >= 0.0; });
}

HUD::Input::Input(const KSPropertyNode* node, float factor, float offset, float min, float max)
    : _factor(factor), _offset(offset), _min(min), _max(max)
{
    if (!node)
        return;
    _factor = node->getFloatValue("factor", factor);
    _offset = node->getFloatValue("offset", offset);
    _min = node->getFloatValue("min", min);
    _max = node->getFloatValue("max", max);
    // Damp 0 gives coefficient 0 (no filtering), 1 gives 0.9 and 2 gives 0.99; without the
    // absolute value, -1 would give -9.
    const float damp = std::fabs(node->getFloatValue("damp", 0.0f));
    _coeff = 1.0f - 1.0f / std::pow(10.0f, damp);
    const char* path = node->getStringValue("property", "");
    if (path && *path) {
        try {
            _property = avGetNode(path, true);
        } catch (const std::string& error) {
            // A path that is no property name leaves the input without a value, as none does.
            KS_LOG(KS_INSTRUMENTS, KS_ALERT, "HUD: bad property path \"" << path << "\": " << error);
            _property = nullptr;
        }
        _valid = _property != nullptr;
    }
}

float HUD::Input::getFloatValue()
{
    float v = (_property ? _property->getFloatValue() : 0.0f) * _factor + _offset;
    if (std::isnan(v)) {
        // A NaN reading does not enter the filter (it would stay there for good): the
        // last good value stands, or NaN when there was none.
        v = _damped;
        if (v == kUnset)
            return std::numeric_limits<float>::quiet_NaN();
    } else {
        // The first good value seeds the filter, so the output starts there instead of decaying
        // from the huge kUnset.
        if (_damped == kUnset)
            _damped = v;
        if (_coeff > 0.0f)
            v = (1.0f - _coeff) * v + _coeff * _damped;
        // Stored before the limits apply, so the filter goes on following the input while the
        // answer is pinned at min or max.
        _damped = v;
    }
    return v < _min ? _min : std::min(v, _max);
}

std::string HUD::Input::getStringValue() const
{
    const char* text = _property ? _property->getStringValue() : nullptr;
    return text ? std::string(text) : std::string();
}
