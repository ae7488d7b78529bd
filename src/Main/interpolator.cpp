#include "src/Main/interpolator.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

class Registrant
{
public:
    Registrant()
    {
        KSSubsystemMgr::registerSubsystem(
            AVInterpolator::staticSubsystemClassId(),
            [] { return KSSharedPtr<KSSubsystem>(new AVInterpolator); }, KSSubsystemMgr::INIT, false, 0);
    }
} registrant;

constexpr AVColorInterpolator::Rgba kBlack{0, 0, 0, 1};

std::optional<double> number(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    while (end && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (end == begin || !end || *end != '\0' || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<AVColorInterpolator::Rgba> parseHex(const std::string& digits)
{
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    auto hex = [&](size_t pos, size_t len) {
        return static_cast<double>(std::strtol(digits.substr(pos, len).c_str(), nullptr, 16));
    };
    switch (digits.size()) {
    case 3:
        return AVColorInterpolator::Rgba{hex(0, 1) * 17 / 255, hex(1, 1) * 17 / 255, hex(2, 1) * 17 / 255, 1};
    case 6:
        return AVColorInterpolator::Rgba{hex(0, 2) / 255, hex(2, 2) / 255, hex(4, 2) / 255, 1};
    case 8:
        return AVColorInterpolator::Rgba{hex(0, 2) / 255, hex(2, 2) / 255, hex(4, 2) / 255, hex(6, 2) / 255};
    default:
        return std::nullopt;
    }
}

} // namespace

AVInterpolator::AVInterpolator()
{
    addInterpolatorFactory<AVColorInterpolator>("color");
    // Without a global state (tools, tests that make subsystems by name) there is no real
    // time step to read, and the given step is used.
    if (theGlobalState)
        useTimeStepProperty(avGetNode("/sim/time/delta-realtime-sec", true));
    KSPropertyNode::setInterpolationMgr(this);
}

AVInterpolator::~AVInterpolator()
{
    if (KSPropertyNode::getInterpolationMgr() == static_cast<KSPropertyInterpolationHook*>(this))
        KSPropertyNode::setInterpolationMgr(nullptr);
}

std::optional<AVColorInterpolator::Rgba> AVColorInterpolator::parseColor(const std::string& input)
{
    std::string text;
    for (char c : input)
        if (!std::isspace(static_cast<unsigned char>(c)))
            text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!text.empty() && text[0] == '#')
        return parseHex(text.substr(1));

    const bool alpha = text.rfind("rgba(", 0) == 0;
    if (!alpha && text.rfind("rgb(", 0) != 0)
        return std::nullopt;
    if (text.back() != ')')
        return std::nullopt;
    const size_t open = text.find('(');
    std::stringstream parts(text.substr(open + 1, text.size() - open - 2));
    std::string part;
    Rgba color{0, 0, 0, 1};
    size_t count = 0;
    while (std::getline(parts, part, ',')) {
        if (count >= (alpha ? 4u : 3u))
            return std::nullopt;
        const auto v = number(part);
        if (!v)
            return std::nullopt;
        color[count] = count < 3 ? std::clamp(*v, 0.0, 255.0) / 255 : std::clamp(*v, 0.0, 1.0);
        ++count;
    }
    if (count != (alpha ? 4u : 3u))
        return std::nullopt;
    return color;
}

std::string AVColorInterpolator::formatColor(const Rgba& color)
{
    int c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = static_cast<int>(std::lround(std::clamp(color[i], 0.0, 1.0) * 255));
    char buffer[64];
    if (color[3] >= 1.0)
        std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c[0], c[1], c[2]);
    else
        std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,%g)", c[0], c[1], c[2],
                      std::clamp(color[3], 0.0, 1.0));
    return buffer;
}

void AVColorInterpolator::captureTarget(const KSPropertyNode& target)
{
    _target = parseColor(target.getStringValue()).value_or(kBlack);
}

void AVColorInterpolator::captureStart(const KSPropertyNode& prop)
{
    _start = prop.hasValue() ? parseColor(prop.getStringValue()).value_or(_target) : _target;
}

void AVColorInterpolator::apply(KSPropertyNode& prop, double e)
{
    Rgba now;
    for (size_t i = 0; i < 4; ++i)
        now[i] = _start[i] + (_target[i] - _start[i]) * e;
    prop.setStringValue(formatColor(now));
}
