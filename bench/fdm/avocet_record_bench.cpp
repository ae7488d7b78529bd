// The AVOCET recorder: 200 record keywords (state fields, the same in degrees, coefficient
// terms and values of the model) written at 120 Hz for 10 simulated minutes, each record with
// its header as the record file has it, against fprintf of the same 200 doubles per line.
#include "bench/common/ratio_reporter.hpp"

#include "keelson/platform/filesystem.hpp"
#include "src/FDM/avocet-model/aircraft_file.hpp"
#include "src/FDM/avocet-model/avocet_model.hpp"
#include "src/FDM/avocet-model/recorder.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace avocet;

// Times two ways of writing the same numbers as text and hands both to a ratio table. folder()
// writes one aircraft file on first use, and each benchmark builds its own Flight from it: load,
// decode, fill the state, then step the model once so the recorder has results to write. The
// fprintf side gets its numbers from Flight::values(), which parses one record of the recorder's
// own output. Both loops write a whole run of records per iteration and then rewind, so neither
// file grows with the iteration count.
constexpr int kRecords = 120 * 600;
// Also the count that Flight and BM_FprintfDoubles check against, so a keyword the recorder drops
// stops the benchmark instead of making it look faster.
constexpr int kKeywords = 200;

const char* const kStateWords[] = {
    "Altitude", "Latitude", "Longitude", "Phi", "Theta", "Psi", "V_north", "V_east", "V_down", "U_body",
    "V_body", "W_body", "P_body", "Q_body", "R_body", "Alpha", "Beta", "Alpha_dot", "Beta_dot", "V_rel_wind",
    "V_true_kts", "V_calibrated_kts", "Mach_number", "Dynamic_pressure", "Density", "F_X_aero", "F_Y_aero",
    "F_Z_aero", "F_X_engine", "F_Z_engine", "F_X_gear", "F_Y_gear", "F_Z_gear", "M_l_aero", "M_m_aero",
    "M_n_aero", "M_l_gear", "M_m_gear", "M_n_gear", "A_X_cg", "A_Y_cg", "A_Z_cg", "N_X_cg", "N_Y_cg", "N_Z_cg",
    "U_dot_body", "V_dot_body", "W_dot_body", "P_dot_body", "Q_dot_body", "R_dot_body", "Phi_dot", "Theta_dot",
    "Psi_dot", "Gamma_vert", "Gamma_horiz", "Static_pressure", "Static_temperature", "Gravity",
    "D_cg_above_rwy", "V_ground_speed", "V_equiv_kts", "T_local_to_body_11", "T_local_to_body_12",
    "T_local_to_body_13", "T_local_to_body_21", "T_local_to_body_22", "T_local_to_body_23", "T_local_to_body_31",
    "T_local_to_body_32", "T_local_to_body_33", "F_X", "F_Y", "F_Z", "Mass", "I_xx", "I_yy", "I_zz"};
const char* const kDegWords[] = {"Phi_deg", "Theta_deg", "Psi_deg", "Alpha_deg", "Beta_deg", "Alpha_dot_deg",
                                 "Beta_dot_deg", "Gamma_vert_deg", "Gamma_horiz_deg"};
const char* const kModelWords[] = {"CL", "CD", "Cm", "CY", "Cl", "Cn", "CX", "CZ", "elevator", "aileron",
                                   "rudder", "elevator_deg", "aileron_deg", "rudder_deg", "flap_pos", "Weight",
                                   "F_X_wind", "F_Y_wind", "F_Z_wind", "Long_control", "Lat_control",
                                   "Rudder_pedal", "Throttle_pct", "rpm", "V_down_fpm", "gload"};
const char* const kTermWords[] = {"CLo", "CL_a", "CL_q", "CL_de", "CDo", "CDK", "CD_a", "CD_de", "Cmo",
                                  "Cm_a", "Cm_q", "Cm_de", "CYo", "CY_beta", "CY_p", "CY_r", "CY_dr", "Clo",
                                  "Cl_beta", "Cl_p", "Cl_r", "Cl_da", "Cl_dr", "Cno", "Cn_beta", "Cn_p", "Cn_r",
                                  "Cn_da", "Cn_dr"};
// Runs parallel to kTermWords: entry i is the group that word i is written under, so a term added
// there needs its group at the same place here. The loop in Folder takes its bound from kTermWords
// alone.
const char* const kTermGroups[] = {"CL", "CL", "CL", "CL", "CD", "CD", "CD", "CD", "Cm", "Cm",
                                   "Cm", "Cm", "CY", "CY", "CY", "CY", "CY", "Cl", "Cl", "Cl",
                                   "Cl", "Cl", "Cl", "Cn", "Cn", "Cn", "Cn", "Cn", "Cn"};

