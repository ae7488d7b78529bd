/*
 * Turns the running sums of SampleStatistic into a mean, a spread and a confidence half-width.
 * var() feeds stdDev(), and both confidence() overloads convert a two-sided level to a one-sided
 * probability for confidenceAt(), which scales stdDev() by a Student t quantile with one degree of
 * freedom fewer than the samples.
 */
#include "keelson/structure/smplstat.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <limits>

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

void SampleStatistic::reset()
{
    _count = 0;
    _sum = 0;
    _sumSquares = 0;
    _total = 0;
    _min = kInf;
    _max = -kInf;
}

double SampleStatistic::mean() const
{
    return _count > 0 ? _sum / _count : 0.0;
}

double SampleStatistic::var() const
{
    if (_count < 2)
        return 0.0;
    const double n = _count;
    // Samples 1, 2 and 3 give (14 - 36 / 3) / 2 = 1.
    return (_sumSquares - _sum * _sum / n) / (n - 1.0);
}

double SampleStatistic::stdDev() const
{
    if (_count <= 1)
        return 0.0;
    const double v = var();
    return v > 0 ? std::sqrt(v) : 0.0;
}

double SampleStatistic::confidenceAt(double probability) const
{
    if (_count - 1 <= 0)
        return kInf;
    const double t = studentTQuantile(probability, _count - 1);
    // A level of 100 per cent gives an infinite t; with equal samples the product below would be 0
    // * infinity, a NaN.
    if (t == kInf)
        return t;
    return stdDev() * t / std::sqrt(static_cast<double>(_count));
}

double SampleStatistic::confidence(int percent) const
{
    // 95 becomes 195 * 0.005 = 0.975, which leaves 2.5 per cent in either tail.
    return confidenceAt((percent + 100) * 0.005);
}

double SampleStatistic::confidence(double level) const
{
    return confidenceAt((level + 1) * 0.5);
}

void SampleStatistic::error(const std::string& message) const
{
    KS_LOG(KS_GENERAL, KS_ALERT, message);
}

double studentTQuantile(double p, int df)
{
    // The distribution is symmetric, so the smaller tail is used and the sign restored at the end:
    // 0.975 gives a = 0.025.
    const double a = p >= 0.5 ? 1 - p : p;
    double magnitude;
    if (a <= 0 || df <= 0) {
        magnitude = kInf;
    } else if (a == 0.5) {
        magnitude = 0;
    } else if (df == 1) {
        magnitude = 1 / std::tan(2 * a * 1.57079633);
    } else if (df == 2) {
        magnitude = std::sqrt(1 / (2 * a * (1 - a)) - 2);
    } else {
        const double c = std::sqrt(std::log(1 / (a * a)));
        const double z = c - (2.515517 + 0.802853 * c + 0.010328 * c * c) /
                                 (1 + 1.432788 * c + 0.189269 * c * c + 0.001308 * c * c * c);
        const double d = df;
        const double e = d - 0.666666667 + 1 / (10 * d);
        magnitude = std::sqrt(d * (std::exp(z * z * (d - 0.833333333) / (e * e)) - 1));
    }
    return p >= 0.5 ? magnitude : -magnitude;
}
