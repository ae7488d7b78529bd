/*
 * Writes simulation state as delimited text, one header line and then one row per Print. The name
 * is resolved against the settings when it is set, the file is opened by ResetToStart, and
 * StartNewOutput closes it and picks the next numbered name for the reset that follows. Header and
 * Row test the same SubSystems bits in the same order and must stay in step, since nothing checks
 * that a value sits under its label. Both build their text in one reused string, which Write sends
 * to the file or to standard output.
 */
#include "src/FDM/Tessim/io/output_file.hpp"

#include "keelson/misc/strutils.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/io/io_settings.hpp"
#include "src/FDM/Tessim/io/output_format.hpp"
#include "src/FDM/Tessim/io/output_sources.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace Tessim {

namespace {

// Degrees in one radian, 180 divided by pi: 0.1 rad becomes about 5.73 deg.
constexpr double kRadToDeg = 57.29577951308232;

// These nine labels pair by position with kAerosurfaceProps below. Header prints the labels and
// Row the properties, so an entry added, moved or dropped in one table needs the same change in
// the other.
const char* const kAerosurfaceLabels[] = {
    "Aileron Command (norm)", "Elevator Command (norm)", "Rudder Command (norm)", "Flap Command (norm)",
    "Left Aileron Position (deg)", "Right Aileron Position (deg)", "Elevator Position (deg)",
    "Rudder Position (deg)", "Flap Position (deg)"};
const char* const kAerosurfaceProps[] = {
    "fcs/aileron-cmd-norm", "fcs/elevator-cmd-norm", "fcs/rudder-cmd-norm", "fcs/flap-cmd-norm",
    "fcs/left-aileron-pos-deg", "fcs/right-aileron-pos-deg", "fcs/elevator-pos-deg", "fcs/rudder-pos-deg",
    "fcs/flap-pos-deg"};
// The labels promise degrees while the properties in kRateProps are in radians. Row multiplies by
// kRadToDeg to close the gap, so a rate of 0.1 rad/s is printed as about 5.73.
const char* const kRateLabels[] = {
    "P (deg/s)", "Q (deg/s)", "R (deg/s)", "P dot (deg/s^2)", "Q dot (deg/s^2)", "R dot (deg/s^2)",
    "P_{inertial} (deg/s)", "Q_{inertial} (deg/s)", "R_{inertial} (deg/s)"};
const char* const kRateProps[] = {
    "velocities/p-rad_sec", "velocities/q-rad_sec", "velocities/r-rad_sec", "accelerations/pdot-rad_sec2",
    "accelerations/qdot-rad_sec2", "accelerations/rdot-rad_sec2", "velocities/pi-rad_sec",
    "velocities/qi-rad_sec", "velocities/ri-rad_sec"};
// There is no property table for this group. Row writes its 28 columns by hand, four scalars and
// then eight vectors of three, and that sequence has to follow these labels.
const char* const kVelocityLabels[] = {
    "q bar (psf)", "Reynolds Number", "V_{Total} (ft/s)", "V_{Inertial} (ft/s)", "UBody", "VBody", "WBody",
    "UdotBody", "VdotBody", "WdotBody", "UdotBody_i", "VdotBody_i", "WdotBody_i", "BodyAccel_X", "BodyAccel_Y",
    "BodyAccel_Z", "Aero V_{X Body} (ft/s)", "Aero V_{Y Body} (ft/s)", "Aero V_{Z Body} (ft/s)",
    "V_{X_{inertial}} (ft/s)", "V_{Y_{inertial}} (ft/s)", "V_{Z_{inertial}} (ft/s)", "V_{X_{ecef}} (ft/s)",
    "V_{Y_{ecef}} (ft/s)", "V_{Z_{ecef}} (ft/s)", "V_{North} (ft/s)", "V_{East} (ft/s)", "V_{Down} (ft/s)"};
// Four aerodynamic columns come first, drag, side, lift and L/D. After them come x, y and z for
// the seven entries of kForceKinds, 4 + 7 * 3 = 25 columns.
const char* const kForceLabels[] = {
    "F_{Drag} (lbs)", "F_{Side} (lbs)", "F_{Lift} (lbs)", "L/D", "F_{Aero x} (lbs)", "F_{Aero y} (lbs)",
    "F_{Aero z} (lbs)", "F_{Prop x} (lbs)", "F_{Prop y} (lbs)", "F_{Prop z} (lbs)", "F_{Gear x} (lbs)",
    "F_{Gear y} (lbs)", "F_{Gear z} (lbs)", "F_{Ext x} (lbs)", "F_{Ext y} (lbs)", "F_{Ext z} (lbs)",
    "F_{Buoyant x} (lbs)", "F_{Buoyant y} (lbs)", "F_{Buoyant z} (lbs)", "F_{Weight x} (lbs)",
    "F_{Weight y} (lbs)", "F_{Weight z} (lbs)", "F_{Total x} (lbs)", "F_{Total y} (lbs)", "F_{Total z} (lbs)"};
// Each word is put into a property name by Row, so "gear" leads to forces/fbx-gear-lbs, fby and
// fbz. The order must match the label triples after L/D.
const char* const kForceKinds[] = {"aero", "prop", "gear", "external", "buoyancy", "weight", "total"};
const char* const kMomentLabels[] = {
    "L_{Aero} (ft-lbs)", "M_{Aero} (ft-lbs)", "N_{Aero} (ft-lbs)", "L_{Aero MRC} (ft-lbs)",
    "M_{Aero MRC} (ft-lbs)", "N_{Aero MRC} (ft-lbs)", "L_{Prop} (ft-lbs)", "M_{Prop} (ft-lbs)",
    "N_{Prop} (ft-lbs)", "L_{Gear} (ft-lbs)", "M_{Gear} (ft-lbs)", "N_{Gear} (ft-lbs)", "L_{ext} (ft-lbs)",
    "M_{ext} (ft-lbs)", "N_{ext} (ft-lbs)", "L_{Buoyant} (ft-lbs)", "M_{Buoyant} (ft-lbs)",
    "N_{Buoyant} (ft-lbs)", "L_{Total} (ft-lbs)", "M_{Total} (ft-lbs)", "N_{Total} (ft-lbs)"};
const char* const kAtmosphereLabels[] = {
    "Rho (slugs/ft^3)", "Absolute Viscosity", "Kinematic Viscosity", "Temperature (R)", "P_{SL} (psf)",
    "P_{Ambient} (psf)", "Turbulence Magnitude (ft/sec)", "Turbulence X Direction (deg)", "Wind V_{North} (ft/s)",
    "Wind V_{East} (ft/s)", "Wind V_{Down} (ft/s)", "Roll Turbulence (deg/sec)", "Pitch Turbulence (deg/sec)",
    "Yaw Turbulence (deg/sec)"};
// The first nine labels are the inertia matrix row by row. Row fills them with a single piece of
// text, then adds mass, weight and the three centre of gravity values.
const char* const kMassLabels[] = {"I_{xx}", "I_{xy}", "I_{xz}", "I_{yx}", "I_{yy}", "I_{yz}", "I_{zx}", "I_{zy}",
                                   "I_{zz}", "Mass", "Weight", "X_{cg}", "Y_{cg}", "Z_{cg}"};
// Row fills these 31 columns. The height above ground appears twice, as the second column and
// again as "Distance AGL", both read from the same property.
const char* const kPositionLabels[] = {
    "Altitude ASL (ft)", "Altitude AGL (ft)", "Phi (deg)", "Theta (deg)", "Psi (deg)", "Q(1)_{LOCAL}",
    "Q(2)_{LOCAL}", "Q(3)_{LOCAL}", "Q(4)_{LOCAL}", "Q(1)_{ECEF}", "Q(2)_{ECEF}", "Q(3)_{ECEF}", "Q(4)_{ECEF}",
    "Q(1)_{ECI}", "Q(2)_{ECI}", "Q(3)_{ECI}", "Q(4)_{ECI}", "Alpha (deg)", "Beta (deg)", "Latitude (deg)",
    "Latitude Geodetic (deg)", "Longitude (deg)", "X_{ECI} (ft)", "Y_{ECI} (ft)", "Z_{ECI} (ft)", "X_{ECEF} (ft)",
    "Y_{ECEF} (ft)", "Z_{ECEF} (ft)", "Earth Position Angle (deg)", "Distance AGL (ft)", "Terrain Elevation (ft)"};

// The array is taken by reference so that its length N is known and the loop needs no count or end
// mark. A delimiter goes before each name, which is why the line must already hold its first
// column, "Time".
template <size_t N>
void labels(std::string& line, const std::string& d, const char* const (&names)[N])
{
    for (const char* name : names) {
        line += d;
        line += name;
    }
}

// One row being written: scalars at the precision in force, vectors at 16 digits.
struct RowWriter
{
    // Both members are references, so a writer must not outlive the line and the delimiter it was
    // made with. Row creates one on its stack for a single row.
    std::string& line;
    const std::string& d;
    // Applies to scalar() only. A block in Row that raises it sets it back to 10 at its end, or
    // the blocks after it would print with more digits.
    int precision = 10;