struct Folder {
    std::string dir;
    bool owned = false; // the folder is this run's own, made for it
    // The fallback directory is shared with other programs, so only a directory made by this run
    // is removed. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    ~Folder()
    {
        std::error_code ignored;
        if (owned)
            std::filesystem::remove_all(dir, ignored);
    }
    Folder()
    {
        int error = 0;
        const auto made = keelson::platform::makeTemporaryDirectory("avocet-record-bench-", error);
        owned = made.has_value();
        dir = made.value_or("/tmp");
        std::ostringstream text;
        text << "geometry bw 36\ngeometry cbar 4.9\ngeometry Sw 174\n"
                "mass Weight 2300\nmass I_xx 948\nmass I_yy 1346\nmass I_zz 1967\n";
        // Gives lines such as "CL CLo 0.01": group, term, value.
        for (std::size_t i = 0; i < std::size(kTermWords); ++i)
            text << kTermGroups[i] << ' ' << kTermWords[i] << " 0.01\n";
        int n = 0;
        const auto record = [&](const std::string& word) {
            if (n++ < kKeywords)
                text << "record " << word << '\n';
        };
        // One pass over the four lists offers 78 + 9 + 26 + 29 = 142 words, so a second pass
        // supplies the other 58, all from kStateWords. Those keywords appear twice in the file,
        // and each repeat must get its own column for the count to reach 200. The lambda drops
        // whatever comes after the 200th.
        while (n < kKeywords) {
            for (const char* w : kStateWords)
                record(w);
            for (const char* w : kDegWords)
                record(w);
            for (const char* w : kModelWords)
                record(w);
            for (const char* w : kTermWords)
                record(std::string(w) + "_save");
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a Flight loads it.
        std::ofstream(dir + "/aircraft.dat") << text.str();
    }
};

const Folder& folder()
{
    static const Folder f;
    return f;
}

/// The aircraft in flight with a state of random values, and its recorder on the record file.
struct Flight {
    std::unique_ptr<AvocetAircraft> ac = std::make_unique<AvocetAircraft>();
    heronsim::GenericRecord g{};
    heronsim::ControlsRecord c{};
    AvocetModelState st;
    Recorder recorder;
    bool ok = false;
    Flight()
    {
        ReadOptions options;
        options.recordFile = folder().dir + "/avocet_record.dat";
        if (!avocet_load_aircraft_file(folder().dir, *ac, {g, c}, options).ok || !ac->record_file)
            return;
        avocet_decode(*ac, st);
        avocet_recorder_decode(*ac, recorder);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> v(-1000, 1000);
        // The fixed seed gives both benchmarks the same state. Columns without a plain state field
        // have a null member pointer and are skipped.
        for (const Recorder::Column& column : recorder.columns)
            if (column.field)
                g.*column.field = v(rng);
        // Set after the random fill, which would otherwise leave values such as an Alpha of
        // hundreds in the model step below.
        g.Alpha = 0.05;
        g.U_body = g.V_rel_wind = 150;
        c.Long_control = 0.3f;
        c.Lat_control = -0.2f;
        c.Rudder_pedal = 0.1f;
        c.Throttle_pct = 0.7f;
        avocet_force_moment_step(*ac, g, c, st, 1, 1.0 / 120);
        ok = recorder.columns.size() == kKeywords;
    }
    /// The values one record writes.
    std::vector<double> values()
    {
        std::ostringstream out;
        recorder.out = &out;
        avocet_record_step(*ac, g, c, st, recorder, 1, 1.0 / 120);
        recorder.calls = 0;
        // Skips the header and the one character after it, leaving just the numbers.
        std::istringstream in(out.str().substr(recorder.header.size() + 1));
        std::vector<double> v;
        // Stops at the first text that does not parse as a number, so a bad record comes back
        // short and fails the caller's size check.
        for (double x; in >> x;)
            v.push_back(x);
        return v;
    }
};

void BM_AvocetRecorder(benchmark::State& state)
{
    Flight f;
    if (!f.ok) {
        state.SkipWithError("aircraft did not load");
        return;
    }
    f.recorder.out = f.ac->record_file.get();
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i)
            avocet_record_step(*f.ac, f.g, f.c, f.st, f.recorder, 1 + i / 120.0, 1.0 / 120);
        // Must be read before the rewind: the position is then the bytes written by this
        // iteration.
        state.counters["MB"] = double(f.ac->record_file->tellp()) / 1e6;
        f.ac->record_file->seekp(0);
    }
}

void BM_FprintfDoubles(benchmark::State& state)
{
    Flight f;
    const std::vector<double> values = f.values();
    std::FILE* out = std::fopen((folder().dir + "/fprintf.dat").c_str(), "w");
    if (!out || values.size() != kKeywords) {
        state.SkipWithError("no file or not 200 values");
        // A wrong value count can arrive here with the file open, while fclose on a null pointer
        // is undefined.
        if (out)
            std::fclose(out);
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i) {
            for (double v : values)
                std::fprintf(out, "%g ", v);
            std::fputc('\n', out);
        }
        state.counters["MB"] = double(std::ftell(out)) / 1e6;
        // Seeking also flushes buffered output, so that write falls inside the timed loop, as it
        // does with seekp in the recorder's loop.
        std::fseek(out, 0, SEEK_SET);
    }
    std::fclose(out);
}

BENCHMARK(BM_AvocetRecorder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FprintfDoubles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The names must match the registered benchmarks, the recorder first and its reference second.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {
            {"BM_AvocetRecorder", "BM_FprintfDoubles", "AVOCET recorder, 200 keywords at 120 Hz for 10 minutes",
             "fprintf of the same 200 doubles per line", 1.0},
        });
}
