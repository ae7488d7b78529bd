/*
 * Keeps five properties of one radio in step. A write to the frequency or the channel node arrives
 * in valueChanged, and both routes end in setFrequency, which derives text, width, carrier and
 * number. These handlers write the very nodes they listen to, so they run nested, and the
 * comparisons before those writes end the recursion. The plan arithmetic itself is static and
 * touches no property.
 */
#include "src/Instrumentation/comm/eight_point_three.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Instrumentation {

namespace {
constexpr uint32_t kBottomKhz = 118000;
constexpr uint32_t kTopKhz = 136990;
constexpr uint32_t kBlockKhz = 25;
// The 25 kHz block split in three: the carriers lie 25/3 kHz apart.
constexpr double kSplitKhz = 25.0 / 3.0;
} // namespace

EightPointThreeFrequencyFormatter::EightPointThreeFrequencyFormatter(KSPropertyNode* root, const char* frequency,
                                                                     const char* formatted, const char* channelWidth,
                                                                     const char* realFrequency, const char* channel)
    : _frequency(root->getNode(frequency, true)), _real(root->getNode(realFrequency, true)),
      _width(root->getNode(channelWidth, true)), _formatted(root->getNode(formatted, true)),
      _channel(root->getNode(channel, true))
{
    _frequency->addChangeListener(this, true);
    _channel->addChangeListener(this, true);
}

EightPointThreeFrequencyFormatter::~EightPointThreeFrequencyFormatter()
{
    _frequency->removeChangeListener(this);
    _channel->removeChangeListener(this);
}

EightPointThreeFrequencyFormatter::Channel EightPointThreeFrequencyFormatter::channelForFrequency(double mhz)
{
    // std::clamp passes a NaN through, and casting that to an integer is undefined. Infinities
    // land on 118.000 too, the positive one included.
    if (!std::isfinite(mhz))
        mhz = kBottomKhz / 1000.0;
    const double held = std::clamp(mhz, kBottomKhz / 1000.0, kTopKhz / 1000.0);
    // Truncating would misplace a product just under a whole kHz: 118004.99 would give offset 4
    // and so the name +0.015 instead of +0.005.
    const auto k = uint32_t(std::floor(held * 1000 + 0.5));
    const uint32_t base = k - k % kBlockKhz;
    const int32_t block = int32_t((base - kBottomKhz) / kBlockKhz);
    if (k == base)
        return {block * 4, k, k / 1000.0, 25.0};
    const uint32_t offset = k - base;
    // Offset 12 gives 12 / 5 - 1 = 1, so 118.012 becomes channel 2, named 118.010, on the carrier
    // 118.00833.
    const uint32_t index = offset >= 5 && offset < 15 ? offset / 5 - 1 : 2;
    return {block * 4 + 1 + int32_t(index), base + (index + 1) * 5, (base + index * kSplitKhz) / 1000.0, 8.33};
}

uint32_t EightPointThreeFrequencyFormatter::nameKhzForChannel(int64_t channel)
{
    // The remainder keeps the sign of the dividend: -1 stays -1, becomes 3039 and is named 118000
    // + 759 × 25 + 3 × 5 = 136990.
    int64_t c = channel % kChannels;
    if (c < 0)
        c += kChannels;
    return kBottomKhz + uint32_t(c / 4) * kBlockKhz + uint32_t(c % 4) * 5;
}

std::string EightPointThreeFrequencyFormatter::text(double mhz)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%06.3f", mhz);
    return buffer;
}

double EightPointThreeFrequencyFormatter::currentFrequency() const { return _frequency->getDoubleValue(); }

void EightPointThreeFrequencyFormatter::valueChanged(KSPropertyNode* node)
{
    if (node == _frequency.get())
        setFrequency(_frequency->getDoubleValue());
    else if (node == _channel.get())
        setChannel(_channel->getLongValue());
}

void EightPointThreeFrequencyFormatter::setFrequency(double mhz)
{
    // Shows the value as it was set; when it is snapped, the nested run replaces the text, as with
    // 118.020 and then 118.015.
    _formatted->setStringValue(text(_frequency->getDoubleValue()));
    const Channel c = channelForFrequency(mhz);
    _width->setDoubleValue(c.widthKhz);
    _real->setDoubleValue(c.realMhz);
    if (_channel->getIntValue() != c.number)
        _channel->setIntValue(c.number);
    const double name = c.nameKhz / 1000.0;
    // Writing the snapped name runs this again with it, which then changes nothing.
    if (_frequency->getDoubleValue() != name)
        _frequency->setDoubleValue(name);
}

void EightPointThreeFrequencyFormatter::setChannel(int64_t channel)
{
    // Divided exactly as in setFrequency, so equal names are equal doubles and the comparison can
    // be exact.
    const double name = nameKhzForChannel(channel) / 1000.0;
    if (_frequency->getDoubleValue() != name)
        _frequency->setDoubleValue(name);
    else  // same channel, number out of range (3040, -1): put the wrapped number back
        setFrequency(name);
}

} // namespace Instrumentation
