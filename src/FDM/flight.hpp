#pragma once
// AVInterface: the base of every flight model. It holds the aircraft's shared flight state
// in fixed units (feet, ft/s, radians, knots, slugs, degrees Rankine; positions in metres)
// and publishes it as 46 tied properties, so the rest of the program reads the current
// state without copies and writes start values or corrections through the virtual setters
// below, which a model overrides to take the value into its own equations. Every setter
// that forwards (the degree forms, the single body-velocity components, the single Euler
// angles) goes through the virtual primary setter, so a model that overrides only that one
// receives every form of the write.
//
// The interface also keeps the three forms of the position consistent, runs the common
// start-up from the /sim/presets properties, and offers the ground queries of its ground
// cache in metres and in feet (normals and angular velocities are never converted).
//
// The raw state record (writeState/readState) is a file and network format: 744 bytes,
// every double little-endian, each 3-vector in four slots (the last 0).
//
// Threads: main thread only, like the property tree it ties into.

#include "src/FDM/AIWake/ai_wake_group.hpp"
#include "src/FDM/groundcache.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

#include <array>
#include <cstdint>

class KSIOChannel;

class AVInterface : public KSSubsystem
{
public:
    /// Bytes of the raw state record.
    static constexpr int kStateRecordSize = 744;

    AVInterface();
    explicit AVInterface(double dt);
    ~AVInterface() override;

    void init() override {}
    void bind() override;
    void unbind() override;
    /// Every model overrides this; the base only logs.
    void update(double dt) override;

    virtual bool toggle_data_logging() { return false; }
    virtual bool toggle_data_logging(bool) { return false; }

    // ---- Setters (radians, feet, ft/s, knots unless named otherwise) ------------------------
    virtual void set_Latitude(double lat);
    virtual void set_Longitude(double lon);
    virtual void set_Altitude(double altFt);
    virtual void set_AltitudeAGL(double altFt);
    virtual void set_Latitude_deg(double lat) { set_Latitude(lat * kDegToRad); }
    virtual void set_Longitude_deg(double lon) { set_Longitude(lon * kDegToRad); }
    virtual void set_V_calibrated_kts(double kts) { v_calibrated_kts = kts; }
    virtual void set_Mach_number(double mach) { mach_number = mach; }
    virtual void set_Velocities_Local(double north, double east, double down) { v_local_v = {north, east, down}; }
    virtual void set_Velocities_Body(double u, double v, double w) { v_body_v = {u, v, w}; }
    virtual void set_uBody(double u) { set_Velocities_Body(u, v_body_v[1], v_body_v[2]); }
    virtual void set_vBody(double v) { set_Velocities_Body(v_body_v[0], v, v_body_v[2]); }
    virtual void set_wBody(double w) { set_Velocities_Body(v_body_v[0], v_body_v[1], w); }
    virtual void set_Euler_Angles(double phi, double theta, double psi) { euler_angles_v = {phi, theta, psi}; }
    virtual void set_Phi(double phi) { set_Euler_Angles(phi, euler_angles_v[1], euler_angles_v[2]); }
    virtual void set_Theta(double theta) { set_Euler_Angles(euler_angles_v[0], theta, euler_angles_v[2]); }
    virtual void set_Psi(double psi) { set_Euler_Angles(euler_angles_v[0], euler_angles_v[1], psi); }
    virtual void set_Phi_deg(double phi) { set_Phi(phi * kDegToRad); }
    virtual void set_Theta_deg(double theta) { set_Theta(theta * kDegToRad); }
    virtual void set_Psi_deg(double psi) { set_Psi(psi * kDegToRad); }
    virtual void set_Climb_Rate(double fps) { climb_rate = fps; }
    virtual void set_Gamma_vert_rad(double gamma) { gamma_vert_rad = gamma; }
    virtual void set_Static_pressure(double p) { static_pressure = p; }
    virtual void set_Static_temperature(double t) { static_temperature = t; }
    virtual void set_Density(double rho) { density = rho; }
    virtual void set_Velocities_Local_Airmass(double north, double east, double down)
    {
        v_local_airmass_v = {north, east, down};
    }

