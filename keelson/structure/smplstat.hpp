#pragma once
// A running statistic of double samples: count, mean, sample standard deviation, extremes,
// totals and a confidence half-width of the mean from Student's t distribution. Every
// member of a subsystem group carries one for its update durations (microseconds).
//
// Threads: used on the thread of its owner; no lock.

#include <cstdint>
#include <string>

class SampleStatistic
{
public:
    SampleStatistic() { reset(); }
    virtual ~SampleStatistic() = default;

    /// Forgets the samples; the cumulative sum stays.
    virtual void reset();
    /// Records one sample. A NaN sample leaves both extremes alone but poisons the sums.
    virtual void add(double x)
    {
        ++_count;
        _sum += x;
        _sumSquares += x * x;
        _total += x;
        _cumulative += x;
        if (_min > x)
            _min = x;
        if (x > _max)
            _max = x;
    }

    int32_t samples() const { return _count; }
    double min() const { return _min; }
    double max() const { return _max; }
    double sum() const { return _sum; }
    double total() const { return _total; }
    double cumulative() const { return _cumulative; }

    /// 0 without samples.
    double mean() const;
    /// (sum of squares - sum^2 / n) / (n - 1); 0 below two samples; not clamped.
    double var() const;
    /// 0 below two samples or when the variance is not positive.
    double stdDev() const;
    /// Half-width of the two-sided confidence interval of the mean at `percent` (95) per
    /// cent; +infinity below two samples.
    double confidence(int percent) const;
    /// The same with the level as a fraction (0.95).
    double confidence(double level) const;

    /// Logs `message` (general, alert).
    void error(const std::string& message) const;

private:
    double confidenceAt(double probability) const;

    int32_t _count = 0;
    double _sum = 0;
    double _sumSquares = 0;
    double _min = 0;
    double _max = 0;
    double _total = 0;
    double _cumulative = 0;
};

/// An approximation of the p-quantile of Student's t distribution with `df` degrees of
/// freedom: exact forms for one and two degrees, a normal-quantile expansion above.
/// p at 0 or df at or below 0 gives an infinity of the side of p.
double studentTQuantile(double p, int df);