    void scalar(double v)
    {
        line += d;
        AppendNumber(line, v, precision);
    }
    // Three columns at a fixed 16 digits, whatever the precision field says at the time.
    void vector(double x, double y, double z)
    {
        for (double v : {x, y, z}) {
            line += d;
            AppendNumber(line, v, 16);
        }
    }
    void vector(const AVColumnVector3& v) { vector(v(1), v(2), v(3)); }
    void text(const std::string& t)
    {
        line += d;
        line += t;
    }
};

} // namespace

// ---- AVOutputFile -----------------------------------------------------------------------

void AVOutputFile::SetOutputName(const std::string& name)
{
    Name = name;
    // A new name starts the numbering afresh. With the counter at -1 and an empty fileName, the
    // next ResetToStart takes over the newly resolved path.
    runCounter = -1;
    fileName = KSPath();
    refusal.clear();
    toCout = keelson::strutils::uppercase(name) == "COUT";
    if (!toCout)
        resolved = IOSettings().OutputFile(name, refusal);
}

bool AVOutputFile::Load(Element* el)
{
    if (!AVOutputType::Load(el))
        return false;
    SetOutputName(el->GetAttribute("name"));
    // A refused name is reported but does not fail the load, so the rest of the definition can go
    // on. The empty path then makes OpenFile disable this output at the first reset.
    if (!toCout && resolved.isNull())
        std::cerr << el->SourceLocation() << "The output file \"" << Name << "\" is refused: " << refusal
                  << ".\n       => Output to this file is disabled." << std::endl;
    return true;
}

