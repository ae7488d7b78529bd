#pragma once
// Points in time and durations at nanosecond resolution from the monotonic clock. Stamps
// are plain values: any thread may take, compare and sleep on them.

#include <compare>
#include <cstdint>

class KSTimeStamp
{
public:
    constexpr KSTimeStamp() noexcept = default;
    /// Seconds and nanoseconds; nanoseconds outside 0..999999999 are carried into seconds.
    constexpr KSTimeStamp(int32_t seconds, int32_t nanoseconds) noexcept
    {
        int64_t total = static_cast<int64_t>(seconds) * kNsPerSec + nanoseconds;
        setTotalNanoseconds(total);
    }

    static KSTimeStamp now() noexcept
    {
        KSTimeStamp t;
        t.stamp();
        return t;
    }
    static constexpr KSTimeStamp fromSec(double seconds) noexcept
    {
        KSTimeStamp t;
        t.setTotalNanoseconds(static_cast<int64_t>(seconds * 1e9 + (seconds < 0 ? -0.5 : 0.5)));
        return t;
    }
    static constexpr KSTimeStamp fromMSec(int64_t ms) noexcept
    {
        KSTimeStamp t;
        t.setTotalNanoseconds(ms * 1000000);
        return t;
    }
    static constexpr KSTimeStamp fromUSec(int64_t us) noexcept
    {
        KSTimeStamp t;
        t.setTotalNanoseconds(us * 1000);
        return t;
    }

    /// Sets the stamp to the current monotonic clock time.
    void stamp() noexcept;
    /// Sets the stamp to the wall-clock time since the last midnight UTC.
    void stampTimeOfDay() noexcept;
    /// A stamp of the wall-clock time since the last midnight UTC.
    static KSTimeStamp systemClockTimeOfDay() noexcept
    {
        KSTimeStamp t;
        t.stampTimeOfDay();
        return t;
    }

    /// Milliseconds from this stamp to now (truncated; 32 bits).
    int32_t elapsedMSec() const noexcept;
    /// Microseconds from this stamp to now (truncated; 32 bits, so under about 2147 s).
    int32_t elapsedUSec() const noexcept;

    /// Sleeps for a duration of at least 1 ms, in whole milliseconds; shorter returns at once.
    static bool sleepFor(const KSTimeStamp& duration) noexcept;
    /// Returns once the clock has reached `target`: sleeps until kSpinMicroseconds before it,
    /// then spins.
    static bool sleepUntil(const KSTimeStamp& target) noexcept;
    static constexpr int32_t kSpinMicroseconds = 200;

    constexpr int32_t get_seconds() const noexcept { return _sec; }
    constexpr int32_t get_nanoseconds() const noexcept { return _nsec; }
    constexpr double toSecs() const noexcept { return _sec + _nsec * 1e-9; }
    constexpr int64_t toMSecs() const noexcept { return static_cast<int64_t>(_sec) * 1000 + _nsec / 1000000; }
    constexpr int64_t toUSecs() const noexcept { return static_cast<int64_t>(_sec) * 1000000 + _nsec / 1000; }
    constexpr int64_t toNSecs() const noexcept { return totalNanoseconds(); }

    constexpr KSTimeStamp& operator+=(const KSTimeStamp& o) noexcept
    {
        setTotalNanoseconds(totalNanoseconds() + o.totalNanoseconds());
        return *this;
    }
    constexpr KSTimeStamp& operator-=(const KSTimeStamp& o) noexcept
    {
        setTotalNanoseconds(totalNanoseconds() - o.totalNanoseconds());
        return *this;
    }
    friend constexpr KSTimeStamp operator+(KSTimeStamp a, const KSTimeStamp& b) noexcept { return a += b; }
    friend constexpr KSTimeStamp operator-(KSTimeStamp a, const KSTimeStamp& b) noexcept { return a -= b; }
    friend constexpr bool operator==(const KSTimeStamp& a, const KSTimeStamp& b) noexcept = default;
    friend constexpr auto operator<=>(const KSTimeStamp& a, const KSTimeStamp& b) noexcept
    {
        return a.totalNanoseconds() <=> b.totalNanoseconds();
    }

private:
    static constexpr int64_t kNsPerSec = 1000000000;

    constexpr int64_t totalNanoseconds() const noexcept { return static_cast<int64_t>(_sec) * kNsPerSec + _nsec; }
    // Keeps the nanoseconds in 0..999999999, borrowing from or carrying into the seconds.
    constexpr void setTotalNanoseconds(int64_t total) noexcept
    {
        int64_t sec = total / kNsPerSec;
        int64_t nsec = total % kNsPerSec;
        if (nsec < 0) {
            nsec += kNsPerSec;
            --sec;
        }
        _sec = static_cast<int32_t>(sec);
        _nsec = static_cast<int32_t>(nsec);
    }

    int32_t _nsec = 0;
    int32_t _sec = 0;
};
