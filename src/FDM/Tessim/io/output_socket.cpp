/*
 * Sends simulation state over a socket, as comma separated text or as a packed binary packet.
 * ResetToStart makes a new socket and sends the label line, after which Print sends one message
 * per call while the connection stands. In the text form PrintHeaders and Print go through the
 * same SubSystems tests in the same order, and a receiver can match values to labels only by
 * position. AVOutputAV keeps the connection handling and replaces the message: FillPacket writes
 * fixed byte offsets into its packet member and Print sends the whole of it.
 */
#include "src/FDM/Tessim/io/output_socket.hpp"

#include "keelson/misc/strutils.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/io/output_sources.hpp"
#include "src/FDM/Tessim/math/location.hpp"
#include "src/Network/packet_fields.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace Tessim {

namespace {

constexpr double kRadToDeg = 57.29577951308232;

// Labels and kSurfaceProps pair by position, nine each. The surface positions are sent in radians,
// while the text file output reads the degree properties.
const char* const kSurfaceLabels[] = {"Aileron Command", "Elevator Command", "Rudder Command", "Flap Command",
                                      "Left Aileron Position", "Right Aileron Position", "Elevator Position",
                                      "Rudder Position", "Flap Position"};
const char* const kSurfaceProps[] = {"fcs/aileron-cmd-norm", "fcs/elevator-cmd-norm", "fcs/rudder-cmd-norm",
                                     "fcs/flap-cmd-norm", "fcs/left-aileron-pos-rad", "fcs/right-aileron-pos-rad",
                                     "fcs/elevator-pos-rad", "fcs/rudder-pos-rad", "fcs/flap-pos-rad"};
// The six rates are sent in degrees. Print converts them with kRadToDeg, though the labels do not
// name a unit.
const char* const kRateLabels[] = {"P", "Q", "R", "PDot", "QDot", "RDot"};
const char* const kRateProps[] = {"velocities/p-rad_sec", "velocities/q-rad_sec", "velocities/r-rad_sec",
                                  "accelerations/pdot-rad_sec2", "accelerations/qdot-rad_sec2",
                                  "accelerations/rdot-rad_sec2"};
const char* const kVelocityLabels[] = {"QBar", "Vtotal", "UBody", "VBody", "WBody", "UAero",
                                       "VAero", "WAero", "Vn", "Ve", "Vd"};
const char* const kVelocityProps[] = {"aero/qbar-psf", "velocities/vt-fps", "velocities/u-fps", "velocities/v-fps",
                                      "velocities/w-fps", "velocities/u-aero-fps", "velocities/v-aero-fps",
                                      "velocities/w-aero-fps", "velocities/v-north-fps", "velocities/v-east-fps",
                                      "velocities/v-down-fps"};
const char* const kForceLabels[] = {"F_Drag", "F_Side", "F_Lift", "LoD", "Fx", "Fy", "Fz"};
const char* const kForceProps[] = {"forces/fwx-aero-lbs", "forces/fwy-aero-lbs", "forces/fwz-aero-lbs",
                                   "forces/lod-norm", "forces/fbx-total-lbs", "forces/fby-total-lbs",
                                   "forces/fbz-total-lbs"};
const char* const kMomentLabels[] = {"L", "M", "N"};
const char* const kMomentProps[] = {"moments/l-total-lbsft", "moments/m-total-lbsft", "moments/n-total-lbsft"};
// This group has no property table. Print appends its eight values one by one, and the last three,
// the winds, go out as one piece of text.
const char* const kAtmosphereLabels[] = {"Rho", "SL pressure", "Ambient pressure", "Turbulence Magnitude",
                                         "Turbulence Direction", "NWind", "EWind", "DWind"};
const char* const kMassLabels[] = {"Ixx", "Ixy", "Ixz", "Iyx", "Iyy", "Iyz", "Izx",
                                   "Izy", "Izz", "Mass", "Xcg", "Ycg", "Zcg"};
// Covers only the last four mass labels. The nine inertia values before them come from the matrix.
const char* const kMassProps[] = {"inertia/mass-slugs", "inertia/cg-x-in", "inertia/cg-y-in", "inertia/cg-z-in"};
const char* const kPositionLabels[] = {"Altitude", "Phi (deg)", "Tht (deg)", "Psi (deg)",
                                       "Alpha (deg)", "Beta (deg)", "Latitude (deg)", "Longitude (deg)"};
// One entry shorter than its labels, because the altitude is in feet and is sent separately. The
// seven left are all angles in radians, so one factor suits them all.
const char* const kPositionProps[] = {"attitude/phi-rad", "attitude/theta-rad", "attitude/psi-rad", "aero/alpha-rad",
                                      "aero/beta-rad", "position/lat-gc-rad", "position/long-gc-rad"};

} // namespace

