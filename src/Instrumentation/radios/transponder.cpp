/*
 * Turns property writes into transponder state and, once per frame, turns that state into the
 * published outputs. The constructor only reads the configuration; init() creates the nodes,
 * attaches this object as their listener and settles the starting code, so it has to run before
 * update(). Input writes arrive in valueChanged(), which keeps _code, the "id-code" node and the
 * four digit nodes in step and copies the knob, mode and ident button into members. update() reads
 * those members rather than the input nodes, and withdraws the outputs when the unit is not
 * operable.
 */
#include "src/Instrumentation/radios/transponder.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kNone = -9999;
// Digit node i has the place value kPowers[i], so digit 0 is the rightmost: code 1200 is held as
// 0, 0, 2, 1.
constexpr int kPowers[4] = {1, 10, 100, 1000};
constexpr double kIdentSeconds = 18;
} // namespace

Transponder::Transponder(const KSPropertyNode* config)
{
    _mode = config ? config->getIntValue("mode", 1) : 1;
    readInstrumentConfig(config, "transponder");
    if (const KSPropertyNode* bus = config ? config->getChild("bus-volts", 0) : nullptr) {
        setMinimumVolts(bus->getDoubleValue());
        KS_LOG(KS_INSTRUMENTS, KS_DEV_WARN,
               "Transponder: use new supply-volatge prop: 'minimum-supply-volts' instead of 'bus-volts'");
    }
    _encoderPath = config ? config->getStringValue("encoder-path", "/instrumentation/altimeter") : "/instrumentation/altimeter";
    _autoGroundPath = config ? config->getStringValue("auto-ground", "") : "";
    _airspeedPath = config ? config->getStringValue("airspeed-path", "/instrumentation/airspeed-indicator/indicated-speed-kt")
                           : "/instrumentation/airspeed-indicator/indicated-speed-kt";
    _kt70 = config && config->getBoolValue("kt70-compatibility", false);
}

Transponder::~Transponder()
{
    _tied.Untie();
    // The loop walks a copy of the list, so removing this listener may change the original without
    // upsetting the iteration.
    for (KSPropertyNode* node : std::vector<KSPropertyNode*>(registeredNodes()))
        node->removeChangeListener(this);
}

// The range test comes first, so looking at four decimal places is enough. 1280 is refused because
// (1280 / 10) % 10 is 8.
bool Transponder::isValidCode(int64_t code)
{
    if (code < 0 || code > 7777)
        return false;
    for (int i = 0; i < 4; ++i)
        if ((code / kPowers[i]) % 10 > 7)
            return false;
    return true;
}

void Transponder::bind()
{
    if (!_kt70)
        return;
    _tied.setRoot(avGetNode(instrumentPath(), true));
    using T = Transponder;
    _tied.Tie("annunciators/fl", this, &T::getFlAnnunciator);
    _tied.Tie("annunciators/alt", this, &T::getAltAnnunciator);
    _tied.Tie("annunciators/gnd", this, &T::getGroundAnnunciator);
    _tied.Tie("annunciators/on", this, &T::getOnAnnunciator);
    _tied.Tie("annunciators/sby", this, &T::getStandbyAnnunciator);
    _tied.Tie("annunciators/reply", this, &T::getReplyAnnunciator);
}

void Transponder::unbind()
{
    _tied.Untie();
    AbstractInstrument::unbind();
}

