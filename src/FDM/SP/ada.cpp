/*
 * Decodes fixed-layout flight records that arrive over UDP and writes them into the inherited
 * flight state, the controls and the property tree. init opens the socket and sends the first
 * ground height; each update then drains the waiting records through applyState and answers with
 * the current ground height. The offsets in applyState are the wire format, so they can change
 * only together with the sender's. A nonzero /sim/view/offset stops the per-frame answer but not
 * the reading.
 */
#include "src/FDM/SP/ada.hpp"

#include "src/Aircraft/controls.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"

#include "keelson/io/ks_socket.hpp"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The datagram's fields, little-endian.
double f64(const uint8_t* r, size_t off)
{
    // Assembling the value by shifts gives the same result on any host byte order: the bytes 00 00
    // 00 00 00 00 F0 3F become 0x3FF0000000000000, which is 1.0.
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= uint64_t(r[off + size_t(i)]) << (8 * i);
    return std::bit_cast<double>(bits);
}
uint32_t u32(const uint8_t* r, size_t off)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(r[off + size_t(i)]) << (8 * i);
    return v;
}
double f32(const uint8_t* r, size_t off) { return std::bit_cast<float>(u32(r, off)); }
int32_t i32(const uint8_t* r, size_t off) { return int32_t(u32(r, off)); }
KSVec3<double> vec(const uint8_t* r, size_t off) { return {f64(r, off), f64(r, off + 8), f64(r, off + 16)}; }

} // namespace

AVADA::AVADA() = default;

AVADA::~AVADA() = default;

int AVADA::getLinkLocalPort() const { return _link ? _link->getLocalPort() : 0; }

void AVADA::sendGroundElevation()
{
    // The link does not exist until init has run.
    if (!_link)
        return;
    uint8_t bytes[8];
    const uint64_t bits = std::bit_cast<uint64_t>(_groundElevationM);
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(bits >> (8 * i));
    _link->write(reinterpret_cast<const char*>(bytes), 8);
}

void AVADA::init()
{
    common_init();
    _groundElevationM = runway_altitude * kFtToM;
    std::printf("\nInitialising UDP sockets\n");
    const std::string host = avGetString("/fdm-ada/host", "127.0.0.1");
    const std::string port = avGetString("/fdm-ada/port", "5001");
    _link = std::make_unique<KSSocket>(host, port, "udp");
    if (_link->open(KS_IO_OUT)) {
        _groundElevationM = runway_altitude * kFtToM;
        uint8_t bytes[8];
        const uint64_t bits = std::bit_cast<uint64_t>(_groundElevationM);
        for (int i = 0; i < 8; ++i)
            bytes[i] = uint8_t(bits >> (8 * i));
        std::printf("Connection established = %d.\n", _link->write(reinterpret_cast<const char*>(bytes), 8));
    } else {
        std::printf("Socket Open Error\n");
    }
}

void AVADA::update(double)
{
    if (is_suspended())
        return;
    // The extra byte exposes oversized datagrams: they come back as 473 bytes and fail the
    // comparison, instead of being cut to 472 and passing for a whole state.
    uint8_t record[kStateSize + 1];
    // Only whole states count; after a backlog the newest remains in effect.
    while (_link && _link->read(reinterpret_cast<char*>(record), kStateSize + 1) == kStateSize)
        applyState(record);
    _groundElevationM = runway_altitude * kFtToM;
    _viewOffset = avGetDouble("/sim/view/offset", _viewOffset);
    if (_viewOffset == 0.0)
        sendGroundElevation();
}

void AVADA::applyState(const uint8_t* r)
{
    update_geodetic_position(f64(r, 80), f64(r, 88), f64(r, 24));
    // The record holds heading, pitch and roll in that order from offset 32, the reverse of
    // euler_angles_v.
    euler_angles_v = {f64(r, 48), f64(r, 40), f64(r, 32)};
    // Longitude goes first here, hence offset 16 before offset 8.
    geocentric_position_v = KSGeoc::fromRadM(f64(r, 16), f64(r, 8), f64(r, 64) * kFtToM);
    sea_level_radius = f64(r, 72);
    geocentric_rates_v = vec(r, 168);
    earth_position_angle = f64(r, 56);
    v_dot_local_v = vec(r, 264);
    v_local_rel_ground_v = vec(r, 240);
    v_local_v = vec(r, 96);

    avSetDouble("/fdm-ada/ship-lat", f64(r, 320));
    avSetDouble("/fdm-ada/ship-lon", f64(r, 328));
    avSetDouble("/fdm-ada/ship-alt", f64(r, 336));
    avSetDouble("/fdm-ada/skijump-dist", f64(r, 344));
    avSetDouble("/fdm-ada/ship-pitch", f32(r, 432));
    avSetDouble("/fdm-ada/ship-roll", f32(r, 436));
    avSetDouble("/fdm-ada/ship-yaw", f32(r, 440));
    avSetInt("/fdm-ada/draw-ship", i32(r, 384));

    AVControls& controls = avControls();
    // Scaled so that 131 in the record is full throttle; 65.5 gives 0.5.
    controls.setThrottle(0, f64(r, 208) / 131.0);
    controls.setElevator(f64(r, 216));
    controls.setAileron(f64(r, 224));
    controls.setRudder(f64(r, 232));

    v_calibrated_kts = f64(r, 120);
    alpha = f64(r, 152);
    beta = f64(r, 160);
    n_cg_body_v = vec(r, 296);
    mach_number = f64(r, 288);
    climb_rate = f64(r, 256) * kMToFt;

    // Offsets 388 to 428 fill iaux2 to iaux12 and end right where the float at 432 begins.
    for (int i = 0; i < 11; ++i)
        avSetInt("/fdm-ada/iaux" + std::to_string(i + 2), i32(r, 388 + 4 * size_t(i)));
    for (int i = 0; i < 4; ++i)
        avSetDouble("/fdm-ada/aux" + std::to_string(i + 5), f64(r, 352 + 8 * size_t(i)));
    // The last of these floats, aux18, takes bytes 468 to 471, the end of the record; a longer
    // loop would read beyond kStateSize.
    for (int i = 0; i < 7; ++i)
        avSetDouble("/fdm-ada/aux" + std::to_string(i + 12), f32(r, 444 + 4 * size_t(i)));

    omega_body_v = vec(r, 128);
    gamma_vert_rad = f64(r, 192);
    runway_altitude = f64(r, 200);
}
