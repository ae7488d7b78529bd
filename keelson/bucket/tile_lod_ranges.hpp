#pragma once
// The level-of-detail ranges of a scenery tile, from the three settings the user gives: the
// detailed range, the rough range's distance beyond it and the bare range's distance beyond
// that. The tile manager passes the three settings to the tile readers as they stand
// ("Keelson::LOD_RANGE_DETAILED", "Keelson::LOD_RANGE_ROUGH", "Keelson::LOD_RANGE_BARE");
// the readers and the tile manager's own reach both turn them into distances here, so that
// what is loaded and what is scheduled agree.

struct KSTileLodRanges
{
    double detailed = 0; // metres from the viewer
    double rough = 0;
    double bare = 0; // also the farthest the tile manager schedules tiles
};

inline KSTileLodRanges ksTileLodRanges(double detailed, double roughDelta, double bareDelta)
{
    KSTileLodRanges ranges;
    ranges.detailed = detailed;
    ranges.rough = detailed + roughDelta;
    ranges.bare = ranges.rough + bareDelta;
    return ranges;
}
