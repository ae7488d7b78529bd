#pragma once
// The AVOCET recorder: the aircraft file's "record" lines, resolved once, written every
// recordRate-th model step from recordStartTime on to the record stream (avocet_record.dat
// below the user's Export folder; no stream, no records).
//
// Threads: the thread that steps the model.

#include "src/FDM/avocet-model/avocet_model.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace avocet {

/// What a getter column reads from.
struct RecorderReading {
    const heronsim::GenericRecord& g;
    const heronsim::ControlsRecord& controls;
    const AvocetAircraft& ac;
    const AvocetModelState& st;
};
using RecorderGetter = double (*)(const RecorderReading&);

struct Recorder {
    enum class Kind { Simtime, Dt, State, Term, Get, Nothing };
    /// One column: a state field, a term's contribution, or a value read through a getter of
    /// the recorder's own (`get`), times `scale` (degrees per radian for "_deg" names).
    struct Column {
        std::string name;
        Kind kind = Kind::Nothing;
        double heronsim::GenericRecord::*field = nullptr;
        int32_t code = 0;
        RecorderGetter get = nullptr;
        double scale = 1;
    };
    std::vector<Column> columns;
    std::string header;
    std::string line; // the record being written
    long calls = 0; // calls at or after the start time
    std::ostream* out = nullptr;
};

/// Resolves the record lines; a keyword nothing records is error 2 (AvocetError) unless the
/// file set ignore_unknown_keywords, when it is left out.
void avocet_recorder_decode(const AvocetAircraft& ac, Recorder& recorder);

void avocet_record_step(const AvocetAircraft& ac, const heronsim::GenericRecord& g,
                        const heronsim::ControlsRecord& controls, const AvocetModelState& st, Recorder& recorder,
                        double Simtime, double dt);

} // namespace avocet
