/*
 * Holds the aircraft state common to the flight models, publishes it in the property tree, moves
 * it over I/O channels as a fixed binary record and answers questions about the ground. bind ties
 * property paths to getters, setters and members of the object, which must therefore stay in place
 * until unbind. The update_position methods take the position in one form, derive the other two
 * and then refresh the sea-level radius, the ground height and the track. Ground queries go
 * through _groundCache, which works in metres; the feet forms convert around the same helpers.
 * common_init fills the state from the presets and uses a ground query to keep the aircraft above
 * the terrain.
 */
#include "src/FDM/flight.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/io/iochannel.hpp"
#include "keelson/math/geodesy.hpp"

#include <bit>
#include <memory>
#include <type_traits>
#include <cmath>
#include <cstring>

namespace {

// ---- The raw record: every double little-endian, 3-vectors in four slots -------------------

class RecordWriter
{
public:
    // The buffer is borrowed and its length is not known here, so the caller must provide room for
    // everything it puts.
    explicit RecordWriter(uint8_t* out) : _out(out) {}
    void put(double v)
    {
        // The bytes are taken from the value by shifting, so the record is the same on a host of
        // either byte order. 1.0 has the bits 3FF0000000000000 and goes out as six zero bytes,
        // then F0, then 3F.
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            _out[_pos++] = uint8_t(bits >> (8 * i));
    }
    void put(const KSVec3<double>& v)
    {
        put(v[0]);
        put(v[1]);
        put(v[2]);
        // The filler makes a vector 32 bytes long; RecordReader skips the same slot.
        put(0.0);
    }
    void put(const KSGeod& g)
    {
        // Longitude comes before latitude, angles are in radians and the elevation is in metres.
        // Unlike a vector, a position has no fourth slot and takes 24 bytes.
        put(g.getLongitudeRad());
        put(g.getLatitudeRad());
        put(g.getElevationM());
    }
    void put(const KSGeoc& g)
    {
        // Same layout as the geodetic form, but the third value is the distance from the earth's
        // centre, not a height.
        put(g.getLongitudeRad());
        put(g.getLatitudeRad());
        put(g.getRadiusM());
    }
    int size() const { return _pos; }

private:
    uint8_t* _out;
    int _pos = 0;
};

class RecordReader
{
public:
    explicit RecordReader(const uint8_t* in) : _in(in) {}
    double getDouble()
    {
        // Each byte is widened to 64 bits before the shift; as a plain int, a shift by 32 or more
        // would be undefined.
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= uint64_t(_in[_pos++]) << (8 * i);
        return std::bit_cast<double>(bits);
    }
    void get(double& v) { v = getDouble(); }
    void get(KSVec3<double>& v)
    {
        // Separate declarators are evaluated from left to right, so x, y and z match the order in
        // the record. Passed as three arguments of one function call, the reads could happen in
        // another order.
        const double x = getDouble(), y = getDouble(), z = getDouble();
        getDouble(); // the fourth slot
        v = {x, y, z};
    }
    void get(KSGeod& g)
    {
        // Read into named values first for the same reason: the order of the reads decides which
        // number becomes the longitude.
        const double lon = getDouble(), lat = getDouble(), elev = getDouble();
        g = KSGeod::fromRadM(lon, lat, elev);
    }
    void get(KSGeoc& g)
    {
        const double lon = getDouble(), lat = getDouble(), r = getDouble();
        g = KSGeoc::fromRadM(lon, lat, r);
    }

private:
    const uint8_t* _in;
    int _pos = 0;
};

// Tied values call the interface's getter and setter chosen at compile time. Where the
// getter is a member, or a member times one unit factor, the accessor also names that
// member and factor, and a held node reads the member in place with no call (the getter
// still serves conversions and traced reads, and gives the same value).
template <auto Getter, auto Setter>
class TiedDouble final : public KSRawValue<double>
{
public:
    explicit TiedDouble(AVInterface& o, const double* source = nullptr, double scale = 1) : _o(o)
    {
        // Without a source no direct read is set up, and the value comes from the getter.
        if (source)
            setDirect(source, scale);
    }
    double getValue() const override { return (_o.*Getter)(); }
    bool setValue(double v) override
    {
        // With no setter the property is read-only: the write is refused and the state stays. The
        // test has to be made at compile time, because calling through a null Setter would not
        // compile.
        if constexpr (std::is_same_v<decltype(Setter), std::nullptr_t>) {
            return false;
        } else {
            (_o.*Setter)(v);
            return true;
        }
    }
    std::unique_ptr<KSRaw> clone() const override
    {
        // The direct source and its factor are handed on; a copy made from the object alone would
        // lose the in-place read. If there was no source, a null is passed and the copy uses the
        // getter too.
        return std::make_unique<TiedDouble>(_o, directSource(), directScale());
    }

private:
    AVInterface& _o;
};

// The same for one component of a vector: Index is fixed at compile time and passed to the getter
// and setter, so one pair of methods serves all three axes. Index must be one that the member
// functions accept, here 0 to 2.
template <auto Getter, int Index, auto Setter>
class TiedIndexedDouble final : public KSRawValue<double>
{
public:
    explicit TiedIndexedDouble(AVInterface& o, const double* source = nullptr, double scale = 1) : _o(o)
    {
        if (source)
            setDirect(source, scale);
    }
    double getValue() const override { return (_o.*Getter)(Index); }
    bool setValue(double v) override
    {
        if constexpr (std::is_same_v<decltype(Setter), std::nullptr_t>) {
            return false;
        } else {
            (_o.*Setter)(Index, v);
            return true;
        }
    }
    std::unique_ptr<KSRaw> clone() const override
    {
        return std::make_unique<TiedIndexedDouble>(_o, directSource(), directScale());
    }

private:
    AVInterface& _o;
};

// `source` and `scale`: the member the getter reads and the factor it multiplies by, when
// the getter is no more than that.
template <auto Getter, auto Setter = nullptr>
void tie(TiedPropertyList& list, AVInterface& o, const char* path, bool useDefault, const double* source = nullptr,
         double scale = 1)
{
    // The node is created if the path does not exist yet. The accessor is a temporary, so what it
    // refers to must be the interface object and never something local to this call.
    list.Tie(list.getRoot()->getNode(path, true), TiedDouble<Getter, Setter>(o, source, scale), useDefault);
}

template <auto Getter, int Index, auto Setter = nullptr>
void tieIndexed(TiedPropertyList& list, AVInterface& o, const char* path, bool useDefault,
                const double* source = nullptr, double scale = 1)
{
    list.Tie(list.getRoot()->getNode(path, true), TiedIndexedDouble<Getter, Index, Setter>(o, source, scale),
             useDefault);
}

// Null when there is no global state; bind then ties nothing.
KSPropertyNode* globalRoot() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

} // namespace

