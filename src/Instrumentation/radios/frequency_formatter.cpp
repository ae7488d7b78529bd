/*
 * Turns a raw frequency property into a channel frequency and its text; the change listener and
 * currentFrequency() both go through snap(), so the text and the tuned value agree.
 */
#include "src/Instrumentation/radios/frequency_formatter.hpp"

#include <climits>
#include <cmath>
#include <cstdio>

FrequencyFormatter::FrequencyFormatter(KSPropertyNode* frequency, KSPropertyNode* formatted, double channelSpacing,
                                       double minimum, double maximum)
    : _frequency(frequency), _formatted(formatted), _spacing(channelSpacing), _minimum(minimum), _maximum(maximum)
{
    // Registered only after the fields are set, because the first notification already reads them
    // through valueChanged().
    _frequency->addChangeListener(this, true);
}

FrequencyFormatter::~FrequencyFormatter()
{
    if (_frequency)
        _frequency->removeChangeListener(this);
}

double FrequencyFormatter::snap(double f, double spacing, double minimum, double maximum)
{
    if (!std::isfinite(f) || !(spacing > 0))
        return minimum;
    const double channels = std::floor(f / spacing + 0.5);
    // Far off the band the channel count would not fit the 32-bit count.
    if (channels < double(INT32_MIN) || channels > double(INT32_MAX))
        return channels < 0 ? minimum : maximum;
    const int32_t n = int32_t(channels);
    // With 0.025 spacing, 118.03 gives channel 4721, which is 118.025, cut to 118.02. The band
    // limits are applied after this, so the result never leaves the band.
    const double v = std::trunc(n * spacing * 100) / 100.0;
    if (v < minimum)
        return minimum;
    if (v >= maximum)
        return maximum;
    return v;
}

std::string FrequencyFormatter::text(double frequency)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%05.2f", frequency);
    return buffer;
}

double FrequencyFormatter::currentFrequency() const
{
    return snap(_frequency->getDoubleValue(), _spacing, _minimum, _maximum);
}

void FrequencyFormatter::valueChanged(KSPropertyNode*) { _formatted->setStringValue(text(currentFrequency())); }
