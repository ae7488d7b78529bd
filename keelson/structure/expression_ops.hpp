#pragma once
// The numeric operator nodes of expression trees, for T = int, float and double.
//
// Arithmetic follows C and the C maths library:
// - The maths functions (sin, sqrt, pow, atan2, ...) compute in double. A float result is
//   rounded to the nearest float; an int result truncates toward zero, and a result that is
//   not a number, infinite or outside the int range becomes INT_MIN.
// - Sums, differences, products, squares, scales and absolute values of ints wrap around
//   (two's complement); int division truncates toward zero and the remainder takes the sign
//   of the dividend (-7 mod 3 is -1). Float remainder is fmodf, double remainder fmod.
// - An int division or remainder that C leaves undefined never traps: a zero divisor gives
//   the quotient 0 and the remainder equal to the dividend (so that a == (a/b)*b + a%b still
//   holds), INT_MIN / -1 gives INT_MIN and INT_MIN % -1 gives 0. Each case is logged once per
//   process.
// - acos and asin clamp their operand to [-1, 1] first; a NaN passes through.
// - clip: a NaN operand passes through; a minimum above the maximum yields the minimum.
//
// Simplification removes a clip over the whole range of T and a scale by exactly 1.

#include "keelson/structure/expression.hpp"
#include "keelson/structure/interp_table.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace keelson::expression::detail {

/// A double result in T: rounded for float; truncated for int, INT_MIN when not representable.
template <typename T>
inline T fromDouble(double d)
{
    if constexpr (std::is_same_v<T, int>) {
        if (!(d >= -2147483648.0 && d < 2147483648.0))
            return std::numeric_limits<int>::min();
        return static_cast<int>(d);
    } else {
        return static_cast<T>(d);
    }
}

template <typename T>
inline T add(T a, T b)
{
    if constexpr (std::is_same_v<T, int>)
        return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    else
        return a + b;
}

template <typename T>
inline T sub(T a, T b)
{
    if constexpr (std::is_same_v<T, int>)
        return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    else
        return a - b;
}

template <typename T>
inline T mul(T a, T b)
{
    if constexpr (std::is_same_v<T, int>)
        return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
    else
        return a * b;
}

/// Int division and remainder with the undefined cases given results (see the header).
int divide(int a, int b);
int remainder(int a, int b);

} // namespace keelson::expression::detail

// --- one-operand functions ---------------------------------------------------------------------

#define KS_EXPRESSION_FUNCTION(NAME, CALL)                                                      \
    template <typename T>                                                                       \
    class NAME : public KSUnaryExpression<T>                                                    \
    {                                                                                           \
    public:                                                                                     \
        explicit NAME(KSExpression<T>* operand = nullptr) : KSUnaryExpression<T>(operand) {}    \
        void eval(T& value, const keelson::expression::Binding* binding) const override         \
        {                                                                                       \
            T v{};                                                                              \
            this->getOperand()->eval(v, binding);                                               \
            const double x = static_cast<double>(v);                                            \
            value = keelson::expression::detail::fromDouble<T>(CALL);                           \
        }                                                                                       \
    };

KS_EXPRESSION_FUNCTION(KSATanExpression, std::atan(x))
KS_EXPRESSION_FUNCTION(KSCeilExpression, std::ceil(x))
KS_EXPRESSION_FUNCTION(KSCosExpression, std::cos(x))
KS_EXPRESSION_FUNCTION(KSCoshExpression, std::cosh(x))
KS_EXPRESSION_FUNCTION(KSExpExpression, std::exp(x))
KS_EXPRESSION_FUNCTION(KSFloorExpression, std::floor(x))
KS_EXPRESSION_FUNCTION(KSLogExpression, std::log(x))
KS_EXPRESSION_FUNCTION(KSLog10Expression, std::log10(x))
KS_EXPRESSION_FUNCTION(KSSinExpression, std::sin(x))
KS_EXPRESSION_FUNCTION(KSSinhExpression, std::sinh(x))
KS_EXPRESSION_FUNCTION(KSSqrtExpression, std::sqrt(x))
KS_EXPRESSION_FUNCTION(KSTanExpression, std::tan(x))
KS_EXPRESSION_FUNCTION(KSTanhExpression, std::tanh(x))
#undef KS_EXPRESSION_FUNCTION

namespace keelson::expression::detail {
template <typename T>
inline T clampUnit(T v)
{
    v = T(1) < v ? T(1) : v;
    return T(-1) > v ? T(-1) : v;
}
} // namespace keelson::expression::detail