AVInterface::AVInterface() { resetState(); }

// The argument is ignored; both constructors leave the object in the same state.
AVInterface::AVInterface(double) { resetState(); }

AVInterface::~AVInterface() = default;

void AVInterface::resetState()
{
    // A fresh object is neither started nor bound. The flag is cleared here without untying
    // anything, so this belongs to an object whose properties are not tied.
    inited = false;
    bound = false;
    d_cg_rp_body_v = v_dot_local_v = v_dot_body_v = a_cg_body_v = a_pilot_body_v = n_cg_body_v = KSVec3<double>();
    v_local_v = v_local_rel_ground_v = v_local_airmass_v = v_body_v = omega_body_v = KSVec3<double>();
    euler_rates_v = geocentric_rates_v = euler_angles_v = KSVec3<double>();
    geodetic_position_v = KSGeod();
    // The other two forms are computed from the geodetic one rather than zeroed, so that all three
    // name the same point from the start.
    cartesian_position_v = KSGeodesy::geodToCart(geodetic_position_v);
    geocentric_position_v = KSGeodesy::cartToGeoc(cartesian_position_v);
    nlf = v_rel_wind = v_true_kts = v_ground_speed = v_equiv_kts = v_calibrated_kts = 0;
    alpha = beta = gamma_vert_rad = density = mach_number = 0;
    static_pressure = total_pressure = dynamic_pressure = static_temperature = total_temperature = 0;
    sea_level_radius = earth_position_angle = runway_altitude = climb_rate = altitude_agl = track = path = 0;
}

// A derived model is expected to override this. Reaching it leaves the state as it was and logs an
// alert.
void AVInterface::update(double)
{
    KS_LOG(KS_FLIGHT, KS_ALERT, "dummy update() ... SHOULDN'T BE CALLED!");
}

// Replaces one component and sends the whole vector through set_Velocities_Local, so a write to a
// single property takes the same way as a write of all three. For i = 1 and v = 50, (10, 20, 30)
// becomes (10, 50, 30). i must be 0, 1 or 2.
void AVInterface::setLocal(int i, double v)
{
    KSVec3<double> local = v_local_v;
    local[size_t(i)] = v;
    set_Velocities_Local(local[0], local[1], local[2]);
}

