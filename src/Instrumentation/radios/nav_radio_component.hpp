#pragma once
// The component navigation radio: three receivers (VOR, localizer, glideslope) that each tune
// and model their own navaid on the selected frequency, and an indicator block that shows
// whichever is usable. It serves the same "nav-radio" element as the classic radio when
// "/instrumentation/use-new-navradio" is true. Bearings, distances, reception and deviations
// live below the component nodes "vor", "loc" and "gs"; at the radio node only the indicator,
// "nav-type", the shared outputs and the formatted frequencies (channel spacing 0.05 MHz,
// 108 to 118 MHz). The components retune every 30 s and at once when the snapped frequency
// changes. There is no power model: the components' "serviceable" switch them off.
//
// The VOR has a cone of silence above the station and a radial error that grows as the signal
// weakens; the localizer and glideslope take their range from a coverage pattern in azimuth
// and elevation, and have false courses and false glideslopes. A glideslope stored below 1°
// is flown at 1°.
//
// The VOR and the localizer sound their station's Morse ident (1020 Hz, every 10 s, samples
// "vor-ident-<index>" and "loc-ident-<index>") while usable and received above a signal
// quality of 0.1 with their "ident-enabled" on, at "ident-volume" (clamped to [0, 1]).
//
// Threads: main thread only, inside the instruments' update.

#include "src/Instrumentation/radios/frequency_formatter.hpp"
#include "src/Instrumentation/radios/ident_tone.hpp"
#include "src/Instrumentation/radios/radio_navaids.hpp"

#include "keelson/props/props.hpp"
#include "keelson/structure/interp_table.hpp"
#include "keelson/structure/subsystem.hpp"

#include <memory>
#include <vector>

namespace Instrumentation {

class NavRadio : public KSSubsystem
{
public:
    /// The component radio when "/instrumentation/use-new-navradio" is true, else the classic.
    static KSSharedPtr<KSSubsystem> createInstance(KSPropertyNode* config);
};

/// The needles, flags and signal of the radio node, as doubles (flags 1 and 0).
struct NavIndicator {
    explicit NavIndicator(KSPropertyNode* root);
    KSPropertyNode_ptr cdi, cdiNorm, selectedCourse, toFlag, fromFlag, quality, hasGs, gs, gsDeg, gsNorm;
    void glideslope(double deflection);
};

class NavRadioComponent
{
public:
    NavRadioComponent(const char* name, KSPropertyNode* root);
    virtual ~NavRadioComponent() = default;
    virtual void step(double dt, const KSGeod& position);
    virtual void tune(double frequency, const KSGeod& position);
    virtual double receptionRangeNm(const KSGeod& position) const;
    virtual void drive(NavIndicator& indicator) = 0;
    virtual bool isUsable() const;
    virtual std::string identText() const;
    virtual double computeSignalQuality(const KSGeod& position) const;
    virtual AVPositioned::Filter* navaidFilter() const = 0;

    double signalQuality() const { return _quality->getDoubleValue(); }

protected:
    std::string _name;
    KSPropertyNode_ptr _root, _node;
    KSSharedPtr<AVNavRecord> _navaid;
    KSPropertyNode_ptr _serviceable, _quality, _bearingTo, _bearingFrom, _trackDistance, _slantDistance, _height, _ident,
        _inRange, _range;
};

/// A component that sounds its station's ident.
class NavRadioComponentWithIdent : public NavRadioComponent
{
public:
    NavRadioComponentWithIdent(const char* name, KSPropertyNode* root, avradio::IdentKind kind);
    void step(double dt, const KSGeod& position) override;

private:
    std::unique_ptr<avradio::RepeatingIdent> _identTone;
    KSPropertyNode_ptr _identVolume, _identEnabled;
};

/// The azimuth and elevation factors of a localizer's or glideslope's coverage.
class CoveragePattern
{
public:
    CoveragePattern();
    double factor(double azimuthDeg, double elevationDeg) const;

private:
    KSInterpTable _azimuth, _elevation;
};

class VOR : public NavRadioComponentWithIdent
{
public:
    explicit VOR(KSPropertyNode* root);
    void step(double dt, const KSGeod& position) override;
    double receptionRangeNm(const KSGeod& position) const override;
    double computeSignalQuality(const KSGeod& position) const override;
    void drive(NavIndicator& indicator) override;
    AVPositioned::Filter* navaidFilter() const override;

private:
    double _time = 0;
    KSPropertyNode_ptr _radial, _radialInbound;
};

class LOC : public NavRadioComponentWithIdent
{
public:
    explicit LOC(KSPropertyNode* root);
    void tune(double frequency, const KSGeod& position) override;
    void step(double dt, const KSGeod& position) override;
    double receptionRangeNm(const KSGeod& position) const override;
    void drive(NavIndicator& indicator) override;
    AVPositioned::Filter* navaidFilter() const override;

private:
    CoveragePattern _coverage;
    KSPropertyNode_ptr _offsetNorm, _offsetM, _width;
};

class GS : public NavRadioComponent
{
public:
    explicit GS(KSPropertyNode* root);
    void tune(double frequency, const KSGeod& position) override;
    void step(double dt, const KSGeod& position) override;
    double receptionRangeNm(const KSGeod& position) const override;
    void drive(NavIndicator& indicator) override;
    AVPositioned::Filter* navaidFilter() const override;

private:
    CoveragePattern _coverage;
    KSPropertyNode_ptr _slope, _offsetNorm;
    KSVec3<double> _axis, _vertical;
};

class NavRadioImpl : public NavRadio
{
public:
    explicit NavRadioImpl(const KSPropertyNode* config);
    ~NavRadioImpl() override;
    void init() override;
    void update(double dt) override;

private:
    std::string _name;
    int _number;
    KSPropertyNode_ptr _root;
    KSSharedPtr<FrequencyFormatter> _selected, _standby;
    std::vector<std::unique_ptr<NavRadioComponent>> _components;
    std::unique_ptr<NavIndicator> _indicator;
    double _searchCountdown = 0;
    double _lastFrequency = -1.0;
    KSPropertyNode_ptr _cdiDisconnected, _navType, _dataValid, _navId, _navIdAsc[4];
};

} // namespace Instrumentation
