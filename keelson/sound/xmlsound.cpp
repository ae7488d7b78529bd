/*
 * Turns one configuration entry into a sample and two term lists, then maps property values,
 * expressions and the sound's timers to a volume and pitch each frame. Nodes, functions and bounds
 * are resolved at load, so a frame only reads values. A list of plain property terms is also
 * packed and walked by a shorter loop that shares its arithmetic with the general one. Each update
 * chooses between stopping and running, advances the timers and, once the delay has passed,
 * evaluates the terms and starts an inactive sample. Until init has succeeded there is no sample
 * and update does nothing.
 */
#include "keelson/sound/xmlsound.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/random.hpp"
#include "keelson/structure/expression_readers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Zero gives a huge finite number instead of infinity, so a later factor of 0 still yields 0 and
// not NaN; the term's max, if set, brings it down.
double inv(double x) { return x == 0.0 ? 1e99 : 1.0 / x; }
double absolute(double x) { return std::fabs(x); }
double root(double x) { return std::sqrt(std::fabs(x)); }
// The small addend keeps the logarithm of 0 finite: about -9 here and about -20.7 in the natural
// one below.
double log10Of(double x) { return std::log10(std::fabs(x) + 1e-9); }
double lnOf(double x) { return std::log(std::fabs(x) + 1e-9); }

struct NamedFunction {
    const char* name;
    KSXmlSound::TransferFunction fn;
};

constexpr NamedFunction kTransferFunctions[] = {
    {"inv", inv}, {"abs", absolute}, {"sqrt", root}, {"log", log10Of}, {"ln", lnOf},
};

const char* kModeNames[] = {"once", "looped", "in-transit"};

// A number of the entry that is not finite (as the double the rules use and the float the
// sample gets) would reach the sample's position, cone or gain in every frame: the entry is
// refused at load, naming the element.
void requireFinite(const KSPropertyNode* parent, std::initializer_list<const char*> children,
                   const std::string& sound)
{
    if (!parent)
        return;
    for (const char* child : children) {
        const KSPropertyNode* node = parent->getChild(child);
        if (!node || !node->hasValue())
            continue;
        const double value = node->getDoubleValue();
        // The float test catches what only the sample would see: 1e39 is finite as a double but
        // beyond the float range of about 3.4e38.
        if (std::isfinite(value) && std::isfinite(float(value)))
            continue;
        throw ks_exception("sound '" + sound + "': element " + node->getPath(true) + " is not a finite number ('" +
                               std::string(node->getStringValue()) + "')",
                           "sound");
    }
}

} // namespace

KSXmlSound::TransferFunction KSXmlSound::transfer_function(const std::string& name)
{
    for (const NamedFunction& f : kTransferFunctions)
        if (name == f.name)
            return f.fn;
    return nullptr;
}

namespace {
// Whether every term reads a property's value, as it stands, with no function.
bool onlyPropertyTerms(std::span<const KSXmlSound::Entry> terms)
{
    // An internal timer name on such a term does not matter, because the property wins over the
    // timer in the general walk too.
    return std::all_of(terms.begin(), terms.end(), [](const KSXmlSound::Entry& term) {
        return term.property && !term.expression && !term.fn;
    });
}
} // namespace

KSXmlSound::KSXmlSound() = default;

KSXmlSound::~KSXmlSound()
{
    // The sample is stopped while the group still holds it, and only then taken out. The group
    // pointer is set only after a successful add, so a sound that failed to load removes nothing.
    if (_sample)
        _sample->stop();
    if (_sgrp && !_name.empty())
        _sgrp->remove(_name);
}

