#pragma once

// Axis-aligned rectangle held as its minimum and maximum corners: layout cells and
// other integer screen areas.
//
// Plain value; any thread.

#include "keelson/math/vec2.hpp"

#include <ostream>

template <typename T>
class KSRect {
public:
    constexpr KSRect() = default;
    constexpr KSRect(const KSVec2<T>& min, const KSVec2<T>& max) : _min(min), _max(max) {}
    constexpr KSRect(T x0, T y0, T x1, T y1) : _min(x0, y0), _max(x1, y1) {}

    /// The rectangle of the given size with its minimum corner at (x, y).
    static constexpr KSRect fromSize(T x, T y, T w, T h) { return KSRect(x, y, x + w, y + h); }

    constexpr const KSVec2<T>& getMin() const { return _min; }
    constexpr const KSVec2<T>& getMax() const { return _max; }
    constexpr T x() const { return _min.x(); }
    constexpr T y() const { return _min.y(); }
    constexpr T l() const { return _min.x(); }
    constexpr T t() const { return _min.y(); }
    constexpr T r() const { return _max.x(); }
    constexpr T b() const { return _max.y(); }
    constexpr T width() const { return _max.x() - _min.x(); }
    constexpr T height() const { return _max.y() - _min.y(); }
    constexpr KSVec2<T> size() const { return {width(), height()}; }

    // One edge moved, the others kept.
    constexpr void setLeft(T v) { _min[0] = v; }
    constexpr void setTop(T v) { _min[1] = v; }
    constexpr void setRight(T v) { _max[0] = v; }
    constexpr void setBottom(T v) { _max[1] = v; }

    constexpr bool operator==(const KSRect&) const = default;

private:
    KSVec2<T> _min;
    KSVec2<T> _max;
};

template <typename T>
std::ostream& operator<<(std::ostream& out, const KSRect<T>& r)
{
    return out << r.getMin() << "-" << r.getMax();
}
