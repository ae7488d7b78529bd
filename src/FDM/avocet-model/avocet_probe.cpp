// avocet-probe: runs the AVOCET model's maps, table lookups and aircraft-file reader from the
// command line.
//
//   avocet-probe maps                      every word of every keyword map: "map word code"
//   avocet-probe lookup1d FILE x           a one-dimensional table file looked up at x
//   avocet-probe lookup2d FILE x y         a two-dimensional table file looked up at (x, y)
//   avocet-probe lookup3d LIST w x y       a slotted table looked up at slot value w and (x, y);
//                                          LIST names one slot a line: "value file.dat", the
//                                          files beside LIST. Prints the slice blend and,
//                                          when every slot has the first one's axes, the grid
//                                          lookup on a second line.
//   avocet-probe read FILE                 reads an aircraft file, echoing each line as it is
//                                          read, then prints what it stored ("name value"
//                                          lines after a line "stored:"); the first "record"
//                                          line opens avocet_record.dat in the current folder.
//
// An error prints its report on the error stream and exits with status 1.
#include "src/FDM/avocet-model/aircraft_file.hpp"
#include "src/FDM/avocet-model/avocet_error.hpp"
#include "src/FDM/avocet-model/coefficient_terms.hpp"
#include "src/FDM/avocet-model/keyword_maps.hpp"
#include "src/FDM/avocet-model/parse_file.hpp"
#include "src/FDM/avocet-model/tables.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

using namespace avocet;