    // ---- State record and logging -------------------------------------------------------------
    /// The raw record to the channel; false (nothing written) unless bound and initialised,
    /// false with "Error writing data." when the channel refuses it.
    bool writeState(KSIOChannel* channel);
    /// A file channel gives one record: anything short returns false and changes nothing.
    /// On a stream, every complete record that has arrived is taken (the last wins) and a
    /// partial one is kept until the rest arrives; without a complete record the state stays.
    bool readState(KSIOChannel* channel);
    /// The record's bytes; `out` must hold kStateRecordSize bytes.
    void encodeState(uint8_t* out) const;
    void decodeState(const uint8_t* in);
    /// Logs every state value, one line each.
    void dump_state() const;

    // ---- Position ----------------------------------------------------------------------------
    void update_position(const KSGeoc& geoc);
    void update_position(const KSGeod& geod);
    void update_position(const KSVec3<double>& cart);
    /// As update_position, for a model that finds the ground below itself: `runway_altitude`
    /// is left to the caller (the ground cache is kept round the position all the same).
    void update_position_ground_known(const KSGeoc& geoc);
    void update_position_geocentric(double lat, double lon, double altFt);
    void update_position_geodetic(double lat, double lon, double altFt);
    /// Only the geodetic position changes (and track and path).
    void update_geodetic_position(double lat, double lon, double altFt);
    void update_ground_elevation();

    /// The common start-up every model's init runs.
    void common_init();
    /// 1 for any non-zero step (NaN included), 0 for none.
    static int calc_iterations(double dt) { return dt != 0.0 ? 1 : 0; }

    // ---- Ground queries ------------------------------------------------------------------------
    bool get_agl_m(double t, const double pt[3], double max_altoff, double contact[3], double normal[3],
                   double linearVel[3], double angularVel[3], const keelson::BVHMaterial*& material,
                   unsigned int& id);
    bool get_agl_ft(double t, const double pt[3], double max_altoff, double contact[3], double normal[3],
                    double linearVel[3], double angularVel[3], const keelson::BVHMaterial*& material,
                    unsigned int& id);
    bool get_body_motion_m(double t, unsigned int id, double bodyToWorld[16], double linearVel[3], double angularVel[3]);
    double find_catapult_m(double t, const double pt[3], double end[2][3], double vel[2][3]);
    double find_catapult_ft(double t, const double pt[3], double end[2][3], double vel[2][3]);
    bool get_nearest_ground_m(double t, const double pt[3], double maxDist, double contact[3], double linearVel[3],
                              double angularVel[3], const keelson::BVHMaterial*& material, unsigned int& id);
    bool get_nearest_ground_ft(double t, const double pt[3], double maxDist, double contact[3], double linearVel[3],
                               double angularVel[3], const keelson::BVHMaterial*& material, unsigned int& id);
    bool hook_catches_wire_m(double t, const double pt[4][3]);
    bool hook_catches_wire_ft(double t, const double pt[4][3]);
    bool get_wire_ends_m(double t, double end[2][3], double vel[2][3]);
    bool get_wire_ends_ft(double t, double end[2][3], double vel[2][3]);
    void release_wire() { _groundCache.release_wire(); }
    bool ground_cache_bounds_m(double& ref_time, double pt[3], double& rad);
    bool ground_cache_bounds_ft(double& ref_time, double pt[3], double& rad);
    bool prepare_ground_cache_m(double startSimTime, double endSimTime, const double pt[3], double rad);
    bool prepare_ground_cache_ft(double startSimTime, double endSimTime, const double pt[3], double rad);
    double get_ground_elevation_m(const KSGeod& geod);
    double get_ground_elevation_m(double lat, double lon, double altM)
    {
        return get_ground_elevation_m(KSGeod::fromRadM(lon, lat, altM));
    }

