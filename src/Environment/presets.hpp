#pragma once
// Weather presets: the command-line options for a ceiling, turbulence, visibility and a
// wind write their values below /environment/config/presets and raise an override flag
// there, which the weather configuration honours. One process-wide instance of each,
// created on first use. Nodes are looked up at every use: a full reset replaces the
// property tree below them.
//
// Threads: main thread only (instance() itself is thread-safe).

#include <string>

namespace Environment::Presets {

class PresetBase
{
public:
    explicit PresetBase(const char* overrideProperty) : _overridePath(overrideProperty) {}
    virtual ~PresetBase() = default;
    void setOverrideFlag(bool override);
    virtual void disable() { setOverrideFlag(false); }

private:
    std::string _overridePath;
};

class Ceiling : public PresetBase
{
public:
    static Ceiling* instance();
    /// Cloud base and thickness in feet ("ceiling-elevation-ft", "ceiling-thickness-ft").
    void apply(double elevationFt, double thicknessFt);

private:
    Ceiling();
};

class Turbulence : public PresetBase
{
public:
    static Turbulence* instance();
    void apply(double magnitudeNorm);

private:
    Turbulence();
};

class Visibility : public PresetBase
{
public:
    static Visibility* instance();
    void apply(double metres);

private:
    Visibility();
};

class Wind : public PresetBase
{
public:
    static Wind* instance();
    /// A wind from the mean of the two headings (on the circle: 350 and 10 give 0, 170
    /// and 190 give 180) at the speed in knots.
    void apply(double minHeadingDeg, double maxHeadingDeg, double speedKt);

private:
    Wind();
};

} // namespace Environment::Presets
