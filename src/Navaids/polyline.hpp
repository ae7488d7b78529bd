#pragma once
// Map lines that are not navigation data (coastlines, rivers, lake and urban outlines): read
// from ESRI shapefiles, open lines split into pieces of about 40 km, attached in memory to the
// smallest octree node that holds each, and found again around a position.
//
// Shapefiles are read plain or gzip-compressed (through zlib). Every size, count and part
// index is checked against the record before it is used: a record that does not fit is a
// failure of the file. A failed file adds nothing: the lines it would have added are dropped
// and those already in the output list stay.
//
// The cartesian forms behind the split test and the boxes are worked out for a whole run of
// points at once, nearly exact (polyline_cart.hpp); the few points whose exact form can change
// a result (a distance close to 40 km, a coordinate close to a box's edge) are then converted
// exactly, so that pieces and boxes come out as a point by point conversion gives them, bit for
// bit.
//
// Threads: parsing touches only the file and the output list (any thread); attaching and
// searching use the octree of the open cache (the thread that owns it).

#include "src/Navaids/octree.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/threads/referenced.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace aerovane {

namespace polyline_cart {
struct Carts;
}

class PolyLine : public KSReferenced
{
public:
    using Type = int32_t;
    static constexpr Type COASTLINE = 1;
    static constexpr Type RIVER = 4;
    static constexpr Type LAKE = 5;
    static constexpr Type URBAN = 6;

    class TypeFilter
    {
    public:
        virtual bool pass(Type type) const = 0;
    };


    static PolyLineRef create(Type type, const std::vector<KSGeod>& points);
    /// Pieces that end at the first point more than 40 km (straight line) from the piece's
    /// start once the piece has two points; consecutive pieces share that point.
    static PolyLineList createSplit(Type type, const std::vector<KSGeod>& points);

    /// Points of lines made by a reader: `count` longitude and latitude pairs (radians) at
    /// `lonLat`, inside `storage`, and their elevations (metres; null when all are +0.0). The
    /// lines keep `storage` and read their points in place; they copy the elevations.
    struct Points {
        std::shared_ptr<const double[]> storage;
        const double* lonLat = nullptr;
        const double* elevations = nullptr;
        size_t count = 0;
    };
    /// The same two, for a caller that makes many lines: `scratch` holds the room of the
    /// cartesian forms from one call to the next; the pieces are appended to `out`.
    static PolyLineRef create(Type type, const Points& points, polyline_cart::Carts& scratch);
    static void appendSplit(Type type, const Points& points, polyline_cart::Carts& scratch, PolyLineList& out);

    Type type() const { return _type; }
    unsigned int pointCount() const { return _count; }
    KSGeod pointAt(unsigned int index) const
    {
        if (index >= _count)
            throw std::out_of_range("PolyLine::pointAt: no point " + std::to_string(index));
        return KSGeod::fromRadM(_lonLat[2 * size_t(index)], _lonLat[2 * size_t(index) + 1],
                                _elevations.empty() ? 0.0 : _elevations[index]);
    }
    /// The cartesian box of the points (kept from construction: the points never change).
    const Octree::Box& boundingBox() const { return _box; }

    void addToOctree();
    /// All of them inside one cache transaction.
    static void addAllToOctree(const PolyLineList& lines);
    /// The lines of nodes within `rangeNm` of the position whose type the filter passes.
    static PolyLineList linesNear(const KSGeod& pos, double rangeNm, const TypeFilter& filter);
    static PolyLineList linesNear(const KSGeod& pos, double rangeNm, Type type);

private:
    PolyLine(Type type, const Points& points, size_t first, size_t count, const Octree::Box& box);

    Type _type;
    // Longitude and latitude of each point, in room shared with the other lines of the same
    // points (a reader's lines of one file, consecutive pieces of one line), and elevations only
    // when a point is off the ellipsoid: the lines of shapefiles never are, and a coastline
    // keeps two doubles a point, read into place once.
    std::shared_ptr<const double[]> _storage;
    const double* _lonLat = nullptr;
    unsigned int _count = 0;
    std::vector<double> _elevations;
    Octree::Box _box;
};

class SingleTypeFilter : public PolyLine::TypeFilter
{
public:
    explicit SingleTypeFilter(PolyLine::Type type) : _type(type) {}
    bool pass(PolyLine::Type type) const override { return type == _type; }

private:
    PolyLine::Type _type;
};

class SHPParser
{
public:
    /// Appends the file's lines: closed shapes (Polygon, shape type 5) whole, open lines
    /// (PolyLine, type 3) split. Throws ks_io_exception when the file cannot be opened and
    /// ks_exception for a file that does not read; `out` then holds what it held before.
    static void parsePolyLines(const KSPath& path, PolyLine::Type type, PolyLineList& out, bool closed);
};

} // namespace aerovane
