#pragma once
// What the group readers of the aircraft file share: the line in hand with its words and its
// keyword's code, the checks every value goes through, and the table keywords. Inside the
// library only.

#include "src/FDM/avocet-model/aircraft_file.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace avocet::detail {

struct KeywordLine {
    std::array<std::string_view, 11> word; // word[1] ... word[10] (in `text`); 2 to 10 never empty ("0")
    const std::string& text;          // the line as stored
    const std::string& directory;     // the aircraft folder, with its closing "/" (or "")
    int32_t code;                     // word 2 in the group's map (0: unknown)
};

struct ReaderContext {
    AvocetAircraft& aircraft;
    LegacyRecords legacy;
    const ReadOptions& options;
};

/// A keyword its group does not know: error 2, or nothing when unknown keywords are ignored.
void unknownKeyword(const ReaderContext& ctx, const KeywordLine& line);

/// Word w checked as a number (error 1) and read as a double.
double value(const KeywordLine& line, int w);
/// Word w read as an integer without a check ("abc" gives 0).
int integer(const KeywordLine& line, int w);
/// The factor of the conversion code in word w.
double factor(const KeywordLine& line, int w);
/// Word w read as a number without a check.
double number(const KeywordLine& line, int w);
/// Error 1 with the line and a plain detail.
[[noreturn]] void outOfRange(const KeywordLine& line, const std::string& detail);

/// The data file named by word w, joined to the aircraft folder; a name that leaves the
/// folder is refused.
std::string dataFile(const KeywordLine& line, int w);

/// Table keywords: file in word 3; 1D: codes for values (4) and breakpoints (5); 2D: codes
/// for values (4), breakpoints (5) and row values (6). A file that gives no line is an error.
void readTable(ReaderContext& ctx, const KeywordLine& line, Table1D& table);
void readTable(ReaderContext& ctx, const KeywordLine& line, Table1DInt& table);
void readTable(ReaderContext& ctx, const KeywordLine& line, Table2D& table);
/// A time history: the table, its flag, its start time (word 6, read without a check).
void readHistory(ReaderContext& ctx, const KeywordLine& line, TimeHistory& history);
void readHistory(ReaderContext& ctx, const KeywordLine& line, IntSchedule& schedule);
/// A slotted table: file 3, slot 4 (firstSlot to 29, else error 1), slot value 5, codes 6 to
/// 9, uniform flag 10. True for the keyword's first line, which its group lists.
bool readSlotted(ReaderContext& ctx, const KeywordLine& line, std::unique_ptr<SlottedTable2D>& table, int firstSlot);

// The group readers.
void avocet_read_init(ReaderContext& ctx, const KeywordLine& line);
void avocet_read_geometry(ReaderContext& ctx, const KeywordLine& line);
void avocet_read_mass(ReaderContext& ctx, const KeywordLine& line);
void avocet_read_gear(ReaderContext& ctx, const KeywordLine& line);
void avocet_read_control_surface(ReaderContext& ctx, const KeywordLine& line);
void avocet_read_engine(ReaderContext& ctx, const KeywordLine& line);
void avocet_read_misc(ReaderContext& ctx, const KeywordLine& line);
void avocet_read_fog(ReaderContext& ctx, const KeywordLine& line);
/// "CD" ... "Cn": the group is the one the keyword's code belongs to.
void avocet_read_coefficient(ReaderContext& ctx, const KeywordLine& line, int32_t groupCode);
void avocet_read_ice(ReaderContext& ctx, const KeywordLine& line);
void avocet_read_record(ReaderContext& ctx, const KeywordLine& line);

} // namespace avocet::detail
