// The operator nodes against C and libm, as tables; constructors and list rules.

#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/structure/expression_ops.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

namespace {

// Returns a bare new node; the operator node or eval that receives it takes ownership. T follows
// the argument, so the floating-point tables write c<T> to keep a literal such as -7 from making
// an int node.
template <typename T>
KSExpression<T>* c(T v)
{
    return new KSConstExpression<T>(v);
}

// Takes over the expression and frees the whole tree once the value is read, so a pointer passed
// in must not be used afterwards unless another smart pointer also holds it.
template <typename T>
T eval(KSExpression<T>* e)
{
    KSExpressionPtr<T> hold = e;
    return hold->getValue();
}

/// Same value, NaNs equal, and the sign of zero compared.
template <typename T>
void expectSame(T actual, T expected)
{
    if constexpr (std::is_floating_point_v<T>) {
        // NaN compares unequal to itself, so EXPECT_EQ could never pass here, and its sign bit is
        // of no interest.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(actual));
            return;
        }
        // -0.0 == 0.0 is true, so a wrong sign of zero would slip through the plain comparison.
        EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << actual << " vs " << expected;
    }
    EXPECT_EQ(actual, expected);
}

// Expected quotients and remainders are left to the compiler, for example -7 % 3 = -1 and 7 / -2 =
// -3. Wrapped results are written out instead, because signed overflow has no defined value in C++
// itself.
TEST(ExpressionOps, IntFollowsCTruncationAndWraps)
{
    struct IntCase
    {
        const char* what;
        // A builder rather than a finished node, so each tree is made inside its own trace and
        // handed straight to eval, which frees it.
        std::function<KSExpression<int>*()> build;
        int expected;
    };
    // Three rules show in these rows. Products wrap modulo 2^32, so 65536 * 65536 gives 0 and
    // INT_MAX scaled by 2 gives -2. Maths results that int can't hold, such as the NaN of sqrt -1,
    // the -inf of log 0 or 2^31, become INT_MIN. Arguments of asin and acos are limited to [-1, 1]
    // first, so acos 5 is acos 1 = 0. A clip with reversed limits [10, 0] returns its lower limit,
    // 10.
    const IntCase cases[] = {
        {"-7 mod 3", [] { return new KSModExpression<int>(c(-7), c(3)); }, -7 % 3},
        {"7 mod -3", [] { return new KSModExpression<int>(c(7), c(-3)); }, 7 % -3},
        {"7 / -2", [] { return new KSDivExpression<int>(c(7), c(-2)); }, 7 / -2},
        {"-7 / 2", [] { return new KSDivExpression<int>(c(-7), c(2)); }, -7 / 2},
        {"INT_MAX + 1", [] { return new KSSumExpression<int>(c(INT_MAX), c(1)); }, INT_MIN},
        {"INT_MIN - 1", [] { return new KSDifferenceExpression<int>(c(INT_MIN), c(1)); }, INT_MAX},
        {"65536 * 65536", [] { return new KSProductExpression<int>(c(65536), c(65536)); }, 0},
        {"sqr 65536", [] { return new KSSqrExpression<int>(c(65536)); }, 0},
        {"abs INT_MIN", [] { return new KSAbsExpression<int>(c(INT_MIN)); }, INT_MIN},
        {"abs -5", [] { return new KSAbsExpression<int>(c(-5)); }, 5},
        {"sqrt 10", [] { return new KSSqrtExpression<int>(c(10)); }, 3},
        {"sqrt -1", [] { return new KSSqrtExpression<int>(c(-1)); }, INT_MIN},
        {"log 0", [] { return new KSLogExpression<int>(c(0)); }, INT_MIN},
        {"exp 100", [] { return new KSExpExpression<int>(c(100)); }, INT_MIN},
        {"pow 2 31", [] { return new KSPowExpression<int>(c(2), c(31)); }, INT_MIN},
        {"pow 2 30", [] { return new KSPowExpression<int>(c(2), c(30)); }, 1 << 30},
        {"pow -2 3", [] { return new KSPowExpression<int>(c(-2), c(3)); }, -8},
        {"acos 5", [] { return new KSACosExpression<int>(c(5)); }, 0},
        {"asin -9", [] { return new KSASinExpression<int>(c(-9)); }, static_cast<int>(std::asin(-1.0))},
        {"atan2 1 -1", [] { return new KSAtan2Expression<int>(c(1), c(-1)); }, static_cast<int>(std::atan2(1.0, -1.0))},
        {"clip 15 [0,10]", [] { return new KSClipExpression<int>(c(15), 0, 10); }, 10},
        {"clip -3 [0,10]", [] { return new KSClipExpression<int>(c(-3), 0, 10); }, 0},
        {"clip 5 [10,0]", [] { return new KSClipExpression<int>(c(5), 10, 0); }, 10},
        {"scale INT_MAX by 2", [] { return new KSScaleExpression<int>(c(INT_MAX), 2); }, -2},
        {"floor -3", [] { return new KSFloorExpression<int>(c(-3)); }, -3},
    };
    for (const IntCase& ic : cases) {
        SCOPED_TRACE(ic.what);
        EXPECT_EQ(eval(ic.build()), ic.expected);
    }
}