template <typename T>
class KSACosExpression : public KSUnaryExpression<T>
{
public:
    explicit KSACosExpression(KSExpression<T>* operand = nullptr) : KSUnaryExpression<T>(operand) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T v{};
        this->getOperand()->eval(v, binding);
        v = keelson::expression::detail::clampUnit(v);
        value = keelson::expression::detail::fromDouble<T>(std::acos(static_cast<double>(v)));
    }
};

template <typename T>
class KSASinExpression : public KSUnaryExpression<T>
{
public:
    explicit KSASinExpression(KSExpression<T>* operand = nullptr) : KSUnaryExpression<T>(operand) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T v{};
        this->getOperand()->eval(v, binding);
        v = keelson::expression::detail::clampUnit(v);
        value = keelson::expression::detail::fromDouble<T>(std::asin(static_cast<double>(v)));
    }
};

/// The operand when it is above 0, else its negation (so -0 gives +0, INT_MIN itself).
template <typename T>
class KSAbsExpression : public KSUnaryExpression<T>
{
public:
    explicit KSAbsExpression(KSExpression<T>* operand = nullptr) : KSUnaryExpression<T>(operand) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T v{};
        this->getOperand()->eval(v, binding);
        if constexpr (std::is_same_v<T, int>)
            value = v > 0 ? v : keelson::expression::detail::sub(0, v);
        else
            value = v > T(0) ? v : -v;
    }
};

template <typename T>
class KSSqrExpression : public KSUnaryExpression<T>
{
public:
    explicit KSSqrExpression(KSExpression<T>* operand = nullptr) : KSUnaryExpression<T>(operand) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T v{};
        this->getOperand()->eval(v, binding);
        value = keelson::expression::detail::mul(v, v);
    }
};

/// The operand limited to [minimum, maximum]; the upper limit is applied first.
template <typename T>
class KSClipExpression : public KSUnaryExpression<T>
{
public:
    KSClipExpression(KSExpression<T>* operand, T clipMin, T clipMax)
        : KSUnaryExpression<T>(operand), _clipMin(clipMin), _clipMax(clipMax)
    {
    }
    T getClipMin() const { return _clipMin; }
    T getClipMax() const { return _clipMax; }

    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T v{};
        this->getOperand()->eval(v, binding);
        const T t = _clipMax < v ? _clipMax : v;
        value = _clipMin > t ? _clipMin : t;
    }
    KSExpression<T>* simplify() override
    {
        if (_clipMin <= std::numeric_limits<T>::lowest() && _clipMax >= std::numeric_limits<T>::max())
            return this->getOperand()->simplify();
        return KSUnaryExpression<T>::simplify();
    }

private:
    T _clipMin;
    T _clipMax;
};

/// The operand times a factor (deg2rad and rad2deg are scales).
template <typename T>
class KSScaleExpression : public KSUnaryExpression<T>
{
public:
    KSScaleExpression(KSExpression<T>* operand, T factor) : KSUnaryExpression<T>(operand), _factor(factor) {}
    T getScale() const { return _factor; }

    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T v{};
        this->getOperand()->eval(v, binding);
        value = keelson::expression::detail::mul(v, _factor);
    }
    KSExpression<T>* simplify() override
    {
        if (_factor == T(1))
            return this->getOperand()->simplify();
        return KSUnaryExpression<T>::simplify();
    }

private:
    T _factor;
};

/// The operand looked up in a table; without a table the value is left unwritten.
template <typename T>
class KSInterpTableExpression : public KSUnaryExpression<T>
{
public:
    KSInterpTableExpression(KSExpression<T>* operand, KSInterpTable* table)
        : KSUnaryExpression<T>(operand), _interpTable(table)
    {
    }
    const KSInterpTable* getTable() const { return _interpTable.get(); }

    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        if (!_interpTable)
            return;
        T v{};
        this->getOperand()->eval(v, binding);
        value = keelson::expression::detail::fromDouble<T>(_interpTable->interpolate(static_cast<double>(v)));
    }

private:
    KSSharedPtr<KSInterpTable> _interpTable;
};

// --- two-operand functions ---------------------------------------------------------------------

/// atan2(first, second): the first operand is y, the second x.
template <typename T>
class KSAtan2Expression : public KSBinaryExpression<T>
{
public:
    KSAtan2Expression(KSExpression<T>* y, KSExpression<T>* x) : KSBinaryExpression<T>(y, x) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T y{}, x{};
        this->getOperand(0)->eval(y, binding);
        this->getOperand(1)->eval(x, binding);
        value = keelson::expression::detail::fromDouble<T>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
    }
};