void AVInterface::bind()
{
    // Set before the root is looked up, so an object without a property tree still counts as bound
    // and writeState can work.
    bound = true;
    _tiedProperties.setRoot(globalRoot());
    if (!_tiedProperties.getRoot())
        return;
    TiedPropertyList& t = _tiedProperties;
    using I = AVInterface;

    // The member is in radians and the property in degrees, so the direct read carries the factor,
    // while a write goes through the setter. The address stays valid because later position
    // changes assign into geodetic_position_v and do not replace the object.
    tie<&I::getLatitudeDeg, &I::set_Latitude_deg>(t, *this, "/position/latitude-deg", false,
        &geodetic_position_v.latitudeRadRef(), kRadToDeg);
    avSetArchiveFlag("/position/latitude-deg");
    tie<&I::getLongitudeDeg, &I::set_Longitude_deg>(t, *this, "/position/longitude-deg", false,
        &geodetic_position_v.longitudeRadRef(), kRadToDeg);
    avSetArchiveFlag("/position/longitude-deg");
    // The elevation is kept in metres but published in feet: 100 m reads as about 328.08.
    tie<&I::getAltitudeFt, &I::set_Altitude>(t, *this, "/position/altitude-ft", false,
        &geodetic_position_v.elevationMRef(), kMToFt);
    avSetArchiveFlag("/position/altitude-ft");
    tie<&I::getAltitudeAGL, &I::set_AltitudeAGL>(t, *this, "/position/altitude-agl-ft", false, &altitude_agl);
    avSetArchiveFlag("/position/ground-elev-ft");
    // Three paths, one in feet and two in metres, read the same member, runway_altitude. They have
    // no setter, so the ground height changes only from inside: 100 ft shows as 30.48 m.
    tie<&I::getGroundElevFt>(t, *this, "/position/ground-elev-ft", true, &runway_altitude);
    avSetArchiveFlag("/position/ground-elev-m");
    tie<&I::getGroundElevM>(t, *this, "/position/ground-elev-m", true, &runway_altitude, kFtToM);
    tie<&I::getGroundElevM>(t, *this, "/environment/ground-elevation-m", true, &runway_altitude, kFtToM);
    avSetArchiveFlag("/position/sea-level-radius-ft");
    tie<&I::getSeaLevelRadius, &I::setSeaLevelRadius>(t, *this, "/position/sea-level-radius-ft", false,
        &sea_level_radius);

    tie<&I::getPhiDeg, &I::set_Phi_deg>(t, *this, "/orientation/roll-deg", false, &euler_angles_v[0], kRadToDeg);
    avSetArchiveFlag("/orientation/roll-deg");
    tie<&I::getThetaDeg, &I::set_Theta_deg>(t, *this, "/orientation/pitch-deg", false, &euler_angles_v[1], kRadToDeg);
    avSetArchiveFlag("/orientation/pitch-deg");
    tie<&I::getPsiDeg, &I::set_Psi_deg>(t, *this, "/orientation/heading-deg", false, &euler_angles_v[2], kRadToDeg);
    avSetArchiveFlag("/orientation/heading-deg");
    // Reads and writes the same member as heading-deg, so a write to either path shows up in both.
    tie<&I::getPsiDeg, &I::set_Psi_deg>(t, *this, "/orientation/true-heading-deg", false,
        &euler_angles_v[2], kRadToDeg);
    avSetArchiveFlag("/orientation/true-heading-deg");
    tie<&I::getTrack>(t, *this, "/orientation/track-deg", true, &track);
    tie<&I::getPath>(t, *this, "/orientation/path-deg", true, &path);
    // The rates are kept in radians per second like the angles; factor and setter work in degrees.
    tieIndexed<&I::getRateDeg, 0, &I::setRateDeg>(t, *this, "/orientation/roll-rate-degps", false,
        &euler_rates_v[0], kRadToDeg);
    tieIndexed<&I::getRateDeg, 1, &I::setRateDeg>(t, *this, "/orientation/pitch-rate-degps", false,
        &euler_rates_v[1], kRadToDeg);
    tieIndexed<&I::getRateDeg, 2, &I::setRateDeg>(t, *this, "/orientation/yaw-rate-degps", false,
        &euler_rates_v[2], kRadToDeg);
    // Unlike the Euler rates above, the body rates are published as stored, without a factor, and
    // cannot be written.
    tieIndexed<&I::getOmega, 0>(t, *this, "/orientation/p-body", true, &omega_body_v[0]);
    tieIndexed<&I::getOmega, 1>(t, *this, "/orientation/q-body", true, &omega_body_v[1]);
    tieIndexed<&I::getOmega, 2>(t, *this, "/orientation/r-body", true, &omega_body_v[2]);

    // No source is named, so a read goes through the getter and not straight to a member.
    tie<&I::getGroundSpeedKt, &I::setGroundSpeedKt>(t, *this, "/velocities/groundspeed-kt", true);
    tie<&I::getCalibratedKts, &I::set_V_calibrated_kts>(t, *this, "/velocities/airspeed-kt", false, &v_calibrated_kts);
    tie<&I::getEquivKts>(t, *this, "/velocities/equivalent-kt", true, &v_equiv_kts);
    tie<&I::getMach, &I::set_Mach_number>(t, *this, "/velocities/mach", false, &mach_number);
    // Each of the three writes goes through setLocal, which passes the other two components on
    // unchanged.
    tieIndexed<&I::getLocal, 0, &I::setLocal>(t, *this, "/velocities/speed-north-fps", false, &v_local_v[0]);
    tieIndexed<&I::getLocal, 1, &I::setLocal>(t, *this, "/velocities/speed-east-fps", false, &v_local_v[1]);
    tieIndexed<&I::getLocal, 2, &I::setLocal>(t, *this, "/velocities/speed-down-fps", false, &v_local_v[2]);
    tieIndexed<&I::getRelGround, 0>(t, *this, "/velocities/north-relground-fps", true, &v_local_rel_ground_v[0]);
    tieIndexed<&I::getRelGround, 1>(t, *this, "/velocities/east-relground-fps", true, &v_local_rel_ground_v[1]);
    tieIndexed<&I::getRelGround, 2>(t, *this, "/velocities/down-relground-fps", true, &v_local_rel_ground_v[2]);
    tie<&I::getBodyU, &I::set_uBody>(t, *this, "/velocities/uBody-fps", false, &v_body_v[0]);
    avSetArchiveFlag("/velocities/uBody-fps");
    tie<&I::getBodyV, &I::set_vBody>(t, *this, "/velocities/vBody-fps", false, &v_body_v[1]);
    avSetArchiveFlag("/velocities/vBody-fps");
    tie<&I::getBodyW, &I::set_wBody>(t, *this, "/velocities/wBody-fps", false, &v_body_v[2]);
    avSetArchiveFlag("/velocities/wBody-fps");
    tie<&I::getClimbRate, &I::set_Climb_Rate>(t, *this, "/velocities/vertical-speed-fps", false, &climb_rate);
    tie<&I::getGamma, &I::set_Gamma_vert_rad>(t, *this, "/velocities/glideslope", false, &gamma_vert_rad);
    // Writable in radians only; the degree path below is a read-only view of the same member.
    tie<&I::getBeta, &I::setBeta>(t, *this, "/orientation/side-slip-rad", false, &beta);
    tie<&I::getBetaDeg>(t, *this, "/orientation/side-slip-deg", true, &beta, kRadToDeg);
    tie<&I::getAlphaDeg, &I::setAlphaDeg>(t, *this, "/orientation/alpha-deg", false, &alpha, kRadToDeg);
    tie<&I::getNlf>(t, *this, "/accelerations/nlf", true, &nlf);
    tieIndexed<&I::getAccelLocal, 0>(t, *this, "/accelerations/ned/north-accel-fps_sec", true, &v_dot_local_v[0]);
    tieIndexed<&I::getAccelLocal, 1>(t, *this, "/accelerations/ned/east-accel-fps_sec", true, &v_dot_local_v[1]);
    tieIndexed<&I::getAccelLocal, 2>(t, *this, "/accelerations/ned/down-accel-fps_sec", true, &v_dot_local_v[2]);
    tieIndexed<&I::getPilotAccel, 0, &I::setPilotAccel>(t, *this, "/accelerations/pilot/x-accel-fps_sec", false,
        &a_pilot_body_v[0]);
    tieIndexed<&I::getPilotAccel, 1, &I::setPilotAccel>(t, *this, "/accelerations/pilot/y-accel-fps_sec", false,
        &a_pilot_body_v[1]);
    tieIndexed<&I::getPilotAccel, 2, &I::setPilotAccel>(t, *this, "/accelerations/pilot/z-accel-fps_sec", false,
        &a_pilot_body_v[2]);
    tie<&I::getNzCg>(t, *this, "/accelerations/n-z-cg-fps_sec", true, &n_cg_body_v[2]);
}

void AVInterface::unbind()
{
    // Untying before clearing the flag means that an object which reports itself unbound has no
    // property left pointing into it.
    _tiedProperties.Untie();
    bound = false;
}

// ---- Setters of the position -------------------------------------------------------------------

void AVInterface::set_Latitude(double lat) { geodetic_position_v.setLatitudeRad(lat); }

