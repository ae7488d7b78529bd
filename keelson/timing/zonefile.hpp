#pragma once

// Local time in any time zone from the zone's compiled file (TZif, RFC 8536, versions 1 to
// 4): transitions, daylight saving, leap seconds, and the closing rule of version 2+ files
// for instants after the last listed transition (so dates after 2038 are right too).
//
// The conversion keeps process-wide state (the zone last read and one result record), as
// the C library's localtime does: main thread only, and a caller copies the result before
// the next conversion.

#include <cstdint>
#include <ctime>

// Local broken-down time of the UTC instant *t in the zone whose compiled file is zoneFile
// (UTF-8). A relative name that is no file of its own is looked up in the system's zone
// directory; a null name means "localtime", an empty one "Universal", a leading ":" is
// ignored. Returns the process-wide result record, or null when t is null or the year does
// not fit. Throws ks_exception "Timezone reading failed" when the zone file cannot be read.
std::tm* avLocaltime(const time_t* t, const char* zoneFile);

// Reads a compiled zone file into the process-wide state; true when it was read.
bool avtzfile_read(const char* zoneFile);

// The steps of a conversion, each usable on its own (on the zone read last).
struct AvtzLocalType {
    int32_t utcOffset = 0;     // seconds east of UTC
    int isDst = 0;
    int64_t leapCorrection = 0; // leap seconds inserted up to the instant
    int leapHits = 0;           // > 0 while the instant is an inserted leap second
};
// Makes a zone current, reading its file when it differs from the current one.
void avtz_select_zone(const char* zoneFile);
// Local time type, offset and leap correction at instant t.
AvtzLocalType avtzfile_compute(int64_t t);
// Index of the local time type in effect at t by the transition list.
int avtz_find_transition(int64_t t);
// t + offset as a broken-down time; false when the year does not fit.
bool avtz_split_time(int64_t t, int64_t offset, std::tm& out);

// The folder of the system's compiled zone files.
const char* avSystemZoneDirectory();
