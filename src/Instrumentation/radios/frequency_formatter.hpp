#pragma once
// A radio's frequency as the radio uses it: a formatter watches one frequency property and
// keeps a companion text property with the frequency snapped to the channel spacing, held in
// the band and printed with two decimals ("109.95", "09.50"). The radio asks the formatter
// for the frequency it tunes. A value that is not a number (NaN, infinite, text) is taken as
// the bottom of the band.
//
// Threads: main thread only; the text is written inside the frequency's change listener.

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/threads/referenced.hpp"

#include <string>

class FrequencyFormatterBase : public KSReferenced
{
public:
    virtual ~FrequencyFormatterBase() = default;
    /// The usable frequency, MHz.
    virtual double currentFrequency() const = 0;
};

class FrequencyFormatter : public FrequencyFormatterBase, public KSPropertyChangeListener
{
public:
    /// Listens to `frequency` and writes the text into `formatted` at once.
    FrequencyFormatter(KSPropertyNode* frequency, KSPropertyNode* formatted, double channelSpacing, double minimum,
                       double maximum);
    ~FrequencyFormatter() override;
    FrequencyFormatter(const FrequencyFormatter&) = delete;
    FrequencyFormatter& operator=(const FrequencyFormatter&) = delete;

    double currentFrequency() const override;
    void valueChanged(KSPropertyNode* node) override;

    /// The frequency snapped, truncated to two decimals and held in [minimum, maximum].
    static double snap(double frequency, double channelSpacing, double minimum, double maximum);
    /// Two decimals, at least five characters, padded with "0" on the left.
    static std::string text(double frequency);

private:
    KSPropertyNode_ptr _frequency, _formatted;
    double _spacing, _minimum, _maximum;
};
