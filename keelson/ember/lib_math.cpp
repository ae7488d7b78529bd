// The "math" library: elementary functions, clamping, wrapping and rounding on doubles,
// and the constants pi and e. Arguments are read with emNumValue; a result that is NaN
// or infinite is a script error rather than a value.

#include <cmath>

#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/libraries.hpp"

namespace {

// Argument i as a number, or nullopt-like false when missing or not numeric.
bool numArg(int argc, emRef* args, int i, double* out) {
    if (i >= argc) return false;
    const emRef n = emNumValue(args[i]);
    if (emIsNil(n)) return false;
    *out = n.u.num;
    return true;
}

emRef checked(emContext* c, const char* name, double r) {
    if (!std::isfinite(r)) emRuntimeError(c, "floating point error in math.%s()", name);
    return emNum(r);
}

#define MATH1(NAME, EXPR, ERRTEXT)                                         \
    emRef f_##NAME(emContext* c, emRef, int argc, emRef* args) {           \
        double x;                                                          \
        if (!numArg(argc, args, 0, &x)) emRuntimeError(c, ERRTEXT);        \
        return checked(c, #NAME, EXPR);                                    \
    }

MATH1(sin, std::sin(x), "non numeric argument to sin()")
MATH1(cos, std::cos(x), "non numeric argument to cos()")
MATH1(exp, std::exp(x), "non numeric argument to exp()")
MATH1(ln, std::log(x), "non numeric argument to ln()")
MATH1(sqrt, std::sqrt(x), "non numeric argument to sqrt()")
MATH1(atan, std::atan(x), "non numeric argument to atan()")
MATH1(floor, std::floor(x), "non numeric argument to floor()")
MATH1(ceil, std::ceil(x), "non numeric argument to ceil()")
MATH1(tan, std::tan(x), "non numeric arguments to tan()")
MATH1(acos, std::acos(x), "non numeric argument to acos()")
MATH1(asin, std::asin(x), "non numeric argument to asin()")
#undef MATH1

emRef f_pow(emContext* c, emRef, int argc, emRef* args) {
    double x, y;
    if (!numArg(argc, args, 0, &x) || !numArg(argc, args, 1, &y)) emRuntimeError(c, "non numeric argument to pow()");
    return checked(c, "pow", std::pow(x, y));
}

emRef f_atan2(emContext* c, emRef, int argc, emRef* args) {
    double y, x;
    if (!numArg(argc, args, 0, &y) || !numArg(argc, args, 1, &x)) emRuntimeError(c, "non numeric argument to atan2()");
    return checked(c, "atan2", std::atan2(y, x));
}

emRef f_fmod(emContext* c, emRef, int argc, emRef* args) {
    double x, y;
    if (!numArg(argc, args, 0, &x) || !numArg(argc, args, 1, &y)) emRuntimeError(c, "non numeric arguments to fmod()");
    return checked(c, "fmod", std::fmod(x, y));
}

emRef f_clamp(emContext* c, emRef, int argc, emRef* args) {
    double x, lo, hi;
    if (!numArg(argc, args, 0, &x) || !numArg(argc, args, 1, &lo) || !numArg(argc, args, 2, &hi))
        emRuntimeError(c, "non numeric arguments to clamp()");
    double r = x;
    if (lo > x) r = lo;
    else if (x > hi) r = hi;
    else if (std::isnan(x)) r = x;
    return checked(c, "clamp", r);
}

emRef f_periodic(emContext* c, emRef, int argc, emRef* args) {
    double lo, hi, x;
    if (!numArg(argc, args, 0, &lo) || !numArg(argc, args, 1, &hi) || !numArg(argc, args, 2, &x))
        emRuntimeError(c, "non numeric arguments to periodic()");
    const double range = hi - lo;
    double v = x - std::floor((x - lo) / range) * range;
    if (lo >= v) v = lo;
    if (v >= hi) v = hi;
    return checked(c, "periodic", v);
}

emRef f_round(emContext* c, emRef, int argc, emRef* args) {
    double x, precision;
    if (!numArg(argc, args, 0, &x)) emRuntimeError(c, "non numeric arguments to round()");
    if (!numArg(argc, args, 1, &precision)) precision = 1;
    return checked(c, "round", std::floor(x / precision + 0.5) * precision);
}

const emCFuncEntry kMathLib[] = {
    {"sin", f_sin}, {"cos", f_cos}, {"exp", f_exp}, {"ln", f_ln}, {"pow", f_pow},
    {"sqrt", f_sqrt}, {"atan2", f_atan2}, {"atan", f_atan}, {"floor", f_floor}, {"ceil", f_ceil},
    {"fmod", f_fmod}, {"clamp", f_clamp}, {"periodic", f_periodic}, {"round", f_round},
    {"tan", f_tan}, {"acos", f_acos}, {"asin", f_asin}, {nullptr, nullptr},
};

}  // namespace

emRef emMathLibrary(emContext* c) {
    emRef lib = emMakeLibrary(c, kMathLib);
    emHash_putSymbol(c, lib, "pi", emNum(3.141592653589793));
    emHash_putSymbol(c, lib, "e", emNum(2.718281828459045));
    return lib;
}
