#pragma once
// The reader of level-D procedure files (ABCD.procedures.xml in the airport folders of the
// scenery): one airport's SIDs, STARs and approaches with their enroute, approach and runway
// transitions, handed to the airport's procedure lists as each one is completed.
//
// The document is ProceduresDB > Airport(ICAOcode) > Sid/Star(Name, Runways) or
// Approach(Name) > waypoints and transitions > value elements. An element found outside its
// place is refused with its line and skipped with everything inside it; the rest of the file
// is read. A file for another airport, an unknown waypoint type or altitude restriction, or a
// runway transition a procedure does not serve ends the read: what was completed before stays.
//
// Threads: the main thread (it adds to the airport's procedure lists).

#include "keelson/misc/path.hpp"

#include <iosfwd>

class AVAirport;

namespace aerovane {

/// Reads the file into the airport's procedures; failures are logged ("failure parsing
/// procedures: ..."), never thrown.
void readProcedureFile(const KSPath& path, AVAirport* airport);
/// The same from a stream; `name` stands for the file in messages.
void readProcedureStream(std::istream& input, const std::string& name, AVAirport* airport);

} // namespace aerovane