void AVInterface::set_Longitude(double lon) { geodetic_position_v.setLongitudeRad(lon); }

// Takes feet and stores metres. Like the setters for latitude and longitude, it changes the
// geodetic position alone; the cartesian and geocentric forms, the ground height and the track
// stay as they were until an update_position call.
void AVInterface::set_Altitude(double altFt) { geodetic_position_v.setElevationM(altFt * kFtToM); }

// Stores the value as given; neither the altitude above sea level nor the ground height is
// adjusted to it.
void AVInterface::set_AltitudeAGL(double altFt) { altitude_agl = altFt; }

// ---- State record ----------------------------------------------------------------------------

void AVInterface::encodeState(uint8_t* out) const
{
    // The order of the puts is the format, and decodeState has to follow it step by step. Fourteen
    // vectors take 448 bytes, the positions and Euler angles 112 and the 23 scalars 184, 744 in
    // all. The buffer must hold at least that.
    RecordWriter w(out);
    for (const KSVec3<double>* v : {&d_cg_rp_body_v, &v_dot_local_v, &v_dot_body_v, &a_cg_body_v, &a_pilot_body_v,
                                    &n_cg_body_v})
        w.put(*v);
    w.put(KSVec3<double>()); // reserved
    for (const KSVec3<double>* v : {&v_local_v, &v_local_rel_ground_v, &v_local_airmass_v, &v_body_v, &omega_body_v,
                                    &euler_rates_v, &geocentric_rates_v})
        w.put(*v);
    w.put(geodetic_position_v);
    w.put(cartesian_position_v);
    w.put(geocentric_position_v);
    w.put(euler_angles_v);
    // New members cannot be slipped in here without shifting what follows, for records already
    // written as well as for the peer at the other end.
    for (double v : {nlf, v_rel_wind, v_true_kts, v_ground_speed, v_equiv_kts, v_calibrated_kts, alpha, beta,
                     gamma_vert_rad, density, mach_number, static_pressure, total_pressure, dynamic_pressure,
                     static_temperature, total_temperature, sea_level_radius, earth_position_angle, runway_altitude,
                     climb_rate, altitude_agl, track, path})
        w.put(v);
}

void AVInterface::decodeState(const uint8_t* in)
{
    RecordReader r(in);
    for (KSVec3<double>* v : {&d_cg_rp_body_v, &v_dot_local_v, &v_dot_body_v, &a_cg_body_v, &a_pilot_body_v,
                              &n_cg_body_v})
        r.get(*v);
    // Read and dropped. Skipping this read would shift every later field by 32 bytes.
    KSVec3<double> reserved;
    r.get(reserved);
    for (KSVec3<double>* v : {&v_local_v, &v_local_rel_ground_v, &v_local_airmass_v, &v_body_v, &omega_body_v,
                              &euler_rates_v, &geocentric_rates_v})
        r.get(*v);
    // The three position forms are taken as they arrive and not recomputed from one another, so
    // they agree as well as they did at the sender. The bound and inited flags are not part of the
    // record.
    r.get(geodetic_position_v);
    r.get(cartesian_position_v);
    r.get(geocentric_position_v);
    r.get(euler_angles_v);
    for (double* v : {&nlf, &v_rel_wind, &v_true_kts, &v_ground_speed, &v_equiv_kts, &v_calibrated_kts, &alpha, &beta,
                      &gamma_vert_rad, &density, &mach_number, &static_pressure, &total_pressure, &dynamic_pressure,
                      &static_temperature, &total_temperature, &sea_level_radius, &earth_position_angle,
                      &runway_altitude, &climb_rate, &altitude_agl, &track, &path})
        r.get(*v);
}

bool AVInterface::writeState(KSIOChannel* channel)
{
    // A state that was never initialised or bound is not worth sending, so nothing is written and
    // the caller gets false.
    if (!bound || !inited || !channel)
        return false;
    uint8_t record[kStateRecordSize];
    encodeState(record);
    if (channel->write(reinterpret_cast<const char*>(record), kStateRecordSize) == 0) {
        KS_LOG(KS_IO, KS_ALERT, "Error writing data.");
        return false;
    }
    return true;
}

// Files and streams differ in what a short read means. In a file the data has ended, so the call
// fails; in a stream the rest may still come, so the bytes are kept for the next call.
bool AVInterface::readState(KSIOChannel* channel)
{
    if (!channel)
        return false;
    if (channel->get_type() == KSIOChannel::ksFileType) {
        uint8_t record[kStateRecordSize];
        int have = 0;
        // One read may return less than asked for, so the loop goes on until the record is full or
        // the channel gives nothing more.
        while (have < kStateRecordSize) {
            const int n = channel->read(reinterpret_cast<char*>(record) + have, kStateRecordSize - have);
            if (n <= 0)
                break;
            have += n;
        }
        if (have != kStateRecordSize) {
            KS_LOG(KS_IO, KS_WARN,
                   "Short flight-state record: " << have << " of " << kStateRecordSize << " bytes; the state stays");
            return false;
        }
        KS_LOG(KS_IO, KS_DEBUG, "Success reading data.");
        // Decoded only after the whole record is in, so a short file cannot leave a half-changed
        // state.
        decodeState(record);
        return true;
    }

    // A stream: take every complete record that has arrived (the last one wins); the bytes
    // of a record still arriving wait for the rest, so the stream stays aligned.
    uint8_t latest[kStateRecordSize];
    // latest is filled only when this is set, so it must not be decoded otherwise.
    bool complete = false;
    for (;;) {
        // Continues behind the bytes kept from earlier calls and asks for no more than the current
        // record still lacks, so one read cannot run into the next record.
        const int n = channel->read(reinterpret_cast<char*>(_partialRecord.data()) + _partialBytes,
                                    kStateRecordSize - _partialBytes);
        if (n <= 0)
            break;
        _partialBytes += n;
        // A full record is copied aside because the buffer is reused at once for the next one.
        // Setting the count back to 0 also keeps the next request from having length zero.
        if (_partialBytes == kStateRecordSize) {
            std::memcpy(latest, _partialRecord.data(), kStateRecordSize);
            _partialBytes = 0;
            complete = true;
            KS_LOG(KS_IO, KS_DEBUG, "Success reading data.");
        }
    }
    // If three records arrived together, the first two are dropped and the state jumps to the
    // third.
    if (complete)
        decodeState(latest);
    // True even when no record was completed, so the result does not tell the caller whether the
    // state has changed.
    return true;
}

