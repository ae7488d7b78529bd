#pragma once
// The spatial grouping of one tile's many small objects (placed models, buildings) into a
// square grid of level-of-detail leaves under a fixed tree of groups (QuadGrid), so that the
// scene graph culls and pages them by area. Generic over three operations of its user:
//   Position(object)           -> something with x() and y() (single precision)
//   LeafMaker()                -> osg::ref_ptr<Leaf>, a new empty leaf
//   ObjectAdder(Leaf*, object) -> adds one object to its leaf
// Leaves are made only where objects fall; the root's children (the groups of the first
// level) are what the user takes over, naming and placing them.
//
//   ObjectQuadTree<Entry, EntryXY, MakeLOD, AddModel> tree(2, MakeLOD{}, AddModel{...});
//   tree.buildTree(entries.begin(), entries.end());
//   tree.getRoot()->setName(...);
//
// Threads: one tree belongs to the builder that owns it (a pager thread).

#include "keelson/scene/material/quad_grid.hpp"

#include <osg/LOD>
#include <osg/ref_ptr>

#include <utility>

namespace keelson {

template <class Object, class Position, class LeafMaker, class ObjectAdder, class Leaf = osg::LOD>
class ObjectQuadTree
{
public:
    ObjectQuadTree(int depth, LeafMaker makeLeaf = LeafMaker(), ObjectAdder addObject = ObjectAdder(),
                   Position position = Position())
        : _grid(depth), _makeLeaf(std::move(makeLeaf)), _addObject(std::move(addObject)),
          _position(std::move(position))
    {
    }

    /// Takes the bounds from the objects, then adds them all in order.
    template <class Iterator>
    void buildTree(Iterator first, Iterator last)
    {
        setBounds(first, last);
        for (Iterator it = first; it != last; ++it)
            addObject(*it);
    }

    /// The first half of buildTree: the bounds of the objects, so that a user can look at
    /// the cells they fall in (grid()) before adding them.
    template <class Iterator>
    void setBounds(Iterator first, Iterator last)
    {
        _grid.resetBounds();
        for (Iterator it = first; it != last; ++it) {
            const auto p = _position(*it);
            _grid.extendBounds(float(p.x()), float(p.y()));
        }
    }

    /// Adds one object to the leaf of its cell, making the leaf on the cell's first object.
    void addObject(const Object& object)
    {
        const auto p = _position(object);
        const int column = _grid.column(float(p.x()));
        const int row = _grid.row(float(p.y()));
        Leaf* leaf = static_cast<Leaf*>(_grid.leaf(column, row));
        if (!leaf) {
            osg::ref_ptr<Leaf> made = _makeLeaf();
            _grid.setLeaf(column, row, made.get());
            leaf = made.get();
        }
        _addObject(leaf, object);
    }

    osg::Group* getRoot() const { return _grid.rootGroup(); }
    const QuadGrid& grid() const { return _grid; }

private:
    QuadGrid _grid;
    LeafMaker _makeLeaf;
    ObjectAdder _addObject;
    Position _position;
};

} // namespace keelson