bool AVOutputFile::ResetToStart()
{
    if (!AVOutputType::ResetToStart())
        return false;
    // Holds only for the first reset after a name was set. Later resets must leave fileName alone,
    // because StartNewOutput may have put a numbered name there.
    if (fileName.isNull() && runCounter < 0) {
        fileName = resolved;
        runCounter = 0;
    }
    return OpenFile();
}

void AVOutputFile::StartNewOutput()
{
    // Before the first reset the counter is -1 and no number is given out, so the plain name is
    // used first. After that log.csv is followed by log_0.csv and log_1.csv.
    if (runCounter >= 0 && !resolved.isNull()) {
        // The number goes before the last "." of the file's own name.
        const std::string dir = resolved.dir();
        const std::string file = resolved.file();
        const size_t dot = file.rfind('.');
        // "a.b.csv" gives "a.b_0.csv". A name without a dot, or with its only dot in front, gets
        // the number at its end: "log" gives "log_0" and ".log" gives ".log_0". The base is always
        // the resolved name, so numbers do not pile up as in log_0_1.csv.
        const std::string numbered = dot == std::string::npos || dot == 0
                                         ? file + "_" + std::to_string(runCounter)
                                         : file.substr(0, dot) + "_" + std::to_string(runCounter) + file.substr(dot);
        fileName = dir.empty() ? KSPath::fromUtf8(numbered) : KSPath::fromUtf8(dir) / numbered;
        ++runCounter;
    }
    // Closing here clears the stream, so the next OpenFile cannot take the old file for the
    // current one and opens the new name.
    CloseFile();
}

