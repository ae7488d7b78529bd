#pragma once
// Reading an AVOCET aircraft file ("aircraft.dat") into an AvocetAircraft and the legacy
// core's records.
//
// Each line holds a group word, a keyword and up to eight values; words 2 to 10 that are
// missing read as "0". The group word picks one of sixteen group readers, which look the
// keyword up in their map and store what it sets; "*" ends the file. Table files are named
// relative to the aircraft's folder (the folder the aircraft file is in) and must stay inside
// it: a name with "..", an absolute name or a drive letter is refused.
//
// Errors: every fault of the file (an unknown word, a value that is not a number, an index or
// count out of its range, a table too long for its table, a missing table file) throws
// AvocetError with the model's numbered message and the line. avocet_parse_aircraft_lines
// lets it through; avocet_load_aircraft_file catches it, reports it and returns failure, so a
// bad aircraft fails its own load and nothing else. What was stored before the bad line stays
// stored: the caller drops the record of a failed load.
//
// Threads: the thread that loads the model.

#include "src/FDM/avocet-model/aircraft_record.hpp"
#include "src/FDM/Heronsim/larc_state.hpp"

#include <iosfwd>
#include <string>

namespace avocet {

struct ReadOptions {
    /// Where every line read is echoed (and "We are using ..." said); null for silence.
    std::ostream* echo = nullptr;
    /// Where the first "record" line opens the record file (emptying it).
    std::string recordFile = "avocet_record.dat";
};

/// The legacy core's records that the init and mass keywords write.
struct LegacyRecords {
    heronsim::GenericRecord& generic_;
    heronsim::ControlsRecord& controls_;
};

/// Sets the defaults and reads the file at `path` line by line. Throws AvocetError.
void avocet_parse_aircraft_lines(const std::string& path, AvocetAircraft& aircraft, LegacyRecords legacy,
                                 const ReadOptions& options = {});

struct LoadResult {
    bool ok = false;
    int error = -1;     // the error's number when not ok (0: a missing file)
    std::string report; // the error's message (and its detail line)
};

/// Fills the keyword maps and reads "aircraft.dat" in `aircraftDir`. An error is logged,
/// written to the error stream and returned; it never ends the process.
LoadResult avocet_load_aircraft_file(const std::string& aircraftDir, AvocetAircraft& aircraft, LegacyRecords legacy,
                                     const ReadOptions& options = {});

} // namespace avocet
