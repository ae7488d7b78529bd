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

struct Recorder {
    enum class Kind { Simtime, Dt, State, StateDeg, Control, Derived, Term, Model, Nothing };
    struct Column {
        std::string name;
        Kind kind = Kind::Nothing;
        double heronsim::GenericRecord::*field = nullptr;
        int32_t code = 0;
    };
    std::vector<Column> columns;
    std::string header;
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