// Changes nothing and logs at info level. The two positions are printed in degrees, while
// euler_angles_v, alpha, beta and gamma_vert_rad appear as stored, in radians.
void AVInterface::dump_state() const
{
    auto vec = [](const char* name, const KSVec3<double>& v) { KS_LOG(KS_FLIGHT, KS_INFO, name << ": " << v); };
    auto num = [](const char* name, double v) { KS_LOG(KS_FLIGHT, KS_INFO, name << ": " << v); };
    vec("d_cg_rp_body_v", d_cg_rp_body_v);
    vec("v_dot_local_v", v_dot_local_v);
    vec("v_dot_body_v", v_dot_body_v);
    vec("a_cg_body_v", a_cg_body_v);
    vec("a_pilot_body_v", a_pilot_body_v);
    vec("n_cg_body_v", n_cg_body_v);
    vec("v_local_v", v_local_v);
    vec("v_local_rel_ground_v", v_local_rel_ground_v);
    vec("v_local_airmass_v", v_local_airmass_v);
    vec("v_body_v", v_body_v);
    vec("omega_body_v", omega_body_v);
    vec("euler_rates_v", euler_rates_v);
    vec("geocentric_rates_v", geocentric_rates_v);
    KS_LOG(KS_FLIGHT, KS_INFO,
           "geocentric_position_v: lon = " << geocentric_position_v.getLongitudeDeg()
                                           << ", lat = " << geocentric_position_v.getLatitudeDeg()
                                           << ", radius = " << geocentric_position_v.getRadiusM());
    KS_LOG(KS_FLIGHT, KS_INFO,
           "geodetic_position_v: lon = " << geodetic_position_v.getLongitudeDeg()
                                         << "deg, lat = " << geodetic_position_v.getLatitudeDeg()
                                         << "deg, elev = " << geodetic_position_v.getElevationM() << "m");
    vec("euler_angles_v", euler_angles_v);
    const std::pair<const char*, double> values[] = {
        {"nlf", nlf}, {"v_rel_wind", v_rel_wind}, {"v_true_kts", v_true_kts}, {"v_ground_speed", v_ground_speed},
        {"v_equiv_kts", v_equiv_kts}, {"v_calibrated_kts", v_calibrated_kts}, {"alpha", alpha}, {"beta", beta},
        {"gamma_vert_rad", gamma_vert_rad}, {"density", density}, {"mach_number", mach_number},
        {"static_pressure", static_pressure}, {"total_pressure", total_pressure},
        {"dynamic_pressure", dynamic_pressure}, {"static_temperature", static_temperature},
        {"total_temperature", total_temperature}, {"sea_level_radius", sea_level_radius},
        {"earth_position_angle", earth_position_angle}, {"runway_altitude", runway_altitude},
        {"climb_rate", climb_rate}, {"altitude_agl", altitude_agl}};
    for (const auto& [name, value] : values)
        num(name, value);
}

// ---- Position ------------------------------------------------------------------------------------

void AVInterface::updateTrackAndPath(const KSGeod& before)
{
    const KSGeod& now = geodetic_position_v;
    // An aircraft that has not moved has no direction of travel, so track and path keep their last
    // values instead of jumping. The comparison is exact: the smallest change counts as movement.
    if (now.getLongitudeRad() == before.getLongitudeRad() && now.getLatitudeRad() == before.getLatitudeRad()
        && now.getElevationM() == before.getElevationM())
        return;
    double course = 0, reverse = 0, distance = 0;
    // If no course can be found between the two points, the old track and path stay as well.
    if (!KSGeodesy::inverse(before, now, course, reverse, distance))
        return;
    track = course;
    // The angle of the flight path over the ground, positive in a climb: 10 m up over 100 m of
    // distance gives about 5.7 degrees. With atan2, a distance of 0 raises no division by zero,
    // and a pure climb gives 90.
    path = std::atan2(now.getElevationM() - before.getElevationM(), distance) * kRadToDeg;
}

void AVInterface::deriveAfterPositionChange(const KSGeod& before)
{
    // geodetic_position_v must already hold the new position, since all three steps read it. The
    // ground query may also refill the ground cache around that point.
    sea_level_radius = KSGeodesy::seaLevelRadius(geodetic_position_v) * kMToFt;
    runway_altitude = get_ground_elevation_m(geodetic_position_v) * kMToFt;
    updateTrackAndPath(before);
}

// For a caller that works out the ground height itself: does what update_position does, except
// that runway_altitude is left for the caller to set.
void AVInterface::update_position_ground_known(const KSGeoc& geoc)
{
    const KSGeod before = geodetic_position_v;
    geocentric_position_v = geoc;
    cartesian_position_v = KSGeodesy::geocToCart(geoc);
    geodetic_position_v = KSGeodesy::cartToGeod(cartesian_position_v);
    sea_level_radius = KSGeodesy::seaLevelRadius(geodetic_position_v) * kMToFt;
    // The cache is filled round the position just as the elevation query would fill it, so the
    // caller's own ground query sees the same cache; only the query itself is left out.
    KSVec3<double> probe;
    double refTime = 0;
    // Called for its effect on the cache; the probe point, the time and the result are not used.
    groundCacheAround(geodetic_position_v, probe, refTime);
    updateTrackAndPath(before);
}

void AVInterface::update_position(const KSGeoc& geoc)
{
    // A copy, since the member is overwritten below and the track needs the old point.
    const KSGeod before = geodetic_position_v;
    geocentric_position_v = geoc;
    // The geodetic form is computed from the cartesian one, so the cartesian one has to be renewed
    // first; in the other order it would come from the old position.
    cartesian_position_v = KSGeodesy::geocToCart(geoc);
    geodetic_position_v = KSGeodesy::cartToGeod(cartesian_position_v);
    deriveAfterPositionChange(before);
}

