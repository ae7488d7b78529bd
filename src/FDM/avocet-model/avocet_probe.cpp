// avocet-probe: runs one piece of the AVOCET model from the command line.
//
//   avocet-probe maps                      every word of every keyword map: "map word code"
//   avocet-probe lookup1d FILE x           a one-dimensional table file looked up at x
//   avocet-probe lookup2d FILE x y         a two-dimensional table file looked up at (x, y)
//   avocet-probe lookup3d LIST w x y       a slotted table looked up at slot value w and (x, y);
//                                          LIST names one slot a line: "value file.dat", the
//                                          files beside LIST. Prints the slice blend and,
//                                          when every slot has the first one's axes, the grid
//                                          lookup on a second line.
//
// An error prints its report on the error stream and exits with status 1.
#include "src/FDM/avocet-model/avocet_error.hpp"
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

int usage()
{
    std::cerr << "usage: avocet-probe maps\n"
                 "       avocet-probe lookup1d FILE x\n"
                 "       avocet-probe lookup2d FILE x y\n"
                 "       avocet-probe lookup3d LIST w x y\n";
    return 2;
}

bool number(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

void print(double v) { std::printf("%.17g\n", v); }

int maps()
{
    KeywordMaps m;
    avocet_map_build_all(m);
    for (std::size_t i = 0; i < std::size(kWordLists); ++i)
        for (const std::string_view word : kWordLists[i].words)
            if (!word.empty())
                std::cout << kWordLists[i].map << ' ' << word << ' ' << lookup(*m.all(i), word) << '\n';
    return 0;
}

int lookup1d(const std::string& file, double x)
{
    Table1D table;
    if (!read(table, file, {}))
        throw AvocetError::missingFile(file);
    print(table.lookup(x));
    return 0;
}

int lookup2d(const std::string& file, double x, double y)
{
    auto table = std::make_unique<Table2D>();
    if (!read(*table, file, {}))
        throw AvocetError::missingFile(file);
    print(table->lookup(x, y));
    return 0;
}

int lookup3d(const std::string& list, double w, double x, double y)
{
    const std::string folder = list.find('/') == std::string::npos ? "" : list.substr(0, list.rfind('/') + 1);
    const AvocetParseFile slots(list);
    if (slots.commands().empty())
        throw AvocetError::missingFile(list);
    auto t = std::make_unique<SlottedTable2D>();
    bool uniform = true;
    int nw = 0;
    for (const std::string& line : slots.commands()) {
        if (++nw >= kSlotCount)
            avocet_report_error(6, list, "A slotted table takes at most 29 slots.");
        const std::string file = folder + AvocetParseFile::token(line, 2);
        auto scratch = std::make_unique<Table2D>();
        if (!read(*scratch, file, {}))
            throw AvocetError::missingFile(file);
        t->slot[nw] = avocet_read_number(AvocetParseFile::token(line, 1));
        std::copy(&scratch->x[0][0], &scratch->x[0][0] + kTableSize * kTableSize, &t->x[nw][0][0]);
        std::copy(&scratch->z[0][0], &scratch->z[0][0] + kTableSize * kTableSize, &t->z[nw][0][0]);
        std::copy(scratch->y, scratch->y + kTableSize, t->y[nw]);
        std::copy(scratch->nx, scratch->nx + kTableSize, t->nx[nw]);
        t->ny[nw] = scratch->ny;
        for (int r = 1; r <= scratch->ny && uniform; ++r) {
            uniform = scratch->ny == t->ny[1] && scratch->y[r] == t->y[1][r] && scratch->nx[r] == t->nx[1][1];
            for (int p = 1; p <= scratch->nx[r] && uniform; ++p)
                uniform = scratch->x[r][p] == t->x[1][1][p];
        }
    }
    print(avocet_3Dlookup_slices(t->slot, t->x, t->y, t->z, t->nx, t->ny, nw, w, x, y));
    if (uniform)
        print(avocet_3Dlookup_grid(t->slot, t->x[1][1], t->y[1], &t->z[0][0][0], t->nx[1][1], t->ny[1], nw, w, x, y));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    double v[3] = {0, 0, 0};
    const int wanted = command == "lookup1d" ? 1 : command == "lookup2d" ? 2 : command == "lookup3d" ? 3 : 0;
    if (wanted) {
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
    } catch (const AvocetError& e) {
        std::cerr << e.report() << '\n';
        return 1;
    }
    return usage();
}
