/*
 * Int division and remainder for the expression nodes, giving fixed results for the operand pairs
 * C++ leaves undefined.
 */
#include "keelson/structure/expression_ops.hpp"

#include "keelson/debug/logstream.hpp"

#include <atomic>

namespace keelson::expression::detail {

namespace {
// Shared by divide and remainder, so a zero divisor in one silences the later warning of the
// other.
std::atomic<bool> zeroDivisorLogged{false};
std::atomic<bool> overflowLogged{false};

void logOnce(std::atomic<bool>& flag, const char* message)
{
    // exchange returns the old value, so a single caller logs even when threads race.
    if (!flag.exchange(true))
        KS_LOG(KS_MATH, KS_WARN, message);
}
} // namespace

int divide(int a, int b)
{
    if (b == 0) {
        logOnce(zeroDivisorLogged, "expression: int division or remainder by zero (quotient 0, remainder the dividend)");
        return 0;
    }
    // The true quotient, 2147483648, is one above the largest int.
    if (b == -1 && a == std::numeric_limits<int>::min()) {
        logOnce(overflowLogged, "expression: int division of INT_MIN by -1 (quotient INT_MIN, remainder 0)");
        return a;
    }
    return a / b;
}

int remainder(int a, int b)
{
    if (b == 0) {
        logOnce(zeroDivisorLogged, "expression: int division or remainder by zero (quotient 0, remainder the dividend)");
        return a;
    }
    if (b == -1)
        return 0;  // also INT_MIN % -1, which traps on some processors
    return a % b;
}

} // namespace keelson::expression::detail
