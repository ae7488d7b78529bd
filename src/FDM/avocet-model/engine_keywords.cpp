// The "engine", "misc" and "fog" groups: the engine model and its histories, the propeller's
// speed and slipstream factors, the flapping-wing model, and scripted visibility changes.
#include "src/FDM/avocet-model/reader_support.hpp"

#include "src/FDM/avocet-model/avocet_error.hpp"

#include <fstream>

namespace avocet::detail {

namespace {

// Since code is consteval, each use is a constant that can stand as a case label or a range end;
// the #undef after the reader keeps the short name out of the groups below.
#define ENGINE(word) code("engine_map", word)

constexpr int kMaxFogSegments = 100;

// The pointer leads to the member of ac itself, so what readHistory writes lands in the aircraft.
// Null tells the caller that the code names no history and that its switch must decide.
TimeHistory* engineHistory(AvocetAircraft& ac, int32_t c)
{
    switch (c) {
    case ENGINE("Throttle_pct_input"): return &ac.Throttle_pct_input;
    case ENGINE("Xp_input"): return &ac.Xp_input;
    case ENGINE("Zp_input"): return &ac.Zp_input;
    case ENGINE("Mp_input"): return &ac.Mp_input;
    default: return nullptr;
    }
}

} // namespace

// Sorts a line in three steps: the run of eta_q factors by code range, the histories by lookup,
// the rest by switch. The first two return early, so their words need no case below.
void avocet_read_engine(ReaderContext& ctx, const KeywordLine& line)
{
    AvocetAircraft& ac = ctx.aircraft;
    const int32_t c = line.code;
    if (c >= ENGINE("eta_q_Cm_q") && c <= ENGINE("eta_q_Cn_dr")) {
        const double v = value(line, 3);
        // A factor given as 0 is stored as 1, so no entry written here is ever 0; 0.85 is kept as
        // it stands.
        ac.eta_q[static_cast<std::size_t>(c - AvocetAircraft::kFirstEtaQ)] = v == 0 ? 1 : v;
        return;
    }
    if (TimeHistory* h = engineHistory(ac, c)) {
        readHistory(ctx, line, *h);
        return;
    }
    switch (c) {
    case ENGINE("simpleSingle"):
        ac.simpleSingle_maxThrust = value(line, 3);
        ac.engine_lines.storeCommand(line.text);
        break;
    case ENGINE("simpleSingleModel"): {
        const double thrust = value(line, 3), slope = value(line, 4), speed = value(line, 5);
        // The exponent divides by the static thrust.
        if (thrust == 0)
            outOfRange(line, "The static thrust of simpleSingleModel (word 3) must not be 0.");
        ac.simpleSingleModel = true;
        ac.simpleSingleModel_thrust = thrust;
        ac.simpleSingleModel_slope = slope;
        ac.simpleSingleModel_speed = speed;
        // A thrust of 500, a slope of -2 and a speed of 100 give -(100 * -2 / 500) = 0.4, so with
        // positive thrust and speed a falling thrust line yields a positive exponent.
        ac.simpleSingleModel_exponent = -(speed * slope / thrust);
        ac.engine_lines.storeCommand(line.text);
        break;
    }
    case ENGINE("c172"):
    case ENGINE("cherokee"):
    case ENGINE("forcemom"):
        ac.engine_lines.storeCommand(line.text);
        break;
    case ENGINE("gyroForce_Q_body"):
        ac.gyroForce_Q_body = true;
        break;
    case ENGINE("gyroForce_R_body"):
        ac.gyroForce_R_body = true;
        break;
    case ENGINE("omega"):
        ac.omega_min = value(line, 3);
        ac.omega_max = value(line, 4);
        break;
    case ENGINE("omegaRPM"):
        ac.omegaRPM_min = value(line, 3);
        ac.omegaRPM_max = value(line, 4);
        // 2400 rpm becomes 2400 * 2 * pi / 60, about 251.3 rad/s. The omega keyword writes the
        // same pair, so the later of the two lines wins.
        ac.omega_min = ac.omegaRPM_min * 2 * 3.141592653589793 / 60;
        ac.omega_max = ac.omegaRPM_max * 2 * 3.141592653589793 / 60;
        break;
    case ENGINE("polarInertia"):
        ac.polarInertia = value(line, 3);
        break;
    case ENGINE("propDia"):
        ac.propDia = value(line, 3);
        break;
    case ENGINE("slipstream_effects"):
        ac.slipstream_effects = true;
        // The test sees only the lines already read, so simpleSingleModel has to stand above
        // slipstream_effects in the aircraft file; otherwise error 3 is reported.
        if (!ac.simpleSingleModel)
            avocet_report_error(3, line.text);
        break;
    default:
        unknownKeyword(ctx, line);
    }
}

#undef ENGINE

void avocet_read_misc(ReaderContext& ctx, const KeywordLine& line)
{
    AvocetAircraft& ac = ctx.aircraft;
    switch (line.code) {
    case code("misc_map", "simpleHingeMomentCoef"):
        ac.simpleHingeMomentCoef = value(line, 3);
        break;
    case code("misc_map", "flapper"):
        // Always "flap.dat" beside the aircraft file; words after the keyword are not used.
        ac.flapper = true;
        ac.flapper_file = line.directory + "flap.dat";
        // The whole table is read here, so a bad data file stops the loading at this line. The new
        // table is built before it replaces an earlier one.
        ac.flapper_data = std::make_unique<AvocetFlapData>(ac.flapper_file, line.text);
        break;
    case code("misc_map", "flapper_phi_init"):
        ac.flapper_phi_init = value(line, 3) * kDegToRad;
        break;
    default:
        unknownKeyword(ctx, line);
    }
}

void avocet_read_fog(ReaderContext& ctx, const KeywordLine& line)
{
    AvocetAircraft& ac = ctx.aircraft;
    switch (line.code) {
    case code("fog_map", "fog_segments"): {
        value(line, 3);
        const int segments = integer(line, 3);
        if (segments < 1 || segments > kMaxFogSegments)
            outOfRange(line, "fog_segments must lie in 1 to 100.");
        ac.fog_on = true;
        ac.fog_point_index = 0;
        ac.fog_segments = segments;
        // One entry more than there are segments: entry 0 stays at time 0 and value 0, and the
        // points fill entries 1 to segments. A repeated fog_segments line clears the points read
        // so far.
        ac.fog_time.assign(static_cast<std::size_t>(segments) + 1, 0.0);
        ac.fog_value.assign(static_cast<std::size_t>(segments) + 1, 0);
        break;
    }
    case code("fog_map", "fog_point"): {
        const double time = value(line, 3);
        value(line, 4);
        const int v = integer(line, 4);
        if (time < 0.1)
            outOfRange(line, "A fog point's time (word 3) must be at least 0.1 s.");
        if (v < -1000 || v > 1000)
            outOfRange(line, "A fog point's value (word 4) must lie in -1000 to 1000.");
        // An index of -1 marks that no fog_segments line has sized the vectors yet, so there is no
        // entry to write to.
        if (ac.fog_point_index == -1)
            outOfRange(line, "fog_point comes before fog_segments.");
        // With two segments the index runs 0, 1, 2; a third point would land at entry 3 of vectors
        // that hold three.
        if (ac.fog_point_index == ac.fog_segments)
            outOfRange(line, "More fog points than fog_segments announced.");
        ++ac.fog_point_index;
        ac.fog_time[static_cast<std::size_t>(ac.fog_point_index)] = time;
        ac.fog_value[static_cast<std::size_t>(ac.fog_point_index)] = v;
        break;
    }
    default:
        unknownKeyword(ctx, line);
    }
}

} // namespace avocet::detail
