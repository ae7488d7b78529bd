#pragma once
// The barometric altimeter and the altitude encoder. The static pressure becomes a pressure
// altitude through the standard atmosphere's pressure-altitude table, with a short lag; the
// pressure altitude of the pilot's setting is subtracted for the indicated altitude; both can
// be rounded to a display step ("quantum"). The encodings a transponder reports use the
// unrounded altitude: mode C to the nearest 100 ft, mode S to the nearest 25 ft.
//
// The setting is tied as "setting-inhg" and "setting-hpa" (a value present when they are tied
// becomes the setting; hPa decides when both hold one). Works only while "serviceable" reads
// true; no power test. Unusable pressures keep the last indication (logged once).
//
// Threads: main thread only, inside the instruments' update in the fdm group.

#include "src/Instrumentation/airdata/airdata_input.hpp"

#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

#include <optional>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace avairdata {

/// The standard atmosphere's pressure-altitude table (-1000 m to 32000 m, 500 m steps below
/// 6000 m and 1000 m above) as a flat sorted array: feet from inHg, linear between entries
/// and held at the ends.
class PressureAltitude
{
public:
    PressureAltitude();
    double feet(double inhg) const;

private:
    std::vector<std::pair<double, double>> _entries;  // (inHg, ft), ascending pressure
};

} // namespace avairdata

class Altimeter : public KSSubsystem
{
public:
    Altimeter(const KSPropertyNode* config, const std::string& defaultName, double defaultQuantum = 0);
    ~Altimeter() override;

    /// Ties "setting-inhg" and "setting-hpa" under the instrument node.
    void bind() override;
    void unbind() override;
    /// Takes the nodes, then reinit.
    void init() override;
    /// The lagged altitudes start again from 0.
    void reinit() override;
    void update(double dt) override;

    /// `feet` to the nearest multiple of `step`, changing half a step above each level.
    static double roundTo(double feet, double step) { return std::floor(feet / step + 0.5) * step; }

    double settingInHg() const { return _setting; }
    void assignSettingInHg(double inhg) { _setting = inhg; }
    double settingHPa() const { return _setting * 3386.388640341 / 100; }
    void assignSettingHPa(double hpa) { _setting = hpa * 0.000295299833010101 * 100; }

private:
    std::string _name;
    int _number;
    std::optional<bool> _preset;  // the element\'s "serviceable"
    std::string _staticPath;
    double _tau, _quantum;
    bool _modeC, _modeS;
    double _setting = 29.92126;
    double _raw = 0, _settingAltitude = 0;
    avairdata::PressureAltitude _table;
    avairdata::InputCheck _check;
    TiedPropertyList _tied;

    KSPropertyNode_ptr _serviceable, _static, _pressureAlt, _modeCNode, _modeSNode, _indicated;
};
