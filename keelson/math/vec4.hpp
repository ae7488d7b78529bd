/*
 * Holds four components in one array, all zero by default, w included, and offers access and
 * comparison but no arithmetic.
 */
#pragma once

// Four-component vector (homogeneous positions, colours with alpha, property values).

#include <cstddef>

template <typename T>
class KSVec4 {
public:
    constexpr KSVec4() = default;
    constexpr KSVec4(T x, T y, T z, T w) : _data{x, y, z, w} {}

    constexpr T x() const { return _data[0]; }
    constexpr T y() const { return _data[1]; }
    constexpr T z() const { return _data[2]; }
    constexpr T w() const { return _data[3]; }
    // Writes go through here, as x() to w() return copies; the index must be 0 to 3 and is not
    // checked.
    constexpr T& operator[](std::size_t i) { return _data[i]; }
    constexpr const T& operator[](std::size_t i) const { return _data[i]; }
    constexpr const T* data() const { return _data; }

    constexpr bool operator==(const KSVec4&) const = default;

private:
    T _data[4] = {T(0), T(0), T(0), T(0)};
};

using KSVec4d = KSVec4<double>;