AVOutputSocket::~AVOutputSocket() = default;

// Takes "host:protocol/port". For "localhost:UDP/1139" the colon is at 9 and the slash at 13,
// which gives the host "localhost", the protocol "UDP" and the port 1139.
void AVOutputSocket::SetOutputName(const std::string& text)
{
    const size_t a = text.find(':');
    const size_t b = text.find('/');
    const std::string host = text.substr(0, a);
    std::string protocol = "TCP";
    if (a != std::string::npos) {
        if (b == std::string::npos)
            protocol = text.substr(a + 1);
        else if (b > a + 1)
            protocol = text.substr(a + 1, b - a - 1);
    } else {
        protocol = text.substr(0, b);
    }
    // The default port applies when the slash is absent: "host:UDP" gives port 1138.
    const std::string port = b == std::string::npos ? "1138" : text.substr(b + 1);
    // The stored name puts the port before the protocol, so it is not in the form this method
    // reads.
    Name = host + ":" + port + "/" + protocol;
    hostName = host;
    socketPort = std::atoi(port.c_str());
    // The protocol is compared in upper case, so "udp" works too. Whatever is not UDP becomes TCP.
    socketProtocol = keelson::strutils::uppercase(protocol) == "UDP" ? AVfdmSocket::ptUDP : AVfdmSocket::ptTCP;
}

bool AVOutputSocket::Load(Element* el)
{
    if (!AVOutputType::Load(el))
        return false;
    SetOutputName(el->GetAttribute("name") + ":" + el->GetAttribute("protocol") + "/" + el->GetAttribute("port"));
    return true;
}

bool AVOutputSocket::ResetToStart()
{
    if (!AVOutputType::ResetToStart())
        return false;
    // The old socket is destroyed before the new one is made. With the assignment alone both would
    // exist for a moment, since the new object is built first.
    socket.reset();
    socket = std::make_unique<AVfdmSocket>(hostName, socketPort, socketProtocol);
    // The unconnected object is kept, and Print tests for it before it sends.
    if (!socket->IsConnected())
        return false;
    PrintHeaders();
    return true;
}

void AVOutputSocket::PrintHeaders()
{
    AVfdmSocket& s = *socket;
    s.Clear();
    // The text starts with "<LABELS>", which lets a receiver tell this line from a row of values.
    s.Clear("<LABELS>");
    s.Append("Time");
    // A generic lambda taking the array by reference, so the label tables of different lengths can
    // share it.
    auto labels = [&](const auto& names) {
        for (const char* n : names)
            s.Append(n);
    };
    if (SubSystems & ssAerosurfaces)
        labels(kSurfaceLabels);
    if (SubSystems & ssRates)
        labels(kRateLabels);
    if (SubSystems & ssVelocities)
        labels(kVelocityLabels);
    if (SubSystems & ssForces)
        labels(kForceLabels);
    if (SubSystems & ssMoments)
        labels(kMomentLabels);
    if (SubSystems & ssAtmosphere)
        labels(kAtmosphereLabels);
    if (SubSystems & ssMassProps)
        labels(kMassLabels);
    if (SubSystems & ssPropagate)
        labels(kPositionLabels);
    // The listings add themselves straight to the socket's pending text, so they have to be given
    // the comma as separator.
    AppendListings(s.Text(), false, ",");
    for (size_t i = 0; i < OutputParameters.size(); ++i) {
        // A caption from the definition wins. Without one, a property value gives its readable
        // name, where the text file output prints the full path.
        if (!OutputCaptions[i].empty())
            s.Append(OutputCaptions[i]);
        else if (auto* pv = dynamic_cast<AVPropertyValue*>(OutputParameters[i].get()))
            s.Append(pv->GetReadableName());
        else
            s.Append(OutputParameters[i]->GetName());
    }
    s.Send();
}