    // ---- Readers ---------------------------------------------------------------------------------
    bool is_inited() const { return inited; }
    bool is_bound() const { return bound; }
    double get_Latitude() const { return geodetic_position_v.getLatitudeRad(); }
    double get_Longitude() const { return geodetic_position_v.getLongitudeRad(); }
    double get_Altitude() const { return geodetic_position_v.getElevationM() * kMToFt; }
    double get_Altitude_AGL() const { return altitude_agl; }
    double get_Runway_altitude() const { return runway_altitude; }
    double get_Sea_level_radius() const { return sea_level_radius; }
    double get_Phi() const { return euler_angles_v[0]; }
    double get_Theta() const { return euler_angles_v[1]; }
    double get_Psi() const { return euler_angles_v[2]; }
    double get_Track() const { return track; }
    double get_Path() const { return path; }
    double get_Alpha() const { return alpha; }
    double get_Beta() const { return beta; }
    double get_V_calibrated_kts() const { return v_calibrated_kts; }
    double get_V_ground_speed() const { return v_ground_speed; }
    double get_Mach_number() const { return mach_number; }
    double get_V_true_kts() const { return v_true_kts; }
    double get_Climb_Rate() const { return climb_rate; }
    double get_Gamma_vert_rad() const { return gamma_vert_rad; }
    const KSVec3<double>& get_Velocities_Local() const { return v_local_v; }
    const KSVec3<double>& get_Velocities_Body() const { return v_body_v; }
    const KSGeod& getGeodPosition() const { return geodetic_position_v; }
    const KSGeoc& getGeocPosition() const { return geocentric_position_v; }
    const KSVec3<double>& getCartPosition() const { return cartesian_position_v; }

    AVGroundCache& getGroundCache() { return _groundCache; }
    AIWakeGroup& getWakeGroup() { return _wakeGroup; }

    static constexpr double kDegToRad = 0.017453292519943295;
    static constexpr double kRadToDeg = 57.29577951308232;
    static constexpr double kFtToM = 0.3048;
    static constexpr double kMToFt = 3.2808398950131235;

protected:
    // The state; flight models read and write these directly.
    bool inited = false;
    bool bound = false;
    KSVec3<double> d_cg_rp_body_v;
    KSVec3<double> v_dot_local_v;
    KSVec3<double> v_dot_body_v;
    KSVec3<double> a_cg_body_v;
    KSVec3<double> a_pilot_body_v;
    KSVec3<double> n_cg_body_v;
    KSVec3<double> v_local_v;
    KSVec3<double> v_local_rel_ground_v;
    KSVec3<double> v_local_airmass_v;
    KSVec3<double> v_body_v;
    KSVec3<double> omega_body_v;
    KSVec3<double> euler_rates_v;
    KSVec3<double> geocentric_rates_v;
    KSGeod geodetic_position_v;
    KSVec3<double> cartesian_position_v;
    KSGeoc geocentric_position_v;
    KSVec3<double> euler_angles_v;
    double nlf = 0;
    double v_rel_wind = 0;
    double v_true_kts = 0;
    double v_ground_speed = 0;
    double v_equiv_kts = 0;
    double v_calibrated_kts = 0;
    double alpha = 0;
    double beta = 0;
    double gamma_vert_rad = 0;
    double density = 0;
    double mach_number = 0;
    double static_pressure = 0;
    double total_pressure = 0;
    double dynamic_pressure = 0;
    double static_temperature = 0;
    double total_temperature = 0;
    double sea_level_radius = 0;
    double earth_position_angle = 0;
    double runway_altitude = 0;
    double climb_rate = 0;
    double altitude_agl = 0;
    double track = 0;
    double path = 0;