// Fills one of the two lists and returns the sum of its offsets, which init gives the sample as
// its starting volume or pitch. Offsets of expression terms count in that sum although the
// per-frame evaluation leaves them out.
double KSXmlSound::read_terms(KSPropertyNode* root, const KSPropertyNode* node, const char* kind, bool pitch)
{
    std::array<Entry, kMaxTerms>& terms = pitch ? _pitch : _volume;
    size_t& count = pitch ? _pitch_count : _volume_count;
    count = 0;
    double initial = 0.0;
    int read = 0;
    for (const KSPropertyNode_ptr& config : node->getChildren(kind)) {
        // Terms past the fifth are dropped silently, before their numbers are checked, so a bad
        // number there does not refuse the sound.
        if (read++ >= kMaxTerms)
            break;
        requireFinite(config.get(), {"factor", "offset", "min", "max", "random"}, _name);
        Entry term;
        double random = 0.0;
        // Drawn once at load and folded into the offset below, so the variation stays the same for
        // the sound's whole life.
        if (pitch)
            random = config->getDoubleValue("random", 0.0) * ksRandom();
        if (const KSPropertyNode* expression = config->getChild("expression"))
            if (expression->nChildren() > 0)
                term.expression = ksReadDoubleExpression(root, expression->getChild(0));
        const std::string property = config->getStringValue("property", "");
        if (!property.empty())
            term.property = root->getNode(property, true);
        const std::string internal = config->getStringValue("internal", "");
        if (internal == "dt_play")
            term.internal = Internal::PlayTimer;
        else if (internal == "dt_stop")
            term.internal = Internal::StopTimer;

        term.factor = config->getDoubleValue("factor", 1.0);
        // The sign is only a switch for the offset mode: -0.5 is stored as factor 0.5 with
        // subtract set, and the clamp then works on the positive product.
        if (term.factor < 0.0) {
            term.factor = -term.factor;
            term.subtract = true;
        }
        const std::string type = config->getStringValue("type", "");
        if (!type.empty() && type != "lin") {
            // A null result leaves the term linear, so an unknown name costs only a warning.
            term.fn = transfer_function(type);
            if (!term.fn)
                KS_LOG(KS_SOUND, KS_DEV_WARN,
                       (pitch ? "  Unknown pitch type, default to 'lin' in section: "
                              : "  Unknown volume type, default to 'lin' in section: ")
                           << _name);
        }
        term.offset = config->getDoubleValue("offset", pitch ? 1.0 : 0.0) + random;
        term.min = config->getDoubleValue("min", 0.0);
        if (term.min < 0.0) {
            KS_LOG(KS_SOUND, KS_DEV_WARN,
                   (pitch ? "  Pitch minimum value below 0. Forced to 0 in section: "
                          : "Volume minimum value below 0. Forced to 0 in section: ")
                       << _name);
            term.min = 0.0;
        }
        term.max = config->getDoubleValue("max", 0.0);
        // Keeps upper at or above min, which the clamp relies on. With min 0.8 and max 0.5 the max
        // is dropped and the term is bounded below only.
        if (term.max != 0.0 && term.max < term.min) {
            if (pitch)
                KS_LOG(KS_SOUND, KS_DEV_ALERT, "  Pitch maximum below minimum. Neglected in section: " << _name);
            else
                KS_LOG(KS_SOUND, KS_DEV_ALERT, "  Volume maximum below minimum. Neglected.");
            term.max = 0.0;
        }
        term.upper = term.max != 0.0 ? term.max : HUGE_VAL;
        initial += term.offset;
        terms[count++] = std::move(term);
    }
    const bool properties = onlyPropertyTerms({terms.data(), count});
    (pitch ? _pitch_properties : _volume_properties) = properties;
    // The packed terms hold bare node pointers, so the entries they were made from must stay in
    // place as long as the sound is updated. For a mixed list nothing is packed and the general
    // walk is used.
    std::array<PropertyTerm, kMaxTerms>& packed = pitch ? _pitch_packed : _volume_packed;
    for (size_t i = 0; i < (properties ? count : 0); ++i) {
        const Entry& term = terms[i];
        // The offset mode is the factor's sign (a factor of -0 counts as 0 here).
        const double factor = term.subtract ? -term.factor : term.factor == 0.0 ? 0.0 : term.factor;
        packed[i] = {term.property.get(), factor, term.offset, term.min, term.upper};
    }
    return initial;
}