void AVOutputSocket::Print()
{
    if (!socket || !socket->IsConnected())
        return;
    const AVOutputSources& src = Sources();
    AVfdmSocket& s = *socket;
    s.Clear();
    s.Append(FDMExec->GetSimTime());
    // Appends a table of properties, each multiplied by k. A table can share one call only if its
    // entries need the same factor.
    auto values = [&](const auto& props, double k) {
        for (const char* p : props)
            s.Append(Prop(p) * k);
    };
    if (SubSystems & ssAerosurfaces)
        values(kSurfaceProps, 1.0);
    if (SubSystems & ssRates)
        values(kRateProps, kRadToDeg);
    if (SubSystems & ssVelocities)
        values(kVelocityProps, 1.0);
    if (SubSystems & ssForces)
        values(kForceProps, 1.0);
    if (SubSystems & ssMoments)
        values(kMomentProps, 1.0);
    if (SubSystems & ssAtmosphere) {
        s.Append(Prop("atmosphere/rho-slugs_ft3"));
        s.Append(src.GetScalar(AVOutputSources::sSeaLevelPressurePsf));
        s.Append(Prop("atmosphere/P-psf"));
        const double tn = Prop("atmosphere/turb-north-fps"), te = Prop("atmosphere/turb-east-fps"),
                     td = Prop("atmosphere/turb-down-fps");
        s.Append(std::sqrt(tn * tn + te * te + td * td));
        s.Append(src.GetScalar(AVOutputSources::sTurbulenceDirection));
        // Three columns in one Append, with the commas between them supplied by ToString.
        s.Append(AVColumnVector3(Prop("atmosphere/total-wind-north-fps"), Prop("atmosphere/total-wind-east-fps"),
                                 Prop("atmosphere/total-wind-down-fps"))
                     .ToString(","));
    }
    if (SubSystems & ssMassProps) {
        const AVMatrix33 j = src.GetInertiaMatrix();
        // Indices start at 1, and the row is the outer loop, which gives Ixx, Ixy, Ixz, Iyx and so
        // on, as in kMassLabels.
        for (unsigned r = 1; r <= 3; ++r)
            for (unsigned c = 1; c <= 3; ++c)
                s.Append(j(r, c));
        values(kMassProps, 1.0);
    }
    if (SubSystems & ssPropagate) {
        // Kept out of kPositionProps, because the factor for angles would spoil a height in feet.
        s.Append(Prop("position/h-sl-ft"));
        values(kPositionProps, kRadToDeg);
    }
    AppendListings(s.Text(), true, ",");
    for (const auto& p : OutputParameters)
        s.Append(p->GetValue());
    s.Send();
}

void AVOutputSocket::SendStatus(const std::string& text)
{
    if (!socket)
        return;
    // Drops pending text before the status is built. Print and PrintHeaders also start by
    // clearing, so a status does not run into their messages.
    socket->Clear();
    socket->Append("<STATUS>" + text);
    socket->Send();
}

// ---- AVOutputAV -------------------------------------------------------------------------

AVOutputAV::AVOutputAV(AVFDMExec* exec) : AVOutputSocket(exec)
{
    // The messages below are for information only. FillPacket limits the counts itself, whatever
    // the debug level.
    if (DebugLevel <= 0)
        return;
    const AVOutputSources& src = Sources();
    auto report = [](int count, int limit, const char* what) {
        if (count > limit)
            std::cerr << "This vehicle has " << count << " " << what << ", but the current \n"
                      << "version of Aerovane's AVNetFDM only supports " << limit << " " << what << ".\n"
                      << "Only the first " << limit << " " << what << " will be used.\n";
    };
    report(src.GetNumEngines(), AVNetFDM::AV_MAX_ENGINES, "engines");
    report(src.GetNumTanks(), AVNetFDM::AV_MAX_TANKS, "tanks");
    report(src.GetNumGearUnits(), AVNetFDM::AV_MAX_WHEELS, "bogeys");
}

