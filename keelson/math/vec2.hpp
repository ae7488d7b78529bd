/*
 * Keeps two components in one array that the named accessors, the index operators and data() all
 * share; arithmetic returns new vectors and leaves its operands unchanged.
 */
#pragma once

// Two-component vector: texture coordinates and other plane values.
//
// Plain value; any thread.

#include <cmath>
#include <cstddef>
#include <ostream>

template <typename T>
class KSVec2 {
public:
    constexpr KSVec2() = default;
    constexpr KSVec2(T x, T y) : _data{x, y} {}

    constexpr T x() const { return _data[0]; }
    constexpr T y() const { return _data[1]; }
    // The way to change one component in place, since x() and y() return copies. The index is not
    // checked and must be 0 or 1.
    constexpr T& operator[](std::size_t i) { return _data[i]; }
    constexpr const T& operator[](std::size_t i) const { return _data[i]; }
    constexpr const T* data() const { return _data; }

    constexpr KSVec2 operator+(const KSVec2& o) const { return {x() + o.x(), y() + o.y()}; }
    constexpr KSVec2 operator-(const KSVec2& o) const { return {x() - o.x(), y() - o.y()}; }
    constexpr KSVec2 operator*(T s) const { return {x() * s, y() * s}; }
    constexpr bool operator==(const KSVec2&) const = default;

    /// Component-wise product.
    constexpr KSVec2 mult(const KSVec2& o) const { return {x() * o.x(), y() * o.y()}; }
    // Computes the squares in T before the root: (3, 4) gives sqrt(9 + 16) = 5.
    T length() const { return std::sqrt(x() * x() + y() * y()); }

private:
    T _data[2] = {0, 0};
};

template <typename T>
std::ostream& operator<<(std::ostream& out, const KSVec2<T>& v)
{
    return out << '(' << v.x() << ", " << v.y() << ')';
}

using KSVec2f = KSVec2<float>;
using KSVec2d = KSVec2<double>;