bool KSXmlSound::init(KSPropertyNode* root, KSPropertyNode* node, KSSampleGroup* group,
                      KSSampleGroup* avionics, const KSPath& path)
{
    // Read before anything else because the messages and exceptions that follow name the sound by
    // it.
    _name = node->getStringValue("name", "");
    KS_LOG(KS_SOUND, KS_DEBUG, "Loading sound information for: " << _name);

    const std::string mode = node->getStringValue("mode", "");
    // An unknown or missing mode falls back to 0, playing once.
    _mode = mode == "looped" ? 1 : mode == "in-transit" ? 2 : 0;
    const bool isAvionics = std::string(node->getStringValue("type", "fx")) == "avionics";

    const std::string property = node->getStringValue("property", "");
    if (!property.empty())
        _property = root->getNode(property, true);
    if (const KSPropertyNode* condition = node->getChild("condition"))
        _condition = ksReadCondition(root, condition);
    if (!_property && !_condition)
        KS_LOG(KS_SOUND, KS_DEV_WARN, "  Neither a condition nor a property specified in section: " << _name);

    // These checks run before the sample is created or joins a group, so a throw leaves nothing to
    // undo.
    requireFinite(node, {"delay-sec", "reference-dist", "max-dist"}, _name);
    requireFinite(node->getChild("position"), {"x", "y", "z"}, _name);
    requireFinite(node->getChild("orientation"), {"x", "y", "z", "inner-angle", "outer-angle", "outer-gain"}, _name);
    _delay = node->getDoubleValue("delay-sec", 0.0);

    const double volume = read_terms(root, node, "volume", false);
    const float referenceDist = float(node->getDoubleValue("reference-dist", 60.0));
    const float maxDist = float(node->getDoubleValue("max-dist", 6000.0));
    const double pitch = read_terms(root, node, "pitch", true);

    KSVec3<double> offset;
    KSPropertyNode* axisProperty[3] = {nullptr, nullptr, nullptr};
    if (const KSPropertyNode* position = node->getChild("position")) {
        static const char* const axes[] = {"x", "y", "z"};
        double value[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            value[i] = float(position->getDoubleValue(axes[i], 0.0));
            const KSPropertyNode* axis = position->getChild(axes[i]);
            const KSPropertyNode* prop = axis ? axis->getChild("property") : nullptr;
            if (prop) {
                // An axis driven by a property contributes no constant of its own: any number
                // given beside it is discarded, and the node goes to the sample instead.
                value[i] = 0.0;
                axisProperty[i] = root->getNode(std::string(prop->getStringValue()), true);
            }
        }
        // All three axes change sign, as the orientation does below: a configured x of 2 reaches
        // the sample as -2.
        offset = KSVec3<double>(-value[0], -value[1], -value[2]);
    }

    KSVec3<double> direction;
    float inner = 360.0f, outer = 360.0f, outerGain = 0.0f;
    if (const KSPropertyNode* orientation = node->getChild("orientation")) {
        direction = KSVec3<double>(-orientation->getFloatValue("x", 0.0f), -orientation->getFloatValue("y", 0.0f),
                                   -orientation->getFloatValue("z", 0.0f));
        inner = orientation->getFloatValue("inner-angle", 360.0f);
        outer = orientation->getFloatValue("outer-angle", 360.0f);
        outerGain = orientation->getFloatValue("outer-gain", 0.0f);
    }

    // An avionics sound falls back to the ordinary group when no avionics group was passed.
    KSSampleGroup* target = isAvionics && avionics ? avionics : group;

    const std::string file = node->getStringValue("path", "");
    _sample = new KSSoundSample(file, path);
    // Tested before the sample joins a group. Clearing the pointer on failure makes update and the
    // destructor skip it.
    if (file.empty() || _sample->get_name().empty() || !KSPath(_sample->get_name()).exists()) {
        KS_LOG(KS_SOUND, KS_WARN, "XML sound: couldn't find file: '" << file << "'");
        _sample = nullptr;
        return false;
    }

    _sample->set_relative_position(offset);
    _sample->set_position_properties(axisProperty[0], axisProperty[1], axisProperty[2]);
    _sample->set_direction(direction);
    _sample->set_audio_cone(inner, outer, outerGain);
    _sample->set_reference_dist(referenceDist);
    _sample->set_max_dist(maxDist);
    // Only starting values: update sets both again before it plays the sample. A sound with no
    // volume terms starts at 0 here but evaluates to 1.
    _sample->set_volume(float(volume));
    _sample->set_pitch(float(pitch));

    if (!target || !target->add(_sample, _name)) {
        // The group already holds this name: this sound could never sound, and removing
        // its name on destruction would take the other sound's sample.
        KS_LOG(KS_SOUND, KS_WARN, "XML sound: a second sound named '" << _name << "' is refused");
        _sample = nullptr;
        return false;
    }
    _sgrp = target;
    return true;
}