void AVInterface::update_position(const KSGeod& geod)
{
    const KSGeod before = geodetic_position_v;
    geodetic_position_v = geod;
    // Here the chain runs the other way, from geodetic through cartesian to geocentric, and again
    // the cartesian form must come first.
    cartesian_position_v = KSGeodesy::geodToCart(geod);
    geocentric_position_v = KSGeodesy::cartToGeoc(cartesian_position_v);
    deriveAfterPositionChange(before);
}

void AVInterface::update_position(const KSVec3<double>& cart)
{
    const KSGeod before = geodetic_position_v;
    cartesian_position_v = cart;
    // Both other forms come straight from the given point, so these two steps do not depend on
    // each other.
    geodetic_position_v = KSGeodesy::cartToGeod(cart);
    geocentric_position_v = KSGeodesy::cartToGeoc(cart);
    deriveAfterPositionChange(before);
}

void AVInterface::update_position_geocentric(double lat, double lon, double altFt)
{
    // The altitude counts from the sea-level radius, which must therefore be set before the call.
    // With a radius of 20900000 ft and an altitude of 1000 ft, the point lies 20901000 ft, or
    // 6370624.8 m, from the centre. Longitude goes first in fromRadM, unlike in this method's own
    // arguments.
    update_position(KSGeoc::fromRadM(lon, lat, (altFt + sea_level_radius) * kFtToM));
}

void AVInterface::update_position_geodetic(double lat, double lon, double altFt)
{
    // Nothing is added to the altitude here, because a geodetic elevation already counts from the
    // ellipsoid.
    update_position(KSGeod::fromRadM(lon, lat, altFt * kFtToM));
}

void AVInterface::update_geodetic_position(double lat, double lon, double altFt)
{
    // Moves the geodetic position and the track only. The cartesian and geocentric forms, the
    // sea-level radius and the ground height keep their old values; where they are needed in step,
    // update_position_geodetic is the one to call.
    const KSGeod before = geodetic_position_v;
    geodetic_position_v = KSGeod::fromRadM(lon, lat, altFt * kFtToM);
    updateTrackAndPath(before);
}

void AVInterface::update_ground_elevation()
{
    // Refreshes the ground height at the present position, for instance after a change that went
    // round update_position. It does not move the aircraft.
    runway_altitude = get_ground_elevation_m(geodetic_position_v) * kMToFt;
}

// ---- Common start-up ---------------------------------------------------------------------------------

void AVInterface::common_init()
{
    KS_LOG(KS_FLIGHT, KS_INFO, "Start common FDM init");
    // This makes is_inited true, and with that FDMShell::update stops trying to start the model.
    set_inited(true);
    // Ties the cache's clock to the simulation time at the start; without a global state the
    // offset is 0.
    _groundCache.setTimeOffset(theGlobalState ? theGlobalState->getElapsedSimSeconds() : 0.0);

    KS_LOG(KS_FLIGHT, KS_INFO, "...initializing position...");
    const double lon = avGetDouble("/sim/presets/longitude-deg") * kDegToRad;
    const double lat = avGetDouble("/sim/presets/latitude-deg") * kDegToRad;
    double altFt = avGetDouble("/sim/presets/altitude-ft");
    set_Longitude(lon);
    set_Latitude(lat);
    KS_LOG(KS_FLIGHT, KS_INFO,
           "Checking for lon = " << lon * kRadToDeg << "deg, lat = " << lat * kRadToDeg << "deg, alt = " << altFt
                                 << "ft");

    // Asked with the preset altitude, before it is known whether that altitude lies above the
    // ground.
    const double groundElevFt = get_ground_elevation_m(lat, lon, altFt * kFtToM) * kMToFt;
    runway_altitude = groundElevFt;
    // A start in the air below the terrain is treated like a start on the ground. With the ground
    // at 1000 ft and a preset of 500 ft, the aircraft is put at 1000.1 ft, and the property is
    // changed along with the state.
    if (avGetBool("/sim/presets/onground") || altFt < groundElevFt) {
        altFt = groundElevFt + 0.1;
        avSetDouble("/position/altitude-ft", altFt);
    }
    set_Altitude(altFt);

    KS_LOG(KS_FLIGHT, KS_INFO, "...initializing ground elevation to " << groundElevFt << "ft...");
    KS_LOG(KS_FLIGHT, KS_INFO, "...initializing sea-level radius...");
    KS_LOG(KS_FLIGHT, KS_INFO,
           " lat = " << avGetDouble("/sim/presets/latitude-deg") << " alt = " << get_Altitude());
    // Depends on the geodetic position, so it comes after latitude, longitude and altitude are
    // set.
    sea_level_radius = KSGeodesy::seaLevelRadius(geodetic_position_v) * kMToFt;

    KS_LOG(KS_FLIGHT, KS_INFO, "...initializing Euler angles...");
    set_Euler_Angles(avGetDouble("/sim/presets/roll-deg") * kDegToRad, avGetDouble("/sim/presets/pitch-deg") * kDegToRad,
                     avGetDouble("/sim/presets/heading-deg") * kDegToRad);

    KS_LOG(KS_FLIGHT, KS_INFO, "...initializing velocities...");
    const bool haveSpeedSet = avHasNode("/sim/presets/speed-set");
    if (haveSpeedSet) {
        const std::string speedSet = avGetString("/sim/presets/speed-set");
        // One form of speed is taken and the presets of the others are ignored. The word must be
        // all lower or all upper case: "Mach" is reported as unrecognized and gives an airspeed of
        // 0.
        if (speedSet == "knots" || speedSet == "KNOTS") {
            set_V_calibrated_kts(avGetDouble("/sim/presets/airspeed-kt"));
        } else if (speedSet == "mach" || speedSet == "MACH") {
            set_Mach_number(avGetDouble("/sim/presets/mach"));
        } else if (speedSet == "UVW" || speedSet == "uvw") {
            set_Velocities_Body(avGetDouble("/sim/presets/uBody-fps"), avGetDouble("/sim/presets/vBody-fps"),
                                avGetDouble("/sim/presets/wBody-fps"));
        } else if (speedSet == "NED" || speedSet == "ned") {
            set_Velocities_Local(avGetDouble("/sim/presets/speed-north-fps"), avGetDouble("/sim/presets/speed-east-fps"),
                                 avGetDouble("/sim/presets/speed-down-fps"));
        } else {
            KS_LOG(KS_FLIGHT, KS_ALERT, "Unrecognized value for /sim/presets/speed-set: " << speedSet);
            set_V_calibrated_kts(0.0);
        }
    } else {
        set_V_calibrated_kts(0.0);
    }

    // The glide slope goes before the vertical speed when both are present, and the vertical speed
    // counts only if speed-set exists. Both come after the speed has been set.
    if (avHasNode("/sim/presets/glideslope-deg"))
        set_Gamma_vert_rad(avGetDouble("/sim/presets/glideslope-deg") * kDegToRad);
    else if (haveSpeedSet && avHasNode("/sim/presets/vertical-speed-fps"))
        set_Climb_Rate(avGetDouble("/sim/presets/vertical-speed-fps"));

    _wakeGroup.removeStale();
    KS_LOG(KS_FLIGHT, KS_INFO, "End common FDM init");
}