template <typename T>
class KSPowExpression : public KSBinaryExpression<T>
{
public:
    KSPowExpression(KSExpression<T>* base, KSExpression<T>* exponent) : KSBinaryExpression<T>(base, exponent) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T b{}, e{};
        this->getOperand(0)->eval(b, binding);
        this->getOperand(1)->eval(e, binding);
        value = keelson::expression::detail::fromDouble<T>(std::pow(static_cast<double>(b), static_cast<double>(e)));
    }
};

template <typename T>
class KSDivExpression : public KSBinaryExpression<T>
{
public:
    KSDivExpression(KSExpression<T>* first, KSExpression<T>* second) : KSBinaryExpression<T>(first, second) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T a{}, b{};
        this->getOperand(0)->eval(a, binding);
        this->getOperand(1)->eval(b, binding);
        if constexpr (std::is_same_v<T, int>)
            value = keelson::expression::detail::divide(a, b);
        else
            value = a / b;
    }
};

/// Remainder; the second operand is evaluated before the first.
template <typename T>
class KSModExpression : public KSBinaryExpression<T>
{
public:
    KSModExpression(KSExpression<T>* first, KSExpression<T>* second) : KSBinaryExpression<T>(first, second) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T a{}, b{};
        this->getOperand(1)->eval(b, binding);
        this->getOperand(0)->eval(a, binding);
        if constexpr (std::is_same_v<T, int>)
            value = keelson::expression::detail::remainder(a, b);
        else
            value = std::fmod(a, b);  // the float overload computes in single precision
    }
};

// --- list operators ----------------------------------------------------------------------------

template <typename T>
class KSSumExpression : public KSNaryExpression<T>
{
public:
    KSSumExpression() = default;
    KSSumExpression(KSExpression<T>* first, KSExpression<T>* second) : KSNaryExpression<T>(first, second) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T sum = T(0);
        for (const auto& operand : this->_operands) {
            T v{};
            operand->eval(v, binding);
            sum = keelson::expression::detail::add(sum, v);
        }
        value = sum;
    }
};

/// The first operand minus every later one; 0 without operands.
template <typename T>
class KSDifferenceExpression : public KSNaryExpression<T>
{
public:
    KSDifferenceExpression() = default;
    KSDifferenceExpression(KSExpression<T>* first, KSExpression<T>* second) : KSNaryExpression<T>(first, second) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T result = T(0);
        for (size_t i = 0; i < this->_operands.size(); ++i) {
            T v{};
            this->_operands[i]->eval(v, binding);
            result = i == 0 ? v : keelson::expression::detail::sub(result, v);
        }
        value = result;
    }
};

template <typename T>
class KSProductExpression : public KSNaryExpression<T>
{
public:
    KSProductExpression() = default;
    KSProductExpression(KSExpression<T>* first, KSExpression<T>* second) : KSNaryExpression<T>(first, second) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        T product = T(1);
        for (const auto& operand : this->_operands) {
            T v{};
            operand->eval(v, binding);
            product = keelson::expression::detail::mul(product, v);
        }
        value = product;
    }
};

/// The smallest operand: the running value is kept only while it is less than the next one,
/// so a NaN operand replaces it. Without operands the value is left unwritten.
template <typename T>
class KSMinExpression : public KSNaryExpression<T>
{
public:
    KSMinExpression() = default;
    KSMinExpression(KSExpression<T>* first, KSExpression<T>* second) : KSNaryExpression<T>(first, second) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        if (this->_operands.empty())
            return;
        T result{};
        this->_operands[0]->eval(result, binding);
        for (size_t i = 1; i < this->_operands.size(); ++i) {
            T v{};
            this->_operands[i]->eval(v, binding);
            result = result < v ? result : v;
        }
        value = result;
    }
};

/// The largest operand, by the mirror rule of KSMinExpression.
template <typename T>
class KSMaxExpression : public KSNaryExpression<T>
{
public:
    KSMaxExpression() = default;
    KSMaxExpression(KSExpression<T>* first, KSExpression<T>* second) : KSNaryExpression<T>(first, second) {}
    void eval(T& value, const keelson::expression::Binding* binding) const override
    {
        if (this->_operands.empty())
            return;
        T result{};
        this->_operands[0]->eval(result, binding);
        for (size_t i = 1; i < this->_operands.size(); ++i) {
            T v{};
            this->_operands[i]->eval(v, binding);
            result = result > v ? result : v;
        }
        value = result;
    }
};
