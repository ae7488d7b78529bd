#pragma once
// The airway data file: two header lines, then one segment per line of ten fields
//   START_IDENT START_LAT START_LON END_IDENT END_LAT END_LON TYPE BASE TOP AIRWAYS
// (degrees; TYPE 1 low, 2 high; AIRWAYS one or more names joined by "-"), until a line
// starting with "99" or the end of the file. Each segment is stored once per named airway,
// between the objects of those idents nearest the given positions (a user waypoint is made
// for an ident the cache does not know). Bad lines (too few fields, numbers that do not
// read, unknown types) are logged with the file and line and skipped.
//
// Threads: whichever thread owns the cache (the rebuild's). Errors: a file that does not
// open throws ks_io_exception "Could not open airways data"; cache failures throw.

#include "keelson/misc/path.hpp"

#include <cstdint>

class NavDataCache;

/// Reads the file into the cache's airway tables; returns the number of segments stored.
int64_t loadAirwayDataFile(NavDataCache& cache, const KSPath& path);