// ---- Ground queries --------------------------------------------------------------------------------------

namespace {

KSVec3<double> vec(const double v[3]) { return {v[0], v[1], v[2]}; }

// Marks catapult ends the cache did not write.
const KSVec3<double> kUnset(1e300, 1e300, 1e300);

// The scale is for lengths and velocities; directions and angular velocities are passed with the
// default of 1.
void put(const KSVec3<double>& v, double out[3], double scale = 1.0)
{
    out[0] = v[0] * scale;
    out[1] = v[1] * scale;
    out[2] = v[2] * scale;
}

} // namespace

// Makes sure that the cache covers the given point. probe returns the point to query from, which
// differs from the given one if the cache could be filled only from high above. False means that
// neither attempt worked, and a query would then have no ground to meet.
bool AVInterface::groundCacheAround(const KSGeod& geod, KSVec3<double>& probe, double& refTime)
{
    const KSVec3<double> pt = KSGeodesy::geodToCart(geod);
    double radius = 0;
    refTime = 0;
    KSVec3<double> center;
    const bool found = _groundCache.cache_bounds(refTime, center, radius);
    probe = pt;
    // Compares squares, which avoids the root: a point 60 m from the centre of a 50 m cache gives
    // 3600 against 2500 and leads to a refill. A NaN distance compares false and therefore also
    // counts as outside.
    if (!(found && distSqr(pt, center) < radius * radius)) {
        // Keeps the radius that is already in use, so a small query does not shrink a larger
        // cache. Without a cache, or with a smaller one, 10 m is used.
        const double fillRadius = found ? std::max(radius, 10.0) : 10.0;
        if (!_groundCache.prepare_ground_cache(refTime, refTime + 1.0, pt, fillRadius)) {
            // Second attempt at the same latitude and longitude but 10000 m up, for a point from
            // which no ground was found, such as one under the terrain.
            probe = KSGeodesy::geodToCart(KSGeod::fromRadM(geod.getLongitudeRad(), geod.getLatitudeRad(), 10000));
            if (!_groundCache.prepare_ground_cache(refTime, refTime + 1.0, probe, fillRadius))
                return false;
        }
    }
    return true;
}

double AVInterface::get_ground_elevation_m(const KSGeod& geod)
{
    KSVec3<double> probe;
    double refTime = 0;
    // With no ground to be found the height is given as 0, which a caller cannot tell from ground
    // at sea level.
    if (!groundCacheAround(geod, probe, refTime))
        return 0.0;
    double contact[3], normal[3], linearVel[3], angularVel[3];
    const keelson::BVHMaterial* material = nullptr;
    unsigned int id = 0;
    const double p[3] = {probe[0], probe[1], probe[2]};
    // The search starts 2 m above the probe point, so a point lying right on the surface still has
    // the ground below it.
    get_agl_m(refTime, p, 2.0, contact, normal, linearVel, angularVel, material, id);
    // The result is the elevation of the contact point itself, not the height of the asked point
    // above it.
    return KSGeodesy::cartToGeod(vec(contact)).getElevationM();
}

// Every query has a metre and a feet form: lengths go in times `in` and come out times
// `out`; normals and angular velocities are never converted.

bool AVInterface::aglScaled(double t, const double pt[3], double max_altoff, double in, double out, double contact[3],
                            double normal[3], double linearVel[3], double angularVel[3],
                            const keelson::BVHMaterial*& material, unsigned int& id)
{
    // Point and offset are both in the caller's unit, so they are combined first and converted
    // together. Going against the down direction raises the start: with a max_altoff of 2 in the
    // feet form, by 0.6096 m.
    const KSVec3<double> start = (vec(pt) - _groundCache.get_down() * max_altoff) * in;
    KSVec3<double> c, n, lv, av;
    uint32_t bodyId = 0;
    // Cleared first, so that a query which finds nothing does not leave the caller with a pointer
    // from an earlier one.
    material = nullptr;
    const bool ret = _groundCache.get_agl(t, start, c, n, lv, av, bodyId, material);
    // The ground's velocity at the contact, not at the query point, on a rotating body.
    lv += av.cross(c - start);
    // The outputs are written whatever the result, so the caller has to look at the return value
    // before using them.
    put(c, contact, out);
    put(n, normal);
    put(lv, linearVel, out);
    put(av, angularVel);
    id = bodyId;
    return ret;
}

bool AVInterface::get_agl_m(double t, const double pt[3], double max_altoff, double contact[3], double normal[3],
                            double linearVel[3], double angularVel[3], const keelson::BVHMaterial*& material,
                            unsigned int& id)
{
    return aglScaled(t, pt, max_altoff, 1.0, 1.0, contact, normal, linearVel, angularVel, material, id);
}

