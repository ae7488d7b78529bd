#pragma once
// The rules of the operations a compiled function runs inline (AVFunctionProgram), written
// once over a reader of the operands' values, so the operation nodes (reading their operands
// as they go) and the compiled programs (reading them from their stack) compute the same
// value to the bit. A rule reads each operand exactly once, in the order its kOrder gives,
// and throws only where its kThrows says so.

#include "src/FDM/Tessim/math/parameter.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace Tessim {

/// The instructions of a compiled function: pushing a value (a constant, a model's variable, a
/// node, a late-bound property, a call of any other parameter), a table lookup of the keys
/// pushed before it, the inline operations over the values pushed before them, and a product
/// or sum of plain factors (constants, nodes, variables, one-key tables keyed by a constant or
/// a variable) read in one instruction.
enum class AVProgramOp : uint8_t {
    Constant, Variable, Node, Property, Call, Table1, Table2, Table3,
    Product, Sum, Avg, Difference, Min, Max, Quotient, Pow, ToRadians, ToDegrees, Sqrt, Log2, Ln, Log10,
    Sign, Atan2, Mod, Fraction, Integer, Lt, Le, Gt, Ge, Eq, Nq, Not, Math, ProductFold, SumFold, End
};

namespace rules {

constexpr double kInf = std::numeric_limits<double>::infinity();
inline const double kInvLog2 = 1.0 / std::log10(2.0);

/// Values within 1e-9 of 0 are false, magnitudes up to 1 + 1e-9 true, larger ones an error.
inline bool AsCondition(double value)
{
    const double x = std::fabs(value);
    if (x < 1e-9)
        return false;
    if (x - 1.0 < 1e-9)
        return true;
    throw AVEvaluationError("Malformed conditional check in function definition.");
}

/// Operands are read first to last unless a rule says otherwise.
enum class Order { Forward, SecondFirst };

struct Product {
    static constexpr AVProgramOp kOp = AVProgramOp::Product;
    template <typename V>
    static double Eval(V v, size_t n)
    {
        double r = 1.0;
        for (size_t i = 0; i < n; ++i)
            r *= v(i);
        return r;
    }
};
struct Sum {
    static constexpr AVProgramOp kOp = AVProgramOp::Sum;
    template <typename V>
    static double Eval(V v, size_t n)
    {
        double r = 0.0;
        for (size_t i = 0; i < n; ++i)
            r += v(i);
        return r;
    }
};
struct Avg {
    static constexpr AVProgramOp kOp = AVProgramOp::Avg;
    template <typename V>
    static double Eval(V v, size_t n)
    {
        return Sum::Eval(v, n) / double(n);
    }
};
struct Difference {
    static constexpr AVProgramOp kOp = AVProgramOp::Difference;
    template <typename V>
    static double Eval(V v, size_t n)
    {
        double r = v(0);
        for (size_t i = 1; i < n; ++i)
            r -= v(i);
        return r;
    }
};
struct Min {
    static constexpr AVProgramOp kOp = AVProgramOp::Min;
    template <typename V>
    static double Eval(V v, size_t n)
    {
        double r = kInf;
        for (size_t i = 0; i < n; ++i) {
            const double x = v(i);
            if (x < r)
                r = x;
        }
        return r;
    }
};
struct Max {
    static constexpr AVProgramOp kOp = AVProgramOp::Max;
    template <typename V>
    static double Eval(V v, size_t n)
    {
        double r = -kInf;
        for (size_t i = 0; i < n; ++i) {
            const double x = v(i);
            if (x > r)
                r = x;
        }
        return r;
    }
};
// A quotient by zero follows IEEE 754: -1/0 is -inf, 0/0 is NaN.
struct Quotient {
    static constexpr AVProgramOp kOp = AVProgramOp::Quotient;
    static constexpr Order kOrder = Order::SecondFirst;
    template <typename V>
    static double Eval(V v, size_t)
    {
        const double b = v(1);
        return v(0) / b;
    }
};
// Squares, the usual case, skip the general routine: a * a is the correctly rounded pow(a, 2).
struct Pow {
    static constexpr AVProgramOp kOp = AVProgramOp::Pow;
    template <typename V>
    static double Eval(V v, size_t)
    {
        const double a = v(0);
        const double b = v(1);
        return b == 2.0 ? a * a : std::pow(a, b);
    }
};
struct ToRadians {
    static constexpr AVProgramOp kOp = AVProgramOp::ToRadians;
    template <typename V>
    static double Eval(V v, size_t)
    {
        return (v(0) * 3.141592653589793) / 180.0;
    }
};
struct ToDegrees {
    static constexpr AVProgramOp kOp = AVProgramOp::ToDegrees;
    template <typename V>
    static double Eval(V v, size_t)
    {
        return (v(0) * 180.0) / 3.141592653589793;
    }
};
struct Sqrt {
    static constexpr AVProgramOp kOp = AVProgramOp::Sqrt;
    template <typename V>
    static double Eval(V v, size_t)
    {
        const double a = v(0);
        return a >= 0.0 ? std::sqrt(a) : -kInf;
    }
};
struct Log2 {
    static constexpr AVProgramOp kOp = AVProgramOp::Log2;
    template <typename V>
    static double Eval(V v, size_t)
    {
        const double a = v(0);
        return a > 0.0 ? std::log10(a) * kInvLog2 : -kInf;
    }
};
struct Ln {
    static constexpr AVProgramOp kOp = AVProgramOp::Ln;
    template <typename V>
    static double Eval(V v, size_t)
    {
        const double a = v(0);
        return a > 0.0 ? std::log(a) : -kInf;
    }
};
struct Log10 {
    static constexpr AVProgramOp kOp = AVProgramOp::Log10;
    template <typename V>
    static double Eval(V v, size_t)
    {
        const double a = v(0);
        return a > 0.0 ? std::log10(a) : -kInf;
    }
};
struct Sign {
    static constexpr AVProgramOp kOp = AVProgramOp::Sign;
    template <typename V>
    static double Eval(V v, size_t)
    {
        return v(0) < 0.0 ? -1.0 : 1.0;
    }
};
struct Atan2 {
    static constexpr AVProgramOp kOp = AVProgramOp::Atan2;
    template <typename V>
    static double Eval(V v, size_t)
    {
        const double a = v(0);
        return std::atan2(a, v(1));
    }
};
// Integer remainder of the operands truncated to 32 bits; an operand that is no 32-bit
// integer gives NaN.
struct Mod {
    static constexpr AVProgramOp kOp = AVProgramOp::Mod;
    template <typename V>
    static double Eval(V v, size_t)
    {
        const double a = std::trunc(v(0));
        const double b = std::trunc(v(1));
        if (b == 0.0)
            return kInf;
        const double limit = 2147483648.0;
        if (!(a >= -limit && a < limit) || !(b >= -limit && b < limit))
            return std::numeric_limits<double>::quiet_NaN();
        return double(int64_t(a) % int64_t(b));
    }
};
struct Fraction {
    static constexpr AVProgramOp kOp = AVProgramOp::Fraction;
    template <typename V>
    static double Eval(V v, size_t)
    {
        double whole;
        return std::modf(v(0), &whole);
    }
};
struct Integer {
    static constexpr AVProgramOp kOp = AVProgramOp::Integer;
    template <typename V>
    static double Eval(V v, size_t)
    {
        double whole;
        std::modf(v(0), &whole);
        return whole;
    }
};
#define TESSIM_COMPARISON(NAME, OP)                                                                                 \
    struct NAME {                                                                                                   \
        static constexpr AVProgramOp kOp = AVProgramOp::NAME;                                                       \
        template <typename V>                                                                                       \
        static double Eval(V v, size_t)                                                                             \
        {                                                                                                           \
            const double a = v(0);                                                                                  \
            return a OP v(1) ? 1.0 : 0.0;                                                                           \
        }                                                                                                           \
    };
TESSIM_COMPARISON(Lt, <)
TESSIM_COMPARISON(Le, <=)
TESSIM_COMPARISON(Gt, >)
TESSIM_COMPARISON(Ge, >=)
TESSIM_COMPARISON(Eq, ==)
TESSIM_COMPARISON(Nq, !=)
#undef TESSIM_COMPARISON
// The one rule of these that may throw, once its operand is read.
struct Not {
    static constexpr AVProgramOp kOp = AVProgramOp::Not;
    template <typename V>
    static double Eval(V v, size_t)
    {
        return AsCondition(v(0)) ? 0.0 : 1.0;
    }
};

template <typename Rule>
concept Inline = requires { Rule::kOp; };

template <typename Rule>
constexpr Order OrderOf()
{
    if constexpr (requires { Rule::kOrder; })
        return Rule::kOrder;
    else
        return Order::Forward;
}

} // namespace rules

} // namespace Tessim
