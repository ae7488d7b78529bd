#pragma once
// FlightStateProperties: reads and writes the flight state through the property paths the
// flight model publishes, in the model's own units, for code that has no flight model at
// hand (network protocols, the multiplayer sender). Nothing is cached: every call goes to
// the tree. Degree and radian conversions use the single-precision factors the packet
// formats were made with, except the geodetic position.
//
// Threads: main thread, like the tree.

#include "keelson/math/geod.hpp"

class KSPropertyNode;

class FlightStateProperties
{
public:
    /// Paths are resolved below `root`; null means the global property root.
    explicit FlightStateProperties(KSPropertyNode* root = nullptr);

    KSGeod getPosition() const;
    double get_A_X_pilot() const;
    double get_A_Y_pilot() const;
    double get_A_Z_pilot() const;
    double get_Alpha() const;
    double get_Altitude() const;
    double get_Altitude_AGL() const;
    double get_Beta() const;
    double get_Climb_Rate() const;
    double get_Latitude() const;
    double get_Latitude_deg() const;
    double get_Longitude() const;
    double get_Longitude_deg() const;
    double get_P_body() const;
    double get_Q_body() const;
    double get_R_body() const;
    double get_Phi_deg() const;
    double get_Theta_deg() const;
    double get_Psi_deg() const;
    double get_Phi_dot() const;
    double get_Phi_dot_degps() const;
    double get_Theta_dot() const;
    double get_Theta_dot_degps() const;
    double get_Psi_dot() const;
    double get_Psi_dot_degps() const;
    double get_Runway_altitude_m() const;
    double get_Track() const;
    double get_V_calibrated_kts() const;
    double get_V_equiv_kts() const;
    double get_V_ground_speed() const;
    double get_V_north() const;
    double get_V_east() const;
    double get_V_down() const;
    double get_uBody() const;
    double get_vBody() const;
    double get_wBody() const;
    // Fields the glass-cockpit packets carry but no flight model publishes.
    double get_Phi_dot_body() const { return 0.0; }
    double get_Theta_dot_body() const { return 0.0; }
    double get_Psi_dot_body() const { return 0.0; }

    void set_Accels_Pilot_Body(double x, double y, double z);
    void set_Alpha(double rad);
    void set_Altitude(double ft);
    void set_AltitudeAGL(double ft);
    void set_Beta(double rad);
    void set_Climb_Rate(double fps);
    void set_Euler_Angles(double phi, double theta, double psi);
    void set_Euler_Rates(double phi, double theta, double psi);
    void set_Latitude(double rad);
    void set_Longitude(double rad);
    void set_V_calibrated_kts(double kts);
    void set_Velocities_Body(double u, double v, double w);
    void set_Velocities_Local(double north, double east, double down);

private:
    double get(const char* path) const;
    void set(const char* path, double value);

    KSPropertyNode* _root;
};