TEST(ExpressionOps, IntDivisionEdgeCasesNeverTrapAndLogOnce)
{
    // Has to exist before the first division, since a case that has been logged once stays silent
    // for the rest of the process.
    keelson::testing::LogCapture log;
    // Division by zero gives 0 and the remainder gives back the dividend, which keeps the usual
    // identity: 0 * 0 + 7 = 7.
    EXPECT_EQ(eval(new KSDivExpression<int>(c(7), c(0))), 0);
    EXPECT_EQ(eval(new KSModExpression<int>(c(7), c(0))), 7);
    EXPECT_EQ(eval(new KSDivExpression<int>(c(-7), c(0))), 0);
    // The true quotient 2147483648 does not fit in int and the plain C++ division is undefined, so
    // the node yields the wrapped value, with remainder 0 to match.
    EXPECT_EQ(eval(new KSDivExpression<int>(c(INT_MIN), c(-1))), INT_MIN);
    EXPECT_EQ(eval(new KSModExpression<int>(c(INT_MIN), c(-1))), 0);
    EXPECT_EQ(eval(new KSDivExpression<int>(c(INT_MIN), c(-1))), INT_MIN);
    // a == (a / b) * b + a % b holds for the chosen results too.
    for (int a : {7, -7, INT_MIN, INT_MAX})
        for (int b : {0, -1, 3}) {
            const int q = eval(new KSDivExpression<int>(c(a), c(b)));
            const int r = eval(new KSModExpression<int>(c(a), c(b)));
            // Worked in unsigned because the product may overflow. For INT_MIN and -1, 2^31 *
            // (2^32 - 1) is 2^31 modulo 2^32, and adding the remainder 0 and converting back gives
            // INT_MIN.
            EXPECT_EQ(static_cast<int>(static_cast<unsigned>(q) * static_cast<unsigned>(b) + static_cast<unsigned>(r)), a)
                << a << " " << b;
        }
    const auto messages = log.take();
    int logged = 0;
    for (const auto& m : messages)
        logged += m.debugClass == KS_MATH;
    // An upper bound and not an exact count: when the same cases have already run in this process,
    // nothing more is logged.
    EXPECT_LE(logged, 2) << "each case is logged at most once per process";
}

// One row of the floating-point table; T is the type of both the nodes and the result.
template <typename T>
struct RealCase
{
    const char* what;
    std::function<KSExpression<T>*()> build;
    T expected;
};

