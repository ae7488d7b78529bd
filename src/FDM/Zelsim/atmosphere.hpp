#pragma once
// The model's own standard atmosphere: a fixed table of temperature, pressure and density by
// altitude, and the air-data formulas (Mach number, equivalent and calibrated airspeed,
// stagnation values) used by the engines, the force model and the airspeed conversions. It is
// independent of the simulator's environment: the actual air reaches the model separately.
//
// Single precision throughout; heights in metres, temperatures in K, pressures in Pa,
// densities in kg/m³. Plain computation: any thread.

namespace zelsim {

/// An air record: temperature, pressure, density, in this order.
struct Air
{
    float temperature = 288.11f;
    float pressure = 101325.0f;
    float density = 1.225f;
};

class Atmosphere
{
public:
    static constexpr float kGasConstant = 287.058f;
    static constexpr float kGammaR = 401.88123f;       // γ × gas constant
    static constexpr float kInvTwoCp = 0.00049765944f; // 1 / (2 cp)

    static float getStdTemperature(float altitude);
    static float getStdPressure(float altitude);
    static float getStdDensity(float altitude);
    static Air calcStdAir(float altitude);
    static int maxTableIndex() { return 35; }

    static float calcStdDensity(float pressure, float temperature);
    static float calcMach(float speed, float temperature);
    static float calcMach(float speed, const Air& air) { return calcMach(speed, air.temperature); }
    static float spdFromMach(float mach, float temperature);
    static float spdFromMach(float mach, const Air& air) { return spdFromMach(mach, air.temperature); }
    /// Equivalent airspeed of a true speed at a density.
    static float calcVEAS(float speed, float density);
    /// Calibrated airspeed of a true speed, subsonic and supersonic (pitot shock).
    static float calcVCAS(float speed, float pressure, float temperature);
    /// True speed of a calibrated airspeed; the subsonic inversion only.
    static float spdFromVCAS(float vcas, float pressure, float temperature);
    static float spdFromVCAS(float vcas, const Air& air) { return spdFromVCAS(vcas, air.pressure, air.temperature); }
    /// Ratio of pitot (total) to static pressure at a squared Mach number: isentropic below
    /// Mach 1, behind the normal shock at and above.
    static float pitotPressureRatio(float mach2);
    /// Stagnation temperature, pressure and density of air moving at a speed.
    static Air calcStagnationState(float speed, const Air& air);

private:
    static float lookup(float altitude, int column);
};

} // namespace zelsim