bool AVOutputAV::Load(Element* el)
{
    if (!AVOutputSocket::Load(el))
        return false;
    Element* time = el->FindChild("time");
    // The time element is optional. Without it the defaults of the class stay in force.
    if (!time)
        return true;
    if (time->GetAttribute("type") == "simulation")
        useSimTime = true;
    if (time->HasAttribute("resolution")) {
        const double r = time->GetAttributeNumber("resolution");
        // The resolution is the length of one time unit in seconds, from a nanosecond to one
        // second. The negated test also refuses a NaN.
        if (!(r >= 1e-9 && r <= 1.0))
            return false;
        // A resolution of 0.001 gives a factor of 1000, so a simulation time of 2.5 s is sent as
        // 2500.
        timeFactor = 1.0 / r;
    }
    return true;
}

void AVOutputAV::Print()
{
    if (!socket || !socket->IsConnected())
        return;
    FillPacket();
    // The size is the same for each packet, however many engines, tanks or wheels are filled in.
    socket->Send(reinterpret_cast<const char*>(packet.bytes), static_cast<int>(AVNetFDM::SIZE));
}

// The first argument of each put call is a byte offset, and a receiver reads by these offsets.
// Moving a field or changing its width therefore breaks the exchange.
void AVOutputAV::FillPacket()
{
    // Fahrenheit from kelvin: 459.67 is the offset of the two scales' zeros.
    auto fahrenheit = [](double kelvin) { return kelvin * 1.8 - 459.67; };
    const AVOutputSources& src = Sources();
    AVPacketFields f(packet.bytes, true);
    f.putU32(0, AVNetFDM::AV_NET_FDM_VERSION);
    f.putF64(8, Prop("position/long-gc-rad"));
    f.putF64(16, Prop("position/lat-geod-rad"));
    // The height is the distance from the earth's centre less the sea level radius at this place,
    // changed from feet to metres by 0.3048. Without a ground callback the radius stays 0.
    double seaLevelRadius = 0.0;
    if (AVGroundCallback* ground = FDMExec->GetGroundCallback()) {
        AVLocation here;
        here.SetPositionGeodetic(Prop("position/long-gc-rad"), Prop("position/lat-geod-rad"), 0.0);
        seaLevelRadius = ground->SeaLevelRadiusAt(here);
    }
    f.putF64(24, (Prop("position/radius-to-vehicle-ft") - seaLevelRadius) * 0.3048);
    f.putF32(32, Prop("position/h-agl-ft") * 0.3048);
    static const char* const floats36[] = {
        "attitude/phi-rad", "attitude/theta-rad", "attitude/psi-rad", "aero/alpha-rad", "aero/beta-rad",
        "velocities/phidot-rad_sec", "velocities/thetadot-rad_sec", "velocities/psidot-rad_sec",
        "velocities/vc-kts"};
    // Nine floats of 4 bytes fill 36 to 71, in the order of the table, so the next field starts at
    // 72.
    for (size_t i = 0; i < 9; ++i)
        f.putF32(36 + 4 * i, Prop(floats36[i]));
    // The sign is turned because the property counts downwards: a climb of 10 ft/s is -10 there
    // and 10 in the packet.
    f.putF32(72, -Prop("velocities/v-down-fps"));
    static const char* const floats76[] = {
        "velocities/v-north-fps", "velocities/v-east-fps", "velocities/v-down-fps", "velocities/u-fps",
        "velocities/v-fps", "velocities/w-fps", "accelerations/a-pilot-x-ft_sec2",
        "accelerations/a-pilot-y-ft_sec2", "accelerations/a-pilot-z-ft_sec2"};
    for (size_t i = 0; i < 9; ++i)
        f.putF32(76 + 4 * i, Prop(floats76[i]));
    f.putU32(112, 0);
    // Sideslip again, in degrees this time. The fifth float of the table above holds it in radians
    // at byte 52.
    f.putF32(116, Prop("aero/beta-rad") * kRadToDeg);

    // The count sent is also the loop limit. Without the upper bound, a vehicle with more engines
    // would write over the fields that follow.
    const int engines = std::clamp(src.GetNumEngines(), 0, AVNetFDM::AV_MAX_ENGINES);
    f.putU32(120, uint32_t(engines));
    for (int i = 0; i < engines; ++i) {
        const AVEngineOutput e = src.GetEngine(i);
        // Each engine quantity is an array of 4 byte slots, and u is the distance into it. Engine
        // 2 has u = 8, so its rpm goes to byte 148.
        const size_t u = 4 * size_t(i);
        // Running is tested first, so an engine that reports both running and cranking is sent as
        // 2.
        f.putU32(124 + u, e.running ? 2u : (e.cranking ? 1u : 0u));
        if (e.kind == AVEngineOutput::etPiston) {
            f.putF32(140 + u, e.rpm);
            f.putF32(156 + u, e.fuelFlowGph);
            f.putF32(172 + u, 0.0);
            f.putF32(188 + u, e.exhaustGasTempC);
            f.putF32(204 + u, fahrenheit(e.cylinderHeadTempK));
            f.putF32(220 + u, e.manifoldPressureInHg);
            f.putF32(236 + u, 0.0);
            f.putF32(252 + u, fahrenheit(e.oilTempK));
            f.putF32(268 + u, e.oilPressurePsi);
        } else if (e.kind == AVEngineOutput::etElectric) {
            f.putF32(140 + u, e.rpm);
        }
    }
    const int tanks = std::clamp(src.GetNumTanks(), 0, AVNetFDM::AV_MAX_TANKS);
    f.putU32(284, uint32_t(tanks));
    for (int i = 0; i < tanks; ++i)
        f.putF32(288 + 4 * size_t(i), src.GetTankContents(i));
    const int wheels = std::clamp(src.GetNumGearUnits(), 0, AVNetFDM::AV_MAX_WHEELS);
    f.putU32(304, uint32_t(wheels));
    for (int i = 0; i < wheels; ++i) {
        const AVGearOutput g = src.GetGearUnit(i);
        const size_t u = 4 * size_t(i);
        f.putU32(308 + u, g.weightOnWheels ? 1u : 0u);
        // Fixed gear counts as down. Retractable gear does so only past 0.99 of its travel, and
        // what lies between is sent as 0.
        f.putF32(320 + u, !g.retractable || g.extension > 0.99 ? 1.0 : 0.0);
        // Steering is sent as a share of the largest angle: 0.1 rad is about 5.73 deg, and with a
        // limit of 10 deg that is 0.573. The test avoids a division by zero for wheels that do not
        // steer.
        f.putF32(332 + u, g.maxSteerAngleDeg != 0.0 ? g.steerAngleRad * kRadToDeg / g.maxSteerAngleDeg : 0.0);
        f.putF32(344 + u, g.compressionLength);
    }
    if (useSimTime)
        f.putU32(356, uint32_t(uint64_t(int64_t(FDMExec->GetSimTime() * timeFactor))));
    else
        f.putU32(356, 1234567890u);
    f.putI32(360, 0);
    f.putF32(364, 25000.0);
    static const char* const surfaces[] = {
        "fcs/elevator-pos-norm", "fcs/pitch-trim-cmd-norm", "fcs/flap-pos-norm", "fcs/flap-pos-norm",
        "fcs/left-aileron-pos-norm", "fcs/right-aileron-pos-norm", "fcs/rudder-pos-norm", "fcs/rudder-pos-norm",
        "fcs/speedbrake-pos-norm", "fcs/spoiler-pos-norm"};
    // Ten floats from 368 to 407. The flap and the rudder property each stand twice in the table
    // and fill two neighbouring slots with the same value.
    for (size_t i = 0; i < 10; ++i)
        f.putF32(368 + 4 * i, Prop(surfaces[i]));
}

} // namespace Tessim