// Builds the same rows for float and double. Expected values are computed in T, so an input like
// 0.7 is rounded to T before the library function sees it, just as the constant node does.
template <typename T>
std::vector<RealCase<T>> realCases()
{
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T inf = std::numeric_limits<T>::infinity();
    // float computes the maths functions in double and rounds once.
    auto lib = [](double (*f)(double), double x) { return static_cast<T>(f(x)); };
    // Some rows hang on details. The abs rows turn the sign of either zero: -0 gives +0 and +0
    // gives -0, which expectSame tells apart. In min and max a comparison with NaN picks the later
    // operand, so max(3, nan) is NaN but max(nan, 3) is 3. Limiting the argument of asin turns 2
    // into 1, while the NaN given to acos or clip stays NaN. atan2(-0, -1) is -pi, which needs the
    // sign of zero to survive the constant node.
    return {
        {"fmod(-7, 3)", [] { return new KSModExpression<T>(c<T>(-7), c<T>(3)); }, std::fmod(T(-7), T(3))},
        {"fmod(5.5, -2)", [] { return new KSModExpression<T>(c<T>(5.5), c<T>(-2)); }, std::fmod(T(5.5), T(-2))},
        {"fmod(1, 0)", [] { return new KSModExpression<T>(c<T>(1), c<T>(0)); }, nan},
        {"1 / 0", [] { return new KSDivExpression<T>(c<T>(1), c<T>(0)); }, inf},
        {"-1 / 0", [] { return new KSDivExpression<T>(c<T>(-1), c<T>(0)); }, -inf},
        {"0 / 0", [] { return new KSDivExpression<T>(c<T>(0), c<T>(0)); }, nan},
        {"abs -0", [] { return new KSAbsExpression<T>(c<T>(-0.0)); }, T(0)},
        {"abs +0", [] { return new KSAbsExpression<T>(c<T>(0.0)); }, T(-0.0)},
        {"abs nan", [nan] { return new KSAbsExpression<T>(c<T>(nan)); }, nan},
        {"sqrt -1", [] { return new KSSqrtExpression<T>(c<T>(-1)); }, nan},
        {"log 0", [] { return new KSLogExpression<T>(c<T>(0)); }, -inf},
        {"log10 -1", [] { return new KSLog10Expression<T>(c<T>(-1)); }, nan},
        {"sin 0.7", [] { return new KSSinExpression<T>(c<T>(0.7)); }, lib(std::sin, static_cast<double>(T(0.7)))},
        {"tanh 0.3", [] { return new KSTanhExpression<T>(c<T>(0.3)); }, lib(std::tanh, static_cast<double>(T(0.3)))},
        {"exp 1", [] { return new KSExpExpression<T>(c<T>(1)); }, lib(std::exp, 1.0)},
        {"asin 2", [] { return new KSASinExpression<T>(c<T>(2)); }, lib(std::asin, 1.0)},
        {"acos nan", [nan] { return new KSACosExpression<T>(c<T>(nan)); }, nan},
        {"pow 2 0.5", [] { return new KSPowExpression<T>(c<T>(2), c<T>(0.5)); }, static_cast<T>(std::pow(2.0, 0.5))},
        {"atan2 -0 -1", [] { return new KSAtan2Expression<T>(c<T>(-0.0), c<T>(-1)); }, static_cast<T>(std::atan2(-0.0, -1.0))},
        {"clip nan", [nan] { return new KSClipExpression<T>(c<T>(nan), 0, 1); }, nan},
        {"max(3, nan)", [nan] { return new KSMaxExpression<T>(c<T>(3), c<T>(nan)); }, nan},
        {"max(nan, 3)", [nan] { return new KSMaxExpression<T>(c<T>(nan), c<T>(3)); }, T(3)},
        {"min(nan, 3)", [nan] { return new KSMinExpression<T>(c<T>(nan), c<T>(3)); }, T(3)},
        {"min(3, -1)", [] { return new KSMinExpression<T>(c<T>(3), c<T>(-1)); }, T(-1)},
        {"inf - inf", [inf] { return new KSDifferenceExpression<T>(c<T>(inf), c<T>(inf)); }, nan},
        {"ceil -0.5", [] { return new KSCeilExpression<T>(c<T>(-0.5)); }, T(-0.0)},
    };
}

template <typename T>
void runRealCases()
{
    for (const auto& rc : realCases<T>()) {
        SCOPED_TRACE(rc.what);
        // Plain EXPECT_EQ would fail on the NaN rows and miss the sign of zero.
        expectSame(eval(rc.build()), rc.expected);
    }
}

TEST(ExpressionOps, FloatFollowsLibm) { runRealCases<float>(); }
TEST(ExpressionOps, DoubleFollowsLibm) { runRealCases<double>(); }

