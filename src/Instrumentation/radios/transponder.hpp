#pragma once
// The secondary-surveillance-radar transponder: a four-digit octal code (four digit inputs or
// the whole "id-code"), a six-position function knob (off, standby, test, ground, on,
// altitude), an ident button and the reply mode (0 Mode A, 1 Mode C, 2 Mode S). It publishes
// what it would transmit: "transmitted-id", the pressure altitude of an altitude encoder,
// "ident" for 18 s after a press, and for Mode S the ground bit and the airspeed. Other
// players receive "transmitted-id", so a code that is not four octal digits (a digit 8 or 9,
// or outside 0000 to 7777) is refused with a warning and the last code stays.
//
//   element child          default
//   "name", "number"       "transponder", 0
//   "power-supply"         "/systems/electrical/outputs/transponder"
//   "minimum-supply-volts" 1.0 ("bus-volts", obsolete, overrides it with a warning)
//   "mode"                 1, written to "inputs/mode" at init
//   "encoder-path"         "/instrumentation/altimeter": its "mode-c-alt-ft", "mode-s-alt-ft"
//   "auto-ground"          empty: the path of a bool giving the Mode S ground bit
//   "airspeed-path"        "/instrumentation/airspeed-indicator/indicated-speed-kt"
//   "kt70-compatibility"   false: the KT-70's annunciators and aliases ("KT-70" elements set it)
//
// The knob is the power switch: positions above 1 are on. -9999 marks an output carrying
// nothing.
//
// Threads: main thread only; input handling runs inside the property writes.

#include "src/Instrumentation/instrument.hpp"
#include "src/Instrumentation/radios/ident_tone.hpp"

#include "keelson/props/props_listener.hpp"
#include "keelson/props/tiedpropertylist.hpp"

class Transponder : public AbstractInstrument, public KSPropertyChangeListener
{
public:
    explicit Transponder(const KSPropertyNode* config);
    ~Transponder() override;
    void bind() override;
    void init() override;
    void update(double dt) override;
    void unbind() override;
    /// The knob above standby.
    bool powerButtonOn() const override;
    void valueChanged(KSPropertyNode* node) override;

    /// Whether a code written as decimal digits is four octal digits (0 to 7777, no 8 or 9).
    static bool isValidCode(int64_t code);

    bool getFlAnnunciator() const;
    bool getAltAnnunciator() const;
    bool getGroundAnnunciator() const;
    bool getOnAnnunciator() const;
    bool getStandbyAnnunciator() const;
    bool getReplyAnnunciator() const;

private:
    void setCode(int code);

    int _mode = 1;
    int _knob = 4;
    bool _identActive = false;
    double _identTime = 0;
    int _guard = 0;
    int _code = 1200;  // the last code accepted
    std::string _encoderPath, _autoGroundPath, _airspeedPath;
    bool _kt70 = false;
    KSPropertyNode_ptr _encoder, _autoGround, _airspeed, _digits[4], _knobNode, _modeNode, _identBtn, _idCode, _altitude,
        _altitudeValid, _ident, _transmittedId, _groundBit, _airspeedKt;
    TiedPropertyList _tied;
    avradio::LogOnce _complain{"transponder"};
};
