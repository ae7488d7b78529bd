#pragma once
// One sound of a sound configuration file: a sample in a sample group together with the
// rules that decide, frame by frame, whether it plays and at what volume and pitch.
//
// The configuration is a property list whose `fx` element holds one child per sound; the
// child's element name means nothing, its `name` is the sound's identity. A sound has a
// trigger (a `condition`, a `property`, or neither: always on), a `mode` ("looped",
// "in-transit", anything else plays once per rising trigger), a `delay-sec`, up to five
// `volume` and five `pitch` terms computed from properties, expressions or the sound's own
// timers ("dt_play", "dt_stop"), and the sample's offset, cone and distances.
//
// Hot path: update(), called every frame for every sound of every loaded aircraft. It reads
// at most ten terms through held property nodes, allocates nothing (debug messages are built
// only when the sound class logs at debug priority) and touches the sample only through its
// setters.
//
// Errors: init() returns false when the sound file does not exist or when the group already
// holds a sound of the same name (the second would stay silent and, on destruction, take the
// first one's sample with it); the owner then drops the sound. Unknown transfer functions,
// negative minima and maxima below the minimum are logged and corrected; the sound loads.
// A number that is not finite (a position, an orientation, a distance, a delay or a term's
// factor, offset, bound or random part) throws ks_exception naming the sound and the
// element: the owner logs it with the file and drops the sound.
//
// Threads: main thread only.

#include "keelson/misc/path.hpp"
#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"
#include "keelson/sound/sample_group.hpp"
#include "keelson/sound/sound_sample.hpp"
#include "keelson/structure/expression.hpp"

#include <array>
#include <cmath>
#include <span>
#include <string>

class KSXmlSound
{
public:
    /// The transfer functions a term may apply to its input ("inv", "abs", "sqrt", "log",
    /// "ln"); null for "lin", an empty name or a name not in the table.
    using TransferFunction = double (*)(double);
    static TransferFunction transfer_function(const std::string& name);

    /// Which of the sound's own timers a term reads.
    enum class Internal { None, PlayTimer, StopTimer };

    /// One volume or pitch term: what a term on a property reads each frame first, the rest
    /// after it.
    struct Entry {
        KSPropertyNode_ptr property;
        double factor = 1.0;
        double offset = 0.0;
        double min = 0.0;
        double upper = HUGE_VAL;  // max as the clamp uses it
        bool subtract = false;  // a negative factor: the offset mode
        Internal internal = Internal::None;
        TransferFunction fn = nullptr;
        KSSharedPtr<KSExpression<double>> expression;
        double max = 0.0;       // 0: no upper clamp
    };

    static constexpr int kMaxTerms = 5;

    KSXmlSound();
    virtual ~KSXmlSound();
    KSXmlSound(const KSXmlSound&) = delete;
    KSXmlSound& operator=(const KSXmlSound&) = delete;

    /// Reads the sound entry `node`; every path is resolved against `root`. The sample joins
    /// `avionics` (when given) for a sound of type "avionics", else `group`. `path` is the
    /// directory the sample's file is looked up in.
    virtual bool init(KSPropertyNode* root, KSPropertyNode* node, KSSampleGroup* group,
                      KSSampleGroup* avionics, const KSPath& path);
    /// Remembers the trigger's present value and marks the sound inactive.
    void start();
    /// One frame of `dt` seconds.
    virtual void update(double dt);

    const std::string& get_name() const { return _name; }
    bool is_active() const { return _active; }
    int get_mode() const { return _mode; }
    double get_play_timer() const { return _dt_play; }
    double get_stop_timer() const { return _dt_stop; }
    KSSoundSample* get_sample() const { return _sample.get(); }
    std::span<const Entry> volume_terms() const { return {_volume.data(), _volume_count}; }
    std::span<const Entry> pitch_terms() const { return {_pitch.data(), _pitch_count}; }

    /// The value of a term list as update() computes it.
    double evaluate(std::span<const Entry> terms, bool pitch) const;

private:
    double read_terms(KSPropertyNode* root, const KSPropertyNode* node, const char* kind, bool pitch);
    template <bool Pitch>
    double evaluate_list(const Entry* terms, size_t count) const;
    // What the frame reads of a term on a property, packed: a property-only list is walked
    // over these, which lie beside the sound's other per-frame fields.
    struct PropertyTerm {
        KSPropertyNode* node = nullptr;  // held by the list's Entry
        double factor = 1.0;  // below zero for the offset mode (the Entry's subtract)
        double offset = 0.0;
        double min = 0.0;
        double upper = HUGE_VAL;
    };
    template <bool Pitch, typename Term>
    static double evaluate_properties(const Term* terms, size_t count);
    double input_of(const Entry& term) const;

    // The fields update() reads come first, the property-only lists' packed terms with them.
    KSSampleGroup_ptr _sgrp;  // released after the sample
    KSSoundSample_ptr _sample;
    KSSharedPtr<KSCondition> _condition;
    KSPropertyNode_ptr _property;
    bool _active = false;
    // Every term of the list a property's value, as read, scaled and clamped: the frame's
    // common case, walked over the packed terms without the tests for the other kinds.
    bool _volume_properties = false;
    bool _pitch_properties = false;
    int _mode = 0;  // 0 once, 1 looped, 2 in-transit
    double _prev_value = 0.0;
    double _dt_play = 0.0;
    double _dt_stop = 0.0;
    double _delay = 0.0;
    double _stopping = 0.0;
    size_t _volume_count = 0;
    size_t _pitch_count = 0;
    std::array<PropertyTerm, kMaxTerms> _volume_packed;
    std::array<PropertyTerm, kMaxTerms> _pitch_packed;
    std::string _name;
    std::array<Entry, kMaxTerms> _volume;
    std::array<Entry, kMaxTerms> _pitch;
};
