#pragma once
// The ocean's shoreline from GSHHG's binned files (Debian's gmt-gshhg-full,
// /usr/share/gmt-gshhg/binned_GSHHS_f.nc), read through the netCDF library.
//
// The file cuts the world into bins of one degree, numbered west to east from 0° E within
// rows north to south. Each bin lists the pieces of shoreline that lie in it, in 1/65535 of
// a degree from its south-west corner: open pieces run from one side of the bin to another
// (the sides, 0 south, 1 east, 2 north, 3 west, are packed with the piece's level and its
// number of points), closed ones go round an island or a lake inside the bin and end on
// their first point. The levels of the bin's corners (3 bits each, south-west, south-east,
// north-east, north-west from the high bits) say where the corners lie: 0 at sea, 1 on land,
// 2 in a lake, ... Only the ocean's shore (level 1) is kept: a lake counts as land.
//
// Whether a point is land follows from its bin's south-west corner, the shore's crossings of
// the bin's west side below the point, and the shore's crossings of the line from that side
// east to the point. Reading checks each bin's corners against its shore's crossings of its
// sides, so a file that does not hold together is refused.

#include <string>
#include <vector>

namespace vanesim::terrain {

class Shoreline
{
public:
    /// One straight piece of the shore, degrees.
    struct Segment {
        double x0, y0, x1, y1;
    };

    /// The shore of the bins that meet the box (degrees, longitudes -180 to 180); throws
    /// std::runtime_error naming the file and what is wrong with it.
    Shoreline(const std::string& path, double west, double south, double east, double north);

    /// Whether the point lies on land (or in a lake); points outside the bins read are sea.
    bool isLand(double lonDeg, double latDeg) const;
    /// The shore's segments that may meet the box (a superset: those of the index cells it
    /// touches), appended to `out` without repeats.
    void segmentsNear(double west, double south, double east, double north, std::vector<Segment>& out) const;
    /// The distance from a point to the shore in metres (on a local flat earth), or `limitM`
    /// when the shore lies farther.
    double distanceM(double lonDeg, double latDeg, double limitM) const;
    /// The shore's pieces as lines of points (lon, lat pairs), for checks and drawings.
    const std::vector<std::vector<double>>& lines() const { return lines_; }
    bool empty() const { return segments_.empty(); }

private:
    struct Bin {
        int col = 0, row = 0; // the bin's south-west corner, degrees
        bool cornerLand = false;
        std::vector<double> westCrossings; // latitudes where the shore meets the west side
        std::vector<std::vector<int>> bands; // segments crossing each band of latitude
    };
    const Bin* binAt(double lonDeg, double latDeg) const;
    void addSegment(Bin& bin, const Segment& s);

    int west_ = 0, south_ = 0, cols_ = 0, rows_ = 0; // bins read, whole degrees
    std::vector<Bin> bins_;
    std::vector<Segment> segments_;
    std::vector<std::vector<double>> lines_;
    // Index of segments over the bins read.
    double cell_ = 0.01;
    int indexCols_ = 0, indexRows_ = 0;
    std::vector<std::vector<int>> index_;
};

} // namespace vanesim::terrain