bool AVInterface::get_agl_ft(double t, const double pt[3], double max_altoff, double contact[3], double normal[3],
                             double linearVel[3], double angularVel[3], const keelson::BVHMaterial*& material,
                             unsigned int& id)
{
    // The time stays in seconds and the angular velocity in radians; only the lengths and what is
    // built from them are converted.
    return aglScaled(t, pt, max_altoff, kFtToM, kMToFt, contact, normal, linearVel, angularVel, material, id);
}

bool AVInterface::get_body_motion_m(double t, unsigned int id, double bodyToWorld[16], double linearVel[3],
                                    double angularVel[3])
{
    KSMatrix4<double> m;
    KSVec3<double> lv, av;
    const bool ret = _groundCache.get_body_motion(t, m, lv, av, id);
    // The sixteen elements are copied in the matrix's own storage order, so the receiver has to
    // read them the same way.
    for (int i = 0; i < 16; ++i)
        bodyToWorld[i] = m.data()[i];
    put(lv, linearVel);
    put(av, angularVel);
    return ret;
}

double AVInterface::catapultScaled(double t, const double pt[3], double in, double out, double end[2][3],
                                   double vel[2][3])
{
    // The two ends start from a marker no real point can have, because the returned distance alone
    // does not say whether the ends were filled in.
    KSVec3<double> e[2] = {kUnset, kUnset}, v[2];
    const double d = _groundCache.find_catapult(t, vec(pt) * in, e, v);
    if (e[0] == kUnset)
        return d * out; // no catapult: the outputs stay as they were
    for (int i = 0; i < 2; ++i) {
        put(e[i], end[i], out);
        put(v[i], vel[i], out);
    }
    return d * out;
}

double AVInterface::find_catapult_m(double t, const double pt[3], double end[2][3], double vel[2][3])
{
    return catapultScaled(t, pt, 1.0, 1.0, end, vel);
}

double AVInterface::find_catapult_ft(double t, const double pt[3], double end[2][3], double vel[2][3])
{
    return catapultScaled(t, pt, kFtToM, kMToFt, end, vel);
}

bool AVInterface::nearestScaled(double t, const double pt[3], double maxDist, double in, double out, double contact[3],
                                double linearVel[3], double angularVel[3], const keelson::BVHMaterial*& material,
                                unsigned int& id)
{
    KSVec3<double> c, lv, av;
    uint32_t bodyId = 0;
    material = nullptr;
    // Both the point and the search distance go in as metres. On failure the outputs keep their
    // old values, except material, which is already null; aglScaled differs in this, as it writes
    // them in either case.
    if (!_groundCache.get_nearest_ground(t, vec(pt) * in, maxDist * in, c, lv, av, bodyId, material))
        return false;
    put(c, contact, out);
    put(lv, linearVel, out);
    put(av, angularVel);
    id = bodyId;
    return true;
}

bool AVInterface::get_nearest_ground_m(double t, const double pt[3], double maxDist, double contact[3],
                                       double linearVel[3], double angularVel[3], const keelson::BVHMaterial*& material,
                                       unsigned int& id)
{
    return nearestScaled(t, pt, maxDist, 1.0, 1.0, contact, linearVel, angularVel, material, id);
}

bool AVInterface::get_nearest_ground_ft(double t, const double pt[3], double maxDist, double contact[3],
                                        double linearVel[3], double angularVel[3],
                                        const keelson::BVHMaterial*& material, unsigned int& id)
{
    return nearestScaled(t, pt, maxDist, kFtToM, kMToFt, contact, linearVel, angularVel, material, id);
}

bool AVInterface::hook_catches_wire_m(double t, const double pt[4][3])
{
    const KSVec3<double> p[4] = {vec(pt[0]), vec(pt[1]), vec(pt[2]), vec(pt[3])};
    return _groundCache.hook_catches_wire(t, p);
}

bool AVInterface::hook_catches_wire_ft(double t, const double pt[4][3])
{
    // The points are the only lengths involved, and the answer is yes or no, so nothing has to be
    // converted back.
    const KSVec3<double> p[4] = {vec(pt[0]) * kFtToM, vec(pt[1]) * kFtToM, vec(pt[2]) * kFtToM, vec(pt[3]) * kFtToM};
    return _groundCache.hook_catches_wire(t, p);
}

bool AVInterface::wireEndsScaled(double t, double out, double end[2][3], double vel[2][3])
{
    KSVec3<double> e[2], v[2];
    // No length goes in, so a single output factor is enough. Without wire ends the arrays stay
    // untouched.
    if (!_groundCache.get_wire_ends(t, e, v))
        return false;
    for (int i = 0; i < 2; ++i) {
        put(e[i], end[i], out);
        put(v[i], vel[i], out);
    }
    return true;
}

bool AVInterface::get_wire_ends_m(double t, double end[2][3], double vel[2][3]) { return wireEndsScaled(t, 1.0, end, vel); }

bool AVInterface::get_wire_ends_ft(double t, double end[2][3], double vel[2][3])
{
    return wireEndsScaled(t, kMToFt, end, vel);
}

bool AVInterface::ground_cache_bounds_m(double& ref_time, double pt[3], double& rad)
{
    KSVec3<double> c;
    const bool ret = _groundCache.cache_bounds(ref_time, c, rad);
    // Written even when the result is false, so centre and radius mean something only after true.
    put(c, pt);
    return ret;
}

bool AVInterface::ground_cache_bounds_ft(double& ref_time, double pt[3], double& rad)
{
    KSVec3<double> c;
    const bool ret = _groundCache.cache_bounds(ref_time, c, rad);
    put(c, pt, kMToFt);
    // The radius was delivered into the caller's variable in metres and is converted there, after
    // the centre.
    rad *= kMToFt;
    return ret;
}

bool AVInterface::prepare_ground_cache_m(double startSimTime, double endSimTime, const double pt[3], double rad)
{
    return _groundCache.prepare_ground_cache(startSimTime, endSimTime, vec(pt), rad);
}

bool AVInterface::prepare_ground_cache_ft(double startSimTime, double endSimTime, const double pt[3], double rad)
{
    // Centre and radius must both be converted; a radius left in feet would make the cache over
    // three times too wide.
    return _groundCache.prepare_ground_cache(startSimTime, endSimTime, vec(pt) * kFtToM, rad * kFtToM);
}
