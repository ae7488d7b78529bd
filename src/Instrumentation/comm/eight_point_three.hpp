#pragma once
// A communication radio's frequency on the European channel plan in which each 25 kHz channel
// of the air band is split into three 8.33 kHz channels. The crew sets either the frequency
// (the channel's name in MHz as charts print it, 118.005) or the channel number (0 to 3039);
// the formatter snaps the frequency to a channel name, keeps the number in step with it and
// publishes the carrier frequency, the channel width and a text form.
//
// Each 25 kHz block b (base 118.000 + 0.025·b MHz, b = 0 … 759) owns four channels:
//
//   channel   name          carrier                 width
//   4b        base          base                    25
//   4b + 1    base + 0.005  base                    8.33
//   4b + 2    base + 0.010  base + 1 × 25/3 kHz     8.33
//   4b + 3    base + 0.015  base + 2 × 25/3 kHz     8.33
//
// A frequency is held in 118.000 … 136.990 and rounded to whole kHz first; an offset within
// its block that names no channel goes to the channel whose name it falls under (5 to 9 kHz
// above the base: +0.005, 10 to 14: +0.010, anything else: +0.015). Channel numbers wrap
// modulo 3040 (−1 is 3039). A value that is not a number is taken as 118.000.
//
// Threads: main thread only; everything happens inside the listeners of the frequency and
// channel properties, which the formatter registers at construction.

#include "src/Instrumentation/radios/frequency_formatter.hpp"

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"

#include <cstdint>
#include <string>

namespace Instrumentation {

class EightPointThreeFrequencyFormatter : public FrequencyFormatterBase, public KSPropertyChangeListener
{
public:
    /// The five properties, relative to `root` (created): the frequency set by the crew, its
    /// text, the channel width (kHz), the carrier frequency (MHz) and the channel number.
    EightPointThreeFrequencyFormatter(KSPropertyNode* root, const char* frequency, const char* formatted,
                                      const char* channelWidth, const char* realFrequency, const char* channel);
    ~EightPointThreeFrequencyFormatter() override;
    EightPointThreeFrequencyFormatter(const EightPointThreeFrequencyFormatter&) = delete;
    EightPointThreeFrequencyFormatter& operator=(const EightPointThreeFrequencyFormatter&) = delete;

    /// The frequency node's value: the channel name in MHz.
    double currentFrequency() const override;
    void valueChanged(KSPropertyNode* node) override;

    /// What one frequency stands for on the plan.
    struct Channel {
        int32_t number;         // 0 … 3039
        uint32_t nameKhz;       // the snapped name, whole kHz
        double realMhz;         // carrier
        double widthKhz;        // 25 or 8.33
    };
    static Channel channelForFrequency(double mhz);
    /// The channel's name in whole kHz, after wrapping the number into 0 … 3039.
    static uint32_t nameKhzForChannel(int64_t channel);
    /// Fixed, three decimals, at least six characters padded with "0".
    static std::string text(double mhz);

    static constexpr int32_t kChannels = 3040;

private:
    void setFrequency(double mhz);
    void setChannel(int64_t channel);

    KSPropertyNode_ptr _frequency, _real, _width, _formatted, _channel;
};

} // namespace Instrumentation
