/*
 * Computes pressure and temperature by climbing the atmosphere's layers from sea level, carrying
 * the values reached at the top of one layer into the next. The pressure-altitude table samples
 * that climb for standard sea-level values, and an altimeter reading is the difference of two
 * look-ups in it. The QNH and altitude formulas skip the climb: they solve the lowest layer's
 * equation directly with its standard constants. The printing functions set these results side by
 * side.
 */
#include "src/Environment/atmosphere.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/debug/repeated_message.hpp"

#include <cmath>
#include <cstdio>

using namespace atmodel;

namespace {

// A layer reaches up to the next row's base. Of the temperatures only the second row's is read, to
// place the tropopause; the others follow from the climb.
struct IsaLayer {
    double baseM;
    double temperatureK;
    double lapseKPerM; // -1 ends the table
};

constexpr IsaLayer kIsaLayers[] = {
    {0, 288.15, 0.0065},     {11000, 216.65, 0},      {20000, 216.65, -0.001},
    {32000, 228.65, -0.0028}, {47000, 270.65, 0},      {51000, 270.65, 0.0028},
    {71000, 214.65, 0.002},  {80000, 196.65, 0},      {1000000000, 2.73, -1},
};

} // namespace

double pressureInLayer(double h, double h_r, double P_r, double T_r, double lambda)
{
    // The power law would divide by zero in a layer of constant temperature, which needs the
    // exponential instead. Its constant is g M / R, about 0.03416 K/m.
    if (lambda != 0.0) {
        const double N = lambda * R / M / g;
        return P_r * std::pow((T_r - lambda * (h - h_r)) / T_r, 1.0 / N);
    }
    return P_r * std::exp((h - h_r) * (-0.03416319473631036 / T_r));
}

double temperatureInLayer(double h, double h_r, double, double T_r, double lambda)
{
    return T_r - lambda * (h - h_r);
}

std::pair<double, double> PT_vs_hpt(double h, double Psl, double Tsl)
{
    double base = kIsaLayers[0].baseM;
    double pressure = Psl;
    double temperature = Tsl;
    constexpr int count = int(std::size(kIsaLayers));
    for (int i = 0; i < count; ++i) {
        const double lambda = kIsaLayers[i].lapseKPerM;
        if (lambda == -1)
            break;
        double top;
        // The first layer ends where the air has cooled to 216.65 K: at 11000 m for 288.15 K, but
        // at (268.15 - 216.65) / 0.0065 = 7923 m for 268.15 K. The layer above then starts lower
        // and still ends at 20000 m.
        if (i == 0)
            top = base + (temperature - kIsaLayers[1].temperatureK) / lambda; // the tropopause moves with Tsl
        else
            top = kIsaLayers[i + 1].lapseKPerM == -1 ? 9e99 : kIsaLayers[i + 1].baseM;
        // A boundary height belongs to the lower layer, and heights below sea level extend the
        // first one downwards. NaN fails this test in each layer and leaves the loop.
        if (h <= top)
            return {pressureInLayer(h, base, pressure, temperature, lambda), temperature - lambda * (h - base)};
        // Pressure goes first, as it needs the temperature and base of the layer's bottom, which
        // the next two lines overwrite.
        pressure = pressureInLayer(top, base, pressure, temperature, lambda);
        temperature = temperature - lambda * (top - base);
        base = top;
    }
    // A flight gone invalid (h is NaN) asks every frame: said once, then counted.
    static KSRepeatedMessage outOfLayers;
    KS_LOG_REPEATED(outOfLayers, KS_ENVIRONMENT, KS_ALERT, "PT_vs_hpt: ran out of layers for h=" << h);
    return {0.0, 0.0};
}

double qnhFromFieldPressure(double e, double p)
{
    // This is pressureFromAltitude() solved for its QNH. At elevation 0 the factor is 1 and the
    // field pressure comes back.
    return p * std::pow(1.0 + lambda0 * e / T0 * std::pow(P0 / p, nn), inv_nn);
}

