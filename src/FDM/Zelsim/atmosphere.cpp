/*
 * Reads temperature, pressure and density off one altitude table by straight-line interpolation,
 * and converts speeds between true, Mach, equivalent and calibrated values with closed formulas.
 * The three standard getters differ only in the column they ask lookup for. The airspeed
 * conversions take their sea-level reference from the same table, whose row at 0 m gives 101325 Pa
 * and 1.225 kg/m³, so changing that row shifts them too.
 */
#include "src/FDM/Zelsim/atmosphere.hpp"

#include <cmath>

namespace zelsim {

namespace {

// altitude (m), temperature (K), pressure (Pa), density (kg/m³)
constexpr float kTable[36][4] = {
    {-900, 293.91f, 111679, 1.32353f}, {0, 288.11f, 101325, 1.225f},
    {900, 282.31f, 90971, 1.1226f},     {1800, 276.46f, 81494, 1.0269f},
    {2700, 270.62f, 72835, 0.93765f},   {3600, 264.77f, 64939, 0.85445f},
    {4500, 258.93f, 57752, 0.77704f},   {5400, 253.09f, 51226, 0.70513f},
    {6300, 247.25f, 45311, 0.63845f},   {7200, 241.41f, 39963, 0.57671f},
    {8100, 235.58f, 35140, 0.51967f},   {9000, 229.74f, 30800, 0.46706f},
    {9900, 223.91f, 26906, 0.41864f},   {10800, 218.08f, 23422, 0.37417f},
    {11700, 216.66f, 20335, 0.32699f},  {12600, 216.66f, 17654, 0.28388f},
    {13500, 216.66f, 15327, 0.24646f},  {14400, 216.66f, 13308, 0.21399f},
    {15300, 216.66f, 11555, 0.1858f},   {16200, 216.66f, 10033, 0.16133f},
    {17100, 216.66f, 8712, 0.14009f},   {18000, 216.66f, 7565, 0.12165f},
    {18900, 216.66f, 6570, 0.10564f},   {19812, 216.66f, 5644, 0.09073f},
    {20726, 217.23f, 4884, 0.07831f},   {21641, 218.39f, 4235, 0.06755f},
    {22555, 219.25f, 3668, 0.05827f},   {23470, 220.12f, 3182, 0.05035f},
    {24384, 220.98f, 2766, 0.0436f},    {25298, 221.84f, 2401, 0.0377f},
    {26213, 222.71f, 2087, 0.03265f},   {27127, 223.86f, 1814, 0.02822f},
    {28042, 224.73f, 1581, 0.0245f},    {28956, 225.59f, 1368, 0.02112f},
    {29870, 226.45f, 1196, 0.01839f},   {30785, 227.32f, 1044, 0.01599f},
};
constexpr int kLast = 35;

} // namespace

float Atmosphere::lookup(float h, int column)
{
    int lo, hi;
    if (h < kTable[0][0]) {
        lo = 0;
        hi = 1;
    } else if (h > kTable[kLast][0]) {
        lo = kLast - 1;
        hi = kLast;
    } else {
        lo = 0;
        hi = kLast;
        // Bisection that keeps row lo at or below h and row hi at or above it. It relies on the
        // altitudes rising strictly, which also keeps the divisor a1 - a0 above zero.
        while (hi - lo != 1) {
            const int mid = (lo + hi) / 2;
            if (h < kTable[mid][0])
                hi = mid;
            else
                lo = mid;
        }
    }
    const float a0 = kTable[lo][0], a1 = kTable[hi][0];
    const float v0 = kTable[lo][column], v1 = kTable[hi][column];
    return (h - a0) / (a1 - a0) * (v1 - v0) + v0;
}

float Atmosphere::getStdTemperature(float altitude) { return lookup(altitude, 1); }
float Atmosphere::getStdPressure(float altitude) { return lookup(altitude, 2); }
float Atmosphere::getStdDensity(float altitude) { return lookup(altitude, 3); }

Air Atmosphere::calcStdAir(float altitude)
{
    return {getStdTemperature(altitude), getStdPressure(altitude), getStdDensity(altitude)};
}

float Atmosphere::calcStdDensity(float pressure, float temperature)
{
    return pressure / (temperature * kGasConstant);
}

float Atmosphere::calcMach(float speed, float temperature)
{
    return speed / std::sqrt(kGammaR * temperature);
}

float Atmosphere::spdFromMach(float mach, float temperature)
{
    return mach * std::sqrt(kGammaR * temperature);
}

float Atmosphere::calcVEAS(float speed, float density)
{
    static const float rho0 = getStdDensity(0); // initialised once, thread-safely
    return speed * std::sqrt(density / rho0);
}

float Atmosphere::pitotPressureRatio(float m2)
{
    // The two branches meet at Mach 1, where both give 1.2 to the power 3.5, about 1.893, so the
    // ratio does not jump there.
    if (m2 < 1.0f)
        return std::pow(1.0f + 0.2f * m2, 3.5f);
    return std::pow(5.76f * m2 / (5.6f * m2 - 0.8f), 3.5f) * (2.8f * m2 - 0.4f) * 0.41666666f;
}

float Atmosphere::calcVCAS(float speed, float pressure, float temperature)
{
    const float p0 = getStdPressure(0), rho0 = getStdDensity(0);
    const float m = calcMach(speed, temperature);
    const float q = pitotPressureRatio(m * m);
    // q - 1 is the impact pressure as a fraction of the local static pressure. Multiplying by
    // pressure / p0 restates it as a fraction of sea-level pressure, and the power 2/7 undoes the
    // 3.5 of the subsonic pitot formula.
    return std::sqrt(7.0f * p0 / rho0 *
                     (std::pow((pressure / p0) * (q - 1.0f) + 1.0f, 0.2857142857142857f) - 1.0f));
}

float Atmosphere::spdFromVCAS(float vcas, float pressure, float temperature)
{
    const float p0 = getStdPressure(0), rho0 = getStdDensity(0);
    // The steps of calcVCAS in reverse order: qc is the impact pressure as a fraction of p0, about
    // 0.062 for 100 m/s, and the next line rescales it to the local static pressure before solving
    // for the Mach number.
    const float qc = std::pow(vcas * vcas / (7.0f * p0 / rho0) + 1.0f, 3.5f) - 1.0f;
    const float m = std::sqrt((std::pow(qc / (pressure / p0) + 1.0f, 0.2857142857142857f) - 1.0f) / 0.2f);
    return m * std::sqrt(kGammaR * temperature);
}

Air Atmosphere::calcStagnationState(float speed, const Air& air)
{
    Air out;
    out.temperature = air.temperature + speed * speed * kInvTwoCp;
    out.density = air.density * std::pow(out.temperature / air.temperature, 2.5f);
    // Pressure comes from the gas law applied to the two new values, so the three results agree
    // with each other. The pressure in the given air record is not read. At 100 m/s the
    // temperature rise is about 5 K.
    out.pressure = out.density * kGasConstant * out.temperature;
    return out;
}

} // namespace zelsim
