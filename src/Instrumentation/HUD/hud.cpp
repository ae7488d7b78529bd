#include "src/Instrumentation/HUD/hud.hpp"

#include "src/Main/av_props.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

HUD::TextBox HUD::alignBox(int flags, float& x, float& y, const TextBox& b, float gap)
{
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

HUD::TextEntry::TextEntry(fntRenderer* renderer, float x, float y, std::string_view text, int digits)
    : _renderer(renderer), _x(x), _y(y), _digits(digits)
{
    const std::size_t n = std::min(text.size(), kMaxLength);
    std::memcpy(_msg, text.data(), n);
    _msg[n] = '\0';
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
    _planes[0][3] = _top->getDoubleValue() + _yoffs;
    _planes[1][3] = -(_bot->getDoubleValue() + _yoffs);
    _planes[2][3] = -(_left->getDoubleValue() + _xoffs);
    _planes[3][3] = _right->getDoubleValue() + _xoffs;
    return true;
}

bool HUD::ClipBox::contains(double x, double y) const
{
    if (!_active)
        return true;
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
    const float damp = std::fabs(node->getFloatValue("damp", 0.0f));
    _coeff = 1.0f - 1.0f / std::pow(10.0f, damp);
    const char* path = node->getStringValue("property", "");
    if (path && *path) {
        _property = avGetNode(path, true);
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
        if (_damped == kUnset)
            _damped = v;
        if (_coeff > 0.0f)
            v = (1.0f - _coeff) * v + _coeff * _damped;
        _damped = v;
    }
    return v < _min ? _min : std::min(v, _max);
}
