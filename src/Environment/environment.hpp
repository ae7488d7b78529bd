#pragma once
// AVEnvironment: the air at one point (visibility, temperature, dew point and pressure at
// the point's elevation and reduced to sea level, density, relative humidity, wind and
// turbulence). Setting one value recomputes the values that depend on it at once, so the
// object is always self-consistent; the standard atmosphere links the values at sea level
// with those at the elevation. It is a copyable value; it can tie itself below a property
// node, and then every writer of those properties goes through the same setters.
//
// Threads: main thread, like the property tree it may be tied to.

#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"

/// The node's value as a finite number; false for a text that is no number, or NaN or an
/// infinity (configuration and weather sources are outside input).
bool avEnvironmentNumber(const KSPropertyNode* node, double& value);

class AVEnvironment
{
public:
    AVEnvironment();
    AVEnvironment(const AVEnvironment& other);
    AVEnvironment& operator=(const AVEnvironment& other);
    /// Unties whatever is still tied.
    virtual ~AVEnvironment();

    /// Sets the values a property node gives ("elevation-ft", "visibility-m", temperature,
    /// dew point and pressure at sea level or at elevation, wind heading and speed,
    /// turbulence); a child with an empty text counts as absent.
    virtual void read(const KSPropertyNode* node);
    /// Ties the values below `base`; values the nodes already hold win (they are written
    /// through the setters). The writable ones are archived when `archivable`.
    virtual void Tie(KSPropertyNode* base, bool archivable = true);
    virtual void Untie();

    virtual double get_visibility_m() const { return visibility_m; }
    virtual double get_temperature_sea_level_degc() const { return temperature_sea_level_degc; }
    virtual double get_temperature_degc() const { return temperature_degc; }
    virtual double get_temperature_degf() const { return temperature_degc * 9.0 / 5.0 + 32.0; }
    virtual double get_dewpoint_sea_level_degc() const { return dewpoint_sea_level_degc; }
    virtual double get_dewpoint_degc() const { return dewpoint_degc; }
    virtual double get_pressure_sea_level_inhg() const { return pressure_sea_level_inhg; }
    virtual double get_pressure_inhg() const { return pressure_inhg; }
    virtual double get_density_slugft3() const { return density_slugft3; }
    virtual double get_relative_humidity() const { return relative_humidity; }
    virtual double get_density_tropo_avg_kgm3() const { return density_tropo_avg_kgm3; }
    virtual double get_altitude_half_to_sun_m() const { return altitude_half_to_sun_m; }
    virtual double get_altitude_tropo_top_m() const { return altitude_tropo_top_m; }
    virtual double get_wind_from_heading_deg() const { return wind_from_heading_deg; }
    virtual double get_wind_speed_kt() const { return wind_speed_kt; }
    virtual double get_wind_from_north_fps() const { return wind_from_north_fps; }
    virtual double get_wind_from_east_fps() const { return wind_from_east_fps; }
    virtual double get_wind_from_down_fps() const { return wind_from_down_fps; }
    virtual double get_turbulence_magnitude_norm() const { return turbulence_magnitude_norm; }
    virtual double get_turbulence_rate_hz() const { return turbulence_rate_hz; }

    virtual void set_visibility_m(double v);
    virtual void set_temperature_sea_level_degc(double t);
    virtual void set_temperature_degc(double t);
    virtual void set_dewpoint_sea_level_degc(double d);
    virtual void set_dewpoint_degc(double d);
    virtual void set_pressure_sea_level_inhg(double p);
    virtual void set_pressure_inhg(double p);
    virtual void set_wind_from_heading_deg(double h);
    virtual void set_wind_speed_kt(double s);
    virtual void set_wind_from_north_fps(double n);
    virtual void set_wind_from_east_fps(double e);
    virtual void set_wind_from_down_fps(double d);
    virtual void set_turbulence_magnitude_norm(double t);
    virtual void set_turbulence_rate_hz(double t);

    virtual double get_elevation_ft() const { return elevation_ft; }
    virtual void set_elevation_ft(double elevation);
    virtual void set_altitude_half_to_sun_m(double alt);
    virtual void set_altitude_tropo_top_m(double alt);
    /// Stores the flag and answers the previous one; while false the setters store only
    /// their own field (and the sea-level clamps) and recompute nothing.
    virtual bool set_live_update(bool live);
    /// Every value field of `other`, live_update included; never its ties.
    virtual void copy(const AVEnvironment& other);

    /// The blend from this (fraction 0) to `other` (fraction 1), written into `result`;
    /// headings blend on the circle. Answers `result`.
    AVEnvironment& interpolate(const AVEnvironment& other, double fraction, AVEnvironment& result) const;

private:
    void recalc_alt_temperature_pressure();
    void recalc_sl_temperature();
    void recalc_sl_pressure();
    void recalc_sl_dewpoint();
    void recalc_alt_dewpoint();
    void recalc_density();
    void recalc_density_tropo_avg();
    void recalc_relative_humidity();
    void recalc_heading_speed();
    void recalc_north_east();
    void recalc_all_from_sea_level();

    double elevation_ft = 0;
    double visibility_m = 32000;
    double temperature_sea_level_degc = 15;
    double temperature_degc = 15;
    double dewpoint_sea_level_degc = 5;
    double dewpoint_degc = 5;
    double pressure_sea_level_inhg = 29.92;
    double pressure_inhg = 29.92;
    double density_slugft3 = 0;
    double density_tropo_avg_kgm3 = 0;
    double relative_humidity = 0;
    double altitude_half_to_sun_m = 1000;
    double altitude_tropo_top_m = 10000;
    double turbulence_magnitude_norm = 0;
    double turbulence_rate_hz = 1;
    double wind_from_heading_deg = 0;
    double wind_speed_kt = 0;
    double wind_from_north_fps = 0;
    double wind_from_east_fps = 0;
    double wind_from_down_fps = 0;
    bool live_update = false;
    keelson::TiedPropertyList _tiedProperties;
};