    void set_inited(bool value) { inited = value; }

private:
    bool aglScaled(double t, const double pt[3], double max_altoff, double in, double out, double contact[3],
                   double normal[3], double linearVel[3], double angularVel[3], const keelson::BVHMaterial*& material,
                   unsigned int& id);
    double catapultScaled(double t, const double pt[3], double in, double out, double end[2][3], double vel[2][3]);
    bool nearestScaled(double t, const double pt[3], double maxDist, double in, double out, double contact[3],
                       double linearVel[3], double angularVel[3], const keelson::BVHMaterial*& material,
                       unsigned int& id);
    bool wireEndsScaled(double t, double out, double end[2][3], double vel[2][3]);
    void resetState();
    void updateTrackAndPath(const KSGeod& before);
    void deriveAfterPositionChange(const KSGeod& before);
    /// Fills the ground cache round `geod` if it does not hold it; `probe` is the point to
    /// query from and `refTime` the cache's time. False when no ground could be cached.
    bool groundCacheAround(const KSGeod& geod, KSVec3<double>& probe, double& refTime);

    // Getters and setters of the tied properties.
    double getLatitudeDeg() const { return geodetic_position_v.getLatitudeRad() * kRadToDeg; }
    double getLongitudeDeg() const { return geodetic_position_v.getLongitudeRad() * kRadToDeg; }
    double getAltitudeFt() const { return geodetic_position_v.getElevationM() * kMToFt; }
    double getAltitudeAGL() const { return altitude_agl; }
    double getGroundElevFt() const { return runway_altitude; }
    double getGroundElevM() const { return runway_altitude * kFtToM; }
    double getSeaLevelRadius() const { return sea_level_radius; }
    void setSeaLevelRadius(double r) { sea_level_radius = r; }
    double getPhiDeg() const { return euler_angles_v[0] * kRadToDeg; }
    double getThetaDeg() const { return euler_angles_v[1] * kRadToDeg; }
    double getPsiDeg() const { return euler_angles_v[2] * kRadToDeg; }
    double getTrack() const { return track; }
    double getPath() const { return path; }
    double getRateDeg(int i) const { return euler_rates_v[i] * kRadToDeg; }
    void setRateDeg(int i, double v) { euler_rates_v[i] = v * kDegToRad; }
    double getOmega(int i) const { return omega_body_v[i]; }
    double getGroundSpeedKt() const { return v_ground_speed * kFtToM * 3600 * 0.0005399568034557235; }
    void setGroundSpeedKt(double kt) { v_ground_speed = kt / 0.5924838012958963; }
    double getCalibratedKts() const { return v_calibrated_kts; }
    double getEquivKts() const { return v_equiv_kts; }
    double getMach() const { return mach_number; }
    double getLocal(int i) const { return v_local_v[i]; }
    void setLocal(int i, double v);
    double getRelGround(int i) const { return v_local_rel_ground_v[i]; }
    double getBodyU() const { return v_body_v[0]; }
    double getBodyV() const { return v_body_v[1]; }
    double getBodyW() const { return v_body_v[2]; }
    double getClimbRate() const { return climb_rate; }
    double getGamma() const { return gamma_vert_rad; }
    double getBeta() const { return beta; }
    void setBeta(double b) { beta = b; }
    double getBetaDeg() const { return beta * kRadToDeg; }
    double getAlphaDeg() const { return alpha * kRadToDeg; }
    void setAlphaDeg(double a) { alpha = a * kDegToRad; }
    double getNlf() const { return nlf; }
    double getAccelLocal(int i) const { return v_dot_local_v[i]; }
    double getPilotAccel(int i) const { return a_pilot_body_v[i]; }
    void setPilotAccel(int i, double v) { a_pilot_body_v[i] = v; }
    double getNzCg() const { return n_cg_body_v[2]; }

    TiedPropertyList _tiedProperties;
    AVGroundCache _groundCache;
    AIWakeGroup _wakeGroup;
    // A record read partly from a stream, kept until the rest arrives.
    std::array<uint8_t, kStateRecordSize> _partialRecord{};
    int _partialBytes = 0;
};
