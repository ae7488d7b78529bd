/*
 * Turns the text of an aircraft file into settings, tables and time histories of one aircraft
 * record. The loader builds the keyword maps and starts the parser, which cuts each line into
 * words and hands it to the reader of its group. Those readers share the small helpers for
 * numbers, unit factors and table files. A fault is thrown as AvocetError from wherever it is
 * found and becomes a LoadResult only in the outermost function. The maps must be built before
 * parsing, since both the group and the keyword of a line are looked up in them.
 */
#include "src/FDM/avocet-model/aircraft_file.hpp"

#include "keelson/debug/logstream.hpp"
#include "src/FDM/avocet-model/avocet_error.hpp"
#include "src/FDM/avocet-model/reader_support.hpp"

#include <algorithm>
#include <iostream>

namespace avocet {

using namespace detail;

namespace detail {

// The flag is cleared at the start of each parse, so it takes effect only for lines after the one
// that sets it.
void unknownKeyword(const ReaderContext& ctx, const KeywordLine& line)
{
    if (!ctx.aircraft.ignore_unknown_keywords)
        avocet_report_error(2, line.text);
}

// Tests that the word is a number before converting it; number() below converts without this test.
double value(const KeywordLine& line, int w)
{
    if (!avocet_is_float(line.word[w]))
        avocet_report_error(1, line.text);
    return avocet_read_number(line.word[w]);
}

int integer(const KeywordLine& line, int w) { return avocet_read_integer(line.word[w]); }

// The word holds an integer unit code, which is exchanged for the multiplier of that unit.
double factor(const KeywordLine& line, int w) { return avocet_unit_factor(integer(line, w)); }

double number(const KeywordLine& line, int w) { return avocet_read_number(line.word[w]); }

void outOfRange(const KeywordLine& line, const std::string& detail) { avocet_report_error(1, line.text, detail); }

std::string dataFile(const KeywordLine& line, int w)
{
    const std::string_view name = line.word[w];
    bool climbs = false;
    std::size_t begin = 0;
    // Visits the name piece by piece, split at either kind of slash. In "a/../b" the second piece
    // is exactly ".." and is caught, while "a..b" is one piece and passes. Without a further
    // slash, end becomes the size and begin steps past it, which ends the loop.
    while (begin <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", begin), name.size());
        if (name.compare(begin, end - begin, "..") == 0)
            climbs = true;
        begin = end + 1;
    }
    const bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\');
    const bool drive = name.size() > 1 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
    // A NUL is refused because file functions that take C strings would stop at it and open a
    // different name from the one checked.
    if (climbs || absolute || drive || name.find('\0') != std::string::npos)
        throw AvocetError::refusedFileName(std::string(name), line.text);
    return line.directory + std::string(name);
}

namespace {

[[noreturn]] void noLines(const std::string& file) { throw AvocetError::missingFile(file); }

} // namespace

void readTable(ReaderContext& ctx, const KeywordLine& line, Table1D& table)
{
    const std::string file = dataFile(line, 3);
    // Word 4 is the unit of the table's values and word 5 that of its argument. Both must be
    // stored before read(), which is given the conversion.
    ctx.aircraft.convert.y = factor(line, 4);
    ctx.aircraft.convert.x = factor(line, 5);
    if (!read(table, file, ctx.aircraft.convert))
        noLines(file);
}

void readTable(ReaderContext& ctx, const KeywordLine& line, Table1DInt& table)
{
    const std::string file = dataFile(line, 3);
    ctx.aircraft.convert.y = factor(line, 4);
    ctx.aircraft.convert.x = factor(line, 5);
    // The unit factors are stored as for the other tables, but the integer table is read without
    // them.
    if (!read(table, file))
        noLines(file);
}

void readTable(ReaderContext& ctx, const KeywordLine& line, Table2D& table)
{
    const std::string file = dataFile(line, 3);
    ctx.aircraft.convert.z = factor(line, 4);
    ctx.aircraft.convert.x = factor(line, 5);
    ctx.aircraft.convert.y = factor(line, 6);
    if (!read(table, file, ctx.aircraft.convert))
        noLines(file);
}

void readHistory(ReaderContext& ctx, const KeywordLine& line, TimeHistory& history)
{
    readTable(ctx, line, history.table);
    // Switched on only after the table has been read; a failed read throws before this and leaves
    // the flag as it was.
    history.on = true;
    history.startTime = number(line, 6);
}

void readHistory(ReaderContext& ctx, const KeywordLine& line, IntSchedule& schedule)
{
    readTable(ctx, line, schedule.table);
    schedule.on = true;
    schedule.startTime = number(line, 6);
}

bool readSlotted(ReaderContext& ctx, const KeywordLine& line, std::unique_ptr<SlottedTable2D>& table, int firstSlot)
{
    const int s = integer(line, 4);
    if (s < firstSlot || s >= kSlotCount)
        outOfRange(line, "The slot index (word 4) must lie in " + std::to_string(firstSlot) + " to " +
                             std::to_string(kSlotCount - 1) + ".");
    const std::string file = dataFile(line, 3);
    const double slotValue = number(line, 5);
    Conversion& c = ctx.aircraft.convert;
    c.z = factor(line, 6);
    c.x = factor(line, 7);
    c.y = factor(line, 8);
    const double slotFactor = factor(line, 9);
    const int uniform = integer(line, 10);

    // Read into a scratch table first, so a file that fails leaves the slots already stored
    // untouched.
    auto scratch = std::make_unique<Table2D>();
    if (!read(*scratch, file, c))
        noLines(file);
    if (!table)
        table = std::make_unique<SlottedTable2D>();
    SlottedTable2D& t = *table;
    t.file = file;
    // Holds the highest slot index seen, not the number of slots filled: slots 1 and 4 alone give
    // at least 4.
    t.nslots = std::max(t.nslots, s);
    t.uniform = uniform;
    t.slot[s] = slotValue * slotFactor;
    // Rows are copied from column 1 on, since the columns of these tables count from 1.
    for (int r = 0; r < kTableSize; ++r)
        std::copy(scratch->x[r] + 1, scratch->x[r] + kTableSize, t.x[s][r] + 1);
    for (int r = 0; r < kTableSize; ++r)
        std::copy(scratch->z[r] + 1, scratch->z[r] + kTableSize, t.z[s][r] + 1);
    std::copy(scratch->y, scratch->y + kTableSize, t.y[s]);
    std::copy(scratch->nx, scratch->nx + kTableSize, t.nx[s]);
    t.ny[s] = scratch->ny;
    // Tells the caller whether this is the table's first line in the current parse: true once,
    // then false for further slots. The parser clears the mark when a file is read again.
    if (t.listed)
        return false;
    t.listed = true;
    // The common grid comes from the first slot read in this parse, with the x values of its row
    // 1. With an nx of 5, entries 1 to 5 are copied.
    if (uniform == 1) {
        t.uniform_nx = scratch->nx[1];
        t.uniform_ny = scratch->ny;
        std::copy(scratch->y, scratch->y + kTableSize, t.uniform_y);
        std::copy(scratch->x[1] + 1, scratch->x[1] + 1 + t.uniform_nx, t.uniform_x + 1);
    }
    return true;
}

void avocet_read_record(ReaderContext& ctx, const KeywordLine& line)
{
    AvocetAircraft& ac = ctx.aircraft;
    // Opening truncates the file, so it is done once per aircraft; later record lines are just
    // added to the list.
    if (!ac.record_file)
        ac.record_file = std::make_unique<std::ofstream>(ctx.options.recordFile, std::ios::out | std::ios::trunc);
    ac.record_lines.storeCommand(line.text);
}

} // namespace detail

void avocet_parse_aircraft_lines(const std::string& path, AvocetAircraft& aircraft, LegacyRecords legacy,
                                 const ReadOptions& options)
{
    aircraft.recordRate = 1;
    aircraft.recordStartTime = 0;
    aircraft.dyn_on_speed = 33.0;
    aircraft.dyn_on_speed_zero = 33.0 / 2;
    aircraft.boot_cycle_index = 0;
    // Unknown words are errors until this file says otherwise.
    aircraft.ignore_unknown_keywords = false;

    const std::vector<std::string> commands = AvocetParseFile(path).commands();
    if (commands.empty())
        throw AvocetError::missingFile(path);
    // The line lists start empty, so a file read again is not listed twice.
    for (CoefficientGroup* group : {&aircraft.CD, &aircraft.CL, &aircraft.Cm, &aircraft.CY, &aircraft.Cl, &aircraft.Cn}) {
        group->lines = {};
        // -1 marks a coefficient as not yet listed. The slotted tables themselves are kept, and
        // only their marks are cleared.
        group->line.fill(-1);
        for (auto& table : group->slotted)
            if (table)
                table->listed = false;
    }
    aircraft.engine_lines = {};
    aircraft.record_lines = {};
    // The aircraft folder is the one the file is in; table files are named from there.
    const std::size_t slash = path.find_last_of('/');
    // Keeps the slash, so a table name can be appended directly: "a/b/aircraft.dat" gives "a/b/".
    // A path without a slash gives an empty folder.
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);