void KSXmlSound::start()
{
    // An in-transit sound without a condition compares against this value, so it stays silent
    // until the property moves away from it.
    if (_property)
        _prev_value = _property->getDoubleValue();
    _active = false;
}

double KSXmlSound::input_of(const Entry& term) const
{
    switch (term.internal) {
    case Internal::PlayTimer: return _dt_play;
    case Internal::StopTimer: return _dt_stop;
    case Internal::None: break;
    }
    // With neither a property nor a timer the term is a constant: factor 0.4 gives 0.4, subject to
    // its function and clamp.
    return 1.0;
}

namespace {

// A term's offset mode and the size of its factor: an Entry keeps them apart, a packed term
// in the factor's sign.
inline bool subtractOf(const KSXmlSound::Entry& term) { return term.subtract; }
// For an Entry these plain overloads are preferred to the templates below, which serve the packed
// terms.
inline double factorOf(const KSXmlSound::Entry& term) { return term.factor; }
template <typename Term>
inline bool subtractOf(const Term& term)
{
    return term.factor < 0.0;
}
template <typename Term>
inline double factorOf(const Term& term)
{
    return std::fabs(term.factor);
}

// One term's clamped value `v` into the list's product and its offsets: a pitch's subtracted
// term replaces the product; a volume's term counts only where it is not below zero.
template <bool Pitch, typename Term>
inline void addTerm(const Term& term, double v, double& value, double& offsets)
{
    if constexpr (Pitch) {
        if (subtractOf(term)) {
            // Products gathered from earlier terms are lost here, while their offsets are still
            // added at the end. Offset 1.5 with v 0.4 makes the product 1.1.
            value = term.offset - v;
        } else {
            offsets += term.offset;
            value *= v;
        }
    } else if (subtractOf(term)) {
        // In a volume's offset mode the offset goes inside the factor instead of into the final
        // sum: v 0.3 with offset 0.2 multiplies the volume by 0.5.
        if (v + term.offset >= 0.0)
            value *= v + term.offset;
    } else if (v >= 0.0) {
        offsets += term.offset;
        value *= v;
    }
}

// The node a term on a property reads: an Entry holds it, a packed term points to it.
inline const KSPropertyNode* nodeOf(const KSXmlSound::Entry& term) { return term.property.get(); }
template <typename Term>
inline const KSPropertyNode* nodeOf(const Term& term)
{
    return term.node;
}

} // namespace

// The terms' sum as evaluate_list gives it, for a list of property terms only.
template <bool Pitch, typename Term>
inline double KSXmlSound::evaluate_properties(const Term* terms, size_t count)
{
    double value = 1.0, offsets = 0.0;
    for (const Term* term = terms; term != terms + count; ++term) {
        // The same clamp as in the general walk, without the function step. Both must stay alike,
        // since which walk runs depends only on how the list was written.
        const double v = std::min(std::max(nodeOf(*term)->getDoubleValue() * factorOf(*term), term->min), term->upper);
        addTerm<Pitch>(*term, v, value, offsets);
    }
    return value + offsets;
}

template <bool Pitch>
double KSXmlSound::evaluate_list(const Entry* terms, size_t count) const
{
    double value = 1.0, offsets = 0.0;
    bool expression = false;
    for (const Entry* term = terms; term != terms + count; ++term) {
        if (term->expression) {
            const double result = term->expression->getValue();
            // An expression's result is used as it is, without the term's factor, offset or
            // bounds. A negative one is ignored for a volume but multiplies a pitch.
            if (Pitch || result >= 0.0)
                value *= result;
            expression = true;
            continue;
        }
        double v;
        if (term->property) {
            // Order in the list matters: property terms before the first expression count, those
            // after it are skipped. Timer and constant terms count in either place.
            if (expression)
                continue;
            v = term->property->getDoubleValue();
        } else {
            v = input_of(*term);
        }
        // The function sees the raw input, before factor and clamp. With "inv", factor 1 and max
        // 2, an input of 0 becomes 1e99 and is then cut to 2.
        if (term->fn)
            v = term->fn(v);
        // Above max gives max, else below min gives min; max is never below min.
        v = std::min(std::max(v * term->factor, term->min), term->upper);
        addTerm<Pitch>(*term, v, value, offsets);
    }
    return value + offsets;
}