void Transponder::init()
{
    KSPropertyNode* node = avGetNode(instrumentPath(), true);
    createPowerNodes(node);
    // Gives null for an empty or malformed path. update() tests each of these three nodes before
    // use, so a bad path costs one output and not the whole instrument.
    auto nodeAt = [](const std::string& path) -> KSPropertyNode* {
        if (path.empty())
            return nullptr;
        try {
            return avGetNode(path, true);
        } catch (const std::string&) {
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "transponder: \"" << path << "\" is no valid property path");
            return nullptr;
        }
    };
    _encoder = nodeAt(_encoderPath);
    _autoGround = nodeAt(_autoGroundPath);
    _airspeed = nodeAt(_airspeedPath);

    KSPropertyNode* inputs = node->getChild("inputs", 0, true);
    for (int i = 0; i < 4; ++i) {
        _digits[i] = inputs->getChild("digit", i, true);
        _digits[i]->addChangeListener(this);
    }
    _knobNode = inputs->getChild("knob-mode", 0, true);
    // A knob position already in the tree is kept, while the reply mode below is overwritten by
    // the configured one.
    if (_knobNode->hasValue())
        _knob = _knobNode->getIntValue();
    else
        _knobNode->setIntValue(_knob = 4);
    _knobNode->addChangeListener(this);
    _modeNode = inputs->getChild("mode", 0, true);
    _modeNode->setIntValue(_mode);
    _modeNode->addChangeListener(this);
    _identBtn = inputs->getChild("ident-btn", 0, true);
    _identBtn->setBoolValue(false);
    _identBtn->addChangeListener(this);

    _idCode = node->getChild("id-code", 0, true);
    // The listener goes on before the default is written, so that writing 1200 runs valueChanged()
    // and fills the digit nodes too.
    _idCode->addChangeListener(this);
    if (!_idCode->hasValue()) {
        _idCode->setIntValue(1200);
    } else if (!isValidCode(_idCode->getLongValue()) || _idCode->getDoubleValue() != double(_idCode->getLongValue())) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "transponder: stored code \"" << _idCode->getStringValue() << "\" is no squawk code; 1200 used");
        _idCode->setIntValue(1200);
    } else {
        _code = _idCode->getIntValue();
    }

    _altitude = node->getChild("altitude", 0, true);
    _altitudeValid = node->getChild("altitude-valid", 0, true);
    _ident = node->getChild("ident", 0, true);
    _transmittedId = node->getChild("transmitted-id", 0, true);
    _groundBit = node->getChild("ground-bit", 0, true);
    _airspeedKt = node->getChild("airspeed-kt", 0, true);

    if (_kt70) {
        node->getNode("outputs/flight-level", true)->alias(_altitude.get());
        node->getNode("outputs/id-code", true)->alias(_idCode.get());
        inputs->getChild("func-knob", 0, true)->alias(_knobNode.get());
    }
}

bool Transponder::powerButtonOn() const { return _knobNode && _knobNode->getIntValue() > 1; }

// Called with _guard raised, so that the write to "id-code" does not come back as a new code
// entry.
void Transponder::setCode(int code)
{
    _code = code;
    _idCode->setIntValue(code);
}

void Transponder::valueChanged(KSPropertyNode* node)
{
    // Releasing the button is ignored, and pressing it again during an ident starts the 18 seconds
    // afresh.
    if (node == _identBtn) {
        if (_identBtn->getBoolValue()) {
            _identTime = 0;
            _ident->setBoolValue(true);
            _identActive = true;
        }
        return;
    }
    if (node == _modeNode) {
        _mode = _modeNode->getIntValue();
        if (_mode < 0 || _mode > 2)
            _complain("reply mode " + std::to_string(_mode) + " is none of 0 (A), 1 (C), 2 (S)");
        return;
    }
    if (node == _knobNode) {
        _knob = _knobNode->getIntValue();
        return;
    }
    // The branches below write to nodes this object listens to. The nested calls end here; without
    // the guard a digit write and a code write would keep triggering each other.
    if (_guard)
        return;
    ++_guard;
    if (node == _idCode) {
        const double written = _idCode->getDoubleValue();
        // The clamp keeps the cast to an integer defined for huge values. A clamped or truncated
        // number no longer equals what was written, and so is refused; a non-finite one becomes -1
        // and fails as well.
        const int64_t code = std::isfinite(written) ? int64_t(std::clamp(written, -1e9, 1e9)) : -1;
        if (double(code) != written || !isValidCode(code)) {
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "transponder: code \"" << _idCode->getStringValue()
                                                                    << "\" refused: four octal digits, 0000 to 7777");
            _idCode->setIntValue(_code);
        } else {
            _code = int(code);
            for (int i = 0; i < 4; ++i)
                _digits[i]->setIntValue((_code / kPowers[i]) % 10);
        }
    } else {
        for (int i = 0; i < 4; ++i) {
            if (node != _digits[i])
                continue;
            const int old = (_code / kPowers[i]) % 10;
            const double written = _digits[i]->getDoubleValue();
            // Tested before the clamp, because NaN passes through std::clamp and has no defined
            // conversion to int.
            if (std::isnan(written)) {
                _complain("digit " + std::to_string(i) + " is not a number");
                _digits[i]->setIntValue(old);
                break;
            }
            // Digits are limited rather than refused: 9 becomes 7 and -3 becomes 0. The code then
            // moves by the difference in that place, so with 1200 a 5 in digit 1 gives 1200 + 10 *
            // (5 - 0) = 1250.
            const int v = int(std::clamp(written, 0.0, 7.0));
            setCode(_code + kPowers[i] * (v - old));
            _digits[i]->setIntValue(v);
        }
    }
    --_guard;
}

