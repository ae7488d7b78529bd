#pragma once
// The square grid of cells that the scenery groups a tile's many small objects by (placed
// models, trees, buildings): a fixed tree of groups, 2 x 2 under the root, 4 x 4 under those
// and so on, whose deepest level holds the leaf cells of an n x n grid, n = 2^depth, each
// parent group covering 2 x 2 cells. Leaves are made by the grid's user and stored here only
// where objects fall; the groups exist whether or not they hold leaves, so a caller can take
// the root's children over as a whole.
//
// A point is placed in a cell by its x (column) and y (row) over the bounds the user sets,
// in single precision and clamped to the grid, so a point at the maximum lands in the last
// cell and equal bounds put every point in cell 0.
//
// Threads: one grid belongs to the thread that builds it (a pager thread); no locks.

#include <osg/Group>
#include <osg/ref_ptr>

#include <limits>
#include <vector>

namespace keelson {

class QuadGrid
{
public:
    /// The largest depth: the cell count n x n stays a signed 32-bit number.
    static constexpr int kMaxDepth = 15;

    /// The root and its group levels for a depth clamped to 0 .. kMaxDepth; no leaves.
    explicit QuadGrid(int depth);

    osg::Group* rootGroup() const { return _root.get(); }
    int depth() const { return _depth; }
    int dimension() const { return _n; }

    /// Empty bounds: the minimum at the largest float, the maximum at the lowest.
    void resetBounds();
    /// Grows the bounds by a point (strict comparisons).
    void extendBounds(float x, float y)
    {
        if (x < _minX)
            _minX = x;
        if (y < _minY)
            _minY = y;
        if (x > _maxX)
            _maxX = x;
        if (y > _maxY)
            _maxY = y;
    }
    /// The bounds of the points positionOf gives for the items of a range (anything with x()
    /// and y()): the same as resetBounds and extendBounds for each point in order, with the
    /// running extremes held in registers (the members would be stored and read again for
    /// every point).
    template <class Range, class PositionOf>
    void fitBounds(const Range& items, PositionOf&& positionOf)
    {
        float lowX = std::numeric_limits<float>::max(), lowY = lowX;
        float highX = -std::numeric_limits<float>::max(), highY = highX;
        for (const auto& item : items) {
            const auto& p = positionOf(item);
            const float x = p.x(), y = p.y();
            lowX = x < lowX ? x : lowX;
            lowY = y < lowY ? y : lowY;
            highX = x > highX ? x : highX;
            highY = y > highY ? y : highY;
        }
        resetBounds();
        extendBounds(lowX, lowY);
        extendBounds(highX, highY);
    }
    float minX() const { return _minX; }
    float minY() const { return _minY; }
    float maxX() const { return _maxX; }
    float maxY() const { return _maxY; }

    /// The cell, 0 .. n - 1, of v on an axis of n cells over [lo, hi], as column and row
    /// place a point; for callers that place many points over bounds they hold themselves.
    /// Inline: every object of a tile goes through it, twice.
    static int cellOnAxis(float v, float lo, float hi, int n)
    {
        if (hi == lo)
            return 0;
        const float f = float(n) * (v - lo) / (hi - lo);
        // Clamped before the conversion: a point outside the bounds (or a NaN) must not reach
        // an int conversion it does not fit.
        if (!(f > 0))
            return 0;
        if (f >= float(n))
            return n - 1;
        const int cell = int(f);
        return cell < n ? cell : n - 1;
    }
    /// The column of x and the row of y, 0 .. n - 1.
    int column(float x) const { return cellOf(x, _minX, _maxX); }
    int row(float y) const { return cellOf(y, _minY, _maxY); }

    /// The leaf of a cell, null until one is set.
    osg::Node* leaf(int column, int row) const { return _leaves[size_t(row) * size_t(_n) + size_t(column)]; }
    /// Stores the leaf of an empty cell and adds it to the cell's parent group.
    void setLeaf(int column, int row, osg::Node* leaf);
    /// The group a cell's leaf hangs under (the root for depths 0 and 1).
    osg::Group* leafParent(int column, int row) const;

private:
    int cellOf(float v, float lo, float hi) const { return cellOnAxis(v, lo, hi, _n); }

    osg::ref_ptr<osg::Group> _root;
    float _minX = 0, _minY = 0, _maxX = 0, _maxY = 0;
    int _depth = 0;
    int _n = 1;
    // Plain pointers: every group and leaf is owned by its parent in the scene graph.
    std::vector<osg::Node*> _leaves;
    std::vector<osg::Group*> _parents;
};

} // namespace keelson