namespace {

// Returns 2, the same status main gives for an argument that is not a number, so a script can tell
// a wrong call from an AvocetError, which ends with 1.
int usage()
{
    std::cerr << "usage: avocet-probe maps\n"
                 "       avocet-probe lookup1d FILE x\n"
                 "       avocet-probe lookup2d FILE x y\n"
                 "       avocet-probe lookup3d LIST w x y\n"
                 "       avocet-probe read FILE\n";
    return 2;
}

// The whole text has to be one finite number: end == text rejects an empty or non-numeric
// argument, a leftover character rejects "1.5x", and isfinite rejects "nan", "inf" and an overflow
// such as 1e999. `out` is written even when the result is false, so callers must test the result
// first.
bool number(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

// Seventeen significant digits are enough to read back the same double, so two runs can be
// compared exactly by their text.
void print(double v) { std::printf("%.17g\n", v); }

int maps()
{
    KeywordMaps m;
    avocet_map_build_all(m);
    // Index i ties a word list to its map, so kWordLists and KeywordMaps::all must keep the same
    // order. Empty entries in a list are skipped.
    for (std::size_t i = 0; i < std::size(kWordLists); ++i)
        for (const std::string_view word : kWordLists[i].words)
            if (!word.empty())
                std::cout << kWordLists[i].map << ' ' << word << ' ' << lookup(*m.all(i), word) << '\n';
    return 0;
}

int lookup1d(const std::string& file, double x)
{
    // A false from read is turned into the missing-file error before the lookup, so an unfilled
    // table is never searched.
    Table1D table;
    if (!read(table, file, {}))
        throw AvocetError::missingFile(file);
    print(table.lookup(x));
    return 0;
}

int lookup2d(const std::string& file, double x, double y)
{
    // The table holds square arrays of kTableSize by kTableSize doubles, so it is put on the heap
    // rather than the stack.
    auto table = std::make_unique<Table2D>();
    if (!read(*table, file, {}))
        throw AvocetError::missingFile(file);
    print(table->lookup(x, y));
    return 0;
}

int lookup3d(const std::string& list, double w, double x, double y)
{
    // The trailing slash is kept, so "data/flaps.txt" gives "data/" and the names in the list can
    // be appended directly. A list named without a slash gives an empty folder, and its files are
    // then opened relative to the current one.
    const std::string folder = list.find('/') == std::string::npos ? "" : list.substr(0, list.rfind('/') + 1);
    const AvocetParseFile slots(list);
    // A list that holds no command lines ends here too, with the same report as one that cannot be
    // found, so nw is at least 1 at the lookups below.
    if (slots.commands().empty())
        throw AvocetError::missingFile(list);
    auto t = std::make_unique<SlottedTable2D>();
    bool uniform = true;
    int nw = 0;
    for (const std::string& line : slots.commands()) {
        // Slots count from 1 and element 0 stays unused. The count is raised before the test, so
        // the highest index filled below is kSlotCount - 1.
        if (++nw >= kSlotCount)
            avocet_report_error(6, list, "A slotted table takes at most 29 slots.");
        const std::string file = folder + AvocetParseFile::token(line, 2);
        // Each file is read into a two-dimensional table of its own and then copied into slice nw
        // of the slotted one. The full arrays are copied, unused row 0 and column 0 included, so
        // the indices from 1 stay the same in both.
        auto scratch = std::make_unique<Table2D>();
        if (!read(*scratch, file, {}))
            throw AvocetError::missingFile(file);
        t->slot[nw] = avocet_read_number(AvocetParseFile::token(line, 1));
        std::copy(&scratch->x[0][0], &scratch->x[0][0] + kTableSize * kTableSize, &t->x[nw][0][0]);
        std::copy(&scratch->z[0][0], &scratch->z[0][0] + kTableSize * kTableSize, &t->z[nw][0][0]);
        std::copy(scratch->y, scratch->y + kTableSize, t->y[nw]);
        std::copy(scratch->nx, scratch->nx + kTableSize, t->nx[nw]);
        t->ny[nw] = scratch->ny;
        // The grid lookup takes one x axis and one y axis for all slots, so each row's x values
        // are compared with row 1 of slot 1, and the y values and counts with slot 1. For the
        // first slot this still tests that its own rows share one x axis. The comparison is exact,
        // and once it fails `uniform` stays false for the remaining slots.
        for (int r = 1; r <= scratch->ny && uniform; ++r) {
            uniform = scratch->ny == t->ny[1] && scratch->y[r] == t->y[1][r] && scratch->nx[r] == t->nx[1][1];
            for (int p = 1; p <= scratch->nx[r] && uniform; ++p)
                uniform = scratch->x[r][p] == t->x[1][1][p];
        }
    }
    // The slice blend takes the axes of each slot separately, so it works for any mix of files;
    // the grid lookup is handed the axes of slot 1 alone and therefore waits for `uniform`.
    print(avocet_3Dlookup_slices(t->slot, t->x, t->y, t->z, t->nx, t->ny, nw, w, x, y));
    if (uniform)
        print(avocet_3Dlookup_grid(t->slot, t->x[1][1], t->y[1], &t->z[0][0][0], t->nx[1][1], t->ny[1], nw, w, x, y));
    return 0;
}

// A zero is left out to keep the listing short, so a missing line means the stored value is 0,
// whether or not the file gave it.
void put(const char* name, double v)
{
    if (v != 0)
        std::printf("%s %.17g\n", name, v);
}

void describe(const AvocetAircraft& ac, const heronsim::GenericRecord& g, const heronsim::ControlsRecord& controls)
{
    std::printf("stored:\n");
// The macro prints the field's own name as the label, so renaming a field changes the output as
// well.
#define G(field) put(#field, g.field)
    G(Mass); G(I_xx); G(I_yy); G(I_zz); G(I_xz); G(Dx_pilot); G(Dy_pilot); G(Dz_pilot); G(Dx_cg); G(Dy_cg); G(Dz_cg);
    G(Altitude); G(V_north); G(V_east); G(V_down);
#undef G
    put("Long_trim", controls.Long_trim);
    // These values carry a `set` flag and are printed by it instead of through put(), so an
    // initial value given as 0 still shows.
    const std::pair<const char*, const InitialValue*> initial[] = {
        {"P_body_init", &ac.P_body_init}, {"Q_body_init", &ac.Q_body_init}, {"R_body_init", &ac.R_body_init},
        {"Phi_init", &ac.Phi_init},       {"Theta_init", &ac.Theta_init},   {"Psi_init", &ac.Psi_init},
        {"Alpha_init", &ac.Alpha_init},   {"Beta_init", &ac.Beta_init},     {"U_body_init", &ac.U_body_init},
        {"V_body_init", &ac.V_body_init}, {"W_body_init", &ac.W_body_init}};
    for (const auto& [name, v] : initial)
        if (v->set)
            std::printf("%s %.17g\n", name, v->value);
    std::printf("recordRate %d\nrecordStartTime %.17g\ndyn_on_speed %.17g\ndyn_on_speed_zero %.17g\n", ac.recordRate,
                ac.recordStartTime, ac.dyn_on_speed, ac.dyn_on_speed_zero);
#define A(field) put(#field, ac.field)
    A(bw); A(cbar); A(Sw); A(ih); A(bh); A(chord_h); A(Sh); A(Weight);
    A(de_limit_1); A(de_limit_2); A(da_limit_1); A(da_limit_2); A(dr_limit_1); A(dr_limit_2); A(flap_max);
    A(simpleSingle_maxThrust); A(simpleSingleModel_exponent); A(omega_min); A(omega_max); A(polarInertia);
#undef A
    for (int i = 0; i < AvocetAircraft::kGearPoints; ++i)
        if (ac.gear_defined[i])
            std::printf("gear %d %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", i, ac.D_gear[i][0], ac.D_gear[i][1],
                        ac.D_gear[i][2], ac.cgear[i], ac.kgear[i], ac.muGear[i], ac.strutLength[i]);
    const KeywordMap* maps[] = {&ac.maps.CD_map, &ac.maps.CL_map, &ac.maps.Cm_map,
                                &ac.maps.CY_map, &ac.maps.Cl_map, &ac.maps.Cn_map};
    // A term code carries its group and, as its remainder by 1000, its index in the group's
    // arrays. Keywords whose line is negative are skipped before their table pointers are followed
    // below.
    for (const KeywordMap* map : maps)
        for (const auto& [word, c] : *map) {
            const CoefficientGroup& group = *ac.coefficientGroup(c);
            const auto i = static_cast<std::size_t>(c % 1000);
            if (group.line[i] < 0)
                continue;
            switch (termKind(c)) {
            case TermKind::Constant:
            case TermKind::ConstantBase:
                std::printf("%s %.17g base %.17g\n", word.c_str(), group.value[i], group.base[i]);
                break;
            case TermKind::Table1D:
                std::printf("%s %s %d points\n", word.c_str(), group.table1D[i]->file.c_str(), group.table1D[i]->n);
                break;
            case TermKind::Table2D:
                std::printf("%s %s %d rows\n", word.c_str(), group.table2D[i]->file.c_str(), group.table2D[i]->ny);
                break;
            default:
                std::printf("%s %s %d slots\n", word.c_str(), group.slotted[i]->file.c_str(), group.slotted[i]->nslots);
            }
        }
    // Printed on its flag rather than through put(), because a CLK of 0 that is in use differs
    // from none.
    if (ac.use_CLK)
        std::printf("CLK %.17g\n", ac.CLK);
    std::printf("lines CD %zu CL %zu Cm %zu CY %zu Cl %zu Cn %zu engine %zu record %zu\n", ac.CD.lines.commands().size(),
                ac.CL.lines.commands().size(), ac.Cm.lines.commands().size(), ac.CY.lines.commands().size(),
                ac.Cl.lines.commands().size(), ac.Cn.lines.commands().size(), ac.engine_lines.commands().size(),
                ac.record_lines.commands().size());
    // Fog points count from 1, so the last index is included.
    for (int i = 1; i <= ac.fog_point_index; ++i)
        std::printf("fog_point %d %.17g %d\n", i, ac.fog_time[static_cast<std::size_t>(i)],
                    ac.fog_value[static_cast<std::size_t>(i)]);
}

int readAircraft(const std::string& path)
{
    auto ac = std::make_unique<AvocetAircraft>();
    heronsim::GenericRecord g{};
    heronsim::ControlsRecord controls{};
    // The maps have to be built before the file is parsed, since its keywords are found through
    // them, and describe() walks the same maps afterwards.
    avocet_map_build_all(ac->maps);
    ReadOptions options;
    options.echo = &std::cout;
    avocet_parse_aircraft_lines(path, *ac, {g, controls}, options);
    // The echo goes through cout and describe() uses printf; flushing between them keeps the
    // echoed lines ahead of "stored:".
    std::cout.flush();
    describe(*ac, g, controls);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    double v[3] = {0, 0, 0};
    // The number of numeric arguments after the file name; 0 marks a command without any, or an
    // unknown one.
    const int wanted = command == "lookup1d" ? 1 : command == "lookup2d" ? 2 : command == "lookup3d" ? 3 : 0;
    if (wanted) {
        // The program, the command and the file make three, so lookup3d needs argc 6. The lookups
        // below can therefore use argv[2] and v without another check.
        if (argc != 3 + wanted)
            return usage();
        for (int i = 0; i < wanted; ++i)
            if (!number(argv[3 + i], v[i])) {
                std::cerr << "avocet-probe: not a number: " << argv[3 + i] << '\n';
                return 2;
            }
    }
    try {
        if (command == "maps" && argc == 2)
            return maps();
        if (command == "lookup1d")
            return lookup1d(argv[2], v[0]);
        if (command == "lookup2d")
            return lookup2d(argv[2], v[0], v[1]);
        if (command == "lookup3d")
            return lookup3d(argv[2], v[0], v[1], v[2]);
        if (command == "read" && argc == 3)
            return readAircraft(argv[2]);
    } catch (const AvocetError& e) {
        // Pushes out the lines echoed so far, so the report follows the last line that was read.
        std::cout.flush();
        std::cerr << e.report() << '\n';
        return 1;
    }
    // Reached by an unknown command, and by "maps" or "read" with the wrong number of arguments.
    return usage();
}
