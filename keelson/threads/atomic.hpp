#pragma once
// A 32-bit counter changed only by sequentially consistent read-modify-write operations:
// the reference counts of every shared object. Any thread may use it.

#include <atomic>
#include <cstdint>

class KSAtomic
{
public:
    constexpr KSAtomic(uint32_t value = 0) noexcept : _value(value) {}
    KSAtomic(const KSAtomic&) = delete;
    KSAtomic& operator=(const KSAtomic&) = delete;

    /// Adds one and returns the new value.
    uint32_t increment() noexcept { return _value.fetch_add(1) + 1; }
    /// Subtracts one and returns the new value.
    uint32_t decrement() noexcept { return _value.fetch_sub(1) - 1; }
    uint32_t read() const noexcept { return _value.load(std::memory_order_relaxed); }
    operator uint32_t() const noexcept { return read(); }

    /// Replaces the value with `desired` when it equals `expected`; true when it did.
    bool compareAndExchange(uint32_t expected, uint32_t desired) noexcept
    {
        return _value.compare_exchange_strong(expected, desired);
    }

private:
    std::atomic<uint32_t> _value;
};