TEST(ExpressionOps, FloatRemainderIsSinglePrecision)
{
    // fmodf(1e8, 3) differs from fmod computed in double and then rounded.
    const float a = 1e8f, b = 3.3f;
    EXPECT_EQ(eval(new KSModExpression<float>(c(a), c(b))), std::fmod(a, b));
}

TEST(ExpressionOps, ConversionsWiden)
{
    using keelson::ConvertExpression;
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma between the template arguments.
    EXPECT_EQ((eval(new ConvertExpression<double, bool>(c(true)))), 1.0);
    EXPECT_EQ((eval(new ConvertExpression<int, bool>(c(false)))), 0);
    // 16777217 is 2^24 + 1, the first positive integer float can't hold; it rounds to 16777216,
    // while double keeps it exactly.
    EXPECT_EQ((eval(new ConvertExpression<float, int>(c(16777217)))), 16777216.0f);
    EXPECT_EQ((eval(new ConvertExpression<double, int>(c(16777217)))), 16777217.0);
    // Widening keeps the rounding error of 0.1f, so the result is not the double 0.1.
    EXPECT_EQ((eval(new ConvertExpression<double, float>(c(0.1f)))), static_cast<double>(0.1f));
    // A conversion without operand is an error, unlike the operator nodes that put a zero in its
    // place.
    EXPECT_THROW((eval(new ConvertExpression<double, int>(nullptr))), std::out_of_range);
}

TEST(ExpressionOps, NullOperandsAndEmptyLists)
{
    // A missing operand of a one- or two-operand node is the constant zero.
    EXPECT_EQ(eval(new KSDivExpression<double>(c(1.0), nullptr)), std::numeric_limits<double>::infinity());
    // The cosine of the substituted zero is 1, which tells it apart from a node that simply
    // returns 0.
    EXPECT_EQ(eval(new KSCosExpression<double>(nullptr)), 1.0);
    KSSharedPtr<KSSumExpression<double>> sum = new KSSumExpression<double>;
    // The null is refused and not stored as a zero; npos tells the caller that no operand was
    // added.
    EXPECT_EQ(sum->addOperand(nullptr), KSSumExpression<double>::npos);
    EXPECT_EQ(sum->getNumOperands(), 0u);
    // With no operands nothing can vary, so the empty sum counts as constant and may be simplified
    // to its neutral value 0. An empty product is 1 in the same way.
    EXPECT_TRUE(sum->isConst());
    EXPECT_EQ(eval(sum->simplify()), 0.0);
    EXPECT_EQ(eval(new KSProductExpression<int>()), 1);
    EXPECT_EQ(eval(new KSDifferenceExpression<int>()), 0);

    // Without operands min and max leave the value alone, as does a table lookup without table.
    KSExpressionPtr<double> none = new KSMaxExpression<double>;
    // A marker value: eval writes through its reference, so 42 afterwards means that nothing was
    // written. A caller therefore has to initialise the variable itself.
    double v = 42;
    none->eval(v, nullptr);
    EXPECT_EQ(v, 42);
    KSExpressionPtr<double> lookup = new KSInterpTableExpression<double>(c(1.0), nullptr);
    lookup->eval(v, nullptr);
    EXPECT_EQ(v, 42);
}

TEST(ExpressionOps, TableLookupConvertsToTheType)
{
    KSSharedPtr<KSInterpTable> table = new KSInterpTable;
    // Two points on the line y = 10x, so an input of 5 gives 50 and 0.25 gives 2.5.
    table->addEntry(0, 0);
    table->addEntry(10, 100);
    EXPECT_EQ(eval(new KSInterpTableExpression<int>(c(5), table.get())), 50);
    // Outside the entries the nearest end value holds: -3 gives 0, where extending the line would
    // give -30, and 12 gives 100 and not 120.
    EXPECT_EQ(eval(new KSInterpTableExpression<int>(c(-3), table.get())), 0);
    EXPECT_FLOAT_EQ(eval(new KSInterpTableExpression<float>(c(0.25f), table.get())), 2.5f);
    EXPECT_EQ(eval(new KSInterpTableExpression<double>(c(12.0), table.get())), 100.0);
}

} // namespace
