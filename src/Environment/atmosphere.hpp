#pragma once
// The layered standard atmosphere: pressure and temperature against geopotential height for
// the ISA or for any other sea-level pressure and temperature, the altimetry formulas built
// on it (QNH from a field pressure, pressure altitude and back) and the pressure-to-altitude
// table the altimeter reads. Heights are metres and pressures pascals unless a name says
// otherwise.
//
// Everything is plain computation and may be called from any thread; a pressure-altitude
// table belongs to its owner.

#include "keelson/structure/interp_table.hpp"
#include "keelson/threads/referenced.hpp"

#include <utility>

namespace atmodel {
inline constexpr double g = 9.80665;              // m/s²
inline constexpr double R = 8.31432;              // J/(K·mol)
inline constexpr double M = 0.0289644;            // kg/mol
inline constexpr double zeroC = 273.15;           // K
inline constexpr double inHg = 3386.388157894737; // Pa
inline constexpr double foot = 0.3048;            // m
inline constexpr double P0 = 101325.0;            // Pa
inline constexpr double T0 = 288.15;              // K
inline constexpr double lambda0 = 0.0065;         // K/m
inline constexpr double nn = 0.19026323650848356; // lambda0 R / (g M)
inline constexpr double inv_nn = 5.255876113278518;
inline constexpr double stratosphereK = 216.65;   // temperature of the second layer
inline constexpr double stratosphereBaseM = 11000.0;
} // namespace atmodel

/// Pressure at h inside a layer through (h_r, P_r, T_r) with lapse rate lambda (K/m,
/// positive when the temperature falls with height).
double pressureInLayer(double h, double h_r, double P_r, double T_r, double lambda);
/// T_r - lambda (h - h_r).
double temperatureInLayer(double h, double h_r, double P_r, double T_r, double lambda);

/// (pressure, temperature) at h for the given sea-level values; (0, 0) with an alert for a
/// height past the last layer or not a number.
std::pair<double, double> PT_vs_hpt(double h, double Psl = atmodel::P0, double Tsl = atmodel::T0);

/// QNH (Pa) of a field at elevation e (m) with pressure p (Pa).
double qnhFromFieldPressure(double fieldElevation, double fieldPressure);
/// Altitude (m) above the QNH reference for a pressure; troposphere only.
double altitudeFromPressure(double pressure, double qnh);
/// Pressure (Pa) at an altitude (m) above the QNH reference; troposphere only.
double pressureFromAltitude(double altitude, double qnh);
/// Sea-level temperature minus the standard lapse over the height in feet.
double approxTemperatureAtFeet(double heightFt, double seaLevelTemperature);
/// Sea-level dew point minus 2 K per km over the height in feet (note the argument order).
double approxDewpointAtFeet(double seaLevelDewpoint, double heightFt);

/// Diagnostics on standard output, for checking the model by hand: pressures at the layer
/// boundaries with the table's altitude for each; an altimetry table (true, indicated and
/// pressure altitudes, pressure, sea-level pressure and QNH) for a sea-level temperature; and
/// both tables for 288.15 K and 268.15 K.
void printAtmosphereCheck();
void printAltimetryTable(double seaLevelK);
void printAtmosphereReport();

/// Altitude in feet against pressure in inHg for the ISA, -1000 m to 32000 m.
class AVPressureAltitudeTable
{
public:
    AVPressureAltitudeTable() { tabulate(); }
    /// Builds the table afresh.
    void tabulate();
    /// Builds the table when there is none.
    void ensure();
    /// Feet an altimeter set to `settingInHg` shows at `pressureInHg`.
    double reading(double pressureInHg, double settingInHg) const;
    const KSInterpTable* table() const { return _table.get(); }

private:
    KSSharedPtr<KSInterpTable> _table;
};