double KSXmlSound::evaluate(std::span<const Entry> terms, bool pitch) const
{
    // The walk update() takes for the list.
    if (onlyPropertyTerms(terms))
        return pitch ? evaluate_properties<true>(terms.data(), terms.size())
                     : evaluate_properties<false>(terms.data(), terms.size());
    return pitch ? evaluate_list<true>(terms.data(), terms.size()) : evaluate_list<false>(terms.data(), terms.size());
}

void KSXmlSound::update(double dt)
{
    if (!_sample)
        return;
    const double current = _property ? _property->getDoubleValue() : 0.0;
    const bool condition = _condition ? _condition->test() : true;

    // A condition, when present, decides alone and the property's value is not consulted. Without
    // one, a property of 0 stops the sound, and in-transit also stops when the value equals the
    // last one seen.
    const bool stop = !condition ||
                      (!_condition && _property && (current == 0.0 || (_mode == 2 && current == _prev_value)));
    if (stop) {
        // In-transit rides out short pauses: the sound and its timers are left as they are until
        // more than 0.1 seconds have built up. At 0.05 per frame, three frames return here and the
        // fourth stops the sample.
        if (_mode == 2 && _stopping <= 0.1) {
            _stopping += dt;
            return;
        }
        if (_sample->is_playing()) {
            KS_LOG(KS_SOUND, KS_DEBUG, "Stopping audio after " << _dt_play << " sec: " << _name);
            _sample->stop();
        }
        // Lets the next trigger start the sample again. The grace time is not cleared here, so
        // further stopped frames come straight to this branch and the stop timer keeps growing.
        _active = false;
        _dt_stop += dt;
        _dt_play = 0.0;
        return;
    }

    // Before the sample starts, the play timer measures the wait since the trigger; in the
    // repeating modes it simply runs on.
    if (!_active || _mode != 0) {
        _prev_value = current;
        _stopping = 0.0;
        _dt_play += dt;
    } else if (_sample->is_playing()) {
        _dt_play += dt;
    } else {
        // A one-shot has ended while its trigger still holds. It stays active, so it is not played
        // again until a stopped frame clears the flag.
        _dt_stop += dt;
        _dt_play = 0.0;
    }

    // With a delay of 0.5 and frames of 0.25 the first frame returns here and the second goes on
    // to play.
    if (_delay > _dt_play)
        return;

    double volume = _volume_properties ? evaluate_properties<false>(_volume_packed.data(), _volume_count)
                                       : evaluate_list<false>(_volume.data(), _volume_count);
    const double pitch = _pitch_properties ? evaluate_properties<true>(_pitch_packed.data(), _pitch_count)
                                           : evaluate_list<true>(_pitch.data(), _pitch_count);
    // Products and offsets can add up to more than full volume, so the total is limited here; the
    // pitch is passed on as computed.
    if (volume > 1.0) {
        KS_LOG(KS_SOUND, KS_DEBUG,
               "Sound volume too large for '" << _name << "':  " << volume << "  ->  clipping to 1.0");
        volume = 1.0;
    }
    // Set before play, so that the sample starts with this frame's values.
    _sample->set_volume(float(volume));
    _sample->set_pitch(float(pitch));

    if (!_active) {
        _sample->play(_mode != 0);
        KS_LOG(KS_SOUND, KS_DEBUG, "Playing audio after " << _dt_stop << " sec: " << _name);
        KS_LOG(KS_SOUND, KS_DEBUG, "Playing " << kModeNames[_mode == 0 ? 0 : 1]);
        _active = true;
        // Cleared only after the terms were evaluated, so on the starting frame a "dt_stop" term
        // still sees how long the sound was silent.
        _dt_stop = 0.0;
    }
}