// ---- AVOutputTextFile -------------------------------------------------------------------

AVOutputTextFile::~AVOutputTextFile() { CloseFile(); }

bool AVOutputTextFile::Load(Element* el)
{
    if (!AVOutputFile::Load(el))
        return false;
    // Only the exact text "TABULAR" selects tabs. A missing or different type gives commas.
    delimiter = el->GetAttribute("type") == "TABULAR" ? "\t" : ",";
    return true;
}

void AVOutputTextFile::CloseFile()
{
    if (stream)
        std::fclose(stream);
    // Clearing the pointer lets CloseFile run again, from OpenFile, StartNewOutput or the
    // destructor, without closing the same stream twice.
    stream = nullptr;
    openName = KSPath();
}

bool AVOutputTextFile::OpenFile()
{
    // Standard output is never opened or closed here, so each reset simply prints the header
    // again.
    if (ToStandardOutput()) {
        Header(line);
        Write(line);
        return true;
    }
    // A reset that starts no new output keeps writing the file that is open.
    if (stream && openName == fileName)
        return true;
    CloseFile();
    // "wb" empties an existing file and keeps "\n" as one byte on platforms that would translate
    // it. An empty fileName skips the open, and the stream left null by CloseFile leads into the
    // error branch.
    if (!fileName.isNull())
        stream = std::fopen(fileName.c_str(), "wb");
    if (!stream) {
        std::cerr << "\nERROR: unable to open the file " << (fileName.isNull() ? Name : fileName.utf8Str())
                  << "\n       => Output to this file is disabled.\n"
                  << std::endl;
        enabled = false;
        return false;
    }
    // Remembered so that a later reset can tell whether the open stream already belongs to
    // fileName.
    openName = fileName;
    writeErrorReported = false;
    Header(line);
    Write(line);
    return true;
}

void AVOutputTextFile::Write(const std::string& text)
{
    std::FILE* out = ToStandardOutput() ? stdout : stream;
    if (!out)
        return;
    // A full buffer does not prove that the text arrived, so the flush counts as part of the
    // write. A short write skips the flush and is already a failure.
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    // The flag keeps a lasting failure, such as a full disk, from printing a message for every
    // row. Opening a file clears it again.
    if (!ok && !writeErrorReported) {
        writeErrorReported = true;
        std::cerr << "ERROR: writing to " << (ToStandardOutput() ? std::string("standard output") : fileName.utf8Str())
                  << " failed; later rows may be lost." << std::endl;
    }
}

// The column order is set here and repeated in Row: time, the subsystem blocks, the listings, the
// single parameters, and last the functions.
void AVOutputTextFile::Header(std::string& out)
{
    const std::string& d = delimiter;
    out = "Time";
    if (SubSystems & ssAerosurfaces)
        labels(out, d, kAerosurfaceLabels);
    if (SubSystems & ssRates)
        labels(out, d, kRateLabels);
    if (SubSystems & ssVelocities)
        labels(out, d, kVelocityLabels);
    if (SubSystems & ssForces)
        labels(out, d, kForceLabels);
    if (SubSystems & ssMoments)
        labels(out, d, kMomentLabels);
    if (SubSystems & ssAtmosphere)
        labels(out, d, kAtmosphereLabels);
    if (SubSystems & ssMassProps)
        labels(out, d, kMassLabels);
    if (SubSystems & ssPropagate)
        labels(out, d, kPositionLabels);
    // The false asks for the captions of the listings. Row makes the same call with true for their
    // values.
    AppendListings(out, false, d);
    for (size_t i = 0; i < OutputParameters.size(); ++i) {
        out += d;
        // OutputCaptions runs parallel to OutputParameters, with an empty text where no caption
        // was given. The fallback is the full property path, or the plain name for a parameter
        // that is not a property value.
        if (!OutputCaptions[i].empty())
            out += OutputCaptions[i];
        else if (auto* pv = dynamic_cast<AVPropertyValue*>(OutputParameters[i].get()))
            out += pv->GetFullPath();
        else
            out += OutputParameters[i]->GetName();
    }
    for (const auto& f : PreFunctions)
        out += d + f->GetName();
    out += '\n';
}