void Transponder::update(double dt)
{
    if (!isOperable()) {
        _altitude->setIntValue(kNone);
        _altitudeValid->setBoolValue(false);
        _ident->setBoolValue(false);
        _groundBit->setBoolValue(false);
        _airspeedKt->setIntValue(kNone);
        _transmittedId->setIntValue(kNone);
        return;
    }
    // Altitude is reported at knob positions 3 and 5. Position 4 sends the code without it,
    // whatever the reply mode.
    const int altitudeMode = _knob == 3 || _knob == 5 ? _mode : 0;
    int altitude = kNone;
    if (altitudeMode != 0) {
        const KSPropertyNode* child = nullptr;
        if (_encoder && (altitudeMode == 1 || altitudeMode == 2))
            child = _encoder->getChild(altitudeMode == 1 ? "mode-c-alt-ft" : "mode-s-alt-ft", 0);
        // A missing, unset or non-finite input leaves kNone in place, which also turns
        // "altitude-valid" off below.
        if (child && child->hasValue() && std::isfinite(child->getDoubleValue()))
            altitude = child->getIntValue();
        else
            KS_LOG(KS_INSTRUMENTS, KS_INFO, "transponder altitude input for mode " << _mode << " is missing");
    }
    _altitude->setIntValue(altitude);
    _altitudeValid->setBoolValue(altitude != kNone);

    // Frames with a zero, negative or non-finite dt do not age the ident. With dt at 0.5 the 36th
    // frame reaches exactly 18 and the 37th ends it.
    if (_identActive && std::isfinite(dt) && dt > 0) {
        _identTime += dt;
        if (_identTime > kIdentSeconds) {
            _ident->setBoolValue(false);
            _identActive = false;
        }
    }
    _transmittedId->setIntValue(_knob >= 3 ? _code : kNone);
    const bool modeS = _mode == 2 && _knob >= 3;
    // A ground input that has a value takes precedence; otherwise knob position 3 means on the
    // ground.
    _groundBit->setBoolValue(modeS && (_autoGround && _autoGround->hasValue() ? _autoGround->getBoolValue() : _knob == 3));
    _airspeedKt->setIntValue(modeS && _airspeed && _airspeed->hasValue() ? _airspeed->getIntValue() : kNone);
}

// Position 2 satisfies all six of these tests, so the test position lights the whole panel.
bool Transponder::getFlAnnunciator() const { return _knob == 2 || _knob == 3 || _knob == 5; }
bool Transponder::getAltAnnunciator() const { return _knob == 2 || _knob == 5; }
bool Transponder::getGroundAnnunciator() const { return _knob == 2 || _knob == 3; }
bool Transponder::getOnAnnunciator() const { return _knob == 2 || _knob == 4; }
bool Transponder::getStandbyAnnunciator() const { return _knob == 1 || _knob == 2; }
bool Transponder::getReplyAnnunciator() const { return _identActive || _knob == 2; }