double altitudeFromPressure(double p, double q)
{
    return T0 * (std::pow(q / P0, nn) - std::pow(p / P0, nn)) / lambda0;
}

double pressureFromAltitude(double h, double q)
{
    return P0 * std::pow(std::pow(q / P0, nn) - lambda0 * h / T0, inv_nn);
}

double approxTemperatureAtFeet(double heightFt, double seaLevelTemperature)
{
    // Only a difference is taken off, so kelvin and Celsius both work: 10000 ft is 3048 m, or 19.8
    // degrees.
    return seaLevelTemperature - 0.0065 * heightFt * foot;
}

double approxDewpointAtFeet(double seaLevelDewpoint, double heightFt)
{
    return seaLevelDewpoint - 0.002 * heightFt * foot;
}

void AVPressureAltitudeTable::tabulate()
{
    _table = new KSInterpTable;
    // Steps of 500 m up to 6000 m and 1000 m beyond land exactly on 32000, which is the last
    // entry.
    for (double h = -1000; h <= 32000;) {
        const auto [P, T] = PT_vs_hpt(h, P0, T0);
        _table->addEntry(P / inHg, h / foot);
        h += h < 6000 ? 500 : 1000;
    }
}

void AVPressureAltitudeTable::ensure()
{
    if (!_table)
        tabulate();
}

double AVPressureAltitudeTable::reading(double pressureInHg, double settingInHg) const
{
    if (!_table)
        return 0.0;
    // The setting's own altitude is the zero point, so equal pressures read 0 ft.
    return _table->interpolate(pressureInHg) - _table->interpolate(settingInHg);
}

void printAtmosphereCheck()
{
    AVPressureAltitudeTable table;
    // The heights ending in .00001 lie just above a boundary, where the pressure should not jump.
    const double heights[] = {-1000, -250, 0, 250, 1000, 5250, 11000, 11000.00001, 15500,
                              20000, 20000.00001, 25500, 32000, 32000.00001};
    for (double h : heights) {
        const double P = PT_vs_hpt(h).first;
        std::printf("Height: %g \tpressure: %g\n", h, P);
        std::printf("Check:  %g\n", table.table()->interpolate(P / inHg) * foot);
    }
}

void printAltimetryTable(double seaLevelK)
{
    AVPressureAltitudeTable table;
    const double seaLevelPa = P0;
    const double standardSetting = 29.92125984251968;
    std::printf("Tref: %6.2f  Psl:  %5.0f = %7.4f\n", seaLevelK, seaLevelPa, seaLevelPa / inHg);
    std::printf(" %6s  %6s  %6s  %6s   %6s  %6s   %6s\n", "A", "Aind", "Apr", "Aprind", "P", "Psl", "Qnh");
    for (double trueFt : {0.0, 2500.0, 5000.0, 7500.0, 10000.0}) {
        const double P = PT_vs_hpt(trueFt * foot, seaLevelPa, seaLevelK).first;
        const double qnhInHg = qnhFromFieldPressure(trueFt * foot, P) / inHg;
        // The QNH is rounded to hundredths of an inch, as on an altimeter's setting scale, which
        // can leave about a foot of difference even at 0 ft.
        const double indicated = table.reading(P / inHg, std::round(qnhInHg * 100.0) / 100.0);
        const double pressureAltitude = altitudeFromPressure(P, P0) / foot;
        const double indicatedStandard = table.reading(P / inHg, standardSetting);
        std::printf(" %6.0f  %6.0f  %6.0f  %6.0f   %6.2f  %6.2f   %6.2f\n", trueFt, indicated, pressureAltitude,
                    indicatedStandard, P / inHg, seaLevelPa / inHg, qnhInHg);
    }
}

void printAtmosphereReport()
{
    std::printf(".........\n");
    std::printf("Size: %d\n", 1);
    printAltimetryTable(288.15);
    printAltimetryTable(268.15);
}