void AVOutputTextFile::Print()
{
    // Without an open stream there is nowhere to write, so the work of building the row is
    // skipped. This is the case before the first reset and after a failed open.
    if (!ToStandardOutput() && !stream)
        return;
    Row(line);
    Write(line);
}

void AVOutputTextFile::Row(std::string& out)
{
    const AVOutputSources& src = Sources();
    out.clear();
    // The first column has no delimiter in front of it. The RowWriter calls below put one before
    // what they add.
    AppendNumber(out, FDMExec->GetSimTime(), 10);
    RowWriter w{out, delimiter};
    // Reads three properties and scales them by the same factor k, which stays at 1 unless the
    // unit has to change.
    auto vec = [&](const char* a, const char* b, const char* c, double k = 1.0) {
        w.vector(Prop(a) * k, Prop(b) * k, Prop(c) * k);
    };
    if (SubSystems & ssAerosurfaces)
        for (const char* p : kAerosurfaceProps)
            w.scalar(Prop(p));
    if (SubSystems & ssRates) {
        vec(kRateProps[0], kRateProps[1], kRateProps[2], kRadToDeg);
        vec(kRateProps[3], kRateProps[4], kRateProps[5], kRadToDeg);
        vec(kRateProps[6], kRateProps[7], kRateProps[8], kRadToDeg);
    }
    if (SubSystems & ssVelocities) {
        w.scalar(Prop("aero/qbar-psf"));
        w.scalar(Prop("aero/Re"));
        // Reaches only the two speed magnitudes that follow, since the vectors of this block print
        // 16 digits anyway.
        w.precision = 12;
        w.scalar(Prop("velocities/vt-fps"));
        w.scalar(Prop("velocities/eci-velocity-mag-fps"));
        vec("velocities/u-fps", "velocities/v-fps", "velocities/w-fps");
        vec("accelerations/udot-ft_sec2", "accelerations/vdot-ft_sec2", "accelerations/wdot-ft_sec2");
        w.vector(src.GetVector(AVOutputSources::vBodyAccelInertial));
        w.vector(src.GetVector(AVOutputSources::vBodyAccel));
        vec("velocities/u-aero-fps", "velocities/v-aero-fps", "velocities/w-aero-fps");
        vec("velocities/eci-x-fps", "velocities/eci-y-fps", "velocities/eci-z-fps");
        w.vector(src.GetVector(AVOutputSources::vECEFVelocity));
        vec("velocities/v-north-fps", "velocities/v-east-fps", "velocities/v-down-fps");
        w.precision = 10;
    }
    if (SubSystems & ssForces) {
        vec("forces/fwx-aero-lbs", "forces/fwy-aero-lbs", "forces/fwz-aero-lbs");
        w.scalar(Prop("forces/lod-norm"));
        // The longest names, such as "forces/fbx-buoyancy-lbs", take 23 characters and the closing
        // zero, so 48 bytes leave room for longer kinds.
        char a[48], b[48], c[48];
        for (const char* kind : kForceKinds) {
            std::snprintf(a, sizeof a, "forces/fbx-%s-lbs", kind);
            std::snprintf(b, sizeof b, "forces/fby-%s-lbs", kind);
            std::snprintf(c, sizeof c, "forces/fbz-%s-lbs", kind);
            // The cache is keyed by text address, so these are read directly.
            w.vector(FDMExec->GetPropertyRoot()->getDoubleValue(a), FDMExec->GetPropertyRoot()->getDoubleValue(b),
                     FDMExec->GetPropertyRoot()->getDoubleValue(c));
        }
    }
    if (SubSystems & ssMoments) {
        vec("moments/l-aero-lbsft", "moments/m-aero-lbsft", "moments/n-aero-lbsft");
        w.vector(src.GetVector(AVOutputSources::vMomentsMRC));
        vec("moments/l-prop-lbsft", "moments/m-prop-lbsft", "moments/n-prop-lbsft");
        vec("moments/l-gear-lbsft", "moments/m-gear-lbsft", "moments/n-gear-lbsft");
        vec("moments/l-external-lbsft", "moments/m-external-lbsft", "moments/n-external-lbsft");
        vec("moments/l-buoyancy-lbsft", "moments/m-buoyancy-lbsft", "moments/n-buoyancy-lbsft");
        vec("moments/l-total-lbsft", "moments/m-total-lbsft", "moments/n-total-lbsft");
    }
    if (SubSystems & ssAtmosphere) {
        w.scalar(Prop("atmosphere/rho-slugs_ft3"));
        w.scalar(src.GetScalar(AVOutputSources::sAbsoluteViscosity));
        w.scalar(src.GetScalar(AVOutputSources::sKinematicViscosity));
        w.scalar(Prop("atmosphere/T-R"));
        w.scalar(src.GetScalar(AVOutputSources::sSeaLevelPressurePsf));
        w.scalar(Prop("atmosphere/P-psf"));
        const double tn = Prop("atmosphere/turb-north-fps"), te = Prop("atmosphere/turb-east-fps"),
                     td = Prop("atmosphere/turb-down-fps");
        // The magnitude is the length of the north, east and down parts: 3, 4 and 12 ft/s give 13.
        w.scalar(std::sqrt(tn * tn + te * te + td * td));
        w.scalar(src.GetScalar(AVOutputSources::sTurbulenceDirection));
        vec("atmosphere/total-wind-north-fps", "atmosphere/total-wind-east-fps", "atmosphere/total-wind-down-fps");
        vec("atmosphere/p-turb-rad_sec", "atmosphere/q-turb-rad_sec", "atmosphere/r-turb-rad_sec", kRadToDeg);
    }
    if (SubSystems & ssMassProps) {
        // The matrix writes its own separators, so it must be given the delimiter in use.
        // Otherwise a tabular row would have fewer tabs than its header.
        w.text(src.GetInertiaMatrix().ToString(delimiter));
        w.scalar(Prop("inertia/mass-slugs"));
        w.scalar(Prop("inertia/weight-lbs"));
        vec("inertia/cg-x-in", "inertia/cg-y-in", "inertia/cg-z-in");
    }
    if (SubSystems & ssPropagate) {
        // Heights and angles get 14 digits, so that small movements still show in large values.
        w.precision = 14;
        w.scalar(Prop("position/h-sl-ft"));
        w.scalar(Prop("position/h-agl-ft"));
        vec("attitude/phi-rad", "attitude/theta-rad", "attitude/psi-rad", kRadToDeg);
        // The order of the frames must be that of the labels: Q(1) to Q(4) for LOCAL, then ECEF,
        // then ECI.
        for (auto frame : {AVOutputSources::fLocal, AVOutputSources::fECEF, AVOutputSources::fECI})
            w.text(src.GetAttitude(frame).ToString(delimiter));
        w.scalar(Prop("aero/alpha-rad") * kRadToDeg);
        w.scalar(Prop("aero/beta-rad") * kRadToDeg);
        w.scalar(Prop("position/lat-gc-rad") * kRadToDeg);
        w.scalar(Prop("position/lat-geod-rad") * kRadToDeg);
        w.scalar(Prop("position/long-gc-rad") * kRadToDeg);
        vec("position/eci-x-ft", "position/eci-y-ft", "position/eci-z-ft");
        vec("position/ecef-x-ft", "position/ecef-y-ft", "position/ecef-z-ft");
        w.scalar(Prop("position/epa-rad") * kRadToDeg);
        w.scalar(Prop("position/h-agl-ft"));
        w.scalar(Prop("position/terrain-elevation-asl-ft"));
        w.precision = 10;
    }
    AppendListings(out, true, delimiter);
    // A double is fully determined by 17 significant digits, so 18 lose nothing. The price is
    // longer text: 0.1 prints as 0.100000000000000006.
    w.precision = 18;
    for (const auto& p : OutputParameters)
        w.scalar(p->GetValue());
    for (const auto& f : PreFunctions)
        w.scalar(f->GetValue());
    out += '\n';
}

} // namespace Tessim