    ReaderContext ctx{aircraft, legacy, options};
    for (const std::string& text : commands) {
        if (options.echo)
            *options.echo << text << '\n';
        KeywordLine line{{}, text, directory, 0};
        std::string_view words[10];
        AvocetParseFile::tokens(text, words, 10);
        // Words count from 1 in the line but from 0 in the array. A missing first word stays
        // empty, as it is the group and has no default.
        for (int w = 1; w <= 10; ++w)
            line.word[w] = w >= 2 && words[w - 1].empty() ? std::string_view("0") : words[w - 1];

        const int32_t group = lookup(aircraft.maps.group_map, line.word[1]);
        const KeywordMap* map = aircraft.maps.forGroup(group);
        if (!map) {
            // The end mark has no keyword map, so it is looked for here; lines after it are not
            // read.
            if (line.word[1] == "*")
                break;
            unknownKeyword(ctx, line);
            continue;
        }
        line.code = lookup(*map, line.word[2]);
        switch (group) {
        // The case labels are worked out at compile time and have to equal the codes that lookup()
        // finds in the group map.
        case code("group_map", "init"):
            avocet_read_init(ctx, line);
            break;
        case code("group_map", "geometry"):
            avocet_read_geometry(ctx, line);
            break;
        case code("group_map", "controlSurface"):
            avocet_read_control_surface(ctx, line);
            break;
        case code("group_map", "mass"):
            avocet_read_mass(ctx, line);
            break;
        case code("group_map", "engine"):
            avocet_read_engine(ctx, line);
            break;
        case code("group_map", "gear"):
            avocet_read_gear(ctx, line);
            break;
        case code("group_map", "ice"):
            avocet_read_ice(ctx, line);
            break;
        case code("group_map", "record"):
            avocet_read_record(ctx, line);
            break;
        case code("group_map", "misc"):
            avocet_read_misc(ctx, line);
            break;
        case code("group_map", "fog"):
            avocet_read_fog(ctx, line);
            break;
        default: // the six coefficient groups
            avocet_read_coefficient(ctx, line, group);
            break;
        }
    }
}

LoadResult avocet_load_aircraft_file(const std::string& aircraftDir, AvocetAircraft& aircraft, LegacyRecords legacy,
                                     const ReadOptions& options)
{
    std::string path = aircraftDir;
    // An empty folder gets no slash, which would otherwise turn the name into one at the file
    // system's root.
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += "aircraft.dat";
    if (options.echo)
        *options.echo << "We are using Path \"" << path << "\"\n";
    avocet_map_build_all(aircraft.maps);
    try {
        avocet_parse_aircraft_lines(path, aircraft, legacy, options);
        return {true, -1, {}};
    } catch (const AvocetError& e) {
        KS_LOG(KS_FLIGHT, KS_ALERT, "The AVOCET aircraft " << path << " failed to load: " << e.report());
        std::cerr << e.report() << std::endl;
        return {false, e.number(), e.report()};
    }
}

} // namespace avocet
