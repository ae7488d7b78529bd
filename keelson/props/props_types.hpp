#pragma once
// The value type codes and attribute bits of property nodes, and the vector types a node
// can hold as an extended value.

#include "keelson/math/vec3.hpp"
#include "keelson/math/vec4.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <istream>

/// A double narrowed to float; values beyond the float range become infinities (the plain
/// conversion is undefined there).
inline float ksToFloat(double value)
{
    if (value > FLT_MAX)
        return INFINITY;
    if (value < -FLT_MAX)
        return -INFINITY;
    return static_cast<float>(value);
}

/// Type codes and attribute bits, a base of KSPropertyNode so that they read as
/// KSPropertyNode::DOUBLE or KSPropertyNode::ARCHIVE.
struct KSPropertyTypes
{
    /// The code of a node's value; the numbers appear in property-list files and logs.
    enum Type : int32_t {
        NONE = 0,
        ALIAS,        ///< forwards every value access to another node
        BOOL,
        INT,          ///< 32-bit signed
        LONG,         ///< 64-bit signed on every platform, so property files mean the same everywhere
        FLOAT,
        DOUBLE,
        STRING,
        UNSPECIFIED,  ///< text whose type the next typed write decides
        EXTENDED,     ///< a vector held by an accessor; reported as VEC3D or VEC4D
        VEC3D,
        VEC4D
    };

    enum Attribute : int32_t {
        NO_ATTR = 0,
        READ = 1,
        WRITE = 2,
        ARCHIVE = 4,
        REMOVED = 8,
        TRACE_READ = 16,
        TRACE_WRITE = 32,
        USERARCHIVE = 64,
        PRESERVE = 128,
        PROTECTED = 256,
        LISTENER_SAFE = 512,  ///< a tied node whose accessor announces its own changes
    };
};

/// Size and text parsing of the vector types: numbers separated by whitespace, read in
/// order into a vector of zeros; missing or unreadable numbers stay 0.
template <typename V>
struct KSVectorTraits;

template <>
struct KSVectorTraits<KSVec3<double>>
{
    static constexpr int size = 3;
    static KSVec3<double> read(std::istream& in)
    {
        KSVec3<double> v;
        for (int i = 0; i < size; ++i) {
            double x = 0;
            if (!(in >> x))
                break;
            v[i] = x;
        }
        return v;
    }
};

template <>
struct KSVectorTraits<KSVec4<double>>
{
    static constexpr int size = 4;
    static KSVec4<double> read(std::istream& in)
    {
        KSVec4<double> v;
        for (int i = 0; i < size; ++i) {
            double x = 0;
            if (!(in >> x))
                break;
            v[i] = x;
        }
        return v;
    }
};
